#pragma once
// System-extension activation. On Linux the OpenVPN "extension" is the tunnel
// program, always present, so its activation completes at once; the
// WireGuard one is the same program running wireguard-go, so its activation
// completes when wireguard-go is installed and fails (5012) when it is not.
#include "platform/Dispatch.h"
#include "sdk/KyrelDelegates.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <optional>

namespace vorlan::sdk {

class ExtensionManager {
public:
    static constexpr int kUnsupportedExtension = 5012;

    static ExtensionManager &shared();

    void setDelegate(std::shared_ptr<ExtensionManagerDelegate> delegate);
    std::shared_ptr<ExtensionManagerDelegate> delegate() const;
    // No name: the OpenVPN extension. The outcome goes to the delegate on the
    // manager's queue.
    void activate(const std::optional<QString> &systemExtensionName = std::nullopt);
    // Waits until every report queued so far has run (tests).
    void drain();

    // The identifiers from the SDK configuration.
    void setKnownExtensions(const QString &openVPN, const QString &wireGuard);
    // The installed wireguard-go, or empty.
    static QString wireGuardProgram();
    // True where strongSwan's charon is installed with the plugins the IKEv2
    // road loads (VICI, the userspace ESP path, EAP-MSCHAPv2, OpenSSL).
    static bool ikev2Installed();
    // Tests: where wireguard-go is looked for (empty: the system's folders).
    void setWireGuardFolders(const QStringList &folders);

private:
    ExtensionManager();
    std::shared_ptr<platform::DispatchQueue> queue_;
    mutable std::mutex mutex_;
    std::shared_ptr<ExtensionManagerDelegate> delegate_;
    QString openVPN_, wireGuard_;
    QStringList wireGuardFolders_;
};

} // namespace vorlan::sdk
