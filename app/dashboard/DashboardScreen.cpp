/*
 * Builds the dashboard out of one struct of callbacks and shared services. standard() fills in
 * what the process itself can supply; the constructor then splits the struct into a smaller set
 * for each part (big button, panel, details, lower pages, feedback) and stacks the results in one
 * column. The lambdas made on the way capture the struct's callbacks by value, so they do not need
 * the struct once the constructor has returned. After that the screen looks after geometry: its
 * event filter keeps the feedback button in its corner and closes the rating panel when the
 * details appear.
 */
#include "app/dashboard/DashboardScreen.h"

#include "app/dashboard/ConnectionDetails.h"
#include "app/dashboard/DashboardFeedbackPanel.h"

#include "app/api/AppManager.h"
#include "app/dashboard/KillSwitchCountdown.h"
#include "app/dashboard/KyrelConnect.h"
#include "app/foundation/Localized.h"
#include "app/inventory/KyrelDataFetcher.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/inventory/PersonalizeServerModel.h"
#include "app/vpn/Kyrel.h"
#include "app/vpn/StateListener.h"

#include "app/ui/Palette.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QStyle>
#include <QPointer>
#include <QVBoxLayout>

namespace vorlan::dashboard {

// The dialogs, `track` and `center` stay unset here too, so a caller that wants them adds them to
// the result. The lambdas look their service up when they are called, not now, so one that is set
// up later is still found.
DashboardEnvironment DashboardEnvironment::standard() {
    DashboardEnvironment e;
    e.vpn = std::make_shared<SdkDashboardVpn>();
    e.appDefaults = platform::UserDefaults::standard();
    // A fresh store per read: the signed-in VPN user may change.
    e.recents = [] { return foundation::PreservedPreferences().recents(); };
    e.selectedProtocol = [] { return foundation::PreservedPreferences().selectedProtocol(); };
    e.lastVPNStateConnected = [] { return api::AppManager::shared().lastVPNStateConnected.load(); };
    e.setLastVPNStateConnected = [](bool value) { api::AppManager::shared().lastVPNStateConnected = value; };
    e.now = [] { return QDateTime::currentDateTimeUtc(); };
    e.localized = [](const char *key) { return foundation::localized(key); };
    e.reconnectScheduled = [] {
        const auto listener = vpn::Kyrel::stateListener();
        return listener && listener->autoReconnectScheduled();
    };
    e.fetchCountries = [](std::function<void(QList<inventory::ServerPtr>)> done) {
        auto fetcher = inventory::KyrelDataFetcher::makeDefault();
        // Without a fetcher `done` is never called, just as after a failed fetch below, so a
        // caller must not wait for the answer.
        if (!fetcher) return;
        // The fetcher is kept until it has answered.
        fetcher->fetchCountries([fetcher, done](const inventory::KyrelDataFetcher::FetchResult &result) {
            if (result) done(result.value());
        });
    };
    e.isFirewallEnabled = [](std::function<void(bool)> answer) {
        vpn::HelperComunicator::isAnyFirewallEnabled(true, std::move(answer));
    };
    e.connectionInfo = [] {
        const auto kyrel = vpn::Kyrel::makeDefault();
        return kyrel ? kyrel->connectionInfo() : vpn::ConnectionInfo{};
    };
    e.recordServerFeedback = [](const QString &nasIdentifier, bool liked) {
        // New stores for each vote, for the same reason as in `recents`: the signed-in user may
        // have changed since the last one.
        inventory::PersonalizeServerModel(std::make_shared<foundation::PreservedPreferences>(),
                                          std::make_shared<foundation::AppPreferences>())
            .recordFeedback(nasIdentifier, liked);
    };
    e.eventTracker = [] { return analytics::EventTracker::makeDefault(); };
    return e;
}

namespace {
// Where a label's text is drawn, in `to`'s coordinates.
QRect textArea(const QLabel *label, const QWidget *to) {
    // Measures the words, not the label's box: a centred text 100 wide in a label 300 wide gives a
    // rectangle starting at x = 100. Text larger than the box is cut to the box. `to` has to be an
    // ancestor of the label, as mapTo() requires.
    const QRect inside = label->contentsRect();
    const QSize text = label->fontMetrics().size(0, label->text());
    const QRect drawn = QStyle::alignedRect(label->layoutDirection(), label->alignment(),
                                            text.boundedTo(inside.size()), inside);
    return QRect(label->mapTo(to, drawn.topLeft()), drawn.size());
}

FeedbackEnvironment feedbackEnvironment(const DashboardEnvironment &e) {
    FeedbackEnvironment f;
    f.model.defaults = e.appDefaults;
    f.model.track = e.track;
    f.model.connectionInfo = e.connectionInfo;
    f.model.recordFeedback = e.recordServerFeedback;
    f.model.now = e.now;
    f.model.localized = e.localized;
    f.vpn = e.vpn;
    f.center = e.center;
    f.presentConnectionRating = e.presentConnectionRating;
    f.eventTracker = e.eventTracker;
    // One switch for both: a screen built without the running timer gets a feedback panel without
    // animation.
    f.animated = e.runTimer;
    return f;
}

// Used twice by the constructor, for the big button and for the panel's quick connect. Each gets a
// model of its own, but both work on the same VPN, defaults and gate.
ConnectButtonModel::Collaborators buttonCollaborators(const DashboardEnvironment &e) {
    ConnectButtonModel::Collaborators c;
    c.kyrel = e.kyrel;
    c.vpn = e.vpn;
    c.appDefaults = e.appDefaults;
    c.canConnect = e.canConnect;
    auto set = e.setLastVPNStateConnected;
    // The button's model only ever clears the flag, so it gets a call without an argument; an
    // unset setter turns that into a no-op, where calling the empty function would throw.
    c.clearLastVPNStateConnected = [set] {
        if (set) set(false);
    };
    c.showRefusal = e.showRefusal;
    c.center = e.center;
    return c;
}
} // namespace

DashboardScreen::DashboardScreen(DashboardEnvironment e, QWidget *parent) : QWidget(parent) {
    setObjectName(QString::fromLatin1(kDashboardIdentifier));
    // Made without a parent: the panel's controller moves it into the connect area and thereby
    // becomes its owner.
    button_ = new ConnectButtonController(buttonCollaborators(e), e.appDefaults);

    ConnectionPanelPresenter::Collaborators p;
    p.vpn = e.vpn;
    p.appDefaults = e.appDefaults;
    p.recents = e.recents;
    p.selectedProtocol = e.selectedProtocol;
    auto kyrel = e.kyrel;
    p.fetchRecommendedLocation = [kyrel] {
        if (kyrel) kyrel->fetchRecommendedLocation();
    };
    p.lastVPNStateConnected = e.lastVPNStateConnected;
    p.setLastVPNStateConnected = e.setLastVPNStateConnected;
    p.now = e.now;
    p.localized = e.localized;
    p.reconnectScheduled = e.reconnectScheduled;
    p.isFirewallEnabled = e.isFirewallEnabled;
    p.showCancelConnection = e.showCancelConnection;
    p.showPauseError = e.showPauseError;
    p.track = e.track;
    p.fetchCountries = e.fetchCountries;
    p.openUrl = e.openUrl;
    p.showLocations = e.showLocations;
    p.logout = e.logout;
    p.showAccountExpired = e.showAccountExpired;
    p.openPreferences = e.openPreferences;
    p.lookupError = e.lookupError;
    p.accountExpired = e.accountExpired;
    p.openAccountPage = e.openAccountPage;
    // Without a way to show the dialog the presenter's callback stays unset, and no countdown view
    // is ever made.
    if (e.showKillSwitchAlert) {
        AutoDialModel::Collaborators dial{e.vpn, e.appDefaults, {}, e.now, e.localized};
        auto show = e.showKillSwitchAlert;
        auto dismiss = e.dismissDialog;
        p.showKillSwitchAlert = [dial, show, dismiss]() mutable {
            // The view is built from `dial`, yet `dial.endDialog` has to know the view. The shared
            // pointer breaks that circle: it is captured empty and filled in once the view exists.
            // The QPointer inside turns null when the view is deleted, so late calls find nothing
            // instead of a dead widget.
            auto guard = std::make_shared<QPointer<AutoDialView>>();
            // The dialog is still up exactly while its countdown view is shown.
            dial.endDialog = [guard, dismiss] {
                // A countdown that runs out after its dialog has gone answers false and leaves
                // `dismiss` alone; calling it then could end another dialog attached to the main
                // window.
                if (!*guard || !(*guard)->isVisible()) return false;
                if (dismiss) dismiss();
                return true;
            };
            auto *view = new AutoDialView(dial);
            *guard = view;
            // Nothing here deletes the view, so its ownership goes with this call.
            show(view, [guard] {
                if (*guard) (*guard)->model().stop();
            });
        };
    }
    // Kept alive by the quick-connect lambda alone, and so for as long as the presenter holds that
    // callback.
    auto quick = std::make_shared<ConnectButtonModel>(buttonCollaborators(e));
    auto gate = e.canConnect;
    p.quickConnect = [quick, gate](const inventory::ServerPtr &server) {
        // The gate is asked before the model is touched; an unset gate lets the request pass. A
        // null server then means the recommended location.
        if (gate && !gate()) return;
        if (server)
            quick->connect(server);
        else
            quick->connectRecommended();
    };
    p.showLocationsTab = e.showLocationsTab ? e.showLocationsTab : [] {
        platform::NotificationCenter::defaultCenter().post(QStringLiteral("OnCountryListFromDashboard"));
    };
    p.showPreferencesTab = e.showPreferencesTab;
    p.setIsFromDetail = e.setIsFromDetail;
    p.center = e.center;
    p.runTimer = e.runTimer;
    // The order matters: first the values derived from `e`, then the shell's own way to the
    // preferences, and adjustDetails last so that its changes win. The favourite callbacks are
    // copied after all that, so the tile uses the adjusted ones too.
    ConnectionDetailsEnvironment detailsEnvironment = ConnectionDetailsEnvironment::from(e);
    if (e.showPreferencesTab) detailsEnvironment.showPreferences = e.showPreferencesTab;
    if (e.adjustDetails) e.adjustDetails(detailsEnvironment);
    // The tile's star stores as the connected-location panel's does.
    p.addFavorite = detailsEnvironment.addFavorite;
    p.removeFavorite = detailsEnvironment.removeFavorite;
    // `p` is moved from here, so every collaborator of the panel has to be set above this line.
    panel_ = new ConnectionComponentsController(std::make_unique<ConnectionPanelPresenter>(std::move(p)),
                                                button_, this);
    panel_->setConnectionDetails(new ConnectionDetailsController(std::move(detailsEnvironment)));

    // The lower area's pages.
    DashboardRecentModel::Collaborators connects;
    // Copied into both the recent and the first-use page, so that a connect from either one
    // behaves alike.
    connects.kyrel = e.kyrel;
    connects.dedicatedIPDetail = e.dedicatedIPDetail;
    connects.showRefusal = e.showConnectRefusal;
    // Falls back to the plain refusal dialog when no richer one is given. That dialog knows codes
    // only: a refusal with code 701 is passed on, one with code 0 is dropped.
    if (!connects.showRefusal && e.showRefusal)
        connects.showRefusal = [show = e.showRefusal](const ConnectRefusal &refusal) {
            if (refusal.code > 0) show(refusal.code); // the account refusals
        };
    connects.center = e.center;

    DashboardRecentPresenter::Collaborators r;
    r.model = connects;
    r.recents = e.recents;
    r.canConnect = e.canConnect;
    r.automaticProtocol = e.automaticProtocol;
    r.selectedProtocol = e.selectedProtocol;
    r.showDedicatedProtocolNotSupported = e.showDedicatedProtocolNotSupported;
    r.showDedicatedIPInUse = e.showDedicatedIPInUse;
    r.fetchDedicatedIPStatus = e.fetchDedicatedIPStatus;
    r.killSession = e.killDedicatedSession;
    r.showDedicatedIPStatusFailed = e.showDedicatedIPStatusFailed;
    r.center = e.center;

    DashboardFirstPresenter::Collaborators f;
    f.model = connects;
    f.appDefaults = e.appDefaults;
    f.fetchRecommendedLocation = [kyrel] {
        if (kyrel) kyrel->fetchRecommendedLocation();
    };
    f.canConnect = e.canConnect;
    f.center = e.center;

    ConnectionBottomPresenter::Collaborators b;
    b.vpn = e.vpn;
    b.recents = e.recents;
    b.center = e.center;

    auto *first = new DashboardFirstController(std::make_unique<DashboardFirstPresenter>(std::move(f)), e.localized);
    auto *recent =
        new DashboardRecentController(std::make_unique<DashboardRecentPresenter>(std::move(r)), e.localized);
    // Borrows the panel's presenter instead of owning one, so panel_ has to be built before this
    // page.
    auto *cancel = new DashboardCancelController(&panel_->presenter(), e.localized);
    auto *bottomArea = new QWidget(this);
    bottomArea->setObjectName(QStringLiteral("bottomArea"));
    auto *bottomLayout = new QVBoxLayout(bottomArea);
    bottomLayout->setContentsMargins(20, 0, 20, 14);
    bottom_ = new ConnectionBottomController(std::make_unique<ConnectionBottomPresenter>(std::move(b)), first, recent,
                                             cancel, bottomArea);
    bottomLayout->addWidget(bottom_);
    // The area takes no room while it shows no page (once the last one has gone).
    bottomArea->setVisible(bottom_->needsRoom());
    // The signal tells of changes only, hence the explicit setVisible() above for the starting
    // state.
    connect(bottom_, &ConnectionBottomController::needsRoomChanged, bottomArea,
            [this, bottomArea] { bottomArea->setVisible(bottom_->needsRoom()); });

    // A QWidget subclass paints a stylesheet background only with this attribute. The `#` selector
    // keeps the colour from spreading to the child widgets.
    setAttribute(Qt::WA_StyledBackground, true);
    ui::setThemedStyleSheet(this, QStringLiteral("#dashboardScreen { background-color: @WindowBackground; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(panel_, 1);
    layout->addWidget(bottomArea);
    if (e.makeBanner)
        if (QWidget *banner = e.makeBanner(this)) layout->addWidget(banner);

    // The feedback button floats in the bottom-right corner of the coloured
    // area, under the pause menu.
    card_ = panel_->findChild<QWidget *>(QStringLiteral("ConnectBackgroundView"));
    // Without defaults there is no feedback at all and feedback_ stays null, which is why
    // placeFeedback() and eventFilter() check it.
    if (e.appDefaults) {
        feedback_ = new FeedbackContainerController(feedbackEnvironment(e), panel_);
        // stackUnder() works between siblings; the menu is a direct child of panel_, so the
        // feedback button has to be one as well.
        if (auto *menu = panel_->findChild<QWidget *>(QStringLiteral("pauseMenu"))) feedback_->stackUnder(menu);
        if (card_) card_->installEventFilter(this);
        // The open details leave the coloured area too small for the panel.
        panel_->detailsContainer()->installEventFilter(this);
        // The rating panel leaves every text readable and every control
        // clickable (the connect button, the address and traffic, the pause
        // menu), and stays in the coloured area where that has room.
        feedback_->setKeepClear([this] { return feedbackKeepClear(); });
        // In panel_'s coordinates, like the rectangles from feedbackKeepClear(), so that the two
        // can be compared.
        feedback_->setPlacementArea([this] {
            return card_ ? QRect(card_->mapTo(panel_, QPoint(0, 0)), card_->size()) : panel_->rect();
        });
        // Queued so that it runs after the panel's own render(), which is connected directly to
        // the same signal. Placed at once, the rating panel could be measured against the previous
        // texts and visibility.
        connect(&panel_->presenter(), &ConnectionPanelPresenter::viewStateChanged, feedback_,
                [this] { feedback_->placePanel(); }, Qt::QueuedConnection);
        placeFeedback();
    }
}

QList<QRect> DashboardScreen::feedbackKeepClear() const {
    QList<QRect> areas;
    for (QWidget *widget : panel_->findChildren<QWidget *>()) {
        // Hidden widgets block nothing, so before the screen is first shown the list comes out
        // empty.
        if (!widget->isVisible() || widget == feedback_ || feedback_->isAncestorOf(widget)) continue;
        bool inPanel = false; // the rating panel's own parts (also one still closing)
        // Walks up from the widget to panel_ and stops at the first rating panel on the way.
        // Without this the panel would try to keep clear of its own buttons.
        for (QWidget *up = widget; up && up != panel_ && !inPanel; up = up->parentWidget())
            inPanel = qobject_cast<DashboardFeedbackController *>(up) != nullptr;
        if (inPanel) continue;
        // Labels count with their drawn text, controls with their whole rectangle. Plain
        // containers match neither branch and are left out on purpose: ConnectBackgroundView alone
        // would otherwise block the entire coloured area. A label without text, such as one
        // showing a picture, adds nothing.
        if (const auto *label = qobject_cast<QLabel *>(widget)) {
            if (!label->text().isEmpty()) areas.append(textArea(label, panel_));
        } else if (qobject_cast<QAbstractButton *>(widget) || (widget->focusPolicy() & Qt::TabFocus)) {
            areas.append(QRect(widget->mapTo(panel_, QPoint(0, 0)), widget->size()));
        }
    }
    return areas;
}

void DashboardScreen::placeFeedback() {
    if (!feedback_ || !card_) return;
    constexpr int kMargin = 14;
    // bottomRight() is the last pixel inside, hence the + 1 below. For a card 400 wide at x = 0
    // and a button 40 wide: 399 - 14 - 40 + 1 = 346, so the button covers 346 to 385 and leaves 14
    // pixels free.
    const QPoint corner = card_->mapTo(panel_, card_->rect().bottomRight());
    feedback_->move(corner.x() - kMargin - feedback_->width() + 1, corner.y() - kMargin - feedback_->height() + 1);
}

bool DashboardScreen::eventFilter(QObject *watched, QEvent *event) {
    // Watches without consuming: whatever happens here, the event still goes on to its widget
    // through the base call.
    if (watched == card_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) placeFeedback();
    if (feedback_ && watched == panel_->detailsContainer() && event->type() == QEvent::Show)
        feedback_->dismissPanel();
    return QWidget::eventFilter(watched, event);
}

// Makes a separate model that shares the VPN, facade and defaults with the screen through shared
// pointers, so the popover works whether or not a dashboard has been built.
std::unique_ptr<StatusMenuModel> makeStatusMenuModel(const DashboardEnvironment &e) {
    StatusMenuModel::Collaborators c;
    c.kyrel = e.kyrel;
    c.vpn = e.vpn;
    c.appDefaults = e.appDefaults;
    c.selectedProtocol = e.selectedProtocol;
    auto set = e.setLastVPNStateConnected;
    c.clearLastVPNStateConnected = [set] {
        if (set) set(false);
    };
    c.center = e.center;
    return std::make_unique<StatusMenuModel>(std::move(c));
}

void registerDashboardScreens(ui::ControllerRegistry &registry,
                              std::function<DashboardEnvironment()> makeEnvironment) {
    registry.registerController(QString::fromLatin1(kDashboardStoryboard),
                                QString::fromLatin1(kDashboardIdentifier),
                                [makeEnvironment]() -> std::unique_ptr<QWidget> {
                                    // The environment is made here, at each instantiation, so
                                    // registering the screen does not yet touch any of the
                                    // collaborators.
                                    return std::make_unique<DashboardScreen>(
                                        makeEnvironment ? makeEnvironment() : applicationEnvironment());
                                });
}

} // namespace vorlan::dashboard
