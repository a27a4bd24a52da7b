/*
 * Turns VPN broadcasts and user clicks into one record, view_, and emits viewStateChanged when a
 * view should draw it again. Broadcasts enter through observers set up in the constructor, pass
 * through onOwnThread and end in a handler; connection states go to handleState, which picks
 * colours and bars itself and leaves title and buttons to updateTitle and updateConnectView.
 * Clicks leave through the optional callbacks in c_, and connecting, pausing or resuming shows up
 * only when the matching broadcast comes back. appear asks for the country list and gives the
 * panel its first look; later broadcasts keep it current. view_.state is the last state drawn,
 * while status() asks the VPN live, so the two can differ for a moment.
 */
#include "app/dashboard/ConnectionPanel.h"

#include "app/account/TopbarNotification.h"
#include "app/dashboard/ConnectedLocation.h"
#include "app/dashboard/DashboardFormat.h"
#include "app/inventory/ServerDisplayName.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/NotificationNames.h"
#include "app/foundation/OwnerThread.h"
#include "app/foundation/StoredRecords.h"
#include "app/foundation/TroubleshootRequest.h"
#include "app/inventory/InventoryNotifications.h"
#include "app/vpn/DnsProtection.h"
#include "sdk/linux/LinuxKyrelManager.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QThread>

namespace vorlan::dashboard {

namespace {
using S = vpn::KyrelConnectionState;

// An error with this code is still stored in error_, but raises no bar while redialing or when the
// attempt fails.
constexpr int kNoBarErrorCode = 5028;
// The catalogue's entry for an attempt the user cancelled.
constexpr qint64 kCancelledErrorCode = -408;
const QString kHideNotification = QStringLiteral("HideNotification");
const QString kReachabilityChanged = QStringLiteral("NetworkReachabilityChangedNotification");
// The address not known yet; its text is its own translation key.
constexpr const char *kFetching = "Fetching...";
const QString kWhite = QStringLiteral("white");
const QString kHeading = QStringLiteral("SettingsHeadingText");

// A broadcast's user-info as a failed attempt's properties: none without any.
std::optional<QVariantMap> propertiesOf(const QVariantMap &userInfo) {
    // Keeps "no properties" distinct from an empty map: performErrorAction passes the optional on
    // unchanged, while withProperties reads a missing value as an empty map.
    if (userInfo.isEmpty()) return std::nullopt;
    return userInfo;
}

} // namespace

// Observers are registered here, so broadcasts are handled from construction on, even before
// appear has run; rendered_ records whether one has been drawn. The callbacks in c_ may be empty
// and are tested before they are called.
ConnectionPanelPresenter::ConnectionPanelPresenter(Collaborators collaborators, QObject *parent)
    : QObject(parent), c_(std::move(collaborators)) {
    // One second is only the redraw pace. tick computes the elapsed time from the connection's
    // start, so a late or skipped timeout adds no error to the clock.
    timer_.setInterval(1000);
    QObject::connect(&timer_, &QTimer::timeout, this, &ConnectionPanelPresenter::tick);

    auto &nc = center();
    // Wraps a handler so that it runs through onOwnThread. The notification is captured by copy
    // because the work may run after the post has returned.
    auto observe = [&](const QString &name, std::function<void(const platform::Notification &)> handler) {
        tokens_.push_back(nc.addObserver(name, [this, handler](const platform::Notification &n) {
            onOwnThread([handler, n] { handler(n); });
        }));
    };
    observe(QString::fromLatin1(vpn::notifications::kVPNState), [this](const platform::Notification &n) {
        // A broadcast without a ConnectionInfo is ignored. The user-info goes along because a
        // failed attempt's properties travel there, not in the object.
        if (const auto *info = n.objectAs<vpn::ConnectionInfo>()) handleState(*info, n.userInfo);
    });
    observe(QString::fromLatin1(vpn::notifications::kConnectionRequested),
            [this](const platform::Notification &n) {
                // A request that names no server is still handled: passing null clears the
                // previous request's server instead of leaving it for the next attempt.
                const auto *server = n.objectAs<inventory::ServerPtr>();
                handleConnectionRequested(server ? *server : nullptr);
            });
    observe(QString::fromLatin1(vpn::notifications::kTransmittedPackets),
            [this](const platform::Notification &n) {
                if (const auto *totals = n.objectAs<vpn::DataTransmission>()) handleTraffic(*totals);
            });
    observe(kReachabilityChanged, [this](const platform::Notification &n) {
        const auto *map = n.objectAs<QVariantMap>();
        // A missing key must not reach toBool: an invalid QVariant converts to false and would be
        // shown as a lost network.
        if (!map || !map->contains(QStringLiteral("reachable"))) return;
        handleReachability(map->value(QStringLiteral("reachable")).toBool());
    });
    observe(QString::fromLatin1(vpn::notifications::kFetchIP),
            [this](const platform::Notification &n) { handleFetchIP(n.userInfo); });
    observe(QString::fromLatin1(vpn::notifications::kConnectionEstablished),
            [this](const platform::Notification &) { handleConnectionEstablished(); });
    observe(QString::fromLatin1(vpn::notifications::kConnectionPaused),
            [this](const platform::Notification &) { handleConnectionPaused(); });
    observe(QString::fromLatin1(vpn::notifications::kDNSProtection), [this](const platform::Notification &n) {
        if (const auto *isProtected = n.objectAs<bool>()) handleDnsProtection(*isProtected);
    });
    // A bar about the last account must not outlive it.
    observe(QString::fromLatin1(foundation::notifications::kLoggedInChanged),
            [this](const platform::Notification &n) {
                const auto *signedIn = n.objectAs<bool>();
                // Only a sign-out hides the bar; a broadcast carrying true leaves it up.
                if (signedIn && !*signedIn) center().post(kHideNotification);
            });
    observe(QStringLiteral("VPNAccountDidChangeNotification"),
            [this](const platform::Notification &) { center().post(kHideNotification); });
    // The recommended location arrived after the panel appeared: the idle
    // tile names it (a chosen card stays).
    observe(QString::fromLatin1(foundation::notifications::kRecommendedServerUpdated),
            [this](const platform::Notification &) {
                // While the status is busy the tile names the server in use, so a new
                // recommendation must not overwrite it.
                if (sdk::isBusyStatus(status()) || isCountrySelected_) return;
                updateRecommendedView();
                changed();
            });
    // A favourite changed here or on another screen, or the preferences were reset.
    for (const char *name :
         {foundation::notifications::kPreferencesRefreshed, inventory::notifications::kFavoritesUpdated})
        observe(QString::fromLatin1(name), [this](const platform::Notification &) {
            // Only the star is read again; the tile keeps its server and name.
            refreshFavorite();
            changed();
        });
}

platform::NotificationCenter &ConnectionPanelPresenter::center() const {
    // Observers and posts both go through this choice, so an injected centre sees all of the
    // presenter's traffic and the default one sees none of it.
    return c_.center ? *c_.center : platform::NotificationCenter::defaultCenter();
}

void ConnectionPanelPresenter::onOwnThread(std::function<void()> work) {
    // The work may run after the caller has gone on. Callbacks that can outlive the presenter
    // therefore capture a QPointer and test it again inside the work.
    foundation::onOwnerThread(this, std::move(work));
}

QString ConnectionPanelPresenter::text(const char *key) const {
    // Without a localizer the key itself is returned. translated relies on the same convention: a
    // text equal to its key counts as having no translation.
    return c_.localized ? c_.localized(key) : QString::fromLatin1(key);
}

int ConnectionPanelPresenter::status() const {
    // Asked afresh on each call, so two calls in one method may give different answers. Without a
    // VPN the result is 0.
    return c_.vpn ? c_.vpn->currentStatus() : 0;
}

void ConnectionPanelPresenter::changed() {
    emit viewStateChanged();
}

QDateTime ConnectionPanelPresenter::now() const {
    return c_.now ? c_.now() : QDateTime::currentDateTimeUtc();
}

std::optional<QString> ConnectionPanelPresenter::onGoingConnectionId() const {
    if (!c_.appDefaults) return std::nullopt;
    // handleState compares this id with the one it last drew, to tell a new attempt from a
    // repeated Connecting broadcast.
    return c_.appDefaults->stringForKey(
        QString::fromLatin1(foundation::AppPreferenceKeys::kOnGoingConnectionId));
}

void ConnectionPanelPresenter::appear() {
    if (c_.fetchRecommendedLocation) c_.fetchRecommendedLocation();
    if (c_.fetchCountries) {
        QPointer<ConnectionPanelPresenter> self(this);
        c_.fetchCountries([self](QList<inventory::ServerPtr> countries) {
            // Tested here and again in the work below, since the panel can disappear before the
            // answer comes or while the work is waiting.
            if (!self) return;
            self->onOwnThread([self, countries] {
                if (!self) return;
                // renderCountryCards reads countries_, so the list has to be stored first. Until
                // it arrives, countries_ stays unset, which selectCountryCard treats differently
                // from an empty list.
                self->countries_ = countries;
                self->renderCountryCards();
                self->changed();
            });
        });
    }
    showExpiredBarIfNeeded();
    const int first = status();
    // This flag is more than a look: handleTraffic and handleFetchIP drop their broadcasts while
    // it is false.
    view_.trafficVisible = first != sdk::StatusDisconnected && first != sdk::StatusInvalid;
    // Pausing and Paused leave countryView as it stands; any other status that is neither
    // connected nor connecting counts as disconnected.
    if (first == sdk::StatusConnected)
        view_.countryView = CountryViewState::Connected;
    else if (first == sdk::StatusConnecting)
        view_.countryView = CountryViewState::Connecting;
    else if (first != sdk::StatusPausing && first != sdk::StatusPaused)
        view_.countryView = CountryViewState::Disconnected;
    // A panel made while a connection is up or being made has drawn nothing
    // yet: it takes that state's look instead of staying blank until the
    // next broadcast.
    if (!rendered_ && (first == sdk::StatusConnected || first == sdk::StatusConnecting)) {
        // Only the state is filled in, which is enough to draw it. As rendered_ is still false,
        // handleState treats this as a new connection and starts with the details closed.
        vpn::ConnectionInfo info;
        info.state = vpn::stateForStatus(first);
        handleState(info);
        return;
    }
    // Draws the idle look directly instead of through handleState, whose Disconnected case would
    // post a hide and take down the expired bar raised a few lines above.
    if (!sdk::isBusyStatus(status())) {
        updateRecommendedView();
        view_.requestedServerVisible = false;
        updateTitle(S::Disconnected);
        updateConnectView(S::Disconnected);
        view_.backgroundColor = QStringLiteral("DisconnectedBackgroundColor");
        view_.maskImage = QStringLiteral("DisconnectedMask");
    }
    changed();
}

namespace {
// The connection whose looks these are is still the one shown.
bool showsConnection(vpn::KyrelConnectionState state) {
    // Pausing and Paused belong to the same connection, so details opened while connected stay
    // open through a pause and the resume after it.
    return state == S::Connected || state == S::Pausing || state == S::Paused;
}
} // namespace

void ConnectionPanelPresenter::handleState(const vpn::ConnectionInfo &info, const QVariantMap &userInfo) {
    // Must be read before view_.state is overwritten below, as it asks about the state shown so
    // far. Connected followed by Connected gives true and keeps open details; Connecting followed
    // by Connected gives false and closes them.
    const bool sameConnection = rendered_ && showsConnection(view_.state);
    rendered_ = true;
    view_.state = info.state;
    switch (info.state) {
    case S::Connected:
        stopTimer();
        error_.reset();
        utcProperties_.reset();
        killSwitchAlertShown_ = false; // the outage is over
        pauseEnds_.reset();
        view_.pausedUntil.clear();
        view_.pauseMenuOpen = false;
        // Sets timerRunning_ and draws the clock at once. tick may emit a change here already,
        // ahead of the one at the end of this method.
        startConnectedTimer();
        view_.trafficVisible = true;
        // The hide has to precede the DNS bar: posted after it, it would take down the warning
        // just shown. dnsBarShown_ is cleared in between because the old bar is gone by then.
        center().post(kHideNotification);
        dnsBarShown_ = false;
        if (dnsUnprotected_) showDnsBar(); // said while connecting
        view_.backgroundColor = QStringLiteral("ConnectedBackgroundColor");
        view_.maskImage = QStringLiteral("ConnectedMask");
        updateTitle(S::Connected);
        view_.countryView = CountryViewState::Connected;
        // A repeated Connected broadcast must not close details the user opened.
        updateConnectView(S::Connected, sameConnection);
        if (c_.fetchRecommendedLocation) c_.fetchRecommendedLocation();
        // handleReachability redials only when this is true. Disconnecting or cancelling from this
        // panel sets it back to false, so a returning network does not undo the user's choice.
        if (c_.setLastVPNStateConnected) c_.setLastVPNStateConnected(true);
        break;
    case S::Connecting: {
        // The timer still runs when Connecting follows a connected session that neither
        // Disconnected nor UnableToConnect has ended. In that case the current bar and the stored
        // error are left alone.
        if (!timerRunning_) {
            center().post(kHideNotification);
            error_.reset();
        }
        // Has to come before the next two lines: it empties the address and turns the traffic area
        // off, and they set both again for the attempt.
        clearConnectionFigures();
        view_.ip = text(kFetching);
        view_.trafficVisible = true;
        updateTitle(S::Connecting);
        updateConnectView(S::Connecting);
        view_.connectionTimerVisible = false;
        view_.backgroundColor = QStringLiteral("ConnectingBackgroundColor");
        view_.maskImage = QStringLiteral("ConnectingMask");
        // Once per attempt, however many Connecting broadcasts arrive.
        const auto id = onGoingConnectionId();
        // The ids A, A, B redraw the tile for the first A and again for B. The repeated A changes
        // neither countryView nor the tile.
        if (id != connectingForId_) {
            connectingForId_ = id;
            view_.countryView = CountryViewState::Connecting;
            // server_ takes the requested server too, so that the name, the flag and the star
            // speak of the same location. Without a requested server the tile keeps what it
            // showed.
            if (requestedServer_) {
                server_ = requestedServer_;
                view_.recommendedName = inventory::serverDisplayName(*server_);
                view_.recommendedFlag = server_->code().toLower();
                refreshFavorite();
            }
        }
        break;
    }
    case S::Redialing:
        error_ = info.error;
        // Set before the bar is shown, because showErrorBar merges these properties into its
        // tracking event. Title and buttons are not touched in this state and stay as they were
        // while connecting.
        utcProperties_ = propertiesOf(userInfo);
        // The failed server is reported at once, not after the last one.
        if (error_ && error_->code != kNoBarErrorCode) showErrorBar(*error_, "utc.redialing");
        view_.connectionTimerVisible = false;
        view_.backgroundColor = QStringLiteral("ConnectingBackgroundColor");
        view_.maskImage = QStringLiteral("ConnectingMask");
        view_.countryView = CountryViewState::Connecting;
        break;
    case S::Disconnected:
        dnsUnprotected_ = dnsBarShown_ = false; // the next tunnel says it again
        stopTimer();
        clearConnectionFigures();
        error_.reset();
        utcProperties_.reset();
        pauseEnds_.reset();
        view_.pausedUntil.clear();
        view_.pauseMenuOpen = false;
        view_.connectionTimerVisible = false;
        view_.backgroundColor = QStringLiteral("DisconnectedBackgroundColor");
        view_.maskImage = QStringLiteral("DisconnectedMask");
        center().post(kHideNotification);
        updateTitle(S::Disconnected);
        updateConnectView(S::Disconnected);
        view_.countryView = CountryViewState::Disconnected;
        if (c_.fetchRecommendedLocation) c_.fetchRecommendedLocation();
        // The order decides the star: this sets server_, then renderCountryCards drops any chosen
        // card and refreshes the star again, which thus ends up on server_.
        updateRecommendedView();
        renderCountryCards();
        // An attempt the user cancelled offers the troubleshooter.
        if (info.cancelled && c_.lookupError) {
            error_ = c_.lookupError(kCancelledErrorCode);
            showErrorBar(*error_, nullptr);
        }
        break;
    case S::UnableToConnect:
        dnsUnprotected_ = false;
        clearConnectionFigures();
        updateTitle(S::UnableToConnect);
        updateConnectView(S::UnableToConnect);
        updateRecommendedView();
        stopTimer();
        view_.connectionTimerVisible = false;
        error_ = info.error;
        // Stored before the bar below, whose tracking event includes them; a later click on the
        // troubleshooting button hands them on.
        utcProperties_ = propertiesOf(userInfo);
        view_.countryView = CountryViewState::Disconnected;
        view_.backgroundColor = QStringLiteral("DisconnectedBackgroundColor");
        view_.maskImage = QStringLiteral("DisconnectedMask");
        view_.pauseMenuOpen = false;
        view_.pausedUntil.clear();
        // Only asks whether the firewall is on; the dialog follows with the answer. The error bar
        // below does not wait for it.
        showKillSwitchAlertIfNeeded();
        // The message promises another attempt only when reconnectScheduled confirms one;
        // otherwise it ends with the error's own text.
        if (error_ && error_->code != kNoBarErrorCode)
            showErrorBar(*error_,
                         c_.reconnectScheduled && c_.reconnectScheduled() ? "utc.retry.scheduled" : nullptr);
        break;
    // These states get no look of their own here, but view_.state still takes them and the change
    // is announced.
    case S::Disconnecting:
    case S::UnableToBrowse:
    case S::Pausing:
    case S::Paused:
        break; // the paused look comes with "ConnectionPaused"
    }
    changed();
}

// Sets text, colour and the room kept for the clock. Whether the clock is visible is decided
// separately through connectionTimerVisible. A state without a case keeps the previous title.
void ConnectionPanelPresenter::updateTitle(vpn::KyrelConnectionState state) {
    switch (state) {
    case S::Connected:
        view_.connectionTimerHeight = 30;
        view_.title = text("title_connected");
        view_.titleColor = kWhite;
        break;
    case S::Connecting:
        view_.connectionTimerHeight = 0;
        view_.title = text("title_connecting");
        view_.titleColor = kHeading;
        break;
    case S::Disconnected:
    case S::UnableToConnect:
        view_.connectionTimerHeight = 0;
        view_.title = text("title_disconnected");
        view_.titleColor = kHeading;
        break;
    case S::Paused:
        view_.connectionTimerHeight = 0;
        view_.title = text("title_paused");
        view_.titleColor = kHeading; // on the unprotected background
        break;
    default:
        break;
    }
}

// Draws the lower part of the panel. sameConnection matters only for Connected and Paused, where
// it lets details the user opened stay open; the other states close them regardless.
void ConnectionPanelPresenter::updateConnectView(vpn::KyrelConnectionState state, bool sameConnection) {
    switch (state) {
    case S::Connected:
    case S::Paused: {
        view_.requestedServerVisible = false;
        // Without a selector the protocol counts as IPSec, which like IKEv2 does not bring up the
        // pause control.
        const auto protocol = c_.selectedProtocol ? c_.selectedProtocol() : foundation::VPNProtocol::IPSec;
        if (protocol != foundation::VPNProtocol::IPSec && protocol != foundation::VPNProtocol::IKEv2)
            view_.pauseViewVisible = true;
        view_.connectViewBackground = QStringLiteral("ThemeColor");
        view_.connectViewBorderWidth = 0;
        view_.connectViewBorderColor = QStringLiteral("clear");
        view_.connectionCaptionColor = kWhite;
        view_.recommendedVisible = true;
        view_.connectionDetails = text("connection.details");
        view_.connectionCaption = text("disconnect.connection");
        view_.connectViewVisible = true;
        view_.pauseCaption = text(state == S::Connected ? "pause" : "resume.now");
        // Stays open only if the connection is the same and the details are open. Collapsing when
        // they are already closed still matters: after Connecting the height is 64 and the arrow
        // empty, and this restores 167 and the down arrow.
        if (!sameConnection || !view_.detailsOpen) collapseDetailArea();
        break;
    }
    case S::Connecting:
        // Shown only when a request named a server; an attempt without one has nothing to put
        // there.
        view_.requestedServerVisible = requestedServer_ != nullptr;
        view_.connectViewBackground = QStringLiteral("ControlBackground"); // white in the light look
        view_.connectViewBorderWidth = 1.5;
        view_.connectViewBorderColor = QStringLiteral("Text");
        view_.connectionCaptionColor = QStringLiteral("Text");
        view_.bottomViewHeight = 64;
        view_.detailsOpen = false;
        view_.recommendedVisible = false;
        view_.connectionDetails.clear();
        view_.connectionCaption = text("cancel.connection");
        view_.connectViewVisible = false;
        view_.detailArrow.clear();
        break;
    case S::Disconnected:
    case S::UnableToConnect:
        view_.requestedServerVisible = false;
        view_.pauseViewVisible = false;
        view_.connectViewBackground = QStringLiteral("ThemeColor");
        view_.connectViewBorderWidth = 0;
        view_.connectViewBorderColor = QStringLiteral("clear");
        view_.connectionCaptionColor = kWhite;
        // Has to precede the arrow set below: it sets the down arrow, which the idle look replaces
        // with the right arrow because a click there leads to the locations.
        collapseDetailArea();
        view_.recommendedVisible = true;
        view_.connectionDetails = text("best.server");
        view_.connectionCaption = text("quick.connect");
        view_.connectViewVisible = true;
        view_.pauseCaption.clear();
        view_.detailArrow = QStringLiteral("ic_rightArrow");
        break;
    default:
        break;
    }
}

void ConnectionPanelPresenter::updateRecommendedView() {
    const auto recents = c_.recents ? c_.recents() : QList<inventory::ServerPtr>{};
    // Only the first recent location is considered. If it is null, the stored recommendation is
    // used, not the second entry.
    if (!recents.isEmpty() && recents.first())
        server_ = recents.first();
    else if (c_.appDefaults)
        server_ = foundation::decodedServer(
            *c_.appDefaults, QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
    else
        server_ = nullptr;
    // A country shows its display name alone, other types show code and name: code "DE" and name
    // "Berlin" give "DE - Berlin" with the flag "de".
    if (server_ && server_->type() == inventory::ServerType::Country)
        view_.recommendedName = inventory::serverDisplayName(*server_);
    else
        view_.recommendedName = (server_ ? server_->code() : QString()) + QStringLiteral(" - ") +
                                (server_ ? server_->name() : QString());
    view_.recommendedFlag = server_ ? server_->code().toLower() : QString();
    refreshFavorite();
}

inventory::ServerPtr ConnectionPanelPresenter::tileServer() const {
    // With a card selected this can be null, since a card may be selected before the countries
    // have arrived. It does not fall back to server_ then, so the star is hidden.
    return isCountrySelected_ ? chosenCountry_ : server_;
}

void ConnectionPanelPresenter::refreshFavorite() {
    // Goes through tileServer so that the star and a click on it concern the same server. Nothing
    // is emitted here.
    const inventory::ServerPtr server = tileServer();
    view_.favoriteVisible = server != nullptr;
    view_.favorite = isStoredFavorite(c_.appDefaults, server);
}

void ConnectionPanelPresenter::toggleFavorite() {
    const inventory::ServerPtr server = tileServer();
    // The case in which refreshFavorite hides the star.
    if (!server) return;
    // Decided from the stored list, as the star shows it.
    if (isStoredFavorite(c_.appDefaults, server)) {
        if (c_.removeFavorite) c_.removeFavorite(server);
    } else if (c_.addFavorite) {
        c_.addFavorite(server, inventory::KyrelDataFetcher::FavoriteVia::Recent);
    }
    // The star follows the store's "FavoritesUpdated"; a store that posts
    // nothing leaves it as it was.
}

void ConnectionPanelPresenter::startConnectedTimer() {
    // Kept apart from timer_ because with runTimer off the QTimer never starts. This flag still
    // tells handleState and the resume that a session's clock is in use.
    timerRunning_ = true;
    view_.connectionTimerVisible = true;
    // Draws the clock at once; otherwise the previous session's text would stay up until the first
    // timeout a second later.
    tick();
    if (c_.runTimer) timer_.start();
}

void ConnectionPanelPresenter::stopTimer() {
    timerRunning_ = false;
    timer_.stop();
}

void ConnectionPanelPresenter::clearConnectionFigures() {
    // Without a tunnel there is no server address and no session traffic.
    view_.ip.clear();
    view_.dataIn = view_.dataOut = QStringLiteral("0");
    view_.dataInUnit = view_.dataOutUnit = QStringLiteral("KB");
    // From here on late traffic and address reports are dropped, until a Connecting or Connected
    // state turns the flag on again.
    view_.trafficVisible = false;
}

void ConnectionPanelPresenter::tick() {
    const QDateTime now = c_.now ? c_.now() : QDateTime::currentDateTimeUtc();
    const auto start = c_.vpn ? c_.vpn->connectedTime() : std::nullopt;
    // A start at 10:00:00 read at 10:01:05 gives 65 seconds. Without a known start the clock shows
    // zero.
    const QString text = elapsedText(start ? start->secsTo(now) : 0);
    // An unchanged text emits nothing, which spares the view a redraw.
    if (text == view_.timerText) return;
    view_.timerText = text;
    changed();
}

void ConnectionPanelPresenter::handleTraffic(const vpn::DataTransmission &totals) {
    if (!view_.trafficVisible) return; // a late report of a session that has ended
    // Asks the VPN rather than view_.state, so the figures drop to 0 KB even if the pause
    // broadcast has not been handled yet.
    if (status() == sdk::StatusPaused) {
        view_.dataIn = view_.dataOut = QStringLiteral("0");
        view_.dataInUnit = view_.dataOutUnit = QStringLiteral("KB");
        changed();
        return;
    }
    // Both sides on every report, each number with its own unit: the sent
    // side moves even while less than 1 KiB has been received, and a unit
    // shown during a pause never outlives it.
    const TrafficText in = formatTraffic(totals.bitsIn);
    const TrafficText out = formatTraffic(totals.bitsOut);
    view_.dataIn = in.value;
    view_.dataInUnit = in.unit;
    view_.dataOut = out.value;
    view_.dataOutUnit = out.unit;
    changed();
}

void ConnectionPanelPresenter::handleFetchIP(const QVariantMap &userInfo) {
    if (!view_.trafficVisible) return; // the address of a tunnel that is gone
    const QVariant ip = userInfo.value(QStringLiteral("ip"));
    // A missing or non-string address shows the "Fetching..." text instead of an empty field.
    const QString shown = ip.typeId() == QMetaType::QString ? ip.toString() : text(kFetching);
    // While paused the address is only remembered; handleConnectionEstablished puts it back on the
    // panel.
    if (view_.state == S::Paused) { // shown again with the resume
        tunnelIp_ = shown;
        return;
    }
    view_.ip = shown;
    changed();
}

void ConnectionPanelPresenter::handleConnectionRequested(const inventory::ServerPtr &server) {
    // Only remembered for now. The tile changes to this server when the first Connecting broadcast
    // with a new attempt id arrives.
    requestedServer_ = server;
    killSwitchAlertShown_ = false; // a connection the user asked for starts afresh
    // The request replaces the card choice, so the star goes back to server_. Left set, the flag
    // would also keep later recommendations off the idle tile.
    isCountrySelected_ = false;
    chosenCountry_.reset();
    refreshFavorite();
}

void ConnectionPanelPresenter::handleReachability(bool reachable) {
    // While an attempt is under way a network change must neither replace its bar nor start a
    // second dial.
    if (status() == sdk::StatusConnecting) return;
    if (!reachable) {
        showBar(QStringLiteral("NoInternetBar"), QString(), text("no.internet"), std::nullopt, std::nullopt);
        return;
    }
    // The network is back, so the bar goes whether or not a reconnect follows.
    center().post(kHideNotification);
    if (!c_.lastVPNStateConnected || !c_.lastVPNStateConnected()) return;
    // A connection that is still up, or paused by the user, is left alone:
    // only a dropped tunnel is dialled again.
    if (sdk::isBusyStatus(status())) return;
    // A fresh id is stored before dialling, so the Connecting broadcast that follows is recognised
    // as a new attempt and updates the tile.
    if (c_.appDefaults) {
        const QDateTime now = c_.now ? c_.now() : QDateTime::currentDateTimeUtc();
        c_.appDefaults->setString(QString::fromLatin1(foundation::AppPreferenceKeys::kOnGoingConnectionId),
                                  connectionIdFor(now));
    }
    if (c_.vpn) c_.vpn->reconnectWithoutConnectivityCheck();
}

void ConnectionPanelPresenter::handleConnectionEstablished() {
    view_.pauseCaption = text("pause");
    // A resumed tunnel brings no Connected broadcast: without this the panel
    // would go on saying "paused" while traffic flows.
    if (view_.state == S::Paused && status() == sdk::StatusConnected) {
        view_.state = S::Connected;
        view_.ip = tunnelIp_;
        view_.backgroundColor = QStringLiteral("ConnectedBackgroundColor");
        view_.maskImage = QStringLiteral("ConnectedMask");
        pauseEnds_.reset();
        view_.pausedUntil.clear();
        updateTitle(S::Connected);
        // True because a resume continues the same connection: details opened before or during the
        // pause stay open.
        updateConnectView(S::Connected, true);
        // The pause hid the clock without stopping it, so it only has to be made visible again.
        view_.connectionTimerVisible = timerRunning_;
    }
    changed();
}

void ConnectionPanelPresenter::handleDnsProtection(bool isProtected) {
    // Remembered even when nothing can be shown yet. If the report comes while connecting,
    // handleState shows the bar once Connected arrives.
    dnsUnprotected_ = !isProtected;
    if (!isProtected) {
        if (view_.state == S::Connected) showDnsBar();
        return;
    }
    // The hide notification names no bar. Without this check, a report that DNS is protected could
    // take down an unrelated bar such as a connection error.
    if (!dnsBarShown_) return;
    dnsBarShown_ = false;
    center().post(kHideNotification);
}

void ConnectionPanelPresenter::showDnsBar() {
    dnsBarShown_ = true;
    showBar(QStringLiteral("DnsNotProtectedBar"), text("dns.not.protected.title"),
            text("dns.not.protected.message"), std::nullopt, std::nullopt);
}

void ConnectionPanelPresenter::handleConnectionPaused() {
    view_.pauseMenuOpen = false;
    view_.pausedUntil.clear();
    // pauseEnds_ is set by pauseFor. Without it the end is unknown and the text stays empty. An
    // end at 15:05 local time puts "15:05" in place of the %@ in the translation.
    if (pauseEnds_)
        view_.pausedUntil =
            text("paused.until")
                .replace(QStringLiteral("%@"), pauseEnds_->toLocalTime().toString(QStringLiteral("HH:mm")));
    view_.pauseCaption = text("resume.now");
    // Read before the state is overwritten below, for the same reason as in handleState.
    const bool sameConnection = showsConnection(view_.state);
    // Paused, the traffic leaves outside the tunnel: neither the protected
    // colours nor the tunnel's address stay up (the address comes back with
    // the resume).
    if (view_.state != S::Paused) tunnelIp_ = view_.ip;
    view_.ip.clear();
    view_.backgroundColor = QStringLiteral("DisconnectedBackgroundColor");
    view_.maskImage = QStringLiteral("DisconnectedMask");
    view_.state = S::Paused;
    updateTitle(S::Paused);
    updateConnectView(S::Paused, sameConnection);
    view_.connectionTimerVisible = false;
    changed();
}

QString ConnectionPanelPresenter::translated(const QString &key, const QString &written) const {
    // Held in a variable so that the pointer passed to text stays valid for the whole call.
    const QByteArray name = key.toUtf8();
    const QString shown = text(name.constData());
    // An empty result, or the key itself, means there is no translation; the catalogue's written
    // text is used then.
    return shown.isEmpty() || shown == key ? written : shown;
}

void ConnectionPanelPresenter::showErrorBar(const AppError &error, const char *nextKey) {
    // The catalogue is written in English; its texts read in the interface's
    // language where a translation has them ("error.<code>.title", a
    // template's under its own code with the code filled in).
    const bool fromTemplate = error.id.value_or(QString()).endsWith(QStringLiteral("-resolve"));
    const QString code = QString::number(fromTemplate ? -1 : error.code);
    auto field = [&](const char *name, const std::optional<QString> &written) {
        QString shown = translated(QStringLiteral("error.%1.%2").arg(code, QLatin1String(name)),
                                   written.value_or(QString()));
        // Only a translated text gets its placeholder filled; a text that equals the written one
        // is passed on unchanged.
        if (fromTemplate && shown != written.value_or(QString()))
            shown.replace(QStringLiteral("%@"), QString::number(error.code));
        return shown;
    };
    QString message = field("message", error.message);
    // The separating space is added only after a non-empty message, so a message made of the extra
    // text alone does not start with a blank.
    if (nextKey) message += (message.isEmpty() ? QString() : QStringLiteral(" ")) + text(nextKey);
    // A button whose answer leads nowhere here is left out rather than dead.
    auto shown = [&](const std::optional<QString> &caption) -> std::optional<QString> {
        // No caption means no button.
        if (!caption || caption->isEmpty()) return std::nullopt;
        // The key is built from the caption: "Try Again" becomes "error.button.try.again". The
        // caption itself is the fallback label.
        const QString label =
            translated(QStringLiteral("error.button.") + caption->trimmed().toLower().replace(QLatin1Char(' '), QLatin1Char('.')),
                       *caption);
        // Decided from the catalogue's caption, not from the label, so a translation cannot change
        // what the button does.
        switch (barButtonRole(caption)) {
        case BarButtonRole::retry:
            return c_.quickConnect ? std::optional<QString>(label) : std::nullopt;
        case BarButtonRole::dismiss:
            return label;
        case BarButtonRole::action:
            break;
        }
        return hasTargetFor(error) ? std::optional<QString>(label) : std::nullopt;
    };
    if (error.action.value_or(QString()) != QStringLiteral("show-advance-screen"))
        track(QStringLiteral("app_view_troubleshoot"),
              withProperties({{QStringLiteral("vpn_state"), QStringLiteral("disconnected")},
                              {QStringLiteral("is_timeout"), false}}));
    showBar(QStringLiteral("UtcNotification"), field("title", error.title), message, shown(error.primaryCta),
            shown(error.secondaryCta));
}

ConnectionPanelPresenter::BarButtonRole ConnectionPanelPresenter::barButtonRole(
    const std::optional<QString> &caption) {
    // Case and outer spaces do not matter: " try again " is a retry. A missing caption falls
    // through to action, as does any text not listed here.
    const QString text = caption.value_or(QString()).trimmed();
    if (text.compare(QStringLiteral("Try Again"), Qt::CaseInsensitive) == 0) return BarButtonRole::retry;
    if (text.compare(QStringLiteral("Cancel"), Qt::CaseInsensitive) == 0 ||
        text.compare(QStringLiteral("Close"), Qt::CaseInsensitive) == 0)
        return BarButtonRole::dismiss;
    return BarButtonRole::action;
}

bool ConnectionPanelPresenter::hasTargetFor(const AppError &error) const {
    // Used twice: showErrorBar leaves out an action button without a target, and
    // performErrorAction tests again at the click.
    const auto action = errors::appErrorActionFromRawValue(error.action.value_or(QString()));
    // Any other action asks for the troubleshooting page, which opens also
    // without the failed attempt's properties (a cancelled attempt has none);
    // an error that names no action has nothing to offer.
    if (!action) return !error.action.value_or(QString()).isEmpty();
    switch (*action) {
    // The scheme is tested as well because a bare word such as "help" is a valid relative QUrl,
    // yet nothing that could be opened.
    case errors::AppErrorAction::Support:
        return c_.openUrl && QUrl(error.url.value_or(QString())).isValid() &&
               !QUrl(error.url.value_or(QString())).scheme().isEmpty();
    case errors::AppErrorAction::ShowProtocolScreen:
    case errors::AppErrorAction::ShowAdvanceScreen:
        return bool(c_.openPreferences);
    case errors::AppErrorAction::ShowLocationScreen:
        return bool(c_.showLocations);
    case errors::AppErrorAction::Logout:
        return bool(c_.logout);
    case errors::AppErrorAction::Expired:
        return bool(c_.showAccountExpired);
    }
    return false;
}

void ConnectionPanelPresenter::track(const QString &event, const QVariantMap &properties) const {
    if (c_.track) c_.track(event, properties);
}

void ConnectionPanelPresenter::barButtonClicked(int index, const account::TopbarNotification &bar) {
    const bool utc = bar.id == QStringLiteral("UtcNotification");
    const bool expired = bar.id == QStringLiteral("UserExpiredNotification");
    // The network and DNS bars carry no action buttons, so their answers need no handling, not
    // even for tracking.
    if (!utc && !expired) return;
    // Index 0 is the primary button, 1 the secondary and 2 the close button.
    if (index == 2) {
        track(QStringLiteral("app_click_close_topbar"),
              {{QStringLiteral("message"), bar.title + QStringLiteral(" ") + bar.message},
               {QStringLiteral("primary_cta_title"),
                bar.primaryButtonTitle ? QVariant(*bar.primaryButtonTitle) : QVariant()},
               {QStringLiteral("secondary_cta_title"),
                bar.secondaryButtonTitle ? QVariant(*bar.secondaryButtonTitle) : QVariant()}});
        track(QStringLiteral("app_cancel_troubleshoot"),
              withProperties({{QStringLiteral("source"), QStringLiteral("topbar")}}));
        return;
    }
    if (utc && (index == 0 || index == 1)) {
        performErrorAction(index, bar);
    } else if (expired && index == 0) {
        if (c_.openAccountPage) c_.openAccountPage();
    }
}

void ConnectionPanelPresenter::performErrorAction(int index, const account::TopbarNotification &bar) {
    // Works on the error current now, not on one kept with the bar. If a Connected or Disconnected
    // state has cleared it since, a click on an old bar does nothing.
    if (!error_) return;
    // Copied because the callbacks below may set off state changes that reset or replace error_
    // while it is still being used.
    const AppError error = *error_;
    const QString actionText = error.action.value_or(QString());
    const auto title = index == 1 ? bar.secondaryButtonTitle : bar.primaryButtonTitle;
    track(index == 1 ? QStringLiteral("app_click_topbar_secondary_cta")
                     : QStringLiteral("app_click_topbar_primary_cta"),
          {{QStringLiteral("title"), title.value_or(QString())}, {QStringLiteral("action"), actionText}});
    // Takes the caption from the error, as the bar's own title may be translated and would no
    // longer match "Try Again" or "Cancel".
    switch (barButtonRole(index == 1 ? error.secondaryCta : error.primaryCta)) {
    case BarButtonRole::retry:
        // Repeats the last requested server, which may be null; the choice is then left to the
        // callback.
        if (c_.quickConnect) c_.quickConnect(requestedServer_);
        return;
    case BarButtonRole::dismiss:
        track(QStringLiteral("app_cancel_troubleshoot"),
              withProperties({{QStringLiteral("source"), QStringLiteral("topbar")}}));
        return;
    case BarButtonRole::action:
        break;
    }
    const auto action = errors::appErrorActionFromRawValue(actionText);
    if (!hasTargetFor(error)) return;
    // An action text that is not a known one asks for troubleshooting. It cannot be empty here,
    // since hasTargetFor has already refused that case. The properties stay unset for an attempt
    // that had none.
    if (!action) {
        foundation::TroubleshootRequest request;
        request.utcProperties = utcProperties_;
        request.error = error;
        center().post(QString::fromLatin1(foundation::notifications::kRequestTroubleshootForUTC), request);
    } else
        switch (*action) {
        case errors::AppErrorAction::Support: {
            const QUrl url(error.url.value_or(QString()));
            if (!url.isValid() || url.scheme().isEmpty()) return;
            if (c_.openUrl) c_.openUrl(url);
            break;
        }
        case errors::AppErrorAction::ShowProtocolScreen:
        case errors::AppErrorAction::ShowAdvanceScreen:
            if (c_.openPreferences) c_.openPreferences(*action);
            // Leaves before the start event below, in step with showErrorBar, which sends no view
            // event for this action either.
            if (*action == errors::AppErrorAction::ShowAdvanceScreen) return;
            break;
        case errors::AppErrorAction::ShowLocationScreen:
            if (c_.showLocations) c_.showLocations();
            break;
        case errors::AppErrorAction::Logout:
            if (c_.logout) c_.logout();
            break;
        case errors::AppErrorAction::Expired:
            if (c_.showAccountExpired) c_.showAccountExpired();
            break;
        }
    track(QStringLiteral("app_start_troubleshoot"),
          withProperties({{QStringLiteral("vpn_state"), QStringLiteral("disconnected")},
                          {QStringLiteral("action"), actionText}}));
}

QVariantMap ConnectionPanelPresenter::withProperties(const QVariantMap &own) const {
    QVariantMap properties = utcProperties_.value_or(QVariantMap{});
    // Inserted second, so the caller's value wins: a "vpn_state" in the attempt's properties is
    // replaced by the "disconnected" passed in.
    for (auto it = own.begin(); it != own.end(); ++it)
        properties.insert(it.key(), it.value());
    return properties;
}

void ConnectionPanelPresenter::showExpiredBarIfNeeded() {
    // Without the callback the account counts as not expired. The only button opens the account
    // page through barButtonClicked.
    if (!c_.accountExpired || !c_.accountExpired()) return;
    showBar(QStringLiteral("UserExpiredNotification"), QString(), text("user.subscription.expired.message"),
            text("user.expire.popup.button.one"), std::nullopt, true);
}

void ConnectionPanelPresenter::showBar(const QString &id, const QString &title, const QString &message,
                                       const std::optional<QString> &primary,
                                       const std::optional<QString> &secondary, bool isFromExpire) {
    account::TopbarNotification bar;
    bar.id = id;
    bar.title = title;
    bar.message = message;
    bar.primaryButtonTitle = primary;
    bar.secondaryButtonTitle = secondary;
    bar.closeable = true;
    bar.color = account::TopbarNotification::Color::Red;
    bar.isFromExpire = isFromExpire;
    track(QStringLiteral("app_view_topbar"),
          {{QStringLiteral("message"), title + QStringLiteral(" ") + message},
           {QStringLiteral("primary_cta_title"), primary.value_or(QString())},
           {QStringLiteral("secondary_cta_title"), secondary.value_or(QString())},
           {QStringLiteral("persistent"), bar.closeable}});
    QPointer<ConnectionPanelPresenter> self(this);
    // The bar is captured by value before answer is assigned, so the closure does not contain
    // itself. A later click thus reports the titles that were shown, even if another bar has been
    // posted since.
    bar.answer = [self, bar](int button) {
        if (!self) return;
        auto plain = bar;
        plain.answer = nullptr;
        self->onOwnThread([self, button, plain] {
            if (self) self->barButtonClicked(button, plain);
        });
    };
    center().post(account::kShowNotification, bar);
}

// ---------------------------------------------------------------- detail area

void ConnectionPanelPresenter::collapseDetailArea() {
    view_.detailsOpen = false;
    // The height doubles as the mark for "closed": toggleConnectionDetail compares with 167, so
    // both places have to change together.
    view_.bottomViewHeight = 167;
    view_.detailArrow = QStringLiteral("ic_downarrow");
}

void ConnectionPanelPresenter::toggleConnectionDetail() {
    const int current = status();
    // Only a connected or paused tunnel has details to open; in other states the same control
    // leads to the locations.
    if (current != sdk::StatusConnected && current != sdk::StatusPaused) {
        if (c_.showLocationsTab) c_.showLocationsTab();
        return;
    }
    if (view_.bottomViewHeight == 167)
        expandConnectionDetail();
    else
        collapseConnectionDetail();
}

void ConnectionPanelPresenter::expandConnectionDetail() {
    view_.detailsOpen = true;
    view_.bottomViewHeight = 240;
    view_.detailArrow = QStringLiteral("ic_uparrow");
    changed();
}

void ConnectionPanelPresenter::collapseConnectionDetail() {
    // collapseDetailArea itself stays silent because updateConnectView uses it in the middle of a
    // larger update; this wrapper adds the emit for a change that stands alone.
    collapseDetailArea();
    changed();
}

void ConnectionPanelPresenter::disappear() {
    // Nothing is emitted when the details are already closed. Closing them here means the panel
    // comes back collapsed.
    if (!view_.detailsOpen) return;
    collapseConnectionDetail();
}

void ConnectionPanelPresenter::openPreferences() {
    // Set before the tab is shown, so the flag is already in place when the preferences open.
    if (c_.setIsFromDetail) c_.setIsFromDetail(true);
    if (c_.showPreferencesTab) c_.showPreferencesTab();
}

void ConnectionPanelPresenter::openLocations() {
    const int current = status();
    // Blocked while connecting, pausing or paused; a plain connected tunnel still lets the user go
    // and pick another location.
    if (current == sdk::StatusConnecting || sdk::isPausedOrPausingStatus(current)) return;
    if (c_.showLocationsTab) c_.showLocationsTab();
}

// ---------------------------------------------------------------- pause menu

void ConnectionPanelPresenter::togglePauseMenu() {
    // The caption says what the control does: "pause" works the menu,
    // anything else (the resume caption) resumes.
    if (!view_.pauseCaption.isEmpty() && view_.pauseCaption == text("pause")) {
        view_.pauseMenuOpen = !view_.pauseMenuOpen;
        changed();
        return;
    }
    if (!c_.vpn) return;
    QPointer<ConnectionPanelPresenter> self(this);
    c_.vpn->resume([self](std::optional<Error> error) {
        // Success needs no work here: the resumed look comes with the connection-established
        // broadcast. Only a failure is reported.
        if (!error || !self) return;
        const QString message = error->message;
        self->onOwnThread([self, message] {
            if (self && self->c_.showPauseError) self->c_.showPauseError(message);
        });
    });
}

void ConnectionPanelPresenter::pauseFor(int option) {
    // The menu's options run from 0 to 3 and the timers from 1 to 4, so option 2 starts timer 3.
    // Anything outside the range is ignored.
    if (option < 0 || option > 3) return;
    const int timer = option + 1;
    // Computed before pause is called, so that the end time is there when the pause broadcast
    // builds its "paused until" text.
    pauseEnds_ = now().addSecs(sdk::LinuxKyrelManager::pauseSeconds(timer));
    if (c_.vpn) {
        QPointer<ConnectionPanelPresenter> self(this);
        c_.vpn->pause(timer, [self](std::optional<Error> error) {
            if (!error || !self) return;
            const QString message = error->message;
            self->onOwnThread([self, message] {
                if (!self) return;
                // The pause did not happen. Left in place, this end time would show up in a later
                // pause started without pauseFor.
                self->pauseEnds_.reset();
                if (self->c_.showPauseError) self->c_.showPauseError(message);
            });
        });
    }
    // Closed at once, not when the SDK answers.
    closePauseMenu();
}

void ConnectionPanelPresenter::closePauseMenu() {
    if (!view_.pauseMenuOpen) return;
    view_.pauseMenuOpen = false;
    changed();
}

// ---------------------------------------------------------------- connect-area control

void ConnectionPanelPresenter::quickConnect() {
    const int current = status();
    // What the control does follows the live status: disconnect while connected, pausing or
    // paused, cancel while connecting, otherwise connect.
    if (current == sdk::StatusConnected || sdk::isPausedOrPausingStatus(current)) {
        if (c_.vpn) c_.vpn->disconnect();
        // Tells handleReachability not to redial a connection the user has ended.
        if (c_.setLastVPNStateConnected) c_.setLastVPNStateConnected(false);
        return;
    }
    if (current == sdk::StatusConnecting) {
        cancelConnection();
        return;
    }
    // A chosen card wins; without one (or a card without a country) the most
    // recent location, then the recommended one.
    inventory::ServerPtr server = isCountrySelected_ ? chosenCountry_ : nullptr;
    if (!server) {
        const auto recents = c_.recents ? c_.recents() : QList<inventory::ServerPtr>{};
        if (!recents.isEmpty()) server = recents.first();
    }
    // May be null when there is neither a chosen country nor a recent location; picking one is
    // then up to the callback.
    if (c_.quickConnect) c_.quickConnect(server);
}

void ConnectionPanelPresenter::selectCountryCard(int card) {
    if (card < 1 || card > 3) return;
    inventory::ServerPtr country;
    // Cards count from 1. With two countries loaded, card 2 takes at(1) and card 3 is ignored.
    // Before the list has arrived, or for card 1 of an empty list, the card is selected without a
    // country.
    if (countries_) {
        if (countries_->size() >= card)
            country = countries_->at(card - 1);
        else if (card > 1)
            return; // an empty card 2 or 3 does nothing
    }
    view_.recommendedName = country ? inventory::serverDisplayName(*country) : QString();
    view_.recommendedFlag = country ? country->code().toLower() : QString();
    for (int i = 0; i < view_.countryCards.size(); ++i)
        view_.countryCards[i].selected = i == card - 1;
    // Kept here, not written into the recents: nothing has connected yet.
    isCountrySelected_ = true;
    chosenCountry_ = country;
    refreshFavorite();
    changed();
}

void ConnectionPanelPresenter::renderCountryCards() {
    // Rendering drops the user's choice, so the star returns to server_ and quickConnect goes back
    // to the recent location.
    isCountrySelected_ = false;
    chosenCountry_.reset();
    refreshFavorite();
    const int current = status();
    const bool inUse = current == sdk::StatusConnected || current == sdk::StatusConnecting;
    for (int i = 0; i < 3; ++i) {
        // Starts from an empty card, so a slot beyond the end of the list loses the name and flag
        // it had before.
        CountryCard card;
        if (countries_ && countries_->size() > i && countries_->at(i)) {
            card.name = inventory::serverDisplayName(*countries_->at(i));
            card.flag = countries_->at(i)->code().toLower();
            // The card of the location in use stays marked.
            card.selected = inUse && card.name == view_.recommendedName;
        }
        view_.countryCards[i] = card;
    }
}

void ConnectionPanelPresenter::cancelConnection() {
    if (!view_.connectControlEnabled) return; // a cancel is being decided
    // Stays off until finishCancel, so a second click cannot start another query for the same
    // cancel.
    view_.connectControlEnabled = false;
    changed();
    // With no way to ask about the firewall, the attempt is cancelled at once as if it were off.
    if (!c_.isFirewallEnabled) {
        finishCancel(false);
        return;
    }
    // The time-out and the answer carry the same number, and finishCancel raises it. If round 5 is
    // answered first, the counter becomes 6 and the time-out, still holding 5, does nothing; the
    // reverse works the same way.
    const quint64 round = ++cancelRound_;
    // A firewall manager that never answers must not keep the control off:
    // after the time-out the attempt is cancelled plainly.
    QTimer::singleShot(c_.firewallAnswerTimeoutMs, this, [this, round] {
        if (cancelRound_ == round) finishCancel(false);
    });
    QPointer<ConnectionPanelPresenter> self(this);
    c_.isFirewallEnabled([self, round](bool on) {
        if (!self) return;
        self->onOwnThread([self, round, on] {
            if (self && self->cancelRound_ == round) self->finishCancel(on);
        });
    });
}

void ConnectionPanelPresenter::finishCancel(bool firewallOn) {
    ++cancelRound_; // later answers of this click are ignored
    view_.connectControlEnabled = true;
    // With the firewall on, the dialog takes over and the attempt is not cancelled here. Without a
    // dialog to show, it is cancelled like any other.
    if (firewallOn && c_.showCancelConnection) {
        c_.showCancelConnection();
    } else {
        if (c_.vpn) c_.vpn->cancel();
        if (c_.setLastVPNStateConnected) c_.setLastVPNStateConnected(false);
    }
    changed();
}

// ---------------------------------------------------------------- kill switch

void ConnectionPanelPresenter::showKillSwitchAlertIfNeeded() {
    // Tested before asking, so an outage already reported costs no further firewall query.
    if (killSwitchAlertShown_ || !c_.isFirewallEnabled || !c_.showKillSwitchAlert) return;
    QPointer<ConnectionPanelPresenter> self(this);
    c_.isFirewallEnabled([self](bool on) {
        if (!on || !self) return;
        self->onOwnThread([self] {
            // Tested again because two failures in quick succession can both ask before the first
            // answer arrives; only one of them may open the dialog.
            if (!self || self->killSwitchAlertShown_) return;
            // Connected again meanwhile: there is nothing to recover from.
            if (self->view_.state == S::Connected) return;
            const auto protocol =
                self->c_.selectedProtocol ? self->c_.selectedProtocol() : foundation::VPNProtocol::IPSec;
            // Returns before the flag is set, so this outage does not count as reported and a
            // later failure under another protocol can still raise the alert.
            if (protocol == foundation::VPNProtocol::WireGuard) return;
            // Once per outage: the countdown's own reconnects failing again
            // must not bring the dialog back.
            self->killSwitchAlertShown_ = true;
            self->c_.showKillSwitchAlert();
        });
    });
}

} // namespace vorlan::dashboard
