/*
 * Registers a factory for the routing screen and builds what that screen is made of: its model,
 * the main view, and the sign-in and update screens. Those last two come from the controller
 * registry when it can make them, else from the plain widgets built here. The factory reads the
 * shared environment when it runs, not at registration. Its steps depend on their order: the
 * session is loaded before the screens exist, observers are added before the update check, and the
 * caller's hook runs last.
 */
#include "app/shell/ShellControllers.h"

#include "app/api/AppManager.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/Localized.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/shell/Screens.h"
#include "app/shell/StatusIcons.h"
#include "app/ui/ControllerRegistry.h"
#include "app/ui/Palette.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vorlan::shell {

std::unique_ptr<QWidget> makeSignInPlaceholder(std::shared_ptr<SignInRoad> signIn) {
    auto screen = std::make_unique<QWidget>();
    screen->setObjectName(QStringLiteral("signInScreen"));
    screen->setAttribute(Qt::WA_StyledBackground, true);
    ui::setThemedStyleSheet(
        screen.get(),
        QStringLiteral(
            "#signInScreen { background-color: @WindowBackground; } QLabel { color: @Text; }"
            "QPushButton#signInButton { background-color: @ThemeColor; color: @TextOnTheme; border: none; "
            "border-radius: 8px;"
            " padding: 10px 36px; font-size: 14px; font-weight: bold; }"));
    auto *layout = new QVBoxLayout(screen.get());
    layout->addStretch(1);
    auto *logo = new QLabel(screen.get());
    // The pixmap is painted in the palette's colours of the moment and a style sheet cannot
    // recolour it, so a theme change has to draw it again.
    ui::onThemeChange(logo, [logo] { logo->setPixmap(logoPixmap(72)); });
    logo->setAlignment(Qt::AlignCenter);
    auto *title = new QLabel(foundation::localizedOr("login.title", "Welcome to VORLAN VPN"), screen.get());
    title->setObjectName(QStringLiteral("titleLabel"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size: 24px; font-weight: bold;"));
    auto *subtitle =
        new QLabel(foundation::localizedOr("login.subtitle", "Sign in with your VORLAN account to connect."), screen.get());
    subtitle->setAlignment(Qt::AlignCenter);
    ui::setThemedStyleSheet(subtitle, QStringLiteral("font-size: 13px; color: @SecondaryText;"));
    auto *button = new QPushButton(foundation::localizedOr("login.button", "Sign in"), screen.get());
    button->setObjectName(QStringLiteral("signInButton"));
    button->setCursor(Qt::PointingHandCursor);
    if (signIn) {
        // The road is the connection's context, so the connection ends with it. The lambda holds
        // it weakly because a strong pointer would keep the road alive as long as the button; the
        // locked copy keeps it alive until start() returns.
        QObject::connect(button, &QPushButton::clicked, signIn.get(),
                         [road = std::weak_ptr<SignInRoad>(signIn)] {
                             if (auto r = road.lock()) r->start();
                         });
        // Here the button is the context: the road can outlive this screen, and the raw button
        // pointer must not be used once the widget is gone.
        QObject::connect(signIn.get(), &SignInRoad::busyChanged, button,
                         [button](bool busy) { button->setEnabled(!busy); });
    }
    layout->addWidget(logo);
    layout->addSpacing(8);
    layout->addWidget(title);
    layout->addWidget(subtitle);
    layout->addSpacing(20);
    layout->addWidget(button, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return screen;
}

std::unique_ptr<QWidget> makeUpdatePlaceholder() {
    return std::unique_ptr<QWidget>(
        makePlaceholderScreen(QStringLiteral("updateScreen"), foundation::localizedOr("update.title", "Update available"),
                              foundation::localizedOr("update.subtitle", "A new version of VORLAN VPN is ready.")));
}

namespace {
// The account screens' sign-in when they are registered, else the stand-in.
std::unique_ptr<QWidget> makeSignInScreen(const std::shared_ptr<SignInRoad> &signIn) {
    auto &registry = ui::ControllerRegistry::shared();
    const QString storyboard = QString::fromLatin1(kMainStoryboard);
    const QString identifier = QStringLiteral("LoginViewController");
    if (registry.contains(storyboard, identifier)) {
        if (auto made = registry.instantiate(storyboard, identifier); made.ok())
            return std::move(made.value());
    }
    return makeSignInPlaceholder(signIn);
}
} // namespace

namespace {
// The settings' update screen when it is registered, else the stand-in.
std::unique_ptr<QWidget> makeUpdateScreen() {
    auto &registry = ui::ControllerRegistry::shared();
    const QString storyboard = QString::fromLatin1(kMainStoryboard);
    const QString identifier = QStringLiteral("UpdateViewController");
    // Same fallback as for sign-in: neither a missing nor a failing controller leaves the routing
    // screen without an update page.
    if (registry.contains(storyboard, identifier)) {
        if (auto made = registry.instantiate(storyboard, identifier); made.ok()) return std::move(made.value());
    }
    return makeUpdatePlaceholder();
}
} // namespace

SignInRouting signInRouting(std::shared_ptr<foundation::PreservedPreferences> preference) {
    SignInRouting r;
    // Without preferences even the two callbacks that do not read them are left as SignInRouting
    // starts out, so the caller gets the four together or not at all.
    if (!preference) return r;
    r.isFirstLogin = [preference] { return preference->isFirstLogin(); };
    r.userTestGroup = [preference] { return preference->userTestGroup(); };
    // Reads the stored connection anew on each call. One filled field is enough: a server with an
    // empty id and code but the name "Paris" is usable, while one with all three empty is not, nor
    // is a connection without a server.
    r.usableLastConnection = [] {
        const auto last = foundation::AppPreferences().lastConnection();
        if (!last || !last->server) return false;
        const inventory::Server &server = *last->server;
        return !server.id().isEmpty() || !server.name().isEmpty() || !server.code().isEmpty();
    };
    r.trackActivation = [](const QString &userType) {
        analytics::EventTracker::makeDefault()->track(analytics::AnalyticsEvent::TestActivationTime,
                                                      QVariantMap{{QStringLiteral("user_type"), userType}});
    };
    return r;
}

// The factory shares ownership of the environment and builds a new model and new screens on each
// run. The environment must not be null, and modelCollaborators and menuCollaborators must be set,
// since they are called unchecked; sdkStatusWhenInitialized and onRoutingScreenMade may be empty.
// The stored SDK status is tested for presence, not value, so a status of 0 is still passed to the
// model.
void registerShellControllers(std::shared_ptr<ShellEnvironment> environment) {
    ui::ControllerRegistry::shared().registerController(
        QString::fromLatin1(kMainStoryboard), QString::fromLatin1(kLoginStoryboardID),
        [environment]() -> std::unique_ptr<QWidget> {
            auto model = std::make_unique<InitialModel>(environment->modelCollaborators());
            // The stored session before any screen asks the gateway for
            // something: a restart goes on with the signed-in user's token.
            api::AppManager::shared().loadSession();
            // Takes a maker instead of a finished menu, so the menu's collaborators and popover
            // content are read from the environment when the main view asks for the menu.
            auto main = std::make_unique<AppMainViewController>([environment] {
                return std::make_unique<StatusMenu>(
                    std::make_unique<StatusMenuModel>(environment->menuCollaborators()), environment->popoverContent);
            });
            main->setSignInRouting(signInRouting(environment->preference));
            main->setReadinessCheck(environment->checkReadiness);
            auto screen = std::make_unique<InitialViewController>(
                std::move(model), makeSignInScreen(environment->signIn), std::move(main),
                makeUpdateScreen(), environment->alerts, environment->preference);
            screen->model().addObservers();
            // After the observers, so the reply is heard; it can leave the
            // update screen by Remind me later.
            screen->model().checkForUpdateAndRefreshProfile();
            // The SDK reports its set-up once, usually while the splash is up;
            // a model made later would never drop a leftover connection or
            // auto-connect, so it gets the report it missed, with the status
            // of that moment: a connection asked for since is no leftover.
            if (const auto status = environment->sdkStatusWhenInitialized
                                        ? environment->sdkStatusWhenInitialized()
                                        : std::nullopt)
                screen->model().sdkInitialized(*status);
            // The hook sees a screen whose model already has its observers and any missed SDK
            // report. It gets a reference only, as ownership goes to the registry's caller.
            if (environment->onRoutingScreenMade) environment->onRoutingScreenMade(*screen);
            return screen;
        });
}

} // namespace vorlan::shell
