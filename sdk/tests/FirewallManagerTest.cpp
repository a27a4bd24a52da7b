// The firewall manager against a stand-in helper on a temporary socket
// (the real helper is exercised by its own tests), and the unit installation
// with fake systemctl and pkexec.
#include "sdk/firewall/FirewallManager.h"
#include "killswitch/KillSwitchRules.h"
#include "platform/KeyedArchive.h"
#include "platform/ServiceFrame.h"
#include "sdk/fake/FakeKyrelManager.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace vorlan::sdk {
namespace {

using killswitch::KillSwitchRules;

// Answers each request with scripted log lines and one reply; remembers the
// command lists it was sent.
class StandInHelper {
public:
    // How answer() ends a request: Reply sends the value in `reply`, Close drops the connection
    // with no reply, Silent leaves the client to its own timeout, and GarbageReply sends a
    // well-formed frame whose payload is no archive.
    enum class Behaviour { Reply, Close, Silent, GarbageReply };

    explicit StandInHelper(const QString &path) {
        server_.listen(path);
        // The slots run on the test's own thread, so the helper accepts and answers only while
        // that thread processes events.
        QObject::connect(&server_, &QLocalServer::newConnection, [this] {
            while (QLocalSocket *socket = server_.nextPendingConnection()) {
                ++connections;
                ++open;
                QObject::connect(socket, &QLocalSocket::disconnected, socket, [this] { --open; });
                // One reader per connection, owned by the slot that captures it, so a frame that
                // arrives in pieces is kept from one readyRead to the next.
                auto reader = std::make_shared<platform::ServiceFrameReader>();
                QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, reader] {
                    reader->append(socket->readAll());
                    // A single read can hold several frames, as when commands are sent back to
                    // back over a kept connection. The loop ends when no complete frame is left or
                    // the reader reports an error.
                    while (true) {
                        auto next = reader->next();
                        if (!next || !next.value()) return;
                        answer(*socket, *next.value());
                    }
                });
            }
        });
    }

    // With zero, enable and disable succeed and the query answers true, so a test that doesn't set
    // a reply gets the good case.
    QVariant reply = QVariant::fromValue<qint64>(0);
    QStringList logLines;
    Behaviour behaviour = Behaviour::Reply;
    QList<QStringList> received;
    int connections = 0; // accepted so far
    int open = 0;        // not yet closed by the client

private:
    void answer(QLocalSocket &socket, const platform::ServiceFrame &request) {
        // A payload that does not decode is recorded as an empty list, so the size of `received`
        // still counts that request.
        auto decoded = platform::KeyedArchive::unarchive(request.payload, {"NSArray", "NSString"});
        QStringList words;
        if (decoded)
            for (const QVariant &v : decoded.value().toList())
                words.append(v.toString());
        // Recorded before the behaviour is looked at, so a request that is dropped or left
        // unanswered is in the list too.
        received.append(words);
        // Log frames carry request id 0 and go out ahead of the reply, so the client has them by
        // the time the command completes.
        for (const QString &line : logLines)
            socket.write(
                platform::encodeServiceFrame({platform::ServiceFrameKind::LogStdErr, 0, {}, line.toUtf8()}));
        switch (behaviour) {
        case Behaviour::Reply:
            // The reply repeats the request's id, and its value travels as the single element of
            // an archived array.
            socket.write(
                platform::encodeServiceFrame({platform::ServiceFrameKind::Reply,
                                              request.requestId,
                                              {},
                                              platform::KeyedArchive::archive(QVariantList{reply}).value()}));
            break;
        case Behaviour::GarbageReply:
            // Frame kind and request id are right here; the payload alone is bad, which puts the
            // failure in decoding the reply and not in the framing.
            socket.write(platform::encodeServiceFrame(
                {platform::ServiceFrameKind::Reply, request.requestId, {}, "garbage"}));
            break;
        case Behaviour::Close:
            // Pushes out the log lines written above before the connection is closed.
            socket.flush();
            socket.disconnectFromServer();
            break;
        case Behaviour::Silent:
            break;
        }
    }

    // Declared last and so destroyed first: its child sockets go while the counters and lists
    // their slots write to still exist.
    QLocalServer server_;
};

class FirewallManagerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Each test has its own folder and so its own socket. Nothing listens on it until the test
        // constructs a StandInHelper, which is how the tests get a helper that is not running.
        settings.socketPath = dir.filePath(QStringLiteral("helper.sock"));
        // Short, so that a silent helper is reported long before the ten seconds of wait() are
        // over.
        settings.replyTimeout = std::chrono::milliseconds(500);
        // The machine's DHCP lease, as NetworkManager's own client writes it.
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("leases")));
        QFile lease(dir.filePath(QStringLiteral("leases/internal-0b3c-enp1s0.lease")));
        ASSERT_TRUE(lease.open(QIODevice::WriteOnly));
        lease.write("# This is private data. Do not parse.\nADDRESS=192.0.2.2\nSERVER_ADDRESS=192.0.2.1\n");
        // Only this folder is searched, so the leases of the machine running the tests cannot
        // change the expected rules.
        settings.leaseFolders = {dir.filePath(QStringLiteral("leases"))};
    }

    // Waits for a callback to fill the slot and returns a copy, empty after ten seconds.
    // ASSERT_TRUE(wait(x)) therefore says that the callback came, not that the command succeeded;
    // the tests check ok() separately.
    template <class T> std::optional<T> wait(std::optional<T> &slot) {
        vorlan::testing::spinUntil([&] { return slot.has_value(); }, std::chrono::seconds(10));
        return slot;
    }

    QTemporaryDir dir;
    FirewallManagerSettings settings;
};

const QVariant kZero = QVariant::fromValue<qint64>(0);

// The DHCP servers the leases of NetworkManager's client, systemd-networkd and
// dhclient name: the newest lease first, a dhclient file's last lease, only
// IPv4 literals, only lease files.
TEST(DhcpLeases, TheServersTheMachinesLeasesName) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The three good files are 30, 1 and 10 minutes old. The three with age 0 would head the
    // result if they were accepted: one has a shortened address, one has text after the address,
    // and one has a good address in a file that is not a lease.
    const struct {
        const char *path;
        const char *text;
        int ageMinutes;
    } files[] = {
        {"nm/internal-7f1e-wlp2s0.lease", "ADDRESS=192.0.2.2\nSERVER_ADDRESS=192.0.2.1\nROUTER=192.0.2.1\n", 30},
        {"dhcp/dhclient.enp1s0.leases",
         "lease {\n  interface \"enp1s0\";\n  option dhcp-server-identifier 10.0.0.1;\n}\n"
         "lease {\n  interface \"enp1s0\";\n  option dhcp-server-identifier 10.0.0.254;\n}\n",
         1},
        {"networkd/leases/3", "# This is private data. Do not parse.\nSERVER_ADDRESS=172.16.0.1\n", 10},
        {"nm/internal-0000-eth9.lease", "SERVER_ADDRESS=127.1\n", 0},
        {"nm/internal-0001-eth8.lease", "SERVER_ADDRESS=192.0.2.1; drop\n", 0},
        {"nm/NetworkManager.state", "SERVER_ADDRESS=198.51.100.1\n", 0},
    };
    for (const auto &f : files) {
        const QString path = dir.filePath(QString::fromLatin1(f.path));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(f.text);
        file.flush(); // written before its time is set
        // The files are written within moments of each other, so their ages are set by hand to
        // give the sort a definite order.
        file.setFileTime(QDateTime::currentDateTime().addSecs(-60 * f.ageMinutes),
                         QFileDevice::FileModificationTime);
    }
    const QStringList folders{dir.filePath("nm"), dir.filePath("networkd/leases"), dir.filePath("dhcp")};
    EXPECT_EQ(dhcpServersInUse(folders), (QStringList{"10.0.0.254", "172.16.0.1", "192.0.2.1"}));
    // The limit applies after sorting: the one address left is the newest, although its folder is
    // the last searched.
    EXPECT_EQ(dhcpServersInUse(folders, 1), QStringList{"10.0.0.254"});
    // A folder that does not exist adds nothing and is no error, as a machine rarely has all of
    // these clients.
    EXPECT_TRUE(dhcpServersInUse({dir.filePath("missing")}).isEmpty());
}

TEST_F(FirewallManagerFixture, EnableSendsTheGeneratedRulesAndMapsTheReply) {
    StandInHelper helper(settings.socketPath);
    helper.logLines = {"connectWithPaths - - - enableFirewall", "enableFirewall"};
    FirewallManager manager(settings);
    QStringList logged;
    manager.setLogHandler([&](const QString &line) { logged.append(line); });

    // No error code means success. The string in the last case is a properly archived reply of the
    // wrong type, which has to read as BadReply and not as a failed command.
    struct Case {
        QVariant reply;
        std::optional<int> errorCode;
    } cases[] = {{kZero, std::nullopt},
                 {QVariant::fromValue<qint64>(1), FirewallManager::CommandFailed},
                 {QVariant::fromValue<qint64>(-1), FirewallManager::CommandFailed},
                 {QVariant::fromValue<qint64>(-3), FirewallManager::RulesRefused},
                 {QVariant(QStringLiteral("1.0.0")), FirewallManager::BadReply}};
    for (const auto &c : cases) {
        helper.reply = c.reply;
        std::optional<Status> result;
        // The callback writes to a local of this iteration, so the wait below has to see it run
        // before the next case starts.
        manager.enableFirewall("10.77.0.2", "UDP", 1194, [&](Status s) { result = s; });
        ASSERT_TRUE(wait(result)) << qPrintable(c.reply.toString());
        EXPECT_EQ(result->ok(), !c.errorCode.has_value()) << qPrintable(c.reply.toString());
        if (c.errorCode) EXPECT_EQ(result->error().code, *c.errorCode) << qPrintable(c.reply.toString());
    }
    // Five cases, five requests: a failed command is not sent a second time.
    ASSERT_EQ(helper.received.size(), 5);
    // The second word is the whole rule text, compared with what KillSwitchRules builds for the
    // same server and the DHCP server from the fixture's lease.
    EXPECT_EQ(helper.received.front(),
              (QStringList{"enableFirewall",
                           KillSwitchRules::build("10.77.0.2", "UDP", 1194, {"192.0.2.1"}).value()}));
    // The helper repeats its two lines for each request, so only the first two logged are
    // compared.
    EXPECT_EQ(logged.mid(0, 2), helper.logLines);
}

TEST_F(FirewallManagerFixture, DisableAndQuery) {
    StandInHelper helper(settings.socketPath);
    FirewallManager manager(settings);

    std::optional<Status> disabled;
    manager.disableFirewall([&](Status s) { disabled = s; });
    ASSERT_TRUE(wait(disabled));
    EXPECT_TRUE(disabled->ok());

    // The query reads 0 as enabled and 1 as not enabled, so 1 is an ordinary answer here although
    // it means CommandFailed for enableFirewall. `error` counts only where `enabled` is empty.
    struct Case {
        QVariant reply;
        std::optional<bool> enabled;
        int error = 0;
    } cases[] = {{kZero, true},
                 {QVariant::fromValue<qint64>(1), false},
                 {QVariant::fromValue<qint64>(-1), std::nullopt, FirewallManager::CommandFailed},
                 // Another user's rules: neither "loaded" (no dialog) nor "none".
                 {QVariant::fromValue<qint64>(-4), std::nullopt, FirewallManager::NotYours}};
    for (const auto &c : cases) {
        helper.reply = c.reply;
        std::optional<Result<bool>> answer;
        manager.isAnyFirewallEnabled([&](Result<bool> r) { answer = r; });
        ASSERT_TRUE(wait(answer));
        // Has to stop the test on a mismatch, since the lines below read either the value or the
        // error on the strength of it.
        ASSERT_EQ(answer->ok(), c.enabled.has_value());
        if (c.enabled) EXPECT_EQ(answer->value(), *c.enabled);
        if (!c.enabled) EXPECT_EQ(answer->error().code, c.error);
    }
    // Both commands travel as a single word without arguments.
    EXPECT_EQ(helper.received.mid(0, 2), (QList<QStringList>{{"disableFirewall"}, {"isAnyFirewallEnabled"}}));
}

TEST_F(FirewallManagerFixture, HelperFailuresAreErrors) {
    // No helper exists yet, so the first command finds no socket. The same manager is used again
    // once the helper listens, which shows that the early failure does not stick.
    FirewallManager manager(settings);
    std::optional<Status> result;
    manager.disableFirewall([&](Status s) { result = s; });
    ASSERT_TRUE(wait(result));
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().code, FirewallManager::HelperUnavailable);
    EXPECT_EQ(result->error().domain, QLatin1String(FirewallManager::kErrorDomain));

    StandInHelper helper(settings.socketPath);
    const std::pair<StandInHelper::Behaviour, int> cases[] = {
        {StandInHelper::Behaviour::Close, FirewallManager::HelperDisconnected},
        {StandInHelper::Behaviour::Silent, FirewallManager::HelperTimedOut},
        {StandInHelper::Behaviour::GarbageReply, FirewallManager::BadReply}};
    for (const auto &[behaviour, code] : cases) {
        helper.behaviour = behaviour;
        // Without the reset, wait() would return at once with the previous case's result.
        result.reset();
        manager.disableFirewall([&](Status s) { result = s; });
        ASSERT_TRUE(wait(result));
        ASSERT_FALSE(result->ok());
        EXPECT_EQ(result->error().code, code);
    }
}

TEST_F(FirewallManagerFixture, KeptConnectionCarriesEveryCommandAndComesBackAfterADrop) {
    StandInHelper helper(settings.socketPath);
    FirewallManager manager(settings);
    manager.setKeepConnected(true);
    // Both ends are checked because the client can count as connected before the helper has taken
    // the connection from its queue.
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return manager.isKeptConnectionUp() && helper.open == 1; },
                                           std::chrono::seconds(10)));

    std::optional<Status> enabled;
    std::optional<Status> disabled;
    std::optional<Result<bool>> any;
    // The three commands are issued without waiting in between, so they are outstanding together
    // on the one connection, and each callback has to get its own answer.
    manager.enableFirewall("10.77.0.2", "UDP", 1194, [&](Status s) { enabled = s; });
    manager.disableFirewall([&](Status s) { disabled = s; });
    manager.isAnyFirewallEnabled([&](Result<bool> r) { any = r; });
    ASSERT_TRUE(wait(enabled) && wait(disabled) && wait(any));
    EXPECT_TRUE(enabled->ok() && disabled->ok() && any->ok() && any->value());
    EXPECT_EQ(helper.received.size(), 3);
    EXPECT_EQ(helper.connections, 1) << "the commands went over one connection";

    // The kept connection's failures read as a fresh connection's; a drop
    // is followed by a new connection.
    const std::pair<StandInHelper::Behaviour, int> cases[] = {
        {StandInHelper::Behaviour::Silent, FirewallManager::HelperTimedOut},
        {StandInHelper::Behaviour::GarbageReply, FirewallManager::BadReply},
        {StandInHelper::Behaviour::Close, FirewallManager::HelperDisconnected}};
    for (const auto &[behaviour, code] : cases) {
        // Each command has to start with the connection up, or it would test the lack of a
        // connection instead of the scripted behaviour.
        ASSERT_TRUE(vorlan::testing::spinUntil([&] { return manager.isKeptConnectionUp(); },
                                               std::chrono::seconds(10)));
        helper.behaviour = behaviour;
        std::optional<Status> result;
        manager.disableFirewall([&](Status s) { result = s; });
        ASSERT_TRUE(wait(result)) << code;
        ASSERT_FALSE(result->ok()) << code;
        EXPECT_EQ(result->error().code, code);
    }
    // Set back before the wait so that the command sent further down is answered again.
    helper.behaviour = StandInHelper::Behaviour::Reply;
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return manager.isKeptConnectionUp() && helper.open == 1; },
                                           std::chrono::seconds(10)))
        << "no new connection after the helper closed the kept one";
    EXPECT_EQ(helper.connections, 2);

    // Off: the connection is closed, so the helper may quit; commands still work.
    manager.setKeepConnected(false);
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return helper.open == 0; }, std::chrono::seconds(10)));
    std::optional<Status> later;
    // With nothing kept open, this command needs a connection of its own, and the last check shows
    // that it is not kept afterwards.
    manager.disableFirewall([&](Status s) { later = s; });
    ASSERT_TRUE(wait(later));
    EXPECT_TRUE(later->ok());
    EXPECT_FALSE(manager.isKeptConnectionUp());
}

TEST_F(FirewallManagerFixture, TurningTheKeptConnectionOffLetsACommandOnItFinish) {
    // A logout turns the kill switch off while its lift is on the way.
    StandInHelper helper(settings.socketPath);
    FirewallManager manager(settings);
    manager.setKeepConnected(true);
    ASSERT_TRUE(
        vorlan::testing::spinUntil([&] { return manager.isKeptConnectionUp(); }, std::chrono::seconds(10)));
    std::optional<Status> lifted;
    manager.disableFirewall([&](Status s) { lifted = s; });
    // No events are processed between the two calls, so the helper cannot have answered yet: the
    // command is still under way when the connection is given up.
    manager.setKeepConnected(false);
    ASSERT_TRUE(wait(lifted));
    // The message is read only if the expectation fails, so error() is not touched on a good
    // result.
    EXPECT_TRUE(lifted->ok()) << lifted->error().message.toStdString();
    // Still 1: the command finished where it started and was not repeated over a second
    // connection.
    EXPECT_EQ(helper.connections, 1);
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return helper.open == 0; }, std::chrono::seconds(10)))
        << "closed once the command had its answer";
}

TEST_F(FirewallManagerFixture, KeptConnectionWithoutAHelperStillSaysItIsNotRunning) {
    FirewallManager manager(settings);
    manager.setKeepConnected(true);
    std::optional<Status> result;
    // The command reports the missing helper instead of being held back until a retry succeeds.
    manager.disableFirewall([&](Status s) { result = s; });
    ASSERT_TRUE(wait(result));
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().code, FirewallManager::HelperUnavailable);

    // A helper that appears later is found by the retries.
    StandInHelper helper(settings.socketPath);
    ASSERT_TRUE(
        vorlan::testing::spinUntil([&] { return manager.isKeptConnectionUp(); }, std::chrono::seconds(10)));
    result.reset();
    manager.disableFirewall([&](Status s) { result = s; });
    ASSERT_TRUE(wait(result));
    EXPECT_TRUE(result->ok());
    // The command used the connection that the retry had made and did not open another.
    EXPECT_EQ(helper.connections, 1);
}

TEST_F(FirewallManagerFixture, BadServerAddressSendsNothing) {
    StandInHelper helper(settings.socketPath);
    FirewallManager manager(settings);
    std::optional<Status> result;
    // A valid address followed by more text. The error carries the domain of KillSwitchRules, so
    // the refusal comes from building the rules, before the helper is involved.
    manager.enableFirewall("10.0.0.1; flush ruleset", "UDP", 1194, [&](Status s) { result = s; });
    ASSERT_TRUE(wait(result));
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().domain, QLatin1String(KillSwitchRules::kErrorDomain));
    // Gives a request that was sent by mistake the chance to arrive; without it the list could be
    // empty just because nothing had been read yet.
    QCoreApplication::processEvents();
    EXPECT_TRUE(helper.received.isEmpty());
}

// The application names only the address and the protocol: the port is the
// one the SDK dialled, and without a matching connection nothing is loaded.
TEST_F(FirewallManagerFixture, PortComesFromTheCurrentConnection) {
    StandInHelper helper(settings.socketPath);
    FirewallManager manager(settings);
    // Installed before the shared instance is created, so that the instance is the fake whose
    // details are set below.
    const auto fakeOf = fake::FakeKyrelManager::install();
    KyrelManager::sharedInstanceWithKyrelConfiguration({});
    KyrelConnectionDetails details;
    details.serverIp = "10.77.0.2";
    details.serverPort = 443;
    details.protocol = KyrelProtocol::withProtocol("TCP");
    fakeOf()->setDetailsForTest(details);

    // Address and protocol both have to match the connection: the second case differs only in
    // protocol, the third only in address.
    struct Case {
        const char *address, *protocol;
        bool loaded;
    } cases[] = {{"10.77.0.2", "TCP", true}, {"10.77.0.2", "UDP", false}, {"10.77.0.3", "TCP", false}};
    for (const auto &c : cases) {
        // Emptied for each case, so that the checks below see this case's request alone.
        helper.received.clear();
        std::optional<Status> result;
        manager.enableFirewall(c.address, c.protocol, [&](Status s) { result = s; });
        ASSERT_TRUE(wait(result));
        EXPECT_EQ(result->ok(), c.loaded) << c.address << " " << c.protocol;
        if (c.loaded) {
            ASSERT_EQ(helper.received.size(), 1);
            // Port 443 comes from the connection's details, as the call above passes no port.
            EXPECT_EQ(helper.received.front().at(1),
                      KillSwitchRules::build("10.77.0.2", "TCP", 443, {"192.0.2.1"}).value());
        } else {
            // Without a matching connection there is no port to use, and the command fails as it
            // would for an invalid one.
            EXPECT_EQ(result->error().code, KillSwitchRules::InvalidPort);
            QCoreApplication::processEvents();
            EXPECT_TRUE(helper.received.isEmpty());
        }
    }
    // The shared instance and the factory belong to the whole process, so both are put back or
    // later tests would meet the fake.
    KyrelManager::resetSharedInstance();
    KyrelManager::setFactory(nullptr);
}

TEST_F(FirewallManagerFixture, CallsFromOtherThreadsCompleteOnTheManagersThread) {
    StandInHelper helper(settings.socketPath);
    FirewallManager manager(settings);
    std::optional<Status> result;
    QThread *completedOn = nullptr;
    std::thread caller([&] {
        manager.enableFirewall("10.77.0.2", "TCP", 443, [&](Status s) {
            // Set before `result`, because wait() stops as soon as `result` has a value. The
            // manager lives on the test's thread, where both are also read, so no lock is needed.
            completedOn = QThread::currentThread();
            result = s;
        });
    });
    // The calling thread has ended before the helper can answer, since the helper needs events on
    // this thread. The completion therefore cannot depend on the caller still running.
    caller.join();
    ASSERT_TRUE(wait(result));
    EXPECT_TRUE(result->ok());
    EXPECT_EQ(completedOn, manager.thread());
}

// Fake systemctl and pkexec that record their arguments and exit with the
// status kept in a file named after the (base name of the) first argument.
class UnitFixture : public FirewallManagerFixture {
protected:
    void SetUp() override {
        FirewallManagerFixture::SetUp();
        // Both tools are replaced by scripts in the test's folder, so no test touches the
        // machine's units or opens a dialog.
        settings.systemctlPath = script(QStringLiteral("systemctl"));
        settings.pkexecPath = script(QStringLiteral("pkexec"));
    }

    QString script(const QString &name) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // Each run adds a line such as "systemctl is-active --quiet <unit>" to `calls`, then looks
        // for a status file. For pkexec, whose first argument is the path of systemctl, that is
        // status-pkexec-systemctl. Without such a file the script exits with 0. Both markers are
        // filled in by one arg() call, so a percent sign in the folder's path is not taken for a
        // marker.
        file.write(QStringLiteral(
                       "#!/bin/sh\nd='%1'\necho \"%2 $*\" >> \"$d/calls\"\n"
                       "f=\"$d/status-%2-$(basename \"$1\")\"\n[ -f \"$f\" ] && exit $(cat \"$f\")\nexit 0\n")
                       .arg(dir.path(), name)
                       .toUtf8());
        // Linux refuses to execute a file that is still open for writing, and the text has to be
        // complete on disk before the first run.
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    // The status holds for later runs too, until it is written again; opening the file for writing
    // replaces the old number.
    void setStatus(const QString &tool, const QString &firstArgument, int status) {
        QFile file(dir.filePath(QStringLiteral("status-%1-%2").arg(tool, firstArgument)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::number(status));
    }

    // One entry per run of a fake tool, in the order of the runs. No file means that none has run,
    // which gives an empty list.
    QStringList calls() {
        QFile file(dir.filePath(QStringLiteral("calls")));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Empty if the callback did not come in time, which is why the tests check `result` before
    // they look into it.
    std::optional<Status> prepare(FirewallManager &manager) {
        std::optional<Status> result;
        manager.prepareHelperTool([&](Status s) { result = s; });
        return wait(result);
    }
};

TEST_F(UnitFixture, PrepareEnablesTheSocketUnitOnlyWhenItIsNotListening) {
    const QString unit = settings.socketUnit;
    {
        // No status is set yet, so is-active exits with 0: the unit counts as listening and
        // nothing is enabled.
        FirewallManager manager(settings);
        auto result = prepare(manager);
        ASSERT_TRUE(result && result->ok());
        EXPECT_EQ(calls(), QStringList{"systemctl is-active --quiet " + unit});
    }
    // Clears the record so that the next block sees only its own runs.
    QFile::remove(dir.filePath(QStringLiteral("calls")));
    // systemctl exits with 3 for a unit that is not active. The status stays in force for the
    // blocks that follow.
    setStatus(QStringLiteral("systemctl"), QStringLiteral("is-active"), 3);
    {
        settings.elevate = true;
        FirewallManager manager(settings);
        auto result = prepare(manager);
        ASSERT_TRUE(result && result->ok());
        // The fake pkexec only records its arguments and does not run systemctl, so there is no
        // third line for the enable itself.
        EXPECT_EQ(calls(), (QStringList{"systemctl is-active --quiet " + unit,
                                        "pkexec " + settings.systemctlPath + " enable --now " + unit}));
    }
    QFile::remove(dir.filePath(QStringLiteral("calls")));
    {
        // Without elevation the same enable command goes straight to systemctl. It has no status
        // file of its own and succeeds, while is-active still exits with 3.
        settings.elevate = false;
        FirewallManager manager(settings);
        auto result = prepare(manager);
        ASSERT_TRUE(result && result->ok());
        EXPECT_EQ(calls(),
                  (QStringList{"systemctl is-active --quiet " + unit, "systemctl enable --now " + unit}));
    }
    // The user dismissed the authorisation dialog.
    setStatus(QStringLiteral("pkexec"), QStringLiteral("systemctl"), 126);
    {
        settings.elevate = true;
        FirewallManager manager(settings);
        auto result = prepare(manager);
        ASSERT_TRUE(result && !result->ok());
        EXPECT_EQ(result->error().code, FirewallManager::InstallFailed);
    }
}

TEST_F(UnitFixture, InstalledMeansTheSocketUnitIsEnabled) {
    FirewallManager manager(settings);
    // Answers directly, without a callback, and only asks: is-enabled is the one command recorded.
    EXPECT_TRUE(manager.isHelperToolInstalled());
    EXPECT_EQ(calls(), QStringList{"systemctl is-enabled --quiet " + settings.socketUnit});
    setStatus(QStringLiteral("systemctl"), QStringLiteral("is-enabled"), 1);
    // The same manager gives a different answer once the status changes, so the first answer was
    // not remembered.
    EXPECT_FALSE(manager.isHelperToolInstalled());
    settings.systemctlPath = dir.filePath(QStringLiteral("missing"));
    // A systemctl that cannot be started counts as not installed.
    EXPECT_FALSE(FirewallManager(settings).isHelperToolInstalled());
}

} // namespace
} // namespace vorlan::sdk
