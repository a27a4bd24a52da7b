/*
 * Translates between openvpn's text and plain values: log lines, state payloads and the
 * environment of an UP event become structs, and a configuration becomes arguments, held commands
 * and standard input. redirectFromOptions reads redirect-gateway from a list of options, be they
 * pushed ones split by pushedOptions or the lines redirectFromProfile picks out, and
 * settingsFromEnvironment takes such a result to add default routes. openvpnArguments asks
 * heldCommands which settings are given later, so that a setting goes out one way only. The
 * functions keep nothing between calls but constant tables.
 */
#include "tunnel/ManagementProtocol.h"

#include <map>

#include "tunnel/ProfileCheck.h"
#include "tunnel/TunnelRouting.h"

#include <QRegularExpression>
#include <arpa/inet.h>

namespace vorlan::tunnel::management {

// One argument for --tls-cipher, with the names joined by colons. Neighbouring literals are glued
// together, so a name broken over two lines is whole again in the string; an edit must keep the
// colon at the end of each name but the last.
const char *const kAESCBCCipherSuites =
    "TLS-ECDHE-ECDSA-WITH-AES-256-CBC-SHA384:TLS-ECDHE-RSA-WITH-AES-256-CBC-SHA384:"
    "TLS-ECDHE-ECDSA-WITH-AES-128-CBC-SHA256:TLS-ECDHE-RSA-WITH-AES-128-CBC-SHA256:"
    "TLS-DHE-RSA-WITH-AES-256-CBC-SHA256:TLS-DHE-RSA-WITH-AES-128-CBC-SHA256:TLS-ECDHE-ECDSA-WITH-AES-256-"
    "CBC-SHA:"
    "TLS-ECDHE-RSA-WITH-AES-256-CBC-SHA:TLS-ECDHE-ECDSA-WITH-AES-128-CBC-SHA:TLS-ECDHE-RSA-WITH-AES-128-CBC-"
    "SHA:"
    "TLS-DHE-RSA-WITH-AES-256-CBC-SHA:TLS-DHE-RSA-WITH-AES-128-CBC-SHA";

// Wraps the text in double quotes and puts a backslash before each quote and backslash: a"b\c
// becomes "a\"b\\c". An empty argument gives a pair of quotes, which still counts as an argument.
std::optional<QString> quote(const QString &argument) {
    QString out = QStringLiteral("\"");
    for (QChar c : argument) {
        // A management command ends at its line break, so no escape could carry these characters;
        // the whole argument is refused rather than altered.
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0)) return std::nullopt;
        if (c == QLatin1Char('\\') || c == QLatin1Char('"')) out += QLatin1Char('\\');
        out += c;
    }
    return out + QLatin1Char('"');
}

// The limit counts UTF-8 bytes of the bare value, before quote() adds its escapes: 127 ASCII
// letters pass, while 64 letters of two bytes each make 128 and are refused. The error tells the
// length and `what`, not the value, so that a password does not end up in a message.
Result<QString> credentialArgument(const QString &value, const QString &what) {
    const qsizetype bytes = value.toUtf8().size();
    if (bytes > kMaxCredentialBytes)
        return Error{kOpenVPNAdapterErrorDomain, int(OpenVPNAdapterError::CredentialsFailure),
                     QStringLiteral("the %1 is %2 bytes long; openvpn takes at most %3")
                         .arg(what)
                         .arg(bytes)
                         .arg(kMaxCredentialBytes)};
    auto quoted = quote(value);
    if (!quoted)
        return Error{
            kOpenVPNAdapterErrorDomain, int(OpenVPNAdapterError::CredentialsFailure),
            QStringLiteral("the %1 holds a line break or NUL, which openvpn cannot be given").arg(what)};
    return *quoted;
}

// Several openvpn states fold into one event: TCP_CONNECT and AUTH are both reported as
// CONNECTING, and EXITING as DISCONNECTED.
QString eventForState(const QString &state) {
    static const QHash<QString, QString> events = {
        {QStringLiteral("CONNECTING"), QStringLiteral("CONNECTING")},
        {QStringLiteral("TCP_CONNECT"), QStringLiteral("CONNECTING")},
        {QStringLiteral("AUTH"), QStringLiteral("CONNECTING")},
        {QStringLiteral("RESOLVE"), QStringLiteral("RESOLVE")},
        {QStringLiteral("WAIT"), QStringLiteral("WAIT")},
        {QStringLiteral("GET_CONFIG"), QStringLiteral("GET_CONFIG")},
        {QStringLiteral("ASSIGN_IP"), QStringLiteral("ASSIGN_IP")},
        {QStringLiteral("ADD_ROUTES"), QStringLiteral("ADD_ROUTES")},
        {QStringLiteral("CONNECTED"), QStringLiteral("CONNECTED")},
        {QStringLiteral("RECONNECTING"), QStringLiteral("RECONNECTING")},
        {QStringLiteral("EXITING"), QStringLiteral("DISCONNECTED")},
        {QStringLiteral("AUTH_PENDING"), QStringLiteral("AUTH_PENDING")},
    };
    // A state the table does not know passes through under its own name, so a new one still
    // reaches the caller.
    return events.value(state, state);
}

// The first field, the time, is skipped: "17,CONNECTED,SUCCESS" gives the name CONNECTED and the
// description SUCCESS. A missing description becomes an empty string, but a missing or empty name
// makes the payload unusable.
std::optional<StateLine> parseState(const QString &payload) {
    const QStringList fields = payload.split(QLatin1Char(','));
    if (fields.size() < 2 || fields[1].isEmpty()) return std::nullopt;
    return StateLine{fields[1], fields.value(2)};
}

// Cuts after the second comma only, since the message may hold commas of its own: "17,I,a,b" gives
// "a,b". A payload with fewer than two commas is returned whole rather than lost.
QString logMessage(const QString &payload) {
    const int first = payload.indexOf(QLatin1Char(','));
    const int second = first < 0 ? -1 : payload.indexOf(QLatin1Char(','), first + 1);
    return second < 0 ? payload : payload.mid(second + 1);
}

// Each redirect-gateway option replaces the one before it, flags and all: "redirect-gateway ipv6"
// followed by "redirect-gateway def1" ends with ipv6 off. An empty result means that no such
// option was there, which differs from one that turns ipv4 off.
std::optional<RedirectGateway> redirectFromOptions(const QStringList &options) {
    std::optional<RedirectGateway> found;
    for (const QString &option : options) {
        const QStringList items = option.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (items.isEmpty() || items[0] != QLatin1String("redirect-gateway")) continue;
        // IPv4 is redirected unless "!ipv4" says otherwise, while IPv6 has to be asked for. Flags
        // not named below, such as def1, change nothing here.
        RedirectGateway redirect{true, false, false};
        for (const QString &flag : items.mid(1)) {
            if (flag == QLatin1String("!ipv4")) redirect.ipv4 = false;
            if (flag == QLatin1String("ipv6")) redirect.ipv6 = true;
            if (flag == QLatin1String("local")) redirect.local = true;
        }
        found = redirect;
    }
    return found;
}

// No value means the line is not a push reply; an empty list means a reply that pushed nothing.
// "PUSH_REPLY,a b,c" gives "a b" and "c".
std::optional<QStringList> pushedOptions(const QString &logLine) {
    static const QString marker = QStringLiteral("PUSH: Received control message: '");
    const int at = logLine.indexOf(marker);
    if (at < 0) return std::nullopt;
    QString body = logLine.mid(at + marker.size());
    // The last quote closes the message, so a quote inside an option does not cut it short.
    // Without a closing quote the rest of the line is taken.
    const int end = body.lastIndexOf(QLatin1Char('\''));
    if (end >= 0) body.truncate(end);
    // Other control messages are logged behind the same marker and are told apart by their first
    // word.
    if (!body.startsWith(QLatin1String("PUSH_REPLY"))) return std::nullopt;
    return body.split(QLatin1Char(',')).mid(1);
}

// Trimming removes indentation and the carriage return of a CRLF profile. The prefix test is only
// a coarse sieve; redirectFromOptions then compares the whole first word.
std::optional<RedirectGateway> redirectFromProfile(const QByteArray &profile) {
    QStringList lines;
    for (const QByteArray &line : profile.split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (text.startsWith(QLatin1String("redirect-gateway"))) lines << text;
    }
    return redirectFromOptions(lines);
}

namespace {

int prefixFromNetmask(const QString &mask) {
    in_addr address{};
    if (::inet_pton(AF_INET, mask.toLatin1().constData(), &address) != 1) return 32;
    // inet_pton writes network byte order; the loop needs the first octet in the top bits.
    quint32 bits = ntohl(address.s_addr);
    int prefix = 0;
    // The shift fills up with zeros, so even a mask of all ones ends after 32 rounds.
    while (bits & 0x80000000u) {
        ++prefix;
        bits <<= 1;
    }
    return prefix;
}

// Both outputs are written in either case; a network without a slash is one host with prefix 128.
void splitIPv6Network(const QString &text, QString *address, int *prefix) {
    const int slash = text.indexOf(QLatin1Char('/'));
    *address = slash < 0 ? text : text.left(slash);
    *prefix = slash < 0 ? 128 : text.mid(slash + 1).toInt();
}

} // namespace

// Collects each family on its own and hands it over only when openvpn gave a local address for it.
// Routes of a family without an address are dropped with it, as nothing could be sent over them.
TunnelNetworkSettings settingsFromEnvironment(const QMap<QString, QString> &env,
                                              const std::optional<RedirectGateway> &redirect) {
    TunnelNetworkSettings settings;
    settings.interfaceName = env.value(QStringLiteral("dev"));
    // The IPv4 address of the server wins over the IPv6 one; with neither, the unspecified address
    // fills the field.
    settings.tunnelRemoteAddress = env.value(
        QStringLiteral("trusted_ip"), env.value(QStringLiteral("trusted_ip6"), QStringLiteral("0.0.0.0")));
    if (env.contains(QStringLiteral("tun_mtu"))) settings.mtu = env.value(QStringLiteral("tun_mtu")).toInt();

    IPSettings v4;
    // With a netmask the tunnel is a subnet and its prefix comes from the mask. Without one it is
    // point to point: the local address stands alone as a /32 and the remote end goes in beside
    // it.
    if (const QString local = env.value(QStringLiteral("ifconfig_local")); !local.isEmpty()) {
        if (env.contains(QStringLiteral("ifconfig_netmask")))
            v4.addresses.append(
                {local, prefixFromNetmask(env.value(QStringLiteral("ifconfig_netmask"))), {}});
        else
            v4.addresses.append({local, 32, env.value(QStringLiteral("ifconfig_remote"))});
    }
    // The numbering starts at 1 and the first missing number ends the list, so with routes 1 and 3
    // only route 1 is read. A route without a netmask is one to a single host.
    for (int n = 1; env.contains(QStringLiteral("route_network_%1").arg(n)); ++n)
        v4.includedRoutes.append({env.value(QStringLiteral("route_network_%1").arg(n)),
                                  prefixFromNetmask(env.value(QStringLiteral("route_netmask_%1").arg(n),
                                                              QStringLiteral("255.255.255.255"))),
                                  env.value(QStringLiteral("route_gateway_%1").arg(n))});
    IPSettings v6;
    // The prefix length has a variable of its own here, with 64 when it is absent.
    if (const QString local = env.value(QStringLiteral("ifconfig_ipv6_local")); !local.isEmpty())
        v6.addresses.append(
            {local, env.value(QStringLiteral("ifconfig_ipv6_netbits"), QStringLiteral("64")).toInt(), {}});
    for (int n = 1; env.contains(QStringLiteral("route_ipv6_network_%1").arg(n)); ++n) {
        IPRoute route;
        splitIPv6Network(env.value(QStringLiteral("route_ipv6_network_%1").arg(n)), &route.destination,
                         &route.prefixLength);
        route.gateway = env.value(QStringLiteral("route_ipv6_gateway_%1").arg(n));
        v6.includedRoutes.append(route);
    }

    // Everything goes into the tunnel; openvpn's own packets carry the tunnel's
    // mark and keep to the main table, so the server needs no host route.
    if (redirect && redirect->ipv4 && !v4.addresses.isEmpty())
        v4.includedRoutes.append({QStringLiteral("0.0.0.0"), 0, {}});
    // IPv6 gets its default route under the same two conditions: it was asked for, and the tunnel
    // has an address of that family.
    if (redirect && redirect->ipv6 && !v6.addresses.isEmpty())
        v6.includedRoutes.append({QStringLiteral("::"), 0, {}});
    if (!v4.addresses.isEmpty()) settings.ipv4Settings = v4;
    if (!v6.addresses.isEmpty()) settings.ipv6Settings = v6;

    DNSSettings dns;
    // An option of another kind is skipped by `continue`, which still moves on to the next number,
    // so it does not hide a name server that follows it.
    for (int n = 1; env.contains(QStringLiteral("foreign_option_%1").arg(n)); ++n) {
        const QStringList items =
            env.value(QStringLiteral("foreign_option_%1").arg(n)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // "dhcp-option", the kind and the value are the least that is needed; words after the
        // value are ignored.
        if (items.size() < 3 || items[0] != QLatin1String("dhcp-option")) continue;
        const QString kind = items[1].toUpper();
        if (kind == QLatin1String("DNS") || kind == QLatin1String("DNS6"))
            dns.servers << items[2];
        else if (kind == QLatin1String("DOMAIN") || kind == QLatin1String("DOMAIN-SEARCH") ||
                 kind == QLatin1String("ADAPTER_DOMAIN_SUFFIX"))
            dns.searchDomains << items[2];
    }
    // The DNS settings stay unset when nothing was pushed, so that the caller can tell that from
    // an empty list.
    if (!dns.servers.isEmpty() || !dns.searchDomains.isEmpty()) settings.dnsSettings = dns;
    return settings;
}

QStringList openvpnArguments(const OpenVPNConfiguration &config, const QString &socketPath) {
    QStringList args = {
        // The profile never touches the disk; openvpn loads while it is on its way.
        QStringLiteral("--config"),
        QStringLiteral("stdin"),
        QStringLiteral("--management"),
        socketPath,
        QStringLiteral("unix"),
        // openvpn connects to the socket we already listen on: no waiting for
        // its socket to appear.
        QStringLiteral("--management-client"),
        QStringLiteral("--management-hold"),
        QStringLiteral("--management-query-passwords"),
        QStringLiteral("--management-up-down"),
        QStringLiteral("--auth-nocache"),
        QStringLiteral("--auth-retry"),
        QStringLiteral("none"),
        // The provider applies addresses and routes itself.
        QStringLiteral("--ifconfig-noexec"),
        QStringLiteral("--route-noexec"),
        QStringLiteral("--disable-dco"),
        // The tun device, its addresses and routes outlive openvpn's own
        // restarts, so traffic waits for the tunnel instead of leaving outside it.
        QStringLiteral("--persist-tun"),
        // openvpn's packets keep to the main routing table, outside the tunnel.
        QStringLiteral("--mark"),
        QString::number(kTunnelFirewallMark),
        // The engine this stands in for runs no scripts from a profile.
        QStringLiteral("--script-security"),
        QStringLiteral("1"),
    };
    // --tls-cipher governs TLS 1.2 and older only. Without the upper bound, the two ends could
    // agree on TLS 1.3, whose suites this list does not touch.
    if (config.forceCiphersuitesAESCBC)
        args << QStringLiteral("--tls-version-max") << QStringLiteral("1.2") << QStringLiteral("--tls-cipher")
             << QString::fromLatin1(kAESCBCCipherSuites);
    // Only keys that look like a directive name become options; one with capitals, blanks or a
    // leading dash is passed over.
    static const QRegularExpression directiveName(QStringLiteral("^[a-z0-9][a-z0-9-]*$"));
    // Taken from the commands themselves, "verb 4" giving "verb", so the two ways cannot drift
    // apart. A verb that heldCommands does not accept is missing here and therefore stays on the
    // command line.
    QStringList held; // the names of the settings given once openvpn holds
    for (const QString &command : heldCommands(config))
        held << command.section(QLatin1Char(' '), 0, 0);
    for (auto it = config.settings.begin(); it != config.settings.end(); ++it) {
        if (!directiveName.match(it.key()).hasMatch()) continue;
        if (held.contains(it.key())) continue;
        args << QStringLiteral("--") + it.key();
        // Each word becomes an argument of its own, and an empty value leaves the bare option.
        // Quotes have no meaning at this point, so a value with a blank inside is split.
        args << it.value().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    return args;
}

// Gives at most one command: a verb of "5" becomes "verb 4" and "3" stays "verb 3". Without a
// verb, or with one that is not a number of one or two digits, the list is empty.
QStringList heldCommands(const OpenVPNConfiguration &config) {
    // Verbosity applies from the hold on: at 4 and above openvpn would first
    // print every option it holds, which only slows its start.
    static const QRegularExpression level(QStringLiteral("^[0-9]{1,2}$"));
    const auto verb = config.settings.constFind(QStringLiteral("verb"));
    if (verb == config.settings.cend() || !level.match(verb.value()).hasMatch()) return {};
    return {QStringLiteral("verb ") + QString::number(openvpnVerbosity(verb.value().toInt()))};
}

QByteArray openvpnInput(const OpenVPNConfiguration &config, const QByteArray &profile, bool queryRemote) {
    // After the profile, so that these hold over it; on a line of their own
    // even when its last line has no end. Packet sizes stay openvpn's own: a
    // way that carries less is found by probing it (PathProbe).
    QByteArray input = profile + '\n';
    if (queryRemote) input += "management-query-remote\n";
    // Zero or less means that no timeout was set, and openvpn keeps the one it has. With 10, the
    // input ends in the line "server-poll-timeout 10".
    if (config.connectionTimeoutSeconds > 0)
        input += "server-poll-timeout " + QByteArray::number(config.connectionTimeoutSeconds) + '\n';
    return input;
}

// Tries the patterns from the top and takes the first that matches anywhere in the line; no value
// means that the line tells of no refusal.
std::optional<HandshakeRefusal> handshakeRefusal(const QString &line) {
    using Code = OpenVPNAdapterError;
    struct Entry {
        QRegularExpression pattern;
        Code code;
        const char *reason;
    };
    // The order matters: the general "VERIFY ERROR" row also matches the lines of the more exact
    // rows and has to stay below them. A line with "VERIFY ERROR: depth=0, error=certificate has
    // expired" is thus reported as outside its validity period, not as a failed check.
    static const Entry table[] = {
        {QRegularExpression(QStringLiteral("VERIFY X509NAME ERROR")), Code::ServerNotVerified,
         "the server's certificate does not carry the name the profile expects"},
        {QRegularExpression(QStringLiteral("VERIFY ERROR: .*error=(unable to get (local )?issuer certificate|"
                                           "self[- ]signed certificate|certificate signature failure|"
                                           "unable to verify the first certificate)")),
         Code::ServerNotVerified, "the server's certificate is not from the profile's certificate authority"},
        {QRegularExpression(QStringLiteral(
             "VERIFY ERROR: .*error=unsuitable certificate purpose|VERIFY (EKU|KU|NSCERT) ERROR")),
         Code::ServerNotVerified, "the server's certificate is not one for a server"},
        {QRegularExpression(
             QStringLiteral("VERIFY ERROR: .*error=certificate (has expired|is not yet valid)")),
         Code::ServerNotVerified, "the server's certificate is outside its validity period"},
        {QRegularExpression(QStringLiteral("VERIFY ERROR|VERIFY PEER FINGERPRINT|VERIFY CRL ERROR")),
         Code::ServerNotVerified, "the server's certificate failed the profile's checks"},
        {QRegularExpression(QStringLiteral("TLS error: Unsupported protocol|unsupported protocol|"
                                           "wrong version number|tlsv1 alert protocol version")),
         Code::HandshakeRefused, "the server and the profile have no TLS version in common"},
        {QRegularExpression(QStringLiteral("no shared cipher|sslv3 alert handshake failure|"
                                           "no suitable signature algorithm|no cipher match")),
         Code::HandshakeRefused, "the server and the profile have no TLS cipher suite in common"},
    };
    for (const Entry &entry : table)
        if (entry.pattern.match(line).hasMatch())
            return HandshakeRefusal{entry.code, QString::fromLatin1(entry.reason)};
    return std::nullopt;
}

// Most steps are known by how the line begins, so that the same words further in, say within a
// name, do not count. "Peer Connection Initiated" is searched for in the whole line, as other text
// comes before it.
HandshakeStep handshakeStep(const QString &line) {
    const auto starts = [&](const char *text) { return line.startsWith(QLatin1String(text)); };
    if (starts("UDPv4 link remote:") || starts("UDPv6 link remote:") ||
        starts("Attempting to establish TCP connection with"))
        return HandshakeStep::Sending;
    if (starts("TCP connection established with")) return HandshakeStep::Connected;
    if (starts("TLS: Initial packet from")) return HandshakeStep::Answered;
    if (starts("VERIFY OK") || starts("Control Channel:") ||
        line.contains(QLatin1String("Peer Connection Initiated")))
        return HandshakeStep::Verified;
    // The number is what reading the socket returned: 0 for the server's close.
    if (starts("Connection reset, restarting ["))
        return starts("Connection reset, restarting [0]") ? HandshakeStep::Closed : HandshakeStep::Reset;
    return HandshakeStep::None;
}

bool portRefused(const QString &line) {
    // An ICMP port-unreachable ("read UDPv4 [ECONNREFUSED]: …") or a refused connect.
    return line.contains(QLatin1String("[ECONNREFUSED]")) ||
           (line.startsWith(QLatin1String("TCP: connect to")) &&
            line.contains(QLatin1String("Connection refused")));
}

} // namespace vorlan::tunnel::management
