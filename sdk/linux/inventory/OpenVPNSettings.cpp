/*
 * Layers a server's settings over the operator's: non-empty texts win one by one, while the
 * control-channel keys and their direction move as a group.
 */
#include "sdk/linux/inventory/OpenVPNSettings.h"

namespace vorlan::sdk {

OpenVPNSettings OpenVPNSettings::overriddenBy(const OpenVPNSettings &server) const {
    OpenVPNSettings merged = *this;
    for (auto member : {&OpenVPNSettings::caPem, &OpenVPNSettings::verifyX509Name, &OpenVPNSettings::cipher,
                        &OpenVPNSettings::tlsCryptKey, &OpenVPNSettings::tlsCryptV2Key,
                        &OpenVPNSettings::tlsAuthKey, &OpenVPNSettings::certPem, &OpenVPNSettings::keyPem,
                        &OpenVPNSettings::auth, &OpenVPNSettings::tlsVersionMin, &OpenVPNSettings::tlsCipher,
                        &OpenVPNSettings::ipsecPsk})
        if (!(server.*member).isEmpty()) merged.*member = server.*member;
    // An operator's tls-auth key and a server's tls-crypt key would both survive the loop above,
    // and buildProfile refuses two. Copying all three clears the operator's.
    if (!server.tlsCryptKey.isEmpty() || !server.tlsCryptV2Key.isEmpty() || !server.tlsAuthKey.isEmpty()) {
        merged.tlsCryptKey = server.tlsCryptKey;
        merged.tlsCryptV2Key = server.tlsCryptV2Key;
        merged.tlsAuthKey = server.tlsAuthKey;
        merged.keyDirection = server.keyDirection;
    }
    // A server may also change the direction alone and keep the operator's key.
    if (server.keyDirection) merged.keyDirection = server.keyDirection;
    return merged;
}

} // namespace vorlan::sdk
