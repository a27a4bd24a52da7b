#pragma once
// The OpenVPN client as the provider sees it: a configuration, credentials,
// apply/provide/connect/disconnect, and a delegate that hears about network
// settings, errors, events (by the engine's event names), clock ticks and log
// lines. OpenVPNAdapter is the real one; tests script a fake.
#include "platform/Error.h"
#include "tunnel/NetworkSettingsApplier.h"
#include "tunnel/ProviderError.h"

#include <QByteArray>
#include <QMap>
#include <QString>

namespace vorlan::tunnel {

inline constexpr const char *kOpenVPNAdapterErrorDomain = "OpenVPNAdapterErrorDomain";
// Keys of ProviderError::userInfo.
inline constexpr const char *kOpenVPNAdapterErrorFatalKey = "OpenVPNAdapterErrorFatalKey";
inline constexpr const char *kOpenVPNAdapterErrorMessageKey = "OpenVPNAdapterErrorMessageKey";

enum class OpenVPNAdapterError {
    ConfigurationFailure = 1,
    CredentialsFailure = 2,
    TunnelSetupFailed = 20,
    AuthenticationFailed = 21,
    ConnectionTimeout = 22,
    ClientStopped = 23,
    ManagementFailure = 24,
    ServerNotVerified = 25, // the server's certificate failed the profile's checks
    HandshakeRefused = 26,  // the server ended or ignored the handshake
};

// The error of `code` with its fixed description, the fatal flag and the
// engine's message (when there is one).
ProviderError makeAdapterError(OpenVPNAdapterError code, bool fatal, const QString &engineMessage = {});
QString adapterErrorDescription(OpenVPNAdapterError code);
// An error of another client (WireGuard, IKEv2) in the same form: fatal, with
// the engine's message when there is one.
ProviderError makeClientError(const char *domain, int code, const QString &description,
                              const QString &detail);
// Milliseconds on a monotonic clock, for the clients' polls and time-outs.
qint64 monotonicMs();

struct OpenVPNConfiguration {
    QByteArray fileContent;
    QMap<QString, QString> settings; // extra directives: name → arguments
    int clockTickMilliseconds = 0;   // 0: no ticks
    int connectionTimeoutSeconds = 0;
    bool forceCiphersuitesAESCBC = false;
};

struct OpenVPNConfigurationEvaluation {
    bool autologin = false; // the profile asks for no user name and password
};

struct OpenVPNCredentials {
    QString username;
    QString password;
};

class OpenVPNClientDelegate {
public:
    virtual ~OpenVPNClientDelegate() = default;
    // Settings may be absent. The client waits a bounded time for `completion`.
    virtual void configureTunnel(const std::optional<TunnelNetworkSettings> &settings,
                                 SettingsCompletion completion) = 0;
    virtual void handleError(const ProviderError &error) = 0;
    virtual void handleEvent(const QString &event, const QString &message) = 0;
    virtual void handleClockTick() = 0;
    virtual void handleLogMessage(const QString &line) = 0;
};

class OpenVPNClient {
public:
    virtual ~OpenVPNClient() = default;
    // Not owned; must outlive the client or be reset to nullptr.
    virtual void setDelegate(OpenVPNClientDelegate *delegate) = 0;
    // Evaluates the profile; on failure the error is ConfigurationFailure with
    // the engine's message.
    virtual std::optional<ProviderError>
    applyConfiguration(const OpenVPNConfiguration &config,
                       OpenVPNConfigurationEvaluation *evaluation = nullptr) = 0;
    // On failure the error is CredentialsFailure.
    virtual std::optional<ProviderError> provideCredentials(const OpenVPNCredentials &credentials) = 0;
    // Starts connecting and returns at once.
    virtual void connect() = 0;
    // Asks the client to stop and returns at once.
    virtual void disconnect() = 0;
};

} // namespace vorlan::tunnel
