/*
 * Keeps the chosen language in the user defaults and applies it in two places: the bundle, which
 * answers the application's own lookups, and a QTranslator installed for Qt's tr(). A change goes
 * through setCurrentLanguage, which stores the code, calls apply and then posts the notification,
 * so observers already find the new code stored and attached. The shared manager also calls apply
 * once when it is created.
 */
#include "app/foundation/i18n/LanguageManager.h"

#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>
#include <mutex>

namespace vorlan::i18n {
namespace {

// Actions done once per process, by token.
std::mutex gOnceMutex;
QStringList gOnceTokens;
int gSwitchCount = 0;

const QString kSwitchToken = QStringLiteral("com.yourcompany.yourapp.bundleSwizzle.v1");

// Adds the token under the lock and counts it once. apply ignores the result; as it passes the
// same token each time, the count stays at 1 however often the language changes.
bool firstTime(const QString &token) {
    std::lock_guard lock(gOnceMutex);
    if (gOnceTokens.contains(token)) return false;
    gOnceTokens.append(token);
    ++gSwitchCount;
    return true;
}

} // namespace

LanguageManager &LanguageManager::shared() {
    static LanguageManager *manager = [] {
        auto *created = new LanguageManager(platform::UserDefaults::standard(), PrivateBundle::main());
        created->apply(created->currentLanguage());
        return created;
    }();
    return *manager;
}

LanguageManager::LanguageManager(std::shared_ptr<platform::UserDefaults> defaults, PrivateBundle &bundle)
    : defaults_(std::move(defaults)), bundle_(bundle) {}

LanguageManager::~LanguageManager() {
    if (installed_ && QCoreApplication::instance()) QCoreApplication::removeTranslator(installed_.get());
}

QString LanguageManager::currentLanguage() const {
    if (const auto stored = defaults_->stringForKey(defaultsKey)) return *stored;
    const QStringList preferred = bundle_.preferredLanguages();
    if (!preferred.isEmpty() && !preferred.first().isEmpty())
        return preferred.first().section(QLatin1Char('-'), 0, 0);
    return QString::fromLatin1(PrivateBundle::kDevelopmentLanguage);
}

void LanguageManager::setCurrentLanguage(const QString &code) {
    const QString language = code.section(QLatin1Char('-'), 0, 0);
    // The cut code is compared with the stored text as it is: a stored "pt-BR" differs from the
    // cut "pt", so choosing "pt-BR" again still stores and applies "pt".
    if (language == currentLanguage()) return;
    defaults_->setString(defaultsKey, language);
    apply(language);
    platform::NotificationCenter::defaultCenter().post(kLanguageDidChangeNotification, {},
                                                       QVariantMap{{QStringLiteral("language"), language}});
}

void LanguageManager::apply(const QString &languageCode) {
    firstTime(kSwitchToken);
    bundle_.attachLanguage(languageCode);

    // Texts looked up through Qt's own tr() follow the same table. Only a
    // shipped code names a file; anything else keeps the standard language.
    const QString language =
        bundle_.hasLocalization(languageCode) ? languageCode : bundle_.standardLanguage();
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(
            QStringLiteral("%1_%2.qm").arg(QString::fromLatin1(PrivateBundle::kDefaultTable), language),
            bundle_.directory())) {
        // The bundle already has the new language at this point, while Qt keeps its earlier
        // translator and locale.
        return;
    }
    if (!QCoreApplication::instance()) return;
    // Qt does not own installed translators, so the old one is taken out before the assignment to
    // installed_ destroys it.
    if (installed_) QCoreApplication::removeTranslator(installed_.get());
    QCoreApplication::installTranslator(translator.get());
    installed_ = std::move(translator);
    // Dates and numbers read in the chosen language too, not the desktop's.
    QLocale::setDefault(QLocale(language));
}

int LanguageManager::bundleSwitchCount() {
    std::lock_guard lock(gOnceMutex);
    return gSwitchCount;
}

} // namespace vorlan::i18n
