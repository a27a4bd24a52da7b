#pragma once
// One protocol's side of a dial, the same interface for every protocol: what
// the tunnel program is started with for one step of the plan (the
// protocol's profile or configuration, its keys and credentials), and how
// the protocol names itself and a refused sign-in. The engine runs the
// states, counters, drops and holds alike for all of them. Each protocol's
// folder (openvpn/, wireguard/, ikev2/, ipsec/) holds one.
#include "platform/Error.h"
#include "sdk/KyrelRecords.h"
#include "sdk/linux/dialplan/DialPlan.h"
#include "sdk/linux/inventory/InventoryClient.h"
#include "sdk/linux/inventory/InventoryDocument.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <optional>

namespace vorlan::sdk {

// What a protocol may use to prepare its dial; held by the engine for the attempt.
struct DialContext {
    const Inventory &settings; // the inventory the plan was made from (the operator's server settings)
    InventoryClient &service;  // the inventory service (WireGuard registers its key there)
    QStringList pinned;        // the addresses the attempt may reach the service at
    KyrelCredential credential;
    // How long the server may stay silent before the tunnel reports a drop;
    // unset: the protocol's own bound.
    std::optional<std::chrono::seconds> silenceLimit;
    // False once the attempt has ended or moved on: an answer that comes
    // later is not kept.
    std::function<bool()> current;
};

// The step's dial made ready, or why not.
struct PreparedDial {
    enum class Outcome {
        Dial,       // `configuration`: the protocol's members of the provider configuration
        NextServer, // this server cannot be dialled: the next one is tried
        EndAttempt, // no server of this attempt could be
    };
    Outcome outcome = Outcome::Dial;
    QVariantMap configuration;
    Error error;

    static PreparedDial dial(QVariantMap configuration) {
        return {Outcome::Dial, std::move(configuration), {}};
    }
    static PreparedDial nextServer(Error error) { return {Outcome::NextServer, {}, std::move(error)}; }
    static PreparedDial endAttempt(Error error) { return {Outcome::EndAttempt, {}, std::move(error)}; }
};

// For the protocols that sign in with the VPN user name and password: the
// step's configuration under `member`, and the credentials (a keyed archive)
// under "credentials". An unusable configuration skips to the next server.
PreparedDial signedInDial(const char *member, const Result<QByteArray> &configuration,
                          const KyrelCredential &credential);
// The tunnel program's adapters report a refused sign-in as code 21 of their
// own error domain.
bool adapterRefusedSignIn(const Error &failure, const char *adapterDomain);

class ProtocolSession {
public:
    virtual ~ProtocolSession() = default;
    // The connection details' "connectionMethod": "OpenVPN", "WireGuard", "IKEv2", "IPSec".
    virtual QString connectionMethod() const = 0;
    // The tunnel program's name for the protocol (its --protocol): "" for
    // OpenVPN, else that of the provider configuration's member.
    virtual QString tunnelProtocol() const { return {}; }
    // Why this machine cannot dial the protocol (what it runs on is not
    // installed), or none: the plan then refuses it before any dial.
    virtual std::optional<Error> unavailable() const { return std::nullopt; }
    // True while a dial over this protocol must reach the inventory service
    // first (a key still to register): the request then tells the delegate
    // the service's endpoints before anything goes out.
    virtual bool needsService() const { return false; }
    // Makes `step` ready and answers once, on the engine's thread, at once or
    // later. The engine adds what every protocol's configuration carries
    // ("AppGroup", the time-out).
    virtual void prepare(const DialStep &step, const DialContext &context,
                         std::function<void(PreparedDial)> done) = 0;
    // True when the tunnel's start failure is the server refusing the VPN
    // user name or password: another server would refuse it too.
    virtual bool refusedSignIn(const Error &failure) const { return false; }
};

} // namespace vorlan::sdk
