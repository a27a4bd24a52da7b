#pragma once
// The dashboard's lower area: one page at a time, chosen by the VPN state —
// the recommended location while nothing recent is known, the recent tile
// after earlier connections, the cancel control while a connection is being
// made or torn down, and nothing while connected.
#include "app/dashboard/DashboardRecent.h"
#include "app/ui/Transitions.h"
#include "platform/UserDefaults.h"

#include <QFrame>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace vorlan::dashboard {

class ConnectionPanelPresenter;

enum class BottomPage { DashboardFirst, Recent, Cancel, None };
// The page's identifier ("segueDashboardFirst", "segueRecent", "segueCancel",
// "None"), and back; any other text is no page.
QString bottomPageIdentifier(BottomPage page);
std::optional<BottomPage> bottomPageFromIdentifier(const QString &identifier);
// The page for a state; none for Pausing and Paused (the page stays).
std::optional<BottomPage> bottomPageForState(vpn::KyrelConnectionState state, bool hasRecents);

class ConnectionBottomPresenter : public QObject {
    Q_OBJECT
public:
    struct Collaborators {
        std::shared_ptr<DashboardVpn> vpn;
        std::function<QList<inventory::ServerPtr>()> recents;
        platform::NotificationCenter *center = nullptr; // default centre when null
    };
    explicit ConnectionBottomPresenter(Collaborators collaborators, QObject *parent = nullptr);

    // The page last chosen, the recommended one before any.
    BottomPage page() const { return page_; }
    // What the area shows: nothing until a state chose a page, so a panel
    // made while paused shows none under the paused controls.
    BottomPage shownPage() const { return chosen_ ? page_ : BottomPage::None; }
    // The page for the SDK's status now (at load, and when preferences are
    // refreshed or cleared: the page always follows the state).
    void applyStatus();
    // The broadcasts, callable directly; the observers hand them over on this object's thread.
    void handleState(const vpn::ConnectionInfo &info);
    void handleSdkInitialized();

signals:
    void pageChanged();

private:
    void show(BottomPage page);
    bool hasRecents() const;

    Collaborators c_;
    BottomPage page_ = BottomPage::DashboardFirst;
    bool chosen_ = false;
    std::optional<QString> cancelReceivedForId_;
    std::vector<platform::ObserverToken> tokens_;
};

// The recommended-location page.
class DashboardFirstPresenter : public QObject {
    Q_OBJECT
public:
    struct Collaborators {
        DashboardRecentModel::Collaborators model;
        std::shared_ptr<platform::UserDefaults> appDefaults; // "AppPreference.recommendedServer"
        std::function<void()> fetchRecommendedLocation;
        std::function<bool()> canConnect;
        platform::NotificationCenter *center = nullptr;
    };
    explicit DashboardFirstPresenter(Collaborators collaborators, QObject *parent = nullptr);

    const inventory::ServerPtr &recommended() const { return recommended_; }
    // The page is about to show: asks for a fresh recommendation and shows the stored one.
    void appear();
    // The stored recommendation again (preferences refreshed or cleared, a new one stored).
    void reread();
    // The tile's click: the gate, then the stored recommendation (nothing without one).
    void recommendedClicked();

signals:
    void recommendedChanged();

private:
    inventory::ServerPtr stored() const;

    Collaborators c_;
    DashboardRecentModel model_;
    inventory::ServerPtr recommended_;
    std::vector<platform::ObserverToken> tokens_;
};

class DashboardFirstController : public QFrame {
    Q_OBJECT
public:
    DashboardFirstController(std::unique_ptr<DashboardFirstPresenter> presenter,
                             std::function<QString(const char *)> localized, QWidget *parent = nullptr);
    DashboardFirstPresenter &presenter() { return *presenter_; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void render();

    std::unique_ptr<DashboardFirstPresenter> presenter_;
    QLabel *flag_ = nullptr, *name_ = nullptr, *arrow_ = nullptr;
};

// The cancel control: the panel's cancel (with the kill-switch question while
// the firewall is on), off while that is being decided.
class DashboardCancelController : public QFrame {
    Q_OBJECT
public:
    DashboardCancelController(ConnectionPanelPresenter *panel, std::function<QString(const char *)> localized,
                              QWidget *parent = nullptr);

private:
    QPushButton *button_ = nullptr;
};

// Pages come and go with the bottom transition: a change while one is shown
// dismisses it first, and the page for the state then is presented when that
// dismissal ends. One transition at a time.
class ConnectionBottomController : public QWidget, public ui::TransitionAnimatorNotifiable {
    Q_OBJECT
public:
    ConnectionBottomController(std::unique_ptr<ConnectionBottomPresenter> presenter,
                               DashboardFirstController *first, DashboardRecentController *recent,
                               DashboardCancelController *cancel, QWidget *parent = nullptr);
    ConnectionBottomPresenter &presenter() { return *presenter_; }
    // The page presented (or being presented), null while none is.
    QWidget *presentedPage() const { return presented_; }
    // The area needs its room while a page is wanted, shown or going.
    bool needsRoom() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    void transitionDidPresent() override;
    void transitionDidDismiss() override;

signals:
    void needsRoomChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void render();
    QWidget *pageFor(BottomPage page) const;
    void place(QWidget *page);

    std::unique_ptr<ConnectionBottomPresenter> presenter_;
    QWidget *first_ = nullptr, *recent_ = nullptr, *cancel_ = nullptr;
    QWidget *presented_ = nullptr, *dismissed_ = nullptr;
    bool presenting_ = false;
    ui::BottomAnimationSegue segue_;
};

} // namespace vorlan::dashboard
