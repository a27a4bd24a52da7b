#pragma once
// Secret storage (stands in for keychain items). The system backend is the
// Secret Service (gnome-keyring, KWallet) through QtKeychain; there is no
// plain-text fallback: without a secret service every call fails with an error.
#include <QString>
#include <memory>
#include <optional>

namespace vorlan::platform {

struct KeychainError {
    enum class Code { NotFound, NoBackend, AccessDenied, Other };
    Code code = Code::Other;
    QString message;
};

template <class T> struct KeychainResult {
    std::optional<T> value;             // set on success
    std::optional<KeychainError> error; // set on failure
    bool ok() const { return !error.has_value(); }
};

// Raw secret store: items are texts named by a service and an account name.
// An empty service means the backend's own ("VORLANVPN" unless made otherwise).
// Calls are synchronous and may come from any thread.
class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;
    // NotFound is an error code of its own, so callers can tell "absent" from "broken".
    virtual KeychainResult<QString> read(const QString &service, const QString &account) = 0;
    virtual KeychainResult<bool> write(const QString &service, const QString &account, const QString &secret) = 0;
    // Deleting an absent item succeeds.
    virtual KeychainResult<bool> remove(const QString &service, const QString &account) = 0;

    // Process-wide backend; by default the Secret Service through QtKeychain.
    static std::shared_ptr<KeychainBackend> shared();
    static void setShared(std::shared_ptr<KeychainBackend> backend);
    static std::shared_ptr<KeychainBackend> secretService(const QString &service = QStringLiteral("VORLANVPN"));
    // Memory only; for unit tests of code above the keychain. Never a fallback.
    static std::shared_ptr<KeychainBackend> inMemory();
};

// The wrapper the stores use: items named `prefix` + "." + name.
class Keychain {
public:
    explicit Keychain(QString keyPrefix, std::shared_ptr<KeychainBackend> backend = KeychainBackend::shared());

    std::optional<QString> string(const QString &name) const; // no value when absent or on error (logged)
    bool set(const QString &value, const QString &name);     // false on error (logged)
    bool remove(const QString &name);                         // false on error (logged)
    KeychainResult<QString> read(const QString &name) const;

    const QString &keyPrefix() const { return prefix_; }
    QString itemName(const QString &name) const;

private:
    QString prefix_;
    std::shared_ptr<KeychainBackend> backend_;
};

} // namespace vorlan::platform
