/*
 * Shows one message bar at a time, driven by show and hide notifications. Observers pass their
 * work through onMain, the state members are updated, and the changed signal makes refreshView
 * copy that state into the widgets. A button press goes through finish, which informs the record's
 * delegate or answer callback and then hides the bar. Code that alters the state must emit changed
 * afterwards, or the screen keeps the old content.
 */
#include "app/shell/NotificationBar.h"

#include "app/foundation/OwnerThread.h"
#include "app/ui/Palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QThread>

namespace vorlan::shell {

// A value outside the three cases gives an invalid colour, which refreshView takes as a reason to
// keep the present style sheet.
QColor notificationBarColor(account::TopbarNotification::Color color) {
    switch (color) {
    case account::TopbarNotification::Color::Red:
        return ui::themeColor(QStringLiteral("NotificationRed"));
    case account::TopbarNotification::Color::Yellow:
        return ui::themeColor(QStringLiteral("NotificationYellow"));
    case account::TopbarNotification::Color::Green:
        return ui::themeColor(QStringLiteral("NotificationGreen"));
    }
    return {};
}

NotificationBarController::NotificationBarController(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("notificationBar"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 8, 6);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("messageLabel"));
    // Rich text allows the bold, coloured title; it also means that text from a notification must
    // be escaped before it gets here.
    label_->setTextFormat(Qt::RichText);
    label_->setWordWrap(true);
    primaryButton_ = new QPushButton(this);
    primaryButton_->setObjectName(QStringLiteral("primaryButton"));
    secondaryButton_ = new QPushButton(this);
    secondaryButton_->setObjectName(QStringLiteral("secondaryButton"));
    closeButton_ = new QPushButton(QStringLiteral("✕"), this);
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    closeButton_->setFlat(true);
    layout->addWidget(label_, 1);
    layout->addWidget(primaryButton_);
    layout->addWidget(secondaryButton_);
    layout->addWidget(closeButton_);
    connect(primaryButton_, &QPushButton::clicked, this, [this] { finish(NotificationBarAction::primary); });
    connect(secondaryButton_, &QPushButton::clicked, this,
            [this] { finish(NotificationBarAction::secondary); });
    connect(closeButton_, &QPushButton::clicked, this, [this] { finish(NotificationBarAction::close); });
    connect(this, &NotificationBarController::changed, this, &NotificationBarController::refreshView);
    // A bar on screen takes the colours of the new look.
    connect(&ui::Palette::shared(), &ui::Palette::appearanceChanged, this, [this] {
        // The colours are baked into message_ and boxColor_, so the record is shown again to
        // rebuild them. It is copied first because showNotification assigns to showing_, and a
        // hidden bar is left hidden.
        if (const auto shown = showing_; shown && !hidden_) showNotification(*shown);
    });

    auto &center = platform::NotificationCenter::defaultCenter();
    // Accepts a full record or bare content, which is wrapped without a delegate; any other object
    // is ignored. The record is captured by value, since the work may run after the notification
    // is gone.
    showToken_ = center.addObserver(account::kShowNotification, [this](const platform::Notification &n) {
        std::optional<NotificationBarNotification> record;
        if (auto *full = n.objectAs<NotificationBarNotification>())
            record = *full;
        else if (auto *plain = n.objectAs<account::TopbarNotification>())
            record = NotificationBarNotification{*plain, {}, {}};
        if (!record) return;
        onMain([this, record] { showNotification(*record); });
    });
    hideToken_ =
        center.addObserver(QString::fromLatin1(kHideNotification), [this](const platform::Notification &) {
            onMain([this] { hideNotification(); });
        });
    refreshView();
}

// Observers may be called on another thread, while Qt widgets may be touched only on the GUI
// thread.
void NotificationBarController::onMain(std::function<void()> work) {
    foundation::onOwnerThread(this, std::move(work));
}

void NotificationBarController::showNotification(const NotificationBarNotification &notification) {
    showing_ = notification;
    const auto &n = notification.content;
    // A title "Trial" with the message "ends soon" reads "Trial ends soon". Expiry notices get no
    // added space, and without a title the message stands alone.
    const QString separator = n.isFromExpire || n.title.isEmpty() ? QString() : QStringLiteral(" ");
    // Title and message are escaped so that their own characters cannot act as markup. The single
    // arg call with four strings fills the places in one pass, so a "%1" inside a title stays as
    // text.
    message_ = n.title.isEmpty() ? n.message.toHtmlEscaped()
                                 : QStringLiteral("<b style=\"color:%1\">%2</b>%3%4")
                                       .arg(ui::themeColor(QStringLiteral("NotificationText")).name(),
                                            n.title.toHtmlEscaped(), separator, n.message.toHtmlEscaped());
    // An empty title is treated like a missing one; otherwise refreshView would show a blank
    // button.
    primary_ = n.primaryButtonTitle && !n.primaryButtonTitle->isEmpty() ? n.primaryButtonTitle : std::nullopt;
    secondary_ =
        n.secondaryButtonTitle && !n.secondaryButtonTitle->isEmpty() ? n.secondaryButtonTitle : std::nullopt;
    boxColor_ = notificationBarColor(n.color);
    closeable_ = n.closeable;
    isFromExpire_ = n.isFromExpire;
    hidden_ = false;
    emit changed();
}

// Withdraws the bar without telling the delegate or the answer callback, unlike finish, and
// forgets the record as well.
void NotificationBarController::hideNotification() {
    message_.clear();
    primary_.reset();
    secondary_.reset();
    hidden_ = true;
    showing_.reset();
    emit changed();
}

// Passes the user's choice on. A delegate takes precedence: the content's answer callback is used
// only when there is none, and receives the action as an integer.
void NotificationBarController::finish(NotificationBarAction action) {
    if (showing_ && showing_->delegate) {
        const auto record = *showing_; // the delegate may show another one
        record.delegate->notificationBarAction(action, record);
    } else if (showing_ && showing_->content.answer) {
        const auto answer = showing_->content.answer; // it may show another bar
        answer(int(action));
    }
    message_.clear();
    primary_.reset();
    secondary_.reset();
    hidden_ = true;
    emit changed();
}

// Relies on the members alone, so it can be run at any time; the constructor calls it once to
// apply the initial state before any notification arrives.
void NotificationBarController::refreshView() {
    setVisible(!hidden_);
    label_->setText(message_);
    primaryButton_->setText(primaryButtonTitle());
    primaryButton_->setVisible(primary_.has_value());
    secondaryButton_->setText(secondaryButtonTitle());
    secondaryButton_->setVisible(secondary_.has_value());
    closeButton_->setVisible(closeable_);
    // The selector names the bar's object name, so the background applies to the bar itself and
    // not to its buttons; renaming the object would lose the colour.
    if (boxColor_.isValid())
        setStyleSheet(QStringLiteral(
                          "#notificationBar { background-color: %1; } #notificationBar QLabel { color: %2; }")
                          .arg(boxColor_.name(), ui::themeColor(QStringLiteral("NotificationText")).name()));
}

} // namespace vorlan::shell
