#pragma once
// An IKE connection as the SDK hands it to the tunnel program (JSON:
// "server" an address literal, "remoteId" the identity it must prove, "ca"
// the operator's authority in PEM; IKEv2: "eap" "mschapv2" or "md5"; IPSec:
// "version" 1, "auth" "xauth", and "psk" the operator's pre-shared key where
// the server proves itself by that rather than by a certificate), and what
// charon is told about it: its settings file and the VICI messages that load
// the connection and the user's secrets.
#include "platform/Error.h"
#include "tunnel/TunnelNetworkSettings.h"
#include "tunnel/ikev2/Vici.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>

namespace vorlan::tunnel::ikev2 {

inline constexpr const char *kConnectionName = "vorlan";

struct IkeConfig {
    QString server;   // an IPv4 or IPv6 address
    QString remoteId; // the server's identity (a name or the address)
    QByteArray caPem;
    QString eap = QStringLiteral("mschapv2");
    int version = 2;  // 1: IKEv1 with XAuth (IPSec)
    QByteArray psk;   // IKEv1: the server's pre-shared key; empty: its certificate
};

// `version`: the one the start asked for; a configuration of the other is refused.
Result<IkeConfig> parseIkeConfig(const QByteArray &json, int version = 2);

struct CharonPaths {
    QString viciSocket; // where charon serves VICI
    QString updownFile; // where the up/down hook writes charon's environment
};

// The settings file of a charon of ours: only the plugins a client needs
// (userspace ESP over a tun device, EAP, VICI), random local ports, its
// sockets marked `fwmark` (so the server is reached by the main table),
// the routes it insists on in a table of no effect (our configurator
// routes), and retransmissions that give a silent peer up within about 16 s.
QByteArray charonSettings(const CharonPaths &paths, quint32 fwmark);
// Inside "charon { }": its log on standard error (level 1, no time), none to syslog.
QByteArray charonLogSettings();

// load-conn: the connection (IKEv2 with EAP, or IKEv1 in main mode with
// XAuth after the server's certificate or the pre-shared key) with a virtual address requested, ESP in UDP
// (the userspace path takes nothing else), the server's certificate checked
// against the authority and the identity, dead-peer detection every
// `dpdDelay`; the hook writes the pushed DNS servers to paths.updownFile.
ViciMessage connectionMessage(const IkeConfig &config, const QString &user, const CharonPaths &paths,
                              std::chrono::seconds dpdDelay);
// load-shared: the user's secrets: the EAP one (IKEv2) or XAuth's and the
// server's pre-shared key (IKEv1).
QList<ViciMessage> secretMessages(const IkeConfig &config, const QString &user, const QString &password);

// What list-sas tells of our connection.
struct SaStatus {
    bool ikeEstablished = false;
    bool childInstalled = false;
    QStringList virtualAddresses; // local-vips
    QStringList remoteSelectors;  // the CHILD_SA's remote-ts
    quint64 bytesIn = 0, bytesOut = 0;
};
SaStatus saStatus(const QList<ViciMessage> &listSaEvents);

// PLUTO_DNS4_n / PLUTO_DNS6_n of the hook's listing of its variables.
QStringList pushedDns(const QByteArray &environment);
// Whether that listing is the hook's run for the CHILD_SA coming up.
bool hookSaysUp(const QByteArray &environment);

TunnelNetworkSettings networkSettings(const IkeConfig &config, const SaStatus &status, const QStringList &dns,
                                      const QString &device);

// What a line of charon's log says of a refused authentication: the server
// refused the user's credentials (EAP failed: a wrong password, an unknown
// user), or the server could not be authenticated (its certificate not
// trusted or not naming it, or its own authentication failed). Only the
// first is the user's to mend.
// Or the server chose none of the proposals (NO_PROPOSAL_CHOSEN).
enum class AuthenticationRefusal { None, Credentials, Server, Proposal };
AuthenticationRefusal authenticationRefusal(const QByteArray &line);

} // namespace vorlan::tunnel::ikev2
