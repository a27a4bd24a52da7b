#pragma once
// The two language screens. The languages panel of the preferences window:
// English or Polish, switched through the language manager after a
// confirmation, then the application starts again with its arguments. The
// language sheet of the general pane: every shipped language, the chosen one
// stored as the preferred language code.
#include "app/ui/AlertPresenter.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QDialog>
#include <QList>
#include <QWidget>
#include <memory>
#include <optional>

class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace vorlan::i18n {
class LanguageManager;
}

namespace vorlan::settings {

class LanguagesViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *kStoryboard = "Languages";
    static constexpr const char *kIdentifier = "LanguagesStoryboardID";

    // Default: the shared language manager and dialog presenter.
    explicit LanguagesViewController(i18n::LanguageManager *languageManager = nullptr,
                                     std::shared_ptr<ui::AlertPresenter> alerts = nullptr,
                                     QWidget *parent = nullptr);
    ~LanguagesViewController() override;

    // "radioActive" or "radioInactive".
    QString radioEnglishImage() const { return radioEnglishImage_; }
    QString radioPolishImage() const { return radioPolishImage_; }

    void onEnglish();
    void onPolish();
    void onBack();
    void refreshRadios();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void choose(const QString &code);

    i18n::LanguageManager *languageManager_;
    std::shared_ptr<ui::AlertPresenter> alerts_;
    QRadioButton *radioEnglish_ = nullptr;
    QRadioButton *radioPolsih_ = nullptr;
    QString radioEnglishImage_;
    QString radioPolishImage_;
    platform::ObserverToken languageToken_;
};

class LanguagesController : public QDialog {
    Q_OBJECT
public:
    struct Language {
        QString code;
        QString name;
        bool selected = false;
    };

    // `localizations`: the shipped language codes, in order (default: the
    // main bundle's); the current code is "AppPreference.preferredLanguageCode"
    // of `defaults` with its fallbacks.
    explicit LanguagesController(
        std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard(),
        QWidget *parent = nullptr, std::optional<QStringList> localizations = std::nullopt);

    // "Polish - polski": the English name, and the language's own where it has one.
    static QList<Language> buildLanguages(const QStringList &localizations, const QString &currentCode);

    const std::optional<QList<Language>> &languages() const { return languages_; }
    bool enableChangeButton() const { return enableChangeButton_; }
    std::optional<QList<int>> selectionIndexes() const { return selectionIndexes_; }
    void setSelectionIndexes(const std::optional<QList<int>> &indexes);

    // Stores the selected code and ends with 1; nothing without a selection.
    void changeClicked();
    // Ends with 0.
    void cancelClicked();

private:
    std::shared_ptr<platform::UserDefaults> defaults_;
    std::optional<QList<Language>> languages_;
    bool enableChangeButton_ = false;
    std::optional<QList<int>> selectionIndexes_;
    QListWidget *list_ = nullptr;
    QPushButton *change_ = nullptr;
};

} // namespace vorlan::settings
