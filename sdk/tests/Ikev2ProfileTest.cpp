// What the tunnel program is given to dial an IKEv2 server.
#include "sdk/linux/ikev2/Ikev2Profile.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace vorlan::sdk {
namespace {

TEST(Ikev2Profile, NamesTheServerByItsAddressWithTheOperatorsAuthorityAndRefusesWhatItCannotCheck) {
    OpenVPNSettings settings;
    settings.caPem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    KyrelDatacenters dc;
    dc.ip = "198.19.0.1";
    dc.hostname = "de-1-1.servers.vorlan.net";
    const auto built = buildIkev2Config(settings, dc);
    ASSERT_TRUE(built) << built.error().message.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(built.value()).object();
    EXPECT_EQ(o.value("server").toString(), "198.19.0.1");
    EXPECT_EQ(o.value("remoteId").toString(), "198.19.0.1");
    EXPECT_EQ(o.value("ca").toString(), settings.caPem);
    EXPECT_EQ(o.value("eap").toString(), "mschapv2");

    KyrelDatacenters named = dc;
    named.ip = "de-1-1.servers.vorlan.net";
    EXPECT_FALSE(buildIkev2Config(settings, named));
    EXPECT_FALSE(buildIkev2Config(OpenVPNSettings{}, dc)) << "no authority, no check of the server";
}

} // namespace
} // namespace vorlan::sdk
