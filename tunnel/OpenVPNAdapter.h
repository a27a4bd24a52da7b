#pragma once
// The OpenVPN client over Debian's openvpn 2.6, driven through its management
// interface on a Unix socket in a private 0700 directory. openvpn waits on
// hold until connect(); credentials go over the socket only; every >REMOTE
// query is answered; >UPDOWN's environment becomes network settings that the
// provider applies (openvpn itself runs with --ifconfig-noexec/--route-noexec).
// Runs on the thread that created it (the main thread), which must run a Qt
// event loop once connected.
#include "tunnel/HandshakeWatch.h"
#include "tunnel/ManagementProtocol.h"
#include "tunnel/ManagementSocket.h"
#include "tunnel/OpenVPNClient.h"
#include "tunnel/OutputLines.h"
#include "tunnel/PathProbe.h"
#include "tunnel/ServerPathMonitor.h"
#include "tunnel/SilentServerWatch.h"
#include "tunnel/relay/ScrambleRelay.h"
#include "tunnel/scramble/Scramble.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>
#include <deque>
#include <memory>

namespace vorlan::tunnel {

class OpenVPNAdapter : public QObject, public OpenVPNClient {
public:
    struct Options {
        QString openvpnPath = QStringLiteral("/usr/sbin/openvpn");
        QString ipPath; // asked which way openvpn's packets take; default: found as the configurator does
        int startupTimeoutMs = 10000;   // openvpn reaching its hold after applyConfiguration
        int configureTimeoutMs = 30000; // the delegate answering configureTunnel
        // Where the private directory (profile, management socket) may be made,
        // first that fits; empty: TMPDIR, XDG_RUNTIME_DIR, /tmp.
        QStringList privateDirParents;
    };

    OpenVPNAdapter();
    explicit OpenVPNAdapter(Options options);
    ~OpenVPNAdapter() override;

    void setDelegate(OpenVPNClientDelegate *delegate) override { delegate_ = delegate; }
    std::optional<ProviderError>
    applyConfiguration(const OpenVPNConfiguration &config,
                       OpenVPNConfigurationEvaluation *evaluation = nullptr) override;
    std::optional<ProviderError> provideCredentials(const OpenVPNCredentials &credentials) override;
    void connect() override;
    void disconnect() override;

    // The line with the password (when one was given) blanked out.
    QString redact(QString line) const;

    // Starts openvpn before its profile is known, so that it loads while the
    // start request is on its way; applyConfiguration then gives it the profile
    // on its standard input. `launch` holds the options of its command line
    // (settings, forced cipher suites): a configuration with other ones starts
    // openvpn afresh, as does one after a failed or finished run.
    std::optional<ProviderError> prestart(const OpenVPNConfiguration &launch);

    // How long an openvpn that was told to stop may take before it is killed.
    static constexpr int kStopGraceMs = 2000;
    // Before the program exits: every openvpn still running gets the rest of
    // its grace time, then SIGKILL (it would get SIGKILL anyway when we are
    // gone: its parent-death signal).
    static void endAll();

private:
    QStringList privateDirParents() const;
    std::optional<ProviderError> makePrivateDir();
    std::optional<ProviderError> listenForManagement();
    // Private directory, management socket, error pipe, then openvpn itself,
    // reading its profile from its standard input.
    std::optional<ProviderError> launchOpenVPN(const OpenVPNConfiguration &launch);
    // openvpn started and still waiting for a profile, with `config`'s command line.
    bool waitingForProfile(const OpenVPNConfiguration &config);
    // Gives openvpn its input and waits until it holds (the profile was accepted).
    std::optional<ProviderError> feedAndWaitForHold(const QByteArray &input);
    // Only regular files where the profile names one: a FIFO or a device
    // would hold openvpn in its open for ever.
    std::optional<ProviderError> checkNamedFiles(const QByteArray &profile) const;
    static std::optional<ProviderError> checkTlsFloor(const QByteArray &profile);
    // SIGTERM, the grace time, then SIGKILL.
    void stopProcess();
    // Takes openvpn's connection to the management socket; false for any other peer.
    bool acceptManagement();
    // With one remote in the profile the relay is pointed at it before the start
    // and openvpn is given the relay's address: no query (a second) per attempt.
    QByteArray relayKnownRemote(const QByteArray &profile);
    void shutDown();
    void send(const QString &command);
    void readManagement();
    void readOutput();
    void closeErrorPipe();
    void handleLine(const QString &line);
    void handlePassword(const QString &payload);
    void answerRemote(const QString &payload);
    void handleState(const QString &payload);
    void handleUpDown(const QString &payload);
    void handleLog(const QString &payload);
    void watchHandshake(const QString &message);
    void handshakeRefused(HandshakeWatch::Refusal refusal, bool closed);
    void handleByteCount(const QString &payload);
    // Link and route changes on the way to the server, from the dial on.
    void watchServerPath();
    static bool isAddressLiteral(const QByteArray &host);
    bool serverPathUsable();
    void serverPathChanged(bool reachable);
    void handleCommandResult(const QString &line);
    void settingsApplied(quint64 generation, const std::optional<Error> &error);
    void reportFatal(OpenVPNAdapterError code, const QString &message);
    void reportDisconnected();
    void processFinished();

    Options options_;
    OpenVPNClientDelegate *delegate_ = nullptr;
    OpenVPNConfiguration config_;
    Scramble scramble_;
    // Between openvpn and the remote while the profile scrambles; made per configuration.
    std::unique_ptr<relay::ScrambleRelay> relay_;
    // The remote the relay was pointed at before the start (when openvpn is not asked).
    std::optional<relay::RemoteQuery> knownRemote_;
    // What the way to the remote carries; whether openvpn reaches it over TCP.
    PendingPathProbe pathProbe_;
    bool overTcp_ = false;
    std::optional<OpenVPNCredentials> credentials_;
    std::optional<management::RedirectGateway> profileRedirect_;
    std::optional<management::RedirectGateway> pushedRedirect_;

    QString privateDir_;
    QString socketPath_;
    QProcess process_;
    OpenVPNConfiguration launched_; // the command line's options of the running openvpn
    bool profileGiven_ = false;     // its standard input carried a profile
    ManagementSocket socket_;
    int listenFd_ = -1; // the management socket openvpn connects to, until it has
    // openvpn's error stream: a pipe of ours, read when it has something but at
    // most every 50 ms, as at verbosity 5 it carries a character per packet and
    // waking for each costs a core's share; a quiet stream wakes nothing.
    int errorPipe_ = -1;
    int errorPipeChild_ = -1; // its writing end, made the child's descriptor 2
    std::unique_ptr<QSocketNotifier> errorNotifier_;
    QTimer errorTimer_; // the 50 ms before the notifier listens again
    QByteArray managementBuffer_;
    OutputLines outputLines_;
    OutputLines errorLines_{/*dropPacketMarks=*/true};
    QStringList outputTail_;
    std::deque<QString> pendingCommands_;

    bool held_ = false;
    bool connectRequested_ = false;
    bool stopping_ = false;
    bool fatalReported_ = false;
    bool disconnectedReported_ = false;
    bool collectingUp_ = false;
    bool everConnected_ = false;  // openvpn reached CONNECTED once: the start is over
    bool controlKey_ = false;     // the profile wraps the control channel (tls-crypt, tls-auth…)
    bool serverAnswered_ = false; // the server answered the handshake's first packet
    bool portRefused_ = false;    // before any answer, the server's address refused a packet
    HandshakeWatch handshake_;
    bool openvpnConnected_ = false; // openvpn's last state is CONNECTED
    // The way to the server went away while openvpn was connected: paused
    // until it is back and the server's packets arrive again.
    bool pathLost_ = false;
    bool pathBack_ = false;
    // No way to the server while openvpn was not connected (a dial, or its
    // own restart): its return restarts the attempt at once.
    bool dialPathLost_ = false;
    bool holdForPath_ = false; // hold on asked while there is no way to the server
    bool heldForPath_ = false; // a restart waits in that hold for the way's return
    quint64 bytesIn_ = 0;
    quint64 bytesInWhenBack_ = 0;
    QString serverAddress_;
    QString tunDevice_;
    std::unique_ptr<ServerPathMonitor> pathMonitor_;
    QElapsedTimer startClock_;
    SilentServerWatch silentServer_;
    QElapsedTimer silenceClock_; // silentServer_'s time since the dial
    QMap<QString, QString> upEnvironment_;
    quint64 settingsGeneration_ = 0;

    QTimer tickTimer_;
    QTimer connectionTimer_;
    QTimer handshakeTimer_; // a handshake the server stopped or never answered
    QTimer configureTimer_;
};

} // namespace vorlan::tunnel
