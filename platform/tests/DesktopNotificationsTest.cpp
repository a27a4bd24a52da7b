// Desktop notices against a stand-in notification service on the private
// session bus: what a Notify call carries, replacement per kind, notices that
// wait for the id on its way, closed notices, clicks and a missing service.
#include "platform/DesktopNotifications.h"
#include "testing/NotificationServiceStandIn.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <thread>

namespace vorlan::platform {
namespace {

// Turns the event loop until the condition holds or the time is up. The condition is asked once
// more at the end, so a change made by the last round still counts.
bool waitFor(const std::function<bool()> &done, int ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Gives each test a fresh service and sender, so recorded calls and known ids start from nothing.
// The sender's connection has a fixed name, and connectToBus() returns the existing connection for
// a name in use; TearDown therefore has to release it before the next SetUp.
class DesktopNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const QString why = service.start(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
        client = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notices-client")));
        sender = std::make_unique<DesktopNotifications>(*client);
    }
    // Runs after a skipped SetUp too, when both pointers are still null. The sender goes before
    // the connection it uses, and the local handle before the named connection, which stays open
    // as long as a handle to it exists.
    void TearDown() override {
        sender.reset();
        client.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("notices-client"));
        service.stop();
    }
    // Delivers and waits until the service has answered.
    void deliver(const QString &kind, const QString &body) {
        sender->deliver(kind, QStringLiteral("VORLANVPN"), body);
        settle();
    }
    // Needed before ids are read: a call the service has recorded may still have its answer on the
    // way. A failed ASSERT_TRUE leaves just this helper, and the test body goes on.
    void settle() {
        ASSERT_TRUE(waitFor([this] { return sender->inFlight() == 0; }));
    }

    vorlan::testing::NotificationServiceStandIn service;
    std::unique_ptr<QDBusConnection> client;
    std::unique_ptr<DesktopNotifications> sender;
};

TEST_F(DesktopNotificationsTest, NotifyCarriesTheAppTextsAndAClickAction) {
    deliver(QStringLiteral("connection"), QStringLiteral("Connected"));
    const auto calls = service.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].appName, QStringLiteral("VORLANVPN"));
    EXPECT_EQ(calls[0].appIcon, QStringLiteral("vorlan-vpn"));
    // Zero asks for a new notice instead of replacing one.
    EXPECT_EQ(calls[0].replacesId, 0u);
    EXPECT_EQ(calls[0].summary, QStringLiteral("VORLANVPN"));
    EXPECT_EQ(calls[0].body, QStringLiteral("Connected"));
    // The list alternates action keys and labels, so index 0 is a key; "default" is the one a
    // click on the notice itself triggers.
    EXPECT_EQ(calls[0].actions.value(0), QStringLiteral("default"));
    EXPECT_EQ(calls[0].hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("vorlan-vpn"));
    // Minus one leaves the display time to the service.
    EXPECT_EQ(calls[0].expireTimeout, -1);
    EXPECT_EQ(sender->currentId(QStringLiteral("connection")), calls[0].answeredId);
}

TEST_F(DesktopNotificationsTest, EachNoticeReplacesThePreviousOneOfItsKindOnly) {
    // Each call is settled before the next, so the id is known in time. The "update" notice in
    // between must not disturb the id kept for "connection": the fourth call still replaces the
    // first one's id.
    deliver(QStringLiteral("connection"), QStringLiteral("Connected"));
    deliver(QStringLiteral("connection"), QStringLiteral("Disconnected"));
    deliver(QStringLiteral("update"), QStringLiteral("An update is ready"));
    deliver(QStringLiteral("connection"), QStringLiteral("Connected"));
    const auto calls = service.calls();
    ASSERT_EQ(calls.size(), 4u);
    const quint32 first = calls[0].answeredId;
    EXPECT_EQ(calls[1].replacesId, first);
    // A service that replaces a notice answers with the id it was given, so the kind keeps one id
    // through any number of replacements.
    EXPECT_EQ(calls[1].answeredId, first);
    EXPECT_EQ(calls[2].replacesId, 0u) << "another kind is a notice of its own";
    EXPECT_NE(calls[2].answeredId, first);
    EXPECT_EQ(calls[3].replacesId, first);
}

TEST_F(DesktopNotificationsTest, NoticesAskedForBeforeTheIdArrivesSendOnlyTheNewest) {
    // Three in a row, no event loop between them: the first is on its way,
    // the second is overtaken by the third, which replaces the first.
    for (const char *body : {"Connecting", "Connected", "Disconnected"})
        sender->deliver(QStringLiteral("connection"), QStringLiteral("VORLANVPN"), QString::fromLatin1(body));
    settle();
    const auto calls = service.calls();
    // Three deliveries give two calls. The newest text can carry the first call's id because it
    // was held back until that answer came.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].body, QStringLiteral("Connecting"));
    EXPECT_EQ(calls[1].body, QStringLiteral("Disconnected"));
    EXPECT_EQ(calls[1].replacesId, calls[0].answeredId);
}

TEST_F(DesktopNotificationsTest, AClosedNoticeIsNotReplacedAndClicksNameTheKind) {
    deliver(QStringLiteral("connection"), QStringLiteral("Connected"));
    const quint32 id = service.calls().at(0).answeredId;

    QSignalSpy clicks(sender.get(), &DesktopNotifications::activated);
    // Three clicks are sent and one may count: the first names another action, the second an id
    // the sender never received.
    service.click(id, QStringLiteral("other-action"));
    service.click(id + 100); // not ours
    service.click(id);
    ASSERT_TRUE(waitFor([&] { return clicks.size() >= 1; }));
    // One more round lets a surplus signal that is still queued arrive before the exact count is
    // checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(clicks.at(0).at(0).toString(), QStringLiteral("connection"));

    service.close(id);
    // The closing arrives as a signal, so the next delivery has to wait until the sender has
    // forgotten the id; sent earlier, it would still name the closed notice.
    ASSERT_TRUE(waitFor([&] { return sender->currentId(QStringLiteral("connection")) == 0; }));
    deliver(QStringLiteral("connection"), QStringLiteral("Disconnected"));
    EXPECT_EQ(service.calls().back().replacesId, 0u);
}

TEST_F(DesktopNotificationsTest, DeliveryFromAnotherThreadIsSentFromTheSendersThread) {
    // The thread is joined before this thread turns its event loop, so deliver() must return
    // without waiting for the sender's thread; a blocking hand-over would hang here.
    std::thread([this] {
        sender->deliver(QStringLiteral("connection"), QStringLiteral("VORLANVPN"),
                        QStringLiteral("Connected"));
    }).join();
    ASSERT_TRUE(waitFor([this] { return service.calls().size() == 1; }));
    settle();
    EXPECT_NE(sender->currentId(QStringLiteral("connection")), 0u);
}

TEST(DesktopNotificationsWithoutService, FailsQuietlyAndKeepsWorking) {
    auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("no-service"));
    if (!bus.isConnected()) GTEST_SKIP() << "no session bus (run under scripts/with-session.sh)";
    // A real service would answer the calls, and the failures expected below would not happen.
    if (bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")))
        GTEST_SKIP() << "a notification service runs on this bus";
    {
        // The inner block ends the sender before its connection is dropped by name.
        DesktopNotifications sender(bus);
        QSignalSpy failed(&sender, &DesktopNotifications::deliveryFailed);
        sender.deliver(QStringLiteral("connection"), QStringLiteral("VORLANVPN"),
                       QStringLiteral("Connected"));
        sender.deliver(QStringLiteral("connection"), QStringLiteral("VORLANVPN"),
                       QStringLiteral("Disconnected"));
        // The second notice is asked for while the first is unanswered. Two failures show that an
        // error ends that wait as well, so the later notice gets its own report instead of waiting
        // for an id that never comes.
        ASSERT_TRUE(waitFor([&] { return failed.size() == 2; }));
        EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("connection"));
        EXPECT_EQ(sender.currentId(QStringLiteral("connection")), 0u);
        EXPECT_EQ(sender.inFlight(), 0);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("no-service"));
}

} // namespace
} // namespace vorlan::platform
