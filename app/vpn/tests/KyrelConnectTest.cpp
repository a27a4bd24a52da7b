// The connect road against the fake SDK: the pre-checks in order, the
// properties each kind of location dials with, the attempt records and the
// completions that must come on every path.
#include "app/foundation/Localized.h"
#include "app/inventory/KyrelCountryCoding.h"
#include "app/inventory/PersonalizeServerModel.h"
#include "app/vpn/tests/VpnFixture.h"
#include "testing/TestSupport.h"

#include <QSemaphore>

namespace vorlan::vpn {
namespace {

using foundation::VPNProtocol;
using testing::VpnFixture;

// Waits for a completion that may run on the SDK's thread.
class CompletionProbe {
public:
    // The result goes into the list before the semaphore is released, so a waiter that wakes up
    // finds at least one entry and front() is valid. The lambda keeps a plain pointer to the
    // probe, which therefore has to outlive the attempt; the tests wait on it before it goes out
    // of scope.
    Kyrel::Completion callback() {
        return [this](std::optional<Error> error) {
            {
                std::lock_guard lock(mutex_);
                results_.push_back(error);
            }
            done_.release();
        };
    }
    // The one result, or nothing when none came within the time.
    std::optional<std::optional<Error>> wait(int ms = 3000) {
        // The outer optional tells whether the completion ran, the inner one whether it brought an
        // error. The wait blocks this thread without turning its event queue, so a completion
        // posted to the same thread could not arrive here. Each successful wait uses up one permit
        // but returns the first result, so take a new probe for each attempt.
        if (!done_.tryAcquire(1, ms)) return std::nullopt;
        std::lock_guard lock(mutex_);
        return results_.front();
    }
    int count() {
        std::lock_guard lock(mutex_);
        return int(results_.size());
    }

private:
    std::mutex mutex_;
    std::vector<std::optional<Error>> results_;
    QSemaphore done_;
};

// --- pre-checks ---

// The network error's message is the localised "no.internet", read when the test runs.
const QString kNoInternet = QStringLiteral("<no.internet>");

// One row of the pre-check table. The fields after arrange have defaults, so a row can stop early;
// leaving out sheetShown means that no sheet is expected.
struct PreCheckCase {
    const char *name;
    // Runs before the facade is made, and may break several conditions at once to show which check
    // answers first.
    std::function<void(VpnFixture &)> arrange;
    ConnectVia via = ConnectVia::Country;
    bool refuseWhenActive = true;
    QString requestedName = QStringLiteral("Germany");
    std::optional<Error> expected; // none: dialled
    bool sheetShown = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name for a failing row;
// without it the struct would come out as raw bytes.
void PrintTo(const PreCheckCase &c, std::ostream *os) {
    *os << c.name;
}

class PreCheckTest : public VpnFixture, public ::testing::WithParamInterface<PreCheckCase> {};

// Picks UDP by hand and sets the stored extension status: 1 for activated, 3 for not. With 3 a
// country is refused with 1112, while a dedicated IP goes ahead.
void manualUdp(VpnFixture &f, bool activated) {
    f.preserved->setAutomaticProtocol(false);
    f.preserved->setSelectedProtocol(VPNProtocol::UDP);
    f.defaults->setObject(QString::fromLatin1(foundation::AppPreferenceKeys::kOpenVPNSystemExtensionStatus),
                          activated ? 1 : 3);
}
// Makes the defaults and the fake SDK agree on an attempt already made: an id, a record and a
// status. The one name serves as id, country code and name of the server, and the test builds the
// requested server from a single name too, so equal names stand for the same server and different
// names for another one.
void connectedTo(VpnFixture &f, const QString &name, int status) {
    setOnGoingConnectionId(*f.defaults, QStringLiteral("1.5"));
    storeLastConnection(*f.defaults, VpnFixture::lastConnection(inventory::Server::make(
                                         name, inventory::ServerType::Country, name, name)));
    f.fake->setStatusForTest(status);
}
Error err(const char *domain, int code, const QString &message) {
    return Error{QString::fromLatin1(domain), code, message};
}

TEST_P(PreCheckTest, StopsAtTheFirstFailingCheckWithItsError) {
    const PreCheckCase &c = GetParam();
    int sheets = 0;
    // The presenter belongs to Kyrel as a whole, not to one facade, and holds a reference to the
    // local counter.
    Kyrel::setProtocolNoticePresenter([&sheets](const ProtocolNotice &) { ++sheets; });
    c.arrange(*this);
    // Taken after arrange, which may itself write an id and a record, so the later comparison sees
    // only what the attempt changed.
    const auto storedBefore = storedLastConnection(*defaults);
    const auto idBefore = onGoingConnectionId(*defaults);

    auto kyrel = makeKyrel();
    CompletionProbe probe;
    // The properties are the same empty country in each row; the server that the active check
    // compares comes with the LastConnection.
    kyrel->connect(sdk::KyrelProperties::initWithCountry(sdk::KyrelCountry{}, std::nullopt), c.via,
                   lastConnection(country(c.requestedName, c.requestedName)), c.refuseWhenActive,
                   probe.callback());
    const auto result = probe.wait();
    // Cleared before the first ASSERT, which can leave the function early; a presenter left in
    // place would refer to a dead counter in later tests.
    Kyrel::setProtocolNoticePresenter({});

    ASSERT_TRUE(result.has_value()) << "the completion never ran";
    // The parameter is const, so the placeholder message is exchanged in a copy.
    std::optional<Error> expected = c.expected;
    if (expected && expected->message == kNoInternet)
        expected->message = foundation::localized("no.internet");
    EXPECT_EQ(*result, expected);
    EXPECT_EQ(sheets, c.sheetShown ? 1 : 0);
    const bool dialled = fake->calls().contains(QStringLiteral("connect"));
    // Dialling and an expected error exclude each other: a row without an error must reach the
    // SDK, a row with one must not.
    EXPECT_EQ(dialled, !c.expected.has_value());
    if (c.expected) {
        // A refused attempt leaves the records alone.
        EXPECT_EQ(onGoingConnectionId(*defaults), idBefore);
        const auto storedAfter = storedLastConnection(*defaults);
        EXPECT_EQ(storedAfter.has_value(), storedBefore.has_value());
        if (storedAfter && storedBefore) EXPECT_EQ(storedAfter->server->name(), storedBefore->server->name());
    }
}

// Rows that break several conditions fix the order of the checks: pending extension, active
// connection, network, account. Within the account a missing user name answers before the expired
// status, and that before a changed password. The last lambda turns the case name into the test's
// name, so the names have to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Connect, PreCheckTest,
    ::testing::Values(
        PreCheckCase{"nothing_in_the_way", [](VpnFixture &) {}, ConnectVia::Country, true, QStringLiteral("Germany"),
                     std::nullopt, false},
        PreCheckCase{"extension_pending_shows_the_sheet", [](VpnFixture &f) { manualUdp(f, false); },
                     ConnectVia::Country, true, QStringLiteral("Germany"),
                     err("VORLANVPNError", 1112, QStringLiteral("The selected protocol is not activated yet.")), true},
        PreCheckCase{"extension_pending_dedicated_ip_goes_ahead", [](VpnFixture &f) { manualUdp(f, false); },
                     ConnectVia::DedicatedIp, true, QStringLiteral("Germany"), std::nullopt, false},
        PreCheckCase{"sheet_comes_before_everything",
                     [](VpnFixture &f) {
                         // Three obstacles at once: a pending extension, the same server already
                         // connected and no network. The answer is 1112 rather than -1002 or
                         // -1000.
                         manualUdp(f, false);
                         connectedTo(f, QStringLiteral("Germany"), 3);
                         f.reachable = false;
                     },
                     ConnectVia::City, true, QStringLiteral("Germany"),
                     err("VORLANVPNError", 1112, QStringLiteral("The selected protocol is not activated yet.")), true},
        PreCheckCase{"connected_same_server", [](VpnFixture &f) { connectedTo(f, QStringLiteral("Germany"), 3); },
                     ConnectVia::Country, true, QStringLiteral("Germany"),
                     err("Connection", -1002, QStringLiteral("Same server, please disconnect first"))},
        PreCheckCase{"connecting_other_server", [](VpnFixture &f) { connectedTo(f, QStringLiteral("France"), 2); },
                     ConnectVia::Country, true, QStringLiteral("Germany"),
                     err("Connection", -1001, QStringLiteral("Please disconnect first."))},
        PreCheckCase{"active_check_before_network",
                     [](VpnFixture &f) {
                         // Connected elsewhere and offline: -1001 comes back, not -1000.
                         connectedTo(f, QStringLiteral("France"), 3);
                         f.reachable = false;
                     },
                     ConnectVia::Country, true, QStringLiteral("Germany"),
                     err("Connection", -1001, QStringLiteral("Please disconnect first."))},
        PreCheckCase{"replacing_an_active_connection", [](VpnFixture &f) { connectedTo(f, QStringLiteral("France"), 3); },
                     ConnectVia::Country, false, QStringLiteral("Germany"), std::nullopt, false},
        PreCheckCase{"paused_is_not_active",
                     [](VpnFixture &f) {
                         // Status 5 is paused. If it counted as active, the matching server would
                         // give -1002; the missing network gives -1000 instead, which shows that
                         // the active check let the attempt through.
                         connectedTo(f, QStringLiteral("Germany"), 5);
                         f.reachable = false;
                     },
                     ConnectVia::Country, true, QStringLiteral("Germany"), err("Network", -1000, kNoInternet)},
        PreCheckCase{"no_network", [](VpnFixture &f) { f.reachable = false; }, ConnectVia::Country, true,
                     QStringLiteral("Germany"), err("Network", -1000, kNoInternet)},
        PreCheckCase{"network_before_account",
                     [](VpnFixture &f) {
                         // Offline with an expired account: the answer is -1000, not 701.
                         f.reachable = false;
                         foundation::User(f.defaults).setStatus(foundation::User::Status::Expired);
                     },
                     ConnectVia::Country, true, QStringLiteral("Germany"), err("Network", -1000, kNoInternet)},
        PreCheckCase{"no_subscription",
                     [](VpnFixture &f) {
                         // Without the VPN user name the answer is 998, although the expired
                         // status would give 701, as in the next row.
                         f.defaults->remove(QString::fromLatin1(foundation::UserKeys::kVpnUsername));
                         foundation::User(f.defaults).setStatus(foundation::User::Status::Expired);
                     },
                     ConnectVia::Country, true, QStringLiteral("Germany"),
                     err("No Subscription", 998, QStringLiteral("No Subscription"))},
        PreCheckCase{"expired_before_password_changed",
                     [](VpnFixture &f) {
                         // Both conditions would refuse, the status with 701 and the password with
                         // 999. The status wins.
                         foundation::User(f.defaults).setStatus(foundation::User::Status::Expired);
                         f.preserved->setPasswordChanged(true);
                     },
                     ConnectVia::Country, true, QStringLiteral("Germany"),
                     err("UserStatus", 701, QStringLiteral("Account Expired"))},
        PreCheckCase{"disabled",
                     [](VpnFixture &f) { foundation::User(f.defaults).setStatus(foundation::User::Status::Disabled); },
                     ConnectVia::Country, true, QStringLiteral("Germany"),
                     err("UserStatus", 533, QStringLiteral("Account Disabled"))},
        PreCheckCase{"password_changed", [](VpnFixture &f) { f.preserved->setPasswordChanged(true); },
                     ConnectVia::Country, true, QStringLiteral("Germany"),
                     err("UserStatus", 999, QStringLiteral("Password Changed"))}),
    [](const ::testing::TestParamInfo<PreCheckCase> &info) { return std::string(info.param.name); });

class KyrelConnectTest : public VpnFixture {};

TEST_F(KyrelConnectTest, ActiveCheckComparesDedicatedIpsByAddressAndMissingRecordsAsEqual) {
    auto kyrel = makeKyrel();
    // Status 3 is connected, so with refuseWhenActive set each attempt below is refused. Only the
    // code differs: -1002 for the same server, -1001 for another.
    fake->setStatusForTest(3);
    struct Case {
        const char *name;
        std::optional<foundation::LastConnection> stored, given;
        int code;
    };
    auto dedicated = [](const QString &name, const QString &ip) {
        auto s = inventory::Server::make(QStringLiteral("d"), inventory::ServerType::DedicatedIp, "DE", name);
        s->ip = ip;
        return lastConnection(s, SelectedInterface::DedicatedIp, ConnectVia::DedicatedIp);
    };
    // Two absent records compare as equal and give -1002, while one absent and one present differ
    // and give -1001.
    const Case cases[] = {
        {"no records", std::nullopt, std::nullopt, -1002},
        {"same ip other name", dedicated("a", "10.0.0.1"), dedicated("b", "10.0.0.1"), -1002},
        {"same name other ip", dedicated("a", "10.0.0.1"), dedicated("a", "10.0.0.2"), -1001},
        {"given none, stored one", lastConnection(country("DE", "Germany")), std::nullopt, -1001},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        storeLastConnection(*defaults, c.stored);
        CompletionProbe probe;
        kyrel->connect(sdk::KyrelProperties::initWithCountry({}, std::nullopt), ConnectVia::Country, c.given,
                       true, probe.callback());
        const auto result = probe.wait();
        // Checks both layers before the double dereference: the completion ran, and it brought an
        // error.
        ASSERT_TRUE(result && *result);
        EXPECT_EQ((*result)->code, c.code);
    }
}

// --- properties per kind of location ---

struct PropertiesCase {
    const char *name;
    bool automatic;
    bool fallback;
    QString expectedProtocol; // empty: none set
    // Stands for the second and the third protocol alike; the test compares both with it.
    QString expectedSecondary;
    bool expectedSwitch;
    bool expectedLastSuccessful;
};

TEST_F(KyrelConnectTest, CountryAndCityGetTheProtocolOptions) {
    sdk::KyrelCountry de;
    de.country = QStringLiteral("DE");
    de.name = QStringLiteral("Germany");
    sdk::KyrelCity berlin;
    berlin.cityId = 1000;
    berlin.name = QStringLiteral("Berlin");
    berlin.country = QStringLiteral("DE");
    de.cities = QList<sdk::KyrelCity>{berlin};
    // The cache has to hold the country, as connectToCountry ends with 1114 when a filled cache
    // lacks it. The server id "1000" used below corresponds to cityId 1000.
    inventory::setCachedSdkCountries(*defaults, {de});
    // Marks the extension as activated, so that the rows with a protocol chosen by hand are not
    // stopped with 1112.
    defaults->setObject(QString::fromLatin1(foundation::AppPreferenceKeys::kOpenVPNSystemExtensionStatus), 1);

    // With automatic selection the fallback setting makes no difference. By hand with fallback on,
    // TCP is only the first choice and the SDK may switch. With fallback off, TCP fills all three
    // places and switching is turned off, so that no other protocol is offered. The last
    // successful protocol is used only in the automatic rows.
    const PropertiesCase cases[] = {
        {"automatic", true, true, {}, {}, true, true},
        {"automatic, fallback off", true, false, {}, {}, true, true},
        {"manual, fallback on", false, true, "TCP", {}, true, false},
        {"manual, fallback off pins all three", false, false, "TCP", "TCP", false, false},
    };
    for (const PropertiesCase &c : cases) {
        for (const bool city : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (city ? " / city" : " / country"));
            preserved->setAutomaticProtocol(c.automatic);
            if (!c.automatic) preserved->setSelectedProtocol(VPNProtocol::TCP);
            preserved->setConnectToFallback(c.fallback);
            auto kyrel = makeKyrel();
            CompletionProbe probe;
            if (city)
                kyrel->connectToCity(
                    *inventory::Server::make("1000", inventory::ServerType::City, "DE", "Berlin"),
                    lastConnection(country("DE", "Germany")), false, probe.callback());
            else
                kyrel->connectToCountry(*country("DE", "Germany"), lastConnection(country("DE", "Germany")),
                                        false, probe.callback());
            // The dial has to be over before lastProperties() is read, or it could still show the
            // run before.
            ASSERT_TRUE(probe.wait().has_value());
            const auto p = fake->lastProperties();
            ASSERT_TRUE(p);
            EXPECT_EQ(p->target(),
                      city ? sdk::KyrelProperties::Target::City : sdk::KyrelProperties::Target::Country);
            if (city)
                EXPECT_EQ(p->city()->cityId, 1000);
            else
                EXPECT_EQ(p->country()->country, QStringLiteral("DE"));
            EXPECT_EQ(p->protocol() ? p->protocol()->protocol.value_or("") : QString(), c.expectedProtocol);
            EXPECT_EQ(p->secondaryProtocol() ? p->secondaryProtocol()->protocol.value_or("") : QString(),
                      c.expectedSecondary);
            EXPECT_EQ(p->tertiaryProtocol() ? p->tertiaryProtocol()->protocol.value_or("") : QString(),
                      c.expectedSecondary);
            EXPECT_EQ(p->enableProtocolSwitch(), c.expectedSwitch);
            EXPECT_EQ(p->useLastSuccessfulDialedProtocol(), c.expectedLastSuccessful);
            EXPECT_TRUE(p->useAutomaticPort());
            EXPECT_FALSE(p->serverFilters().has_value());
        }
    }
}

TEST_F(KyrelConnectTest, DedicatedIpAndSmartConnectGetNoProtocolOptions) {
    // Counts through both settings: runs 0 and 1 are automatic, 2 and 3 manual UDP, and the even
    // ones have fallback on. Run 2, for example, is manual UDP with fallback.
    for (const int run : {0, 1, 2, 3}) {
        const bool automatic = run < 2;
        const bool fallback = run % 2 == 0;
        SCOPED_TRACE(std::string(automatic ? "automatic" : "manual UDP") + (fallback ? ", fallback" : ""));
        preserved->setConnectToFallback(fallback);
        preserved->setAutomaticProtocol(automatic);
        if (!automatic) preserved->setSelectedProtocol(VPNProtocol::UDP);
        defaults->setObject(QString::fromLatin1(foundation::AppPreferenceKeys::kOpenVPNSystemExtensionStatus),
                            1);
        auto kyrel = makeKyrel();
        // Automatic selection counts as IPSEC when the hosts are ordered, though no protocol is
        // chosen by hand in that case.
        const QString selected = automatic ? QStringLiteral("IPSEC") : QStringLiteral("UDP");

        // Two hosts of the selected protocol: the second ends first.
        const QList<account::DedicatedIPHost> hosts{{"a.example", "TCP", "", ""},
                                                    {"b.example", selected, "", ""},
                                                    {"c.example", "TCP", "", ""},
                                                    {"d.example", selected, "", ""}};
        CompletionProbe dedicated;
        // The third argument withholds the leave to fall back, which does not matter here because
        // two hosts serve the selected protocol.
        kyrel->connectToDedicatedIP(hosts, std::nullopt, false, false, dedicated.callback());
        ASSERT_TRUE(dedicated.wait().has_value());
        auto p = fake->lastProperties();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->target(), sdk::KyrelProperties::Target::DedicatedHosts);
        // The last two fields of the hosts above are empty, and in the dialled record ip repeats
        // the name, hence d.example twice in the expected text.
        QStringList order;
        for (const auto &h : p->dedicatedHosts())
            order << h.name + "/" + h.ip + "/" + h.protocol->protocol.value_or("");
        // The order fits a swap of each matching host with the first place, not a move to the
        // front: a b c d becomes b a c d at b, then d a c b at d. Moving would have given d b a c.
        EXPECT_EQ(order, QStringList({"d.example/d.example/" + selected, "a.example/a.example/TCP",
                                      "c.example/c.example/TCP", "b.example/b.example/" + selected}));
        EXPECT_EQ(p->protocol()->protocol, selected);
        EXPECT_FALSE(p->secondaryProtocol());
        EXPECT_FALSE(p->useLastSuccessfulDialedProtocol());
        EXPECT_TRUE(p->enableProtocolSwitch()); // untouched

        CompletionProbe smart;
        // The caller's own protocol stays in place: in runs 2 and 3 UDP is chosen by hand, yet
        // IPSEC is what goes out.
        kyrel->connect(
            sdk::KyrelProperties::initWithProtocol(sdk::KyrelProtocol::withProtocol("IPSEC"), {0, 7}),
            ConnectVia::SmartConnect, std::nullopt, false, smart.callback());
        ASSERT_TRUE(smart.wait().has_value());
        p = fake->lastProperties();
        EXPECT_EQ(p->target(), sdk::KyrelProperties::Target::SmartConnect);
        EXPECT_EQ(p->smartConnectTags(), QList<int>({0, 7}));
        EXPECT_EQ(p->protocol()->protocol, QStringLiteral("IPSEC"));
        EXPECT_FALSE(p->secondaryProtocol());
        EXPECT_FALSE(p->useLastSuccessfulDialedProtocol());
        EXPECT_TRUE(p->useAutomaticPort());
    }
}

// A dedicated IP none of whose hosts serves the protocol chosen by hand is
// refused with 1111 and nothing dialled, unless automatic selection or the
// caller's leave to fall back lets the SDK pick another.
TEST_F(KyrelConnectTest, ADedicatedIpWithoutTheChosenProtocolIsRefusedUnlessAnotherMayBeDialled) {
    defaults->setObject(QString::fromLatin1(foundation::AppPreferenceKeys::kOpenVPNSystemExtensionStatus), 1);
    const QList<account::DedicatedIPHost> openvpnHosts{{"a.example", "UDP", "", ""}, {"b.example", "TCP", "", ""}};
    const QList<account::DedicatedIPHost> ipsecHost{{"a.example", "UDP", "", ""}, {"c.example", "ipsec", "", ""}};
    struct Case {
        const char *name;
        bool automatic;
        // Passed as the third argument of connectToDedicatedIP, the leave to dial another
        // protocol.
        bool flag;
        QList<account::DedicatedIPHost> hosts;
        bool refused;
    };
    const Case cases[] = {
        {"IPSec by hand, no host serves it", false, false, openvpnHosts, true},
        {"IPSec by hand, a host serves it (any case)", false, false, ipsecHost, false},
        {"IPSec by hand with leave to fall back", false, true, openvpnHosts, false},
        {"automatic", true, false, openvpnHosts, false},
        {"IPSec by hand, no hosts at all", false, false, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        preserved->setAutomaticProtocol(c.automatic);
        // Set in the automatic row too, where it does not bind: that row is dialled although no
        // host serves IPSec.
        preserved->setSelectedProtocol(VPNProtocol::IPSec);
        auto kyrel = makeKyrel();
        // The fake collects its calls over all rows, so a dial in this row shows as a rise in the
        // count; contains() would be satisfied by an earlier row.
        const auto dialsBefore = fake->calls().count(QStringLiteral("connect"));
        CompletionProbe probe;
        kyrel->connectToDedicatedIP(c.hosts, std::nullopt, c.flag, false, probe.callback());
        const auto result = probe.wait();
        ASSERT_TRUE(result.has_value());
        const bool dialled = fake->calls().count(QStringLiteral("connect")) > dialsBefore;
        if (c.refused) {
            // An ASSERT, because the lines below dereference the error.
            ASSERT_TRUE(result->has_value());
            EXPECT_EQ((*result)->domain, QStringLiteral("VORLANVPNError"));
            EXPECT_EQ((*result)->code, 1111);
            EXPECT_EQ((*result)->message, QStringLiteral("Selected protocol not supported"));
            EXPECT_FALSE(dialled);
        } else {
            // The streamed message is evaluated only when the check fails, and then there is an
            // error to read.
            EXPECT_FALSE(result->has_value()) << (*result)->message.toStdString();
            EXPECT_TRUE(dialled);
        }
    }
}

TEST_F(KyrelConnectTest, ServerFiltersComeFromSwitchServerOrPersonalisedChoices) {
    preserved->setEnablePersonaliseServer(true);
    // Choices recorded for Germany: a liked, b not, c liked.
    foundation::PreservedPreferences::PersonalizeServerMap map;
    // Keyed by country code, with the archived form of each choice as the value; the flag is true
    // for a liked server.
    map.insert(QStringLiteral("DE"),
               {inventory::PersonalizeServerModel::PersonalizeServer("a", true).archived(),
                inventory::PersonalizeServerModel::PersonalizeServer("b", false).archived(),
                inventory::PersonalizeServerModel::PersonalizeServer("c", true).archived()});
    preserved->setPersonalizeServer(map);
    auto kyrel = makeKyrel();
    // Applies the options to fresh properties without dialling and writes each filter as
    // identifier:value. A nullopt means that no filters were set at all, which is different from
    // an empty list.
    auto filtersOf =
        [&](const std::optional<foundation::LastConnection> &last) -> std::optional<QStringList> {
        const auto p =
            kyrel->applyConnectionOptions(sdk::KyrelProperties::initWithCountry({}, std::nullopt), last);
        if (!p.serverFilters()) return std::nullopt;
        QStringList out;
        for (const auto &f : *p.serverFilters())
            out << QStringLiteral("%1:%2").arg(f.nasIdentifier.value_or("-")).arg(f.filter);
        return out;
    };
    const auto de = country("DE", "Germany");
    // Switching servers sets a filter list even while nothing is excluded; here it is empty but
    // present.
    EXPECT_EQ(filtersOf(lastConnection(de, SelectedInterface::SwitchServer)), QStringList());
    app->setExculdedIdentifiersForSwitchServer(QStringList{"x", "y"});
    // Excluded identifiers come out with filter 1.
    EXPECT_EQ(filtersOf(lastConnection(de, SelectedInterface::SwitchServer)), QStringList({"x:1", "y:1"}));
    // Liked servers get filter 0, the others 1. The exclusions x and y are still stored but do not
    // show up outside SwitchServer.
    EXPECT_EQ(filtersOf(lastConnection(de, SelectedInterface::Recent)), QStringList({"a:0", "b:1", "c:0"}));
    EXPECT_EQ(filtersOf(lastConnection(de, SelectedInterface::Favorite)), QStringList({"a:0", "b:1", "c:0"}));
    // For a choice from the list the recorded likes for Germany are left out, though
    // personalisation is on.
    EXPECT_EQ(filtersOf(lastConnection(de, SelectedInterface::List)), std::nullopt);
    // The map has no entry for FR, so there is nothing to filter by.
    EXPECT_EQ(filtersOf(lastConnection(country("FR", "France"), SelectedInterface::Recent)), std::nullopt);
    EXPECT_EQ(filtersOf(std::nullopt), std::nullopt);
    // The recorded choices remain; turning the setting off is enough to drop the filters.
    preserved->setEnablePersonaliseServer(false);
    EXPECT_EQ(filtersOf(lastConnection(de, SelectedInterface::Recent)), std::nullopt);
}

// --- records and answers ---

TEST_F(KyrelConnectTest, AcceptedAttemptIsRecordedTimedAndReported) {
    preserved->setEnablePersonaliseServer(true);
    foundation::PreservedPreferences::PersonalizeServerMap map;
    map.insert(QStringLiteral("DE"),
               {inventory::PersonalizeServerModel::PersonalizeServer("a", true).archived(),
                inventory::PersonalizeServerModel::PersonalizeServer("b", false).archived()});
    preserved->setPersonalizeServer(map);
    // An id from an earlier attempt, so that the check below can tell a newly made one from one
    // left alone.
    setOnGoingConnectionId(*defaults, QStringLiteral("100.5"));
    auto kyrel = makeKyrel();
    auto props = sdk::KyrelProperties::initWithCountry({}, std::nullopt);
    // This filter sits on the properties themselves and names a server outside the recorded
    // choices, so the report shows which value comes from where: nas-7 from here, a and b from the
    // choices.
    props.setServerFilters(QList<sdk::ServerFilter>{sdk::ServerFilter::initWithNasIdentifier("nas-7", 0)});
    CompletionProbe probe;
    kyrel->connect(props, ConnectVia::Country,
                   lastConnection(country("DE", "Germany"), SelectedInterface::Recent), false,
                   probe.callback());
    // A present result that holds no error. A bare std::nullopt on the right would instead mean
    // that the completion did not run.
    ASSERT_EQ(probe.wait(), std::optional<std::optional<Error>>(std::optional<Error>()));

    const auto id = onGoingConnectionId(*defaults);
    ASSERT_TRUE(id);
    EXPECT_NE(*id, QStringLiteral("100.5"));
    EXPECT_TRUE(id->contains('.'));
    EXPECT_GT(id->toDouble(), 8e8); // seconds since 2001
    EXPECT_EQ(storedLastConnection(*defaults)->server->name(), QStringLiteral("Germany"));
    // The whole list is compared, so an accepted attempt has to start this one timer and start it
    // once.
    EXPECT_EQ(analyticsClient->timed(), QStringList{"app_ttc"});
    const auto connect = analyticsClient->last("app_connect");
    ASSERT_TRUE(connect);
    const QVariantMap &p = connect->properties;
    EXPECT_EQ(p.value("selected_protocol_name"), "Automatic");
    EXPECT_EQ(p.value("connect_via"), "Country");
    EXPECT_EQ(p.value("selected_interface"), "Recent");
    EXPECT_EQ(p.value("selected_interface_screen"), "Location");
    EXPECT_EQ(p.value("connection_initiated_by"), "User");
    // Two separate values: this one is the text "false", while the requested flag below is a real
    // boolean and true.
    EXPECT_EQ(p.value("is_filtered_server"), "false");
    EXPECT_EQ(p.value("is_filtered_server_requested"), true);
    EXPECT_EQ(p.value("selected_location"), "Germany");
    EXPECT_EQ(p.value("nas_identifier"), "nas-7");
    EXPECT_EQ(p.value("included_nas_identifiers"), "a");
    EXPECT_EQ(p.value("excluded_nas_identifiers"), "b");
    EXPECT_EQ(p.value("auto_reconnect"), true);
    EXPECT_EQ(p.value("connect_to_fallback"), true);
    // The test sets none of these three itself, so only their presence is checked.
    EXPECT_TRUE(p.contains("on_demand_domains_enabled") && p.contains("on_demand_vpn") &&
                p.contains("iks_enabled"));
}

TEST_F(KyrelConnectTest, SdkErrorsRollTheRecordsBackAsTheirMeaningSays) {
    struct Case {
        const char *name;
        Error sdkError;
        // True when the caller hears of no error although the SDK returned one.
        bool success;
        // Whether the id from before the attempt, 100.5, is the stored one again.
        bool previousIdBack;
        // Whether the record names the new server, Germany, or has gone back to France.
        bool newRecordKept;
    };
    // With 5043 and 5104 the connection asked for is already there or on its way: the caller gets
    // no error, the old id returns and the record names the new server. Another failure is passed
    // on unchanged and brings back France, but not the old id. A code counts only together with
    // its domain, as the last row shows.
    const Case cases[] = {
        {"5043 already connected there", sdk::kyrelError(5043, "same"), true, true, true},
        {"5104 already connecting", sdk::kyrelError(5104, "busy"), true, true, true},
        {"any other code", sdk::kyrelError(5003, "failed"), false, false, false},
        {"5043 of another domain is a failure", Error{"Elsewhere", 5043, "x"}, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each row, since the row before may have changed both the id and the
        // record.
        setOnGoingConnectionId(*defaults, QStringLiteral("100.5"));
        storeLastConnection(*defaults, lastConnection(country("FR", "France")));
        fake->connectError = c.sdkError;
        auto kyrel = makeKyrel();
        CompletionProbe probe;
        kyrel->connect(sdk::KyrelProperties::initWithCountry({}, std::nullopt), ConnectVia::Country,
                       lastConnection(country("DE", "Germany")), false, probe.callback());
        const auto result = probe.wait();
        ASSERT_TRUE(result);
        EXPECT_EQ(!result->has_value(), c.success);
        if (!c.success) EXPECT_EQ(**result, c.sdkError);
        EXPECT_EQ(onGoingConnectionId(*defaults) == QStringLiteral("100.5"), c.previousIdBack);
        EXPECT_EQ(storedLastConnection(*defaults)->server->name(),
                  c.newRecordKept ? QStringLiteral("Germany") : QStringLiteral("France"));
    }
    // A refusal without an error object is still a refusal.
    {
        storeLastConnection(*defaults, lastConnection(country("FR", "France")));
        // Takes away the error of the last row, so that the fake refuses with nothing to pass on.
        // The facade then has to supply its own error, 1115, since an empty one would read as
        // success.
        fake->connectError.reset();
        fake->connectRefusedWithoutError = true;
        CompletionProbe probe;
        makeKyrel()->connect(sdk::KyrelProperties::initWithCountry({}, std::nullopt), ConnectVia::Country,
                             lastConnection(country("DE", "Germany")), false, probe.callback());
        const auto result = probe.wait();
        ASSERT_TRUE(result && *result);
        EXPECT_EQ((*result)->code, 1115);
        EXPECT_EQ(storedLastConnection(*defaults)->server->name(), QStringLiteral("France"));
        // Turned off again, as the attempt below is to fail with an error object.
        fake->connectRefusedWithoutError = false;
    }
    // No previous record: a failure leaves none.
    defaults->remove(QString::fromLatin1(foundation::AppPreferenceKeys::kLastConnection));
    fake->connectError = sdk::kyrelError(5003, "failed");
    CompletionProbe probe;
    makeKyrel()->connect(sdk::KyrelProperties::initWithCountry({}, std::nullopt), ConnectVia::Country,
                         lastConnection(country("DE", "Germany")), false, probe.callback());
    ASSERT_TRUE(probe.wait());
    // With nothing older to put back, a record for Germany must still not remain.
    EXPECT_FALSE(storedLastConnection(*defaults));
}

TEST_F(KyrelConnectTest, EveryRoadThatDoesNotDialStillCompletes) {
    auto kyrel = makeKyrel();
    struct Case {
        const char *name;
        // Takes the completion and starts one road. The two country rows fill the cache
        // themselves, because the rows share the same defaults.
        std::function<void(Kyrel::Completion)> run;
        int code;
    };
    sdk::KyrelCountry fr;
    fr.country = QStringLiteral("FR");
    fr.name = QStringLiteral("France");
    const Case cases[] = {
        {"country missing from the cache",
         [&](Kyrel::Completion done) {
             // The cache holds only France, so Germany is not found and the attempt ends with
             // 1114.
             inventory::setCachedSdkCountries(*defaults, {fr});
             kyrel->connectToCountry(*country("DE", "Germany"), std::nullopt, false, std::move(done));
         },
         1114},
        {"empty cache and no recommended location",
         [&](Kyrel::Completion done) {
             // With an empty cache the facade turns to the recommended location. That fails with
             // 5008, and the caller gets 1114, not the SDK's own code.
             inventory::setCachedSdkCountries(*defaults, {});
             fake->recommendedLocation = sdk::kyrelError(5008, "inventory down");
             kyrel->connectToCountry(*country("DE", "Germany"), std::nullopt, false, std::move(done));
         },
         1114},
        {"ping without a dedicated server",
         [&](Kyrel::Completion done) { kyrel->pingDedicatedIPServer(done); }, 1113},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CompletionProbe probe;
        c.run(probe.callback());
        const auto result = probe.wait();
        ASSERT_TRUE(result && *result);
        EXPECT_EQ((*result)->domain, QStringLiteral("VORLANVPNError"));
        EXPECT_EQ((*result)->code, c.code);
        // Calls add up over the rows, so this covers the earlier ones as well.
        EXPECT_FALSE(fake->calls().contains(QStringLiteral("connect")));
        // With no dedicated server stored, the ping has to end before it reaches the SDK.
        EXPECT_FALSE(fake->calls().contains(QStringLiteral("pingDedicatedIPServer")));
    }
}

TEST_F(KyrelConnectTest, EmptyCacheDialsTheRecommendedCountryEvenAfterTheFacadeIsGone) {
    sdk::KyrelLocation location; // no country: an empty record is dialled
    // Wrapped in an optional, because the fake's answer can be a location, nothing, or an error as
    // in the test above.
    fake->recommendedLocation = std::optional<sdk::KyrelLocation>(location);
    CompletionProbe probe;
    // The handle from makeKyrel() is a temporary that goes at the end of this statement, while the
    // answer may still be on its way. The work in progress must not depend on it, or the
    // completion would be lost.
    makeKyrel()->connectToCountry(*country("DE", "Germany"), std::nullopt, false, probe.callback());
    ASSERT_EQ(probe.wait(), std::optional<std::optional<Error>>(std::optional<Error>()));
    const auto p = fake->lastProperties();
    ASSERT_TRUE(p && p->country());
    EXPECT_EQ(*p->country(), sdk::KyrelCountry{});
    // The protocol options are applied on this road too, here those of automatic selection.
    EXPECT_TRUE(p->useLastSuccessfulDialedProtocol());
}

TEST_F(KyrelConnectTest, ManualProtocolAsksForItsExtension) {
    const struct {
        VPNProtocol protocol;
        // The extension identifiers that the attempt should ask for; the list is empty when the
        // protocol needs none.
        QStringList expected;
    } cases[] = {
        {VPNProtocol::UDP, {foundation::MainBundle::packetTunnelIdentifier()}},
        {VPNProtocol::TCP, {foundation::MainBundle::packetTunnelIdentifier()}},
        {VPNProtocol::IKEv2, {}},
    };
    int run = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(run++);
        preserved->setAutomaticProtocol(false);
        preserved->setSelectedProtocol(c.protocol);
        // The list of requests grows over the runs, so mid(before) below leaves only those of this
        // one.
        const int before = int(activatedExtensions().size());
        CompletionProbe probe;
        // Dialled as a dedicated IP, the kind that goes ahead while the extension is not
        // activated; this test sets no status for the extension.
        makeKyrel()->connect(sdk::KyrelProperties::initWithCountry({}, std::nullopt), ConnectVia::DedicatedIp,
                             std::nullopt, false, probe.callback());
        ASSERT_TRUE(probe.wait());
        EXPECT_EQ(activatedExtensions().mid(before), c.expected);
    }
}

// --- queries ---

TEST_F(KyrelConnectTest, ConnectionInfoDescribesTheConnectionNow) {
    setOnGoingConnectionId(*defaults, QStringLiteral("7.25"));
    auto kyrel = makeKyrel();
    // Each status number of the SDK with the state it has to map to. 1 and 6 count as disconnected
    // just as 0 does.
    const struct {
        int status;
        KyrelConnectionState state;
    } statuses[] = {{0, KyrelConnectionState::Disconnected}, {1, KyrelConnectionState::Disconnected},
                    {2, KyrelConnectionState::Connecting},   {3, KyrelConnectionState::Connected},
                    {4, KyrelConnectionState::Pausing},      {5, KyrelConnectionState::Paused},
                    {6, KyrelConnectionState::Disconnected}};
    for (const auto &s : statuses) {
        fake->setStatusForTest(s.status);
        EXPECT_EQ(kyrel->connectionInfo().state, s.state) << s.status;
    }
    // No details have been set yet, so the name is empty, but the stored id is reported even when
    // disconnected.
    ConnectionInfo none = kyrel->connectionInfo();
    EXPECT_EQ(none.connectedTo, QString(""));
    EXPECT_EQ(none.connectionId, QStringLiteral("7.25"));

    sdk::KyrelConnectionDetails details;
    details.city = sdk::KyrelCity{};
    details.city->name = QStringLiteral("Berlin");
    details.country = QStringLiteral("DE");
    details.serverIp = QStringLiteral("10.0.0.9");
    details.protocol = sdk::KyrelProtocol::withProtocol("UDP");
    fake->setDetailsForTest(details);
    EXPECT_EQ(kyrel->connectionInfo().connectedTo, QStringLiteral("Berlin")); // city without its country
    // details.country was DE in the check above and did not show in the name, so the part after
    // the comma comes from the city itself.
    details.city->country = QStringLiteral("DE");
    fake->setDetailsForTest(details);
    const ConnectionInfo info = kyrel->connectionInfo();
    EXPECT_EQ(info.connectedTo, QStringLiteral("Berlin, DE"));
    EXPECT_EQ(info.connectedIp, QStringLiteral("10.0.0.9"));
    // The setting and the protocol in use are separate: Automatic is selected, UDP was dialled.
    EXPECT_EQ(info.selectedProtocol, QStringLiteral("Automatic"));
    EXPECT_EQ(info.dialedProtocol, QStringLiteral("UDP"));
}

TEST_F(KyrelConnectTest, RecommendedLocationIsStoredAndAnnounced) {
    auto kyrel = makeKyrel();
    const QString updated = QStringLiteral("KyrelRecommendedServerUpdated");
    const QString key = QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer);

    // While connected the recommended location is not asked for, so the SDK must see no call.
    fake->setStatusForTest(3);
    kyrel->fetchRecommendedLocation();
    fake->drainCallbacks();
    EXPECT_FALSE(fake->calls().contains(QStringLiteral("getRecommendedLocation")));

    // Status 1 is disconnected, so the question goes out now.
    fake->setStatusForTest(1);
    sdk::KyrelLocation city;
    city.city = sdk::KyrelCity{};
    city.city->cityId = 42;
    city.city->name = QStringLiteral("Berlin");
    city.city->country = QStringLiteral("DE");
    fake->recommendedLocation = std::optional<sdk::KyrelLocation>(city);
    kyrel->fetchRecommendedLocation();
    fake->drainCallbacks();
    const auto stored = foundation::decodedServer(*defaults, key);
    ASSERT_TRUE(stored);
    // The numeric city id 42 is stored as text.
    EXPECT_EQ(stored->id(), QStringLiteral("42"));
    EXPECT_EQ(stored->type(), inventory::ServerType::City);
    // Exactly one: the fetch made while connected announced nothing.
    ASSERT_EQ(broadcasts(updated).size(), 1u);
    EXPECT_TRUE(broadcasts(updated)[0].object.has_value());

    // An answer with neither country nor city clears the stored server. It is still announced, but
    // without an object, so listeners can tell that there is no recommendation.
    fake->recommendedLocation = std::optional<sdk::KyrelLocation>(sdk::KyrelLocation{});
    kyrel->fetchRecommendedLocation();
    fake->drainCallbacks();
    EXPECT_FALSE(foundation::decodedServer(*defaults, key));
    ASSERT_EQ(broadcasts(updated).size(), 2u);
    EXPECT_FALSE(broadcasts(updated)[1].object.has_value());
    const auto last = analyticsClient->last("app_recommended_location_response");
    ASSERT_TRUE(last);
    // An empty location is reported as not successful although the SDK returned no error.
    EXPECT_EQ(last->properties.value("succeed"), false);
}

TEST_F(KyrelConnectTest, ConnectedLocationRebuildsTheRecordAndReportsMismatches) {
    auto kyrel = makeKyrel();
    sdk::KyrelLocation location;
    location.country = sdk::KyrelCountry{};
    location.country->country = QStringLiteral("DE");
    location.country->name = QStringLiteral("Germany");
    // No country is set on the city, so the DE in the answer has to come from location.country.
    location.city = sdk::KyrelCity{};
    location.city->cityId = 1000;
    location.city->name = QStringLiteral("Berlin");
    location.ip = QStringLiteral("203.0.0.2");
    location.server = sdk::KyrelLocationServer{QStringLiteral("nas-1"), std::nullopt};

    std::optional<Result<Kyrel::ConnectedLocation>> answer;
    // Each answer overwrites the one before. It is there by the time the call returns, which is
    // why nothing in this test waits.
    auto keep = [&answer](Result<Kyrel::ConnectedLocation> r) { answer = r; };

    // A country record becomes the city it landed in; the stored NAS was absent.
    storeLastConnection(*defaults, lastConnection(country("DE", "Germany")));
    kyrel->connectedLocationReceived(location, keep);
    ASSERT_TRUE(answer && answer->ok());
    EXPECT_EQ(answer->value(), (Kyrel::ConnectedLocation{"Berlin", QString("DE"), QString("203.0.0.2")}));
    auto stored = storedLastConnection(*defaults);
    EXPECT_EQ(stored->server->type(), inventory::ServerType::City);
    EXPECT_EQ(stored->server->id(), QStringLiteral("1000"));
    EXPECT_EQ(stored->nasIdentifier, QStringLiteral("nas-1"));
    EXPECT_EQ(analyticsClient->names().count("app_detect_ip_mismatch"), 1);

    // Same NAS again: no mismatch.
    kyrel->connectedLocationReceived(location, keep);
    // The first call stored nas-1 in the record, so the count stays at 1.
    EXPECT_EQ(analyticsClient->names().count("app_detect_ip_mismatch"), 1);

    // A shortcut record stays as it is; the answer still comes.
    auto shortcut = inventory::Server::make("s", inventory::ServerType::Shortcut, "DE", "Work");
    storeLastConnection(*defaults, lastConnection(shortcut));
    kyrel->connectedLocationReceived(location, keep);
    EXPECT_EQ(storedLastConnection(*defaults)->server->type(), inventory::ServerType::Shortcut);
    EXPECT_EQ(answer->value().name, QStringLiteral("Berlin"));

    // The user's dedicated IP names itself.
    foundation::setEncodedDedicatedIPDetail(*defaults, account::DedicatedIPDetail{"203.0.0.2", "NL", {}},
                                            QString::fromLatin1(foundation::UserKeys::kDedicatedIPDetail));
    kyrel->connectedLocationReceived(location, keep);
    EXPECT_EQ(answer->value(), (Kyrel::ConnectedLocation{"203.0.0.2", QString("NL"), QString("203.0.0.2")}));

    // Given no error, the facade makes its own with code 4010. Its domain is VORLANVPNErrorDomain,
    // not the VORLANVPNError of the refused connects.
    kyrel->connectedLocationFailed(std::nullopt, keep);
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error(),
              (Error{"VORLANVPNErrorDomain", 4010, "KyrelSDK failed to fetch connected location."}));
}

TEST_F(KyrelConnectTest, PingStoresTheLatencyOrTheLargestValue) {
    auto server = inventory::Server::make("d", inventory::ServerType::DedicatedIp, "DE", "Dedicated");
    server->host = QStringLiteral("host.example");
    server->ip = QStringLiteral("203.0.0.7");
    // The ping takes its target from this stored server; without one it ends with 1113.
    preserved->setDedicatedServer(server);
    // First 37, then no latency. The second round has to replace the 37 left by the first with
    // kNoLatency, so an old value cannot pass for a new one.
    for (const std::optional<qint64> latency : {std::optional<qint64>(37), std::optional<qint64>()}) {
        fake->pingLatency = latency;
        CompletionProbe probe;
        makeKyrel()->pingDedicatedIPServer(probe.callback());
        // A ping that brings no latency still completes without an error.
        ASSERT_EQ(probe.wait(), std::optional<std::optional<Error>>(std::optional<Error>()));
        EXPECT_EQ(preserved->dedicatedServer()->latency(), latency.value_or(inventory::Server::kNoLatency));
    }
}

TEST_F(KyrelConnectTest, FirewallQuestionAnswersOnTheMainQueueOrAtOnce) {
    // value starts as true, so that the false expected first can only come from the callback.
    bool answered = false, value = true;
    HelperComunicator::isAnyFirewallEnabled(
        false, [&](bool enabled) { answered = true, value = enabled; }, firewall);
    EXPECT_TRUE(answered);
    EXPECT_FALSE(value);
    // With false as the first argument the answer is given before the call returns, and the
    // firewall is not asked.
    EXPECT_TRUE(firewall->calls().isEmpty());

    answered = false;
    HelperComunicator::isAnyFirewallEnabled(
        true, [&](bool enabled) { answered = true, value = enabled; }, firewall);
    EXPECT_FALSE(answered); // not before the main queue runs
    // Turns the main queue until the answer arrives. The callback writes to locals of this test,
    // so it has to run before the test ends.
    EXPECT_TRUE(vorlan::testing::spinUntil([&] { return answered; }));
    EXPECT_TRUE(value);
    EXPECT_EQ(firewall->calls(), QStringList{"ask"});
}

} // namespace
} // namespace vorlan::vpn
