#pragma once
// The inventory's fetcher fixture (memory stores, scripted SDK, recording
// analytics) plus what the list models add: a recording dialog presenter, a
// recording connect seam and a small inventory.
#include "app/api/AppManager.h"
#include "app/inventory/tests/FetcherFixture.h"
#include "app/locations/CitiesControllerModel.h"
#include "app/locations/CountriesModel.h"
#include "app/ui/Alert.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace vorlan::locations::testing {

using inventory::ServerPtr;
using inventory::testing::city;
using inventory::testing::country;

// Records each per-kind connect and answers with `error`.
class RecordingConnecting : public LocationConnecting {
public:
    // One connect as it was asked for. A country or city call has no hosts or fallback argument,
    // so those two fields stay 0 and false there.
    struct Call {
        QString kind;
        inventory::ServerPtr server;
        foundation::LastConnection record;
        bool failIfConnected = false;
        bool protocolFallback = false;
        int hosts = 0;
    };
    // Records first and completes before returning, so a completion that reads `calls` finds its
    // own entry and a test needs no draining for it. An empty completion is accepted.
    void connectToCountry(const inventory::ServerPtr &server, const foundation::LastConnection &record,
                          bool failIfConnected, Completion completion) override {
        calls.push_back({QStringLiteral("country"), server, record, failIfConnected, false, 0});
        if (completion) completion(error);
    }
    void connectToCity(const inventory::ServerPtr &server, const foundation::LastConnection &record,
                       bool failIfConnected, Completion completion) override {
        calls.push_back({QStringLiteral("city"), server, record, failIfConnected, false, 0});
        if (completion) completion(error);
    }
    // Takes no server argument, so the entry's server comes from the record; of the hosts only
    // their number is kept.
    void connectToDedicatedIP(const QList<account::DedicatedIPHost> &hosts,
                              const foundation::LastConnection &record, bool protocolFallback,
                              bool failIfConnected, Completion completion) override {
        calls.push_back({QStringLiteral("dedicated"), record.server, record, failIfConnected,
                         protocolFallback, int(hosts.size())});
        if (completion) completion(error);
    }
    std::vector<Call> calls;
    // Read at each connect. Left unset, the completion receives nullopt, which stands for success.
    std::optional<Error> error;
};

// Answers the inventory from `countries` and measures latencies from
// `latencies` (id or code → ms); a location it has no figure for is left out
// of the answer. `holdPings` keeps the ping answers until released.
class PingingKyrelManager : public sdk::KyrelManager {
public:
    // The constructor is private, so a manager exists only inside a shared_ptr. std::make_shared
    // could not reach that constructor, hence the plain new.
    static std::shared_ptr<PingingKyrelManager> make() {
        return std::shared_ptr<PingingKyrelManager>(new PingingKyrelManager());
    }
    // These do nothing and leave their blocks uncalled, so waiting for one of them to complete
    // would never end. The tests watch connects through RecordingConnecting instead.
    void connectWithProperties(const sdk::KyrelProperties &, ConnectCompletion, ErrorBlock) override {}
    void disconnectVPN() override {}
    void cancelVPN() override {}
    void reconnectVPN() override {}
    void pauseWithTimer(int, std::function<void(std::optional<Error>)>) override {}
    void resumeWithCompletion(std::function<void(std::optional<Error>)>) override {}
    // Reads `countries` when the callback runs, not when the call is made; the ping answers below
    // fix their content at call time.
    void getCountriesWithSuccess(CountriesBlock success, FailureBlock) override {
        onCallbackQueue([this, success] { success(countries); });
    }
    // Stays empty because the scripted cities come nested inside their countries.
    void getCitiesWithSuccess(CitiesBlock success, FailureBlock) override {
        onCallbackQueue([success] { success(QList<sdk::KyrelCity>{}); });
    }
    void getRecommendedLocation(LocationBlock, FailureBlock) override {}
    void getConnectedLocation(LocationBlock, FailureBlock) override {}
    void pingDedicatedIPServer(const sdk::KyrelDedicatedIPServerPing &,
                               std::function<void(std::optional<sdk::KyrelDedicatedIPServerPing>)>,
                               FailureBlock) override {}
    void
    getOptimizedCountries(const QList<sdk::KyrelCountry> &list,
                          std::function<void(std::optional<QList<sdk::KyrelCountry>>, std::optional<Error>)>
                              response) override {
        // Counts requests, not countries: one call with three countries adds one, also while
        // answers are held.
        ++countryPings;
        QList<sdk::KyrelCountry> answer;
        // Works on a copy, so the caller's list keeps its latencies. A record without a code is
        // dropped, and the rest keep the order asked: with only DE in `latencies`, a list of DE,
        // PL, FR is answered by DE alone.
        for (sdk::KyrelCountry c : list)
            if (c.country && latencies.contains(*c.country)) {
                c.latency = latencies.value(*c.country);
                answer.append(c);
            }
        answerLater([response, answer] { response(answer, std::nullopt); });
    }
    void getOptimizedCities(
        const QList<sdk::KyrelCity> &list,
        std::function<void(std::optional<QList<sdk::KyrelCity>>, std::optional<Error>)> response) override {
        ++cityPings;
        QList<sdk::KyrelCity> answer;
        for (sdk::KyrelCity c : list)
            if (latencies.contains(QString::number(c.cityId))) {
                c.latency = latencies.value(QString::number(c.cityId));
                answer.append(c);
            }
        // Cities, unlike countries, come back fastest first, with ties in the order asked. Berlin
        // at 30 and Munich at 20 are answered as Munich, Berlin.
        std::stable_sort(answer.begin(), answer.end(), [](const sdk::KyrelCity &a, const sdk::KyrelCity &b) {
            return a.latency < b.latency;
        });
        answerLater([response, answer] { response(answer, std::nullopt); });
    }
    void answerLater(std::function<void()> answer) {
        if (holdPings)
            held.push_back(std::move(answer));
        else
            onCallbackQueue(std::move(answer));
    }
    void releasePings() {
        // `held` is emptied before anything runs, so a ping started by one of these answers goes
        // into a fresh list and cannot disturb this loop. `holdPings` is left alone: while it is
        // set, such a ping waits for the next release.
        for (auto &answer : std::exchange(held, {}))
            onCallbackQueue(std::move(answer));
        drainCallbacks();
    }

    QList<sdk::KyrelCountry> countries;
    // Keys are a country code or a city id written in decimal, such as "DE" or "11".
    QHash<QString, qint64> latencies;
    bool holdPings = false;
    std::vector<std::function<void()>> held;
    int countryPings = 0;
    int cityPings = 0;

private:
    PingingKyrelManager() : KyrelManager(sdk::KyrelConfiguration{}) {}
};

class LocationsTest : public inventory::testing::FetcherTest {
protected:
    void SetUp() override {
        FetcherTest::SetUp();
        // Kept so that TearDown can put back the presenter that was in place before the test.
        savedPresenter_ = ui::AlertPresenter::shared();
        presenter = std::make_shared<ui::RecordingAlertPresenter>();
        ui::AlertPresenter::setShared(presenter);
        ui::AlertEnvironment env;
        // Reads the fixture's `defaults` at each call, which ties this environment to the
        // fixture's lifetime.
        env.defaults = [this] { return defaults; };
        // With status 0 a picked row may connect; the screen tests swap in 2 and 3.
        env.vpnStatus = [] { return 0; };
        ui::AlertEnvironment::setCurrent(env);
        connecting = std::make_shared<RecordingConnecting>();
        api::AppManager::shared().resetForTesting();
    }
    void TearDown() override {
        ui::AlertPresenter::setShared(savedPresenter_);
        // The environment from SetUp captures this fixture, so it is replaced before the fixture
        // is destroyed.
        ui::AlertEnvironment::setCurrent(ui::AlertEnvironment::makeDefault());
        FetcherTest::TearDown();
    }

    // Three countries (DE with Berlin and Munich, PL with Kraków, FR without
    // cities), each with the protocol the default settings filter by.
    void scriptInventory() {
        preserved->setAutomaticProtocol(true);
        fake->countries = std::optional<QList<sdk::KyrelCountry>>(QList<sdk::KyrelCountry>{
            withCenters(country("DE", "Germany", {"IKEV"},
                                QList<sdk::KyrelCity>{withCenters(city(11, "Berlin", "DE"), 30),
                                                      withCenters(city(12, "Munich", "DE"), 20)}),
                        25),
            withCenters(country("PL", "Poland", {"IKEV"},
                                QList<sdk::KyrelCity>{withCenters(city(21, "Kraków", "PL"), 10)}),
                        5),
            withCenters(country("FR", "France", {"IKEV"}, QList<sdk::KyrelCity>{}), 40)});
        // Only DE has its second field set, and the filter tests rely on that: they expect Germany
        // alone as the P2P country.
        table.insert("DE", inventory::LocalJsonCountry{3, true, std::nullopt, std::nullopt});
        table.insert("PL", inventory::LocalJsonCountry{9, false, std::nullopt, std::nullopt});
        table.insert("FR", inventory::LocalJsonCountry{1, false, std::nullopt, true});
    }

    // Puts the same latency on the record and on its single data centre, so the two cannot
    // disagree.
    template <class T> static T withCenters(T record, qint64 latency) {
        sdk::KyrelDatacenters center;
        center.dataCenterId = 1;
        center.latency = latency;
        center.ip = QStringLiteral("10.0.0.1");
        // The two record types spell the member differently, so the choice must be made at compile
        // time; with a plain if, one branch would not compile.
        if constexpr (std::is_same_v<T, sdk::KyrelCity>) {
            record.data_centers = QList{center};
            record.latency = latency;
        } else {
            record.dataCenters = QList{center};
            record.latency = latency;
        }
        return record;
    }

    // The fetcher over a manager that measures latencies.
    void usePingingManager() {
        // Call it after scriptInventory() and before building a model: the scripted list is copied
        // here, and a model built earlier keeps the previous fetcher.
        pinging = PingingKyrelManager::make();
        pinging->countries = fake->countries.value().value_or(QList<sdk::KyrelCountry>{});
        fetcher = makeFetcher(pinging);
    }

    std::unique_ptr<CountriesModel> makeCountriesModel() {
        CountriesModel::Collaborators c;
        c.kyrel = connecting;
        c.kyrelDataFetcher = fetcher;
        c.preference = preserved;
        c.eventTracker = tracker;
        // Looks at `gateOpen` on each call, so a test can open or shut the gate after the model is
        // built.
        c.canConnect = [this] { return gateOpen; };
        auto model = std::make_unique<CountriesModel>(std::move(c));
        // A fatal tester ends the run at the first breach of Qt's model contract. The testers live
        // in the fixture so that both the source rows and the proxy stay watched throughout the
        // test.
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            model->items(), QAbstractItemModelTester::FailureReportingMode::Fatal));
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            model->proxy(), QAbstractItemModelTester::FailureReportingMode::Fatal));
        return model;
    }

    std::unique_ptr<CitiesControllerModel> makeCitiesModel() {
        CitiesControllerModel::Collaborators c;
        c.kyrel = connecting;
        c.kyrelDataFetcher = fetcher;
        c.preference = preserved;
        c.eventTracker = tracker;
        auto model = std::make_unique<CitiesControllerModel>(std::move(c));
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            model->items(), QAbstractItemModelTester::FailureReportingMode::Fatal));
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            model->proxy(), QAbstractItemModelTester::FailureReportingMode::Fatal));
        return model;
    }

    // Waits for the SDK's answers and the main-queue work they queue.
    void settle() {
        // Several rounds, because an answer drained in one may queue main-loop work whose own
        // request is answered only in the next. It waits for no condition; use spinUntil for that.
        for (int i = 0; i < 5; ++i) {
            fake->drainCallbacks();
            if (pinging) pinging->drainCallbacks();
            QCoreApplication::processEvents();
        }
    }

    void loadWithoutPing(CountriesModel &model) {
        bool done = false;
        // Needs pinging switched off: with it on, the load ends without calling back and the spin
        // would time out.
        model.loadCountries([&done] { done = true; });
        ASSERT_TRUE(vorlan::testing::spinUntil([&] { return done; }));
    }

    // The names the proxy shows, top to bottom.
    static QStringList shownNames(const QAbstractItemModel &model) {
        QStringList names;
        for (int row = 0; row < model.rowCount(); ++row)
            names << model.index(row, 0).data(LocationListModel::NameRole).toString();
        return names;
    }

    QStringList dialogs() const {
        QStringList ids;
        for (const auto &p : presenter->requests)
            ids << p.request.identifier;
        return ids;
    }

    std::shared_ptr<ui::RecordingAlertPresenter> presenter;
    std::shared_ptr<RecordingConnecting> connecting;
    std::shared_ptr<PingingKyrelManager> pinging;
    bool gateOpen = true;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;

private:
    std::shared_ptr<ui::AlertPresenter> savedPresenter_;
};

} // namespace vorlan::locations::testing
