#pragma once
// The connection details under the connection panel: the connected location,
// the traffic totals, the account's port-forwarding status, the purchase
// entries of the dedicated-IP and port-forwarding add-ons and a link into the
// preferences. ConnectionDetailsController is the one widget a container
// needs; it takes everything through ConnectionDetailsEnvironment.
#include "app/dashboard/ConnectedLocation.h"
#include "app/dashboard/DashboardScreen.h"
#include "app/dashboard/PortForwarding.h"

#include <QColor>
#include <QObject>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace vorlan::dashboard {

struct ConnectionDetailsEnvironment {
    std::shared_ptr<DashboardVpn> vpn;
    // The user defaults every store lives in.
    std::shared_ptr<platform::UserDefaults> defaults;
    // The port-forwarding status request (the API client's typed request).
    PortForwardingRequest requestPortForwarding;
    // An analytics event by its catalogue name.
    std::function<void(const QString &event, const QVariantMap &properties)> track;
    // The operator's account page, where both add-ons are bought.
    std::function<QUrl()> accountPage;
    std::function<void(const QUrl &url)> openUrl; // the user's browser
    // The notice for a user who already has a dedicated IP.
    std::function<void()> showDedicatedIPInfo;
    // The add-on sheet for "Dedicated IP" or "Port Forwarding" on the
    // widget's window; `ended` gets its response code (1: get, -1001: cancel).
    // Without it the purchase page opens at once.
    std::function<void(QWidget *window, const QString &addon, std::function<void(int code)> ended)>
        presentAddonSheet;
    // The main window's preferences tab.
    std::function<void()> showPreferences;
    // The connected-location panel's collaborators.
    std::function<void(std::function<void(ConnectedLocationResult)>)> getConnectedLocation;
    std::function<void(const inventory::ServerPtr &server, FavoriteVia via)> addFavorite;
    std::function<void(const inventory::ServerPtr &server)> removeFavorite;
    std::function<QDateTime()> now;
    std::function<QString(const char *key)> localized;
    platform::NotificationCenter *center = nullptr; // the default centre when null
    bool runTimer = true;

    // The process's own: the SDK's shared manager and facade, the standard
    // user defaults, the shared API client, the analytics catalogue, the
    // account page setting, the dialogs and the translations. The add-on
    // sheet is left to the caller (the support screens own it).
    static ConnectionDetailsEnvironment standard();
    // standard() with the dashboard's own SDK seam, user defaults,
    // notification centre, timer switch, clock, translations and analytics,
    // so the details see what the panel beside them sees.
    static ConnectionDetailsEnvironment from(const DashboardEnvironment &dashboard);
};

// The details' fields and actions, without widgets.
class ConnectionDetailPresenter : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString dataIn READ dataIn NOTIFY changed)
    Q_PROPERTY(QString dataOut READ dataOut NOTIFY changed)
    Q_PROPERTY(QString dataInUnit READ dataInUnit NOTIFY changed)
    Q_PROPERTY(QString dataOutUnit READ dataOutUnit NOTIFY changed)
    Q_PROPERTY(bool loadingPortForwardingStatus READ loadingPortForwardingStatus WRITE
                   setLoadingPortForwardingStatus NOTIFY changed)
    Q_PROPERTY(
        QString portForwardingStatus READ portForwardingStatus WRITE setPortForwardingStatus NOTIFY changed)
    Q_PROPERTY(bool portForwardingStatusUpdated READ portForwardingStatusUpdated WRITE
                   setPortForwardingStatusUpdated NOTIFY changed)
public:
    // The add-on names as the sheet and the analytics events know them.
    static constexpr const char *kDedicatedIp = "Dedicated IP";
    static constexpr const char *kPortForwarding = "Port Forwarding";

    explicit ConnectionDetailPresenter(ConnectionDetailsEnvironment environment, QObject *parent = nullptr);

    QString dataIn() const { return dataIn_; }
    QString dataOut() const { return dataOut_; }
    QString dataInUnit() const { return dataInUnit_; }
    QString dataOutUnit() const { return dataOutUnit_; }
    bool loadingPortForwardingStatus() const { return loading_; }
    QString portForwardingStatus() const { return status_; }
    bool portForwardingStatusUpdated() const { return updated_; }
    void setLoadingPortForwardingStatus(bool value);
    void setPortForwardingStatus(const QString &value);
    void setPortForwardingStatusUpdated(bool value);
    // The last outcome shown (the retry entry goes with a failure only).
    PortForwardingDisplay::Kind portForwardingKind() const { return kind_; }

    ConnectionDetailModel &model() { return model_; }

    // The view is loaded: one status request.
    void load();
    void handleTraffic(const vpn::DataTransmission &totals);
    // Actions.
    void retry();
    void showPreferencesScreen();
    void buyDedicatedIp(QWidget *window);
    void buyPortForwarding(QWidget *window);

signals:
    void changed();

private:
    void fetch();
    void show(const PortForwardingDisplay &display);
    void presentAddonSheet(QWidget *window, const QString &addon);
    void openAccountPage();
    QVariantMap addonProperties(const QString &addon) const;
    void track(const QString &event, const QVariantMap &properties = {}) const;
    void onOwnThread(std::function<void()> work);

    ConnectionDetailsEnvironment e_;
    ConnectionDetailModel model_;
    QString dataIn_ = QStringLiteral("0"), dataOut_ = QStringLiteral("0");
    QString dataInUnit_ = QStringLiteral("KB"), dataOutUnit_ = QStringLiteral("KB");
    bool loading_ = false;
    QString status_;
    bool updated_ = false;
    PortForwardingDisplay::Kind kind_ = PortForwardingDisplay::Kind::Hidden;
    std::vector<platform::ObserverToken> tokens_;
};

// The details' widgets. Child objectNames are the outlet and field names.
class ConnectionDetailController : public QWidget {
    Q_OBJECT
public:
    ConnectionDetailController(std::unique_ptr<ConnectionDetailPresenter> presenter,
                               std::function<QString(const char *key)> localized, QWidget *parent = nullptr);
    ConnectionDetailPresenter &presenter() { return *presenter_; }

protected:
    // Each opening of the details asks for the port-forwarding status anew.
    void showEvent(QShowEvent *event) override;

private:
    void render();
    QString text(const char *key) const;

    std::unique_ptr<ConnectionDetailPresenter> presenter_;
    std::function<QString(const char *key)> localized_;
    QLabel *dataIn_ = nullptr, *dataInUnit_ = nullptr, *dataOut_ = nullptr, *dataOutUnit_ = nullptr;
    QLabel *portForwardingCaption_ = nullptr, *portForwardingStatus_ = nullptr;
    QPushButton *retry_ = nullptr, *buyDedicatedIp_ = nullptr, *buyPortForwarding_ = nullptr,
                *preferences_ = nullptr;
};

// The whole details area: the connected-location panel above the details.
class ConnectionDetailsController : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionDetailsController(ConnectionDetailsEnvironment environment, QWidget *parent = nullptr);
    ConnectionLocationController *connectionLocation() const { return location_; }
    ConnectionDetailController *connectionDetail() const { return detail_; }

private:
    ConnectionLocationController *location_ = nullptr;
    ConnectionDetailController *detail_ = nullptr;
};

// The connected-location panel's collaborators taken from the environment.
ConnectionLocationModel::Collaborators locationCollaborators(const ConnectionDetailsEnvironment &environment);

} // namespace vorlan::dashboard
