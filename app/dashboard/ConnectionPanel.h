#pragma once
// The dashboard's connection panel without widgets: every broadcast state,
// traffic report, IP address and network change becomes a PanelViewState
// that the view draws field by field. Colours and images are asset names;
// the view turns them into paint.
#include "app/account/TopbarNotification.h"
#include "app/dashboard/DashboardVpn.h"
#include "app/foundation/VPNProtocol.h"
#include "app/inventory/KyrelDataFetcher.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace vorlan::dashboard {

// The connect area's three looks.
enum class CountryViewState { Disconnected, Connecting, Connected };

// One of the three quick country cards.
struct CountryCard {
    QString name;
    QString flag; // lower-cased country code; empty = no flag
    bool selected = false;
    bool operator==(const CountryCard &) const = default;
};

struct PanelViewState {
    vpn::KyrelConnectionState state = vpn::KyrelConnectionState::Disconnected; // last rendered
    // Title (lblSubTitle) and its colour; the timer row's height.
    QString title;
    QString titleColor;
    int connectionTimerHeight = 0;
    // Elapsed time (connectionTimer).
    bool connectionTimerVisible = false;
    QString timerText;
    // Connect area: background colour, mask image, which look.
    QString backgroundColor;
    QString maskImage;
    CountryViewState countryView = CountryViewState::Disconnected;
    // Connect button area (connectView, lblConnection, lblConnectionDetails, lblPause, detailArrow).
    QString connectViewBackground;
    double connectViewBorderWidth = 0;
    QString connectViewBorderColor;
    QString connectionCaption;
    QString connectionCaptionColor;
    QString connectionDetails;
    QString pauseCaption;
    bool pauseViewVisible = false;
    QString detailArrow;
    bool recommendedVisible = true;
    // The area under the connect view: 64 connecting, 167 idle, 240 with the
    // connection details open.
    int bottomViewHeight = 167;
    bool detailsOpen = false;
    bool requestedServerVisible = false;
    // Recommended tile.
    QString recommendedName;
    QString recommendedFlag; // lower-cased country code; empty = no flag
    // Traffic (dataIn, dataInUnit, dataOut, dataOutUnit) and the IP (lblIP).
    QString dataIn = QStringLiteral("0");
    QString dataInUnit = QStringLiteral("KB");
    QString dataOut = QStringLiteral("0");
    QString dataOutUnit = QStringLiteral("KB");
    QString ip;
    // Only a tunnel that is up (or being made, or paused) has figures to show.
    bool trafficVisible = false;
    // The quick country cards (always three; empty ones show nothing).
    QList<CountryCard> countryCards = QList<CountryCard>(3);
    // Pause menu: open with its four options; while paused, when the pause ends.
    bool pauseMenuOpen = false;
    QString pausedUntil;
    // The connect-area control: off from a cancel click until it is decided.
    bool connectControlEnabled = true;
    // Hidden while connecting: the lower area's cancel control is the one Cancel then.
    bool connectViewVisible = true;
    // The tile's favourite star: shown while the tile stands for a location,
    // filled while the stored favourites hold it.
    bool favoriteVisible = false;
    bool favorite = false;
    bool operator==(const PanelViewState &) const = default;
};

class ConnectionPanelPresenter : public QObject {
    Q_OBJECT
public:
    struct Collaborators {
        std::shared_ptr<DashboardVpn> vpn;
        // "AppPreference.recommendedServer", "AppPreference.onGoingConnectionId".
        std::shared_ptr<platform::UserDefaults> appDefaults;
        std::function<QList<inventory::ServerPtr>()> recents; // the current VPN user's, newest first
        std::function<foundation::VPNProtocol()> selectedProtocol;
        std::function<void()> fetchRecommendedLocation;
        std::function<bool()> lastVPNStateConnected;
        std::function<void(bool)> setLastVPNStateConnected;
        std::function<QDateTime()> now; // the clock of the elapsed time
        std::function<QString(const char *key)> localized;
        // An automatic reconnect is waiting for its time (the error bar says so).
        std::function<bool()> reconnectScheduled;
        // Pause and resume failures: the SDK's message (called on the presenter's thread).
        std::function<void(const QString &message)> showPauseError;
        // Whether the kill switch's firewall holds rules; may answer on any thread.
        std::function<void(std::function<void(bool)>)> isFirewallEnabled;
        // The kill-switch dialog with its countdown, and the cancel question
        // asked while the firewall is on.
        std::function<void()> showKillSwitchAlert;
        std::function<void()> showCancelConnection;
        // The country list; answers only when it was fetched (on any thread).
        std::function<void(std::function<void(QList<inventory::ServerPtr>)>)> fetchCountries;
        // The connect path of a quick connect (gate, then the server or the recommended one).
        std::function<void(const inventory::ServerPtr &server)> quickConnect;
        // The tile's star stores its location through these (the fetcher's
        // favourites, which post "FavoritesUpdated").
        std::function<void(const inventory::ServerPtr &server, inventory::KyrelDataFetcher::FavoriteVia via)>
            addFavorite;
        std::function<void(const inventory::ServerPtr &server)> removeFavorite;
        // The error bar's answers, one per action of the error catalogue. An
        // action whose target is absent gets no buttons; any other action
        // asks for the troubleshooting page ("RequestTroubleshootForUTC").
        std::function<void(const QString &event, const QVariantMap &properties)> track;
        std::function<void(const QUrl &url)> openUrl; // the default browser
        std::function<void()> showLocations;
        std::function<void()> logout;
        std::function<void()> showAccountExpired;
        std::function<void()> openAccountPage;
        // Whether the current user's subscription has expired (the red bar on
        // every appearance).
        std::function<bool()> accountExpired;
        std::function<void(errors::AppErrorAction tab)> openPreferences;
        // The catalogue's error for a code (the cancelled attempt's bar).
        std::function<AppError(qint64 code)> lookupError;
        // The main window's tabs, for the detail arrow and the two shortcuts.
        std::function<void()> showLocationsTab;
        std::function<void()> showPreferencesTab;
        std::function<void(bool)> setIsFromDetail; // the current VPN user's preference
        // How long a cancel waits for the firewall's answer before it cancels plainly.
        int firewallAnswerTimeoutMs = 5000;
        platform::NotificationCenter *center = nullptr; // default centre when null
        // Runs the elapsed-time refresh every second; tests leave the timer off.
        bool runTimer = true;
    };
    explicit ConnectionPanelPresenter(Collaborators collaborators, QObject *parent = nullptr);

    const PanelViewState &viewState() const { return view_; }
    QString localizedText(const char *key) const { return text(key); }
    // The dashboard appears: recommended location fetch, connect-area look by
    // the SDK status, and the idle look when nothing is under way.
    void appear();

    // The broadcasts, callable directly; the observers hand them here on the
    // presenter's thread.
    // `userInfo`: the broadcast's analytics properties of a failed attempt.
    void handleState(const vpn::ConnectionInfo &info, const QVariantMap &userInfo = {});
    void handleTraffic(const vpn::DataTransmission &totals);
    void handleFetchIP(const QVariantMap &userInfo);
    void handleConnectionRequested(const inventory::ServerPtr &server);
    void handleReachability(bool reachable);
    void handleConnectionEstablished();
    void handleConnectionPaused();
    // "KyrelDNSProtectionNotification": a connection whose DNS servers are
    // not in place shows a bar saying so for as long as it is up.
    void handleDnsProtection(bool isProtected);
    // One tick of the elapsed-time timer.
    void tick();
    void clearConnectionFigures();

    // The pause control: opens or closes the menu while connected, resumes while paused.
    void togglePauseMenu();
    // A menu option, 0 to 3 (5, 15, 30, 60 minutes); others do nothing.
    void pauseFor(int option);
    // The connect-area control: disconnect, cancel (asking about the kill
    // switch while its firewall is on) or connect, by the SDK status.
    void quickConnect();
    void cancelConnection();
    // Card 1 to 3: the tile shows its country and the next quick connect
    // dials it. Nothing is stored until a connection is made.
    void selectCountryCard(int card);
    // The location the tile stands for: a chosen card's country, else the
    // one being connected, the most recent or the recommended one.
    inventory::ServerPtr tileServer() const;
    // The tile's star: removes the tile's location from the favourites when
    // they hold it, else adds it (as from a recent); nothing without one.
    void toggleFavorite();
    // After a failed connection with the kill switch's firewall on: the
    // dialog with its countdown, once per outage.
    void showKillSwitchAlertIfNeeded();
    // The detail arrow: without a connection it leads to the locations;
    // connected or paused it opens or closes the connection details.
    void toggleConnectionDetail();
    void expandConnectionDetail();
    void collapseConnectionDetail();
    // The shortcuts to the preferences and (not while a connection is being
    // made, paused or pausing) to the locations.
    void openPreferences();
    void openLocations();
    // The panel is no longer shown: the details close.
    void disappear();
    // The red bar of an expired subscription; nothing for any other status.
    void showExpiredBarIfNeeded();
    // A button of a bar this panel posted: 0 primary, 1 secondary, 2 close.
    void barButtonClicked(int index, const account::TopbarNotification &bar);
    // Whether the error's action leads somewhere in this app.
    bool hasTargetFor(const AppError &error) const;
    // What an error-bar button does, by the catalogue's caption it carries:
    // "Try Again" dials again, "Cancel" and "Close" only dismiss, any other
    // caption runs the error's action.
    enum class BarButtonRole { action, retry, dismiss };
    static BarButtonRole barButtonRole(const std::optional<QString> &caption);
    bool timerRunning() const { return timerRunning_; }
    const std::optional<AppError> &error() const { return error_; }
    const std::optional<QVariantMap> &utcProperties() const { return utcProperties_; }

signals:
    void viewStateChanged();

private:
    void updateTitle(vpn::KyrelConnectionState state);
    // `sameConnection`: the connected or paused look is already shown, so an
    // open detail area stays open.
    void updateConnectView(vpn::KyrelConnectionState state, bool sameConnection = false);
    void updateRecommendedView();
    void collapseDetailArea(); // the values only; callers announce the change
    void showServer(const inventory::ServerPtr &server, bool countryNameOnly);
    void startConnectedTimer();
    void stopTimer();
    void showBar(const QString &id, const QString &title, const QString &message,
                 const std::optional<QString> &primary, const std::optional<QString> &secondary,
                 bool isFromExpire = false);
    // The connection-error bar: the catalogue's error and what happens next.
    void showErrorBar(const AppError &error, const char *nextKey);
    // The translation of `key`, or `written` where there is none.
    QString translated(const QString &key, const QString &written) const;
    std::optional<QString> onGoingConnectionId() const;
    QString text(const char *key) const;
    int status() const;
    void changed();
    void performErrorAction(int index, const account::TopbarNotification &bar);
    void track(const QString &event, const QVariantMap &properties) const;
    // The failed attempt's properties with `own` written over them.
    QVariantMap withProperties(const QVariantMap &own) const;
    QDateTime now() const;
    void closePauseMenu();
    void renderCountryCards();
    void refreshFavorite(); // the star, from the stored favourites
    void finishCancel(bool firewallOn);
    platform::NotificationCenter &center() const;
    // Runs `work` on this object's thread (broadcasts come from SDK threads).
    void onOwnThread(std::function<void()> work);

    Collaborators c_;
    PanelViewState view_;
    bool timerRunning_ = false;
    bool rendered_ = false; // a state broadcast has been drawn
    QTimer timer_;
    std::optional<QString> connectingForId_;
    std::optional<AppError> error_;
    QString tunnelIp_; // the address shown before a pause
    std::optional<QVariantMap> utcProperties_;
    inventory::ServerPtr requestedServer_;
    inventory::ServerPtr server_;
    std::vector<platform::ObserverToken> tokens_;
    // Set when the kill-switch dialog was shown; a connection clears it.
    bool killSwitchAlertShown_ = false;
    bool dnsUnprotected_ = false; // the tunnel said its DNS servers are not in place
    bool dnsBarShown_ = false;
    void showDnsBar();
    quint64 cancelRound_ = 0; // which cancel click an answer belongs to
    std::optional<QDateTime> pauseEnds_;
    std::optional<QList<inventory::ServerPtr>> countries_;
    bool isCountrySelected_ = false;
    inventory::ServerPtr chosenCountry_;
};

} // namespace vorlan::dashboard
