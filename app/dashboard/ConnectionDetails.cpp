/*
 * Builds the details area of the dashboard: the connected-location panel above a card with traffic
 * totals, port-forwarding status and add-on buttons. An environment of callbacks supplies the
 * outside services, and the presenters get their collaborators from it. Traffic arrives as
 * notifications and status as the answer to a request made on showing; both are moved to the
 * presenter's thread, stored in its fields and announced with changed(), on which the card redraws
 * from the presenter. Clicks go the other way, from the buttons into presenter methods that track
 * an event, open a sheet or open a page.
 */
#include "app/dashboard/ConnectionDetails.h"

#include "app/account/AppLink.h"
#include "app/api/Networking.h"
#include "app/dashboard/DashboardFormat.h"
#include "app/foundation/Localized.h"
#include "app/foundation/OwnerThread.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/ui/Alert.h"
#include "app/ui/FlowLayout.h"
#include "app/ui/Palette.h"
#include "app/ui/PreConnectGate.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QThread>
#include <QVBoxLayout>

namespace vorlan::dashboard {

// ---------------------------------------------------------------- environment

ConnectionDetailsEnvironment ConnectionDetailsEnvironment::standard() {
    // The VPN seam, the defaults and the port-forwarding request are bound here, once. The
    // tracker, the facade and the data fetcher are looked up inside the lambdas at each call, so
    // an environment made early still finds those that are set up later.
    ConnectionDetailsEnvironment e;
    e.vpn = std::make_shared<SdkDashboardVpn>();
    e.defaults = platform::UserDefaults::standard();
    e.requestPortForwarding = portForwardingRequestOver(api::Networking::shared());
    e.track = [](const QString &event, const QVariantMap &properties) {
        // An event name the catalogue does not know is dropped silently, and so is a known one
        // while there is no tracker.
        const auto known = analytics::eventFromName(event);
        auto tracker = analytics::EventTracker::makeDefault();
        if (known && tracker) tracker->track(*known, properties);
    };
    e.accountPage = [] { return account::appLinkURL(account::AppLink::account); };
    e.openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    e.showDedicatedIPInfo = [] { ui::Alert().showDedicatedIPInfo(); };
    e.showPreferences = [] { ui::BaseViewController::showPreferencesTab(); };
    e.getConnectedLocation = [](std::function<void(ConnectedLocationResult)> completion) {
        auto kyrel = vpn::Kyrel::makeDefault();
        if (!kyrel) {
            // Without a facade the completion runs at once, inside the call, so a caller must be
            // ready for its answer before getConnectedLocation returns.
            completion(Error{QString::fromLatin1(vpn::ConnectErrors::kConnectedLocationDomain),
                             vpn::ConnectErrors::kConnectedLocationMissing,
                             QStringLiteral("The VPN is not set up yet.")});
            return;
        }
        // The facade is kept until the SDK has answered.
        kyrel->kyrelManager()->getConnectedLocation(
            [kyrel, completion](std::optional<sdk::KyrelLocation> location) {
                kyrel->connectedLocationReceived(location, completion);
            },
            [kyrel, completion](Error error) { kyrel->connectedLocationFailed(error, completion); });
    };
    e.addFavorite = [](const inventory::ServerPtr &server, FavoriteVia via) {
        // Without a fetcher the request does nothing and reports nothing; the same holds for
        // removeFavorite below.
        if (auto fetcher = inventory::KyrelDataFetcher::makeDefault()) fetcher->addFavorite(server, via);
    };
    e.removeFavorite = [](const inventory::ServerPtr &server) {
        if (auto fetcher = inventory::KyrelDataFetcher::makeDefault()) fetcher->removeFavorite(server);
    };
    e.now = [] { return QDateTime::currentDateTimeUtc(); };
    e.localized = [](const char *key) { return foundation::localized(key); };
    return e;
}

// Starts from standard() and replaces a member only where the dashboard supplies one, so an empty
// function or null pointer there never wipes out a working default. The status request, the
// connected location and the favourite actions stay those of standard(). presentAddonSheet is
// still empty on return: the caller sets it, or the add-on buttons lead straight to the account
// page.
ConnectionDetailsEnvironment ConnectionDetailsEnvironment::from(const DashboardEnvironment &d) {
    ConnectionDetailsEnvironment e = standard();
    if (d.vpn) e.vpn = d.vpn;
    if (d.appDefaults) e.defaults = d.appDefaults;
    if (d.now) e.now = d.now;
    if (d.localized) e.localized = d.localized;
    if (d.track) e.track = d.track;
    // Copied without a check because null has a meaning of its own here: the default notification
    // centre.
    e.center = d.center;
    e.runTimer = d.runTimer;
    return e;
}

ConnectionLocationModel::Collaborators locationCollaborators(const ConnectionDetailsEnvironment &e) {
    // The values are matched to the fields by position, so this order must follow the declaration
    // order in ConnectionLocationModel::Collaborators.
    return {e.vpn, e.defaults, e.getConnectedLocation, e.addFavorite, e.removeFavorite, e.now};
}

namespace {
ConnectionDetailModel::Collaborators detailCollaborators(const ConnectionDetailsEnvironment &e) {
    // Matched by position as well; a field added to the model's collaborators or moved there needs
    // the same change here.
    return {e.defaults, e.requestPortForwarding, e.track, e.accountPage};
}
} // namespace

// ---------------------------------------------------------------- presenter

ConnectionDetailPresenter::ConnectionDetailPresenter(ConnectionDetailsEnvironment environment,
                                                     QObject *parent)
    : QObject(parent), e_(std::move(environment)), model_(detailCollaborators(e_)) {
    if (!e_.defaults) e_.defaults = platform::UserDefaults::standard();
    // The observer must sit on the centre the traffic is posted to, so an injected centre takes
    // precedence over the process-wide one.
    auto &center = e_.center ? *e_.center : platform::NotificationCenter::defaultCenter();
    tokens_.push_back(center.addObserver(QString::fromLatin1(vpn::notifications::kTransmittedPackets),
                                         [this](const platform::Notification &n) {
                                             const auto *totals = n.objectAs<vpn::DataTransmission>();
                                             // A notification whose payload is not a
                                             // DataTransmission is ignored.
                                             if (!totals) return;
                                             // The totals are copied because the pointer belongs
                                             // to the notification, while the work handed to
                                             // onOwnThread may run after the notification is gone.
                                             const vpn::DataTransmission copy = *totals;
                                             onOwnThread([this, copy] { handleTraffic(copy); });
                                         }));
}

// Traffic totals and status answers pass through here before they touch the fields: changed()
// leads directly to render(), which sets widgets and so must run on their thread.
void ConnectionDetailPresenter::onOwnThread(std::function<void()> work) {
    foundation::onOwnerThread(this, std::move(work));
}

void ConnectionDetailPresenter::setLoadingPortForwardingStatus(bool value) {
    // The three setters announce a change even when the value is the same, so each call costs one
    // render().
    loading_ = value;
    emit changed();
}

void ConnectionDetailPresenter::setPortForwardingStatus(const QString &value) {
    status_ = value;
    emit changed();
}

void ConnectionDetailPresenter::setPortForwardingStatusUpdated(bool value) {
    updated_ = value;
    emit changed();
}

void ConnectionDetailPresenter::load() {
    // Differs from retry() only in that no analytics event is sent.
    fetch();
}

void ConnectionDetailPresenter::retry() {
    track(QStringLiteral("app_click_retry_firewall_policies"));
    fetch();
}

void ConnectionDetailPresenter::fetch() {
    // Set before the request starts, so the loading text is up and the retry button hidden while
    // the answer is awaited, and an answer that comes at once is not overwritten by the loading
    // state.
    setLoadingPortForwardingStatus(true);
    QPointer<ConnectionDetailPresenter> self(this);
    model_.fetchPortForwardingStatus([self](const PortForwardingDisplay &display) {
        // The presenter can be destroyed while the request is under way, hence the weak pointer;
        // it is checked again below because time may also pass before the handed-over work runs.
        if (!self) return;
        self->onOwnThread([self, display] {
            if (self) self->show(display);
        });
    });
}

void ConnectionDetailPresenter::show(const PortForwardingDisplay &display) {
    const PortForwardingFields fields = portForwardingFields(display, e_.localized);
    // Stored before the setters run, because each of them triggers a render() that reads the kind
    // to decide on the retry button.
    kind_ = display.kind;
    // An outcome without a text leaves the old one in status_; the updated flag, not an empty
    // text, tells render() whether it may be shown.
    if (fields.status) setPortForwardingStatus(*fields.status);
    setPortForwardingStatusUpdated(fields.updated);
    // Cleared last on purpose. After fetch() the loading flag is still true during the two setters
    // above, so their renders keep showing the loading text, and the new status appears in one
    // step with this call.
    setLoadingPortForwardingStatus(fields.loading);
}

void ConnectionDetailPresenter::handleTraffic(const vpn::DataTransmission &totals) {
    const vpn::ScaledByteCounts scaled = vpn::scaledByteCounts(totals);
    // Returning here leaves all four fields as they were, the outgoing ones too, however much was
    // sent. A new presenter therefore keeps its initial "0 KB" in both directions until the
    // incoming total reaches the first unit.
    if (scaled.unitIn == 0) return; // nothing shown below one kilobyte in
    dataIn_ = formatCount(scaled.valueIn);
    dataOut_ = formatCount(scaled.valueOut);
    dataInUnit_ = trafficUnitName(scaled.unitIn);
    dataOutUnit_ = trafficUnitName(scaled.unitOut);
    // One signal after all four fields are set, so a count is never drawn with the unit of the
    // previous totals.
    emit changed();
}

void ConnectionDetailPresenter::track(const QString &event, const QVariantMap &properties) const {
    if (e_.track) e_.track(event, properties);
}

QVariantMap ConnectionDetailPresenter::addonProperties(const QString &addon) const {
    return {{QStringLiteral("selected_interface_screen"), QStringLiteral("Dashboard")},
            {QStringLiteral("selected_interface"), QStringLiteral("connection_details")},
            {QStringLiteral("addon"), addon}};
}

void ConnectionDetailPresenter::showPreferencesScreen() {
    // The mark is stored before the tab is opened, so that it can already be read while the
    // preferences come up.
    foundation::PreservedPreferences(e_.defaults, foundation::User(e_.defaults)).setIsFromDetail(true);
    if (e_.showPreferences) e_.showPreferences();
}

void ConnectionDetailPresenter::openAccountPage() {
    const auto page = model_.accountPageURL();
    // The model may have no page to offer; then the click ends here without opening a browser.
    if (page && e_.openUrl) e_.openUrl(*page);
}

void ConnectionDetailPresenter::buyDedicatedIp(QWidget *window) {
    // A user who already has a dedicated server gets the notice instead of the offer, and no
    // add-on event is tracked.
    if (foundation::PreservedPreferences(e_.defaults, foundation::User(e_.defaults)).dedicatedServer()) {
        if (e_.showDedicatedIPInfo) e_.showDedicatedIPInfo();
        return;
    }
    const QString addon = QString::fromLatin1(kDedicatedIp);
    track(QStringLiteral("app_click_addon_details"), addonProperties(addon));
    presentAddonSheet(window, addon);
}

void ConnectionDetailPresenter::buyPortForwarding(QWidget *window) {
    const QString addon = QString::fromLatin1(kPortForwarding);
    // With the add-on already on the account there is nothing to offer, so the sheet is skipped.
    // The event is then app_click_addon, the same one the sheet's "get" sends;
    // app_click_addon_details stands for opening the offer.
    if (model_.hasPortForwardingAddon()) {
        track(QStringLiteral("app_click_addon"), addonProperties(addon));
        openAccountPage();
        return;
    }
    track(QStringLiteral("app_click_addon_details"), addonProperties(addon));
    presentAddonSheet(window, addon);
}

void ConnectionDetailPresenter::presentAddonSheet(QWidget *window, const QString &addon) {
    QPointer<ConnectionDetailPresenter> self(this);
    // Holds a weak pointer and its own copy of the add-on name, since the sheet may answer long
    // after this method has returned. Only code 1 goes on: it tracks app_click_addon and opens the
    // account page. Any other code, such as -1001 for cancel, ends without an event.
    auto ended = [self, addon](int code) {
        if (!self || code != 1) return;
        self->track(QStringLiteral("app_click_addon"), self->addonProperties(addon));
        self->openAccountPage();
    };
    // Without a sheet of its own the answer is the sheet's "get".
    if (!e_.presentAddonSheet) {
        // One click then sends two events, app_click_addon_details from the caller and
        // app_click_addon from here, before the account page opens.
        ended(1);
        return;
    }
    // Checked only now because the path without a sheet needs no window.
    if (!window) return;
    e_.presentAddonSheet(window, addon, ended);
}

// ---------------------------------------------------------------- details view

namespace {
// The parent owns the label, so callers keep plain pointers and never delete them; makeButton
// works the same way.
QLabel *makeLabel(QWidget *parent, const char *objectName, const QString &style) {
    auto *l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(objectName));
    ui::setThemedStyleSheet(l, style);
    return l;
}

QPushButton *makeButton(QWidget *parent, const char *objectName, const QString &style) {
    auto *b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(objectName));
    b->setCursor(Qt::PointingHandCursor);
    ui::setThemedStyleSheet(b, style);
    return b;
}

// The words starting with @ are colour placeholders, not Qt style sheet syntax. These strings have
// to go through ui::setThemedStyleSheet; a plain setStyleSheet would not understand them.
const QString kCaption = QStringLiteral("color: @SecondaryText; font-size: 11px; text-transform: uppercase;");
const QString kValue = QStringLiteral("color: @Text; font-size: 15px; font-weight: bold;");
const QString kUnit = QStringLiteral("color: @SecondaryText; font-size: 12px;");
const QString kLink = QStringLiteral("QPushButton { color: @LinkColor; background: transparent; border: none;"
                                     " padding: 0; text-align: left; font-size: 12px; }"
                                     " QPushButton:hover { text-decoration: underline; }");
const QString kAddonButton = QStringLiteral(
    "QPushButton { color: @ThemeColor; background: @ControlBackground; border: 1px solid @ThemeColor;"
    " border-radius: 10px; padding: 5px 12px; font-size: 12px; font-weight: bold; }"
    " QPushButton:hover { background: @CardBackground; }");
} // namespace

ConnectionDetailController::ConnectionDetailController(std::unique_ptr<ConnectionDetailPresenter> presenter,
                                                       std::function<QString(const char *key)> localized,
                                                       QWidget *parent)
    : QWidget(parent), presenter_(std::move(presenter)), localized_(std::move(localized)) {
    // The style sheet below selects the card by this name, which keeps the border and background
    // off its child widgets. Change both together.
    setObjectName(QStringLiteral("connectionDetail"));
    // A QWidget subclass does not paint a style sheet background by itself; without this attribute
    // the card's fill and border would be missing.
    setAttribute(Qt::WA_StyledBackground, true);
    ui::setThemedStyleSheet(this, QStringLiteral("#connectionDetail { background-color: @CardBackground;"
                                                 " border: 1px solid @BorderColor; border-radius: 12px; }"
                                                 " QLabel { background: transparent; }"));
    // Row 0 holds the captions and row 1 the values, with traffic in column 0 and port forwarding
    // in column 1. Row 2 holds the actions across both columns.
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(14, 8, 14, 8);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(4);

    // Traffic totals.
    auto *lblConnectionDetails = makeLabel(this, "lblConnectionDetails", kCaption);
    lblConnectionDetails->setText(text("connection.details.traffic"));
    grid->addWidget(lblConnectionDetails, 0, 0);
    auto *traffic = new QHBoxLayout();
    traffic->setSpacing(4);
    auto arrow = [this](const char *name, const QString &glyph) {
        auto *l = makeLabel(this, name, kValue);
        l->setText(glyph);
        return l;
    };
    traffic->addWidget(arrow("dataInIcon", QStringLiteral("\u2193")));
    dataIn_ = makeLabel(this, "dataIn", kValue);
    dataInUnit_ = makeLabel(this, "dataInUnit", kUnit);
    traffic->addWidget(dataIn_);
    traffic->addWidget(dataInUnit_);
    traffic->addSpacing(16);
    traffic->addWidget(arrow("dataOutIcon", QStringLiteral("\u2191")));
    dataOut_ = makeLabel(this, "dataOut", kValue);
    dataOutUnit_ = makeLabel(this, "dataOutUnit", kUnit);
    traffic->addWidget(dataOut_);
    traffic->addWidget(dataOutUnit_);
    traffic->addStretch(1);
    grid->addLayout(traffic, 1, 0);

    // Port forwarding.
    portForwardingCaption_ = makeLabel(this, "lblPortForwarding", kCaption);
    portForwardingCaption_->setText(text("connection.details.port.forwarding"));
    grid->addWidget(portForwardingCaption_, 0, 1);
    auto *portRow = new QHBoxLayout();
    portRow->setSpacing(8);
    portForwardingStatus_ =
        makeLabel(this, "portForwardingStatus", QStringLiteral("color: @Text; font-size: 13px;"));
    // The text can be of any length, so it wraps within its column instead of widening the card.
    portForwardingStatus_->setWordWrap(true);
    portForwardingStatus_->setTextFormat(Qt::PlainText); // the server's text, never markup
    portForwardingStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    retry_ = makeButton(this, "retryButton", kLink);
    retry_->setText(text("connection.details.port.forwarding.retry"));
    portRow->addWidget(portForwardingStatus_, 1);
    portRow->addWidget(retry_);
    grid->addLayout(portRow, 1, 1);
    // Equal factors share spare width evenly between the two columns.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    // Add-ons and the preferences link, on as many lines as the width needs
    // (beside the locations panel, in Polish, one line cut the link).
    auto *actions = new ui::FlowLayout(8, 6);
    // Applies to the last item added, so the preferences link must stay the last addWidget call
    // below.
    actions->setLastAtLineEnd(true);
    buyDedicatedIp_ = makeButton(this, "buyDedicatedIpButton", kAddonButton);
    buyDedicatedIp_->setText(text("connection.details.buy.dedicated.ip"));
    buyPortForwarding_ = makeButton(this, "buyPortForwardingButton", kAddonButton);
    buyPortForwarding_->setText(text("connection.details.buy.port.forwarding"));
    preferences_ = makeButton(this, "showPreferencesScreen", kLink);
    preferences_->setText(text("connection.details.preferences"));
    actions->addWidget(buyDedicatedIp_);
    actions->addWidget(buyPortForwarding_);
    actions->addWidget(preferences_);
    grid->addLayout(actions, 2, 0, 1, 2);
    // Row 3 is empty and takes the spare height, which keeps the three filled rows together at the
    // top.
    grid->setRowStretch(3, 1);
    // Styled buttons keep their full height (descenders of longer translations too).
    for (QPushButton *b : {buyDedicatedIp_, buyPortForwarding_}) {
        // The style sheet's padding and font count in sizeHint() only once the style is applied,
        // and that normally waits until the first show.
        b->ensurePolished();
        b->setMinimumHeight(b->sizeHint().height());
    }

    connect(retry_, &QPushButton::clicked, this, [this] { presenter_->retry(); });
    connect(preferences_, &QPushButton::clicked, this, [this] { presenter_->showPreferencesScreen(); });
    // window() is asked at the time of the click, because the card may not yet be placed in its
    // final window while it is being constructed.
    connect(buyDedicatedIp_, &QPushButton::clicked, this, [this] { presenter_->buyDedicatedIp(window()); });
    connect(buyPortForwarding_, &QPushButton::clicked, this,
            [this] { presenter_->buyPortForwarding(window()); });
    connect(presenter_.get(), &ConnectionDetailPresenter::changed, this, &ConnectionDetailController::render);
    // Nothing has been announced yet, so the initial values are drawn by hand: "0 KB" both ways
    // and, with neither loading nor a status, no port-forwarding row.
    render();
}

void ConnectionDetailController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored; they do not start another request.
    if (!event->spontaneous()) presenter_->load();
}

QString ConnectionDetailController::text(const char *key) const {
    // Without a translator the key itself is shown, which keeps the widget usable on its own.
    return localized_ ? localized_(key) : QString::fromLatin1(key);
}

void ConnectionDetailController::render() {
    // Redraws everything from the presenter and keeps no state of its own, so it may run at any
    // time and any number of times.
    const ConnectionDetailPresenter &p = *presenter_;
    dataIn_->setText(p.dataIn());
    dataInUnit_->setText(p.dataInUnit());
    dataOut_->setText(p.dataOut());
    dataOutUnit_->setText(p.dataOutUnit());
    if (p.loadingPortForwardingStatus())
        portForwardingStatus_->setText(text("connection.details.port.forwarding.loading"));
    else
        portForwardingStatus_->setText(p.portForwardingStatusUpdated() ? p.portForwardingStatus()
                                                                       : QString());
    // An unavailable status hides the row rather than showing a stale text.
    const bool rowShown = p.loadingPortForwardingStatus() || p.portForwardingStatusUpdated();
    // While loading, caption and text are visible even if no status was ever received. Once
    // loading has ended, they stay only if the answer marked the status as updated.
    portForwardingCaption_->setVisible(rowShown);
    portForwardingStatus_->setVisible(rowShown);
    // Offered only after a failed request, and withdrawn as soon as a new one starts: kind_ still
    // says Failed then, but the loading flag hides the button.
    retry_->setVisible(!p.loadingPortForwardingStatus() &&
                       p.portForwardingKind() == PortForwardingDisplay::Kind::Failed);
}

// ---------------------------------------------------------------- the area

ConnectionDetailsController::ConnectionDetailsController(ConnectionDetailsEnvironment e, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("connectionDetails"));
    // Filled in before either presenter is built, so both panels read the same store.
    if (!e.defaults) e.defaults = platform::UserDefaults::standard();
    // Where the window leaves less room than the details need (a bar above,
    // a longer translation) they scroll, and a control reached by Tab
    // scrolls into view, instead of being cut off at the bottom.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("detailsScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the viewport's width, which is needed with the horizontal bar
    // switched off: the content wraps instead of running out of reach.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Keeps the scroll area itself from being a Tab stop, so Tab moves between the controls inside
    // it.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("detailsContent"));
    ui::setThemedStyleSheet(scroll, QStringLiteral("QScrollArea#detailsScroll, QWidget#detailsContent"
                                                   " { background: transparent; }"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // This panel receives only its own collaborators, the centre and the timer switch, whereas the
    // card below gets a copy of the whole environment.
    location_ = new ConnectionLocationController(
        std::make_unique<ConnectionLocationPresenter>(locationCollaborators(e), e.center, e.runTimer),
        e.localized, content);
    detail_ =
        new ConnectionDetailController(std::make_unique<ConnectionDetailPresenter>(e), e.localized, content);
    layout->addWidget(location_);
    // The details take the room left, so a status that wraps to two lines still fits.
    layout->addWidget(detail_, 1);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    // Has to come after setWidget(), which turns automatic background filling on for the widget it
    // is given; set earlier, it would be undone and the content would no longer be transparent.
    content->setAutoFillBackground(false);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
}

} // namespace vorlan::dashboard
