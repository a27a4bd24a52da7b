/*
 * Builds the popover's labels and button once, then refills them from the model in render(),
 * keeping no copy of what it read. render() runs at the end of construction, on the model's
 * vpnStatusChanged, on a palette change, when the widget is shown and right after a click. A click
 * goes through toggleConnection() to the model, which decides by itself what to do. The factory at
 * the end joins a model to a translator.
 */
#include "app/dashboard/StatusMenuController.h"

#include "app/inventory/ServerDisplayName.h"
#include "app/dashboard/DashboardScreen.h"
#include "app/foundation/Localized.h"
#include "app/ui/Buttons.h"
#include "app/ui/Images.h"
#include "app/ui/Palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

namespace vorlan::dashboard {

namespace {
// The object name is what the #name rules of the constructor's style sheet match, so a renamed
// label loses its styling. The parent owns the label.
QLabel *label(QWidget *parent, const char *objectName) {
    auto *l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(objectName));
    return l;
}
} // namespace

// The model must not be null: the constructor connects to it and ends in render(), which reads it.
StatusMenuController::StatusMenuController(std::unique_ptr<StatusMenuModel> model,
                                           std::function<QString(const char *key)> localized, QWidget *parent)
    : QWidget(parent), model_(std::move(model)), localized_(std::move(localized)) {
    setObjectName(QStringLiteral("StatusMenuController"));
    // A plain QWidget subclass paints no style sheet background or border without this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    // #lblStatus gets no colour here because render() sets it from the state.
    ui::setThemedStyleSheet(
        this, QStringLiteral("#StatusMenuController { background: @WindowBackground; border: 1px solid @BorderColor; }"
                             "QLabel { background: transparent; }"
                             "#lblStatus { font-size: 16px; font-weight: bold; }"
                             "#lblLocationCaption { color: @SecondaryText; font-size: 11px; }"
                             "#lblLocation { color: @Text; font-size: 14px; font-weight: bold; }"
                             "#toggleConnection { color: @TextOnTheme; border: none; font-weight: bold;"
                             " padding: 6px 16px; }"));
    // The side margins of 18 leave 244 for the content; beside the flag (24) and the gap (8) the
    // location name has 212, hence the word wrap.
    setFixedWidth(280);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 16, 18, 18);
    column->setSpacing(6);
    state_ = label(this, "lblStatus");
    state_->setWordWrap(true);
    caption_ = label(this, "lblLocationCaption");
    auto *where = new QHBoxLayout;
    where->setSpacing(8);
    flag_ = label(this, "imgLocation");
    flag_->setFixedSize(24, 18);
    location_ = label(this, "lblLocation");
    location_->setWordWrap(true);
    where->addWidget(flag_);
    where->addWidget(location_, 1);
    toggle_ = new ui::CustomButton(this);
    toggle_->setObjectName(QStringLiteral("toggleConnection"));
    toggle_->setCursor(Qt::PointingHandCursor);
    toggle_->setFixedHeight(36);
    toggle_->setProperty("roundCorners", true);
    connect(toggle_, &QPushButton::clicked, this, &StatusMenuController::toggleConnection);
    column->addWidget(state_);
    column->addSpacing(4);
    column->addWidget(caption_);
    column->addLayout(where);
    column->addSpacing(10);
    column->addWidget(toggle_);
    connect(model_.get(), &StatusMenuModel::vpnStatusChanged, this, &StatusMenuController::render);
    // render() writes resolved colours into the state label and the button, so a change of look
    // needs a new render to replace them.
    connect(&ui::Palette::shared(), &ui::Palette::appearanceChanged, this, &StatusMenuController::render);
    render();
}

// Without a translator the key itself is shown.
QString StatusMenuController::text(const char *key) const {
    return localized_ ? localized_(key) : QString::fromLatin1(key);
}

// The render after the toggle shows the status as it stands once the model has acted; later
// changes arrive by the signal.
void StatusMenuController::toggleConnection() {
    model_->toggle();
    render();
}

void StatusMenuController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    render(); // the SDK's status now, not the one of the last broadcast seen
}

void StatusMenuController::render() {
    const char *key = model_->stateTitleKey();
    state_->setText(text(key));
    // The tray icon's colours, which read on either look.
    const QString colour = qstrcmp(key, "title_connected") == 0    ? QStringLiteral("StatusConnected")
                           : qstrcmp(key, "title_connecting") == 0 ? QStringLiteral("StatusConnecting")
                                                                   : QStringLiteral("HeadingText");
    // Only the colour is set on the label itself; size and weight still come from the #lblStatus
    // rule above it.
    state_->setStyleSheet(QStringLiteral("color: %1;").arg(ui::Palette::css(ui::themeColor(colour))));

    // Null when nothing is stored for the current state. Caption, name and flag are then hidden,
    // leaving the state and the button.
    const inventory::ServerPtr where = model_->location();
    caption_->setText(text(model_->busy() ? "connection.details" : "best.server").toUpper());
    caption_->setVisible(where != nullptr);
    location_->setText(where ? inventory::serverDisplayName(*where) : QString());
    location_->setVisible(where != nullptr);
    const QString code = where ? where->code().toLower() : QString();
    flag_->setPixmap(ui::Images::flag(code, QSize(24, 18), devicePixelRatioF()));
    // A location without a code keeps its name and caption but shows no flag.
    flag_->setVisible(where && !code.isEmpty());

    using Action = StatusMenuModel::ToggleAction;
    // For a paused connection the action is None: the text falls to the last branch,
    // "status.menu.disconnect", on a button that is disabled and drawn in ThemeColorDisabled.
    const Action action = model_->toggleAction();
    toggle_->setText(text(action == Action::Connect  ? "status.menu.connect"
                          : action == Action::Cancel ? "cancel.connection"
                                                     : "status.menu.disconnect"));
    // Paused or pausing, the toggle does nothing: it says so by being off.
    toggle_->setEnabled(action != Action::None);
    toggle_->setBackgroundColor(
        ui::themeColor(action == Action::None ? QStringLiteral("ThemeColorDisabled") : QStringLiteral("ThemeColor")));
}

// The environment's translator wins; foundation::localized fills in when it has none. The widget
// has no parent, so the caller owns it.
std::unique_ptr<StatusMenuController> makeStatusMenuController(const DashboardEnvironment &environment) {
    std::function<QString(const char *)> localized = environment.localized;
    if (!localized) localized = [](const char *key) { return foundation::localized(key); };
    return std::make_unique<StatusMenuController>(makeStatusMenuModel(environment), localized);
}

} // namespace vorlan::dashboard
