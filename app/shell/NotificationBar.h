/*
 * Declares a bar widget that holds one notification at a time, together with the types that feed
 * it. A record carries the content, a shared delegate and free data; showNotification takes it,
 * notificationShowing exposes the one kept, and finish takes the action to end with. The title,
 * text and flag properties share the single changed signal, so a listener has to read again
 * whichever of them it uses.
 */
#pragma once
// The in-window notification bar: "ShowNotification" shows a record,
// "HideNotification" hides it; a button press hides the bar and tells the
// record's delegate.
#include "app/account/TopbarNotification.h"
#include "platform/NotificationCenter.h"

#include <QColor>
#include <QWidget>
#include <any>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace vorlan::shell {

inline constexpr const char *kHideNotification = "HideNotification";

enum class NotificationBarAction { primary, secondary, close };

// Declared ahead because the delegate's method takes the record by reference while the record
// below holds a pointer to the delegate.
struct NotificationBarNotification;

class NotificationBarDelegate {
public:
    virtual ~NotificationBarDelegate() = default;
    virtual void notificationBarAction(NotificationBarAction action,
                                       const NotificationBarNotification &notification) = 0;
};

// The record with its delegate (owned by the record) and free data. A plain
// account::TopbarNotification is accepted too, without delegate.
struct NotificationBarNotification {
    account::TopbarNotification content;
    // Copies of a record share this one object, so it lives at least as long as the last copy.
    std::shared_ptr<NotificationBarDelegate> delegate;
    std::any info;
};

QColor notificationBarColor(account::TopbarNotification::Color color);

class NotificationBarController : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool barHidden READ barHidden NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString primaryButtonTitle READ primaryButtonTitle NOTIFY changed)
    Q_PROPERTY(QString secondaryButtonTitle READ secondaryButtonTitle NOTIFY changed)
    Q_PROPERTY(bool closeable READ closeable NOTIFY changed)
    Q_PROPERTY(bool isFromExpire READ isFromExpire NOTIFY changed)
public:
    explicit NotificationBarController(QWidget *parent = nullptr);

    bool barHidden() const { return hidden_; }
    QString message() const { return message_; } // rich text: bold title, then the message
    // An absent title and an empty one read the same here: both give an empty string.
    QString primaryButtonTitle() const { return primary_.value_or(QString()); }
    QString secondaryButtonTitle() const { return secondary_.value_or(QString()); }
    bool closeable() const { return closeable_; }
    bool isFromExpire() const { return isFromExpire_; }
    QColor boxColor() const { return boxColor_; }
    // The reference is to the member itself, so what it shows changes with the bar; copy it to
    // keep a record.
    const std::optional<NotificationBarNotification> &notificationShowing() const { return showing_; }

    void showNotification(const NotificationBarNotification &notification);
    void hideNotification();
    void finish(NotificationBarAction action);

signals:
    void changed();

private:
    void onMain(std::function<void()> work);
    void refreshView();

    bool hidden_ = true;
    QString message_;
    std::optional<QString> primary_, secondary_;
    bool closeable_ = true;
    bool isFromExpire_ = false;
    QColor boxColor_;
    std::optional<NotificationBarNotification> showing_;
    QLabel *label_ = nullptr;
    QPushButton *primaryButton_ = nullptr, *secondaryButton_ = nullptr, *closeButton_ = nullptr;
    platform::ObserverToken showToken_, hideToken_;
};

} // namespace vorlan::shell
