/*
 * Answers activation requests by name instead of installing anything: it compares the requested
 * identifier with the two stored ones, probes the file system for WireGuard where that is asked
 * for, and tells the delegate the outcome. activate() copies the identifiers and places under the
 * mutex, then leaves probing and delivery to a serial queue, so outcomes arrive in request order.
 * setKnownExtensions has to run before activate, because a request is matched against the
 * identifiers held at the time of the call. The static probes use no member state and take no
 * lock.
 */
#include "sdk/ExtensionManager.h"

#include "sdk/KyrelManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <sys/utsname.h>

namespace vorlan::sdk {

ExtensionManager::ExtensionManager()
    : queue_(platform::DispatchQueue::serial(QStringLiteral("com.kyrel.sdk.extensions"))) {}

ExtensionManager &ExtensionManager::shared() {
    static ExtensionManager *instance = new ExtensionManager; // lives as long as the process
    return *instance;
}

void ExtensionManager::setDelegate(std::shared_ptr<ExtensionManagerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<ExtensionManagerDelegate> ExtensionManager::delegate() const {
    std::lock_guard lock(mutex_);
    // The caller gets its own reference, so the delegate outlives a replacement made after the
    // lock is released.
    return delegate_;
}

void ExtensionManager::setKnownExtensions(const QString &openVPN, const QString &wireGuard) {
    std::lock_guard lock(mutex_);
    openVPN_ = openVPN;
    wireGuard_ = wireGuard;
}

namespace {
QString findProgram(const QString &name, const SystemPlaces &places) {
    // findExecutable searches PATH when given an empty list, so the fixed folders stand in for
    // one. The result is empty when nothing is found.
    return QStandardPaths::findExecutable(
        name, places.programFolders.isEmpty() ? QStringList{QStringLiteral("/usr/bin"), QStringLiteral("/usr/sbin"),
                                                            QStringLiteral("/usr/local/bin")}
                                              : places.programFolders);
}

bool listsWireGuard(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    // Matches one path per line, whole file name only: "kernel/drivers/net/wireguard/wireguard.ko"
    // as well as "wireguard.ko.zst:" followed by dependencies. A name such as "notwireguard.ko"
    // fails, since line start or a slash must come first.
    static const QRegularExpression module(QStringLiteral("(^|/)wireguard\\.ko(\\.[a-z]+)?:?($|\\s)"),
                                           QRegularExpression::MultilineOption);
    // At most 8 MiB is read; an entry beyond that is not seen.
    return module.match(QString::fromUtf8(file.read(8 * 1024 * 1024))).hasMatch();
}
} // namespace

QString ExtensionManager::wireGuardProgram(const SystemPlaces &places) {
    return findProgram(QStringLiteral("wireguard-go"), places);
}

bool ExtensionManager::kernelWireGuard(const SystemPlaces &places) {
    const QDir root(places.root);
    if (QFileInfo::exists(root.filePath(QStringLiteral("sys/module/wireguard")))) return true;
    utsname name{};
    if (::uname(&name) != 0) return false;
    // A release of "6.1.0" under the default root gives /lib/modules/6.1.0, so only the running
    // kernel's modules count.
    const QString modules = root.filePath(QStringLiteral("lib/modules/") + QString::fromLocal8Bit(name.release));
    return listsWireGuard(modules + QStringLiteral("/modules.builtin")) ||
           listsWireGuard(modules + QStringLiteral("/modules.dep"));
}

bool ExtensionManager::wireGuardUsable(const SystemPlaces &places) {
    // wg counts only together with the kernel's WireGuard; wireguard-go is enough by itself.
    return !wireGuardProgram(places).isEmpty() ||
           (kernelWireGuard(places) && !findProgram(QStringLiteral("wg"), places).isEmpty());
}

bool ExtensionManager::strongSwanInstalled(const QString &folder) {
    if (!QFileInfo(folder + QStringLiteral("/charon")).isExecutable()) return false;
    // "vici" becomes <folder>/plugins/libstrongswan-vici.so; a single missing plugin makes the
    // answer false.
    for (const char *plugin : {"vici", "kernel-libipsec", "eap-mschapv2", "xauth-generic", "openssl"})
        if (!QFileInfo::exists(
                QStringLiteral("%1/plugins/libstrongswan-%2.so").arg(folder, QLatin1String(plugin))))
            return false;
    return true;
}

void ExtensionManager::setSystemPlaces(const SystemPlaces &places) {
    std::lock_guard lock(mutex_);
    // Requests already queued keep the places they copied.
    places_ = places;
}

void ExtensionManager::activate(const std::optional<QString> &systemExtensionName) {
    QString openVPN, wireGuard;
    SystemPlaces places;
    {
        std::lock_guard lock(mutex_);
        openVPN = openVPN_;
        wireGuard = wireGuard_;
        places = places_;
    }
    const QString name = systemExtensionName.value_or(openVPN);
    // The bare `this` is valid because the shared instance is never deleted.
    queue_->async([this, name, openVPN, wireGuard, places] {
        // Looked up when the block runs: a delegate set after activate() can still get the
        // outcome, and with none the outcome is dropped.
        std::shared_ptr<ExtensionManagerDelegate> target = delegate();
        if (!target) return;
        const bool isWireGuard = !name.isEmpty() && name == wireGuard;
        // The empty checks matter because identifiers not yet configured are empty too and would
        // equal an empty name. The disk is probed only for the WireGuard name.
        if ((!name.isEmpty() && name == openVPN) || (isWireGuard && wireGuardUsable(places)))
            target->requestCompleted(name, 0);
        else
            target->requestFailed(
                name, kyrelError(kUnsupportedExtension,
                                 isWireGuard ? QStringLiteral("Neither wireguard-go nor the kernel's WireGuard "
                                                             "with wg is installed.")
                                             : QStringLiteral("This system extension is not available on Linux: %1")
                                                   .arg(name)));
    });
}

void ExtensionManager::drain() {
    queue_->sync([] {});
}

} // namespace vorlan::sdk
