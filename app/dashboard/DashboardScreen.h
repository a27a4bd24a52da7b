#pragma once
// The dashboard screen (connection panel with its Connect button) and its
// registration, so the shell can show it in place of its stand-in.
#include "app/dashboard/DashboardPages.h"
#include "app/dashboard/DashboardWidgets.h"
#include "app/dashboard/StatusMenuModel.h"
#include "app/ui/ControllerRegistry.h"

#include <functional>
#include <memory>

namespace vorlan::analytics {
class EventTracker;
}

namespace vorlan::dashboard {

struct ConnectionDetailsEnvironment;
class FeedbackContainerController;

// Storyboard and identifier the screen is registered under; the identifier is
// the objectName of the shell's dashboard stand-in.
inline constexpr const char *kDashboardStoryboard = "Main";
inline constexpr const char *kDashboardIdentifier = "dashboardScreen";

struct DashboardEnvironment {
    std::shared_ptr<DashboardVpn> vpn;
    // The facade's connect operations; without them a connect does nothing.
    std::shared_ptr<ConnectOperations> kyrel;
    std::shared_ptr<platform::UserDefaults> appDefaults;
    std::function<QList<inventory::ServerPtr>()> recents;
    std::function<foundation::VPNProtocol()> selectedProtocol;
    std::function<bool()> canConnect;          // the pre-connect gate
    std::function<void(int code)> showRefusal; // 998, 701, 533, 999
    std::function<bool()> lastVPNStateConnected;
    std::function<void(bool)> setLastVPNStateConnected;
    std::function<QDateTime()> now;
    std::function<QString(const char *key)> localized;
    std::function<bool()> reconnectScheduled; // the state listener's retry is waiting
    // Whether the kill switch's firewall holds rules (answers on any thread).
    std::function<void(std::function<void(bool)>)> isFirewallEnabled;
    // Dialogs: the kill-switch dialog with the given countdown view (which
    // stops when the dialog is answered), the cancel question while the
    // firewall is on, and a failed pause or resume.
    std::function<void(QWidget *countdown, std::function<void()> stopCountdown)> showKillSwitchAlert;
    std::function<void()> showCancelConnection;
    std::function<void(const QString &message)> showPauseError;
    // The country list of the quick cards; answers only on success.
    std::function<void(std::function<void(QList<inventory::ServerPtr>)>)> fetchCountries;
    // Ends the dialog attached to the main window.
    std::function<void()> dismissDialog;
    // The error bar's targets (see ConnectionPanelPresenter::Collaborators).
    std::function<void(const QString &event, const QVariantMap &properties)> track;
    std::function<void(const QUrl &url)> openUrl;
    std::function<void()> showLocations;
    std::function<void()> logout;
    std::function<void()> showAccountExpired;
    std::function<void(errors::AppErrorAction tab)> openPreferences;
    std::function<AppError(qint64 code)> lookupError; // the catalogue's error for a code
    // The expired bar: the user's status, and the account page its button opens.
    std::function<bool()> accountExpired;
    std::function<void()> openAccountPage;
    // The detail area's shortcuts (see ConnectionPanelPresenter::Collaborators);
    // without showLocationsTab the locations open through "OnCountryListFromDashboard".
    std::function<void()> showLocationsTab;
    std::function<void()> showPreferencesTab;
    std::function<void(bool)> setIsFromDetail;
    // The recent tile's dedicated-IP checks and the refusals of its connects
    // (see DashboardRecentPresenter::Collaborators).
    std::function<bool()> automaticProtocol;
    std::function<std::optional<account::DedicatedIPDetail>()> dedicatedIPDetail;
    std::function<void(const ConnectRefusal &refusal)> showConnectRefusal;
    std::function<void(std::function<void()> onConfirm)> showDedicatedProtocolNotSupported;
    std::function<void(std::function<void()> onConfirm)> showDedicatedIPInUse;
    std::function<void(const QString &ip, std::function<void(Result<bool>)>)> fetchDedicatedIPStatus;
    std::function<void(std::function<void()> done)> killDedicatedSession;
    std::function<void()> showDedicatedIPStatusFailed;
    platform::NotificationCenter *center = nullptr;
    bool runTimer = true;
    // Adjusts the details' environment (made from this one) before they are built;
    // tests replace the port-forwarding request here.
    std::function<void(ConnectionDetailsEnvironment &)> adjustDetails;
    // A banner under the lower area (the shell's refer-a-friend banner); none without it.
    std::function<QWidget *(QWidget *parent)> makeBanner;
    // The feedback panel: the connection's fields for its analytics, the
    // server likes and dislikes, the follow-up dialogs' tracker, and the
    // connection rating sheet of a thumbs-down (none: no sheet, no feedback id).
    std::function<vpn::ConnectionInfo()> connectionInfo;
    std::function<void(const QString &nasIdentifier, bool liked)> recordServerFeedback;
    std::function<std::shared_ptr<analytics::EventTracker>()> eventTracker;
    std::function<void(QWidget *window, std::function<void(int returnCode)> ended)> presentConnectionRating;

    // The process's own: the SDK's shared manager, the standard user
    // defaults, the current user's stored choices, the shared flags and the
    // translations. The facade and the gate are handed in by the caller.
    static DashboardEnvironment standard();
};

class DashboardScreen : public QWidget {
    Q_OBJECT
public:
    explicit DashboardScreen(DashboardEnvironment environment, QWidget *parent = nullptr);
    ConnectionComponentsController *panel() const { return panel_; }
    ConnectButtonController *connectButton() const { return button_; }
    ConnectionBottomController *bottom() const { return bottom_; }
    FeedbackContainerController *feedback() const { return feedback_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeFeedback();
    // What the rating panel leaves uncovered, in the panel's coordinates.
    QList<QRect> feedbackKeepClear() const;

    ConnectionComponentsController *panel_ = nullptr;
    ConnectionBottomController *bottom_ = nullptr;
    ConnectButtonController *button_ = nullptr;
    FeedbackContainerController *feedback_ = nullptr;
    QWidget *card_ = nullptr; // the panel's coloured area; the feedback button sits in its corner
};

// The popover toggle's model over the same collaborators.
std::unique_ptr<StatusMenuModel> makeStatusMenuModel(const DashboardEnvironment &environment);

// Registers the dashboard under (kDashboardStoryboard, kDashboardIdentifier);
// each instantiation builds a new screen from `makeEnvironment()`, or from
// the application's collaborators (applicationEnvironment()) without one.
void registerDashboardScreens(ui::ControllerRegistry &registry,
                              std::function<DashboardEnvironment()> makeEnvironment = {});

} // namespace vorlan::dashboard
