// The details area as the application builds it (the dashboard's own
// collaborators, the real facade and fetcher) over the scripted SDK: the
// connected location comes through the facade, the star stores and removes
// the favourite and follows the fetcher's broadcast.
#include "app/dashboard/ConnectionDetails.h"
#include "app/dashboard/KyrelConnect.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/Localized.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/StoredRecords.h"
#include "app/foundation/User.h"
#include "app/ui/AlertPresenter.h"
#include "app/vpn/ConnectionRecords.h"
#include "app/vpn/Kyrel.h"
#include "platform/Keychain.h"
#include "sdk/fake/FakeKyrelManager.h"
#include "testing/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

namespace vorlan::dashboard {
namespace {

using sdk::fake::FakeKyrelManager;

// Swaps the process-wide defaults, keychain, alert presenter and SDK factory for in-memory or
// scripted ones around each test, so the real facade runs without touching the user's own stores.
class DetailsRoadTest : public ::testing::Test {
protected:
    // The order matters: the stores are replaced before anything can read them, and the fake is
    // installed before configureSDK() so that the facade picks it up. The fake itself is fetched
    // only after that.
    void SetUp() override {
        savedDefaults_ = platform::UserDefaults::standard();
        savedKeychain_ = platform::KeychainBackend::shared();
        savedAlerts_ = ui::AlertPresenter::shared();
        defaults = platform::UserDefaults::inMemory();
        platform::UserDefaults::setStandard(defaults);
        platform::KeychainBackend::setShared(platform::KeychainBackend::inMemory());
        ui::AlertPresenter::setShared(std::make_shared<ui::RecordingAlertPresenter>());
        fakeOf_ = FakeKyrelManager::install();
        vpn::Kyrel::configureSDK(foundation::User());
        fake = fakeOf_();
    }
    // Late callbacks and queued events are run first, while the in-memory stores are still in
    // place; restoring earlier would let them reach the real ones. The fake is null if SetUp did
    // not get one.
    void TearDown() override {
        if (fake) fake->drainCallbacks();
        QApplication::processEvents();
        sdk::KyrelManager::setFactory(nullptr);
        ui::AlertPresenter::setShared(savedAlerts_);
        platform::UserDefaults::setStandard(savedDefaults_);
        platform::KeychainBackend::setShared(savedKeychain_);
    }
    // A missing label reads as empty text, so a wait for it times out with a message instead of
    // crashing.
    static QString text(QWidget &root, const char *name) {
        auto *label = root.findChild<QLabel *>(QString::fromLatin1(name));
        return label ? label->text() : QString();
    }
    // Builds a new PreservedPreferences on each call, so the test sees what is stored and not what
    // a controller holds in memory.
    QStringList favoriteIds() const {
        QStringList ids;
        for (const auto &server :
             foundation::PreservedPreferences(defaults, foundation::User(defaults)).favorites())
            ids << server->id();
        return ids;
    }

    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<FakeKyrelManager> fake;

private:
    // Returned by install(); gives the fake once the facade has been configured.
    std::function<std::shared_ptr<FakeKyrelManager>()> fakeOf_;
    // What the process had before SetUp, put back by TearDown.
    std::shared_ptr<platform::UserDefaults> savedDefaults_;
    std::shared_ptr<platform::KeychainBackend> savedKeychain_;
    std::shared_ptr<ui::AlertPresenter> savedAlerts_;
};

TEST_F(DetailsRoadTest, ConnectedLocationAndFavouriteThroughTheFacade) {
    ASSERT_TRUE(fake);
    foundation::User(defaults).setVpnUsername(QStringLiteral("alice"));
    foundation::LastConnection last;
    last.selectedInterface = vpn::rawValue(vpn::SelectedInterface::Recent);
    last.connectVia = vpn::rawValue(vpn::ConnectVia::Country);
    last.selectedInterfaceScreen = vpn::rawValue(vpn::SelectedInterfaceScreen::Dashboard);
    last.connectionInitiatedBy = vpn::rawValue(vpn::ConnectionInitiatedBy::User);
    // A whole country as the target, with the id DE. That is the id the favourite is expected
    // under, although the panel shows the city.
    last.server = inventory::Server::make(QStringLiteral("DE"), inventory::ServerType::Country,
                                          QStringLiteral("DE"), QStringLiteral("Germany"));
    vpn::storeLastConnection(*defaults, last);
    defaults->setString(QString::fromLatin1(foundation::AppPreferenceKeys::kOnGoingConnectionId),
                        QStringLiteral("800000000.1"));
    sdk::KyrelLocation location;
    location.country = sdk::KyrelCountry{};
    location.country->country = QStringLiteral("DE");
    location.country->name = QStringLiteral("Germany");
    // With both a country and a city present, the name expected on screen is the city's,
    // Frankfurt, not Germany.
    location.city = sdk::KyrelCity{};
    location.city->name = QStringLiteral("Frankfurt");
    location.ip = QStringLiteral("198.51.100.4");
    fake->connectedLocation = std::optional<sdk::KyrelLocation>(location);
    // Set before the controller is built, so that it opens on a connection that is already up.
    fake->setStatusForTest(sdk::StatusConnected);
    // The start lies 30 seconds back on the real clock, so the test only checks that some time is
    // shown, not which.
    fake->setConnectedTimeForTest(QDateTime::currentDateTimeUtc().addSecs(-30));

    auto dashboard = applicationEnvironment();
    dashboard.runTimer = false;
    ConnectionDetailsController details(ConnectionDetailsEnvironment::from(dashboard));
    details.show();
    // The location comes back through the facade by callback, so the test waits for it. On failure
    // the message lists the SDK calls made so far.
    ASSERT_TRUE(vorlan::testing::spinUntil([&] {
        return text(details, "locationName") == QStringLiteral("Frankfurt");
    })) << text(details, "locationName").toStdString()
        << " calls: " << fake->calls().join(u',').toStdString();
    EXPECT_EQ(text(details, "ip"), QStringLiteral("198.51.100.4"));
    EXPECT_FALSE(text(details, "connectedTime").isEmpty());
    // Without the new sign-in the status is never asked for.
    EXPECT_EQ(text(details, "portForwardingStatus"),
              foundation::localized("connection.details.port.forwarding.failed.to.load"));

    auto *star = details.findChild<QAbstractButton *>(QStringLiteral("buttonFavorite"));
    ASSERT_TRUE(star && star->isVisible());
    auto &presenter = details.connectionLocation()->presenter();
    // The defaults started empty, so there is no favourite yet.
    EXPECT_EQ(presenter.buttonFavoriteImage(), QStringLiteral("LocationsFavoriteUnfilledHovered"));
    star->click();
    // The store is checked first, then the star, which follows the broadcast. The first check is
    // an ASSERT because the second click removes the favourite only if this one has stored it.
    ASSERT_TRUE(
        vorlan::testing::spinUntil([&] { return favoriteIds() == QStringList{QStringLiteral("DE")}; }));
    EXPECT_TRUE(vorlan::testing::spinUntil(
        [&] { return presenter.buttonFavoriteImage() == QStringLiteral("LocationsFavoriteFilled"); }));
    // The same button now takes the favourite away: the list is empty again and the star returns
    // to its first image.
    star->click();
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return favoriteIds().isEmpty(); }));
    EXPECT_TRUE(vorlan::testing::spinUntil([&] {
        return presenter.buttonFavoriteImage() == QStringLiteral("LocationsFavoriteUnfilledHovered");
    }));
}

} // namespace
} // namespace vorlan::dashboard
