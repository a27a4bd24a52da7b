// The inventory service reached by pinned addresses (the way a connection
// request reaches it under the kill switch: no DNS question, the certificate
// still verified for the service's name), a name with addresses of both
// families of which the first does not answer (a stock /etc/hosts names
// localhost [::1, 127.0.0.1]; here a test resolver says so, whatever the
// machine's file holds), and the order in which a request tells its delegate
// which hosts it reaches: the inventory service before it is asked, or, with
// the inventory fresh, only the dial (unless the location needs the
// recommended one). Loopback only.
#include "sdk/linux/inventory/InventoryClient.h"
#include "sdk/linux/inventory/InventoryStore.h"
#include "sdk/linux/LinuxKyrelManager.h"
#include "sdk/linux/inventory/AddressDialer.h"
#include "testing/apiserver/TestPki.h"
#include "testing/inventory/InventoryServer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vorlan::sdk {
namespace {

QList<QHostAddress> addresses(const QStringList &texts) {
    QList<QHostAddress> list;
    for (const QString &text : texts)
        list.append(QHostAddress(text));
    return list;
}

// A resolver that names every host with the given addresses, in that order.
HostResolver resolvingTo(const QStringList &texts) {
    return [list = addresses(texts)](const QString &, QObject *, std::function<void(QList<QHostAddress>)> done) {
        done(list);
    };
}

// A listener whose queue is full: a new connection's handshake gets no answer,
// as from a host that drops the packets.
class SilentListener {
public:
    SilentListener(const QHostAddress &address, quint16 port) {
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(port);
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(&in6->sin6_addr, bytes.c, 16);
            length = sizeof(sockaddr_in6);
        } else {
            auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
            in4->sin_family = AF_INET;
            in4->sin_port = htons(port);
            in4->sin_addr.s_addr = htonl(address.toIPv4Address());
            length = sizeof(sockaddr_in);
        }
        const int family = storage.ss_family;
        listener_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        if (family == AF_INET6) ::setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&storage), length) != 0 ||
            ::listen(listener_, 0) != 0)
            return;
        // Connect until one is left unanswered: the queue is full from then on.
        for (int i = 0; i < 16; ++i) {
            const int client = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            clients_.push_back(client);
            ::connect(client, reinterpret_cast<sockaddr *>(&storage), length);
            pollfd waiting{client, POLLOUT, 0};
            if (::poll(&waiting, 1, 200) == 0) {
                full_ = true;
                return;
            }
        }
    }
    ~SilentListener() {
        for (int fd : clients_)
            ::close(fd);
        if (listener_ >= 0) ::close(listener_);
    }
    bool full() const { return full_; }

private:
    int listener_ = -1;
    std::vector<int> clients_;
    bool full_ = false;
};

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

    std::optional<Error> fetch(const QString &base, const QStringList &pinned,
                               HostResolver resolver = systemResolver()) {
        InventoryClient client(base, QByteArray::fromStdString(pki_->caPem));
        client.setResolver(std::move(resolver));
        return fetchWith(client, pinned);
    }

    std::optional<Error> fetchWith(InventoryClient &client, const QStringList &pinned = {}) {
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

// A connection goes once its request is answered. One kept for the next
// request keeps its TLS context, which stores every session ticket the
// service sends on each new connection: the process grew with every connect.
TEST_F(InventoryOnLoopback, AConnectionGoesOnceItsRequestIsAnswered) {
    InventoryClient client("https://127.0.0.1:" + QString::number(server_->port()),
                           QByteArray::fromStdString(pki_->caPem));
    for (int request = 1; request <= 3; ++request) {
        ASSERT_FALSE(fetchWith(client)) << request;
        QEventLoop idle; // the answered connection is let go meanwhile
        QTimer::singleShot(200, &idle, &QEventLoop::quit);
        idle.exec();
    }
    EXPECT_EQ(server_->requestCount.load(), 3);
    EXPECT_EQ(server_->clientConnections(), 3);
}

TEST_F(InventoryOnLoopback, APinnedAddressIsUsedAndTheNameStillVerified) {
    const QString port = QString::number(server_->port());
    struct Case {
        const char *name;
        QString base;
        QStringList pinned;
        bool answers;
    } cases[] = {
        {"name, resolved", "https://localhost:" + port, {}, true},
        {"name, pinned", "https://localhost:" + port, {"127.0.0.1"}, true},
        {"address literal", "https://127.0.0.1:" + port, {"127.0.0.1"}, true},
        // Nothing listens there: the pin is what was dialled.
        {"name, pinned elsewhere", "https://localhost:" + port, {"127.0.0.2"}, false},
        {"name, pinned to both families, IPv6 refusing", "https://localhost:" + port, {"::1", "127.0.0.1"}, true},
        // The certificate is not for that name, whatever the address.
        {"other name, pinned", "https://inventory.invalid:" + port, {"127.0.0.1"}, false},
        {"pin not an address", "https://localhost:" + port, {"127.0.0.1", "localhost"}, false},
    };
    for (const Case &c : cases) {
        const int before = server_->requestCount.load();
        const auto error = fetch(c.base, c.pinned);
        EXPECT_EQ(!error, c.answers) << c.name << ": " << (error ? error->message.toStdString() : "answered");
        if (error) EXPECT_EQ(error->code, KyrelErrorCode::kInventoryUnavailable) << c.name;
        if (c.answers) EXPECT_EQ(server_->requestCount.load(), before + 1) << c.name;
    }
}

TEST(AddressOrder, FamiliesInterleaveFromTheResolversFirstWithoutRepeatsOrScopedAddresses) {
    const struct {
        QStringList resolved, tried;
    } cases[] = {
        {{"::1", "127.0.0.1"}, {"::1", "127.0.0.1"}},
        {{"2001:db8::1", "2001:db8::2", "192.0.2.1", "192.0.2.2"}, {"2001:db8::1", "192.0.2.1", "2001:db8::2", "192.0.2.2"}},
        {{"192.0.2.1", "2001:db8::1", "2001:db8::2"}, {"192.0.2.1", "2001:db8::1", "2001:db8::2"}},
        {{"192.0.2.1", "192.0.2.1", "fe80::1%lo", "192.0.2.2"}, {"192.0.2.1", "192.0.2.2"}},
        {{}, {}},
    };
    for (const auto &c : cases) {
        QStringList tried;
        for (const QHostAddress &address : interleaveFamilies(addresses(c.resolved)))
            tried << address.toString();
        EXPECT_EQ(tried, c.tried) << qPrintable(c.resolved.join(' '));
    }
}

// A name resolving to both families (or to two addresses of one) whose first
// address does not answer: the next one serves. Only when none answers does
// the request fail, naming what each did.
TEST_F(InventoryOnLoopback, ANameIsServedByItsNextAddressWhenTheFirstDoesNotAnswer) {
    const quint16 port = quint16(server_->port());
    SilentListener silentIPv6(QHostAddress("::1"), port);
    ASSERT_TRUE(silentIPv6.full()) << "cannot make a listener that leaves handshakes unanswered";
    const QString base = QStringLiteral("https://localhost:%1").arg(port);
    struct Case {
        const char *name;
        QStringList resolved;
        bool answers;
        const char *because; // in the error, when it does not answer
    } cases[] = {
        {"IPv6 first, no answer", {"::1", "127.0.0.1"}, true, ""},
        {"first refuses, second serves", {"127.0.0.2", "127.0.0.1"}, true, ""},
        {"both refuse", {"127.0.0.2", "127.0.0.3"}, false, "127.0.0.3"},
        {"no address", {}, false, "has no address"},
    };
    for (const Case &c : cases) {
        const int before = server_->requestCount.load();
        const auto error = fetch(base, {}, resolvingTo(c.resolved));
        EXPECT_EQ(!error, c.answers) << c.name << ": " << (error ? error->message.toStdString() : "answered");
        if (error) {
            EXPECT_EQ(error->code, KyrelErrorCode::kInventoryUnavailable) << c.name;
            EXPECT_TRUE(error->message.contains(QLatin1String(c.because))) << c.name << ": " << qPrintable(error->message);
        }
        EXPECT_EQ(server_->requestCount.load(), before + (c.answers ? 1 : 0)) << c.name;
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

// A server of the cached document did not answer a dial: the next request
// asks the service (the server may have moved), and where the service
// cannot be reached the cached document still serves in its lifetime.
TEST_F(InventoryOnLoopback, ADoubtedInventoryIsAskedForAgainAndServesStillWhereTheServiceCannotBeReached) {
    InventoryStore store("https://127.0.0.1:" + QString::number(server_->port()),
                         QByteArray::fromStdString(pki_->caPem), systemResolver(), std::chrono::seconds(300));
    const auto ask = [&] {
        std::optional<Result<Inventory>> answer;
        QEventLoop loop;
        store.withInventory([&](Result<Inventory> inventory) {
            answer = std::move(inventory);
            loop.quit();
        });
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        if (!answer) loop.exec();
        return answer && answer->ok();
    };
    struct Step {
        const char *what;
        bool doubt, failing;
        int asked; // requests the service has had after the step
    };
    for (const Step &step : std::vector<Step>{
             {"the first request", false, false, 1},
             {"fresh: the cache", false, false, 1},
             {"in doubt: the service", true, false, 2},
             {"asked since: the cache again", false, false, 2},
             {"in doubt, the service failing: the cache", true, true, 3},
             {"still in doubt: the service once more", false, false, 4},
         }) {
        if (step.doubt) store.doubt();
        server_->failing = step.failing;
        EXPECT_TRUE(ask()) << step.what;
        EXPECT_EQ(server_->requestCount.load(), step.asked) << step.what;
        EXPECT_EQ(store.fresh(), !step.failing) << step.what;
    }
}

TEST_F(InventoryOnLoopback, ARequestNamesTheInventoryHostsBeforeAskingItAndOnlyTheDialWhenFresh) {
    // localhost as a stock /etc/hosts names it: IPv6 first, where nothing listens.
    const QString port = QString::number(server_->port());
    const struct {
        QString host, reached;
    } hostCases[] = {
        {"127.0.0.1", "127.0.0.1 TCP " + port},
        {"localhost", "::1 TCP " + port + ", 127.0.0.1 TCP " + port},
    };
    for (const auto &[host, reached] : hostCases) {
        SCOPED_TRACE(qPrintable(host));
        LinuxSdkSettings settings;
        settings.resolveHost = resolvingTo({"::1", "127.0.0.1"});
        settings.inventoryURL = QStringLiteral("https://%1:%2").arg(host).arg(server_->port());
        settings.inventoryCaPem = QByteArray::fromStdString(pki_->caPem);
        settings.tunnelProgram = dir_.path() + "/no-such-program";
        settings.elevate = false;
        settings.maxDialAttempts = 1;
        auto manager = LinuxKyrelManager::make(KyrelConfiguration{}, settings);
        auto hosts = std::make_shared<Hosts>(*server_);
        manager->setDelegate(hosts);
        manager->setKyrelCredential(KyrelCredential::initWithUsername("alice", "secret"));
        // OpenVPN only: a WireGuard fallback without a registered key asks the
        // service before the dial even with the inventory fresh.
        manager->setExcludeProtocols({KyrelProtocol::withProtocol(ProtocolText::kWireGuard)});
        KyrelCountry germany;
        germany.country = QStringLiteral("DE");
        auto properties = KyrelProperties::initWithCountry(germany, std::nullopt);
        properties.setProtocol(KyrelProtocol::withProtocol("UDP"));
        const int before = server_->requestCount.load();

        manager->connectWithProperties(properties, nullptr, nullptr);
        const QStringList first = hosts->waitForError();
        ASSERT_EQ(first.size(), 3) << qPrintable(first.join('\n'));
        // The name is resolved by the SDK itself: each address it tries, over TCP.
        EXPECT_EQ(first[0], QStringLiteral("inventory [%1] asked %2").arg(reached).arg(before));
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
        EXPECT_EQ(smart[0], QStringLiteral("inventory [%1] asked %2").arg(reached).arg(before + 1));
        EXPECT_EQ(smart.mid(1), QStringList({"dial 192.0.2.1", "error 5011"}));
        EXPECT_EQ(server_->requestCount.load(), before + 2);
    }
}

} // namespace
} // namespace vorlan::sdk
