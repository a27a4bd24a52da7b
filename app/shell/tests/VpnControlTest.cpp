// The application's connect seam over the VPN facade and a scripted SDK:
// each kind of location dials its own target, and refusals reach the
// caller on a later turn of the main loop.
#include "app/foundation/AppPreferencesRecords.h"
#include "app/foundation/User.h"
#include "app/inventory/KyrelCountryCoding.h"
#include "app/shell/SdkVpnControl.h"
#include "app/shell/tests/ShellFixture.h"
#include "sdk/fake/FakeKyrelManager.h"
#include "testing/TestSupport.h"

namespace vorlan::shell {
namespace {

using Target = sdk::KyrelProperties::Target;

// Stores the account state and the country list that a connection draws on, then puts a scripted
// manager behind the SDK's shared instance. The tests call SdkVpnControl and read from that
// manager what was dialled.
class VpnControlTest : public test_support::ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        defaults->setString(QString::fromLatin1(foundation::UserKeys::kVpnUsername), QStringLiteral("alice"));
        user->setStatus(foundation::User::Status::Active);
        defaults->setObject(QString::fromLatin1(foundation::AppPreferenceKeys::kOpenVPNSystemExtensionStatus),
                            1);
        sdk::KyrelCountry germany;
        germany.country = QStringLiteral("DE");
        germany.name = QStringLiteral("Germany");
        // The only cached country, and the one both country cases of the first test have to dial.
        inventory::setCachedSdkCountries(*defaults, {germany});
        // Installed before the shared instance is first asked for, so that the instance created on
        // the next line is the scripted one.
        fake_ = sdk::fake::FakeKyrelManager::install();
        sdk::KyrelManager::sharedInstanceWithKyrelConfiguration({});
    }
    void TearDown() override {
        // The instance is dropped before its factory is cleared, so later tests get neither from
        // here.
        sdk::KyrelManager::resetSharedInstance();
        sdk::KyrelManager::setFactory(nullptr);
        ShellTest::TearDown();
    }
    // Fills every field alike except the server, so differences in what is dialled come from the
    // server alone.
    static foundation::LastConnection contextFor(inventory::ServerPtr server) {
        foundation::LastConnection context;
        context.selectedInterface = QStringLiteral("Recommended");
        context.connectVia = QStringLiteral("Country");
        context.selectedInterfaceScreen = QStringLiteral("Topbar");
        context.connectionInitiatedBy = QStringLiteral("User");
        context.server = std::move(server);
        context.nasIdentifier = QString();
        return context;
    }
    // A function and not a pointer, because each reset replaces the manager; calling it anew gives
    // the current one.
    std::function<std::shared_ptr<sdk::fake::FakeKyrelManager>()> fake_;
};

TEST_F(VpnControlTest, EachKindOfLocationDialsItsTarget) {
    using inventory::Server;
    using inventory::ServerType;
    auto dedicated = Server::make(QStringLiteral("dip"), ServerType::DedicatedIp, QStringLiteral("US"),
                                  QStringLiteral("Dedicated IP"));
    dedicated->hosts = QList<account::DedicatedIPHost>{{QStringLiteral("dip.example"), QStringLiteral("UDP"),
                                                        QStringLiteral("dedicated"), QStringLiteral("1194")}};
    auto shortcut = Server::make(QStringLiteral("s1"), ServerType::Shortcut, QStringLiteral("DE"),
                                 QStringLiteral("Streaming"));
    // The shortcut field is optional, so it has to be given a value before its country can be set.
    shortcut->shortcut = inventory::Shortcut{};
    shortcut->shortcut->country = QStringLiteral("DE");
    struct Case {
        const char *name;
        inventory::ServerPtr server;
        Target target;
    } cases[] = {
        {"country",
         Server::make(QStringLiteral("DE"), ServerType::Country, QStringLiteral("DE"),
                      QStringLiteral("Germany")),
         Target::Country},
        {"fastest server",
         Server::make(QStringLiteral("fastest"), ServerType::FastestServer, QString(),
                      QStringLiteral("Fastest")),
         Target::SmartConnect},
        {"dedicated IP", dedicated, Target::DedicatedHosts},
        {"shortcut to a country", shortcut, Target::Country},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager for each case, so lastProperties() cannot return what the case before
        // dialled.
        sdk::KyrelManager::resetSharedInstance();
        sdk::KyrelManager::sharedInstanceWithKyrelConfiguration({});
        SdkVpnControl control;
        // The outer optional tells whether the callback ran, the inner one whether it brought an
        // error. Empty means no answer yet; a value holding an empty optional means success.
        std::optional<std::optional<Error>> answer;
        control.connect(contextFor(c.server), [&](std::optional<Error> error) { answer = error; });
        ASSERT_TRUE(vorlan::testing::spinUntil([&] { return answer.has_value(); }));
        EXPECT_FALSE(answer->has_value()) << (*answer ? (*answer)->message.toStdString() : "");
        const auto dialled = fake_()->lastProperties();
        ASSERT_TRUE(dialled);
        EXPECT_EQ(dialled->target(), c.target);
        // country() is read only for country targets. The plain country and the shortcut must both
        // give DE.
        if (c.target == Target::Country) EXPECT_EQ(dialled->country()->country, QString("DE"));
    }
}

TEST_F(VpnControlTest, RefusalsArriveOnALaterTurn) {
    // Has neither a country code nor shortcut details set here, so it names no place to dial.
    auto emptyShortcut = inventory::Server::make(QStringLiteral("s2"), inventory::ServerType::Shortcut,
                                                 QString(), QStringLiteral("Nowhere"));
    // The null pointer stands for a connection with no server at all; both have to be refused the
    // same way.
    for (const inventory::ServerPtr &server : {inventory::ServerPtr(), emptyShortcut}) {
        SdkVpnControl control;
        std::optional<std::optional<Error>> answer;
        control.connect(contextFor(server), [&](std::optional<Error> error) { answer = error; });
        EXPECT_FALSE(answer.has_value()); // never inside the caller's own call
        // The answer arrives only once the event loop turns, so callers may finish their own work
        // before their callback runs.
        ASSERT_TRUE(vorlan::testing::spinUntil([&] { return answer.has_value(); }));
        EXPECT_TRUE(answer->has_value());
        // Refused before anything reached the SDK. The manager is not reset between the two
        // rounds, so this holds for both together.
        EXPECT_FALSE(fake_()->lastProperties());
    }
}

} // namespace
} // namespace vorlan::shell
