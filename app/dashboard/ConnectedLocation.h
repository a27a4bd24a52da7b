#pragma once
// The connected-location panel: which location the machine is on (name and
// flag), the tunnel's public address, the time since the connection came up
// and a favourite star; while not connected, the recommended location with
// its label in place of the address and time.
#include "app/dashboard/DashboardVpn.h"
#include "app/inventory/KyrelDataFetcher.h"
#include "app/vpn/Kyrel.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QAbstractAnimation>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QGraphicsOpacityEffect;

namespace vorlan::dashboard {

using FavoriteVia = inventory::KyrelDataFetcher::FavoriteVia;
using ConnectedLocationResult = Result<vpn::Kyrel::ConnectedLocation>;

// Whether the current VPN user's stored favourites hold `server` (by id).
// Every star of the dashboard asks this, so a star and its toggle never
// disagree.
bool isStoredFavorite(const std::shared_ptr<platform::UserDefaults> &defaults, const inventory::ServerPtr &server);

// A favourite star of the dashboard: a flat 28-point button, a Tab stop.
QPushButton *makeFavoriteButton(QWidget *parent, const char *objectName);
// The star's image for `favorite`, and a tool tip (its accessible name too)
// saying what a click does.
void showFavorite(QPushButton *star, bool favorite, const std::function<QString(const char *key)> &localized);

class ConnectionLocationModel {
public:
    struct Collaborators {
        std::shared_ptr<DashboardVpn> vpn;
        // The user defaults the stores live in (last connection, recommended
        // server, on-going connection id, the VPN user's favourites).
        std::shared_ptr<platform::UserDefaults> defaults;
        // The SDK's connected location through the facade; the completion
        // runs once, on any thread.
        std::function<void(std::function<void(ConnectedLocationResult)>)> getConnectedLocation;
        std::function<void(const inventory::ServerPtr &server, FavoriteVia via)> addFavorite;
        std::function<void(const inventory::ServerPtr &server)> removeFavorite;
        std::function<QDateTime()> now;
    };
    explicit ConnectionLocationModel(Collaborators collaborators);

    // By the SDK status: the last connection's server while connecting or
    // connected, none while pausing or paused, otherwise the recommended one.
    inventory::ServerPtr currentServer() const;
    // hh:mm:ss since the SDK's connection start (zero without one).
    std::optional<QString> connectedTimeText() const;
    void getConnectedLocation(std::function<void(ConnectedLocationResult)> completion) const;
    // Whether the server is among the current VPN user's favourites. The
    // star and the toggle both ask this, so they never disagree.
    bool isFavorite(const inventory::ServerPtr &server) const;
    // Adds the current server to the favourites or removes it.
    void toggleFavorite();
    int status() const;
    std::optional<QString> onGoingConnectionId() const;

private:
    Collaborators c_;
};

// The panel's fields and decisions, without widgets.
class ConnectionLocationPresenter : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loadingLocation READ loadingLocation NOTIFY changed)
    Q_PROPERTY(bool buttonFavoriteHidden READ buttonFavoriteHidden NOTIFY changed)
    Q_PROPERTY(QString buttonFavoriteImage READ buttonFavoriteImage NOTIFY changed)
    Q_PROPERTY(QString ip READ ip NOTIFY changed)
    Q_PROPERTY(QString connectedTime READ connectedTime NOTIFY changed)
public:
    static constexpr double kAlphaHidden = 0.0;
    static constexpr double kAlphaShown = 1.0;
    static constexpr int kAnimationMs = 400;

    // Which of the two captions shows: the address and time, or the
    // recommended label (each with its animation).
    enum class Look { Disconnected, Connecting, Connected };

    ConnectionLocationPresenter(ConnectionLocationModel::Collaborators collaborators,
                                platform::NotificationCenter *center = nullptr, bool runTimer = true,
                                QObject *parent = nullptr);

    const inventory::ServerPtr &location() const { return location_; }
    bool loadingLocation() const { return loadingLocation_; }
    // Shown whenever there is a location the star can act on.
    bool buttonFavoriteHidden() const { return !model_.currentServer(); }
    QString buttonFavoriteImage() const { return favoriteImage_; }
    QString ip() const { return ip_.value_or(QString()); }
    QString connectedTime() const { return connectedTime_.value_or(QString()); }
    Look look() const { return look_; }
    bool timerRunning() const { return timer_.isActive() || timerStarted_; }
    const std::optional<QString> &locationLoadedForId() const { return locationLoadedForId_; }
    ConnectionLocationModel &model() { return model_; }

    // The view appears: the state of the SDK status.
    void appear();
    void applyState(vpn::KyrelConnectionState state);
    void favoriteButtonClicked();
    void refreshFavoriteImage();
    void loadConnectedLocation();
    void tick();

signals:
    void changed();
    // A new look to animate to.
    void lookChanged(vorlan::dashboard::ConnectionLocationPresenter::Look look);

private:
    void connectedLocationLoaded(const ConnectedLocationResult &result);
    void startConnectedTimer();
    void stopTimer();
    void setLook(Look look);
    void onOwnThread(std::function<void()> work);

    ConnectionLocationModel model_;
    platform::NotificationCenter *center_;
    bool runTimer_;
    inventory::ServerPtr location_;
    bool loadingLocation_ = false;
    QString favoriteImage_;
    std::optional<QString> ip_;
    std::optional<QString> connectedTime_;
    std::optional<QString> locationLoadedForId_;
    Look look_ = Look::Disconnected;
    QTimer timer_;
    bool timerStarted_ = false; // the timer runs (or would, with runTimer off)
    std::vector<platform::ObserverToken> tokens_;
};

// The panel's widgets. Child objectNames are the outlet names.
class ConnectionLocationController : public QWidget {
    Q_OBJECT
public:
    ConnectionLocationController(std::unique_ptr<ConnectionLocationPresenter> presenter,
                                 std::function<QString(const char *key)> localized,
                                 QWidget *parent = nullptr);
    ConnectionLocationPresenter &presenter() { return *presenter_; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render();
    void animate(ConnectionLocationPresenter::Look look);
    QString text(const char *key) const;

    std::unique_ptr<ConnectionLocationPresenter> presenter_;
    std::function<QString(const char *key)> localized_;
    QLabel *locationImageView_ = nullptr, *locationName_ = nullptr, *labelRecommended_ = nullptr;
    QLabel *ip_ = nullptr, *connectedTime_ = nullptr;
    QWidget *stackViewIpDuration_ = nullptr;
    QPushButton *favorite_ = nullptr;
    QGraphicsOpacityEffect *ipDurationOpacity_ = nullptr, *recommendedOpacity_ = nullptr;
    QPointer<QAbstractAnimation> running_; // a new look stops the last one's fade
};

} // namespace vorlan::dashboard
