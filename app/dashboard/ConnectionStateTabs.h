#pragma once
// The dashboard's connection area as two tabs: the connection view (tab 0)
// and the troubleshooting view (tab 1), switched by the troubleshooting
// requests and the VPN state. The same broadcasts tell the user on the
// desktop when the VPN connects, disconnects or drops, and when a
// connection's DNS servers could not be put in place (a safety warning, sent
// whatever the notification setting says); "PasswordChanged" raises its dialog.
//
// The troubleshooting view belongs to the support screens, which the
// dashboard may not call: the shell hands it in with a hook that fills it.
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/TroubleshootRequest.h"
#include "app/vpn/KyrelTypes.h"
#include "platform/DesktopNotifications.h"
#include "platform/NotificationCenter.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QStackedWidget;

namespace vorlan::dashboard {

enum class StateTab { Connection = 0, Troubleshoot = 1 };

// The kind (replaced per kind) and title of the connection notices.
inline constexpr const char *kConnectionNoticeKind = "VORLANVPNConnectionNotification";
inline constexpr const char *kConnectionNoticeTitle = "VORLANVPN";
// The notice that a connection's DNS servers are not in place.
inline constexpr const char *kDnsNoticeKind = "VORLANVPNDNSNotification";

// What one state broadcast does, decided without widgets.
struct StateEffect {
    std::optional<StateTab> select;
    const char *noticeKey = nullptr; // the localisation key of the desktop notice, or none
    bool operator==(const StateEffect &other) const;
};

// Keeps what the decisions need between broadcasts: whether the tunnel was up
// and whether the user asked for a connection since (a replaced connection's
// disconnection is not a drop).
class ConnectionStateModel {
public:
    struct Settings {
        bool allowVPNNotifications = true;
        bool killSwitch = false;
    };
    StateEffect stateChanged(const vpn::ConnectionInfo &info, const Settings &settings);
    // "KyrelVPNConnectionRequestedNotification".
    void connectionRequested() { requested_ = true; }

private:
    bool up_ = false;
    bool requested_ = false;
};

// The request's fields, each absent when the object does not carry it: a
// TroubleshootRequest, or a dictionary with a "utcProperties" dictionary.
foundation::TroubleshootRequest troubleshootRequestFrom(const platform::Notification &notification);

class ConnectionStateViewController : public QWidget {
    Q_OBJECT
public:
    // Fills the troubleshooting view; empty properties when there are none.
    using TroubleshootHook =
        std::function<void(const QVariantMap &utcProperties, const std::optional<AppError> &error)>;

    struct Collaborators {
        std::shared_ptr<foundation::PreservedPreferences> preservedPreference;
        std::shared_ptr<platform::NotificationSender> notices; // none: no desktop notices
        std::function<QString(const char *key)> localized;
        // The password-changed dialog (screen Dashboard).
        std::function<void()> showPasswordChanged;
        platform::NotificationCenter *center = nullptr; // default centre when null

        // The standard stores, the session's notification service, the
        // catalogue's dialog and the app's translations.
        static Collaborators standard();
    };

    // `connectionView` becomes tab 0 (owned from then on).
    ConnectionStateViewController(Collaborators collaborators, QWidget *connectionView,
                                  QWidget *parent = nullptr);

    // Tab 1; the previous one (or the placeholder) is deleted. A null view
    // puts the placeholder back.
    void setTroubleshootView(QWidget *view, TroubleshootHook hook);

    StateTab selectedTab() const;
    void selectTab(StateTab tab);
    QWidget *tabView(StateTab tab) const;

signals:
    void selectedTabChanged(vorlan::dashboard::StateTab tab);

private:
    void stateChanged(const vpn::ConnectionInfo &info);
    void troubleshootRequested(const foundation::TroubleshootRequest &request);
    // Runs `work` on this widget's thread; dropped when the widget is gone first.
    void onMain(std::function<void()> work);
    QWidget *makePlaceholder();

    Collaborators c_;
    ConnectionStateModel model_;
    QStackedWidget *tabs_ = nullptr;
    TroubleshootHook troubleshoot_;
    std::vector<platform::ObserverToken> tokens_;
};

} // namespace vorlan::dashboard

Q_DECLARE_METATYPE(vorlan::dashboard::StateTab)
