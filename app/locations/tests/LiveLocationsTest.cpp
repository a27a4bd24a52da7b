// The countries list model over the Linux SDK stand-in and the local
// inventory service (loopback HTTPS, throw-away CA): load, search, filter,
// sort, favourites and a ping pass, with the item models under Qt's tester.
#include "app/locations/tests/LocationsFixture.h"
#include "app/ui/ValueTransformers.h"
#include "sdk/linux/LinuxKyrelManager.h"
#include "testing/inventory/InventoryServer.h"
#include "testing/vpnlab/DelayedHost.h"
#include "testing/vpnlab/LabSdk.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <limits>

namespace vorlan::locations::testing {
namespace {

// The rows, top to bottom, in ascending latency.
void expectPingOrder(const QAbstractItemModel &rows) {
    qint64 previous = 0;
    for (int row = 0; row < rows.rowCount(); ++row) {
        const qint64 latency = rows.index(row, 0).data(LocationListModel::LatencyRole).toLongLong();
        EXPECT_GE(latency, previous) << "row " << row;
        previous = latency;
    }
}

class LiveLocationsTest : public LocationsTest {
protected:
    void SetUp() override {
        LocationsTest::SetUp();
        ASSERT_TRUE(pkiDir.isValid());
        const auto pki = vorlan::testing::makeTestPki(pkiDir.path().toStdString());
        ASSERT_TRUE(pki);
        server = std::make_unique<vorlan::testing::InventoryServer>(vorlan::testing::InventoryOptions{});
        ASSERT_TRUE(server->start(*pki));
        sdk::LinuxSdkSettings settings;
        settings.inventoryURL = server->baseURL();
        settings.inventoryCaPem = QByteArray::fromStdString(pki->caPem);
        settings.inventoryLifetime = std::chrono::seconds(0);
        manager = sdk::LinuxKyrelManager::make(sdk::KyrelConfiguration{}, settings);
        fetcher = makeFetcher(manager);
        fetcher->setCountriesTableLoader({}); // the bundle's own table
        preserved->setAutomaticProtocol(false);
        preserved->setSelectedProtocol(foundation::VPNProtocol::UDP);
    }
    void TearDown() override {
        model.reset();
        fetcher.reset();
        manager.reset();
        server.reset();
        LocationsTest::TearDown();
    }
    void waitUntilLoaded() {
        ASSERT_TRUE(vorlan::testing::spinUntil(
            [&] {
                manager->drainCallbacks();
                return !model->fetching();
            },
            std::chrono::seconds(30)));
    }

    QTemporaryDir pkiDir;
    std::unique_ptr<vorlan::testing::InventoryServer> server;
    std::shared_ptr<sdk::LinuxKyrelManager> manager;
    std::unique_ptr<CountriesModel> model;
};

TEST_F(LiveLocationsTest, LoadSearchFilterSortAndFavouritesOverTheRealInventory) {
    model = makeCountriesModel();
    model->addObservers();
    bool done = false;
    model->loadCountries([&done] { done = true; });
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return done; }, std::chrono::seconds(30)));
    const int countries = int(model->countriesContent()->size());
    ASSERT_GE(countries, 20);
    EXPECT_EQ(model->proxy()->rowCount(), countries);
    EXPECT_GT(model->contentWithCities()->size(), countries);

    QSignalSpy resets(model->items(), &QAbstractItemModel::modelReset);
    // Every shown row matches the search by name or code.
    model->setSearchingValue("a");
    model->applySearchAndFilters();
    const int withA = model->proxy()->rowCount();
    EXPECT_GT(withA, 0);
    EXPECT_LT(withA, countries);
    for (int row = 0; row < withA; ++row) {
        const QModelIndex index = model->proxy()->index(row, 0);
        const QString text = index.data(LocationListModel::NameRole).toString() +
                             index.data(LocationListModel::CodeRole).toString();
        EXPECT_TRUE(text.contains("a", Qt::CaseInsensitive)) << text.toStdString();
    }
    model->setP2pFilter(true);
    model->setSearchingValue("");
    model->applySearchAndFilters();
    for (int row = 0; row < model->proxy()->rowCount(); ++row)
        EXPECT_TRUE(model->proxy()->index(row, 0).data(LocationListModel::P2pRole).toBool());
    model->setP2pFilter(false);
    model->applySearchAndFilters();
    EXPECT_EQ(resets.size(), 0);

    model->selectSort(SortOption::Alphabetical);
    QStringList names = shownNames(*model->proxy());
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    for (int i = 1; i < names.size(); ++i)
        EXPECT_LE(collator.compare(names[i - 1], names[i]), 0)
            << names[i - 1].toStdString() << " " << names[i].toStdString();

    const ServerPtr first = model->countriesContent()->first();
    fetcher->addFavorite(first, inventory::KyrelDataFetcher::FavoriteVia::Location);
    QCoreApplication::processEvents();
    EXPECT_TRUE(model->items()
                    ->index(model->items()->rowOf(first.get()))
                    .data(LocationListModel::FavoriteRole)
                    .toBool());
    EXPECT_EQ(resets.size(), 0);
}

TEST_F(LiveLocationsTest, APingPassOverTheRealSdkPublishesCountriesThenCities) {
    preserved->setEnablePing(true);
    model = makeCountriesModel();
    model->addObservers();
    model->loadCountries();
    waitUntilLoaded();
    ASSERT_EQ(postsNamed("PingedAtChangedNotification").size(), 1u);
    const ServerList all = *model->contentWithCities();
    const int countries = int(model->countriesContent()->size());
    ASSERT_GT(all.size(), countries);
    for (int i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i]->type() == inventory::ServerType::Country, i < countries) << i;
    // Shown in ping order.
    expectPingOrder(*model->proxy());

    QSignalSpy resets(model->items(), &QAbstractItemModel::modelReset);
    platform::NotificationCenter::defaultCenter().post("RefreshPingValues");
    ASSERT_TRUE(vorlan::testing::spinUntil(
                    [&] {
                        manager->drainCallbacks();
                        return model->fetching();
                    },
                    std::chrono::seconds(5)) ||
                postsNamed("PingedAtChangedNotification").size() == 2u);
    waitUntilLoaded();
    ASSERT_TRUE(vorlan::testing::spinUntil(
        [&] {
            manager->drainCallbacks();
            return postsNamed("PingedAtChangedNotification").size() == 2u;
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(resets.size(), 0) << "a refresh of the same inventory keeps the rows";
}

// The lists over the Linux SDK in a lab, as root: the SDK measures from the
// lab's client namespace the lab's server (near), a host behind a link 80 ms
// slower (far) and an address that answers nothing (silent), spread over the
// "DE" data centres. Each city's row carries its nearest server's figure,
// the far host's 80 ms more than the near one's, and a city with only the silent server shows no
// figure and sorts last.
class LatencyLabLocationsTest : public LocationsTest {
protected:
    void SetUp() override {
        LocationsTest::SetUp();
        if (const QString why = vorlan::testing::VpnLab::unavailableReason(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        vorlan::testing::LabSdkOptions options;
        options.sdkInClientNamespace = true;
        options.labAddresses = {kFar, kSilent, kNear};
        auto made = vorlan::testing::LabSdk::create(options);
        ASSERT_TRUE(made) << made.error().message.toStdString();
        lab = std::move(made.value());
        // The far host serves the servers' TCP port (443 in the lab's inventory), the one probed.
        auto host =
            vorlan::testing::DelayedHost::create(lab->lab(), kFar, std::chrono::milliseconds(80), 443);
        ASSERT_TRUE(host) << host.error().message.toStdString();
        far = std::move(host.value());
        ASSERT_TRUE(vorlan::testing::silenceAddress(lab->lab(), kSilent));
        fetcher = makeFetcher(lab->manager());
        fetcher->setCountriesTableLoader({});
        preserved->setAutomaticProtocol(false);
        preserved->setSelectedProtocol(foundation::VPNProtocol::UDP);
    }
    void TearDown() override {
        model.reset();
        fetcher.reset();
        far.reset();
        lab.reset();
        LocationsTest::TearDown();
    }

    const QString kNear = QString::fromLatin1(vorlan::testing::VpnLab::kServerWanAddress);
    const QString kFar = QStringLiteral("198.19.0.20");
    const QString kSilent = QStringLiteral("198.19.0.30");
    std::unique_ptr<vorlan::testing::LabSdk> lab;
    std::unique_ptr<vorlan::testing::DelayedHost> far;
    std::unique_ptr<CountriesModel> model;
};

TEST_F(LatencyLabLocationsTest, TheListsShowThisMachinesFiguresAndTheSilentServerAsUnmeasured) {
    preserved->setEnablePing(true);
    model = makeCountriesModel();
    model->addObservers();
    model->loadCountries();
    ASSERT_TRUE(vorlan::testing::spinUntil(
        [&] {
            lab->manager()->drainCallbacks();
            return !model->fetching();
        },
        std::chrono::seconds(40)));
    // Each city's addresses, as the lab's inventory lists them.
    QHash<QString, QSet<QString>> addressesOf;
    for (const QJsonValue &country : lab->inventory().inventory().value("countries").toArray())
        for (const QJsonValue &city : country.toObject().value("cities").toArray())
            for (const QJsonValue &dc : city.toObject().value("dataCenters").toArray())
                addressesOf[QString::number(city.toObject().value("cityId").toInteger())].insert(
                    dc.toObject().value("ip").toString());
    int checked = 0;
    // A loaded machine adds its own delay to both, so the far host is judged by what it adds.
    qint64 nearest = 0;
    qint64 farthest = std::numeric_limits<qint64>::max();
    for (const ServerPtr &city : *model->contentWithCities()) {
        if (city->type() != inventory::ServerType::City || city->code() != QStringLiteral("DE")) continue;
        const QSet<QString> addresses = addressesOf.value(city->id());
        const QString shown = ui::transformers::pingLabel(QVariant::fromValue(city)).toString();
        SCOPED_TRACE(city->name().toStdString() + " " +
                     QStringList(addresses.values()).join(',').toStdString() + " " + shown.toStdString());
        if (addresses.contains(kNear)) {
            EXPECT_GE(city->latency(), 1);
            nearest = std::max(nearest, city->latency());
        } else if (addresses.contains(kFar)) {
            farthest = std::min(farthest, city->latency());
        } else {
            EXPECT_EQ(city->latency(), inventory::Server::kNoLatency);
            EXPECT_EQ(shown, QStringLiteral("-----"));
            continue;
        }
        EXPECT_EQ(shown, QString::number(city->latency()) + QStringLiteral("ms"));
        ++checked;
    }
    EXPECT_GT(checked, 0);
    ASSERT_GT(nearest, 0);
    ASSERT_LT(farthest, std::numeric_limits<qint64>::max());
    EXPECT_NEAR(double(farthest - nearest), 80.0, 15.0);
    // The countries list in ping order: Germany (its near server) ahead of no measured country.
    expectPingOrder(*model->proxy());
}

} // namespace
} // namespace vorlan::locations::testing
