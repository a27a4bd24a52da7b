#pragma once
// Localised text lookup of the main bundle. Tables are compiled Qt translation
// files "<table>_<code>.qm" (context = table name, source text = key). The
// language in force is the one LanguageManager attached; without it, or when
// that language is not shipped, the standard lookup answers: the first shipped
// language of the system's preferred list, else the development language "en".
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QTranslator;

namespace vorlan::i18n {

class PrivateBundle {
public:
    // `translationsDirectory`: folder of the .qm files (default: the tables
    // compiled into the application).
    explicit PrivateBundle(QString translationsDirectory = defaultTranslationsDirectory());
    ~PrivateBundle();

    static QString defaultTranslationsDirectory();
    QString directory() const;
    static constexpr const char *kDefaultTable = "Localizable";
    static constexpr const char *kDevelopmentLanguage = "en";

    // The main bundle's lookup object.
    static PrivateBundle &main();

    // Language codes with a default table, in file-name order.
    QStringList localizations() const;
    bool hasLocalization(const QString &code) const;

    // The code attached by LanguageManager (no value before the first apply).
    std::optional<QString> attachedLanguage() const;
    void attachLanguage(const QString &code);

    // A missing key gives `value` when not empty, else the key itself.
    QString localizedString(const QString &key, const QString &value = {},
                            const QString &table = QString::fromLatin1(kDefaultTable)) const;

    // The system's preferred languages, most preferred first (tests replace it).
    void setPreferredLanguagesProvider(std::function<QStringList()> provider);
    QStringList preferredLanguages() const;

    // The language the standard lookup uses.
    QString standardLanguage() const;

private:
    // The loaded table for a shipped `code`, or nullptr.
    const QTranslator *table(const QString &code, const QString &table) const;

    struct State;
    std::unique_ptr<State> state_;
};

// Shorthand for the main bundle's lookup in the default table.
QString localized(const QString &key, const QString &value = {});

} // namespace vorlan::i18n
