#pragma once
// One run of the tunnel program: started with one end of a socket pair as its
// control channel, fed the provider configuration, asked app messages, told
// to stop. Lives on the SDK's engine thread; reports through callbacks there.
#include "platform/Error.h"
#include "sdk/linux/engine/TunnelControl.h"

#include <QLocalSocket>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace vorlan::sdk {

struct TunnelLaunch {
    QString program;    // the tunnel program
    QStringList prefix; // argv run before it (pkexec, ip netns exec <ns>), no shell
    bool operator==(const TunnelLaunch &) const = default;
};

struct TunnelFailure {
    Error error;    // the tunnel's error (domain, code, message)
    QString reason; // the engine's text, when it gave one
    bool fatal = false;
};

class TunnelSession : public QObject {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(std::optional<TunnelFailure>)> startCompleted;
        std::function<void(TunnelFailure)> cancelled; // fatal error after the start
        std::function<void(bool)> reasserting;
        // Whether the tunnel's DNS servers are in place; the reason when not.
        std::function<void(bool isProtected, const QString &reason)> dnsProtection;
        std::function<void()> ended; // the program is gone
        // The program stopped for a redial: its tunnel is gone and it holds
        // traffic (no route outside the tunnel) until handOver() or release().
        std::function<void()> holding;
    };

    TunnelSession(TunnelLaunch launch, Callbacks callbacks, QObject *parent = nullptr);
    ~TunnelSession() override;

    // Starts the program without a start request: it starts its openvpn and
    // waits for one. False when it cannot be started.
    bool launch(QString *why);
    // Likewise, telling it the protocol its request will ask for ("wireguard",
    // "ikev2", "ipsec"; "" or "openvpn" for OpenVPN) as --protocol: it starts
    // that client instead.
    bool launch(const QString &protocol, QString *why);
    // Sends "start", launching the program first unless launch() did; so
    // launched, the program is told the protocol and starts only its engine
    // ahead. False when it cannot be started.
    bool start(const QVariantMap &providerConfiguration, QString *why);
    // A launched program that has had no start request and whose end of the
    // channel is still open.
    bool waiting() const;
    const TunnelLaunch &launchedWith() const { return launch_; }
    void setCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }
    // Sends an app message; the reply (absent when none) comes back once.
    void sendAppMessage(const QByteArray &message, std::function<void(std::optional<QByteArray>)> reply);
    // Asks the program to stop; kills it when it has not ended within `grace`.
    // `redial`: another tunnel follows, and traffic is held until it is up.
    void stop(int graceMs = 5000, bool redial = false);
    void kill();
    // Address literals (the client's own services) a hold lets through.
    void setHoldPass(const QStringList &addresses) { holdPass_ = addresses; }
    // A holding program: the next tunnel took the hold over, or none follows
    // and traffic goes its way again. Either way the program ends.
    void handOver();
    void release();
    bool running() const { return process_.state() != QProcess::NotRunning; }
    qint64 pid() const { return process_.processId(); }
    // The tun device the program opened, once its log has named it.
    QString device() const { return device_; }
    QStringList recentLog() const { return log_; }

private:
    // Writes a control message at once, when the program is still connected.
    void sendNow(const QJsonObject &message);
    void readFrames();
    void handle(const QJsonObject &message);
    void finish();

    TunnelLaunch launch_;
    Callbacks callbacks_;
    QProcess process_;
    QLocalSocket socket_;
    tunnelcontrol::FrameDecoder decoder_;
    std::map<qint64, std::function<void(std::optional<QByteArray>)>> replies_;
    qint64 nextId_ = 1;
    QTimer killTimer_;
    QString device_;
    QStringList log_;
    bool ended_ = false;
    bool launched_ = false;
    bool startSent_ = false;
    bool holding_ = false, handedOver_ = false;
    QStringList holdPass_;
};

std::optional<TunnelFailure> failureFromJson(const QJsonValue &value);

} // namespace vorlan::sdk
