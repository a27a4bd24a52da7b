#pragma once
// IKEv2 as the provider's client: the same interface as the OpenVPN and
// WireGuard adapters, so the provider's events, pause and resume and the
// network configurator serve it alike.
//
// Runs a charon of its own (strongSwan) for the one connection: its
// settings file, VICI socket and hook output live in the program's private
// folder (PrivateFolder.h), never the system's configuration; charon gets a
// mount namespace with a /run of its own (its pid file is fixed at
// /var/run/charon.pid, where a system daemon may hold one). A charon that ends
// before it serves VICI "could not start" (23, with its last log line). ESP goes through charon's userspace path on a tun
// device of charon's ("ipsec<n>"), configured as the other protocols'
// devices. Connected means the IKE_SA
// established and its CHILD_SA installed; losing either afterwards (dead-peer
// detection gave up, the server deleted it) is a fatal error: the tunnel ends
// and the client hears of a drop.
#include "tunnel/OpenVPNClient.h"
#include "tunnel/PathProbe.h"
#include "tunnel/ikev2/IkeConfig.h"

#include <QObject>
#include <QProcess>
#include <QTimer>
#include <chrono>

namespace vorlan::tunnel::ikev2 {

inline constexpr const char *kIkeAdapterErrorDomain = "IKEv2AdapterErrorDomain";
inline constexpr const char *kCharonProgram = "/usr/lib/ipsec/charon";

enum class IkeAdapterError {
    ConfigurationFailure = 1,
    CredentialsFailure = 2,
    TunnelSetupFailed = 20,      // the interface's settings not applied
    AuthenticationFailed = 21,   // the server refused the user's credentials (EAP)
    ServerNotAuthenticated = 24, // the server's certificate, identity or own AUTH failed
    ConnectionTimeout = 22,
    ClientStopped = 23,   // charon ended or stopped answering
    PeerLost = 25,        // the established connection went away
    ProposalRefused = 26, // the server chose none of our algorithms
};

ProviderError makeIkeError(IkeAdapterError code, const QString &detail = {});

class IkeAdapter : public QObject, public OpenVPNClient {
public:
    struct Options {
        QString program = QString::fromLatin1(kCharonProgram);
        std::chrono::milliseconds pollInterval{1000};
    };
    IkeAdapter();
    explicit IkeAdapter(Options options);
    ~IkeAdapter() override;

    void setDelegate(OpenVPNClientDelegate *delegate) override { delegate_ = delegate; }
    // `config.fileContent`: the JSON of IkeConfig.h; connectionTimeoutSeconds
    // bounds the start; settings "silence-limit" (seconds) sets how long a
    // silent server is borne (dead-peer detection at half of it).
    std::optional<ProviderError>
    applyConfiguration(const OpenVPNConfiguration &config,
                       OpenVPNConfigurationEvaluation *evaluation = nullptr) override;
    std::optional<ProviderError> provideCredentials(const OpenVPNCredentials &credentials) override;
    void connect() override;
    void disconnect() override;
    // Starts charon before the connection is known; connect() takes it on
    // (and says why when it could not be started).
    void prestart();

    QString device() const { return device_; }

private:
    enum class Phase { Idle, Starting, Initiating, Configuring, Connected };
    void readLog();
    void poll();
    void loadAndInitiate();
    void fail(IkeAdapterError code, const QString &detail);
    // A VICI request charon did not answer: it could not start, or stopped answering.
    void failUnanswered(const QString &detail);
    // The refusal charon's log told, else `otherwise`.
    IkeAdapterError refusedOr(IkeAdapterError otherwise) const;
    void shutDown();
    // charon started with its settings, unless it runs already.
    std::optional<std::pair<IkeAdapterError, QString>> startCharon();

    Options options_;
    OpenVPNClientDelegate *delegate_ = nullptr;
    std::optional<IkeConfig> config_;
    PendingPathProbe pathProbe_; // to the server
    std::optional<OpenVPNCredentials> credentials_;
    int timeoutSeconds_ = 30;
    // A check only when nothing came in for this long: a busy tunnel sends none.
    std::chrono::seconds dpdDelay_{2};
    QProcess process_;
    QString lastLine_; // charon's last log line
    QTimer pollTimer_;
    QString folder_, device_, charonDevice_;
    CharonPaths paths_;
    QByteArray logTail_;
    AuthenticationRefusal refusal_ = AuthenticationRefusal::None;
    QString refusalLine_;
    Phase phase_ = Phase::Idle;
    qint64 startedMs_ = 0, establishedMs_ = 0, refusedMs_ = 0;
    bool saSeen_ = false, stopping_ = false, polling_ = false;
};

} // namespace vorlan::tunnel::ikev2
