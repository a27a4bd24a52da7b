#include "app/shell/Screens.h"

#include "app/foundation/Localized.h"
#include "app/foundation/NotificationNames.h"
#include "app/shell/NotificationBar.h"
#include "app/shell/StatusIcons.h"
#include "app/shell/TabsSidebar.h"
#include "app/ui/ControllerRegistry.h"
#include "app/ui/Palette.h"
#include "app/vpn/KyrelTypes.h"
#include "platform/Dispatch.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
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

QString textOr(const char *key, const char *fallback) {
    const QString text = foundation::localized(key);
    return text == QString::fromLatin1(key) ? QString::fromLatin1(fallback) : text;
}

void onMainThread(QObject *context, std::function<void()> work) {
    if (QThread::currentThread() == context->thread()) {
        work();
        return;
    }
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
    setWindowTitle(QStringLiteral("Vorlan VPN"));
    setWindowIcon(QIcon(logoPixmap(64)));
    setFixedSize(kContentWidth, kContentHeight);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ui::setThemedStyleSheet(this, QStringLiteral("#mainWindow { background-color: @WindowBackground; }"));
}

void MainWindowController::setContentViewController(std::unique_ptr<QWidget> controller) {
    if (content_) {
        layout()->removeWidget(content_);
        content_->deleteLater();
        content_ = nullptr;
    }
    if (!controller) return;
    content_ = controller.release();
    content_->setParent(this);
    layout()->addWidget(content_);
    content_->show();
}

void MainWindowController::closeEvent(QCloseEvent *event) {
    // The window is hidden, never closed: the tray item brings it back.
    event->ignore();
    hide();
}

SplashViewController::SplashViewController(Schedule schedule, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("splash"));
    setAttribute(Qt::WA_StyledBackground, true);
    ui::setThemedStyleSheet(
        this,
        QStringLiteral("#splash { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 @SplashStart,"
                       " stop:1 @SplashEnd); } QLabel { color: @TextOnTheme; background: transparent; }"));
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
    auto *tagline = new QLabel(textOr("splash.tagline", "Private. Fast. Yours."), this);
    tagline->setObjectName(QStringLiteral("taglineLabel"));
    tagline->setAlignment(Qt::AlignCenter);
    tagline->setStyleSheet(QStringLiteral("font-size: 14px;"));
    layout->addWidget(logo);
    layout->addSpacing(12);
    layout->addWidget(title);
    layout->addWidget(tagline);
    layout->addStretch(1);
    if (QWidget *window = this->window(); window && window != this)
        window->setFixedSize(kContentWidth, kContentHeight);

    if (!schedule) {
        schedule = [](std::chrono::milliseconds delay, std::function<void()> work) {
            platform::DispatchQueue::main()->asyncAfter(delay, std::move(work));
        };
    }
    QPointer<SplashViewController> self(this);
    schedule(std::chrono::milliseconds(3000), [self] {
        if (!self) return;
        auto *window = qobject_cast<MainWindowController *>(self->window());
        if (!window || window == static_cast<QWidget *>(self.data())) return;
        auto next = ui::ControllerRegistry::shared().instantiate(QString::fromLatin1(kMainStoryboard),
                                                                 QString::fromLatin1(kLoginStoryboardID));
        if (!next) return; // the splash stays
        window->setContentViewController(std::move(next.value()));
    });
}

QWidget *makePlaceholderScreen(const QString &objectName, const QString &title, const QString &subtitle,
                               QWidget *parent) {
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

AppMainViewController::AppMainViewController(StatusMenuFactory makeStatusMenu, QWidget *parent)
    : QWidget(parent), makeStatusMenu_(std::move(makeStatusMenu)) {
    setObjectName(QStringLiteral("appMain"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    tabs_ = new TabsViewController(this);
    row->addWidget(tabs_);
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bar_ = new NotificationBarController(this);
    column->addWidget(bar_);
    dashboard_ = new DashboardViewController(this);
    const struct {
        const char *name, *title;
    } screens[kMainTabCount] = {
        {"dashboardScreen", "Home"},
        {"locationsScreen", "Locations"},
        {"notificationsScreen", "Notifications"},
        {"supportScreen", "Support"},
        {"profileScreen", "Profile"},
        {"referFriendScreen", "Refer a friend"},
        {"otherDevicesScreen", "Other devices"},
        {"preferencesScreen", "Preferences"},
        {"menuScreen", "Menu"},
        {"aboutScreen", "About"},
    };
    // Screens other parts of the application registered; stand-ins for the rest.
    const std::map<MainTab, const char *> registered = {{MainTab::Dashboard, "dashboardScreen"},
                                                        {MainTab::Profile, "ProfileViewController"},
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
            QString::fromLatin1(screen.name), QString::fromLatin1(screen.title),
            textOr("screen.coming", "This screen arrives with its own part of the application."),
            dashboard_));
    }
    column->addWidget(dashboard_, 1);
    row->addLayout(column, 1);
    connect(tabs_, &TabsViewController::menuClicked, this, &AppMainViewController::menuClick);

    auto &center = platform::NotificationCenter::defaultCenter();
    loginToken_ = center.addObserver(QString::fromLatin1(foundation::notifications::kLoggedInChanged),
                                     [this](const platform::Notification &n) {
                                         const bool *in = n.objectAs<bool>();
                                         if (!in) return;
                                         const bool signedIn = *in;
                                         onMainThread(this, [this, signedIn] {
                                             if (signedIn) {
                                                 createStatusMenuIfNeeded();
                                                 tabs_->selectTab(tabs_->buttonFor(MainTab::Dashboard));
                                             } else {
                                                 tabs_->selectTab(tabs_->buttonFor(MainTab::Dashboard));
                                                 statusMenu_.reset();
                                             }
                                         });
                                     });
    stateToken_ = center.addObserver(
        QString::fromLatin1(vpn::notifications::kVPNState), [this](const platform::Notification &n) {
            const auto *info = n.objectAs<vpn::ConnectionInfo>();
            if (!info || info->state != vpn::KyrelConnectionState::Connecting) return;
            onMainThread(this, [this] { tabs_->selectTab(tabs_->buttonFor(MainTab::Dashboard)); });
        });
}

AppMainViewController::~AppMainViewController() = default;

void AppMainViewController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    createStatusMenuIfNeeded();
}

void AppMainViewController::createStatusMenuIfNeeded() {
    if (!statusMenu_ && makeStatusMenu_) statusMenu_ = makeStatusMenu_();
}

bool AppMainViewController::sideMenuOpen() const {
    return tabs_->maximumWidth() == 140;
}

void AppMainViewController::menuClick() {
    const bool open = tabs_->maximumWidth() == 140;
    auto *animation = new QPropertyAnimation(tabs_, "maximumWidth", tabs_);
    animation->setDuration(300);
    animation->setEasingCurve(open ? QEasingCurve::InQuad : QEasingCurve::OutQuad);
    animation->setStartValue(tabs_->maximumWidth());
    animation->setEndValue(open ? 0 : 140);
    tabs_->setMinimumWidth(0);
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
    addWidget(signIn.release());
    addWidget(main.release());
    addWidget(update.release());
    setCurrentIndex(static_cast<int>(InitialTab::SignIn));
    // Statuses may come on any thread; routing always happens on the main loop.
    QPointer<InitialViewController> self(this);
    model_->statusChanged = [self](const InitialStatus &status) {
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, status] {
                if (self) self->route(status);
            },
            Qt::QueuedConnection);
    };
    remindToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("RemindMeLaterClicked"), [this](const platform::Notification &) {
            const bool signedIn = preference_ ? foundation::User().loggedIn() : false;
            setCurrentIndex(static_cast<int>(signedIn ? InitialTab::Main : InitialTab::SignIn));
        });
}

InitialViewController::~InitialViewController() {
    model_->statusChanged = nullptr;
}

void InitialViewController::showEvent(QShowEvent *event) {
    QStackedWidget::showEvent(event);
    checkDataStoreOnFirstAppearance();
}

void InitialViewController::checkDataStoreOnFirstAppearance() {
    if (checkedDataStore_) return;
    checkedDataStore_ = true;
    if (model_->checkDataStoreVersion() && alerts_) {
        alerts_->present(notice("dataStoreUpgraded", "data.store.version.upgraded.alert.title",
                                "data.store.version.upgraded.alert.message"),
                         {});
    }
}

void InitialViewController::route(const InitialStatus &status) {
    RoutingInput input;
    input.selected = static_cast<InitialTab>(currentIndex());
    input.showDashboard = model_->showDashboard();
    if (preference_) {
        input.automaticallyCheckForUpdate = preference_->automaticallyCheckForUpdate();
        input.manuallyCheckForUpdate = preference_->manuallyCheckForUpdate();
    }
    const RoutingDecision decision = shell::route(status, input);
    if (decision.clearManualCheck && preference_) preference_->setManuallyCheckForUpdate(false);
    if (decision.dismissAttachedSheet && alerts_) alerts_->dismissAttachedSheet();
    if (decision.fillUpdateScreen) {
        updateInfo_ = decision.fillUpdateScreen;
        if (QWidget *update = widget(static_cast<int>(InitialTab::Update))) {
            update->setProperty("forceUpdate", false);
            update->setProperty("availableVersion", updateInfo_->version);
            update->setProperty("releaseNote", updateInfo_->releaseNote);
            update->setProperty("downloadUrl", updateInfo_->downloadUrl);
            update->setProperty("appHash", updateInfo_->appHash);
        }
    }
    if (alerts_ && decision.alert == RoutingDecision::Alert::UpToDate)
        alerts_->present(notice("upToDate", "update.upto-date.alert.title", "update.upto-date.alert.message"),
                         {});
    if (alerts_ && decision.alert == RoutingDecision::Alert::UpdateAvailableWhileConnected)
        alerts_->present(
            notice("updateAvailable", "update.available.alert.title", "update.available.alert.message"), {});
    if (decision.select) setCurrentIndex(static_cast<int>(*decision.select));
}

} // namespace vorlan::shell
