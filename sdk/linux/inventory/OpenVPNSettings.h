#pragma once
// The inventory's "openvpn" blocks (sdk/README.md), read by InventoryDocument
// and used by the protocols that dial the operator's servers: OpenVPN's
// profile, IKEv2's and IPSec's certificate authority, IPSec's pre-shared key.
#include <QString>
#include <optional>

namespace vorlan::sdk {

// What an operator's OpenVPN servers need in the client's profile; an empty
// member is not used. The inventory's "openvpn" block gives them for every
// server; a data centre's own "openvpn" block overrides them member by member.
struct OpenVPNSettings {
    QString caPem;          // the servers' certificate authority
    QString verifyX509Name; // the servers' certificate name; empty: not checked by name
    QString cipher;         // data-channel ciphers ("data-ciphers"); empty: openvpn's negotiation
    // Control-channel key, at most one: tls-crypt, tls-crypt-v2 (the client's
    // key), or tls-auth with its key direction.
    QString tlsCryptKey;
    QString tlsCryptV2Key;
    QString tlsAuthKey;
    std::optional<int> keyDirection;
    // A client certificate and its key, where the operator's servers ask for one.
    QString certPem;
    QString keyPem;
    QString auth;          // HMAC digest ("auth")
    QString tlsVersionMin; // "1.0" to "1.2"
    QString tlsCipher;     // TLS 1.2 control-channel suites
    // IPSec (IKEv1): the servers' pre-shared key, where they authenticate by
    // one rather than by a certificate of `caPem`.
    QString ipsecPsk;
    // These settings with every member `server` sets taking its place (a
    // control-channel key of the server's own replaces the operator's).
    OpenVPNSettings overriddenBy(const OpenVPNSettings &server) const;
    bool operator==(const OpenVPNSettings &) const = default;
};

} // namespace vorlan::sdk
