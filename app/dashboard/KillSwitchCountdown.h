#pragma once
// The countdown under the kill-switch dialog: once a second it says when the
// app will try again, and when the count runs out it closes the dialog itself
// and reconnects, so a user whose traffic the kill switch holds always gets
// back online without having to answer.
#include "app/dashboard/DashboardVpn.h"
#include "platform/UserDefaults.h"

#include <QLabel>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

namespace vorlan::dashboard {

class AutoDialModel : public QObject {
    Q_OBJECT
public:
    struct Collaborators {
        std::shared_ptr<DashboardVpn> vpn;
        std::shared_ptr<platform::UserDefaults> appDefaults; // "AppPreference.onGoingConnectionId"
        // Ends the dialog; false when it was no longer open (nothing reconnects then).
        std::function<bool()> endDialog;
        std::function<QDateTime()> now;
        std::function<QString(const char *key)> localized;
    };
    explicit AutoDialModel(Collaborators collaborators, QObject *parent = nullptr);

    // Ticks once a second from now on; tests call tick() themselves.
    void startCounting();
    // The dialog was answered: no further ticks, no reconnect.
    void stop();
    void tick();

    bool counting() const { return counting_; }
    int remaining() const { return start_; }
    QString message() const { return message_; }

    static constexpr int kStart = 10;
    static constexpr int kEnd = 1;

signals:
    void messageChanged(const QString &message);

private:
    Collaborators c_;
    QTimer timer_;
    int start_ = kStart;
    bool counting_ = true;
    QString message_;
};

// The dialog's accessory: the countdown text ("message").
class AutoDialView : public QLabel {
    Q_OBJECT
public:
    explicit AutoDialView(AutoDialModel::Collaborators collaborators, QWidget *parent = nullptr);
    AutoDialModel &model() { return *model_; }

private:
    AutoDialModel *model_ = nullptr;
};

} // namespace vorlan::dashboard
