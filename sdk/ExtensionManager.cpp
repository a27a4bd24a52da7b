#include "sdk/ExtensionManager.h"

#include "sdk/KyrelManager.h"

#include <QFileInfo>
#include <QStandardPaths>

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
    return delegate_;
}

void ExtensionManager::setKnownExtensions(const QString &openVPN, const QString &wireGuard) {
    std::lock_guard lock(mutex_);
    openVPN_ = openVPN;
    wireGuard_ = wireGuard;
}

namespace {
QString findWireGuard(const QStringList &folders) {
    return QStandardPaths::findExecutable(
        QStringLiteral("wireguard-go"),
        folders.isEmpty() ? QStringList{QStringLiteral("/usr/bin"), QStringLiteral("/usr/sbin"),
                                        QStringLiteral("/usr/local/bin")}
                          : folders);
}
} // namespace

QString ExtensionManager::wireGuardProgram() {
    return findWireGuard({});
}

bool ExtensionManager::ikev2Installed() {
    if (!QFileInfo(QStringLiteral("/usr/lib/ipsec/charon")).isExecutable()) return false;
    for (const char *plugin : {"vici", "kernel-libipsec", "eap-mschapv2", "openssl"})
        if (!QFileInfo::exists(QStringLiteral("/usr/lib/ipsec/plugins/libstrongswan-%1.so").arg(QLatin1String(plugin))))
            return false;
    return true;
}

void ExtensionManager::setWireGuardFolders(const QStringList &folders) {
    std::lock_guard lock(mutex_);
    wireGuardFolders_ = folders;
}

void ExtensionManager::activate(const std::optional<QString> &systemExtensionName) {
    QString openVPN, wireGuard;
    QStringList folders;
    {
        std::lock_guard lock(mutex_);
        openVPN = openVPN_;
        wireGuard = wireGuard_;
        folders = wireGuardFolders_;
    }
    const QString name = systemExtensionName.value_or(openVPN);
    queue_->async([this, name, openVPN, wireGuard, folders] {
        std::shared_ptr<ExtensionManagerDelegate> target = delegate();
        if (!target) return;
        const bool isWireGuard = !name.isEmpty() && name == wireGuard;
        if ((!name.isEmpty() && name == openVPN) || (isWireGuard && !findWireGuard(folders).isEmpty()))
            target->requestCompleted(name, 0);
        else
            target->requestFailed(
                name, kyrelError(kUnsupportedExtension,
                                 isWireGuard ? QStringLiteral("wireguard-go is not installed.")
                                             : QStringLiteral("This system extension is not available on Linux: %1")
                                                   .arg(name)));
    });
}

void ExtensionManager::drain() {
    queue_->sync([] {});
}

} // namespace vorlan::sdk
