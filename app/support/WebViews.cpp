/*
 * Supplies page addresses and display helpers, and finds the web view table at run time without
 * linking WebEngine. webViews() calls load() once; load() first looks for the entry point in the
 * running process, then tries the paths from besideProgram() in order. The constant tables of
 * addresses keep functions in the program that the module will look up there.
 */
#include "app/support/WebViews.h"

#include "app/account/AppLink.h"
#include "app/api/WebLink.h"
#include "app/foundation/Localized.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/ui/AlertEnvironment.h"
#include "app/ui/Palette.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>
#include <QVariant>
#include <QtDebug>
#include <dlfcn.h>

namespace vorlan::support {

// The environment is read at each call, so an opener replaced later is still picked up. Without
// one the result is false.
UrlOpener defaultUrlOpener() {
    return [](const QUrl &url) {
        const auto open = ui::AlertEnvironment::current().openURL;
        return open ? open(url) : false;
    };
}

QUrl liveChatAddress() {
    return api::appendingAppParameters(account::appLinkURL(account::AppLink::liveChat));
}

QUrl faqAddress() {
    return api::appendingAppParameters(account::appLinkURL(account::AppLink::faq));
}

// Earlier paths win, and none is checked for existence here. The named variable holds a whole file
// path, whereas VORLAN_BUILD_DIR holds a directory. For a program in /opt/x/bin and file f, the
// middle entries are /opt/x/bin/f and /opt/x/bin/../lib/vorlan/f.
QStringList besideProgram(const QString &fileName, const char *environmentVariable) {
    QStringList paths;
    const QString named = qEnvironmentVariable(environmentVariable);
    if (!named.isEmpty()) paths << named;
    const QString dir = QCoreApplication::applicationDirPath();
    if (!dir.isEmpty()) {
        paths << QDir(dir).filePath(fileName);
        paths << QDir(dir).filePath(QStringLiteral("../lib/vorlan/") + fileName);
    }
    const QString build = qEnvironmentVariable("VORLAN_BUILD_DIR");
    if (!build.isEmpty()) paths << QDir(build).filePath(QStringLiteral("bin/") + fileName);
    return paths;
}

QString formatAddonExpiry(const QVariant &value) {
    // Only text is accepted: a variant already holding a date gives the empty text too. In English
    // "2031-04-09" becomes "09 Apr, 2031", while "2031-02-30" is no valid date and gives nothing.
    if (value.typeId() != QMetaType::QString) return {};
    const QDate date = QDate::fromString(value.toString(), QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid()) return {};
    return QLocale().toString(date, QStringLiteral("dd MMM, yyyy"));
}

namespace {

// The module takes these from the program that loads it: referenced here so
// that every program linking this folder has them (support_web_module_test
// shows a missing one as an undefined symbol).
[[gnu::used]] const void *const kForTheModule[] = {
    reinterpret_cast<const void *>(&account::appLinkURL),
    reinterpret_cast<const void *>(&api::appendingAppParameters),
    reinterpret_cast<const void *>(&faqAddress),
    reinterpret_cast<const void *>(static_cast<QString (*)(const char *)>(&foundation::localized)),
    reinterpret_cast<const void *>(&foundation::localizedOr),
    reinterpret_cast<const void *>(&analytics::EventTracker::makeDefault),
    reinterpret_cast<const void *>(&ui::AlertEnvironment::current),
    reinterpret_cast<const void *>(&ui::Palette::shared),
    reinterpret_cast<const void *>(&ui::Palette::staticMetaObject),
    reinterpret_cast<const void *>(&ui::setThemedStyleSheet),
};
// Members: their addresses are not plain pointers.
[[gnu::used]] void (analytics::EventTracker::*const kTrackForTheModule)(
    analytics::AnalyticsEvent, const std::optional<QVariantMap> &) = &analytics::EventTracker::track;
// connect() recognises a signal by its member address, so the module must resolve to the program's
// own definition.
[[gnu::used]] void (ui::Palette::*const kAppearanceSignalForTheModule)(ui::Appearance) =
    &ui::Palette::appearanceChanged;

// Must match the entry function's name exactly; its C linkage keeps the symbol unmangled.
constexpr const char *kEntry = "vorlan_support_web_views";
constexpr const char *kModule = "libvorlan_webviews.so";

using Entry = const WebViews *(*)();

const WebViews *load() {
    // Linked in (tests, the demo): no module needed.
    if (auto entry = reinterpret_cast<Entry>(dlsym(RTLD_DEFAULT, kEntry))) return entry();
    QStringList failures;
    for (const QString &path : besideProgram(QString::fromLatin1(kModule), "VORLAN_WEBVIEWS_MODULE")) {
        // Absent files are skipped without a note, so an empty failure list means that no
        // candidate existed, and the warning then says "not found".
        if (!QFileInfo(path).isFile()) continue;
        // Never unloaded: the views' code and the engine stay for the process.
        void *module = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        // RTLD_NOW makes a missing function fail here, with a reason to log, instead of at its
        // first call. dlerror() describes the latest failure only, so it is read before the next
        // attempt.
        if (!module) {
            failures << QString::fromLocal8Bit(dlerror());
            continue;
        }
        if (auto entry = reinterpret_cast<Entry>(dlsym(module, kEntry))) return entry();
        // A file that loads but lacks the entry point does not end the search.
        failures << path + QStringLiteral(": no entry point");
    }
    qWarning().noquote() << "[Support] the web pages cannot be shown:"
                         << (failures.isEmpty() ? QStringLiteral("%1 not found").arg(QString::fromLatin1(kModule))
                                                : failures.join(QStringLiteral("; ")));
    return nullptr;
}

} // namespace

const WebViews *webViews() {
    // The first result is kept, null included: after a failure, later calls neither search nor log
    // again until the program restarts.
    static const WebViews *views = load();
    return views;
}

} // namespace vorlan::support
