#pragma once
// The kill-switch firewall manager: builds the rules for the connected server
// and has the privileged helper load, clear and report them over its socket;
// installs (enables and starts) the helper's systemd units on request.
// Calls may come from any thread; completions run on the manager's thread.
#include "platform/Error.h"
#include "platform/ServiceFrame.h"
#include "sdk/firewall/DhcpLeases.h"
#include "sdk/firewall/KillSwitchEndpoint.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <chrono>
#include <functional>
#include <map>
#include <optional>

class QLocalSocket;
class QTimer;

namespace vorlan::sdk {

struct FirewallManagerSettings {
    QString socketPath = QStringLiteral("/run/com.vorlan.vpn.mac.helpertool.sock");
    QString socketUnit = QStringLiteral("com.vorlan.vpn.mac.helpertool.socket");
    QString systemctlPath = QStringLiteral("/usr/bin/systemctl");
    QString pkexecPath = QStringLiteral("/usr/bin/pkexec");
    // Run systemctl through pkexec to change units; unset: when not root.
    std::optional<bool> elevate;
    std::chrono::milliseconds replyTimeout{30000};
    // Where the DHCP clients keep their leases (the servers renewals may go to).
    QStringList leaseFolders = defaultLeaseFolders();
};

class FirewallManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kErrorDomain = "FirewallManager";
    enum ErrorCode {
        HelperUnavailable = 1,  // nothing listens on the socket
        HelperDisconnected = 2, // the helper closed the connection without a reply (e.g. refused the caller)
        HelperTimedOut = 3,
        RulesRefused = 4,  // the helper would not load the rule text
        CommandFailed = 5, // the helper's tool failed; the status is in the message
        BadReply = 6,
        InstallFailed = 7,
        // The rules loaded are another local user's: this user may neither
        // see, replace nor lift them (nor stop the helper).
        NotYours = 8,
    };
    using Completion = std::function<void(Status)>;

    // The process's one manager, on the application's main thread. Its socket
    // is VORLAN_HELPER_SOCKET when set (a helper on a temporary socket).
    static FirewallManager &shared();

    explicit FirewallManager(FirewallManagerSettings settings = {}, QObject *parent = nullptr);

    // The port is the one the SDK's manager dialled on that server over that
    // protocol; without such a connection nothing is loaded (InvalidPort).
    void enableFirewall(const QString &ipAddress, const QString &protocol, Completion completion);
    void enableFirewall(const QString &ipAddress, const QString &protocol, quint16 port,
                        Completion completion);
    // Lets only these hosts through (besides the tunnel, loopback and the
    // link's housekeeping): before a dial, the hosts the connection asks first.
    void enableFirewall(const QList<KillSwitchEndpoint> &endpoints, Completion completion);
    void disableFirewall(Completion completion);
    void isAnyFirewallEnabled(std::function<void(Result<bool>)> completion);
    // Makes the helper ready: its socket unit enabled and listening.
    void prepareHelperTool(Completion completion);
    // Synchronous: whether the helper's socket unit is enabled. Failures count as false.
    bool isHelperToolInstalled();

    // Later requests go by these settings (tests point the shared manager at
    // a helper of their own). On the manager's thread.
    void setSettings(FirewallManagerSettings settings);
    const FirewallManagerSettings &settings() const { return settings_; }

    // While on (the kill-switch setting is), one connection to the helper
    // stays open, reopened when it drops, and commands go over it: the
    // helper's start and its check of this process are then behind us when
    // a connect needs rules. Off closes it, so the helper can quit.
    void setKeepConnected(bool keep);
    // Whether the kept connection is up now. On the manager's thread.
    bool isKeptConnectionUp() const;

    // Receives the helper's diagnostic lines (set it before sending commands,
    // on the manager's thread); by default they go to the debug log.
    void setLogHandler(std::function<void(const QString &)> handler);

private:
    // Sends one command list and hands over the one element of the reply.
    void send(const QStringList &command, std::function<void(Result<QVariant>)> done);
    // `make` gets the DHCP servers the machine's leases name.
    void loadRules(std::function<Result<QString>(const QStringList &)> make, Completion completion);
    void runSystemctl(const QStringList &arguments, bool elevated, std::function<void(int)> done);
    bool shouldElevate() const;
    void openKeptConnection();
    void readKeptConnection();
    void keptConnectionDropped();
    void finishKept(quint32 id, Result<QVariant> result);

    FirewallManagerSettings settings_;
    std::function<void(const QString &)> logHandler_;
    quint32 nextRequestId_ = 1;

    struct KeptRequest {
        std::function<void(Result<QVariant>)> done;
        QTimer *timer = nullptr;
    };
    bool keep_ = false;
    QLocalSocket *kept_ = nullptr;
    platform::ServiceFrameReader keptReader_;
    std::map<quint32, KeptRequest> keptRequests_;
    QTimer *reopenTimer_ = nullptr;
    std::chrono::milliseconds reopenDelay_{0};
};

} // namespace vorlan::sdk
