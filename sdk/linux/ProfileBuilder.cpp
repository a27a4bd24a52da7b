/*
 * Turns one server entry into the text of an OpenVPN client profile, or into error 5003 naming the
 * first part that fails. buildProfile() tests the address, protocol, port, certificate and
 * optional names before it writes a line. The scramble settings are tested only when their turn
 * comes; a refusal there drops the text built so far.
 */
#include "sdk/linux/ProfileBuilder.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace vorlan::sdk {
namespace {

Error profileError(const QString &what) {
    return Error{QStringLiteral("KyrelSDK"), 5003, QStringLiteral("Unusable server entry: ") + what};
}

bool plainToken(const QString &text) {
    // A space isn't in the set, as openvpn would read what follows it as another argument. The
    // colon is, so a cipher list such as AES-256-GCM:AES-128-GCM passes; an empty text doesn't.
    static const QRegularExpression token(QStringLiteral("^[A-Za-z0-9._+/=:@-]{1,256}$"));
    return token.match(text).hasMatch();
}

// Looks at the shape only; nothing is decoded. Several certificates may follow each other, but a
// blank line between them is refused, since a line needs at least one character. Angle brackets
// aren't accepted, so no line can end the profile's ca block early.
bool wellFormedPem(const QString &pem) {
    static const QRegularExpression line(
        QStringLiteral("^(-----(BEGIN|END) CERTIFICATE-----|[A-Za-z0-9+/=]{1,76})$"));
    const QStringList lines = pem.trimmed().split(QLatin1Char('\n'));
    if (lines.size() < 3 || lines.first() != QLatin1String("-----BEGIN CERTIFICATE-----") ||
        lines.last() != QLatin1String("-----END CERTIFICATE-----"))
        return false;
    for (const QString &l : lines)
        if (!line.match(l.trimmed()).hasMatch()) return false;
    return true;
}

} // namespace

Result<QByteArray> buildProfile(const OpenVPNSettings &settings, const KyrelDatacenters &datacenter,
                                const KyrelEndpoint &endpoint) {
    // A missing address becomes an empty text, which doesn't parse, so it is refused like a
    // malformed one. The error quotes at most 64 characters.
    const QString ip = datacenter.ip.value_or(QString());
    QHostAddress address;
    if (!address.setAddress(ip)) return profileError(QStringLiteral("server address '%1'").arg(ip.left(64)));
    // Upper-cased first, so "udp" and "UDP" both pass; a WireGuard or IKEv2 endpoint is refused
    // here.
    const QString proto = endpoint.protocol.toUpper();
    if (proto != QLatin1String("UDP") && proto != QLatin1String("TCP"))
        return profileError(QStringLiteral("protocol"));
    if (endpoint.port == 0) return profileError(QStringLiteral("port"));
    if (!wellFormedPem(settings.caPem)) return profileError(QStringLiteral("certificate authority"));
    if (!settings.verifyX509Name.isEmpty() && !plainToken(settings.verifyX509Name))
        return profileError(QStringLiteral("certificate name"));
    if (!settings.cipher.isEmpty() && !plainToken(settings.cipher))
        return profileError(QStringLiteral("cipher"));

    QString profile = QStringLiteral("client\ndev tun\n");
    profile +=
        proto == QLatin1String("UDP") ? QStringLiteral("proto udp\n") : QStringLiteral("proto tcp-client\n");
    profile += QStringLiteral("remote %1 %2\n").arg(address.toString()).arg(endpoint.port);
    // auth-user-pass names no file, so the profile holds no credentials. remote-cert-tls makes
    // openvpn insist on a certificate meant for servers.
    profile += QStringLiteral("nobind\nauth-user-pass\nremote-cert-tls server\n");
    if (!settings.verifyX509Name.isEmpty())
        profile += QStringLiteral("verify-x509-name %1 name\n").arg(settings.verifyX509Name);
    if (!settings.cipher.isEmpty()) profile += QStringLiteral("data-ciphers %1\n").arg(settings.cipher);
    if (endpoint.scramble) {
        static const QStringList methods{"xormask", "xorptrpos", "reverse", "obfuscate"};
        const KyrelScramble &s = *endpoint.scramble;
        if (!methods.contains(s.method)) return profileError(QStringLiteral("scramble method"));
        // Only these two methods take a key. For xorptrpos and reverse, a key in the entry is
        // neither checked nor written.
        const bool keyed = s.method == QLatin1String("xormask") || s.method == QLatin1String("obfuscate");
        if (keyed && !plainToken(s.key)) return profileError(QStringLiteral("scramble key"));
        profile += keyed ? QStringLiteral("scramble %1 %2\n").arg(s.method, s.key)
                         : QStringLiteral("scramble %1\n").arg(s.method);
    }
    profile += QStringLiteral("<ca>\n") + settings.caPem.trimmed() + QStringLiteral("\n</ca>\n");
    return profile.toUtf8();
}

} // namespace vorlan::sdk
