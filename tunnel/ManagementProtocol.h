#pragma once
// Pure pieces of the openvpn 2.6 management dialogue: argument quoting, state
// names mapped onto the engine's event names, pushed redirect-gateway, and
// the >UPDOWN environment turned into network settings.
#include "tunnel/OpenVPNClient.h"
#include "tunnel/TunnelNetworkSettings.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace vorlan::tunnel::management {

// A quoted argument for a management command. Fails (empty optional) for
// text that the line protocol cannot carry (CR, LF, NUL).
std::optional<QString> quote(const QString &argument);

// openvpn 2.6 keeps a user name or password in USER_PASS_LEN (128) bytes with
// its terminating NUL, and reads each management command into a line buffer
// of its own: a longer value is cut, or its rest read as another command.
inline constexpr qsizetype kMaxCredentialBytes = 127;
// The quoted management argument for a user name or password (`what` names
// it in the error): refused when longer than openvpn takes, or holding CR,
// LF or NUL.
Result<QString> credentialArgument(const QString &value, const QString &what);

// openvpn's state name (">STATE:…,NAME,…") → the engine's event name.
QString eventForState(const QString &state);

struct StateLine {
    QString name;
    QString description;
};
// Parses the part after ">STATE:".
std::optional<StateLine> parseState(const QString &payload);

// The message of a ">LOG:time,flags,message" payload.
QString logMessage(const QString &payload);

struct RedirectGateway {
    bool ipv4 = false;
    bool ipv6 = false;
    bool local = false; // the server is on the local network: no host route
    bool operator==(const RedirectGateway &) const = default;
};
// The redirect-gateway options among pushed or profile options ("redirect-gateway def1 ipv6").
std::optional<RedirectGateway> redirectFromOptions(const QStringList &options);
// The options of a "PUSH: Received control message: 'PUSH_REPLY,…'" log line.
std::optional<QStringList> pushedOptions(const QString &logLine);
// The redirect-gateway lines of a profile, last one wins.
std::optional<RedirectGateway> redirectFromProfile(const QByteArray &profile);

// Settings from the >UPDOWN:UP environment (dev, tun_mtu, ifconfig_*, route_*,
// foreign_option_*, trusted_ip). With a redirect, everything goes into the
// tunnel (a default route); the way to the real server is kept by the mark on
// openvpn's socket, not by a route.
TunnelNetworkSettings settingsFromEnvironment(const QMap<QString, QString> &env,
                                              const std::optional<RedirectGateway> &redirect);

// The openvpn command line, given before the profile is known: openvpn reads
// the profile from its standard input (openvpnInput) and connects to the
// management socket. It holds what is the same for every start: the fixed
// options, `config`'s settings and its forced cipher suites.
QStringList openvpnArguments(const OpenVPNConfiguration &config, const QString &socketPath);

// Management commands that give settings of `config` once openvpn holds,
// instead of on its command line (a verbosity, as a number).
QStringList heldCommands(const OpenVPNConfiguration &config);

// openvpn 2.6's verbosity for the client library's log level. The library's 5
// logs the session's events and the pushed options but no packets; openvpn 2.6
// adds a character per packet at 5, so its 4 says the same. Debug levels above
// pass on.
constexpr int openvpnVerbosity(int clientLevel) {
    return clientLevel == 5 ? 4 : clientLevel;
}

// What openvpn reads on its standard input: the profile, then the options of
// this start. `queryRemote`: openvpn asks before each connection attempt
// (>REMOTE), which a relay needs and which costs about a second per attempt.
QByteArray openvpnInput(const OpenVPNConfiguration &config, const QByteArray &profile,
                        bool queryRemote = false);

// A refusal one of openvpn's log lines tells while the handshake runs: the
// error to end the start with and what was refused.
struct HandshakeRefusal {
    OpenVPNAdapterError code;
    QString reason;
};
std::optional<HandshakeRefusal> handshakeRefusal(const QString &line);

// What one of openvpn's log lines says of the handshake's progress.
enum class HandshakeStep {
    None,
    Sending,   // the first packet goes out (over TCP: openvpn connects)
    Connected, // the TCP connection is made
    Answered,  // the server answered the first packet
    Verified,  // the server's certificate passed, or the session is up
    Closed,    // the server closed the TCP connection
    Reset,     // the TCP connection was reset
};
HandshakeStep handshakeStep(const QString &line);
// The server's address refused a packet or a connection (nothing listens at its port).
bool portRefused(const QString &line);

// The TLS cipher suites of the control channel when AES-CBC is forced.
extern const char *const kAESCBCCipherSuites;

} // namespace vorlan::tunnel::management
