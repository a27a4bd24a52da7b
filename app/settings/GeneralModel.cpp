/*
 * Supplies what the settings panes work with: the stores and trackers of a GeneralModel, and a
 * SettingsEnvironment of replaceable functions that reach the system. The environment sits in one
 * slot behind a lock and is handed out as a copy, so a replacement reaches only those who ask
 * afterwards. installSettingsServices ties this to the running application: it remembers the main
 * window, applies the stored look and task bar choice, and sees that the sleep lock is let go.
 * Until it has run, applyHideFromDock has no window to act on and does nothing.
 */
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
#include <QEvent>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QDebug>
#include <QLocale>
#include <QPointer>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <xcb/xcb.h>

namespace vorlan::settings {

using Appearance = foundation::AppPreferences::Appearance;

namespace {

// Guards environmentSlot; whoever uses the returned reference must hold it.
std::mutex environmentLock;
std::optional<SettingsEnvironment> &environmentSlot() {
    static std::optional<SettingsEnvironment> slot;
    return slot;
}

// The QPointer turns null when the window is destroyed, and keepOutOfTaskBar accepts null, so a
// late call does no harm.
QPointer<QWidget> &mainWindow() {
    static QPointer<QWidget> window;
    return window;
}

// These names go out as the theme value of the tracking event, so changing one changes the
// recorded data. The last return covers a value outside the enumeration.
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

// Gives the language's name in that language, so "de" yields "Deutsch". Plain "en" is answered
// directly, while a code with a territory, such as "en-GB", goes on to Qt's name. A code Qt
// doesn't know becomes the C locale and gives no name; without appPreferences the code is taken as
// "en".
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

// A language that isn't known is sent as an empty string, so the event keeps both keys.
void GeneralModel::trackLanguageChange(const std::optional<QString> &current,
                                       const std::optional<QString> &selected) const {
    if (eventTracker)
        eventTracker->track(analytics::AnalyticsEvent::ChangeLanguage,
                            QVariantMap{{QStringLiteral("current_language"), current.value_or(QString())},
                                        {QStringLiteral("selected_language"), selected.value_or(QString())}});
}

// Both ends count: 2 and 5 are busy, 1 and 6 are not. The settings pane uses this to hold back
// clearing the preferences.
bool isBusyVPNStatus(int status) {
    return status >= 2 && status <= 5;
}

namespace {

// The 0 lets the server create the atom if it doesn't exist yet, so XCB_ATOM_NONE means that the
// request itself failed. The reply is allocated by xcb and has to be released with free.
xcb_atom_t internAtom(xcb_connection_t *connection, const char *name) {
    const auto cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The window's _NET_WM_STATE with or without _NET_WM_STATE_SKIP_TASKBAR: the
// property itself (what a window manager reads when it maps the window; it
// drops the property when the window is hidden) and the request to the
// window manager that EWMH asks for a mapped window.
void setSkipTaskbar(xcb_connection_t *connection, QWidget *window, bool skip) {
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t state = internAtom(connection, "_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE) return;
    std::vector<xcb_atom_t> atoms;
    // The length is counted in units of four bytes, so this reads up to 64 atoms.
    const auto cookie = xcb_get_property(connection, 0, id, state, XCB_ATOM_ATOM, 0, 64);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    // A window without the property yet fails this test and starts from an empty list. The value
    // length is in bytes: 12 bytes make 3 atoms.
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto *values = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
        atoms.assign(values, values + xcb_get_property_value_length(reply.get()) / sizeof(xcb_atom_t));
    }
    // Erased even when it is about to be added, so repeated calls leave one entry at most. The
    // other states read above are kept, which matters because the write replaces the whole
    // property.
    std::erase(atoms, skipTaskbar);
    if (skip) atoms.push_back(skipTaskbar);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()),
                        atoms.data());

    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = id;
    request.type = state;
    request.data.data32[0] = skip ? 1 : 0; // _NET_WM_STATE_ADD / _REMOVE
    request.data.data32[1] = skipTaskbar;
    request.data.data32[3] = 1; // from an application
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // EWMH has the request sent to the root window with these two masks, because that is where the
    // window manager listens; sent to the window itself it wouldn't arrive there.
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&request));
    // xcb buffers its requests; without the flush the change could wait until something else is
    // sent.
    xcb_flush(connection);
}

// Puts the state back each time the window is shown again.
class SkipTaskbarOnShow : public QObject {
public:
    // Being a child of the window, the filter is deleted with it and can be found again among its
    // children by keepOutOfTaskBar.
    SkipTaskbarOnShow(QWidget *window, xcb_connection_t *connection) : QObject(window), connection_(connection) {
        window->installEventFilter(this);
    }
    bool skip = false;
    // Returning false lets the window receive the event as usual. The cast holds because the
    // filter is installed on a QWidget only.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show) setSkipTaskbar(connection_, static_cast<QWidget *>(watched), skip);
        return false;
    }

private:
    xcb_connection_t *connection_;
};

} // namespace

// Null and child widgets are left alone, as only a top-level window has a task bar entry. On X11
// one filter per window is found or made, and later calls only change its skip value, so filters
// don't pile up.
void keepOutOfTaskBar(QWidget *window, bool hidden) {
    if (!window || !window->isWindow()) return;
    // Under X11 the window says so itself (a tool window still shows in
    // some panels, Xfce's among them); elsewhere it becomes a tool window.
    if (auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>(); x11 && x11->connection()) {
        // Not findChild: without a meta-object of its own it would take any child for one.
        SkipTaskbarOnShow *onShow = nullptr;
        for (QObject *child : window->children())
            if ((onShow = dynamic_cast<SkipTaskbarOnShow *>(child))) break;
        if (!onShow) onShow = new SkipTaskbarOnShow(window, x11->connection());
        onShow->skip = hidden;
        // Asking for winId would create the native window early, so one that doesn't exist yet is
        // left to the filter, which sets the state at the first show.
        if (window->testAttribute(Qt::WA_WState_Created) || window->isVisible())
            setSkipTaskbar(x11->connection(), window, hidden);
        return;
    }
    const Qt::WindowFlags type = hidden ? Qt::Tool : Qt::Window;
    if ((window->windowFlags() & Qt::WindowType_Mask) == type) return;
    // Read before the flags change, since the window is hidden afterwards; one that was hidden
    // already stays hidden.
    const bool visible = window->isVisible();
    // A tool window stays out of the task bar; changing the type hides it.
    window->setWindowFlags((window->windowFlags() & ~Qt::WindowType_Mask) | type);
    if (visible) window->show();
}

// The functions look up their shared objects when called, not when the environment is built.
// applyHideFromDock therefore finds the main window even if it was set later.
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
        // For system it stays empty, which means that no look is forced.
        std::optional<ui::Appearance> forced;
        if (appearance == Appearance::light) forced = ui::Appearance::Light;
        if (appearance == Appearance::dark) forced = ui::Appearance::Dark;
        ui::ThemeNotifier::shared().setForcedAppearance(forced);
    };
    e.setInterfaceLanguage = [](const QString &code) {
        i18n::LanguageManager::shared().setCurrentLanguage(code);
    };
    e.applyHideFromDock = [](bool hidden) { keepOutOfTaskBar(mainWindow(), hidden); };
    // Inside this struct the bare name would find the member, so the namespace is spelled out to
    // reach the free function.
    e.checkForUpdateManually = [] { settings::checkForUpdateManually(); };
    return e;
}

// Returns a copy, so callers run its functions without holding the lock. standard is called under
// the lock and must not call current itself, as the mutex isn't recursive.
SettingsEnvironment SettingsEnvironment::current() {
    std::lock_guard guard(environmentLock);
    if (!environmentSlot()) environmentSlot() = standard();
    return *environmentSlot();
}

void SettingsEnvironment::setCurrent(SettingsEnvironment environment) {
    std::lock_guard guard(environmentLock);
    environmentSlot() = std::move(environment);
}

// May be called again with another window: the window, look and task bar parts run each time, the
// observers and the quit handler are set up once.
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
        // The setting is read when this runs on the application's thread, through a fresh store
        // object, so it reflects what is stored after the change.
        QMetaObject::invokeMethod(qApp, [] {
            if (foundation::PreservedPreferences().preventSleep()) return;
            const SettingsEnvironment current = SettingsEnvironment::current();
            if (current.releaseSleepLock) current.releaseSleepLock();
        });
    };
    auto &center = platform::NotificationCenter::defaultCenter();
    // Static, so the tokens outlive this call and stay held while the application runs.
    static std::vector<platform::ObserverToken> tokens;
    tokens.push_back(center.addObserver(QString::fromLatin1(foundation::notifications::kPreferencesCleared),
                                        releaseUnlessWanted));
    tokens.push_back(center.addObserver(QString::fromLatin1(foundation::notifications::kPreferencesRefreshed),
                                        releaseUnlessWanted));
    // At quit the lock is released whatever the setting says.
    if (qApp)
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
            const SettingsEnvironment current = SettingsEnvironment::current();
            if (current.releaseSleepLock) current.releaseSleepLock();
        });
}

} // namespace vorlan::settings
