#pragma once
// WireGuard as the provider's client: the same interface as the OpenVPN
// adapter (configuration, connect, disconnect; settings, errors and the
// engine's events to the delegate), so the provider's event table, pause
// and resume and the network configurator serve both protocols alike.
//
// Where the kernel has WireGuard, the device is the kernel's, made with ip
// and set and read with wg (WireGuardTools.h). Elsewhere it runs Debian's
// wireguard-go on a tun device of its own, with a clean environment; its configuration socket (UAPI) is made
// by us, owner-only, at the path wireguard-go watches (/var/run/wireguard/<device>.sock), and handed over as
// an inherited listening socket (WG_UAPI_FD). The private key only ever crosses that socket; `wg show` reads
// the device as for any other. Connected means a completed handshake; a peer silent for longer than the limit
// (WireGuardConfig.h) is a fatal error: the tunnel ends and the client hears of a drop.
#include "tunnel/OpenVPNClient.h"
#include "tunnel/PathProbe.h"
#include "tunnel/SilentServerWatch.h"
#include "tunnel/wireguard/WireGuardConfig.h"
#include "tunnel/wireguard/WireGuardTools.h"

#include <QObject>
#include <QProcess>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

namespace vorlan::tunnel::wireguard {

inline constexpr const char *kWireGuardAdapterErrorDomain = "WireGuardAdapterErrorDomain";
inline constexpr const char *kSocketDirectory = "/var/run/wireguard";

enum class WireGuardAdapterError {
    ConfigurationFailure = 1,
    TunnelSetupFailed = 20,
    ConnectionTimeout = 22, // no handshake within the start's time
    ClientStopped = 23,     // wireguard-go ended, or the device went
    PeerSilent = 25,        // no sign of the server for longer than the limit
};

ProviderError makeWireGuardError(WireGuardAdapterError code, const QString &detail = {});

// Why `folder` may not hold a tunnel's configuration socket, or nothing: it
// must be a real folder of root's that no one else may write (the package
// makes /run/wireguard so at install and boot). A user's tunnel never makes
// it, or any user who did would own every later tunnel's socket; a missing
// one is made only when `mayCreate` (the program runs as root).
std::optional<QString> socketFolderProblem(const QString &folder, bool mayCreate);

// When the server last showed itself (a handshake, or bytes from it) and
// whether that is too long ago; a pure function of the polls, for tests.
//
// A quiet tunnel may hear nothing for minutes (a server without keepalives),
// so silence alone is borne up to the limit. Traffic we send that nothing
// answers for seconds (SilentServerWatch, our own keepalives left out) asks
// for a probe: the peer set afresh, which starts a handshake at once; a live
// server answers it within a round trip, a dead one within kProbeAnswerMs
// never does.
class PeerWatch {
public:
    // Silent: nothing for longer than the limit; Unanswered: a probe was not answered.
    enum class Verdict { Waiting, Connected, Alive, Probe, Silent, Unanswered };
    // A keepalive is a data message with no payload.
    static constexpr quint64 kKeepaliveBytes = 32;
    static constexpr qint64 kProbeAnswerMs = 3000;
    explicit PeerWatch(std::chrono::seconds silenceLimit) : limit_(silenceLimit) {}
    // `nowMs`: a monotonic clock in milliseconds. After Probe the peer's
    // counters start again from zero (the peer is set afresh).
    Verdict observe(const PeerStatus &status, qint64 nowMs);

private:
    std::chrono::seconds limit_;
    bool connected_ = false;
    qint64 lastHandshake_ = 0;
    quint64 lastRx_ = 0, lastTx_ = 0, dataSent_ = 0;
    qint64 lastSignMs_ = 0;
    qint64 probeSinceMs_ = -1; // -1: no probe waiting for its answer
    SilentServerWatch unanswered_;
};

class WireGuardAdapter : public QObject, public OpenVPNClient {
public:
    struct Options {
        QString program;                     // empty: wireguard-go from the usual folders
        std::optional<QString> wgProgram;    // none: wg from the usual folders; empty: no kernel path
        std::shared_ptr<ToolRunner> tools;   // runs ip and wg; none: processes
        std::chrono::milliseconds pollInterval{1000};
    };
    WireGuardAdapter();
    explicit WireGuardAdapter(Options options);
    ~WireGuardAdapter() override;

    void setDelegate(OpenVPNClientDelegate *delegate) override { delegate_ = delegate; }
    // `config.fileContent`: the WireGuard configuration; its start time-out is
    // connectionTimeoutSeconds; settings "silence-limit" (seconds) shortens
    // the silence limit (tests).
    std::optional<ProviderError> applyConfiguration(const OpenVPNConfiguration &config,
                                                    OpenVPNConfigurationEvaluation *evaluation = nullptr) override;
    std::optional<ProviderError> provideCredentials(const OpenVPNCredentials &) override { return std::nullopt; }
    void connect() override;
    void disconnect() override;
    // Makes the device before the configuration is known; connect() takes it
    // on (and says why when it could not be made).
    void prestart();

    QString device() const { return device_; }
    // The device is the kernel's (not wireguard-go's); known once connecting.
    bool inKernel() const { return kernelDevice_; }

private:
    // The tunnel's device: the kernel's, else wireguard-go's; what failed otherwise.
    std::optional<std::pair<WireGuardAdapterError, QString>> makeDevice();
    Result<QByteArray> uapi(const QByteArray &request) const;
    Result<PeerStatus> peerStatus() const;
    // Our key and the one peer, replacing whatever the device had.
    Status setPeer();
    void poll();
    void fail(WireGuardAdapterError code, const QString &detail);
    void shutDown();

    Options options_;
    OpenVPNClientDelegate *delegate_ = nullptr;
    std::optional<WireGuardConfig> config_;
    PendingPathProbe pathProbe_; // to the endpoint
    int timeoutSeconds_ = 30;
    std::chrono::seconds silenceLimit_{kSilenceLimit};
    std::optional<PeerWatch> watch_;
    QProcess process_;
    QTimer pollTimer_;
    QString socketPath_, device_;
    int listenFd_ = -1;
    qint64 startedMs_ = 0;
    bool stopping_ = false;
    bool kernelDevice_ = false;
    bool deviceReady_ = false, connectAsked_ = false;
    QStringList notes_; // log lines from before a delegate listened
};

} // namespace vorlan::tunnel::wireguard
