#pragma once
// What the account layer needs from layers above it or beside it (the VPN SDK
// facade, dialogs, windows, desktop notifications), bound by the application
// shell at start-up and by tests. Unbound hooks do nothing.
#include <QString>
#include <functional>
#include <memory>

namespace vorlan::account {

// Hands the VPN credential to the VPN SDK (setKyrelCredential:).
class VPNCredentialSink {
public:
    virtual ~VPNCredentialSink() = default;
    virtual void setKyrelCredential(const QString &username, const QString &password) = 0;
    // Sign-out: the SDK keeps no credential of the signed-out user.
    virtual void clearKyrelCredential() = 0;
};

// The SDK status (2 connecting, 3 connected, 4 pausing, 5 paused) and disconnect.
class VPNConnectionControl {
public:
    virtual ~VPNConnectionControl() = default;
    virtual int currentVPNStatus() = 0;
    virtual void disconnectVPN() = 0;
};

struct AccountDialogs {
    std::function<void()> showSubscriptionRequired;
    std::function<void()> showAccountExpiredWithReason;
    std::function<void()> showAccountDisabled;
    // The migrate-to-e-mail consent; answers true when the user chose "logout"
    // (after the dialog signed the user out), false for "proceed".
    std::function<void(std::function<void(bool logout)>)> showMigrateConsentFailed;
    // The logout confirmation while connecting or connected; answers the
    // button's response code (1000 confirms). Unbound: the logout is not confirmed.
    std::function<void(std::function<void(int response)>)> confirmLogout;
};

struct AccountEnvironment {
    std::shared_ptr<VPNCredentialSink> credentialSink;
    std::shared_ptr<VPNConnectionControl> connection;
    AccountDialogs dialogs;
    std::function<void()> closePreferenceWindows;
    std::function<void()> removeDeliveredNotifications;

    static AccountEnvironment current();
    static void setCurrent(AccountEnvironment environment);
};

} // namespace vorlan::account
