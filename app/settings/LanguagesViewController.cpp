/*
 * Offers two ways to choose the interface language. The pane has two fixed choices: a press asks
 * for confirmation, then updates the language manager, stores the code and relaunches, while its
 * radios follow the manager and not the press. The dialog lists the available localizations, only
 * stores the chosen code, and reports through its result whether something was chosen. Both write
 * the same preference key, the pane through default AppPreferences and the dialog through the
 * defaults it was given.
 */
#include "app/settings/LanguagesViewController.h"

#include "app/foundation/AppPreferences.h"
#include "app/foundation/Localized.h"
#include "app/foundation/i18n/LanguageManager.h"
#include "app/foundation/i18n/PrivateBundle.h"
#include "app/settings/PaneRows.h"
#include "app/settings/PreferencesWindow.h"
#include "app/ui/Alert.h"
#include "app/ui/Images.h"
#include "app/ui/Palette.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTransform>
#include <QVBoxLayout>
#include <utility>

namespace vorlan::settings {

using foundation::localized;

namespace {
// Compared for exact equality with the manager's current language, so a code with a territory,
// such as "en-GB", would match neither radio.
const QString kEnglish = QStringLiteral("en");
const QString kPolish = QStringLiteral("pl");
constexpr int kRadioSize = 18;
} // namespace

// A null manager or presenter falls back to the shared one. The manager is kept as a plain pointer
// and is not owned, so one passed in has to outlive the pane.
LanguagesViewController::LanguagesViewController(i18n::LanguageManager *languageManager,
                                                 std::shared_ptr<ui::AlertPresenter> alerts, QWidget *parent)
    : QWidget(parent), languageManager_(languageManager ? languageManager : &i18n::LanguageManager::shared()),
      alerts_(alerts ? std::move(alerts) : ui::AlertPresenter::shared()) {
    setObjectName(QString::fromLatin1(kIdentifier));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(8);

    auto *back = new QPushButton(localized("protocols.back"), this);
    back->setObjectName(QStringLiteral("btnBack"));
    back->setProperty("link", true);
    // The scale of -1 on the horizontal axis mirrors the right arrow, so it points back.
    back->setIcon(
        QIcon(ui::Images::pixmap(QStringLiteral("ic_rightArrow"), QSize(12, 12), devicePixelRatioF())
                  .transformed(QTransform().scale(-1, 1))));
    connect(back, &QPushButton::clicked, this, &LanguagesViewController::onBack);
    column->addWidget(back, 0, Qt::AlignLeft);
    auto *titleLabel = new QLabel(localized("languages.title"), this);
    titleLabel->setObjectName(QStringLiteral("lblTitle"));
    column->addWidget(titleLabel);

    // Builds one row and writes the new radio into the member passed by reference, which
    // refreshRadios later uses without a null check. Both rows must therefore exist before the
    // first refresh.
    auto radioRow = [this, column](QRadioButton *&radio, const char *name, const char *labelName,
                                   const QString &text, void (LanguagesViewController::*action)()) {
        // A radio button, so the keyboard reaches each choice once and a
        // screen reader hears which one is chosen; its image shows it.
        radio = new QRadioButton(this);
        radio->setObjectName(QString::fromLatin1(name));
        radio->setAccessibleName(text);
        radio->setIconSize(QSize(kRadioSize, kRadioSize));
        // Leaves 4 pixels around the icon on each side: 18 plus 8 gives a 26 pixel square.
        radio->setFixedSize(kRadioSize + 8, kRadioSize + 8);
        // The text is a button too, so pressing the name chooses the language just as the radio
        // does.
        auto *label = new QPushButton(text, this);
        label->setObjectName(QString::fromLatin1(labelName));
        label->setProperty("plain", true);
        label->setFocusPolicy(Qt::NoFocus); // the radio beside it is the choice's stop
        // A press shows the language spoken until another one is confirmed.
        connect(radio, &QRadioButton::clicked, this, [this, action] {
            // Qt has already checked the pressed radio when clicked arrives, so the marks are put
            // back before the action runs.
            refreshRadios();
            (this->*action)();
        });
        // Pressing the text does not check the radio, so there is nothing to put back and the
        // action is connected directly.
        connect(label, &QPushButton::clicked, this, action);
        auto *row = new QWidget(this);
        row->setProperty("settingsRow", true);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(12, 6, 12, 6);
        layout->addWidget(radio);
        layout->addWidget(label, 1, Qt::AlignLeft);
        column->addWidget(row);
    };
    // Each language is named in its own tongue, so it is found whatever is shown now.
    radioRow(radioEnglish_, "radioEnglish", "englishLabel", QStringLiteral("English"),
             &LanguagesViewController::onEnglish);
    radioRow(radioPolsih_, "radioPolsih", "polishLabel", QStringLiteral("Polski"),
             &LanguagesViewController::onPolish);
    auto *note = new QLabel(localized("languages.restart.note"), this);
    note->setObjectName(QStringLiteral("rowDetail"));
    note->setWordWrap(true);
    column->addWidget(note);
    column->addStretch(1);
    // The native indicator is shrunk to nothing because the icon already shows the state;
    // otherwise two marks would appear side by side.
    ui::setThemedStyleSheet(
        this, rows::paneStyleSheet() +
                  QStringLiteral("QPushButton[plain=\"true\"] { border: none; color: @HeadingText;"
                                 " font-size: 13px; text-align: left; }"
                                 "QRadioButton { spacing: 0; }"
                                 "QRadioButton::indicator { width: 0; height: 0; }"));

    // The observer and the call it passes on may run after the pane is gone, so they hold a
    // guarded pointer, which becomes null then.
    QPointer<LanguagesViewController> self(this);
    languageToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        i18n::LanguageManager::kLanguageDidChangeNotification, [self](const platform::Notification &) {
            // Runs at once when the notification is posted on the GUI thread and is queued to it
            // otherwise, so the pointer is tested and the widgets are touched only there.
            QMetaObject::invokeMethod(qApp, [self] {
                if (self) self->refreshRadios();
            });
        });
    refreshRadios();
}

LanguagesViewController::~LanguagesViewController() = default;

void LanguagesViewController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The language may have changed while the pane was hidden. Spontaneous events come from the
    // window system, for instance when a window is restored, and are skipped.
    if (!event->spontaneous()) refreshRadios();
}

// Derives image names, icons and checked states from the manager's language alone. With "pl" the
// Polish radio is active and the English one inactive; with any other code than these two, both
// are inactive.
void LanguagesViewController::refreshRadios() {
    const QString current = languageManager_->currentLanguage();
    radioEnglishImage_ =
        current == kEnglish ? QStringLiteral("radioActive") : QStringLiteral("radioInactive");
    radioPolishImage_ = current == kPolish ? QStringLiteral("radioActive") : QStringLiteral("radioInactive");
    radioEnglish_->setIcon(ui::Images::icon(radioEnglishImage_));
    radioPolsih_->setIcon(ui::Images::icon(radioPolishImage_));
    // Each radio is alone in its row, where an exclusive one could not be
    // unchecked: exclusive (a screen reader's radio button) but for the change.
    for (const auto &[radio, on] :
         {std::pair{radioEnglish_, current == kEnglish}, std::pair{radioPolsih_, current == kPolish}}) {
        radio->setAutoExclusive(false);
        // setChecked emits toggled but not clicked, so setting the marks from here does not start
        // another language choice.
        radio->setChecked(on);
        radio->setAutoExclusive(true);
    }
}

void LanguagesViewController::onEnglish() {
    choose(kEnglish);
}

void LanguagesViewController::onPolish() {
    choose(kPolish);
}

// Does nothing for the language already in use, so pressing the active choice raises no question.
// Otherwise the change waits for the answer to the alert, and a refusal leaves manager and
// preference as they were.
void LanguagesViewController::choose(const QString &code) {
    if (languageManager_->currentLanguage() == code) return;
    // A hidden pane gives no window to attach the alert to, so null is passed instead.
    QWidget *sheetWindow = isVisible() ? window() : nullptr;
    QPointer<LanguagesViewController> self(this);
    ui::Alert(alerts_).showConfirmLanguageChange(sheetWindow, [self, code](bool confirmed) {
        // The pane may be destroyed while the question is open; the callback then changes nothing,
        // even if the user confirmed.
        if (!confirmed || !self) return;
        self->languageManager_->setCurrentLanguage(code);
        // The general pane and every request name the language the app speaks now.
        foundation::AppPreferences().defaults()->setString(
            QString::fromLatin1(foundation::AppPreferenceKeys::kPreferredLanguageCode), code);
        // Comes last, after the manager and the preference have the new code, so that the relaunch
        // does not get ahead of them.
        ui::Alert(self->alerts_).relaunchWithScript();
    });
}

// Only announces the wish to leave; the pane neither hides nor deletes itself here.
void LanguagesViewController::onBack() {
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(notifications::kDismissLanguages));
}

// --- the language sheet ---

LanguagesController::LanguagesController(std::shared_ptr<platform::UserDefaults> defaults, QWidget *parent,
                                         std::optional<QStringList> localizations)
    : QDialog(parent), defaults_(std::move(defaults)) {
    setObjectName(QStringLiteral("LanguagesController"));
    setWindowTitle(localized("languages.title"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    auto *title = new QLabel(localized("languages.sheet.title"), this);
    title->setObjectName(QStringLiteral("lblTitle"));
    column->addWidget(title);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("languagesList"));
    column->addWidget(list_, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(localized("languages.sheet.cancel"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    change_ = new QPushButton(localized("languages.sheet.change"), this);
    change_->setObjectName(QStringLiteral("btnChange"));
    change_->setProperty("action", true);
    // Stays off until a language other than the current one is selected, which setSelectionIndexes
    // decides.
    change_->setEnabled(false);
    buttons->addWidget(cancel);
    buttons->addWidget(change_);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &LanguagesController::cancelClicked);
    connect(change_, &QPushButton::clicked, this, &LanguagesController::changeClicked);
    ui::setThemedStyleSheet(
        this, rows::paneStyleSheet() +
                  QStringLiteral("LanguagesController { background: @WindowBackground; }"
                                 "QListWidget { background: @CardBackground; color: @HeadingText;"
                                 " border: none; border-radius: 8px; font-size: 13px; }"
                                                     "QListWidget::item { padding: 4px; }"
                                                     "QListWidget::item:selected { background: @ThemeHalo;"
                                                     " color: @HeadingText; }"));

    const foundation::AppPreferences preferences(defaults_);
    languages_ = buildLanguages(localizations.value_or(i18n::PrivateBundle::main().localizations()),
                                preferences.preferredLanguageCode());
    // Items are added in the order of languages_, so a row number is also an index into that list.
    // Sorting or filtering the widget alone would make the wrong language be stored.
    for (const Language &language : *languages_) {
        auto *item = new QListWidgetItem(language.name, list_);
        item->setData(Qt::UserRole, language.code);
        // The icon marks the language in preferences when the dialog was built. It does not move
        // with the selection, which the row highlight shows.
        item->setIcon(ui::Images::icon(language.selected ? QStringLiteral("radioActive")
                                                         : QStringLiteral("radioInactive")));
    }
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        // Qt reports row -1 when there is no current item, and that becomes an empty optional, not
        // a list holding -1.
        setSelectionIndexes(row < 0 ? std::optional<QList<int>>() : QList<int>{row});
    });
    resize(360, 280);
}

// Turns codes into rows for the list, keeping their order. For example, "pl" with "pl" as the
// current code gives the name "Polish - polski" and is marked as selected.
QList<LanguagesController::Language> LanguagesController::buildLanguages(const QStringList &localizations,
                                                                         const QString &currentCode) {
    QList<Language> languages;
    for (const QString &code : localizations) {
        const QLocale locale(code);
        // QLocale falls back to the C locale for a code it does not know, so that test drops
        // unknown names; "Base" is dropped by name in any letter case.
        if (code.compare(QLatin1String("Base"), Qt::CaseInsensitive) == 0 || locale.language() == QLocale::C)
            continue;
        const QString english = QLocale::languageToString(locale.language());
        if (english.isEmpty()) continue;
        QString own = locale.nativeLanguageName();
        // Qt names plain "en" after its default territory.
        if (locale.language() == QLocale::English) own = QStringLiteral("English");
        // Shows the English name first and the language's own after it, or the English name alone
        // when Qt has no other.
        const QString name = own.isEmpty() ? english : english + QStringLiteral(" - ") + own;
        // The code is matched exactly: if the preference holds "en-GB" and the list only has "en",
        // no row is marked.
        languages.append(Language{code, name, code == currentCode});
    }
    return languages;
}

// Reached both from the list's signal and by direct calls, so it brings the highlighted row into
// line as well as the button. If row 0 is the current language, choosing row 1 enables the button
// and going back to row 0 disables it. An empty list or an index past the end disables it, while
// an empty optional leaves it as it was.
void LanguagesController::setSelectionIndexes(const std::optional<QList<int>> &indexes) {
    selectionIndexes_ = indexes;
    if (indexes && !indexes->isEmpty() && list_->currentRow() != indexes->first()) {
        // Without the blocker, moving the row would emit currentRowChanged and call this method
        // again from within itself.
        const QSignalBlocker block(list_);
        list_->setCurrentRow(indexes->first());
    }
    if (indexes && !indexes->isEmpty() && languages_ && indexes->first() < languages_->size())
        enableChangeButton_ = !languages_->at(indexes->first()).selected;
    else if (indexes)
        enableChangeButton_ = false;
    change_->setEnabled(enableChangeButton_);
}

void LanguagesController::changeClicked() {
    // The button can still be enabled when the selection has gone, so the selection is tested
    // again here, and without a usable index the dialog stays open.
    if (!selectionIndexes_ || selectionIndexes_->isEmpty() || !languages_ ||
        selectionIndexes_->first() >= languages_->size())
        return;
    // Stored before the dialog ends, so code that reacts to the result already finds the new code.
    // The language manager is not touched here.
    defaults_->setString(QString::fromLatin1(foundation::AppPreferenceKeys::kPreferredLanguageCode),
                         languages_->at(selectionIndexes_->first()).code);
    // 1 equals QDialog::Accepted and tells the opener that a code was stored.
    done(1);
}

void LanguagesController::cancelClicked() {
    // 0 equals QDialog::Rejected; the preference has not been written, whatever row was selected.
    done(0);
}

} // namespace vorlan::settings
