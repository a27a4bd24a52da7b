#include "app/shell/AccountBindings.h"

#include "app/account/screens/AccountScreens.h"
#include "app/ui/Alert.h"
#include "sdk/KyrelManager.h"

#include <QApplication>
#include <QWidget>

namespace vorlan::shell {

namespace {

class SdkCredentialSink : public account::VPNCredentialSink {
public:
    void setKyrelCredential(const QString &username, const QString &password) override {
        // Before the SDK is set up the stored credential is handed over by its set-up.
        if (auto manager = sdk::KyrelManager::sharedInstance())
            manager->setKyrelCredential(sdk::KyrelCredential::initWithUsername(username, password));
    }
    void clearKyrelCredential() override {
        // The SDK has no way to forget a credential; an empty one dials nobody.
        if (auto manager = sdk::KyrelManager::sharedInstance())
            manager->setKyrelCredential(sdk::KyrelCredential::initWithUsername(QString(), QString()));
    }
};

class ConnectionOverVpnControl : public account::VPNConnectionControl {
public:
    explicit ConnectionOverVpnControl(std::shared_ptr<VpnControl> vpn) : vpn_(std::move(vpn)) {}
    int currentVPNStatus() override { return vpn_ ? vpn_->currentStatus() : 0; }
    void disconnectVPN() override {
        if (vpn_) vpn_->disconnect();
    }

private:
    std::shared_ptr<VpnControl> vpn_;
};

void closePreferenceWindows() {
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (QString::fromLatin1(window->metaObject()->className())
                .endsWith(QStringLiteral("PreferencesWindowController")))
            window->close();
    }
}

} // namespace

account::AccountEnvironment makeAccountEnvironment(const AccountBindingInputs &inputs) {
    account::AccountEnvironment environment;
    environment.credentialSink = std::make_shared<SdkCredentialSink>();
    environment.connection = std::make_shared<ConnectionOverVpnControl>(inputs.vpn);
    environment.closePreferenceWindows = closePreferenceWindows;
    // The dialogs are the account screens' own, shown through our presenter.
    if (auto alerts = inputs.alerts)
        environment.dialogs = account::screens::accountDialogs([alerts] { return ui::Alert(alerts); });
    return environment;
}

} // namespace vorlan::shell
