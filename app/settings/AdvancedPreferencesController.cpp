/*
 * Shows a column of settings rows, three with a toggle and one with a clear button, and keeps the
 * toggles in step with the preferences held by model_. Ping and personalise clicks go straight to
 * a setter that stores, redraws and signals. A kill switch click goes through killSwitch_ instead,
 * whose callbacks report the state that was really reached. Clearing is handed to an alert, and
 * the rows are refreshed when the cleared notification comes back. Callbacks that may outlive the
 * pane hold it through a QPointer.
 */
#include "app/settings/AdvancedPreferencesController.h"

#include "app/foundation/Localized.h"
#include "app/foundation/NotificationNames.h"
#include "app/settings/PaneToggle.h"
#include "app/ui/Alert.h"
#include "app/ui/Palette.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace vorlan::settings {

using foundation::localized;

void CustomScrollView::wheelEvent(QWheelEvent *event) {
    // Not scrolled here; the screen holding the pane may scroll with it.
    event->ignore();
}

// Sees the viewport's events before the viewport does. A wheel event is left ignored and unhandled
// so that it can travel on to the parents. Touch events are the opposite case: they are accepted
// and stop here, so neither the base class nor a parent acts on them.
bool CustomScrollView::viewportEvent(QEvent *event) {
    switch (event->type()) {
    case QEvent::Wheel:
        event->ignore();
        return false;
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        event->accept();
        return true;
    default:
        return QScrollArea::viewportEvent(event);
    }
}

AdvancedPaneEnvironment AdvancedPaneEnvironment::standard() {
    return {ui::AlertPresenter::shared(), KillSwitchHelper::standard()};
}

namespace {

// Builds one card with the texts on the left and the control on the right, and gives the control
// to the row, so callers may create it without a parent. The texts have the stretch and take the
// spare width. The height of 55 is only a minimum, since a wrapped detail text may need more.
QWidget *makeRow(QWidget *parent, const char *name, const char *titleKey, const char *detailKey, QWidget *control) {
    auto *row = new QWidget(parent);
    row->setObjectName(QString::fromLatin1(name));
    row->setAttribute(Qt::WA_StyledBackground, true);
    // The pane's style sheet selects rows by this property. It is set before that sheet is
    // applied, as changing a dynamic property later does not restyle a widget by itself.
    row->setProperty("settingsRow", true);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(14, 6, 14, 6);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *title = new QLabel(localized(titleKey), row);
    title->setObjectName(QStringLiteral("rowTitle"));
    texts->addWidget(title);
    auto *detail = new QLabel(localized(detailKey), row);
    detail->setObjectName(QStringLiteral("rowDetail"));
    detail->setWordWrap(true);
    texts->addWidget(detail);
    line->addLayout(texts, 1);
    control->setParent(row);
    line->addWidget(control, 0, Qt::AlignVCenter);
    row->setMinimumHeight(55);
    return row;
}

} // namespace

// A null model is replaced by the default one, so the other methods use model_ unchecked.
// killSwitch_ is built from the members, not from the parameters, which have been moved from by
// then; model_ and env_ must therefore be declared before it in the class.
AdvancedPreferencesController::AdvancedPreferencesController(std::shared_ptr<ui::AdvancedPreferencesModel> model,
                                                             AdvancedPaneEnvironment environment, QWidget *parent)
    : QWidget(parent), model_(model ? std::move(model) : ui::AdvancedPreferencesModel::makeDefault()),
      env_(std::move(environment)), killSwitch_(model_, env_.helper) {
    setObjectName(QString::fromLatin1(kIdentifier));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scrollView_ = new CustomScrollView(this);
    scrollView_->setObjectName(QStringLiteral("scrollView"));
    scrollView_->setWidgetResizable(true);
    scrollView_->setFrameShape(QFrame::NoFrame);
    scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scrollView_);
    auto *document = new QWidget;
    document->setObjectName(QStringLiteral("documentView"));
    auto *column = new QVBoxLayout(document);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    btnPing_ = new PaneToggle;
    btnPing_->setObjectName(QStringLiteral("btnPing"));
    column->addWidget(makeRow(document, "viewPing", "advanced.ping.title", "advanced.ping.detail", btnPing_));

    btnHelperTool_ = new PaneToggle;
    btnHelperTool_->setObjectName(QStringLiteral("btnHelperTool"));
    QWidget *killSwitchRow =
        makeRow(document, "viewKillSwitch", "advanced.killswitch.title", "advanced.killswitch.detail", btnHelperTool_);
    column->addWidget(killSwitchRow);
    labelHelpertoolStatus_ = new QLabel(document);
    labelHelpertoolStatus_->setObjectName(QStringLiteral("labelHelpertoolStatus"));
    // The status line stays in the layout at height 0 instead of being hidden, so the column's
    // spacing still applies on both sides of it: 6 + 6 = 12 pixels between the neighbouring rows.
    labelHelpertoolStatus_->setFixedHeight(0);
    column->addWidget(labelHelpertoolStatus_);

    btnPersonaliseServer_ = new PaneToggle;
    btnPersonaliseServer_->setObjectName(QStringLiteral("btnPersonaliseServer"));
    column->addWidget(makeRow(document, "viewPersonaliseServer", "advanced.personalise.title",
                              "advanced.personalise.detail", btnPersonaliseServer_));

    btnClearPreferences_ = new QPushButton(localized("advanced.clear.button"));
    btnClearPreferences_->setObjectName(QStringLiteral("btnClearPreferences"));
    btnClearPreferences_->setCursor(Qt::PointingHandCursor);
    column->addWidget(makeRow(document, "viewClearPreferences", "advanced.clear.title", "advanced.clear.detail",
                              btnClearPreferences_));
    column->addStretch(1);
    scrollView_->setWidget(document);

    ui::setThemedStyleSheet(
        this, QStringLiteral("QWidget#documentView, QScrollArea#scrollView { background: transparent; }"
                             "QLabel { color: @HeadingText; font-size: 13px; }"
                             "QLabel#rowTitle { font-weight: bold; }"
                             "QLabel#rowDetail { color: @SecondaryText; font-size: 11px; }"
                             "QWidget[settingsRow=\"true\"] { background: @CardBackground; border-radius: 8px; }"
                             "QPushButton#btnClearPreferences { background: @ThemeColor; color: @TextOnTheme;"
                             " border: none; border-radius: 6px; padding: 5px 12px; }"));

    // The bindings: a click sets the property, which stores.
    connect(btnPing_, &QPushButton::clicked, this, [this](bool on) {
        // Store first, then announce: an observer that reads the preference finds the new value,
        // and the button already shows the state that the notification carries.
        setEnablePing(on);
        enablePingValueChanged();
    });
    connect(btnPersonaliseServer_, &QPushButton::clicked, this, &AdvancedPreferencesController::setPersonaliseServer);
    connect(btnHelperTool_, &QPushButton::clicked, this, &AdvancedPreferencesController::iKSValueChanged);
    connect(btnClearPreferences_, &QPushButton::clicked, this, &AdvancedPreferencesController::clearPreferencesBtnClicked);

    QPointer<AdvancedPreferencesController> self(this);
    clearedToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(foundation::notifications::kPreferencesCleared), [self](const platform::Notification &) {
            // The refresh is queued to the application's thread, because widgets may be touched
            // only there and the post may come from another. The pane can be destroyed before the
            // queued call runs, so self is tested inside that call and not when the notification
            // arrives.
            QMetaObject::invokeMethod(
                qApp,
                [self] {
                    if (self) self->preferencesCleared();
                },
                Qt::QueuedConnection);
        });
    // Drawn directly rather than through the setters, so opening the pane stores nothing and emits
    // no signal.
    btnPing_->render(enablePing());
    btnPersonaliseServer_->render(personaliseServer());
    btnHelperTool_->render(enableIKS());
}

AdvancedPreferencesController::~AdvancedPreferencesController() = default;

void AdvancedPreferencesController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, such as a restored window. Only a show made
    // by the program reads the preferences again, to pick up changes made while the pane was
    // hidden.
    if (event->spontaneous()) return;
    btnPing_->render(enablePing());
    btnPersonaliseServer_->render(personaliseServer());
    btnHelperTool_->render(enableIKS());
}

bool AdvancedPreferencesController::enablePing() const {
    return model_->preservedPreferences()->enablePing();
}

void AdvancedPreferencesController::setEnablePing(bool on) {
    model_->preservedPreferences()->setEnablePing(on);
    btnPing_->render(on);
    emit enablePingChanged(on);
}

bool AdvancedPreferencesController::enableIKS() const {
    return model_->preservedPreferences()->enableIKS();
}

// Writes the flag without going through killSwitch_, so it suits putting a known value back, after
// a refused click or a clear. A click that is allowed must take the route in iKSValueChanged.
void AdvancedPreferencesController::setEnableIKS(bool on) {
    model_->preservedPreferences()->setEnableIKS(on);
    btnHelperTool_->render(on);
    emit enableIKSChanged(on);
}

bool AdvancedPreferencesController::personaliseServer() const {
    return model_->preservedPreferences()->enablePersonaliseServer();
}

void AdvancedPreferencesController::setPersonaliseServer(bool on) {
    model_->preservedPreferences()->setEnablePersonaliseServer(on);
    btnPersonaliseServer_->render(on);
    emit personaliseServerChanged(on);
}

void AdvancedPreferencesController::enablePingValueChanged() {
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(notifications::kEnablePingChanged),
                                                       std::any(btnPing_->isChecked()));
}

// Handles a click that has already changed the button. For example, with the switch off, a click
// makes wanted true; if a change is not possible now, setEnableIKS(false) restores both the button
// and the stored flag before the alert appears.
void AdvancedPreferencesController::iKSValueChanged() {
    const bool wanted = btnHelperTool_->isChecked(); // the click has flipped it
    if (!killSwitch_.canChange()) {
        // Back as it was, stored as it was.
        setEnableIKS(!wanted);
        ui::Alert(env_.alerts).showKillSwitchCannotChange(window());
        return;
    }
    QPointer<AdvancedPreferencesController> self(this);
    if (wanted) {
        // Nothing is stored before the helper is ready.
        killSwitch_.turnOn([self](KillSwitchControl::TurnOnOutcome outcome) {
            if (!self) return;
            self->btnHelperTool_->render(outcome.on);
            emit self->enableIKSChanged(outcome.on);
            // This tests whether a value is present, not whether it is true. A present false still
            // shows the line, with the not-installed text, while an absent value shows nothing.
            if (outcome.helperInstalled)
                self->showHelperStatus(*outcome.helperInstalled);
        });
        return;
    }
    btnHelperTool_->render(false);
    // Copied out of env_ so that the callback can still report a failed turn-off after the pane is
    // gone. Only the redraw and the signal depend on self.
    auto alerts = env_.alerts;
    killSwitch_.turnOff([self, alerts](KillSwitchControl::TurnOffOutcome outcome) {
        if (self) {
            self->btnHelperTool_->render(outcome.on);
            emit self->enableIKSChanged(outcome.on);
        }
        // Still on after a turn-off request means that it failed; the button has been put back to
        // on above.
        if (outcome.on)
            ui::Alert(alerts).showError(localized("alert.title.error"),
                                        localized("settings.killswitch.not.off.alert.message"));
    });
}

void AdvancedPreferencesController::showHelperStatus(bool installed) {
    // Either way the switch stayed off: an installed helper that could not be
    // made ready is no better than none, and the line says which it was.
    labelHelpertoolStatus_->setText(localized(installed ? "helpertool.not.ready" : "helpertool.not.installed"));
    ui::setThemedStyleSheet(labelHelpertoolStatus_, QStringLiteral("color: @ErrorText; font-size: 11px; padding: 0 14px;"));
    setHelperToolHeight(kStatusHeight);
    // An earlier timer is not cancelled: it may hide a later line early.
    QPointer<AdvancedPreferencesController> self(this);
    QTimer::singleShot(kStatusShownMs, this, [self] {
        if (self) self->setHelperToolHeight(0);
    });
}

// The one place that changes the line's height after construction, which keeps helperToolHeight_
// equal to what the label shows.
void AdvancedPreferencesController::setHelperToolHeight(int height) {
    helperToolHeight_ = height;
    labelHelpertoolStatus_->setFixedHeight(height);
}

// Clears nothing itself. While the VPN is not disconnected it only shows an alert; otherwise it
// passes the alert a preferences object and a user built on the same defaults. The rows change
// later, when the cleared notification reaches preferencesCleared.
void AdvancedPreferencesController::clearAllPreferences() {
    if (!model_->isVPNDisconnected()) {
        ui::Alert(env_.alerts).showClearPreferencesConnected();
        return;
    }
    if (!window()) return;
    auto defaults = platform::UserDefaults::standard();
    ui::Alert(env_.alerts)
        .showClearPreferences(
            std::make_shared<foundation::PreservedPreferences>(defaults, foundation::User(defaults)), window());
}

// Each value is read back and passed through its own setter, so the button is redrawn and the
// change signal emitted even if the value is the same as before. The ping notification is not
// posted here, since only a click calls enablePingValueChanged.
void AdvancedPreferencesController::preferencesCleared() {
    setEnablePing(enablePing());
    setPersonaliseServer(personaliseServer());
    setEnableIKS(enableIKS());
}

} // namespace vorlan::settings
