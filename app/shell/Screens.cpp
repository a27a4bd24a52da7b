/*
 * Carries the user from launch to the working screens inside one fixed-size window. The splash
 * waits, then has the controller registry make the login controller and gives it to the window in
 * its own place. The routing screen stacks sign-in, main and update pages; each status from its
 * model is queued to the GUI thread, turned into a decision and applied there. The main container
 * listens for login and VPN state notifications, which pick a tab and create or drop the status
 * menu. Widgets belong to the GUI thread, so work that may start elsewhere is posted to it, with a
 * guarded pointer in case the widget has gone by then.
 */
#include "app/shell/Screens.h"

#include "app/account/ProfileModel.h"
#include "app/account/UserAuthentication.h"
#include "app/account/screens/AccountScreens.h"
#include "app/account/screens/SwitchAccount.h"
#include "app/foundation/Localized.h"
#include "app/foundation/NotificationNames.h"
#include "app/shell/NotificationBar.h"
#include "app/shell/StatusIcons.h"
#include "app/shell/TabsSidebar.h"
#include "app/ui/Alert.h"
#include "app/ui/ControllerRegistry.h"
#include "app/ui/Palette.h"
#include "app/ui/Sheet.h"
#include "app/vpn/KyrelTypes.h"
#include "platform/Dispatch.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScreen>
#include <QShortcut>
#include <QThread>
#include <QVBoxLayout>
#include <map>

namespace vorlan::shell {

namespace {
// A one-button notice of the routing screen, texts looked up by key.
ui::AlertRequest notice(const char *identifier, const char *titleKey, const char *messageKey) {
    ui::AlertRequest request;
    request.identifier = QString::fromLatin1(identifier);
    request.title = foundation::localized(titleKey);
    request.message = foundation::localized(messageKey);
    request.style = ui::AlertStyle::Informational;
    return request;
}
} // namespace

namespace {


// Runs the work at once when the caller is already on the context's thread, and otherwise posts it
// to that thread's event loop. A caller can therefore not tell whether the work is done on return,
// and whatever the work captures must outlive the call.
void onMainThread(QObject *context, std::function<void()> work) {
    if (QThread::currentThread() == context->thread()) {
        work();
        return;
    }
    // The context may be destroyed between posting and running, so the guard is tested again just
    // before the work.
    QPointer<QObject> guard(context);
    QMetaObject::invokeMethod(
        context,
        [guard, work] {
            if (guard) work();
        },
        Qt::QueuedConnection);
}

} // namespace

MainWindowController::MainWindowController(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("VORLAN VPN"));
    setWindowIcon(QIcon(logoPixmap(64)));
    // The fixed size also serves setFrameAutosaveName, which reads size() to judge a stored
    // position before the window has been shown.
    setFixedSize(kContentWidth, kContentHeight);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The selector matches the object name set above, which keeps this background from cascading
    // into the content widgets.
    ui::setThemedStyleSheet(this, QStringLiteral("#mainWindow { background-color: @WindowBackground; }"));
}

// When QWidget's own destructor hides a visible window, the hideEvent override is no longer
// reached, so the position is stored here.
MainWindowController::~MainWindowController() {
    saveFrame();
}

// Remembers where to store the position, then tries to restore one. The stored text is "x,y":
// "120,80" moves the window to (120, 80), while a missing key, a third part or a part that is no
// number leaves the window where it is. The name and defaults are kept even then, so later saves
// still work.
void MainWindowController::setFrameAutosaveName(const QString &name,
                                                std::shared_ptr<platform::UserDefaults> defaults) {
    autosaveName_ = name;
    autosaveDefaults_ = std::move(defaults);
    if (!autosaveDefaults_ || name.isEmpty()) return;
    const QStringList parts = autosaveDefaults_->stringForKey(name).value_or(QString()).split(QLatin1Char(','));
    if (parts.size() != 2) return;
    bool xOk = false, yOk = false;
    const QPoint position(parts[0].toInt(&xOk), parts[1].toInt(&yOk));
    if (!xOk || !yOk) return;
    // A screen that is gone since would put the window out of reach.
    const QRect frame(position, size());
    for (const QScreen *screen : QGuiApplication::screens()) {
        // Any overlap is enough: on a screen 1920 wide starting at 0, a stored x of 1900 is
        // accepted with 20 pixels showing, and 1920 is refused. If no screen matches, the default
        // placement stands.
        if (screen->availableGeometry().intersects(frame)) {
            move(position);
            return;
        }
    }
}

// Before the first show pos() is not a place the user has seen, and saving it would overwrite the
// stored one. Both pos() and move() count the window's frame, so saving and restoring does not
// make the window drift.
void MainWindowController::saveFrame() const {
    if (!autosaveDefaults_ || autosaveName_.isEmpty() || !placed_) return;
    autosaveDefaults_->setString(autosaveName_, QStringLiteral("%1,%2").arg(pos().x()).arg(pos().y()));
}

void MainWindowController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    placed_ = true;
}

void MainWindowController::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    saveFrame();
}

// Takes ownership of the new content and drops the old; a null controller just empties the window.
void MainWindowController::setContentViewController(std::unique_ptr<QWidget> controller) {
    if (content_) {
        layout()->removeWidget(content_);
        // Deletion waits for the event loop because the call can come from the old content's own
        // code, as it does when the splash replaces itself.
        content_->deleteLater();
        content_ = nullptr;
    }
    if (!controller) return;
    content_ = controller.release();
    content_->setParent(this);
    layout()->addWidget(content_);
    // setParent leaves a widget hidden, and a child added to a window already on screen is not
    // shown by itself.
    content_->show();
}

void MainWindowController::setCloseWithoutTray(std::function<bool()> trayShown, std::function<void()> quit) {
    trayShown_ = std::move(trayShown);
    quit_ = std::move(quit);
}

void MainWindowController::closeEvent(QCloseEvent *event) {
    // The window is hidden, never closed: the tray item brings it back.
    event->ignore();
    // Without a trayShown_ callback the window simply hides, as if the tray item were there.
    if (trayShown_ && !trayShown_()) {
        // Nothing would bring a hidden window back: quit (the window stays
        // while a connection's quit question is open).
        if (quit_) quit_();
        return;
    }
    // This also raises hideEvent, which stores the position.
    hide();
}

SplashViewController::SplashViewController(Schedule schedule, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("splash"));
    // The gradient is painted by paintEvent, not by the style sheet.
    ui::setThemedStyleSheet(this, QStringLiteral("QLabel { color: @TextOnTheme; background: transparent; }"));
    // The gradient's colours are read from the palette while painting, so a new theme needs a
    // repaint to appear.
    ui::onThemeChange(this, [this] { update(); });
    auto *layout = new QVBoxLayout(this);
    layout->addStretch(1);
    auto *logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setPixmap(lightLogoPixmap(96));
    logo->setAlignment(Qt::AlignCenter);
    auto *title = new QLabel(QStringLiteral("VORLAN VPN"), this);
    title->setObjectName(QStringLiteral("titleLabel"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size: 30px; font-weight: bold; letter-spacing: 2px;"));
    auto *tagline = new QLabel(foundation::localizedOr("splash.tagline", "Private. Fast. Yours."), this);
    tagline->setObjectName(QStringLiteral("taglineLabel"));
    tagline->setAlignment(Qt::AlignCenter);
    tagline->setStyleSheet(QStringLiteral("font-size: 14px;"));
    layout->addWidget(logo);
    layout->addSpacing(12);
    layout->addWidget(title);
    layout->addWidget(tagline);
    layout->addStretch(1);
    // window() returns the widget itself when it has no parent, and in that case there is no outer
    // window to size.
    if (QWidget *window = this->window(); window && window != this)
        window->setFixedSize(kContentWidth, kContentHeight);

    // A caller may pass its own scheduler, for example to run the hand-over without the wait; the
    // main queue is the default.
    if (!schedule) {
        schedule = [](std::chrono::milliseconds delay, std::function<void()> work) {
            platform::DispatchQueue::main()->asyncAfter(delay, std::move(work));
        };
    }
    QPointer<SplashViewController> self(this);
    // The splash may be gone before the three seconds are up, and then nothing happens. The window
    // is looked up when the timer fires, not now, so the splash can be put into its window after
    // it is made.
    schedule(std::chrono::milliseconds(3000), [self] {
        if (!self) return;
        auto *window = qobject_cast<MainWindowController *>(self->window());
        if (!window || window == static_cast<QWidget *>(self.data())) return;
        auto next = ui::ControllerRegistry::shared().instantiate(QString::fromLatin1(kMainStoryboard),
                                                                 QString::fromLatin1(kLoginStoryboardID));
        if (!next) return; // the splash stays
        // This schedules the splash for deletion, so nothing after it should rely on the splash.
        window->setContentViewController(std::move(next.value()));
    });
}

void SplashViewController::paintEvent(QPaintEvent *) {
    // Diagonal, corner to corner. Filled in bands: Qt spreads a gradient fill
    // taller than about a hundred lines over a pool of threads, which the
    // first window of the application does not need.
    QLinearGradient fill(QPointF(0, 0), QPointF(width(), height()));
    fill.setColorAt(0, ui::Palette::shared().color(QStringLiteral("SplashStart")));
    fill.setColorAt(1, ui::Palette::shared().color(QStringLiteral("SplashEnd")));
    QPainter painter(this);
    constexpr int kBand = 64;
    // Each band uses the same brush with end points in widget coordinates, so the bands join
    // without a seam. A height of 500 gives seven bands of 64 and a last one of 52; std::min cuts
    // that last one to fit.
    for (int y = 0; y < height(); y += kBand) painter.fillRect(QRect(0, y, width(), std::min(kBand, height() - y)), fill);
}

QWidget *makePlaceholderScreen(const QString &objectName, const QString &title, const QString &subtitle,
                               QWidget *parent) {
    // The labels are children of the screen, so deleting it frees them too. Without a parent the
    // caller owns the result.
    auto *screen = new QWidget(parent);
    screen->setObjectName(objectName);
    auto *layout = new QVBoxLayout(screen);
    layout->setContentsMargins(32, 32, 32, 32);
    auto *heading = new QLabel(title, screen);
    heading->setObjectName(QStringLiteral("titleLabel"));
    ui::setThemedStyleSheet(heading, QStringLiteral("font-size: 22px; font-weight: bold; color: @Text;"));
    auto *text = new QLabel(subtitle, screen);
    text->setObjectName(QStringLiteral("subtitleLabel"));
    text->setWordWrap(true);
    ui::setThemedStyleSheet(text, QStringLiteral("font-size: 13px; color: @SecondaryText;"));
    layout->addWidget(heading);
    layout->addWidget(text);
    layout->addStretch(1);
    return screen;
}

// Builds the sidebar beside a column of notification bar and dashboard, fills the dashboard with
// one page per tab, and then subscribes to login and VPN state changes. The tabs and the menu bar
// have to exist before the subscriptions, whose handlers use them.
AppMainViewController::AppMainViewController(StatusMenuFactory makeStatusMenu, QWidget *parent)
    : QWidget(parent), makeStatusMenu_(std::move(makeStatusMenu)) {
    setObjectName(QStringLiteral("appMain"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    menuBar_ = new QMenuBar(this);
    menuBar_->setObjectName(QStringLiteral("windowMenuBar"));
    menuBar_->hide(); // signed out: nothing to offer
    row->setMenuBar(menuBar_);
    tabs_ = new TabsViewController(this);
    row->addWidget(tabs_);
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bar_ = new NotificationBarController(this);
    column->addWidget(bar_);
    dashboard_ = new DashboardViewController(this);
    // The stand-ins' headings are the sidebar's texts, so they read in the
    // chosen language too.
    const struct {
        // Row order matters: the loop below casts the row index to MainTab, so a new tab needs its
        // row at the position of its enum value.
        const char *name, *titleKey, *title;
    } screens[kMainTabCount] = {
        {"dashboardScreen", "tab.home", "Home"},
        {"locationsScreen", "tab.locations", "Locations"},
        {"notificationsScreen", "screen.notifications", "Notifications"},
        {"supportScreen", "tab.support", "Support"},
        {"profileScreen", "tab.profile", "Profile"},
        {"referFriendScreen", "tab.refer.friend", "Refer a friend"},
        {"otherDevicesScreen", "tab.other.devices", "Other devices"},
        {"preferencesScreen", "tab.preferences", "Preferences"},
        {"menuScreen", "tab.menu", "Menu"},
        {"aboutScreen", "screen.about", "About"},
    };
    // Screens other parts of the application registered; stand-ins for the rest.
    const std::map<MainTab, const char *> registered = {{MainTab::Dashboard, "dashboardScreen"},
                                                        {MainTab::Locations, "ExploreTabViewController"},
                                                        {MainTab::Support1, "supportScreen"},
                                                        {MainTab::Notifications, "notificationsScreen"},
                                                        {MainTab::Profile, "ProfileViewController"},
                                                        {MainTab::ReferFriend, "referFriendScreen"},
                                                        {MainTab::SetupOtherDevices, "otherDevicesScreen"},
                                                        {MainTab::Prefences, "preferencesScreen"}};
    auto &registry = ui::ControllerRegistry::shared();
    for (int index = 0; index < kMainTabCount; ++index) {
        const auto &screen = screens[index];
        const auto it = registered.find(static_cast<MainTab>(index));
        if (it != registered.end() &&
            registry.contains(QString::fromLatin1(kMainStoryboard), QString::fromLatin1(it->second))) {
            auto made =
                registry.instantiate(QString::fromLatin1(kMainStoryboard), QString::fromLatin1(it->second));
            if (made.ok()) {
                dashboard_->addWidget(made.value().release());
                continue;
            }
        }
        dashboard_->addWidget(makePlaceholderScreen(
            QString::fromLatin1(screen.name), foundation::localizedOr(screen.titleKey, screen.title),
            foundation::localizedOr("screen.coming", "This screen arrives with its own part of the application."),
            dashboard_));
    }
    column->addWidget(dashboard_, 1);
    row->addLayout(column, 1);
    connect(tabs_, &TabsViewController::menuClicked, this, &AppMainViewController::menuClick);
    auto *toggle = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_B), this);
    toggle->setContext(Qt::WindowShortcut);
    connect(toggle, &QShortcut::activated, this, &AppMainViewController::menuClick);

    auto &center = platform::NotificationCenter::defaultCenter();
    loginToken_ = center.addObserver(QString::fromLatin1(foundation::notifications::kLoggedInChanged),
                                     [this](const platform::Notification &n) {
                                         const bool *in = n.objectAs<bool>();
                                         if (!in) return;
                                         // Copied out because the notification is passed by
                                         // reference and may be gone when posted work runs.
                                         const bool signedIn = *in;
                                         onMainThread(this, [this, signedIn] {
                                             if (signedIn) {
                                                 this->signedIn();
                                             } else {
                                                 tabs_->selectTab(tabs_->buttonFor(MainTab::Dashboard));
                                                 // The bar is emptied before the status menu it was
                                                 // filled from is destroyed. With statusMenu_ null
                                                 // again, the next sign-in builds a new one.
                                                 menuBar_->clear();
                                                 menuBar_->hide();
                                                 statusMenu_.reset();
                                             }
                                         });
                                     });
    stateToken_ = center.addObserver(
        QString::fromLatin1(vpn::notifications::kVPNState), [this](const platform::Notification &n) {
            const auto *info = n.objectAs<vpn::ConnectionInfo>();
            // Just the start of a connection brings the Dashboard forward; other states leave the
            // user on the current tab.
            if (!info || info->state != vpn::KyrelConnectionState::Connecting) return;
            onMainThread(this, [this] { tabs_->selectTab(tabs_->buttonFor(MainTab::Dashboard)); });
        });
}

AppMainViewController::~AppMainViewController() = default;

MainTab firstTabAfterSignIn(bool firstLogin, int userTestGroup, bool usableLastConnection) {
    return firstLogin && userTestGroup == 1 && !usableLastConnection ? MainTab::Locations : MainTab::Dashboard;
}

// Routes a sign-in by the optional callbacks. The test group and the last connection are asked for
// on a first login alone; otherwise they stay 0 and false, which gives the Dashboard. A first
// login in group 1 with no usable connection opens Locations and reports "GroupB"; with a usable
// one it opens the Dashboard and still reports "GroupB".
void AppMainViewController::signedIn() {
    createStatusMenuIfNeeded();
    const SignInRouting &r = signInRouting_;
    // Asked a single time and kept in a local, because asking is itself recorded and a second call
    // could answer differently.
    const bool first = r.isFirstLogin && r.isFirstLogin();
    const int group = first && r.userTestGroup ? r.userTestGroup() : 0;
    const bool usable = first && r.usableLastConnection && r.usableLastConnection();
    tabs_->selectTab(tabs_->buttonFor(firstTabAfterSignIn(first, group, usable)));
    if (first && r.trackActivation)
        r.trackActivation(group == 1 ? QStringLiteral("GroupB") : QStringLiteral("GroupA"));
}

void AppMainViewController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Covers a start without a login notification; once a menu exists the call does nothing.
    createStatusMenuIfNeeded();
    if (readinessCheck_) readinessCheck_();
}

void AppMainViewController::createStatusMenuIfNeeded() {
    if (statusMenu_ || !makeStatusMenu_) return;
    statusMenu_ = makeStatusMenu_();
    // If the factory gives nothing, the menu bar stays hidden and the next appearance or sign-in
    // tries again.
    if (!statusMenu_) return;
    statusMenu_->fillMenuBar(menuBar_);
    menuBar_->show();
}

// Compares the width actually reached, not menuOpening_, so partway through a move the answer is
// false in either direction.
bool AppMainViewController::sideMenuOpen() const {
    return tabs_->maximumWidth() == TabsViewController::kOpenWidth;
}

void AppMainViewController::menuClick() {
    // Closing leaves the rail with the menu button, never nothing: the
    // same button (or Ctrl+B) opens the sidebar again. A click while the
    // sidebar moves turns it round from where it is; the one animation
    // under way stops, so none ends later and undoes the other.
    menuOpening_ = !menuOpening_;
    const bool opening = menuOpening_;
    // An animation stopped before its end does not emit finished, so a closing that is turned
    // round does not collapse the sidebar afterwards. The pointer clears itself when the animation
    // is deleted.
    if (menuAnimation_) menuAnimation_->stop();
    // Opening restores the full layout before the sidebar widens, while closing keeps it until the
    // movement has ended, so the texts stay visible during both.
    if (opening) tabs_->setCollapsed(false);
    auto *animation = new QPropertyAnimation(tabs_, "maximumWidth", tabs_);
    menuAnimation_ = animation;
    animation->setDuration(300);
    animation->setEasingCurve(opening ? QEasingCurve::OutQuad : QEasingCurve::InQuad);
    // Starting from the current width avoids a jump. The duration is not scaled: turned round
    // halfway, the sidebar takes the full 300 ms for half the distance.
    animation->setStartValue(tabs_->maximumWidth());
    animation->setEndValue(opening ? TabsViewController::kOpenWidth : TabsViewController::kCollapsedWidth);
    if (!opening) {
        QPointer<TabsViewController> tabs(tabs_);
        connect(animation, &QPropertyAnimation::finished, tabs_, [tabs] {
            if (tabs) tabs->setCollapsed(true);
        });
    }
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

InitialViewController::InitialViewController(std::unique_ptr<InitialModel> model,
                                             std::unique_ptr<QWidget> signIn, std::unique_ptr<QWidget> main,
                                             std::unique_ptr<QWidget> update,
                                             std::shared_ptr<ui::AlertPresenter> alerts,
                                             std::shared_ptr<foundation::PreservedPreferences> preference,
                                             QWidget *parent)
    : QStackedWidget(parent), model_(std::move(model)), alerts_(std::move(alerts)),
      preference_(std::move(preference)) {
    setObjectName(QString::fromLatin1(kLoginStoryboardID));
    // The order of these three calls fixes the page indexes that InitialTab values are cast to;
    // swapping two would route to the wrong page. The stack takes ownership of each page.
    addWidget(signIn.release());
    addWidget(main.release());
    addWidget(update.release());
    setCurrentIndex(static_cast<int>(InitialTab::SignIn));
    // Statuses may come on any thread; routing always happens on the main loop.
    QPointer<InitialViewController> self(this);
    model_->statusChanged = [self](const InitialStatus &status) {
        if (!self) return;
        // Queued even when the status arrives on the GUI thread, so route does not run inside the
        // model's own callback. The status is copied into the work.
        QMetaObject::invokeMethod(
            self.data(),
            [self, status] {
                if (self) self->route(status);
            },
            Qt::QueuedConnection);
    };
    remindToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("RemindMeLaterClicked"), [this](const platform::Notification &) {
            // Postponing an update leaves the update page for the one that fits the login state;
            // without preferences the user counts as signed out.
            const bool signedIn = preference_ ? foundation::User().loggedIn() : false;
            setCurrentIndex(static_cast<int>(signedIn ? InitialTab::Main : InitialTab::SignIn));
        });
    accountsToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("ShowVPNAccountsNotification"), [self](const platform::Notification &) {
            if (!self) return;
            // Queued so that the chooser opens from the event loop and not inside the poster's
            // call.
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (self) self->switchAccount();
                },
                Qt::QueuedConnection);
        });
}

void InitialViewController::switchAccount() {
    if (model_->isConnectedOrConnecting()) {
        if (alerts_) alerts_->present(notice("alreadyConnected", "vpn.connected", "vpn.already-connected"), {});
        return;
    }
    auto made = ui::ControllerRegistry::shared().instantiate(
        QString::fromLatin1(account::screens::kSwitchAccountStoryboard),
        QString::fromLatin1(account::screens::kSwitchAccountID));
    if (!made) return;
    auto *chooser = qobject_cast<account::screens::SwitchAccountViewController *>(made.value().get());
    // Ownership is still with the result here, so a controller of another type is deleted on
    // return; it is released only after the cast has succeeded.
    if (!chooser) return;
    made.value().release(); // the sheet deletes itself when it ends
    auto delegate = std::make_shared<account::screens::AccountSelectionDelegate>();
    QPointer<InitialViewController> self(this);
    // The choice may come after this screen has gone, and is then dropped.
    delegate->didSelectAccount = [self](const account::VPNAccount &chosen) {
        if (self) self->didSelectAccount(chosen);
    };
    chooser->model().delegate = delegate;
    ui::presentAsSheet(chooser, window());
}

// Fetches the password for the chosen account and, once that succeeds, refreshes the profile. On a
// password failure the alert is handed a callback that runs this method again for the same
// account, so the user can retry without choosing anew.
void InitialViewController::didSelectAccount(const account::VPNAccount &chosen) {
    QPointer<InitialViewController> self(this);
    account::UserAuthentication::makeDefault()->fetchVPNPassword(
        chosen, [self, chosen](account::LoginResult<QString> result) {
            if (!self) return;
            if (result.ok()) {
                // Storing and announcing the account is the fetch's own work.
                auto profile = account::ProfileModel::make();
                // The result is not used; the callback captures the model to keep it alive while
                // the request is under way.
                profile->fetchProfile([profile](Result<account::ProfileResponseModel>) {});
                return;
            }
            using Kind = account::LoginError::Kind;
            const Kind kind = result.error->kind;
            // Failures of other kinds end here without an alert.
            if (kind != Kind::UnableToFetchPassword && kind != Kind::UnableToDecryptPassword) return;
            ui::Alert(self->alerts_)
                .showVPNPasswordFailed(foundation::AppScreen::Dashboard, result.error->asError(),
                                       account::UserAuthentication::makeDefault(), [self, chosen] {
                                           if (self) self->didSelectAccount(chosen);
                                       });
        });
}

InitialViewController::~InitialViewController() {
    // While the members are being destroyed the guarded pointers to this object are still set,
    // since they clear in the base destructor. Detaching the callback first keeps a late status
    // from reaching a half-destroyed screen.
    model_->statusChanged = nullptr;
}

void InitialViewController::showEvent(QShowEvent *event) {
    QStackedWidget::showEvent(event);
    checkDataStoreOnFirstAppearance();
}

void InitialViewController::checkDataStoreOnFirstAppearance() {
    if (checkedDataStore_) return;
    // Set before the check, so a later appearance, such as after the window was hidden, does not
    // repeat it.
    checkedDataStore_ = true;
    // The check stands left of the && on purpose: it has to run even when there is no presenter to
    // report the result.
    if (model_->checkDataStoreVersion() && alerts_) {
        alerts_->present(notice("dataStoreUpgraded", "data.store.version.upgraded.alert.title",
                                "data.store.version.upgraded.alert.message"),
                         {});
    }
}

// Collects the current page and preferences, asks for a decision and applies it step by step.
// Without preferences the two update settings keep the defaults of RoutingInput.
void InitialViewController::route(const InitialStatus &status) {
    RoutingInput input;
    input.selected = static_cast<InitialTab>(currentIndex());
    input.showDashboard = model_->showDashboard();
    if (preference_) {
        input.automaticallyCheckForUpdate = preference_->automaticallyCheckForUpdate();
        input.manuallyCheckForUpdate = preference_->manuallyCheckForUpdate();
    }
    // The qualifier is needed: inside the class the plain name finds this method and hides the
    // free function.
    const RoutingDecision decision = shell::route(status, input);
    // The request is used up here; the next status reads the setting as false.
    if (decision.clearManualCheck && preference_) preference_->setManuallyCheckForUpdate(false);
    // The old sheet goes before the alerts below are presented, otherwise the new alert could be
    // the one dismissed.
    if (decision.dismissAttachedSheet && alerts_) alerts_->dismissAttachedSheet();
    if (decision.fillUpdateScreen) {
        updateInfo_ = decision.fillUpdateScreen;
        // The page is held as a plain QWidget, so its data travels as dynamic properties, and a
        // missing page is skipped. The copy in updateInfo_ stays readable through
        // updateScreenInfo.
        if (QWidget *update = widget(static_cast<int>(InitialTab::Update))) {
            update->setProperty("forceUpdate", decision.forceUpdate);
            update->setProperty("availableVersion", updateInfo_->version);
            update->setProperty("releaseNote", updateInfo_->releaseNote);
            update->setProperty("downloadUrl", updateInfo_->downloadUrl);
            update->setProperty("appHash", updateInfo_->appHash);
        }
    }
    // The decision holds a single alert value, so at most one of these two notices appears.
    if (alerts_ && decision.alert == RoutingDecision::Alert::UpToDate)
        alerts_->present(notice("upToDate", "update.upto-date.alert.title", "update.upto-date.alert.message"),
                         {});
    if (alerts_ && decision.alert == RoutingDecision::Alert::UpdateAvailableWhileConnected)
        alerts_->present(
            notice("updateAvailable", "update.available.alert.title", "update.available.alert.message"), {});
    // Switching comes last, so the update page is already filled when it becomes visible. With no
    // selection the current page stays.
    if (decision.select) setCurrentIndex(static_cast<int>(*decision.select));
}

} // namespace vorlan::shell
