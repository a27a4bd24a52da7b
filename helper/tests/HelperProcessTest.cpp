// The helper program end to end on a temporary socket, with signed copies of
// the helper and of a test client, and a fake nft.
#include "FakeTools.h"
#include "Signing.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vorlan::helper {
namespace {

using testing::copyExecutable;
using testing::FakeTool;
using testing::TestSigner;

const QByteArray kRules = "table inet vorlan_killswitch\n"
                          "delete table inet vorlan_killswitch\n"
                          "table inet vorlan_killswitch {\n"
                          "\tchain output {\n"
                          "\t\ttype filter hook output priority filter; policy drop;\n"
                          "\t\toifname \"lo\" accept\n"
                          "\t}\n"
                          "}\n";

struct ClientRun {
    int exitCode = -1;
    QList<QJsonObject> messages;
    QStringList logLines() const {
        QStringList lines;
        for (const auto &m : messages)
            if (m.value("kind").toString() == QLatin1String("stderr"))
                lines.append(m.value("text").toString());
        return lines;
    }
    QJsonValue reply(int id) const {
        for (const auto &m : messages)
            if (m.value("kind").toString() == QLatin1String("reply") && m.value("id").toInt() == id)
                return m.value("value");
        return QJsonValue(QJsonValue::Undefined);
    }
};

class HelperProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        helperPath = dir.filePath(QStringLiteral("com.vorlan.vpn.mac.helpertool"));
        clientPath = dir.filePath(QStringLiteral("client"));
        unsignedClientPath = dir.filePath(QStringLiteral("unsigned-client"));
        ASSERT_TRUE(copyExecutable(QStringLiteral(HELPER_PROGRAM), helperPath));
        ASSERT_TRUE(copyExecutable(QStringLiteral(HELPER_TEST_CLIENT), clientPath));
        ASSERT_TRUE(copyExecutable(QStringLiteral(HELPER_TEST_CLIENT), unsignedClientPath));
        ASSERT_TRUE(signer.sign(helperPath));
        ASSERT_TRUE(signer.sign(clientPath));
        ASSERT_TRUE(signer.writePublicKey(dir.filePath(QStringLiteral("signer.pub"))));
        socketPath = dir.filePath(QStringLiteral("helper.sock"));
        anchorPath = dir.filePath(QStringLiteral("etc/anchor"));
        rulesPath = dir.filePath(QStringLiteral("rules.nft"));
        QFile rules(rulesPath);
        ASSERT_TRUE(rules.open(QIODevice::WriteOnly));
        rules.write(kRules);
    }

    void TearDown() override {
        if (helper.state() != QProcess::NotRunning) {
            helper.kill();
            helper.waitForFinished(3000);
        }
    }

    QStringList helperArguments(bool withSocket = true) const {
        QStringList args{QStringLiteral("--signer-key"),  dir.filePath(QStringLiteral("signer.pub")),
                         QStringLiteral("--nft"),         nft.path(),
                         QStringLiteral("--anchor-file"), anchorPath,
                         QStringLiteral("--systemctl"),   QStringLiteral("/bin/false")};
        if (withSocket) args << QStringLiteral("--socket") << socketPath;
        return args;
    }

    void startHelper() {
        helper.start(helperPath, helperArguments());
        ASSERT_TRUE(helper.waitForStarted(5000));
        ASSERT_TRUE(vorlan::testing::spinUntil([&] { return QFile::exists(socketPath); }));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(socketPath).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666u) << "desktop users must be able to connect";
    }

    ClientRun runClient(const QString &program, const QStringList &args) {
        QProcess client;
        client.start(program, args);
        ClientRun run;
        if (!client.waitForFinished(30000)) {
            client.kill();
            client.waitForFinished();
            return run;
        }
        run.exitCode = client.exitCode();
        for (const QByteArray &line : client.readAllStandardOutput().split('\n'))
            if (!line.isEmpty()) run.messages.append(QJsonDocument::fromJson(line).object());
        return run;
    }

    QStringList helperLog() {
        return QString::fromUtf8(helper.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Waits for the helper to exit; returns the milliseconds it took.
    qint64 waitForHelperExit(int limitMs) {
        QElapsedTimer timer;
        timer.start();
        if (!helper.waitForFinished(limitMs)) return -1;
        return timer.elapsed();
    }

    QTemporaryDir dir;
    TestSigner signer;
    FakeTool nft;
    QProcess helper;
    QString helperPath, clientPath, unsignedClientPath, socketPath, anchorPath, rulesPath;
};

TEST_F(HelperProcess, ServesASignedClientAndQuitsAboutASecondAfterItLeaves) {
    startHelper();
    const ClientRun run =
        runClient(clientPath, {socketPath, "getVersion", "--", "enableFirewall", "@" + rulesPath});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.reply(1), QJsonValue(QStringLiteral("1.0.0")));
    EXPECT_EQ(run.reply(2), QJsonValue(0));
    EXPECT_EQ(run.logLines(), (QStringList{"connectWithPaths - - - getVersion",
                                           "connectWithPaths - - - CFBundleShortVersionString ",
                                           "connectWithPaths - - - enableFirewall", "enableFirewall",
                                           "- - - writeFirewallRules - - - "}));
    EXPECT_EQ(nft.calls(), QStringList{"-f|" + anchorPath + "|"});
    QFile anchor(anchorPath);
    ASSERT_TRUE(anchor.open(QIODevice::ReadOnly));
    EXPECT_EQ(anchor.readAll(), kRules);

    const qint64 took = waitForHelperExit(5000);
    ASSERT_GE(took, 0) << "the helper did not quit after its last client left";
    EXPECT_LE(took, 2500);
    RecordProperty("quit_after_last_client_ms", static_cast<int>(took));
    EXPECT_FALSE(QFile::exists(socketPath)) << "a socket the helper made itself is removed";
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(helper.exitCode(), 0);
    EXPECT_EQ(helperLog(),
              (QStringList{"@Helper Init", "@Helper run", "@Helper listener(_ listener: NSXPCListener",
                           "@Helper self.isValid(connection YES"}));
}

TEST_F(HelperProcess, RefusesAnUnsignedClientAndKeepsRunning) {
    startHelper();
    const ClientRun refused = runClient(unsignedClientPath, {socketPath, "getVersion"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.logLines().isEmpty());
    EXPECT_FALSE(helper.waitForFinished(2500)) << "a refused caller must not end the helper";
    EXPECT_EQ(helperLog(),
              (QStringList{"@Helper Init", "@Helper run", "@Helper listener(_ listener: NSXPCListener",
                           "@Helper Code signing check failed with error",
                           "@Helper self.isValid(connection false"}));

    const ClientRun accepted = runClient(clientPath, {socketPath, "isAnyFirewallEnabled"});
    EXPECT_EQ(accepted.reply(1), QJsonValue(0));
    EXPECT_GE(waitForHelperExit(5000), 0);
}

TEST_F(HelperProcess, StaysWhileAnotherClientIsConnected) {
    startHelper();
    QProcess holder;
    holder.start(clientPath, {QStringLiteral("--hold"), QStringLiteral("3000"), socketPath,
                              QStringLiteral("getVersion")});
    ASSERT_TRUE(holder.waitForReadyRead(10000)); // connected and answered
    const ClientRun quick = runClient(clientPath, {socketPath, "getVersion"});
    EXPECT_EQ(quick.reply(1), QJsonValue(QStringLiteral("1.0.0")));
    EXPECT_FALSE(helper.waitForFinished(1500)) << "one client is still connected";
    ASSERT_TRUE(holder.waitForFinished(10000));
    EXPECT_GE(waitForHelperExit(5000), 0);
}

TEST_F(HelperProcess, LogLinesGoToTheLastAcceptedClient) {
    startHelper();
    // A connects first and sends later; B connects in between and stays.
    QProcess first;
    first.start(clientPath, {QStringLiteral("--delay"), QStringLiteral("1500"), socketPath,
                             QStringLiteral("getVersion")});
    ASSERT_TRUE(first.waitForStarted(5000));
    QThread::msleep(300);
    QProcess last;
    last.start(clientPath,
               {QStringLiteral("--hold"), QStringLiteral("3000"), socketPath, QStringLiteral("getVersion")});
    ASSERT_TRUE(first.waitForFinished(15000));
    ASSERT_TRUE(last.waitForFinished(15000));
    auto parse = [](QProcess &p) {
        ClientRun run;
        run.exitCode = p.exitCode();
        for (const QByteArray &line : p.readAllStandardOutput().split('\n'))
            if (!line.isEmpty()) run.messages.append(QJsonDocument::fromJson(line).object());
        return run;
    };
    const ClientRun a = parse(first);
    const ClientRun b = parse(last);
    EXPECT_EQ(a.reply(1), QJsonValue(QStringLiteral("1.0.0")));
    EXPECT_TRUE(a.logLines().isEmpty());
    EXPECT_EQ(b.reply(1), QJsonValue(QStringLiteral("1.0.0")));
    const QStringList once{"connectWithPaths - - - getVersion",
                           "connectWithPaths - - - CFBundleShortVersionString "};
    EXPECT_EQ(b.logLines(), once + once);
    EXPECT_GE(waitForHelperExit(5000), 0);
}

TEST_F(HelperProcess, DoesNotQuitWhileACommandIsRunning) {
    // nft takes a while; the client leaves without waiting for the reply.
    const QString marker = dir.filePath(QStringLiteral("nft-finished"));
    const QString slowNft = FakeTool::writeScript(dir.path(), QStringLiteral("slow-nft"),
                                                  QStringLiteral("sleep 2.5\ntouch '%1'\n").arg(marker));
    QStringList args = helperArguments();
    args[args.indexOf(QStringLiteral("--nft")) + 1] = slowNft;
    helper.start(helperPath, args);
    ASSERT_TRUE(helper.waitForStarted(5000));
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return QFile::exists(socketPath); }));
    EXPECT_EQ(runClient(clientPath, {"--no-wait", socketPath, "disableFirewall"}).exitCode, 0);
    ASSERT_GE(waitForHelperExit(10000), 0);
    EXPECT_TRUE(QFile::exists(marker)) << "the helper quit before its command had ended";
}

TEST_F(HelperProcess, TakesItsListeningSocketFromSocketActivation) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    std::memcpy(address.sun_path, path.constData(), path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 8), 0);

    // The shell sets LISTEN_PID to its own id and then becomes the helper.
    helper.setChildProcessModifier([listener] { ::dup2(listener, 3); });
    QStringList quoted;
    for (const QString &arg : helperArguments(false))
        quoted << "'" + arg + "'";
    helper.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("export LISTEN_PID=$$ LISTEN_FDS=1; exec '%1' %2")
                                            .arg(helperPath, quoted.join(' '))});
    ASSERT_TRUE(helper.waitForStarted(5000));
    ::close(listener);
    const ClientRun run = runClient(clientPath, {socketPath, "getVersion"});
    EXPECT_EQ(run.reply(1), QJsonValue(QStringLiteral("1.0.0")));
    EXPECT_GE(waitForHelperExit(5000), 0);
    // The socket belongs to systemd: it stays for the next start.
    EXPECT_TRUE(QFile::exists(socketPath)) << "the helper removed the socket it was handed";
}

} // namespace
} // namespace vorlan::helper
