/*
 * Exercises settings kept per user in a defaults store, under keys made of the current VPN user
 * name, a dot and the setting's name. Tests set the user name, act through PreservedPreferences
 * and compare with the raw store, or plant raw values and read them through the getters. Reads
 * fall back to defaults, and some getters also write what they return, so the order of reads and
 * store checks matters. Several setters and clearPreferences announce changes; recordPosts
 * collects these posts and can probe the store at the moment of each one.
 */
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/StoredRecords.h"
#include "app/foundation/tests/StoreFixture.h"

#include <functional>

using namespace vorlan::foundation;
using vorlan::inventory::Server;
using vorlan::inventory::ServerPtr;
using vorlan::inventory::ServerType;
using vorlan::platform::ArchivedObject;
using vorlan::platform::KeyedArchive;
using Prefs = PreservedPreferences;

namespace {

class PreservedPreferencesTest : public test_support::StoreTest {
protected:
    // The name is itself a stored value and supplies the prefix of the other keys: with "vpn1",
    // enablePing lives at "vpn1.enablePing".
    void setUserName(const std::optional<QString> &name) {
        defaults->setString("UserPreferences.vpnUsername", name);
    }
    ServerPtr server(const QString &id) { return Server::make(id, ServerType::Country, id, "Name " + id); }
};

// Servers read from the store are new objects, so tests compare ids and order.
QStringList serverIds(const QList<ServerPtr> &servers) {
    QStringList out;
    for (const auto &s : servers)
        out << s->id();
    return out;
}

// With nothing stored, a Plain flag reads false and leaves the store alone. A DefaultTrue flag
// reads true and stores that true on the first read.
enum class Rule { Plain, DefaultTrue };

// One row per flag; the name is also the key's last part. A null get or set marks a flag that is
// tested in one direction only, and the test skips the other half.
struct FlagSetting {
    const char *name;
    Rule rule;
    bool (Prefs::*get)() const;
    void (Prefs::*set)(bool);
};

const std::vector<FlagSetting> &flagSettings() {
    // A new flag needs a row here with its default rule; the test below then covers its key,
    // default and round trip.
    static const std::vector<FlagSetting> settings{
        {"allowVPNNotifications", Rule::DefaultTrue, &Prefs::allowVPNNotifications,
         &Prefs::setAllowVPNNotifications},
        {"enablePing", Rule::Plain, &Prefs::enablePing, &Prefs::setEnablePing},
        {"isFromDetail", Rule::Plain, nullptr, &Prefs::setIsFromDetail},
        {"isInstallNow", Rule::Plain, &Prefs::isInstallNow, &Prefs::setIsInstallNow},
        {"launchOnStartUp", Rule::DefaultTrue, &Prefs::launchOnStartUp, &Prefs::setLaunchOnStartUp},
        {"isAlreadyShownDetailScreen", Rule::Plain, nullptr, &Prefs::setIsAlreadyShownDetailScreen},
        {"reconnectOnLaunch", Rule::Plain, &Prefs::reconnectOnLaunch, &Prefs::setReconnectOnLaunch},
        {"allowByPass", Rule::Plain, &Prefs::allowByPass, nullptr},
        {"allowStreaming", Rule::Plain, &Prefs::allowStreaming, nullptr},
        {"preventSleep", Rule::Plain, &Prefs::preventSleep, &Prefs::setPreventSleep},
        {"autoConnectFromSleep", Rule::Plain, &Prefs::autoConnectFromSleep, &Prefs::setAutoConnectFromSleep},
        {"enablePersonaliseServer", Rule::Plain, &Prefs::enablePersonaliseServer,
         &Prefs::setEnablePersonaliseServer},
        {"automaticallyCheckForUpdate", Rule::DefaultTrue, &Prefs::automaticallyCheckForUpdate,
         &Prefs::setAutomaticallyCheckForUpdate},
        {"manuallyCheckForUpdate", Rule::Plain, &Prefs::manuallyCheckForUpdate,
         &Prefs::setManuallyCheckForUpdate},
        {"automaticProtocol", Rule::DefaultTrue, &Prefs::automaticProtocol, &Prefs::setAutomaticProtocol},
        {"desiredOutcomeAchieved", Rule::Plain, &Prefs::desiredOutcomeAchieved,
         &Prefs::setDesiredOutcomeAchieved},
        {"ratedOnStore", Rule::Plain, &Prefs::ratedOnStore, &Prefs::setRatedOnStore},
        {"referredAFriend", Rule::Plain, &Prefs::referredAFriend, &Prefs::setReferredAFriend},
        {"autoReconnectOnConnectionDrop", Rule::DefaultTrue, &Prefs::autoReconnectOnConnectionDrop,
         &Prefs::setAutoReconnectOnConnectionDrop},
        {"onDemandRulesEnabled", Rule::Plain, &Prefs::onDemandRulesEnabled, nullptr},
        {"enableIKS", Rule::Plain, &Prefs::enableIKS, &Prefs::setEnableIKS},
        {"passwordChanged", Rule::Plain, &Prefs::passwordChanged, &Prefs::setPasswordChanged},
        {"isB2C", Rule::DefaultTrue, &Prefs::isB2C, nullptr},
        {"connectToFallback", Rule::DefaultTrue, &Prefs::connectToFallback, &Prefs::setConnectToFallback},
    };
    return settings;
}

} // namespace

TEST_F(PreservedPreferencesTest, EveryFlagKeyDefaultKindAndRoundTrip) {
    for (const auto &s : flagSettings()) {
        SCOPED_TRACE(s.name);
        // Each row starts with an empty store, so nothing carries over from the flag before. Prefs
        // is given no store, so the new one must also become the standard one, or the object and
        // the checks would look at different stores.
        defaults = vorlan::platform::UserDefaults::inMemory();
        vorlan::platform::UserDefaults::setStandard(defaults);
        // The user name went away with the old store and must be written again before the prefix
        // is used.
        setUserName(QString("vpn1"));
        const QString key = QString("vpn1.") + s.name;
        Prefs prefs;
        if (s.get) {
            const bool defaultValue = s.rule == Rule::DefaultTrue;
            // The read must come before the check of the key, because for default-true flags the
            // read is what creates it.
            EXPECT_EQ((prefs.*s.get)(), defaultValue);
            EXPECT_EQ(defaults->contains(key), defaultValue); // default-true settings store true
        }
        if (s.set) {
            // Going through true, false and true covers both changes. The false step matters most
            // for default-true flags, whose getter must not turn a stored false back into true.
            for (bool value : {true, false, true}) {
                (prefs.*s.set)(value);
                EXPECT_EQ(defaults->object(key), QVariant(value));
                if (s.get) EXPECT_EQ((Prefs().*s.get)(), value); // a stored "off" reads as stored
            }
        }
        if (s.get) {
            defaults->setBool(key, true);
            EXPECT_TRUE((prefs.*s.get)());
            // A text is not taken as a boolean. Even default-true flags read false here, because
            // their default applies to a missing key and not to a value of the wrong kind.
            defaults->setString(key, QString("true"));
            EXPECT_FALSE((prefs.*s.get)());
        }
    }
}

// A stored "off" used to be overwritten by the getter, so the user's choice
// never held.
TEST_F(PreservedPreferencesTest, AutoReconnectKeepsAStoredOff) {
    setUserName(QString("vpn1"));
    Prefs prefs;
    EXPECT_TRUE(prefs.autoReconnectOnConnectionDrop());
    EXPECT_EQ(defaults->object("vpn1.autoReconnectOnConnectionDrop"), QVariant(true));
    prefs.setAutoReconnectOnConnectionDrop(false);
    EXPECT_FALSE(prefs.autoReconnectOnConnectionDrop());
    // The second read shows that the first did not write the default over the stored value.
    EXPECT_FALSE(prefs.autoReconnectOnConnectionDrop());
    EXPECT_EQ(defaults->object("vpn1.autoReconnectOnConnectionDrop"), QVariant(false));
}

TEST_F(PreservedPreferencesTest, OtherKindsKeyDefaultAndRoundTrip) {
    setUserName(QString("vpn1"));
    Prefs prefs;

    EXPECT_FALSE(prefs.pingedAt());
    // A time in whole seconds has no fraction that storing could lose.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    prefs.setPingedAt(when);
    EXPECT_EQ(defaults->dateForKey("vpn1.pingedAt"), when);
    EXPECT_EQ(prefs.pingedAt(), when);
    // No date removes the key instead of storing an empty value.
    prefs.setPingedAt(std::nullopt);
    EXPECT_FALSE(defaults->contains("vpn1.pingedAt"));

    EXPECT_EQ(prefs.autoConnectVia(), AutoConnectVia::AutoSelect);
    prefs.setAutoConnectVia(AutoConnectVia::LastConnected);
    EXPECT_EQ(defaults->stringForKey("vpn1.autoConnectVia"), QString("LastConnected"));
    EXPECT_EQ(prefs.autoConnectVia(), AutoConnectVia::LastConnected);
    // Stored names are matched with their exact case, and one that does not match reads as the
    // default, AutoSelect.
    defaults->setString("vpn1.autoConnectVia", QString("lastconnected"));
    EXPECT_EQ(prefs.autoConnectVia(), AutoConnectVia::AutoSelect);

    EXPECT_FALSE(prefs.connectOnDemandMatchDomains());
    defaults->setStringArray("vpn1.connectOnDemandMatchDomains", QStringList{"a.example"});
    EXPECT_EQ(prefs.connectOnDemandMatchDomains(), QStringList{"a.example"});
    // A single text is not taken as a list of one; the wrong kind reads as absent.
    defaults->setString("vpn1.connectOnDemandMatchDomains", QString("a.example"));
    EXPECT_FALSE(prefs.connectOnDemandMatchDomains());

    prefs.setReferralLink(QString("https://r.example/x"));
    EXPECT_EQ(defaults->stringForKey("vpn1.referralLink"), QString("https://r.example/x"));

    EXPECT_FALSE(prefs.autoConnectServer());
    prefs.setAutoConnectServer(server("DE"));
    // The server is stored with the shared JSON coder, so decodedServer can read what the setter
    // wrote.
    EXPECT_EQ(decodedServer(*defaults, "vpn1.autoConnectServer")->id(), "DE");
    // A null server reads back as absent, the same as before the first write.
    prefs.setAutoConnectServer(nullptr);
    EXPECT_FALSE(prefs.autoConnectServer());

    EXPECT_TRUE(prefs.favorites().isEmpty());
    prefs.setFavorites({server("DE"), server("PL")});
    EXPECT_EQ(serverIds(prefs.favorites()), (QStringList{"DE", "PL"}));
    // The list is stored as an array with one entry per server, not as a single block of bytes.
    EXPECT_EQ(defaults->arrayForKey("vpn1.favorites")->size(), 2);
    prefs.setCountries({server("US")});
    EXPECT_EQ(serverIds(*decodedArray<ServerPtr>(*defaults, "vpn1.countries")), QStringList{"US"});
    // Lists have an empty list as their default, while a single server has none.
    EXPECT_TRUE(prefs.recents().isEmpty());
    EXPECT_FALSE(prefs.dedicatedServer());
}

TEST_F(PreservedPreferencesTest, ProtocolsReadIPSecForAnythingUnknown) {
    setUserName(QString("vpn1"));
    Prefs prefs;
    struct Case {
        QVariant stored;
        VPNProtocol expected;
    };
    // Only an integer within the known range counts. 4 is WireGuard, while 7 and -1 lie outside
    // and give IPSec. The text "2" is not converted to TCP, nor is true taken as 1, which would be
    // IKEv2.
    const Case cases[] = {{QVariant(), VPNProtocol::IPSec},   {qint64(4), VPNProtocol::WireGuard},
                          {qint64(7), VPNProtocol::IPSec},    {qint64(-1), VPNProtocol::IPSec},
                          {QString("2"), VPNProtocol::IPSec}, {true, VPNProtocol::IPSec}};
    for (const char *name : {"selectedProtocol", "dialedProtocol"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(name) + " " + c.stored.toString().toStdString());
            defaults->setObject(QString("vpn1.") + name, c.stored);
            // The std::string makes this a comparison of text; two plain char pointers would
            // compare addresses.
            EXPECT_EQ(name == std::string("selectedProtocol") ? prefs.selectedProtocol()
                                                              : prefs.dialedProtocol(),
                      c.expected);
        }
    }
    prefs.setDialedProtocol(VPNProtocol::TCP);
    // Protocols are stored as their raw integers, here 2 for TCP and 3 for UDP below.
    EXPECT_EQ(defaults->object("vpn1.dialedProtocol"), QVariant(qint64(2)));
    prefs.setSelectedProtocol(VPNProtocol::UDP);
    EXPECT_EQ(defaults->object("vpn1.selectedProtocol"), QVariant(qint64(3)));
}

TEST_F(PreservedPreferencesTest, NoUserNameUsesTheBareDotKeys) {
    Prefs prefs;
    prefs.setEnablePing(true);
    // With no user name the prefix is empty but the dot remains, and the setting still works under
    // that key.
    EXPECT_EQ(defaults->object(".enablePing"), QVariant(true));
    EXPECT_TRUE(prefs.enablePing());
    // Recording starts after the setup, so it covers the clearing alone.
    recordPosts();
    prefs.clearPreferences();
    // Clearing without a user name does nothing: no post goes out and the setting stays.
    EXPECT_TRUE(posts.empty());
    EXPECT_TRUE(defaults->contains(".enablePing"));
}

TEST_F(PreservedPreferencesTest, ChangingTheUserNameSwitchesEverySetting) {
    Prefs prefs; // made before any user name exists
    setUserName(QString("first"));
    prefs.setSelectedProtocol(VPNProtocol::WireGuard);
    setUserName(QString("second"));
    // The prefix is worked out at each access and not when the object is made, so an old object
    // and a new one agree after the name changes.
    EXPECT_EQ(prefs.selectedProtocol(), VPNProtocol::IPSec);
    EXPECT_EQ(Prefs().selectedProtocol(), VPNProtocol::IPSec);
    setUserName(QString("first"));
    EXPECT_EQ(prefs.selectedProtocol(), VPNProtocol::WireGuard);
    EXPECT_EQ(defaults->object("first.selectedProtocol"), QVariant(qint64(4)));
    // Reading a protocol does not store its default, unlike the default-true flags.
    EXPECT_FALSE(defaults->contains("second.selectedProtocol"));
}

TEST_F(PreservedPreferencesTest, VpnAccountsLiveUnderTheClientId) {
    Prefs prefs;
    const QList<vorlan::account::VPNAccount> accounts{{"vpn1", "active", "m", "card", "2030", ""}};
    prefs.setVpnAccounts(accounts);
    // Accounts use the client id as prefix instead of the user name, and 0 when no id is stored.
    EXPECT_TRUE(defaults->contains("0.vpnAccounts"));
    EXPECT_EQ(prefs.vpnAccounts(), accounts);
    defaults->setInteger("UserPreferences.clientId", 42);
    // The list under 0 still exists, but it is out of reach once the id is 42.
    EXPECT_TRUE(prefs.vpnAccounts().isEmpty());
    prefs.setVpnAccounts(accounts);
    EXPECT_TRUE(defaults->contains("42.vpnAccounts"));
    // Setting a user name must leave the accounts where they are, since their key does not contain
    // it.
    setUserName(QString("vpn1"));
    EXPECT_EQ(prefs.vpnAccounts(), accounts);
}

TEST_F(PreservedPreferencesTest, FirstLoginOncePerUser) {
    setUserName(QString("vpn1"));
    Prefs prefs;
    // This read changes state: it answers true once and stores "FALSE", so the next call for the
    // same user answers false.
    EXPECT_TRUE(prefs.isFirstLogin());
    EXPECT_EQ(defaults->stringForKey("vpn1.firstLogin"), QString("FALSE"));
    EXPECT_FALSE(prefs.isFirstLogin());
    setUserName(QString("vpn2"));
    // A marker with the text "TRUE" also means that the first login is over; only the user without
    // a marker, vpn3 below, gets true.
    defaults->setString("vpn2.firstLogin", QString("TRUE"));
    EXPECT_FALSE(prefs.isFirstLogin());
    setUserName(QString("vpn3"));
    EXPECT_TRUE(prefs.isFirstLogin());
}

TEST_F(PreservedPreferencesTest, UserTestGroupIsDrawnOnceAndKept) {
    setUserName(QString("vpn1"));
    Prefs prefs;
    // The stored text decides the result: GroupA reads as 0 and GroupB as 1.
    defaults->setString("vpn1.userTestGroup", QString("GroupA"));
    EXPECT_EQ(prefs.userTestGroup(), 0);
    defaults->setString("vpn1.userTestGroup", QString("GroupB"));
    EXPECT_EQ(prefs.userTestGroup(), 1);
    // The lower-case name matches neither group, so the getter draws a new one and replaces the
    // stored text.
    defaults->setString("vpn1.userTestGroup", QString("groupa"));
    const int drawn = prefs.userTestGroup();
    const auto stored = defaults->stringForKey("vpn1.userTestGroup");
    // The stored name must agree with the number just returned, or the next read would put the
    // user in the other group.
    EXPECT_EQ(stored, drawn == 0 ? QString("GroupA") : QString("GroupB"));
    // A getter that drew afresh on each call would seldom give the same answer five times in a
    // row.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(prefs.userTestGroup(), drawn);
    // Both groups come up over many fresh users.
    QSet<int> seen;
    // The loop ends as soon as both groups have come up. With an even draw, 64 users all landing
    // in one group has a chance of 1 in 2^63, so the check does not fail by bad luck in practice.
    for (int i = 0; i < 64 && seen.size() < 2; ++i) {
        // Each name has no group stored yet, which forces a new draw.
        setUserName(QString("user%1").arg(i));
        seen.insert(prefs.userTestGroup());
    }
    EXPECT_EQ(seen.size(), 2);
}

TEST_F(PreservedPreferencesTest, EnumerationLookups) {
    // The SDK name and the title are separate spellings of one protocol, and each lookup takes
    // only its own: "IKEV" here, "IKEv2" as the title.
    EXPECT_EQ(vpnProtocolFromSdkName(QString("IKEV")), VPNProtocol::IKEv2);
    EXPECT_FALSE(vpnProtocolFromSdkName(QString("IKEv2")));
    EXPECT_FALSE(vpnProtocolFromSdkName(std::nullopt));
    EXPECT_EQ(vpnProtocolFromTitle(QString("OpenVPN - UDP")), VPNProtocol::UDP);
    EXPECT_FALSE(vpnProtocolFromTitle(QString("UDP")));
    EXPECT_EQ(vpnProtocolFromRawValue(4), VPNProtocol::WireGuard);
    // Raw values run from 0 to 4, so 5 is the first one outside and gives no protocol instead of a
    // default.
    EXPECT_FALSE(vpnProtocolFromRawValue(5));
    const char *titles[] = {"IPSec", "IKEv2", "OpenVPN - TCP", "OpenVPN - UDP", "WireGuard"};
    const char *sdk[] = {"IPSEC", "IKEV", "TCP", "UDP", "WireGuard"};
    // The index ties the lists together: a protocol's place in kAllVPNProtocols equals its raw
    // value. A new protocol needs an entry in both text arrays, because the loop runs to the size
    // of that list.
    for (size_t i = 0; i < kAllVPNProtocols.size(); ++i) {
        EXPECT_EQ(title(kAllVPNProtocols[i]), titles[i]);
        EXPECT_EQ(sdkName(kAllVPNProtocols[i]), sdk[i]);
        EXPECT_EQ(rawValue(kAllVPNProtocols[i]), int(i));
    }

    // Recommended and AutoSelect share one title, so looking up by title cannot tell them apart
    // and settles on AutoSelect. The raw value keeps them distinct.
    EXPECT_EQ(autoConnectViaFromTitle(title(AutoConnectVia::Recommended)), AutoConnectVia::AutoSelect);
    EXPECT_EQ(autoConnectViaFromTitle(title(AutoConnectVia::Location)), AutoConnectVia::Location);
    EXPECT_EQ(autoConnectViaFromTitle("anything else"), AutoConnectVia::AutoSelect);
    EXPECT_EQ(autoConnectViaTitles(),
              (QStringList{"general.recommendedlocation.title", "general.recommendedlocation.title",
                           "general.recentlyconnectedlocation.title", "general.specificlocation.title"}));
    EXPECT_EQ(autoConnectViaFromRawValue("Recommended"), AutoConnectVia::Recommended);
    // An unknown raw value gives nothing and leaves the default to the caller, while an unknown
    // title gives AutoSelect at once.
    EXPECT_FALSE(autoConnectViaFromRawValue("recommended"));
}

TEST_F(PreservedPreferencesTest, SystemExtensionPending) {
    setUserName(QString("vpn1"));
    Prefs prefs;
    struct Case {
        VPNProtocol protocol;
        QVariant openvpn;
        QVariant wireguard;
        bool pending;
    };
    // Only the extension that the selected protocol uses counts: OpenVPN's for UDP and TCP,
    // WireGuard's for WireGuard. Its status must be 1; an absent status, 2 or 9 is still pending.
    // TCP with OpenVPN at 2 is therefore pending although WireGuard is at 1. IKEv2 and IPSec are
    // not pending in either case, whatever is stored.
    const Case cases[] = {
        {VPNProtocol::UDP, QVariant(), QVariant(), true},
        {VPNProtocol::UDP, qint64(1), QVariant(), false},
        {VPNProtocol::TCP, qint64(2), qint64(1), true},
        {VPNProtocol::TCP, qint64(9), qint64(1), true},
        {VPNProtocol::WireGuard, qint64(1), QVariant(), true},
        {VPNProtocol::WireGuard, QVariant(), qint64(1), false},
        {VPNProtocol::IKEv2, QVariant(), QVariant(), false},
        {VPNProtocol::IPSec, qint64(4), qint64(4), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(title(c.protocol).toStdString());
        // The protocol is planted as its raw value, without the posts that the setter sends.
        defaults->setInteger("vpn1.selectedProtocol", rawValue(c.protocol));
        // The two status keys carry no user name, so they are shared between users.
        defaults->setObject("AppPreference.openVPNSystemExtensionStatus", c.openvpn);
        defaults->setObject("AppPreference.wgSystemExtensionStatus", c.wireguard);
        EXPECT_EQ(prefs.isSystemExtensionPending(), c.pending);
    }
}

TEST_F(PreservedPreferencesTest, SettersPostAfterStoring) {
    setUserName(QString("vpn1"));
    Prefs prefs;
    // The probe runs during each post and its result is kept as probed. It thus records what an
    // observer would find in the store at that moment, which a check after the setter returns
    // could not show.
    recordPosts([&](const QString &name) -> QVariant {
        if (name == "RecentsUpdated") return QVariant(defaults->arrayForKey("vpn1.recents")->size());
        if (name == "PasswordChanged") return defaults->object("vpn1.passwordChanged");
        if (name == "DedicatedIpUpdated")
            return QVariant(bool(decodedServer(*defaults, "vpn1.dedicatedServer")));
        // Both values are taken because turning automatic selection on writes the flag and the
        // protocol, and their order is under test.
        if (name == "SelectedProtocolChanged")
            return QVariantList{defaults->object("vpn1.selectedProtocol"),
                                defaults->object("vpn1.automaticProtocol")};
        if (name == "AutomaticProtocolChanged") return defaults->object("vpn1.automaticProtocol");
        return {};
    });

    prefs.setRecents({server("DE"), server("PL")});
    prefs.setPasswordChanged(true);
    prefs.setDedicatedServer(server("IP"));
    prefs.setDedicatedServer(nullptr);
    prefs.setSelectedProtocol(VPNProtocol::UDP);
    prefs.setAutomaticProtocol(false);
    // Turning automatic selection on sends two posts, first for the protocol it resets and then
    // for the flag. Turning it off, one line above, sends just the second kind.
    prefs.setAutomaticProtocol(true);

    const std::vector<QString> expectedNames{"RecentsUpdated",          "PasswordChanged",
                                             "DedicatedIpUpdated",      "DedicatedIpUpdated",
                                             "SelectedProtocolChanged", "AutomaticProtocolChanged",
                                             "SelectedProtocolChanged", "AutomaticProtocolChanged"};
    // This must stop the test on a mismatch, because the checks below index posts up to 7.
    ASSERT_EQ(postedNames(), expectedNames);

    // The pointer form of any_cast gives null when the type differs instead of throwing, so the
    // next line can report it.
    const auto *recents = std::any_cast<QList<ServerPtr>>(&posts[0].object);
    ASSERT_TRUE(recents);
    EXPECT_EQ(serverIds(*recents), (QStringList{"DE", "PL"}));
    EXPECT_EQ(posts[0].probed, QVariant(2));
    EXPECT_EQ(std::any_cast<bool>(posts[1].object), true);
    EXPECT_EQ(posts[1].probed, QVariant(true));
    const auto *dedicated = std::any_cast<ServerPtr>(&posts[2].object);
    ASSERT_TRUE(dedicated && *dedicated);
    EXPECT_EQ((*dedicated)->id(), "IP");
    EXPECT_EQ(posts[2].probed, QVariant(true));
    // Clearing the dedicated server posts an empty object, not one that holds a null server, so an
    // observer has to test for a value first.
    EXPECT_FALSE(posts[3].object.has_value());
    EXPECT_EQ(posts[3].probed, QVariant(false));
    EXPECT_EQ(std::any_cast<VPNProtocol>(posts[4].object), VPNProtocol::UDP);
    EXPECT_EQ(std::any_cast<bool>(posts[5].object), false);
    EXPECT_EQ(posts[5].probed, QVariant(false));
    EXPECT_EQ(prefs.selectedProtocol(), VPNProtocol::IPSec); // reset by turning automatic on
    // The reset is announced with the new protocol, IPSec, and not with the UDP it replaces.
    EXPECT_EQ(std::any_cast<VPNProtocol>(posts[6].object), VPNProtocol::IPSec);
    // Automatic selection is already stored when the protocol reset is announced.
    EXPECT_EQ(posts[6].probed, (QVariantList{qint64(0), true}));
    EXPECT_EQ(std::any_cast<bool>(posts[7].object), true);
}

TEST_F(PreservedPreferencesTest, AutomaticProtocolOffKeepsTheSelection) {
    setUserName(QString("vpn1"));
    Prefs prefs;
    prefs.setSelectedProtocol(VPNProtocol::TCP);
    // Recording starts after the protocol is chosen, so that setter's own post does not appear in
    // the list.
    recordPosts();
    prefs.setAutomaticProtocol(false);
    // Only turning automatic selection on resets the protocol; turning it off leaves TCP in place
    // and announces no protocol change.
    EXPECT_EQ(prefs.selectedProtocol(), VPNProtocol::TCP);
    EXPECT_EQ(postedNames(), std::vector<QString>{"AutomaticProtocolChanged"});
}

TEST_F(PreservedPreferencesTest, ClearPreferencesRemovesThePerUserSettings) {
    setUserName(QString("vpn1"));
    // The names are the last parts of keys under the user name. A new per-user setting belongs in
    // this list or in the one below, depending on whether clearing removes it.
    const QStringList cleared{"recents",
                              "favorites",
                              "allowVPNNotifications",
                              "connectedServer",
                              "launchOnStartUp",
                              "reconnectOnLaunch",
                              "autoReconnectOnConnectionDrop",
                              "onDemandRulesEnabled",
                              "connectOnDemandMatchDomains",
                              "preventSleep",
                              "autoConnectFromSleep",
                              "automaticallyCheckForUpdate",
                              "enablePing",
                              "autoConnectServer",
                              "autoConnectVia",
                              "automaticProtocol",
                              "enablePersonaliseServer",
                              "personalizeServer",
                              "enableIKS",
                              "connectToFallback",
                              "vpnAccounts",
                              "selectedProtocol",
                              "rememberCOCPreference",
                              "rememberWireGuardPreference",
                              "lastManualProtocol"};
    // These describe the user's history or account state and outlive the clearing. dialedProtocol
    // stays although selectedProtocol goes.
    const QStringList kept{"dialedProtocol",         "passwordChanged", "firstLogin",
                           "userTestGroup",          "ratedOnStore",    "referredAFriend",
                           "desiredOutcomeAchieved", "dedicatedServer", "isB2C"};
    // The value 1 is a filler, since the later checks on these keys ask whether they exist. The
    // exception is dialedProtocol, whose 1 is read as a protocol at the end.
    for (const auto &name : cleared + kept)
        defaults->setInteger("vpn1." + name, 1);
    // Accounts under the client id are a different key from "vpn1.vpnAccounts" and must survive.
    defaults->setInteger("0.vpnAccounts", 1);
    auto recommended = server("DE");
    // The server starts as a favorite so that clearing has a mark to take away.
    recommended->setFavorite(true);
    setEncodedServer(*defaults, recommended, "AppPreference.recommendedServer");

    // The probe asks at each post whether the stored server has already lost its mark, so the
    // posted object and the store must agree.
    recordPosts([&](const QString &) {
        auto stored = decodedServer(*defaults, "AppPreference.recommendedServer");
        return QVariant(stored && !stored->favorite());
    });
    Prefs().clearPreferences();

    for (const auto &name : cleared)
        EXPECT_FALSE(defaults->contains("vpn1." + name)) << name.toStdString();
    for (const auto &name : kept)
        EXPECT_TRUE(defaults->contains("vpn1." + name)) << name.toStdString();
    EXPECT_TRUE(defaults->contains("0.vpnAccounts"));
    // The order is fixed: the changed server is announced first, and PreferencesCleared comes
    // last.
    ASSERT_EQ(postedNames(), (std::vector<QString>{"KyrelRecommendedServerUpdated", "PreferencesRefreshed",
                                                   "PreferencesCleared"}));
    const auto *posted = std::any_cast<ServerPtr>(&posts[0].object);
    ASSERT_TRUE(posted && *posted);
    EXPECT_FALSE((*posted)->favorite());
    EXPECT_EQ(posts[0].probed, QVariant(true));
    EXPECT_FALSE(posts[1].object.has_value());

    // These reads come after the key checks on purpose: default-true getters store true again, and
    // the cleared keys would reappear.
    Prefs prefs;
    EXPECT_TRUE(prefs.automaticProtocol());
    EXPECT_EQ(prefs.selectedProtocol(), VPNProtocol::IPSec);
    EXPECT_TRUE(prefs.allowVPNNotifications());
    EXPECT_EQ(prefs.dialedProtocol(), VPNProtocol::IKEv2); // kept (stored 1)
}

TEST_F(PreservedPreferencesTest, ClearPreferencesWithoutRecommendedServer) {
    setUserName(QString("vpn1"));
    recordPosts();
    Prefs().clearPreferences();
    ASSERT_EQ(postedNames(), (std::vector<QString>{"KyrelRecommendedServerUpdated", "PreferencesRefreshed",
                                                   "PreferencesCleared"}));
    // With no recommended server the same three posts go out in the same order, but the first
    // carries no object.
    EXPECT_FALSE(posts[0].object.has_value());
    EXPECT_FALSE(decodedServer(*defaults, "AppPreference.recommendedServer"));
}

TEST_F(PreservedPreferencesTest, PersonalizeServerArchive) {
    setUserName(QString("vpn1"));
    Prefs prefs;
    EXPECT_FALSE(prefs.personalizeServer());
    const ArchivedObject liked{"PersonalizeServer", {{"identifier", QString("de-fra-01")}, {"liked", true}}};
    const ArchivedObject disliked{"PersonalizeServer",
                                  {{"identifier", QString("de-fra-02")}, {"liked", false}}};
    // The map holds a country with two records and one with an empty list; the empty entry must
    // survive the round trip as well.
    const Prefs::PersonalizeServerMap map{{"DE", {liked, disliked}}, {"PL", {}}};
    prefs.setPersonalizeServer(map);
    // The whole map is stored as one block of archive bytes, not as an array or dictionary in the
    // store.
    EXPECT_TRUE(defaults->dataForKey("vpn1.personalizeServer"));
    EXPECT_EQ(prefs.personalizeServer(), map);

    prefs.setPersonalizeServer(std::nullopt);
    // After storing no value the getter returns an empty map, whereas a key that was never written
    // reads as absent.
    EXPECT_EQ(prefs.personalizeServer(), Prefs::PersonalizeServerMap{});

    struct Case {
        const char *why;
        QVariant stored;
    };
    // The archive around this record is well formed; only the class name differs from the accepted
    // "PersonalizeServer".
    const ArchivedObject other{"EvilClass", {{"identifier", QString("x")}}};
    // The cases move from the outside in: the kind of the stored value, the archive format, the
    // type of the root, the list under a country and the records in it. One wrong part makes the
    // whole map absent; nothing is read in part.
    const Case cases[] = {
        {"a text", QString("archive")},
        {"not an archive", QByteArray("bplist00garbage")},
        {"another class",
         KeyedArchive::archive(QVariantMap{{"DE", QVariantList{QVariant::fromValue(other)}}}).value()},
        {"a list at the root", KeyedArchive::archive(QVariantList{}).value()},
        {"texts instead of records",
         KeyedArchive::archive(QVariantMap{{"DE", QVariantList{QString("x")}}}).value()},
        {"a text instead of a list", KeyedArchive::archive(QVariantMap{{"DE", QString("x")}}).value()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // Values are planted past the setter, which takes only well-typed maps.
        defaults->setObject("vpn1.personalizeServer", c.stored);
        EXPECT_FALSE(prefs.personalizeServer());
    }
}
