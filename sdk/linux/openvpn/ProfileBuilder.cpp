/*
 * Checks an operator's settings, a data centre and an endpoint, then writes them out as an OpenVPN
 * client profile. The first check that fails ends the build with an error naming the part at
 * fault. Most checks run before any text is written; those for scrambling come while writing, and
 * a failure there drops the partial profile. Keys and certificates go in as inline blocks, so the
 * profile refers to no other files.
 */
#include "sdk/linux/openvpn/ProfileBuilder.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>
#include <utility>

namespace vorlan::sdk {
namespace {

// Every failure here has the same domain and code; only the text tells them apart.
Error profileError(const QString &what) {
    return Error{QStringLiteral("KyrelSDK"), 5003, QStringLiteral("Unusable server entry: ") + what};
}

// Colons are allowed because cipher settings may be lists, as in AES-256-GCM:AES-128-GCM. An empty
// text does not match, so callers test optional settings for emptiness first.
bool plainToken(const QString &text) {
    static const QRegularExpression token(QStringLiteral("^[A-Za-z0-9._+/=:@-]{1,256}$"));
    return token.match(text).hasMatch();
}

// One PEM block with one of `labels`, its body lines of `body` characters
// only: nothing in it can end the inline block or start a directive.
bool wellFormedPem(const QString &pem, std::initializer_list<const char *> labels, const char *body) {
    const QStringList lines = pem.trimmed().split(QLatin1Char('\n'));
    // The least a block can be is its BEGIN line, one body line and its END line.
    if (lines.size() < 3) return false;
    const QString first = lines.first().trimmed(), last = lines.last().trimmed();
    bool labelled = false;
    // Both ends must carry the same label: BEGIN EC PRIVATE KEY closed by END PRIVATE KEY is
    // refused.
    for (const char *label : labels)
        labelled = labelled || (first == QStringLiteral("-----BEGIN %1-----").arg(QLatin1String(label)) &&
                                last == QStringLiteral("-----END %1-----").arg(QLatin1String(label)));
    if (!labelled) return false;
    const QRegularExpression line(QStringLiteral("^[%1]{1,76}$").arg(QLatin1String(body)));
    // Blank lines inside the block fail, and so do header lines such as Proc-Type, whose colon is
    // outside the base64 set.
    for (qsizetype i = 1; i + 1 < lines.size(); ++i)
        if (!line.match(lines[i].trimmed()).hasMatch()) return false;
    return true;
}

// Placed inside a regular expression's brackets, so these are character ranges, not literal text.
constexpr const char *kBase64 = "A-Za-z0-9+/=";

bool certificate(const QString &pem) {
    return wellFormedPem(pem, {"CERTIFICATE"}, kBase64);
}

// An OpenVPN static key (tls-crypt, tls-auth): hexadecimal lines.
bool staticKey(const QString &pem) {
    // The BEGIN line must come first, so the # comment lines that openvpn writes above a generated
    // key have to be removed beforehand.
    return wellFormedPem(pem, {"OpenVPN Static key V1"}, "0-9a-fA-F");
}

QString inlineBlock(const char *name, const QString &pem) {
    return QStringLiteral("<%1>\n%2\n</%1>\n").arg(QLatin1String(name), pem.trimmed());
}

} // namespace

Result<QByteArray> buildProfile(const OpenVPNSettings &settings, const KyrelDatacenters &datacenter,
                                const KyrelEndpoint &endpoint) {
    const QString ip = datacenter.ip.value_or(QString());
    QHostAddress address;
    // Only an address literal passes; a host name is refused, not looked up. The message quotes at
    // most 64 characters of it.
    if (!address.setAddress(ip)) return profileError(QStringLiteral("server address '%1'").arg(ip.left(64)));
    const QString proto = endpoint.protocol.toUpper();
    if (proto != QLatin1String("UDP") && proto != QLatin1String("TCP"))
        return profileError(QStringLiteral("protocol"));
    if (endpoint.port == 0) return profileError(QStringLiteral("port"));
    if (!certificate(settings.caPem)) return profileError(QStringLiteral("certificate authority"));
    if (!settings.verifyX509Name.isEmpty() && !plainToken(settings.verifyX509Name))
        return profileError(QStringLiteral("certificate name"));
    for (const auto &[value, what] :
         {std::pair{&settings.cipher, "cipher"}, std::pair{&settings.auth, "digest"},
          std::pair{&settings.tlsCipher, "TLS cipher suites"}})
        if (!value->isEmpty() && !plainToken(*value)) return profileError(QLatin1String(what));
    // 1.3 is listed so that it gets past this check and meets the fuller message below.
    static const QStringList tlsVersions{"1.0", "1.1", "1.2", "1.3"};
    if (!settings.tlsVersionMin.isEmpty() && !tlsVersions.contains(settings.tlsVersionMin))
        return profileError(QStringLiteral("TLS version"));
    // The tunnel limits the control channel to AES-CBC suites, which end at TLS 1.2.
    if (settings.tlsVersionMin == QLatin1String("1.3"))
        return profileError(QStringLiteral("a TLS floor of 1.3, above the control channel's TLS 1.2 with AES-CBC "
                                           "cipher suites: no connection could be made"));
    const int controlKeys = int(!settings.tlsCryptKey.isEmpty()) + !settings.tlsCryptV2Key.isEmpty() +
                            !settings.tlsAuthKey.isEmpty();
    // None at all is accepted. Settings merged by overriddenBy keep to this limit when each side
    // has at most one key.
    if (controlKeys > 1) return profileError(QStringLiteral("more than one control-channel key"));
    if (!settings.tlsCryptKey.isEmpty() && !staticKey(settings.tlsCryptKey))
        return profileError(QStringLiteral("tls-crypt key"));
    if (!settings.tlsAuthKey.isEmpty() && !staticKey(settings.tlsAuthKey))
        return profileError(QStringLiteral("tls-auth key"));
    if (settings.keyDirection && *settings.keyDirection != 0 && *settings.keyDirection != 1)
        return profileError(QStringLiteral("key direction"));
    if (!settings.tlsCryptV2Key.isEmpty() &&
        !wellFormedPem(settings.tlsCryptV2Key, {"OpenVPN tls-crypt-v2 client key"}, kBase64))
        return profileError(QStringLiteral("tls-crypt-v2 key"));
    // Both or neither. From here on a test of certPem also answers for keyPem, which the writing
    // of the blocks below relies on.
    if (settings.certPem.isEmpty() != settings.keyPem.isEmpty())
        return profileError(QStringLiteral("client certificate without its key, or a key without one"));
    if (!settings.certPem.isEmpty() && !certificate(settings.certPem))
        return profileError(QStringLiteral("client certificate"));
    if (!settings.keyPem.isEmpty() &&
        !wellFormedPem(settings.keyPem, {"PRIVATE KEY", "EC PRIVATE KEY", "RSA PRIVATE KEY"}, kBase64))
        return profileError(QStringLiteral("client key"));

    QString profile = QStringLiteral("client\ndev tun\n");
    profile +=
        proto == QLatin1String("UDP") ? QStringLiteral("proto udp\n") : QStringLiteral("proto tcp-client\n");
    // Written from the parsed address, not from the text as received.
    profile += QStringLiteral("remote %1 %2\n").arg(address.toString()).arg(endpoint.port);
    // auth-user-pass names no file, so the name and password come from outside the profile.
    // remote-cert-tls refuses a peer whose certificate is not meant for servers, such as another
    // client's from the same authority.
    profile += QStringLiteral("nobind\nauth-user-pass\nremote-cert-tls server\n");
    // The name type compares the certificate's common name, not its whole subject.
    if (!settings.verifyX509Name.isEmpty())
        profile += QStringLiteral("verify-x509-name %1 name\n").arg(settings.verifyX509Name);
    if (!settings.cipher.isEmpty()) profile += QStringLiteral("data-ciphers %1\n").arg(settings.cipher);
    if (!settings.auth.isEmpty()) profile += QStringLiteral("auth %1\n").arg(settings.auth);
    if (!settings.tlsVersionMin.isEmpty())
        profile += QStringLiteral("tls-version-min %1\n").arg(settings.tlsVersionMin);
    if (!settings.tlsCipher.isEmpty()) profile += QStringLiteral("tls-cipher %1\n").arg(settings.tlsCipher);
    if (endpoint.scramble) {
        static const QStringList methods{"xormask", "xorptrpos", "reverse", "obfuscate"};
        const KyrelScramble &s = *endpoint.scramble;
        if (!methods.contains(s.method)) return profileError(QStringLiteral("scramble method"));
        const bool keyed = s.method == QLatin1String("xormask") || s.method == QLatin1String("obfuscate");
        // An empty key fails here too, so a keyed method cannot go out without one.
        if (keyed && !plainToken(s.key)) return profileError(QStringLiteral("scramble key"));
        profile += keyed ? QStringLiteral("scramble %1 %2\n").arg(s.method, s.key)
                         : QStringLiteral("scramble %1\n").arg(s.method);
    }
    profile += inlineBlock("ca", settings.caPem);
    if (!settings.certPem.isEmpty())
        profile += inlineBlock("cert", settings.certPem) + inlineBlock("key", settings.keyPem);
    if (!settings.tlsCryptKey.isEmpty()) profile += inlineBlock("tls-crypt", settings.tlsCryptKey);
    if (!settings.tlsCryptV2Key.isEmpty()) profile += inlineBlock("tls-crypt-v2", settings.tlsCryptV2Key);
    // An inline tls-auth block has no place for the direction, so it needs its own line. Without a
    // setting it is 1, the usual client side to a server's 0; the tls-crypt kinds take no
    // direction, and one that is set is not written for them.
    if (!settings.tlsAuthKey.isEmpty())
        profile += inlineBlock("tls-auth", settings.tlsAuthKey) +
                   QStringLiteral("key-direction %1\n").arg(settings.keyDirection.value_or(1));
    return profile.toUtf8();
}

} // namespace vorlan::sdk
