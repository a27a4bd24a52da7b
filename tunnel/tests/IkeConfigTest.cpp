// The IKEv2 configuration the tunnel program accepts, VICI's encoding (as
// charon reads and writes it), what list-sas and the up/down hook tell, and
// the settings the interface gets from them.
#include "tunnel/ikev2/IkeConfig.h"
#include "tunnel/ikev2/Vici.h"

#include <gtest/gtest.h>

namespace vorlan::tunnel::ikev2 {
namespace {

// A certificate in outline only: the tests need text that comes back byte for byte, including the
// line ends, so the PEM armour is enough and the body need not decode.
const QByteArray kCa = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

// Puts the members after "ca", so a non-empty argument has to start with its own comma. The PEM's
// line ends become the two characters \n, because a raw line break inside a JSON string is not
// valid JSON; the parser turns them back, which is why caPem can be compared with kCa itself.
QByteArray json(const QString &members) {
    return ("{\"ca\":\"" + QString::fromLatin1(kCa).replace("\n", "\\n") + "\"" + members + "}").toUtf8();
}

TEST(IkeConfig, ReadsTheSdksConfigurationAndRefusesWhatCharonWouldReadOtherwise) {
    // No "eap" member here, so the method expected below is the default, mschapv2.
    const auto parsed = parseIkeConfig(json(",\"server\":\"198.19.0.1\",\"remoteId\":\"vpn.example.net\""));
    ASSERT_TRUE(parsed) << parsed.error().message.toStdString();
    EXPECT_EQ(parsed.value().server, "198.19.0.1");
    EXPECT_EQ(parsed.value().remoteId, "vpn.example.net");
    EXPECT_EQ(parsed.value().caPem, kCa);
    EXPECT_EQ(parsed.value().eap, "mschapv2");
    // No identity: the address; IPv6 in the kernel's spelling.
    const auto v6 = parseIkeConfig(json(",\"server\":\"2001:DB8:0::1\",\"eap\":\"md5\""));
    ASSERT_TRUE(v6) << v6.error().message.toStdString();
    EXPECT_EQ(v6.value().server, "2001:db8::1");
    // The identity falls back to the address after it was rewritten, not to the text as given:
    // 2001:DB8:0::1 comes out as 2001:db8::1 in both fields. Two spellings would leave the
    // identity charon checks different from the address it calls.
    EXPECT_EQ(v6.value().remoteId, "2001:db8::1");
    EXPECT_EQ(v6.value().eap, "md5");

    // Called without a second argument, the parser expects IKEv2, so the last entry fails on its
    // version although the IPSec test accepts the same text. "[]" is well-formed JSON but not an
    // object, a different failure from text that does not parse.
    for (const QByteArray &bad : {
             QByteArray("[]"),
             QByteArray("not json"),
             json(",\"server\":\"vpn.example.net\""),                       // a name: the SDK resolves
             json(",\"server\":\"198.19.0.1\",\"remoteId\":\"CN=x, O=y\""),  // a DN matches too much
             json(",\"server\":\"198.19.0.1\",\"remoteId\":\"%any\""),
             json(",\"server\":\"198.19.0.1\",\"remoteId\":\"*.example.net\""),
             json(",\"server\":\"198.19.0.1\",\"eap\":\"tls\""),
             QByteArray("{\"server\":\"198.19.0.1\"}"), // no authority
             json(",\"server\":\"198.19.0.1\",\"version\":1,\"auth\":\"xauth\""), // IKEv1 where IKEv2 was asked
         })
        EXPECT_FALSE(parseIkeConfig(bad)) << bad.toStdString();
}

// IPSec (an "ipsec" start) is IKEv1 with XAuth; the server proves itself by
// the authority's certificate or by a pre-shared key.
TEST(IkeConfig, ReadsIpsecConfigurationsByCertificateOrKeyAndRefusesOthers) {
    // The second argument is the version the caller asked for, and the document has to name the
    // same one: neither side alone is enough to select IKEv1.
    const auto byCertificate = parseIkeConfig(json(",\"server\":\"198.19.0.1\",\"version\":1,\"auth\":\"xauth\""), 1);
    ASSERT_TRUE(byCertificate) << byCertificate.error().message.toStdString();
    EXPECT_EQ(byCertificate.value().version, 1);
    EXPECT_EQ(byCertificate.value().caPem, kCa);
    // The empty key matters beyond this check: connectionMessage and secretMessages take the
    // pre-shared key road as soon as psk is set.
    EXPECT_TRUE(byCertificate.value().psk.isEmpty());
    // No "ca" member at all: with a key the authority may be left out, and the identity still
    // falls back to the address.
    const auto byKey =
        parseIkeConfig(R"({"server":"198.19.0.1","version":1,"auth":"xauth","psk":"operator key"})", 1);
    ASSERT_TRUE(byKey) << byKey.error().message.toStdString();
    EXPECT_EQ(byKey.value().psk, "operator key");
    EXPECT_EQ(byKey.value().remoteId, "198.19.0.1");

    // The key is 1025 characters long, so this entry is refused for its length alone; the rest of
    // the document matches the accepted one above.
    const QByteArray longKey = QByteArray(R"({"server":"198.19.0.1","version":1,"auth":"xauth","psk":")") +
                               QByteArray(1025, 'k') + "\"}";
    // An empty psk counts as no key, so the second entry fails like the first. The failure message
    // is cut to 80 bytes to keep the long key from flooding the output.
    for (const QByteArray &bad : {
             QByteArray(R"({"server":"198.19.0.1","version":1,"auth":"xauth"})"), // neither authority nor key
             QByteArray(R"({"server":"198.19.0.1","version":1,"auth":"xauth","psk":""})"),
             QByteArray(R"({"server":"198.19.0.1","version":1,"auth":"psk","psk":"k"})"), // no XAuth
             QByteArray(R"({"server":"198.19.0.1","psk":"k"})"),                   // IKEv2 where IKEv1 was asked
             QByteArray(R"({"server":"vpn.example.net","version":1,"auth":"xauth","psk":"k"})"),
             longKey,
         })
        EXPECT_FALSE(parseIkeConfig(bad, 1)) << bad.left(80).toStdString();
}

// Main mode only; the certificate road is hybrid (the user signs in by XAuth
// alone), the key road the key then XAuth; the secrets are XAuth's and the key.
TEST(IkeConfig, IpsecConnectionsAuthenticateTheServerThenTheUserByXauth) {
    IkeConfig config;
    config.server = "198.19.0.1";
    config.remoteId = "198.19.0.1";
    config.caPem = kCa;
    config.version = 1;
    const CharonPaths paths{"/tmp/f/charon.vici", "/tmp/f/updown.env"};
    // The message has one section, named after the connection, "vorlan". Were it absent, toMap()
    // would give an empty map, and the checks below would fail one by one instead of crashing.
    const QVariantMap hybrid =
        connectionMessage(config, "alice", paths, std::chrono::seconds(5)).value("vorlan").toMap();
    EXPECT_EQ(hybrid.value("version").toByteArray(), "1");
    EXPECT_EQ(hybrid.value("aggressive").toByteArray(), "no");
    EXPECT_EQ(hybrid.value("vips").toList(), QVariantList{QByteArray("0.0.0.0")});
    EXPECT_EQ(hybrid.value("encap").toByteArray(), "yes");
    // The whole map is compared, not single members, so a stray extra setting in the round fails
    // the test too.
    EXPECT_EQ(hybrid.value("local").toMap(),
              (QVariantMap{{"auth", QByteArray("xauth")}, {"xauth_id", QByteArray("alice")}}));
    EXPECT_EQ(hybrid.value("remote").toMap(),
              (QVariantMap{{"auth", QByteArray("pubkey")}, {"id", QByteArray("198.19.0.1")},
                           {"cacerts", QVariantList{kCa}}}));
    EXPECT_FALSE(hybrid.contains("local-1"));
    // charon hands the hook its findings as PLUTO_ variables in the environment, and the shell's
    // "set" lists them into the file. pushedDns and hookSaysUp read that listing. The path is
    // quoted because the command goes through a shell.
    EXPECT_EQ(hybrid.value("children").toMap().value("vorlan").toMap().value("updown").toByteArray(),
              "set > '/tmp/f/updown.env'");
    const QList<ViciMessage> hybridSecrets = secretMessages(config, "alice", "pw");
    // Stops the test here on a wrong count, since the next line indexes the list.
    ASSERT_EQ(hybridSecrets.size(), 1);
    EXPECT_EQ(hybridSecrets[0], (ViciMessage{{"type", QByteArray("XAUTH")}, {"data", QByteArray("pw")},
                                             {"owners", QVariantList{QByteArray("alice")}}}));

    // caPem stays set from above on purpose: a key takes precedence, so the remote round below has
    // to be "psk" and carry no "cacerts".
    config.psk = "operator key";
    const QVariantMap keyed =
        connectionMessage(config, "alice", paths, std::chrono::seconds(5)).value("vorlan").toMap();
    // With no round number given, charon takes the rounds in the order they stand in the message.
    // The map sorts its keys and the encoder keeps that order, so "local-1" puts the key before
    // the XAuth of "local-2".
    EXPECT_EQ(keyed.value("local-1").toMap(), (QVariantMap{{"auth", QByteArray("psk")}}));
    EXPECT_EQ(keyed.value("local-2").toMap(),
              (QVariantMap{{"auth", QByteArray("xauth")}, {"xauth_id", QByteArray("alice")}}));
    EXPECT_EQ(keyed.value("remote").toMap(),
              (QVariantMap{{"auth", QByteArray("psk")}, {"id", QByteArray("198.19.0.1")}}));
    EXPECT_FALSE(keyed.contains("local"));
    const QList<ViciMessage> keyedSecrets = secretMessages(config, "alice", "pw");
    ASSERT_EQ(keyedSecrets.size(), 2);
    // The key's owner is the server, the password's is the user. charon picks a secret by its
    // owners, so swapping them would leave it without a match for either.
    EXPECT_EQ(keyedSecrets[1], (ViciMessage{{"type", QByteArray("IKE")}, {"data", QByteArray("operator key")},
                                            {"owners", QVariantList{QByteArray("198.19.0.1")}}}));
    // The plugin that answers XAuth with a password has to be in the load list. The spaces on both
    // sides make this match a whole name, not part of a longer one.
    EXPECT_TRUE(charonSettings(paths, 1).contains(" xauth-generic "));
}

TEST(Vici, EncodesSectionsListsAndValuesAsCharonReadsThemAndRefusesBrokenMessages) {
    const ViciMessage message{
        {"vorlan",
         QVariantMap{{"version", QByteArray("2")},
                     {"remote_addrs", QVariantList{QByteArray("198.19.0.1")}},
                     {"local", QVariantMap{{"auth", QByteArray("eap-mschapv2")}}}}},
    };
    const QByteArray encoded = encodeViciMessage(message);
    // section "vorlan", then its members in key order: section "local", list "remote_addrs", value "version".
    const QByteArray expected = QByteArray("\x01\x06vorlan", 8) + QByteArray("\x01\x05local", 7) +
                                QByteArray("\x03\x04" "auth" "\x00\x0c" "eap-mschapv2", 20) + QByteArray("\x02", 1) +
                                QByteArray("\x04\x0cremote_addrs", 14) + QByteArray("\x05\x00\x0a" "198.19.0.1", 13) +
                                QByteArray("\x06", 1) + QByteArray("\x03\x07version\x00\x01" "2", 12) +
                                QByteArray("\x02", 1);
    EXPECT_EQ(encoded.toHex(' '), expected.toHex(' '));
    const auto decoded = decodeViciMessage(encoded);
    ASSERT_TRUE(decoded) << decoded.error().message.toStdString();
    EXPECT_EQ(decoded.value(), message);

    // The last byte closes the "vorlan" section, so every shorter piece leaves something open and
    // must be refused. The loop starts at 1 because an empty message is valid, as checked at the
    // end.
    for (qsizetype cut = 1; cut < encoded.size(); ++cut)
        EXPECT_FALSE(decodeViciMessage(encoded.left(cut))) << "cut at " << cut;
    // In order: a section end with no section open, an element type that does not exist, a list
    // item outside a list, and a key with a value where a list allows just items.
    for (const QByteArray &bad : {QByteArray("\x02", 1), QByteArray("\x07", 1), QByteArray("\x05\x00\x00", 3),
                                  QByteArray("\x04\x01l\x03", 4)})
        EXPECT_FALSE(decodeViciMessage(bad)) << bad.toHex().toStdString();
    EXPECT_TRUE(decodeViciMessage(QByteArray()));
}

TEST(IkeConfig, TheConnectionAsksForAnAddressChecksTheServerAndSendsEspInUdp) {
    // Version and EAP method are left at their defaults, so this test also pins those: IKEv2 with
    // mschapv2, seen below as "eap-mschapv2" and a secret of type EAP.
    IkeConfig config;
    config.server = "198.19.0.1";
    config.remoteId = "198.19.0.1";
    config.caPem = kCa;
    const CharonPaths paths{"/tmp/vorlan-tunnel-7-aB3dE5/charon.vici",
                            "/tmp/vorlan-tunnel-7-aB3dE5/updown.env"};
    const ViciMessage message = connectionMessage(config, "alice", paths, std::chrono::seconds(5));
    const QVariantMap conn = message.value("vorlan").toMap();
    // The wildcard asks the server to choose an address; what it assigns comes back in
    // "local-vips", which saStatus reads.
    EXPECT_EQ(conn.value("vips").toList(), QVariantList{QByteArray("0.0.0.0")});
    EXPECT_EQ(conn.value("encap").toByteArray(), "yes");
    // The seconds passed to connectionMessage set how often charon checks that a quiet server is
    // still there.
    EXPECT_EQ(conn.value("dpd_delay").toByteArray(), "5s");
    EXPECT_EQ(conn.value("local").toMap().value("auth").toByteArray(), "eap-mschapv2");
    EXPECT_EQ(conn.value("local").toMap().value("eap_id").toByteArray(), "alice");
    const QVariantMap remote = conn.value("remote").toMap();
    EXPECT_EQ(remote.value("auth").toByteArray(), "pubkey");
    EXPECT_EQ(remote.value("id").toByteArray(), "198.19.0.1");
    EXPECT_EQ(remote.value("cacerts").toList(), QVariantList{kCa});
    const QVariantMap child = conn.value("children").toMap().value("vorlan").toMap();
    EXPECT_EQ(child.value("updown").toByteArray(), "set > '/tmp/vorlan-tunnel-7-aB3dE5/updown.env'");
    // Both kinds of quote are in the password to show that it travels unescaped. VICI gives
    // lengths instead of delimiters, so escaping would change the password.
    const QList<ViciMessage> secrets = secretMessages(config, "alice", "p'w\"d");
    ASSERT_EQ(secrets.size(), 1);
    const ViciMessage &secret = secrets[0];
    EXPECT_EQ(secret.value("type").toByteArray(), "EAP");
    EXPECT_EQ(secret.value("data").toByteArray(), "p'w\"d");
    EXPECT_EQ(secret.value("owners").toList(), QVariantList{QByteArray("alice")});

    const QByteArray settings = charonSettings(paths, 0x564c);
    EXPECT_TRUE(settings.contains("socket = unix:///tmp/vorlan-tunnel-7-aB3dE5/charon.vici\n"));
    // The mark is written in decimal: 0x564c is 22092.
    EXPECT_TRUE(settings.contains("fwmark = 22092\n"));
    // charon must leave the routes alone, because they are given to the interface through
    // networkSettings.
    EXPECT_TRUE(settings.contains("install_routes = no\n"));
    // Linux consults rules from the lowest number up and has the main table at 32766, so at 32800
    // charon's table comes after it.
    EXPECT_TRUE(settings.contains("routing_table_prio = 32800\n")); // after main: no effect
    // This plugin handles ESP in user space and needs it wrapped in UDP, so it belongs together
    // with "encap = yes" in the connection.
    EXPECT_TRUE(settings.contains("kernel-libipsec"));
}

TEST(IkeConfig, ListSasAndTheHookGiveTheInterfacesSettings) {
    // Varies just the state and the incoming bytes; numbers are text, as VICI carries them.
    auto child = [](const char *state, const char *in) {
        return QVariantMap{{"state", QByteArray(state)},
                           {"bytes-in", QByteArray(in)},
                           {"bytes-out", QByteArray("7")},
                           {"remote-ts", QVariantList{QByteArray("0.0.0.0/0")}}};
    };
    // Around a rekeying the old child is listed beside its successor, so one connection can hold
    // two.
    const QList<ViciMessage> events{
        {{"vorlan", QVariantMap{{"state", QByteArray("ESTABLISHED")},
                                {"local-vips", QVariantList{QByteArray("10.95.0.2")}},
                                {"child-sas", QVariantMap{{"vorlan-1", child("INSTALLED", "100")},
                                                          {"vorlan-2", child("REKEYED", "5")}}}}}},
    };
    const SaStatus status = saStatus(events);
    EXPECT_TRUE(status.ikeEstablished);
    EXPECT_TRUE(status.childInstalled);
    EXPECT_EQ(status.virtualAddresses, QStringList{"10.95.0.2"});
    EXPECT_EQ(status.remoteSelectors, QStringList{"0.0.0.0/0"});
    // 100, not 105: the replaced child's 5 bytes are not added. Its selector does not appear a
    // second time either.
    EXPECT_EQ(status.bytesIn, 100u);
    // Connecting, or someone else's connection: not ours, not up.
    EXPECT_FALSE(saStatus({{{"vorlan", QVariantMap{{"state", QByteArray("CONNECTING")}}}}}).ikeEstablished);
    EXPECT_FALSE(saStatus({{{"other", QVariantMap{{"state", QByteArray("ESTABLISHED")}}}}}).ikeEstablished);
    EXPECT_FALSE(saStatus({}).childInstalled);

    // The hook's listing as the shell writes it (quoted), and plain.
    const struct {
        QByteArray hook;
        QStringList dns;
        // Takes a complete up-client value. The cut 'up-cli is not up, and neither is the same
        // text inside another variable's value, as in the last listing.
        bool up;
    } hooks[] = {
        {"PLUTO_DNS4_1='10.92.0.1'\nPLUTO_DNS4_2='bogus'\nPLUTO_DNS4_3='10.92.0.1'\nPLUTO_DNS6_1='2001:DB8::53'\n"
         "PLUTO_VERB='up-client'\nX_PLUTO_DNS4_1='1.1.1.1'\n",
         {"10.92.0.1", "2001:db8::53"},
         true},
        {"PLUTO_VERB=up-client\nPLUTO_DNS4_1=10.92.0.1\nPLUTO_DNS4_2=bogus\n"
         "PLUTO_DNS6_1=2001:DB8::53\nPLUTO_DNS4_3=10.92.0.1\nX_PLUTO_DNS4_1=1.1.1.1\n",
         {"10.92.0.1", "2001:db8::53"},
         true},
        // Half-quoted, or a quote inside: no address.
        {"PLUTO_DNS4_1='10.92.0.1\nPLUTO_DNS4_2=10.92.0.2'\nPLUTO_DNS4_3='10.92'.0.3'\n", {}, false},
        // Written before the hook's up run finished, or its down run.
        {"PLUTO_DNS4_1='10.92.0.1'\nPLUTO_VERB='up-cli", {"10.92.0.1"}, false},
        {"PLUTO_VERB='down-client'\nX='PLUTO_VERB=up-client'\n", {}, false},
    };
    for (const auto &c : hooks) {
        SCOPED_TRACE(c.hook.constData());
        // The two readers are independent: the listing cut at 'up-cli already yields an address
        // while the hook is not yet up. A caller that wants the full list of servers has to wait
        // for hookSaysUp first.
        EXPECT_EQ(pushedDns(c.hook), c.dns);
        EXPECT_EQ(hookSaysUp(c.hook), c.up);
    }

    IkeConfig config;
    config.server = "198.19.0.1";
    // Combines three sources: the server's address from the configuration, the virtual address and
    // selectors from the status above, and the DNS servers from the hook.
    const TunnelNetworkSettings settings = networkSettings(config, status, {"10.92.0.1"}, "ipsec0");
    EXPECT_EQ(settings.interfaceName, "ipsec0");
    EXPECT_EQ(settings.tunnelRemoteAddress, "198.19.0.1");
    ASSERT_TRUE(settings.ipv4Settings);
    // The virtual address is a single host, hence the prefix of 32; what goes through the tunnel
    // is decided by the routes, made from the remote selectors.
    EXPECT_EQ(settings.ipv4Settings->addresses, (QList<IPAddressSetting>{{"10.95.0.2", 32, {}}}));
    EXPECT_EQ(settings.ipv4Settings->includedRoutes, (QList<IPRoute>{{"0.0.0.0", 0, {}}}));
    // No IPv6 virtual address was assigned, so the IPv6 settings stay unset instead of being
    // present but empty.
    EXPECT_FALSE(settings.ipv6Settings);
    ASSERT_TRUE(settings.dnsSettings);
    EXPECT_EQ(settings.dnsSettings->servers, QStringList{"10.92.0.1"});
}

// Lines of charon's log as a client meets them (the lab's strongSwan
// responder): only a refusal of the user's credentials by the server's EAP
// method or XAuth is the user's to mend; a server that cannot prove who it is is not.
TEST(IkeConfig, CharonsLogTellsARefusedPasswordFromAServerThatCannotAuthenticateItself) {
    const struct {
        // Each line is judged alone, with no memory of those before it. The [ENC] summaries give
        // None even when they show AUTH_FAILED: the client sends that notify itself after a wrong
        // password and receives it from a server that failed, so it does not tell whose fault it
        // was. The [IKE] line does.
        const char *line;
        // Proposal covers both wordings of the spelled-out NO_PROPOSAL_CHOSEN notify, while the
        // shortened N(NO_PROP) of the packet summary is None.
        AuthenticationRefusal told;
    } cases[] = {
        // A wrong password.
        {"12[IKE] EAP-MS-CHAPv2 failed with error ERROR_AUTHENTICATION_FAILURE: '(null)'",
         AuthenticationRefusal::Credentials},
        {"12[IKE] EAP_MSCHAPV2 method failed", AuthenticationRefusal::Credentials},
        {"12[ENC] generating INFORMATIONAL request 4 [ N(AUTH_FAILED) ]", AuthenticationRefusal::None},
        {"07[IKE] received EAP_FAILURE, EAP authentication failed", AuthenticationRefusal::Credentials},
        // IPSec: the server's XAuth refused it, or took it.
        {"09[IKE] XAuth authentication of 'alice' (myself) failed", AuthenticationRefusal::Credentials},
        {"09[IKE] XAuth authentication of 'alice' (myself) successful", AuthenticationRefusal::None},
        // A server without its private key.
        {"08[ENC] parsed IKE_AUTH response 1 [ N(AUTH_FAILED) ]", AuthenticationRefusal::None},
        {"08[IKE] received AUTHENTICATION_FAILED notify error", AuthenticationRefusal::Server},
        // A server whose certificate does not verify or does not name it.
        {"14[CFG] no trusted RSA public key found for '198.19.0.1'", AuthenticationRefusal::Server},
        {"14[CFG] constraint check failed: identity '198.19.0.1' required ", AuthenticationRefusal::Server},
        {"14[CFG] no issuer certificate found for \"CN=vorlan-lab-ike\"", AuthenticationRefusal::Server},
        // A server that takes none of our algorithms, for the IKE or the CHILD SA.
        {"06[IKE] received NO_PROPOSAL_CHOSEN notify error", AuthenticationRefusal::Proposal},
        {"09[IKE] received NO_PROPOSAL_CHOSEN notify, no CHILD_SA built", AuthenticationRefusal::Proposal},
        {"06[ENC] parsed IKE_SA_INIT response 0 [ N(NO_PROP) ]", AuthenticationRefusal::None},
        // A sign-in on its way.
        {"14[IKE] authentication of '198.19.0.1' with ECDSA_WITH_SHA256_DER successful",
         AuthenticationRefusal::None},
        {"08[IKE] server requested EAP_MSCHAPV2 authentication (id 0x28)", AuthenticationRefusal::None},
        {"14[IKE] retransmit 1 of request with message ID 3", AuthenticationRefusal::None},
    };
    for (const auto &c : cases)
        EXPECT_EQ(authenticationRefusal(c.line), c.told) << c.line;
}

} // namespace
} // namespace vorlan::tunnel::ikev2
