/*
 * Looks up localised texts in Qt translation files, one file per table and language. The
 * constructor lists the languages that ship a default table; a lookup uses the attached language
 * if it is among them, else the best match with the preferred languages. Tables are loaded on
 * first use and cached. One mutex guards the attached language, the provider and the cache. It is
 * not recursive, so the methods release it before calling one another or the provider.
 */
#include "app/foundation/i18n/PrivateBundle.h"

#include <QDir>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QTranslator>
#include <mutex>

namespace vorlan::i18n {
namespace {

// The table name becomes part of a file name, so path separators and dots are kept out.
const QRegularExpression kTableName(QStringLiteral("^[A-Za-z0-9]{1,64}$"));

QString fileName(const QString &table, const QString &code) {
    return QStringLiteral("%1_%2.qm").arg(table, code);
}

} // namespace

// directory and localizations are written only in the constructor, which is why they can be read
// without the mutex.
struct PrivateBundle::State {
    QString directory;
    QStringList localizations;
    std::function<QStringList()> preferredLanguages;
    mutable std::mutex mutex;
    std::optional<QString> attached;
    // Loaded tables by "<table>_<code>"; kept for the life of the bundle.
    mutable QHash<QString, std::shared_ptr<QTranslator>> tables;
};

PrivateBundle::PrivateBundle(QString translationsDirectory) : state_(std::make_unique<State>()) {
    state_->directory = std::move(translationsDirectory);
    // Shipped languages are those with a default table; only these codes are
    // ever used to build a file name.
    static const QRegularExpression shipped(QStringLiteral("^%1_([A-Za-z]{2,3}(?:-[A-Za-z0-9]{2,8})*)\\.qm$")
                                                .arg(QString::fromLatin1(kDefaultTable)));
    const auto entries = QDir(state_->directory).entryList({QStringLiteral("*.qm")}, QDir::Files, QDir::Name);
    for (const QString &entry : entries) {
        const auto match = shipped.match(entry);
        // For the default table, "<table>_pt-BR.qm" gives "pt-BR"; files of other tables do not
        // match.
        if (match.hasMatch()) state_->localizations.append(match.captured(1));
    }
    state_->preferredLanguages = [] { return QLocale::system().uiLanguages(); };
}

PrivateBundle::~PrivateBundle() = default;

QString PrivateBundle::defaultTranslationsDirectory() {
    return QStringLiteral(":/vorlan/translations");
}

PrivateBundle &PrivateBundle::main() {
    static PrivateBundle bundle;
    return bundle;
}

QString PrivateBundle::directory() const {
    return state_->directory;
}

QStringList PrivateBundle::localizations() const {
    return state_->localizations;
}

bool PrivateBundle::hasLocalization(const QString &code) const {
    return state_->localizations.contains(code);
}

std::optional<QString> PrivateBundle::attachedLanguage() const {
    std::lock_guard lock(state_->mutex);
    return state_->attached;
}

void PrivateBundle::attachLanguage(const QString &code) {
    std::lock_guard lock(state_->mutex);
    state_->attached = code;
}

void PrivateBundle::setPreferredLanguagesProvider(std::function<QStringList()> provider) {
    std::lock_guard lock(state_->mutex);
    state_->preferredLanguages = std::move(provider);
}

QStringList PrivateBundle::preferredLanguages() const {
    std::function<QStringList()> provider;
    {
        std::lock_guard lock(state_->mutex);
        // Copied under the lock and called after its release, so a provider may call back into the
        // bundle without a deadlock.
        provider = state_->preferredLanguages;
    }
    return provider ? provider() : QStringList();
}

QString PrivateBundle::standardLanguage() const {
    for (const QString &preferred : preferredLanguages()) {
        // The full code is tried before its first part, and both before the next preference: with
        // "fr" and "de" shipped, the list "fr-CA", "de" gives "fr".
        if (hasLocalization(preferred)) return preferred;
        const QString language = preferred.section(QLatin1Char('-'), 0, 0);
        if (hasLocalization(language)) return language;
    }
    return QString::fromLatin1(kDevelopmentLanguage);
}

// The returned pointer belongs to the cache and stays valid for the life of the bundle, as entries
// are not removed.
const QTranslator *PrivateBundle::table(const QString &code, const QString &table) const {
    if (!hasLocalization(code) || !kTableName.match(table).hasMatch()) return nullptr;
    const QString name = fileName(table, code);
    std::lock_guard lock(state_->mutex);
    if (auto it = state_->tables.find(name); it != state_->tables.end()) return it->get();
    auto translator = std::make_shared<QTranslator>();
    // A failed load is cached as null, so a missing file is tried only once.
    if (!translator->load(name, state_->directory)) translator.reset();
    state_->tables.insert(name, translator);
    return translator.get();
}

QString PrivateBundle::localizedString(const QString &key, const QString &value,
                                       const QString &tableName) const {
    const std::optional<QString> attached = attachedLanguage();
    QString language;
    if (attached && hasLocalization(*attached))
        language = *attached;
    else
        language = standardLanguage();

    if (const QTranslator *translator = table(language, tableName)) {
        const QString text = translator->translate(tableName.toUtf8().constData(), key.toUtf8().constData());
        // An empty text counts as not found, so the caller gets value, or the key when value is
        // empty too.
        if (!text.isEmpty()) return text;
    }
    return value.isEmpty() ? key : value;
}

QString localized(const QString &key, const QString &value) {
    return PrivateBundle::main().localizedString(key, value);
}

} // namespace vorlan::i18n
