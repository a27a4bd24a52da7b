/*
 * Builds the protocol sheet and connects it to the connect road's notices. A configuration is
 * handed over before the sheet is shown; the first show event copies it into the labels and
 * buttons. Either button ends in one shared routine that closes the sheet and runs the matching
 * action.
 */
#include "app/settings/ProtocolsAlert.h"

#include "app/ui/Palette.h"
#include "app/ui/Sheet.h"
#include "app/vpn/Kyrel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace vorlan::settings {

ProtocolsAlertViewController::ProtocolsAlertViewController(QWidget *parent) : QDialog(parent) {
    setObjectName(QString::fromLatin1(kIdentifier));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    alertTitle_ = new QLabel(this);
    alertTitle_->setObjectName(QStringLiteral("alertTitle"));
    alertTitle_->setWordWrap(true);
    alertMessage_ = new QLabel(this);
    alertMessage_->setObjectName(QStringLiteral("alertMessage"));
    alertMessage_->setWordWrap(true);
    primaryButton_ = new QPushButton(this);
    primaryButton_->setObjectName(QStringLiteral("primaryButton"));
    // Enter in the sheet presses this button.
    primaryButton_->setDefault(true);
    secondaryButton_ = new QPushButton(this);
    secondaryButton_->setObjectName(QStringLiteral("secondaryButton"));
    column->addWidget(alertTitle_);
    column->addWidget(alertMessage_);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(secondaryButton_);
    buttons->addWidget(primaryButton_);
    column->addLayout(buttons);
    setFixedWidth(380);
    // The selectors match the object names set above, so renaming a widget drops its style.
    ui::setThemedStyleSheet(this, QStringLiteral(
        "QDialog { background: @WindowBackground; }"
        "QLabel#alertTitle { color: @HeadingText; font-weight: bold; font-size: 15px; }"
        "QLabel#alertMessage { color: @HeadingText; font-size: 13px; }"
        "QPushButton { min-height: 28px; padding: 0 16px; border-radius: 6px; }"
        "QPushButton#primaryButton { background: @ThemeColor; color: white; border: none; }"));
    connect(primaryButton_, &QPushButton::clicked, this, &ProtocolsAlertViewController::primaryActionTapped);
    connect(secondaryButton_, &QPushButton::clicked, this, &ProtocolsAlertViewController::secondaryActionTapped);
}

void ProtocolsAlertViewController::showEvent(QShowEvent *event) {
    // Filling the widgets before the base class handles the event gives the sheet its texts and
    // size from the start.
    if (!configured_) configure();
    QDialog::showEvent(event);
}

// The flag is set even without a configuration, so a sheet first shown without one stays blank for
// good.
void ProtocolsAlertViewController::configure() {
    configured_ = true;
    if (!config_) return;
    const auto &c = *config_;
    alertTitle_->setVisible(c.alertTitle.has_value());
    alertTitle_->setText(c.alertTitle.value_or(QString()));
    baseHeight_ = c.alertTitle ? kBaseHeightWithTitle : kBaseHeightWithoutTitle;
    alertMessage_->setText(c.alertMessage);
    primaryButton_->setText(c.primaryButtonCTA);
    secondaryButton_->setText(c.secondaryButtonCTA.value_or(QString()));
    secondaryButton_->setVisible(c.secondaryButtonCTA.has_value());
    // The width is fixed at 380, so only the height follows the texts and the hidden widgets.
    adjustSize();
}

void ProtocolsAlertViewController::primaryActionTapped() {
    finish(true);
}

void ProtocolsAlertViewController::secondaryActionTapped() {
    finish(false);
}

// The action is copied out before close(), so running it needs no member of the sheet afterwards.
// An empty action just closes. Escape goes through QDialog::reject instead and runs neither
// action.
void ProtocolsAlertViewController::finish(bool primary) {
    std::function<void()> action;
    if (config_) action = primary ? config_->primaryButtonAction : config_->secondaryButtonAction;
    close();
    if (action) action();
}

// The configuration must be set before presenting, because showing the sheet reads it.
ProtocolsAlertViewController *presentProtocolAlert(const ProtocolAlertConfig &config, QWidget *window) {
    auto *sheet = new ProtocolsAlertViewController;
    sheet->setConfig(config);
    ui::presentAsSheet(sheet, window);
    return sheet;
}

void installProtocolNoticePresenter() {
    // The notice is copied into the queued call, so the presenter returns at once and the connect
    // road does not wait for an answer.
    vpn::Kyrel::setProtocolNoticePresenter([](const vpn::ProtocolNotice &notice) {
        // The connect road may run on the SDK's thread; widgets live on the GUI thread.
        QMetaObject::invokeMethod(
            qApp,
            [notice] {
                ProtocolAlertConfig config;
                // An empty title stays unset, which hides the title label and gives a base height
                // of 50 instead of 70. With no secondary text or actions set, the sheet has one
                // button that only closes it.
                if (!notice.alertTitle.isEmpty()) config.alertTitle = notice.alertTitle;
                config.alertMessage = notice.alertMessage;
                config.primaryButtonCTA = notice.primaryButtonCTA;
                presentProtocolAlert(config);
            },
            Qt::QueuedConnection);
    });
}

} // namespace vorlan::settings
