#pragma once
// The Notifications tab: the in-app notification list, the event of viewing
// it, and the actions notifications request through five routing
// notifications (open a page, open an application, switch screens, open the
// account page, quick connect).
#include "app/engagement/ReferAFriend.h"
#include "app/foundation/AppPreferencesRecords.h"
#include "app/foundation/errors/CoreDataService.h"

#include <QDateTime>
#include <QWidget>
#include <functional>
#include <vector>

class QVBoxLayout;
class QLabel;

namespace vorlan::engagement {

inline constexpr const char *kOpenUrlPush = "OpenUrlPushNotification";                   // QString
inline constexpr const char *kOpenAppPush = "OpenAppPushNotification";                   // QString
inline constexpr const char *kOpenScreenPush = "OpenScreenPushNotification";             // QString
inline constexpr const char *kOpenMemberAreaPush = "OpenMemberAreaPushNotification";     // QString
inline constexpr const char *kQuickConnectPush = "QuickConnectPushNotification";         // none

struct NotificationsEnvironment {
    EngagementEnvironment engagement;
    std::function<int()> vpnStatus; // the SDK's status
    std::function<void()> cancelVPN;
    std::function<void()> disconnectVPN;
    std::function<void(bool)> setLastVPNStateConnected;
    std::function<void(const foundation::LastConnection &)> connect; // the facade's one road
    std::function<void()> fetchRecommendedLocation;
    // Desktop-entry ids a notification may start, and the starter.
    QStringList allowedApplications;
    std::function<bool(const QString &desktopId)> launchApplication;
    std::function<std::vector<errors::AppNotification>()> notifications;
    std::function<QDateTime()> now;
    platform::NotificationCenter *center = nullptr; // the default centre when null

    static NotificationsEnvironment makeDefault();
};

// The address of a notification's page: exactly one https link, nothing around it.
std::optional<QUrl> notificationPage(const QString &text);
// The list's date text: today, yesterday, else the long date of the interface's language.
QString timeAgoText(const QVariant &value, const QDate &today);

class NotificationsListModel {
public:
    explicit NotificationsListModel(NotificationsEnvironment env);
    QUrl memberAreaURL(const QString &redirectTo) const;
    void quickConnect();
    void connectToRecommendedServer();
    void connect(const inventory::ServerPtr &server, const QString &selectedInterface);
    const NotificationsEnvironment &environment() const { return env_; }

private:
    NotificationsEnvironment env_;
};

class NotificationsController : public QWidget {
    Q_OBJECT
public:
    explicit NotificationsController(NotificationsEnvironment env, QWidget *parent = nullptr);
    ~NotificationsController() override;

    NotificationsListModel &model() { return model_; }
    // The routing actions (any thread; the work runs on the GUI thread).
    void openURL(const platform::Notification &n);
    void openApp(const platform::Notification &n);
    void openScreen(const platform::Notification &n);
    void openMemberArea(const platform::Notification &n);
    void quickConnect(const platform::Notification &n);
    void reload();

protected:
    void showEvent(QShowEvent *event) override;

private:
    NotificationsListModel model_;
    std::vector<platform::ObserverToken> tokens_;
    QVBoxLayout *rows_;
    QLabel *empty_;
};

} // namespace vorlan::engagement
