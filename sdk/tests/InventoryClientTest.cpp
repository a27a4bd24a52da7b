// The inventory service reached by a pinned address (the way a connection
// request reaches it under the kill switch: no DNS question, the certificate
// still verified for the service's name), and the order in which a request
// tells its delegate which hosts it reaches: the inventory service before it
// is asked, or, with the inventory fresh, only the dial (unless the location
// needs the recommended one). Loopback only.
#include "sdk/linux/InventoryClient.h"
#include "sdk/linux/LinuxKyrelManager.h"
#include "testing/apiserver/TestPki.h"
#include "testing/inventory/InventoryServer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace vorlan::sdk {
namespace {

class InventoryOnLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        pki_ = testing::makeTestPki(dir_.path().toStdString());
        ASSERT_TRUE(pki_);
        testing::InventoryOptions options;
        options.caPem = QString::fromStdString(pki_->caPem); // any authority: nothing is dialled
        options.verifyX509Name = "vorlan-lab-server";
        options.labCountry = "DE";
        options.labAddress = "192.0.2.1"; // never dialled: the tunnel program does not exist
        server_ = std::make_unique<testing::InventoryServer>(options);
        ASSERT_TRUE(server_->start(*pki_));
    }

    std::optional<Error> fetch(const QString &base, const QString &pinned) {
        InventoryClient client(base, QByteArray::fromStdString(pki_->caPem));
        std::optional<Result<Inventory>> answer;
        QEventLoop loop;
        client.fetchInventory(
            [&](Result<Inventory> inventory) {
                answer = std::move(inventory);
                loop.quit();
            },
            pinned);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        if (!answer) loop.exec();
        if (!answer) return Error{"test", -1, "no answer"};
        if (!*answer) return answer->error();
        return std::nullopt;
    }

    QTemporaryDir dir_;
    std::optional<testing::TestPki> pki_;
    std::unique_ptr<testing::InventoryServer> server_;
};

TEST_F(InventoryOnLoopback, APinnedAddressIsUsedAndTheNameStillVerified) {
    const QString port = QString::number(server_->port());
    struct Case {
        const char *name;
        QString base, pinned;
        bool answers;
    } cases[] = {
        {"name, resolved", "https://localhost:" + port, "", true},
        {"name, pinned", "https://localhost:" + port, "127.0.0.1", true},
        {"address literal", "https://127.0.0.1:" + port, "127.0.0.1", true},
        // Nothing listens there: the pin is what was dialled.
        {"name, pinned elsewhere", "https://localhost:" + port, "127.0.0.2", false},
        // The certificate is not for that name, whatever the address.
        {"other name, pinned", "https://inventory.invalid:" + port, "127.0.0.1", false},
        {"pin not an address", "https://localhost:" + port, "localhost", false},
    };
    for (const Case &c : cases) {
        const int before = server_->requestCount.load();
        const auto error = fetch(c.base, c.pinned);
        EXPECT_EQ(!error, c.answers) << c.name << ": " << (error ? error->message.toStdString() : "answered");
        if (error) EXPECT_EQ(error->code, KyrelErrorCode::kInventoryUnavailable) << c.name;
        if (c.answers) EXPECT_EQ(server_->requestCount.load(), before + 1) << c.name;
    }
}

// What a request tells its delegate, in order, with the server's request count.
class Hosts : public KyrelManagerDelegate {
public:
    explicit Hosts(testing::InventoryServer &server) : server_(server) {}
    void kyrelManagerWillReachInventory(const QList<KillSwitchEndpoint> &endpoints,
                                        KyrelManagerDelegate::Proceed proceed) override {
        QStringList named;
        for (const auto &e : endpoints)
            named << QStringLiteral("%1 %2 %3").arg(e.address, e.protocol).arg(e.port);
        add(QStringLiteral("inventory [%1] asked %2").arg(named.join(", ")).arg(server_.requestCount.load()));
        proceed(std::nullopt);
    }
    void kyrelManagerWillDial(const KyrelConnectionDetails &d,
                              KyrelManagerDelegate::Proceed proceed) override {
        add("dial " + d.serverIp.value_or(""));
        proceed(std::nullopt);
    }
    void kyrelManagerDialErrorReceived(const std::optional<Error> &e,
                                       const std::optional<KyrelConnectionDetails> &) override {
        add(QStringLiteral("error %1").arg(e ? e->code : 0));
    }
    QStringList waitForError() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(15),
                          [&] { return !events_.isEmpty() && events_.back().startsWith("error"); });
        return std::exchange(events_, {});
    }

private:
    void add(const QString &e) {
        std::lock_guard lock(mutex_);
        events_ << e;
        changed_.notify_all();
    }
    testing::InventoryServer &server_;
    std::mutex mutex_;
    std::condition_variable changed_;
    QStringList events_;
};

TEST_F(InventoryOnLoopback, ARequestNamesTheInventoryHostsBeforeAskingItAndOnlyTheDialWhenFresh) {
    for (const QString host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(qPrintable(host));
        LinuxSdkSettings settings;
        settings.inventoryURL = QStringLiteral("https://%1:%2").arg(host).arg(server_->port());
        settings.inventoryCaPem = QByteArray::fromStdString(pki_->caPem);
        settings.tunnelProgram = dir_.path() + "/no-such-program";
        settings.elevate = false;
        settings.maxDialAttempts = 1;
        auto manager = LinuxKyrelManager::make(KyrelConfiguration{}, settings);
        auto hosts = std::make_shared<Hosts>(*server_);
        manager->setDelegate(hosts);
        manager->setKyrelCredential(KyrelCredential::initWithUsername("alice", "secret"));
        KyrelCountry germany;
        germany.country = QStringLiteral("DE");
        auto properties = KyrelProperties::initWithCountry(germany, std::nullopt);
        properties.setProtocol(KyrelProtocol::withProtocol("UDP"));
        const int before = server_->requestCount.load();
        const QString port = QString::number(server_->port());

        manager->connectWithProperties(properties, nullptr, nullptr);
        const QStringList first = hosts->waitForError();
        ASSERT_EQ(first.size(), 3) << qPrintable(first.join('\n'));
        // The name is resolved by the SDK itself: each address it gave, over TCP.
        EXPECT_TRUE(first[0].startsWith("inventory [127.0.0.1 TCP " + port)) << qPrintable(first[0]);
        EXPECT_TRUE(first[0].endsWith(QStringLiteral("] asked %1").arg(before))) << qPrintable(first[0]);
        EXPECT_EQ(first.mid(1), QStringList({"dial 192.0.2.1", "error 5011"}));
        EXPECT_EQ(server_->requestCount.load(), before + 1);

        // Fresh: the dial is the first (and only) host it reaches.
        manager->connectWithProperties(properties, nullptr, nullptr);
        EXPECT_EQ(hosts->waitForError(), QStringList({"dial 192.0.2.1", "error 5011"}));
        EXPECT_EQ(server_->requestCount.load(), before + 1);

        // Smart connect asks for the recommended location even then: the
        // service is named first again.
        manager->connectWithProperties(KyrelProperties::initWithProtocol(KyrelProtocol::withProtocol("UDP"), {}),
                                       nullptr, nullptr);
        const QStringList smart = hosts->waitForError();
        ASSERT_EQ(smart.size(), 3) << qPrintable(smart.join('\n'));
        EXPECT_TRUE(smart[0].startsWith("inventory [127.0.0.1 TCP " + port)) << qPrintable(smart[0]);
        EXPECT_EQ(smart.mid(1), QStringList({"dial 192.0.2.1", "error 5011"}));
        EXPECT_EQ(server_->requestCount.load(), before + 2);
    }
}

} // namespace
} // namespace vorlan::sdk
