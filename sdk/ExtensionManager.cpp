#include "sdk/ExtensionManager.h"

#include "sdk/KyrelManager.h"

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

void ExtensionManager::activate(const std::optional<QString> &systemExtensionName) {
    QString openVPN;
    {
        std::lock_guard lock(mutex_);
        openVPN = openVPN_;
    }
    const QString name = systemExtensionName.value_or(openVPN);
    queue_->async([this, name, openVPN] {
        std::shared_ptr<ExtensionManagerDelegate> target = delegate();
        if (!target) return;
        if (!name.isEmpty() && name == openVPN)
            target->requestCompleted(name, 0);
        else
            target->requestFailed(
                name,
                kyrelError(kUnsupportedExtension,
                           QStringLiteral("This system extension is not available on Linux: %1").arg(name)));
    });
}

void ExtensionManager::drain() {
    queue_->sync([] {});
}

} // namespace vorlan::sdk
