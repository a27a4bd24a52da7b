#pragma once
// This device's WireGuard key pair (Curve25519, made with OpenSSL): the
// private key lives in the Secret Service only, made on first use and kept
// for every later connection; nothing of it is ever written to a file.
#include "platform/Error.h"
#include "platform/Keychain.h"

#include <QByteArray>
#include <memory>

namespace vorlan::sdk {

struct WireGuardKeyPair {
    QByteArray privateKey; // 32 bytes
    QByteArray publicKey;  // 32 bytes
    QString publicKeyBase64() const { return QString::fromLatin1(publicKey.toBase64()); }
};

inline constexpr const char *kWireGuardKeyItem = "KyrelSDK.wireguard.devicePrivateKey";

// The stored pair, or a new one stored first. Fails (5003) when the Secret
// Service cannot be read or written: no key is used that is not kept there.
Result<WireGuardKeyPair> deviceKeyPair(platform::KeychainBackend &keychain);

// The public key of a private one; empty when it is not a key.
QByteArray wireGuardPublicKey(const QByteArray &privateKey);

} // namespace vorlan::sdk
