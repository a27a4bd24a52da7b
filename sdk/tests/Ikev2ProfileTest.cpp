// What the tunnel program is given to dial an IKEv2 or IPSec server.
#include "sdk/linux/ikev2/Ikev2Profile.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace vorlan::sdk {
namespace {

TEST(Ikev2Profile, NamesTheServerByItsAddressWithTheOperatorsAuthorityOrKeyAndRefusesWhatItCannotCheck) {
    // The body is not a real certificate, yet the cases expect this exact text under "ca": it is
    // passed on and not parsed.
    const QString ca = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    OpenVPNSettings withCa, withBoth, withKey;
    withCa.caPem = ca;
    withBoth.caPem = ca;
    withBoth.ipsecPsk = "operator-key";
    withKey.ipsecPsk = "operator-key";
    KyrelDatacenters dc;
    dc.ip = "198.19.0.1";
    dc.hostname = "de-1-1.servers.vorlan.net";
    // Same server, but with its name in the field that should hold an address.
    KyrelDatacenters named = dc;
    named.ip = "de-1-1.servers.vorlan.net";

    struct Case {
        const char *name;
        OpenVPNSettings settings;
        KyrelDatacenters server;
        IkeVersion version;
        QJsonObject expected; // empty: refused
    };
    // Common to the accepted cases. The identity expected of the server is its address too, and
    // the hostname set above appears nowhere.
    const QJsonObject base{{"server", "198.19.0.1"}, {"remoteId", "198.19.0.1"}};
    // Takes its argument by value and adds the common keys, so `base` is unchanged for the next
    // case.
    auto with = [&](QJsonObject more) {
        for (auto it = base.begin(); it != base.end(); ++it) more.insert(it.key(), it.value());
        return more;
    };
    // The IKEv1 cases expect "version" 1 while the IKEv2 ones have no such key. With both a
    // certificate and a key set, IKEv2 keeps "ca" and IKEv1 keeps "psk", never the two together.
    const Case cases[] = {
        {"IKEv2: the authority, EAP", withCa, dc, IkeVersion::IKEv2, with({{"ca", ca}, {"eap", "mschapv2"}})},
        {"IKEv2 takes no pre-shared key", withBoth, dc, IkeVersion::IKEv2, with({{"ca", ca}, {"eap", "mschapv2"}})},
        {"IPSec by certificate", withCa, dc, IkeVersion::IKEv1,
         with({{"version", 1}, {"auth", "xauth"}, {"ca", ca}})},
        {"IPSec by the operator's key, which goes before the certificate", withBoth, dc, IkeVersion::IKEv1,
         with({{"version", 1}, {"auth", "xauth"}, {"psk", "operator-key"}})},
        {"IPSec by the key alone", withKey, dc, IkeVersion::IKEv1,
         with({{"version", 1}, {"auth", "xauth"}, {"psk", "operator-key"}})},
        {"IKEv2 without an authority: no check of the server", withKey, dc, IkeVersion::IKEv2, {}},
        {"IPSec with neither", OpenVPNSettings{}, dc, IkeVersion::IKEv1, {}},
        {"a name for an address", withCa, named, IkeVersion::IKEv2, {}},
        {"a name for an IPSec address", withBoth, named, IkeVersion::IKEv1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto built = buildIkeConfig(c.settings, c.server, c.version);
        // A refusal has no configuration to compare, so the case ends after its error code.
        if (c.expected.isEmpty()) {
            ASSERT_FALSE(built);
            EXPECT_EQ(built.error().code, 5003);
            continue;
        }
        ASSERT_TRUE(built) << built.error().message.toStdString();
        // Compared as parsed objects: the order of keys and the spacing do not matter, but a
        // missing or additional key fails the case.
        EXPECT_EQ(QJsonDocument::fromJson(built.value()).object(), c.expected);
    }
}

} // namespace
} // namespace vorlan::sdk
