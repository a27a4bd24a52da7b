/*
 * Runs the real client against a local ingestion server and checks what is sent, what stays queued
 * and what survives on disk. Events go from track() into a queue file in the test's temporary
 * directory, and a flush posts them in batches. The server's answer decides whether a batch leaves
 * the queue. Clients made in one test share that directory, which is how the restart cases work:
 * the first client is destroyed before the next one opens the same queue.
 */
#include "app/foundation/analytics/ClientStore.h"
#include "app/foundation/analytics/MixpanelClient.h"

#include "testing/TestSupport.h"
#include "testing/analytics/IngestionServer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace vorlan;
using namespace vorlan::analytics;
using vorlan::testing::IngestionServer;
using vorlan::testing::spinUntil;

namespace {

// Gives each test its own temporary directory, and with it an empty queue to start from.
class MixpanelClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // The default interval of 60 seconds keeps the periodic flush out of the way, so requests come
    // from the flushes a test asks for. Tests of the limits pass a small queue or batch size
    // instead.
    std::unique_ptr<MixpanelClient>
    makeClient(const QUrl &server, int maxQueued = 1000, int batchSize = 50,
               std::chrono::milliseconds interval = std::chrono::seconds(60)) {
        MixpanelOptions options;
        options.token = QStringLiteral("abcdef");
        options.serverUrl = server;
        options.dataDirectory = dir.path();
        options.maxQueuedEvents = maxQueued;
        options.batchSize = batchSize;
        options.flushInterval = interval;
        return std::make_unique<MixpanelClient>(options);
    }
    // Flushes and waits for the round to end; true when everything was delivered.
    static bool flushNow(MixpanelClient &client) {
        std::optional<bool> delivered;
        // Connected before flush() so that a round that ends inside the call is noticed too. The
        // slot writes to a local variable, so it has to be disconnected before returning.
        auto connection =
            QObject::connect(&client, &MixpanelClient::flushFinished, [&](bool ok) { delivered = ok; });
        client.flush();
        spinUntil([&] { return delivered.has_value(); }, std::chrono::seconds(10));
        QObject::disconnect(connection);
        // A round that has not ended within ten seconds counts as not delivered.
        return delivered.value_or(false);
    }
    // Yields an address that was just in use by a server that is now stopped, so requests to it
    // find no one to answer.
    static QUrl closedPort() {
        IngestionServer server;
        const QUrl url = server.baseUrl();
        server.stop();
        return url;
    }
    static QJsonArray events(const IngestionServer::Request &request) {
        return QJsonDocument::fromJson(request.body).array();
    }

    QTemporaryDir dir;
};

TEST_F(MixpanelClientTest, RequestBodyAndHeaders) {
    IngestionServer server;
    ASSERT_TRUE(server.isListening());
    auto client = makeClient(server.baseUrl());
    // Taken before identify() so the first event's id can be compared with it later.
    const QString anonymous = client->distinctId();
    EXPECT_FALSE(anonymous.isEmpty());

    client->registerSuperProperties({{"locale", "pl"}, {"app_release_code", "PRODUCTION"}});
    // Starts a timer for this event name. The matching track() turns it into $duration, and
    // app_install, which was never timed, must go without one.
    client->time("app_ttc");
    client->track("app_ttc", Properties{{"protocol", "UDP"}, {"locale", "en"}});
    // Comes after the first event on purpose: that event keeps the anonymous id although it is
    // sent later, so the id is fixed when an event is tracked and not when it is sent.
    client->identify("user-42", true, {});
    const QDateTime installed(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    client->track("app_install", Properties{{"time", installed}, {"when", installed}});
    client->track("app_launched", std::nullopt);
    // Set after all three events are queued and still seen as ip=0 in the request, so this switch
    // is applied when sending.
    client->setGeolocateByIP(false);
    ASSERT_TRUE(flushNow(*client));

    const auto requests = server.requests();
    // Three events fit into one batch of 50, hence a single request.
    ASSERT_EQ(requests.size(), 1u);
    const auto &request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/track");
    EXPECT_EQ(request.query.value("ip"), "0");
    EXPECT_EQ(request.query.value("verbose"), "1");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    EXPECT_EQ(request.headers.value("accept"), "application/json");

    const QJsonArray sent = events(request);
    ASSERT_EQ(sent.size(), 3);
    const QJsonObject ttc = sent[0].toObject().value("properties").toObject();
    EXPECT_EQ(sent[0].toObject().value("event").toString(), "app_ttc");
    EXPECT_EQ(ttc.value("token").toString(), "abcdef");
    EXPECT_EQ(ttc.value("distinct_id").toString(), anonymous);
    EXPECT_EQ(ttc.value("locale").toString(), "en"); // the event's own value wins
    EXPECT_EQ(ttc.value("app_release_code").toString(), "PRODUCTION");
    EXPECT_EQ(ttc.value("protocol").toString(), "UDP");
    EXPECT_TRUE(ttc.value("$duration").isDouble());
    EXPECT_TRUE(ttc.value("time").isDouble());

    const QJsonObject install = sent[1].toObject().value("properties").toObject();
    EXPECT_EQ(install.value("distinct_id").toString(), "user-42");
    EXPECT_EQ(install.value("locale").toString(), "pl");
    // "time" must be a number for the service; other dates travel as text.
    EXPECT_EQ(install.value("time").toDouble(), static_cast<double>(installed.toSecsSinceEpoch()));
    EXPECT_EQ(install.value("when").toString(), "2026-01-02T03:04:05");
    EXPECT_FALSE(install.contains("$duration"));

    // A missing id would read as an empty text, so three distinct entries show that the events
    // carry different ids.
    QSet<QString> ids;
    for (const auto &event : sent)
        ids.insert(event.toObject().value("properties").toObject().value("$insert_id").toString());
    EXPECT_EQ(ids.size(), 3);
    EXPECT_EQ(client->queuedCount(), 0);
}

// The inner scope destroys the offline client before the next one reads the same directory. The
// order of the accepted names shows that the queue keeps its order across the restart.
TEST_F(MixpanelClientTest, OfflineQueueSurvivesARestart) {
    {
        auto offline = makeClient(closedPort());
        offline->track("app_launched", Properties{{"n", 1}});
        offline->track("app_connected", Properties{{"n", 2}});
        offline->track("app_disconnected", Properties{{"n", 3}});
        EXPECT_FALSE(flushNow(*offline));
        EXPECT_EQ(offline->queuedCount(), 3);
    }
    IngestionServer server;
    auto restarted = makeClient(server.baseUrl());
    EXPECT_EQ(restarted->queuedCount(), 3);
    ASSERT_TRUE(flushNow(*restarted));
    EXPECT_EQ(server.acceptedEventNames(),
              (std::vector<QByteArray>{"app_launched", "app_connected", "app_disconnected"}));
    // The third client sees what is on disk, so a count of 0 shows that delivered events were
    // removed there and not just in memory.
    restarted.reset();
    EXPECT_EQ(makeClient(server.baseUrl())->queuedCount(), 0);
}

// A full disk (a 64 KiB tmpfs filled up) or a file-size limit: the queue on
// disk stays as it was, and events queued meanwhile are written once there is room.
TEST_F(MixpanelClientTest, AFullDiskLeavesTheQueueOnDiskIntact) {
    // The small file system needs support from the machine; where that is lacking, the test is
    // skipped with the reason.
    if (const QString why = vorlan::testing::namespaceSkipReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString fault = vorlan::testing::inSmallTmpfs(64 * 1024, [](const QString &dir) -> QString {
        const QString path = dir + QStringLiteral("/analytics.json");
        // The 200 characters of padding make each event large enough for 37 more of them to need
        // noticeable space.
        const auto event = [](int n) {
            return QJsonObject{{"event", "app_connected"},
                               {"properties", QJsonObject{{"$insert_id", QString::number(n)},
                                                          {"padding", QString(200, u'p')}}}}; };
        {
            ClientStore store(path, 1000);
            for (int n = 1; n <= 3; ++n)
                store.enqueue(event(n));
        }
        // Unbuffered, so that write() reports what the disk really took. The loop below adds
        // 512-byte blocks until one no longer fits whole.
        QFile filler(dir + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return QStringLiteral("no filler");
        const QByteArray block(512, 'f');
        while (filler.write(block) == block.size()) {
        }
        {
            // This store starts with the three saved events and takes 37 more that cannot be
            // written. It is destroyed with the disk still full, so events 4 to 40 are lost with
            // its memory.
            ClientStore store(path, 1000);
            store.load();
            if (store.queue().size() != 3) return QStringLiteral("not queued before the disk was full");
            for (int n = 4; n <= 40; ++n)
                store.enqueue(event(n));
        }
        ClientStore read(path, 1000);
        read.load();
        if (read.queue().size() != 3)
            return QStringLiteral("the queue on disk holds %1 events, not the 3 written before").arg(read.queue().size());
        // Room again: the next change writes everything queued.
        filler.remove();
        {
            // Loads the three saved events and adds one, so four are expected on disk.
            ClientStore store(path, 1000);
            store.load();
            store.enqueue(event(41));
        }
        // The same object loads a second time. Getting 4 and not 3 + 4 = 7 shows that load()
        // replaces the queue instead of adding to it.
        read.load();
        if (read.queue().size() != 4) return QStringLiteral("after room was made: %1 events").arg(read.queue().size());
        return {};
    });
    EXPECT_TRUE(fault.isEmpty()) << fault.toStdString();
}

// With room for 3, the fourth event pushes out app_e1 and the fifth app_e2, which gives a drop
// count of 2. The second client then shows that the file holds the same three events in order.
TEST_F(MixpanelClientTest, FullQueueDropsTheOldestAndCountsThem) {
    IngestionServer server;
    auto client = makeClient(closedPort(), 3);
    for (int i = 1; i <= 5; ++i)
        client->track(QStringLiteral("app_e%1").arg(i), std::nullopt);
    EXPECT_EQ(client->queuedCount(), 3);
    EXPECT_EQ(client->droppedCount(), 2);
    client.reset();

    auto online = makeClient(server.baseUrl(), 3);
    ASSERT_TRUE(flushNow(*online));
    EXPECT_EQ(server.acceptedEventNames(), (std::vector<QByteArray>{"app_e3", "app_e4", "app_e5"}));
}

// Batches of 2 with 3 events queued make a full round two requests long. An empty queue after a
// refusal therefore means that the round went on to the second batch. Dropped events still make
// the round report failure.
TEST_F(MixpanelClientTest, ServiceAnswersDecideWhatStaysQueued) {
    IngestionServer server;
    auto client = makeClient(server.baseUrl(), 1000, 2);
    const struct {
        int status;
        QByteArray body;
        bool delivered;
        int queuedAfter;
    } cases[] = {
        {503, "busy", false, 3},                          // kept for the next round
        {200, R"({"status":0,"error":"bad"})", false, 0}, // refused for good: dropped
        {400, "invalid", false, 0},
        {200, "1", true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        // Tops the queue up to 3: the busy answer leaves all three in place, so nothing is added
        // after it, while the other answers empty the queue.
        while (client->queuedCount() < 3)
            client->track("app_fetch", std::nullopt);
        server.respondWith(c.status, c.body);
        EXPECT_EQ(flushNow(*client), c.delivered);
        EXPECT_EQ(client->queuedCount(), c.delivered ? 0 : c.queuedAfter);
    }
}

// Five events in batches of 2 travel as 2, 2 and 1.
TEST_F(MixpanelClientTest, EventsGoInBatches) {
    IngestionServer server;
    auto client = makeClient(server.baseUrl(), 1000, 2);
    for (int i = 0; i < 5; ++i)
        client->track("app_fetch", std::nullopt);
    ASSERT_TRUE(flushNow(*client));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(events(requests[0]).size(), 2);
    EXPECT_EQ(events(requests[2]).size(), 1);
}

// The first client has a 100 ms interval and gets no flush call, so its timer must do the sending.
// The second has the 60-second default, so within the test its event can only go out through
// flushAndWait().
TEST_F(MixpanelClientTest, FlushIntervalAndQuitSendWithoutBeingAsked) {
    IngestionServer server;
    auto client = makeClient(server.baseUrl(), 1000, 50, std::chrono::milliseconds(100));
    client->track("app_launched", std::nullopt);
    EXPECT_TRUE(spinUntil([&] { return server.acceptedEventNames().size() == 1; }));

    auto atQuit = makeClient(server.baseUrl());
    atQuit->track("app_logout", std::nullopt);
    atQuit->flushAndWait(std::chrono::seconds(5));
    EXPECT_EQ(server.acceptedEventNames().back(), "app_logout");
}

// The stored properties are cleared right after reset() is called, without waiting for its
// callback, and the queued logout event must still arrive. Events tracked afterwards carry the new
// id and no username.
TEST_F(MixpanelClientTest, ResetSendsWhatWasQueuedThenForgetsTheUser) {
    IngestionServer server;
    auto client = makeClient(server.baseUrl());
    client->identify("user-1", true, {});
    client->registerSuperProperties({{"username", "alice"}});
    client->track("app_logout", std::nullopt);
    bool completed = false;
    client->reset([&] { completed = true; });
    client->clearStoredProperties();
    EXPECT_TRUE(spinUntil([&] { return completed && server.acceptedEventNames().size() == 1; }));
    EXPECT_NE(client->distinctId(), "user-1");
    EXPECT_TRUE(client->superProperties().isEmpty());

    client->track("app_launched", std::nullopt);
    ASSERT_TRUE(flushNow(*client));
    const auto last = events(server.requests().back())[0].toObject().value("properties").toObject();
    EXPECT_EQ(last.value("distinct_id").toString(), client->distinctId());
    EXPECT_FALSE(last.contains("username"));
}

// The server is reachable here, so the lack of requests is down to the missing token. The flush
// still ends and reports failure, and the event stays queued.
TEST_F(MixpanelClientTest, WithoutTokenNothingIsSentAndEventsStay) {
    IngestionServer server;
    MixpanelOptions options;
    options.serverUrl = server.baseUrl();
    options.dataDirectory = dir.path();
    MixpanelClient client(options);
    client.track("app_launched", std::nullopt);
    EXPECT_FALSE(flushNow(client));
    EXPECT_EQ(client.queuedCount(), 1);
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
