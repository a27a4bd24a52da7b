#include "app/settings/GeneralModel.h"

#include "app/settings/UpdateCheck.h"

#include "app/foundation/NotificationNames.h"
#include "app/foundation/i18n/LanguageManager.h"
#include "app/ui/ThemeNotifier.h"
#include "app/vpn/Kyrel.h"
#include "platform/LoginItem.h"
#include "platform/NotificationCenter.h"
#include "platform/SleepInhibitor.h"
#include "sdk/KyrelManager.h"

#include <QApplication>
#include <QDebug>
#include <QLocale>
#include <QPointer>
#include <QWidget>
#include <mutex>

namespace vorlan::settings {

using Appearance = foundation::AppPreferences::Appearance;

namespace {

std::mutex environmentLock;
std::optional<SettingsEnvironment> &environmentSlot() {
    static std::optional<SettingsEnvironment> slot;
    return slot;
}

QPointer<QWidget> &mainWindow() {
    static QPointer<QWidget> window;
    return window;
}

QString appearanceName(Appearance appearance) {
    switch (appearance) {
    case Appearance::system:
        return QStringLiteral("system");
    case Appearance::light:
        return QStringLiteral("light");
    case Appearance::dark:
        return QStringLiteral("dark");
    }
    return QStringLiteral("system");
}

} // namespace

GeneralModel GeneralModel::makeDefault() {
    GeneralModel model;
    model.preference = std::make_shared<foundation::PreservedPreferences>();
    model.appPreferences = std::make_shared<foundation::AppPreferences>();
    model.eventTracker = defaultEventTracker();
    model.kyrel = defaultKyrel();
    return model;
}

std::shared_ptr<analytics::EventTracker> GeneralModel::defaultEventTracker() {
    return analytics::EventTracker::makeDefault();
}

std::shared_ptr<vpn::Kyrel> GeneralModel::defaultKyrel() {
    return vpn::Kyrel::makeDefault();
}

std::optional<QString> GeneralModel::currentLanguageName() const {
    const QString code = appPreferences ? appPreferences->preferredLanguageCode() : QStringLiteral("en");
    const QLocale locale(code);
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage) return std::nullopt;
    // Qt names plain "en" after its default territory ("American English").
    if (locale.language() == QLocale::English && !code.contains(QLatin1Char('-')) &&
        !code.contains(QLatin1Char('_')))
        return QStringLiteral("English");
    const QString name = locale.nativeLanguageName();
    if (name.isEmpty()) return std::nullopt;
    return name;
}

void GeneralModel::trackAppearance(Appearance appearance) const {
    if (eventTracker)
        eventTracker->track(analytics::AnalyticsEvent::SetTheme,
                            QVariantMap{{QStringLiteral("theme"), appearanceName(appearance)}});
}

void GeneralModel::trackLanguageChange(const std::optional<QString> &current,
                                       const std::optional<QString> &selected) const {
    if (eventTracker)
        eventTracker->track(analytics::AnalyticsEvent::ChangeLanguage,
                            QVariantMap{{QStringLiteral("current_language"), current.value_or(QString())},
                                        {QStringLiteral("selected_language"), selected.value_or(QString())}});
}

bool isBusyVPNStatus(int status) {
    return status >= 2 && status <= 5;
}

void keepOutOfTaskBar(QWidget *window, bool hidden) {
    if (!window || !window->isWindow()) return;
    const Qt::WindowFlags type = hidden ? Qt::Tool : Qt::Window;
    if ((window->windowFlags() & Qt::WindowType_Mask) == type) return;
    const bool visible = window->isVisible();
    // A tool window stays out of the task bar; changing the type hides it.
    window->setWindowFlags((window->windowFlags() & ~Qt::WindowType_Mask) | type);
    if (visible) window->show();
}

SettingsEnvironment SettingsEnvironment::standard() {
    SettingsEnvironment e;
    e.vpnStatus = [] {
        auto manager = sdk::KyrelManager::sharedInstance();
        return manager ? manager->getCurrentVPNStatus() : int(sdk::StatusDisconnected);
    };
    e.setLaunchAtLogin = [](bool enabled) { return platform::LoginItem::forLauncher().setEnabled(enabled); };
    e.takeSleepLock = [](std::function<void(bool)> done) {
        platform::SleepInhibitor::shared().take([done](Status status) {
            if (done) done(status.ok());
        });
    };
    e.releaseSleepLock = [] { platform::SleepInhibitor::shared().release(); };
    e.applyAppearance = [](Appearance appearance) {
        std::optional<ui::Appearance> forced;
        if (appearance == Appearance::light) forced = ui::Appearance::Light;
        if (appearance == Appearance::dark) forced = ui::Appearance::Dark;
        ui::ThemeNotifier::shared().setForcedAppearance(forced);
    };
    e.setInterfaceLanguage = [](const QString &code) {
        i18n::LanguageManager::shared().setCurrentLanguage(code);
    };
    e.applyHideFromDock = [](bool hidden) { keepOutOfTaskBar(mainWindow(), hidden); };
    e.checkForUpdateManually = [] { settings::checkForUpdateManually(); };
    return e;
}

SettingsEnvironment SettingsEnvironment::current() {
    std::lock_guard guard(environmentLock);
    if (!environmentSlot()) environmentSlot() = standard();
    return *environmentSlot();
}

void SettingsEnvironment::setCurrent(SettingsEnvironment environment) {
    std::lock_guard guard(environmentLock);
    environmentSlot() = std::move(environment);
}

void installSettingsServices(QWidget *window) {
    mainWindow() = window;
    const SettingsEnvironment env = SettingsEnvironment::current();
    foundation::AppPreferences app;
    const Appearance look = app.appearance();
    if (look != Appearance::system && env.applyAppearance) env.applyAppearance(look);
    if (app.defaults()->boolForKey(QString::fromLatin1(foundation::AppPreferenceKeys::kHideFromDock)))
        keepOutOfTaskBar(window, true);
    static bool installed = false;
    if (installed) return;
    installed = true;

    // A lock whose setting is gone (cleared, or another account's) is let go.
    auto releaseUnlessWanted = [](const platform::Notification &) {
        QMetaObject::invokeMethod(qApp, [] {
            if (foundation::PreservedPreferences().preventSleep()) return;
            const SettingsEnvironment current = SettingsEnvironment::current();
            if (current.releaseSleepLock) current.releaseSleepLock();
        });
    };
    auto &center = platform::NotificationCenter::defaultCenter();
    static std::vector<platform::ObserverToken> tokens;
    tokens.push_back(center.addObserver(QString::fromLatin1(foundation::notifications::kPreferencesCleared),
                                        releaseUnlessWanted));
    tokens.push_back(center.addObserver(QString::fromLatin1(foundation::notifications::kPreferencesRefreshed),
                                        releaseUnlessWanted));
    if (qApp)
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
            const SettingsEnvironment current = SettingsEnvironment::current();
            if (current.releaseSleepLock) current.releaseSleepLock();
        });
}

} // namespace vorlan::settings
