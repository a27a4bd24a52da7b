// The WireGuard side of a dial: this device's key pair, kept in the keyring
// only; the registration answer; the configuration for one endpoint, where
// every value from the service is checked.
#include "sdk/linux/wireguard/WireGuardProfile.h"
#include "sdk/linux/wireguard/WireGuardKeys.h"
#include "tunnel/wireguard/WireGuardConfig.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>

#include <gtest/gtest.h>

namespace vorlan::sdk {
namespace {

// A keyring that can be told to fail.
class BrokenKeychain : public platform::KeychainBackend {
public:
    // Reading answers NotFound, the code for an absent item, so to a caller this keyring looks
    // empty rather than broken; the refusal comes from write.
    platform::KeychainResult<QString> read(const QString &, const QString &) override {
        return {std::nullopt, platform::KeychainError{platform::KeychainError::Code::NotFound, "absent"}};
    }
    platform::KeychainResult<bool> write(const QString &, const QString &, const QString &) override {
        return {std::nullopt,
                platform::KeychainError{platform::KeychainError::Code::NoBackend, "no keyring"}};
    }
    platform::KeychainResult<bool> remove(const QString &, const QString &) override { return {true, {}}; }
};

// Covers the life of the device key: the first call makes and stores a pair, the second returns
// the stored one, and a pair that cannot be stored is not handed out at all.
TEST(WireGuardKeys, MadeOnceKeptInTheKeyringAndNeverWithoutIt) {
    auto keychain = platform::KeychainBackend::inMemory();
    const auto first = deviceKeyPair(*keychain);
    ASSERT_TRUE(first) << first.error().message.toStdString();
    EXPECT_EQ(first.value().privateKey.size(), 32);
    // The public half must be the one computed from the private half, since only the private key
    // is compared with the keyring below.
    EXPECT_EQ(wireGuardPublicKey(first.value().privateKey), first.value().publicKey);
    const auto again = deviceKeyPair(*keychain);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value().privateKey, first.value().privateKey) << "a new key each time";
    // The private key is stored as base64 text under an empty first argument and
    // kWireGuardKeyItem. A change to either name or to the encoding would leave keys that are
    // already stored unreadable.
    EXPECT_EQ(keychain->read(QString(), kWireGuardKeyItem).value,
              std::optional<QString>(QString::fromLatin1(first.value().privateKey.toBase64())));

    // RFC 7748's test vector: Alice's private key and public key.
    const QByteArray alice =
        QByteArray::fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    // The comparison further up checks wireGuardPublicKey only against itself; this known answer
    // ties it to the standard's X25519 result, byte order included.
    EXPECT_EQ(wireGuardPublicKey(alice).toHex(),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");

    BrokenKeychain broken;
    // An unsaved key must count as a failure: if it were returned, the next call would find
    // nothing and make a different one, and the public key already given out would no longer
    // match.
    const auto refused = deviceKeyPair(broken);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, 5003);
}

TEST(WireGuardProfile, BuildsTheConfigurationAndRefusesValuesThatCouldAddALine) {
    // Filler bytes of the right length, 32 each. They are not a matching pair, and the expected
    // text below contains only the private half.
    const WireGuardKeyPair keys{QByteArray(32, 'k'), QByteArray(32, 'p')};
    const QString serverKey = QString::fromLatin1(QByteArray(32, 's').toBase64());
    const auto assignment = parseWireGuardAssignment(R"({"addresses":["10.94.0.2/32"],"dns":["10.94.0.1"]})",
                                                     keys.publicKeyBase64());
    ASSERT_TRUE(assignment) << assignment.error().message.toStdString();
    KyrelDatacenters dc;
    dc.ip = "198.19.0.1";
    KyrelEndpoint endpoint{"WireGuard", 51820, std::nullopt, serverKey, {}, {}, {}, {}};
    const auto built = buildWireGuardConfig(keys, assignment.value(), dc, endpoint);
    ASSERT_TRUE(built) << built.error().message.toStdString();
    EXPECT_EQ(built.value(),
              "[Interface]\nPrivateKey = " + QByteArray(32, 'k').toBase64() +
                  "\nAddress = 10.94.0.2/32\nDNS = 10.94.0.1\n\n[Peer]\nPublicKey = " + serverKey.toLatin1() +
                  "\nEndpoint = 198.19.0.1:51820\nAllowedIPs = 0.0.0.0/0, ::/0\n");

    struct Case {
        const char *what;
        QString ip, key;
        QStringList allowed;
    };
    // Each case spoils one value of the build that has just succeeded, so a refusal can only come
    // from that value. The key with a new line keeps the right length: 32 bytes are 44 base64
    // characters, and 40 of them plus the 4 of "\nDNS" make 44 again, so a check of length alone
    // would let it through.
    const Case refused[] = {
        {"a host name", "vpn.example", serverKey, {}},
        {"a key with a new line", "198.19.0.1", serverKey.left(40) + "\nDNS", {}},
        {"no key", "198.19.0.1", QString(), {}},
        {"allowed IPs with a line", "198.19.0.1", serverKey, {"0.0.0.0/0\nPostUp = x"}},
    };
    for (const Case &c : refused) {
        KyrelDatacenters bad;
        bad.ip = c.ip;
        const auto result =
            buildWireGuardConfig(keys, assignment.value(), bad,
                                 KyrelEndpoint{"WireGuard", 51820, {}, c.key, c.allowed, {}, {}, {}});
        EXPECT_FALSE(result) << c.what;
    }
    // In a raw string the \n stays a backslash and an n, which is valid JSON; the JSON parser
    // turns it into a real new line, and that is what the address check has to refuse.
    EXPECT_FALSE(parseWireGuardAssignment(R"({"addresses":["10.94.0.2/32\nx"]})", {}));
    // An empty address list is refused as well, while a missing "dns" is accepted, as the record
    // test further down shows.
    EXPECT_FALSE(parseWireGuardAssignment(R"({"addresses":[]})", {}));
    EXPECT_FALSE(parseWireGuardAssignment(R"({"addresses":["10.94.0.2/32"],"dns":["a\nb"]})", {}));
}

// The service's DNS values are checked as the tunnel program reads them:
// what it would refuse (and so fail the connection with) is refused here
// with its reason, and what passes reaches the tunnel as the same address.
TEST(WireGuardProfile, DnsValuesAreCheckedAsTheTunnelReadsThem) {
    const WireGuardKeyPair keys{QByteArray(32, 'k'), QByteArray(32, 'p')};
    KyrelDatacenters dc;
    dc.ip = "198.19.0.1";
    const KyrelEndpoint endpoint{"WireGuard", 51820, std::nullopt,
                                 QString::fromLatin1(QByteArray(32, 's').toBase64()), {}, {}, {}, {}};
    // The accepted spellings are full IPv4 and IPv6 addresses. Several refused ones, such as 127.1
    // or a scope id, are forms that more lenient address parsers take.
    const struct {
        const char *what;
        QString dns;
        bool accepted;
    } cases[] = {
        {"IPv4", "10.94.0.1", true},
        {"IPv6", "fd00::53", true},
        {"IPv6 in long form", "fd00:0:0:0:0:0:0:53", true},
        {"a new line and a line of its own", "10.94.0.1\nPostUp = touch /tmp/x", false},
        {"a trailing new line", "10.94.0.1\n", false},
        {"short IPv4", "127.1", false},
        {"hexadecimal IPv4", "0x7f.0.0.1", false},
        {"a leading space", " 10.94.0.1", false},
        {"a trailing tab", "10.94.0.1\t", false},
        {"a scope id", "fe80::1%eth0", false},
        {"empty", "", false},
        {"a name", "dns.example", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Built with QJsonDocument so that new lines and tabs are escaped in the JSON and reach
        // the parser as the characters meant, instead of making the JSON itself invalid.
        const QByteArray json =
            QJsonDocument(QJsonObject{{"addresses", QJsonArray{"10.94.0.2/32"}}, {"dns", QJsonArray{c.dns}}}).toJson();
        const auto assignment = parseWireGuardAssignment(json, keys.publicKeyBase64());
        ASSERT_EQ(bool(assignment), c.accepted)
            << (assignment ? std::string("accepted") : assignment.error().message.toStdString());
        if (!assignment) {
            EXPECT_EQ(assignment.error().code, 5003);
            // The reason names the value.
            EXPECT_TRUE(assignment.error().message.contains(QStringLiteral("DNS server \"") + c.dns.left(4)))
                << assignment.error().message.toStdString();
            // The refused value is quoted in the message, yet a new line in it must not come
            // through raw, or one error would spread over several lines.
            EXPECT_FALSE(assignment.error().message.contains(QLatin1Char('\n')));
            // A value given to the builder directly is refused the same way.
            const WireGuardAssignment direct{keys.publicKeyBase64(), {"10.94.0.2/32"}, {c.dns}};
            EXPECT_FALSE(buildWireGuardConfig(keys, direct, dc, endpoint));
            continue;
        }
        const auto built = buildWireGuardConfig(keys, assignment.value(), dc, endpoint);
        ASSERT_TRUE(built) << built.error().message.toStdString();
        // The built text goes through the tunnel program's own parser, so the two sides cannot
        // come to disagree about what a valid DNS value is.
        const auto read = tunnel::wireguard::parseWireGuardConfig(built.value());
        ASSERT_TRUE(read) << read.error().message.toStdString();
        ASSERT_EQ(read.value().dns.size(), 1);
        // Compared as addresses, not as text: fd00:0:0:0:0:0:0:53 and fd00::53 are equal here, so
        // the builder may write either spelling.
        EXPECT_EQ(QHostAddress(read.value().dns.front()), QHostAddress(c.dns));
    }
}

TEST(WireGuardProfile, CarriesWhatTheServersRecordSetsAndAHostNameWhenItHasNoAddress) {
    const WireGuardKeyPair keys{QByteArray(32, 'k'), QByteArray(32, 'p')};
    const QString serverKey = QString::fromLatin1(QByteArray(32, 's').toBase64());
    const QString psk = QString::fromLatin1(QByteArray(32, 'q').toBase64());
    const auto assignment =
        parseWireGuardAssignment(R"({"addresses":["10.94.0.2/32"]})", keys.publicKeyBase64());
    ASSERT_TRUE(assignment);
    // The inventory's record, read and written back as the SDK keeps it.
    const QByteArray record =
        R"({"dataCenterId":7,"hostname":"wg7.example.net","endpoints":[{"protocol":"WireGuard",)"
        R"("port":51820,"publicKey":")" +
        serverKey.toLatin1() + R"(","presharedKey":")" + psk.toLatin1() +
        R"(","persistentKeepalive":15,"mtu":1380}]})";
    const auto dc = datacenterFromJson(QJsonDocument::fromJson(record).object());
    // Both parts are needed before going on: dc is dereferenced and its first endpoint is taken by
    // reference below.
    ASSERT_TRUE(dc && dc->endpoints.size() == 1);
    // Reading, writing and reading again must give an equal record, so a field added to only one
    // of the two directions shows up here.
    EXPECT_EQ(datacenterFromJson(toJson(*dc)), dc) << "lost on the way back";
    const KyrelEndpoint &endpoint = dc->endpoints.first();
    const auto built = buildWireGuardConfig(keys, assignment.value(), *dc, endpoint);
    ASSERT_TRUE(built) << built.error().message.toStdString();
    // The record has no address, so Endpoint falls back to the host name. It also sets the three
    // optional values, which fixes their places: MTU in [Interface], PresharedKey before Endpoint,
    // PersistentKeepalive last.
    EXPECT_EQ(built.value(), "[Interface]\nPrivateKey = " + QByteArray(32, 'k').toBase64() +
                                 "\nAddress = 10.94.0.2/32\nMTU = 1380\n\n[Peer]\nPublicKey = " +
                                 serverKey.toLatin1() + "\nPresharedKey = " + psk.toLatin1() +
                                 "\nEndpoint = wg7.example.net:51820\nAllowedIPs = 0.0.0.0/0, ::/0\n"
                                 "PersistentKeepalive = 15\n");
    // With an address the record's address is dialled, as for every protocol.
    KyrelDatacenters withAddress = *dc;
    // Set on a copy, because the refusals below need the record without an address: there the host
    // name is what gets used and therefore checked.
    withAddress.ip = "198.19.0.7";
    ASSERT_TRUE(buildWireGuardConfig(keys, assignment.value(), withAddress, endpoint));
    EXPECT_TRUE(buildWireGuardConfig(keys, assignment.value(), withAddress, endpoint)
                    .value()
                    .contains("\nEndpoint = 198.19.0.7:51820\n"));

    struct Case {
        const char *what;
        // Changes one field of a fresh copy of the working record and endpoint, so the cases do
        // not affect one another.
        std::function<void(KyrelDatacenters &, KyrelEndpoint &)> spoil;
    } refused[] = {
        {"a preshared key with a line",
         [](auto &, auto &e) { e.presharedKey = e.publicKey->left(40) + "\nDNS"; }},
        {"an MTU too small", [](auto &, auto &e) { e.mtu = 576; }},
        {"a keepalive out of range", [](auto &, auto &e) { e.persistentKeepalive = 70000; }},
        {"a host name with a line", [](auto &d, auto &) { d.hostname = "wg7.example.net\nPostUp"; }},
        {"neither address nor host name", [](auto &d, auto &) { d.hostname.reset(); }},
    };
    for (const Case &c : refused) {
        KyrelDatacenters d = *dc;
        KyrelEndpoint e = endpoint;
        c.spoil(d, e);
        EXPECT_FALSE(buildWireGuardConfig(keys, assignment.value(), d, e)) << c.what;
    }
    // Values of the wrong kind make the record unusable, as any other field's.
    for (const char *bad : {R"("mtu":"1380")", R"("persistentKeepalive":1.5)", R"("presharedKey":5)"}) {
        const QByteArray spoilt =
            R"({"dataCenterId":7,"endpoints":[{"protocol":"WireGuard","port":1,)" + QByteArray(bad) + "}]}";
        const auto read = datacenterFromJson(QJsonDocument::fromJson(spoilt).object());
        // Either outcome will do, the whole record refused or only the endpoint dropped; what must
        // not happen is an endpoint that survives with the bad value ignored.
        EXPECT_TRUE(!read || read->endpoints.isEmpty()) << bad;
    }
}

} // namespace
} // namespace vorlan::sdk
