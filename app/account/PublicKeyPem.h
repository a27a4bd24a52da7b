#pragma once
// The temporary public key as the server expects it: the PKCS #1
// RSAPublicKey wrapped into an X.509 SubjectPublicKeyInfo, as PEM text.
#include <QByteArray>
#include <QString>

namespace vorlan::account {

// DER length octets: short form up to 127, else 0x80 + count, big-endian.
QByteArray derLength(qsizetype length);
// SEQUENCE { rsaEncryption AlgorithmIdentifier, BIT STRING { pkcs1 } }.
QByteArray subjectPublicKeyInfo(const QByteArray &pkcs1RsaPublicKey);
// "-----BEGIN PUBLIC KEY-----\n" + Base64 in 64-character lines + "\n-----END PUBLIC KEY-----".
QString pemPublicKey(const QByteArray &subjectPublicKeyInfoDer);

} // namespace vorlan::account
