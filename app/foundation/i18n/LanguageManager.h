#pragma once
// Keeps the chosen interface language in the user defaults and makes every
// localised lookup of the main bundle use it. The change applies to texts
// looked up afterwards; the languages screen relaunches the application.
#include "app/foundation/i18n/PrivateBundle.h"
#include "platform/UserDefaults.h"

#include <QString>
#include <memory>

class QTranslator;

namespace vorlan::i18n {

class LanguageManager {
public:
    inline static const QString kLanguageDidChangeNotification =
        QStringLiteral("languageDidChangeNotification");

    // The shared manager over the standard user defaults and the main bundle;
    // created (and the current language applied) on first use.
    static LanguageManager &shared();

    LanguageManager(std::shared_ptr<platform::UserDefaults> defaults, PrivateBundle &bundle);
    ~LanguageManager();

    const QString defaultsKey = QStringLiteral("SelectedAppLanguage");

    // The stored code exactly as stored; else the first preferred system
    // language cut at "-"; else "en".
    QString currentLanguage() const;
    // Stores the code cut at "-", applies it and posts the change notification;
    // nothing when it equals the current language.
    void setCurrentLanguage(const QString &code);

    // Attaches `languageCode` to the bundle and swaps the application's
    // installed translator, so Qt's own tr() lookups follow too.
    void apply(const QString &languageCode);

    // How many times the bundle's lookup was switched over (once per process).
    static int bundleSwitchCount();

private:
    std::shared_ptr<platform::UserDefaults> defaults_;
    PrivateBundle &bundle_;
    std::unique_ptr<QTranslator> installed_;
};

} // namespace vorlan::i18n
