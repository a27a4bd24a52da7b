#pragma once
// System-extension activation. On Linux the OpenVPN "extension" is the tunnel
// program, always present, so its activation completes at once; the
// WireGuard one is the same program on the kernel's WireGuard (with wg) or
// on wireguard-go, so its activation completes where either is there and
// fails (5012) where neither is.
#include "platform/Dispatch.h"
#include "sdk/KyrelDelegates.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <optional>

namespace vorlan::sdk {

// Where programs and the kernel's modules are looked for; tests point them
// at a folder standing for the system.
struct SystemPlaces {
    QStringList programFolders;         // empty: /usr/bin, /usr/sbin, /usr/local/bin
    QString root = QStringLiteral("/"); // sys/module and lib/modules under it
};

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
    static QString wireGuardProgram(const SystemPlaces &places = {});
    // The kernel has WireGuard: loaded, built in, or a module it loads when
    // the tunnel program makes the device.
    static bool kernelWireGuard(const SystemPlaces &places = {});
    // The tunnel program can run WireGuard here: wireguard-go, or the
    // kernel's WireGuard with wg.
    static bool wireGuardUsable(const SystemPlaces &places = {});
    // True where strongSwan's charon is installed (in `folder`) with the
    // plugins the IKEv2 and IPSec roads load (VICI, the userspace ESP path,
    // EAP-MSCHAPv2, XAuth, OpenSSL).
    static bool strongSwanInstalled(const QString &folder = QStringLiteral("/usr/lib/ipsec"));
    // Tests: where WireGuard's programs and module are looked for.
    void setSystemPlaces(const SystemPlaces &places);

private:
    ExtensionManager();
    std::shared_ptr<platform::DispatchQueue> queue_;
    mutable std::mutex mutex_;
    std::shared_ptr<ExtensionManagerDelegate> delegate_;
    QString openVPN_, wireGuard_;
    SystemPlaces places_;
};

} // namespace vorlan::sdk
