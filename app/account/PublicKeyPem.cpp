/*
 * Builds the public key text from the inside out: the PKCS #1 bytes go into a BIT STRING, that and
 * the algorithm identifier into a SEQUENCE, and the DER result into PEM lines.
 */
#include "app/account/PublicKeyPem.h"

namespace vorlan::account {

QByteArray derLength(qsizetype length) {
    QByteArray out;
    if (length <= 127) {
        out.append(static_cast<char>(length));
        return out;
    }
    QByteArray bytes;
    // Prepending the low byte first leaves the bytes big-endian: 271 gives 01 0F, and the count
    // octet makes it 82 01 0F.
    for (auto rest = static_cast<quint64>(length); rest != 0; rest >>= 8)
        bytes.prepend(static_cast<char>(rest & 0xff));
    out.append(static_cast<char>(0x80 | bytes.size()));
    out.append(bytes);
    return out;
}

QByteArray subjectPublicKeyInfo(const QByteArray &pkcs1RsaPublicKey) {
    static const unsigned char kRsaEncryption[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                                   0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
    QByteArray bitString;
    bitString.append(char(0x03));
    // One more than the key, for the unused-bits octet.
    bitString.append(derLength(pkcs1RsaPublicKey.size() + 1));
    bitString.append(char(0x00)); // no unused bits
    bitString.append(pkcs1RsaPublicKey);

    // The explicit size keeps the zero byte at the table's end.
    QByteArray content(reinterpret_cast<const char *>(kRsaEncryption), sizeof kRsaEncryption);
    content.append(bitString);
    QByteArray out;
    out.append(char(0x30));
    out.append(derLength(content.size()));
    out.append(content);
    return out;
}

QString pemPublicKey(const QByteArray &der) {
    const QByteArray base64 = der.toBase64();
    QByteArray lines;
    for (qsizetype i = 0; i < base64.size(); i += 64) {
        if (i) lines.append('\n');
        lines.append(base64.mid(i, 64));
    }
    return QStringLiteral("-----BEGIN PUBLIC KEY-----\n") + QString::fromLatin1(lines.trimmed()) +
           QStringLiteral("\n-----END PUBLIC KEY-----");
}

} // namespace vorlan::account
