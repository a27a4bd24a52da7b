/*
 * Gives the device one X25519 key pair that outlives the process. deviceKeyPair takes the private
 * half from the keyring, or generates one and writes it there before handing it out. The keyring
 * holds just the private half; wireGuardPublicKey derives the public half from it again on each
 * call. Raw bytes come out of OpenSSL through rawKey, which also takes over and frees the key
 * object.
 */
#include "sdk/linux/wireguard/WireGuardKeys.h"

#include <openssl/evp.h>

namespace vorlan::sdk {
namespace {

Error keyError(const QString &message) {
    return Error{QStringLiteral("KyrelSDK"), 5003, message};
}

// The key's 32 raw bytes (its private or public half), empty on failure; frees the key.
QByteArray rawKey(EVP_PKEY *key, bool privateHalf) {
    if (!key) return {};
    QByteArray raw(32, '\0');
    // OpenSSL reads this as the room in the buffer and overwrites it with the bytes written, hence
    // the second check against 32.
    size_t length = 32;
    auto *out = reinterpret_cast<unsigned char *>(raw.data());
    const bool ok = (privateHalf ? EVP_PKEY_get_raw_private_key(key, out, &length)
                                 : EVP_PKEY_get_raw_public_key(key, out, &length)) == 1 &&
                    length == 32;
    EVP_PKEY_free(key);
    return ok ? raw : QByteArray();
}

} // namespace

QByteArray wireGuardPublicKey(const QByteArray &privateKey) {
    // The call below is told 32 bytes whatever the array holds, so a shorter one would be read
    // past its end.
    if (privateKey.size() != 32) return {};
    return rawKey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr,
                                               reinterpret_cast<const unsigned char *>(privateKey.constData()), 32),
                  false);
}

Result<WireGuardKeyPair> deviceKeyPair(platform::KeychainBackend &keychain) {
    const QString item = QString::fromLatin1(kWireGuardKeyItem);
    const auto stored = keychain.read(QString(), item);
    if (stored.ok()) {
        const QByteArray privateKey = QByteArray::fromBase64(stored.value.value_or(QString()).toLatin1());
        const QByteArray publicKey = wireGuardPublicKey(privateKey);
        if (!publicKey.isEmpty()) return WireGuardKeyPair{privateKey, publicKey};
        // Not a key: replaced below by a new pair.
    } else if (stored.error->code != platform::KeychainError::Code::NotFound) {
        // Only NotFound goes on to a new key: after another read error the old key may still
        // exist, and the write below would replace it.
        return keyError(QStringLiteral("The WireGuard key cannot be read from the keyring: %1")
                            .arg(stored.error->message));
    }
    const QByteArray privateKey = rawKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"), true);
    if (privateKey.isEmpty()) return keyError(QStringLiteral("No WireGuard key could be made."));
    const auto written = keychain.write(QString(), item, QString::fromLatin1(privateKey.toBase64()));
    if (!written.ok())
        return keyError(QStringLiteral("The WireGuard key cannot be kept in the keyring: %1")
                            .arg(written.error->message));
    return WireGuardKeyPair{privateKey, wireGuardPublicKey(privateKey)};
}

} // namespace vorlan::sdk
