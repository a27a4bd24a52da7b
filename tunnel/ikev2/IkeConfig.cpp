#include "tunnel/ikev2/IkeConfig.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <arpa/inet.h>

namespace vorlan::tunnel::ikev2 {
namespace {

Error configError(const QString &message) {
    return Error{QStringLiteral("IKEv2Configuration"), 1, message};
}

// The address as the kernel prints it, or none for what is not one.
std::optional<QString> canonicalAddress(const QString &text) {
    const QByteArray latin = text.toLatin1();
    unsigned char raw[16];
    char printed[INET6_ADDRSTRLEN];
    for (const int family : {AF_INET, AF_INET6})
        if (inet_pton(family, latin.constData(), raw) == 1 && inet_ntop(family, raw, printed, sizeof printed))
            return QString::fromLatin1(printed);
    return std::nullopt;
}

QByteArray bytes(const QString &text) {
    return text.toUtf8();
}

// "10.0.0.0/8", "0.0.0.0/0", "10.1.2.3/32"; a range ("a-b") or anything else: none.
std::optional<IPRoute> selectorRoute(const QString &selector) {
    const qsizetype slash = selector.indexOf(QLatin1Char('/'));
    if (slash < 0) return std::nullopt;
    bool ok = false;
    const int length = selector.mid(slash + 1).toInt(&ok);
    const auto address = canonicalAddress(selector.left(slash));
    if (!address || !ok || length < 0 || length > (address->contains(QLatin1Char(':')) ? 128 : 32))
        return std::nullopt;
    return IPRoute{*address, length, {}};
}

// The server proves itself by its certificate of the authority, naming `remoteId`.
QVariantMap certifiedServer(const IkeConfig &config) {
    return QVariantMap{{"auth", QByteArrayLiteral("pubkey")},
                       {"id", bytes(config.remoteId)},
                       {"cacerts", QVariantList{config.caPem}}};
}

// IKEv1 in main mode (aggressive mode would send a hash of the key in the
// clear): the server proves itself by its certificate (hybrid: the user
// signs in by XAuth alone) or by the pre-shared key, then XAuth.
void addIkev1Authentication(QVariantMap &connection, const IkeConfig &config, const QString &user) {
    connection.insert("aggressive", QByteArrayLiteral("no"));
    const QVariantMap xauth{{"auth", QByteArrayLiteral("xauth")}, {"xauth_id", bytes(user)}};
    if (config.psk.isEmpty()) {
        connection.insert("send_certreq", QByteArrayLiteral("yes"));
        connection.insert("local", xauth);
        connection.insert("remote", certifiedServer(config));
        return;
    }
    connection.insert("local-1", QVariantMap{{"auth", QByteArrayLiteral("psk")}});
    connection.insert("local-2", xauth);
    connection.insert("remote", QVariantMap{{"auth", QByteArrayLiteral("psk")}, {"id", bytes(config.remoteId)}});
}

} // namespace

Result<IkeConfig> parseIkeConfig(const QByteArray &json, int version) {
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject()) return configError(QStringLiteral("the IKEv2 configuration is not a JSON object"));
    const QJsonObject o = document.object();
    IkeConfig config;
    config.server = o.value(QLatin1String("server")).toString();
    if (const auto address = canonicalAddress(config.server))
        config.server = *address;
    else
        return configError(QStringLiteral("the IKEv2 server is not an address: \"%1\"").arg(config.server.left(64)));
    config.remoteId = o.value(QLatin1String("remoteId")).toString(config.server);
    // An identity strongSwan reads as a name or an address, nothing it would
    // take as a distinguished name or a wildcard.
    static const QRegularExpression identity(QStringLiteral("^[A-Za-z0-9.:-]{1,253}$"));
    if (!identity.match(config.remoteId).hasMatch())
        return configError(QStringLiteral("the IKEv2 server identity is not a host name or an address"));
    config.version = o.value(QLatin1String("version")).toInt(2);
    if (config.version != version)
        return configError(QStringLiteral("an IKEv%1 configuration where IKEv%2 was asked for")
                               .arg(config.version)
                               .arg(version));
    config.caPem = o.value(QLatin1String("ca")).toString().toLatin1();
    if (config.version == 1) {
        if (o.value(QLatin1String("auth")).toString() != QLatin1String("xauth"))
            return configError(QStringLiteral("IKEv1 signs in by XAuth only"));
        // VICI carries it as a value of at most 64 KiB; a key of nothing authenticates nothing.
        config.psk = o.value(QLatin1String("psk")).toString().toUtf8();
        if (config.psk.size() > 1024)
            return configError(QStringLiteral("the pre-shared key is longer than 1024 bytes"));
        if (config.psk.isEmpty() && !config.caPem.contains("-----BEGIN CERTIFICATE-----"))
            return configError(QStringLiteral("the IPSec configuration has neither a certificate authority nor a "
                                              "pre-shared key"));
        return config;
    }
    if (!config.caPem.contains("-----BEGIN CERTIFICATE-----"))
        return configError(QStringLiteral("the IKEv2 configuration has no certificate authority"));
    config.eap = o.value(QLatin1String("eap")).toString(QStringLiteral("mschapv2"));
    if (config.eap != QLatin1String("mschapv2") && config.eap != QLatin1String("md5"))
        return configError(QStringLiteral("unknown EAP method \"%1\"").arg(config.eap.left(32)));
    return config;
}

QByteArray charonSettings(const CharonPaths &paths, quint32 fwmark) {
    // Retransmissions: 1 s, 1.3 s, 1.7 s, 2.2 s, then the peer counts as gone:
    // with dead-peer detection every 2 s a silent server is known within 9 s.
    return QByteArrayLiteral("charon {\n"
                             // "!": charon stops when it cannot load one.
                             "  load = nonce random openssl! kdf! pem pkcs1 pkcs8 x509 pubkey constraints "
                             "kernel-libipsec! kernel-netlink socket-default! vici! eap-identity eap-mschapv2 "
                             "eap-md5 xauth-generic updown!\n"
                             "  port = 0\n"
                             "  port_nat_t = 0\n"
                             // Its userspace path puts the virtual address on its device
                             // and insists on a route there; that goes to a table looked
                             // up after main, where it changes nothing: our configurator
                             // routes.
                             "  install_routes = no\n"
                             "  routing_table = 22093\n"
                             "  routing_table_prio = 32800\n"
                             "  retransmit_tries = 3\n"
                             "  retransmit_timeout = 1\n"
                             "  retransmit_base = 1.3\n"
                             "  plugins {\n"
                             "    vici {\n"
                             "      socket = unix://") +
           QFile::encodeName(paths.viciSocket) +
           QByteArrayLiteral("\n"
                             "    }\n"
                             "    socket-default {\n"
                             "      fwmark = ") +
           QByteArray::number(fwmark) +
           QByteArrayLiteral("\n"
                             "    }\n"
                             "    updown {\n"
                             "      dns_handler = yes\n"
                             "    }\n"
                             "  }\n") +
           charonLogSettings() + "}\n";
}

QByteArray charonLogSettings() {
    return QByteArrayLiteral("  filelog {\n"
                             "    stderr {\n"
                             "      default = 1\n"
                             "      time_format =\n"
                             "    }\n"
                             "  }\n"
                             "  syslog {\n"
                             "    daemon {\n"
                             "      default = -1\n"
                             "    }\n"
                             "  }\n");
}

ViciMessage connectionMessage(const IkeConfig &config, const QString &user, const CharonPaths &paths,
                              std::chrono::seconds dpdDelay) {
    const QVariantMap child{
        {"remote_ts", QVariantList{QByteArrayLiteral("0.0.0.0/0")}},
        // A shell command line; the folder is ours, its path plain (no quote in it).
        // The shell's own listing, sorted: no second program to start on the way up.
        {"updown", bytes(QStringLiteral("set > '%1'").arg(paths.updownFile))},
        {"dpd_action", QByteArrayLiteral("clear")},
        {"close_action", QByteArrayLiteral("none")},
    };
    QVariantMap connection{
        {"version", QByteArray::number(config.version)},
        {"remote_addrs", QVariantList{bytes(config.server)}},
        {"vips", QVariantList{QByteArrayLiteral("0.0.0.0")}},
        {"encap", QByteArrayLiteral("yes")},
        {"keyingtries", QByteArrayLiteral("1")},
        {"unique", QByteArrayLiteral("never")},
        {"dpd_delay", QByteArray::number(qint64(dpdDelay.count())) + 's'},
        {"children", QVariantMap{{QString::fromLatin1(kConnectionName), child}}},
    };
    if (config.version == 1) {
        addIkev1Authentication(connection, config, user);
    } else {
        connection.insert("send_certreq", QByteArrayLiteral("yes"));
        connection.insert("local",
                          QVariantMap{{"auth", bytes(QStringLiteral("eap-") + config.eap)}, {"eap_id", bytes(user)}});
        connection.insert("remote", certifiedServer(config));
    }
    return ViciMessage{{QString::fromLatin1(kConnectionName), connection}};
}

QList<ViciMessage> secretMessages(const IkeConfig &config, const QString &user, const QString &password) {
    if (config.version == 2)
        return {ViciMessage{{"type", QByteArrayLiteral("EAP")},
                            {"data", bytes(password)},
                            {"owners", QVariantList{bytes(user)}}}};
    QList<ViciMessage> secrets{ViciMessage{
        {"type", QByteArrayLiteral("XAUTH")}, {"data", bytes(password)}, {"owners", QVariantList{bytes(user)}}}};
    if (!config.psk.isEmpty())
        secrets << ViciMessage{{"type", QByteArrayLiteral("IKE")},
                               {"data", config.psk},
                               {"owners", QVariantList{bytes(config.remoteId)}}};
    return secrets;
}

SaStatus saStatus(const QList<ViciMessage> &listSaEvents) {
    SaStatus status;
    for (const ViciMessage &event : listSaEvents) {
        const QVariantMap ike = event.value(QString::fromLatin1(kConnectionName)).toMap();
        if (ike.isEmpty()) continue;
        status.ikeEstablished = viciText(ike, QStringLiteral("state")) == "ESTABLISHED";
        for (const QVariant &vip : ike.value(QStringLiteral("local-vips")).toList())
            status.virtualAddresses << QString::fromLatin1(vip.toByteArray());
        const QVariantMap children = ike.value(QStringLiteral("child-sas")).toMap();
        for (const QVariant &entry : children) {
            const QVariantMap child = entry.toMap();
            if (viciText(child, QStringLiteral("state")) != "INSTALLED") continue;
            status.childInstalled = true;
            status.bytesIn += viciText(child, QStringLiteral("bytes-in")).toULongLong();
            status.bytesOut += viciText(child, QStringLiteral("bytes-out")).toULongLong();
            for (const QVariant &ts : child.value(QStringLiteral("remote-ts")).toList())
                if (!status.remoteSelectors.contains(QString::fromLatin1(ts.toByteArray())))
                    status.remoteSelectors << QString::fromLatin1(ts.toByteArray());
        }
        break; // one IKE_SA of ours
    }
    return status;
}

QStringList pushedDns(const QByteArray &environment) {
    QStringList servers;
    // The shell quotes values: NAME='value'.
    static const QRegularExpression line(QStringLiteral("^PLUTO_DNS[46]_\\d+=('?)([^\\s']+)\\1$"));
    for (const QByteArray &text : environment.split('\n')) {
        const auto match = line.match(QString::fromLatin1(text.trimmed()));
        const auto address = match.hasMatch() ? canonicalAddress(match.captured(2)) : std::nullopt;
        if (address && !servers.contains(*address)) servers << *address;
    }
    return servers;
}

bool hookSaysUp(const QByteArray &environment) {
    for (const QByteArray &text : environment.split('\n'))
        if (const QByteArray line = text.trimmed(); line == "PLUTO_VERB=up-client" || line == "PLUTO_VERB='up-client'")
            return true;
    return false;
}

TunnelNetworkSettings networkSettings(const IkeConfig &config, const SaStatus &status, const QStringList &dns,
                                      const QString &device) {
    TunnelNetworkSettings settings;
    settings.tunnelRemoteAddress = config.server;
    settings.interfaceName = device;
    for (const bool v6 : {false, true}) {
        IPSettings family;
        for (const QString &vip : status.virtualAddresses)
            if (vip.contains(QLatin1Char(':')) == v6) family.addresses << IPAddressSetting{vip, v6 ? 128 : 32, {}};
        for (const QString &selector : status.remoteSelectors)
            if (const auto route = selectorRoute(selector); route && route->destination.contains(QLatin1Char(':')) == v6)
                family.includedRoutes << *route;
        if (family.addresses.isEmpty()) continue; // traffic needs an address of that family
        (v6 ? settings.ipv6Settings : settings.ipv4Settings) = family;
    }
    if (!dns.isEmpty()) settings.dnsSettings = DNSSettings{dns, {}};
    return settings;
}

AuthenticationRefusal authenticationRefusal(const QByteArray &line) {
    // The server's EAP method refused what the user gave (MSCHAPv2's error
    // 691, an EAP_FAILURE), or (IKEv1) its XAuth did.
    static const QRegularExpression credentials(
        QStringLiteral("EAP\\S* (method )?(\\S+ )?failed|received EAP_FAILURE|ERROR_AUTHENTICATION_FAILURE|"
                       "XAuth authentication of .* failed"));
    // The server did not prove who it is: its certificate, its identity, or
    // its own AUTH failed (a server without its private key answers
    // AUTHENTICATION_FAILED before any EAP).
    static const QRegularExpression server(
        QStringLiteral("AUTHENTICATION_FAILED|no trusted .* public key|constraint check failed|"
                       "no issuer certificate found|does not match to|signature validation failed"));
    // The server took none of our algorithms, for the IKE or the CHILD SA.
    static const QRegularExpression proposal(QStringLiteral("received NO_PROPOSAL_CHOSEN notify"));
    const QString text = QString::fromUtf8(line);
    if (credentials.match(text).hasMatch()) return AuthenticationRefusal::Credentials;
    if (server.match(text).hasMatch()) return AuthenticationRefusal::Server;
    if (proposal.match(text).hasMatch()) return AuthenticationRefusal::Proposal;
    return AuthenticationRefusal::None;
}

} // namespace vorlan::tunnel::ikev2
