#pragma once
// The catalogue of sheet dialogs. Each operation builds one dialog from its
// description (AlertCatalogue.h), presents it through an AlertPresenter and
// hands the answer (1000, 1001, 1002 for the first, second, third button) to
// the caller's closure or to one of the catalogue's answer handlers.
#include "app/account/UserAuthentication.h"
#include "app/foundation/AppPreferencesRecords.h"
#include "app/foundation/AppScreen.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/ui/AlertCatalogue.h"
#include "app/ui/AlertEnvironment.h"
#include "app/ui/AlertPresenter.h"
#include "app/vpn/KyrelTypes.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

namespace vorlan::ui {

// An error that carries its own dialog texts and, as its first recovery
// link, the address the first button opens.
struct LinkedError {
    QString localizedDescription;
    QString recoverySuggestion;
    QStringList recoveryOptions;
    QStringList recoveryLinks;
};

// Where an expiry dialog was raised from (analytics "via").
enum class ExpiryVia { Connect, Login, AppLaunch, Profile, Troubleshoot, VerifySubscription };
QString rawValue(ExpiryVia via);

class Alert {
public:
    using Tracker = std::shared_ptr<analytics::EventTracker>;

    explicit Alert(std::shared_ptr<AlertPresenter> presenter = AlertPresenter::shared(),
                   AlertEnvironment environment = AlertEnvironment::current());

    // 1000 → true, 1001 → false, any other code does not call `completion`.
    static AlertPresenter::Answer mapYesNoResponse(std::function<void(bool)> completion);

    // --- plain notices and caller answers ---
    void showError(const QString &title, const QString &message);
    void showInfo(const QString &title, const QString &message);
    void showSessionExpired(AlertPresenter::Answer completion);
    void showWithAccessoryView(const QString &title, QWidget *view);
    void showDedicatedIPInfo();
    void showCharacterLimitExceeded();
    void showDataStoreUpgraded();
    void showDedicatedIPInUse(std::function<void()> onConfirm);
    void showKillSwitchCannotChange(QWidget *window);
    void showSameLocation(vpn::ConnectVia connectVia, vpn::SelectedInterface selectedInterface,
                          vpn::SelectedInterfaceScreen screen, const QString &locationName);
    void showErrorWithLink(const LinkedError &error);
    void showDisconnectBeforeUpdate();
    void showTicketSubmitted(const QString &ticketNumber);
    void showClearPreferencesConnected();
    void showDedicatedProtocolNotSupported(const foundation::PreservedPreferences &preferences,
                                           std::function<void()> onConfirm);

    // --- dialogs with handlers ---
    void showPasswordChanged(foundation::AppScreen screen, Tracker eventTracker);
    // `stopCountdown` stops the countdown accessory's timer. `message`
    // replaces the catalogue's when set (the block found at start says why).
    void showKillSwitchUnableToConnect(QWidget *countdownView, std::function<void()> stopCountdown,
                                       Tracker eventTracker, const QString &message = {});
    void showLogoutWarning();
    void showClearPreferences(std::shared_ptr<foundation::PreservedPreferences> preferences, QWidget *window);
    void showChangeLanguage(QWidget *window);
    void showReferAFriend(std::shared_ptr<foundation::PreservedPreferences> preferences,
                          Tracker eventTracker);
    void showRateOnStore(bool isPopup, std::shared_ptr<foundation::PreservedPreferences> preferences,
                         Tracker eventTracker);
    void showSwitchServer(Tracker eventTracker);
    void showChangeLocation(inventory::ServerPtr server, vpn::ConnectVia connectVia,
                            vpn::SelectedInterfaceScreen screen, vpn::ConnectionInitiatedBy initiatedBy,
                            vpn::SelectedInterface selectedInterface);
    void showCancelConnection(Tracker eventTracker);

    // Sign-in failures; the sign-in service's own tracker records them.
    void showUserInfoFailed(foundation::AppScreen screen, const Error &error,
                            std::shared_ptr<account::UserAuthentication> userAuthentication,
                            std::function<void()> onRetry);
    void showVPNPasswordFailed(foundation::AppScreen screen, const Error &error,
                               std::shared_ptr<account::UserAuthentication> userAuthentication,
                               std::function<void()> onRetry);
    void showImportTokenFailed(foundation::AppScreen screen, const Error &error,
                               std::shared_ptr<account::UserAuthentication> userAuthentication);
    void showMigrateConsentFailed(foundation::AppScreen screen,
                                  std::shared_ptr<account::UserAuthentication> userAuthentication,
                                  std::function<void(bool loggedOut)> completion);

    // --- account dialogs ---
    void showSubscriptionRequired();
    void showAccountExpired();
    void showAccountExpiredWithReason(const foundation::User &user,
                                      const foundation::PreservedPreferences &preferences, ExpiryVia via,
                                      Tracker eventTracker);
    void showAccountDisabled(std::shared_ptr<foundation::PreservedPreferences> preferences);
    // The sign-out question while a connection is up or being made; the
    // caller's closure gets the response code (1000 confirms).
    void showLogoutConfirmation(AlertPresenter::Answer answer);
    // The gate's notice for a status that is neither active, expired nor disabled.
    void showAccountNotActive();

    // --- language change and relaunch ---
    // No window: answers false at once and shows nothing.
    void showConfirmLanguageChange(QWidget *window, std::function<void(bool)> completion);
    void showRestartFailed();
    // Restarts the program after `seconds` (the language dialog passes 1.0).
    void relaunch(double seconds);
    // Restarts through the bundled restart script; a failure shows the restart-failed notice.
    void relaunchWithScript();
    void dismissAttachedSheet();

    // The completion of every connect that a dialog answer starts: 701 and 533
    // raise the account dialogs, other errors are dropped.
    void showDialogForConnectError(const std::optional<Error> &error);

    const AlertEnvironment &environment() const { return environment_; }

private:
    void present(const DialogDescription &dialog, AlertPresenter::Answer answer, QWidget *window = nullptr,
                 QWidget *accessory = nullptr, const QString &messageOverride = {},
                 const QStringList &buttonsOverride = {});
    std::shared_ptr<AlertPresenter> presenter_;
    AlertEnvironment environment_;
};

} // namespace vorlan::ui
