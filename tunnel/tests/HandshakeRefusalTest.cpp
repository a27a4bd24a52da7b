// Servers that refuse the handshake, set up as their manuals set them up
// (openvpn: its own certificate authority, a server certificate, tls-crypt or
// tls-auth or tls-crypt-v2, "server" mode; strongSwan: swanctl.conf with a
// certificate, EAP secrets and a pool), run on loopback in a network
// namespace of the test's own: each refusal ends the start with the error
// that names it, long before the connection's time-out, where the client
// alone would wait for it. The time each took is printed.
#include "tunnel/OpenVPNAdapter.h"
#include "tunnel/ikev2/IkeAdapter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>
#include <sched.h>
#include <unistd.h>

namespace vorlan::tunnel {
namespace {

constexpr int kTimeoutSeconds = 20;

bool run(const QStringList &argv, const QString &dir = {}) {
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(argv.first(), argv.mid(1));
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Records what the adapter reports.
class Recorder : public OpenVPNClientDelegate {
public:
    void configureTunnel(const std::optional<TunnelNetworkSettings> &,
                         SettingsCompletion completion) override {
        completion(std::nullopt);
    }
    void handleError(const ProviderError &e) override { error = e; }
    void handleEvent(const QString &event, const QString &) override {
        if (event == QLatin1String("CONNECTED")) connected = true;
    }
    void handleClockTick() override {}
    void handleLogMessage(const QString &line) override { log << line; }

    std::optional<ProviderError> error;
    bool connected = false;
    QStringList log;
};

class HandshakeRefusal : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (::geteuid() != 0) {
            skipReason_ = "needs root for a network namespace of its own";
            return;
        }
        for (const char *tool : {"/usr/sbin/openvpn", "/usr/bin/openssl"})
            if (!QFile::exists(tool)) skipReason_ = std::string(tool) + " is not installed";
        if (!skipReason_.empty()) return;
        // Every child of this thread (openvpn, both ends) lives in it; it
        // goes when the test's process ends.
        if (::unshare(CLONE_NEWNET) != 0 || !run({"ip", "link", "set", "lo", "up"})) {
            skipReason_ = "no network namespace of its own";
            return;
        }
        pki_ = std::make_unique<QTemporaryDir>();
        if (!makePki(pki_->path())) setupError_ = "the certificates were not made";
    }
    static void TearDownTestSuite() { pki_.reset(); }
    void SetUp() override {
        if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
        ASSERT_TRUE(setupError_.empty()) << setupError_;
    }

    // As the manual's examples: an authority, a server certificate (and one
    // of another name, one from another authority, one for clients only),
    // a client certificate, the control-channel keys.
    static bool makePki(const QString &dir) {
        const auto ca = [&](const QString &name) {
            return run({"openssl",
                        "req",
                        "-x509",
                        "-newkey",
                        "ec",
                        "-pkeyopt",
                        "ec_paramgen_curve:prime256v1",
                        "-nodes",
                        "-keyout",
                        name + ".key",
                        "-out",
                        name + ".crt",
                        "-days",
                        "2",
                        "-subj",
                        "/CN=" + name,
                        "-addext",
                        "basicConstraints=critical,CA:TRUE",
                        "-addext",
                        "keyUsage=critical,keyCertSign,cRLSign"},
                       dir);
        };
        const auto cert = [&](const QString &name, const QString &authority, const QString &usage,
                              const QString &altName = {}) {
            QFile ext(dir + "/" + name + ".ext");
            if (!ext.open(QIODevice::WriteOnly)) return false;
            ext.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyAgreement\n"
                      "extendedKeyUsage=" +
                      usage.toLatin1() +
                      "\nsubjectAltName=DNS:" + (altName.isEmpty() ? name : altName).toLatin1() + "\n");
            ext.close();
            return run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name},
                       dir) &&
                   run({"openssl", "x509", "-req", "-in", name + ".csr", "-CA", authority + ".crt", "-CAkey",
                        authority + ".key", "-CAcreateserial", "-out", name + ".crt", "-days", "2",
                        "-extfile", name + ".ext"},
                       dir);
        };
        const QString openvpn = "/usr/sbin/openvpn";
        return ca("ca") && ca("otherca") && cert("server", "ca", "serverAuth") &&
               cert("wrongname", "ca", "serverAuth") && cert("clientonly", "ca", "clientAuth") &&
               cert("othercaserver", "otherca", "serverAuth", "server") &&
               cert("client", "ca", "clientAuth") && run({openvpn, "--genkey", "secret", "ta.key"}, dir) &&
               run({openvpn, "--genkey", "secret", "other-ta.key"}, dir) &&
               run({openvpn, "--genkey", "tls-crypt-v2-server", "v2-server.key"}, dir) &&
               run({openvpn, "--genkey", "tls-crypt-v2-client", "v2-client.key", "--tls-crypt-v2",
                    "v2-server.key"},
                   dir) &&
               run({openvpn, "--genkey", "tls-crypt-v2-server", "v2-other-server.key"}, dir) &&
               run({openvpn, "--genkey", "tls-crypt-v2-client", "v2-other-client.key", "--tls-crypt-v2",
                    "v2-other-server.key"},
                   dir);
    }

    static QByteArray file(const QString &name) {
        QFile f(pki_->path() + "/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static inline std::string skipReason_, setupError_;
    static inline std::unique_ptr<QTemporaryDir> pki_;
};

struct Server {
    QString certificate = "server";
    QByteArray controlKey = "tls-crypt ta.key"; // the line naming the server's key
    QByteArray extra;                           // more lines
};

struct Client {
    QByteArray controlKeyBlock = "tls-crypt"; // inline block holding the key file below
    QString controlKeyFile = "ta.key";
    QByteArray extra;
};

TEST_F(HandshakeRefusal, EachRefusalEndsTheStartAtOnceWithWhatWasRefused) {
    struct Case {
        const char *name;
        const char *proto; // "udp" or "tcp"
        Server server;
        Client client;
        int code; // 0: connects
        QString says;
        int timeoutSeconds = kTimeoutSeconds;
    };
    using E = OpenVPNAdapterError;
    const Case cases[] = {
        {"a server that is all right", "udp", {}, {}, 0, {}},
        {"a server certificate of another name",
         "udp",
         {"wrongname", "tls-crypt ta.key", {}},
         {},
         int(E::ServerNotVerified),
         "does not carry the name the profile expects"},
        {"a server certificate from another authority",
         "udp",
         {"othercaserver", "tls-crypt ta.key", {}},
         {},
         int(E::ServerNotVerified),
         "not from the profile's certificate authority"},
        {"a certificate for clients only",
         "udp",
         {"clientonly", "tls-crypt ta.key", {}},
         {},
         int(E::ServerNotVerified),
         "not one for a server"},
        {"a server that takes TLS 1.3 only",
         "udp",
         {"server", "tls-crypt ta.key", "tls-version-min 1.3\n"},
         {"tls-crypt", "ta.key", "tls-version-max 1.2\n"},
         int(E::HandshakeRefused),
         "TLS version"},
        {"a client that takes TLS 1.3 only",
         "udp",
         {"server", "tls-crypt ta.key", "tls-version-max 1.2\n"},
         {"tls-crypt", "ta.key", "tls-version-min 1.3\n"},
         int(E::HandshakeRefused),
         "TLS version"},
        {"another tls-crypt key",
         "tcp",
         {},
         {"tls-crypt", "other-ta.key", {}},
         int(E::HandshakeRefused),
         "tls-crypt, tls-auth or tls-crypt-v2 key is likely not the server's"},
        {"another tls-auth key",
         "tcp",
         {"server", "tls-auth ta.key 0", {}},
         {"tls-auth", "other-ta.key", "key-direction 1\n"},
         int(E::HandshakeRefused),
         "tls-crypt, tls-auth or tls-crypt-v2 key is likely not the server's"},
        {"a tls-crypt-v2 key of another server",
         "tcp",
         {"server", "tls-crypt-v2 v2-server.key", {}},
         {"tls-crypt-v2", "v2-other-client.key", {}},
         int(E::HandshakeRefused),
         "tls-crypt, tls-auth or tls-crypt-v2 key is likely not the server's"},
        // The server drops what its key does not open without a word: over
        // UDP that is all a client sees of a server that is not there either.
        {"another tls-crypt key over UDP",
         "udp",
         {},
         {"tls-crypt", "other-ta.key", {}},
         int(E::ConnectionTimeout),
         "key may not be the server's",
         4},
    };
    quint16 port = 11940;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++port;
        const bool tcp = QByteArray(c.proto) == "tcp";
        // The server's configuration as the manual writes it.
        const QByteArray serverConf =
            "port " + QByteArray::number(port) + "\nproto " + (tcp ? "tcp-server" : "udp") +
            "\nlocal 127.0.0.1\ndev tun\nca ca.crt\ncert " + c.server.certificate.toLatin1() + ".crt\nkey " +
            c.server.certificate.toLatin1() + ".key\ndh none\n" + c.server.controlKey +
            "\nserver 10.8.0.0 255.255.255.0\ntopology subnet\nkeepalive 10 120\n"
            "persist-key\npersist-tun\nverb 3\n" +
            c.server.extra;
        QFile conf(pki_->path() + "/server.conf");
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly | QIODevice::Truncate) && conf.write(serverConf) > 0);
        conf.close();
        QProcess server;
        server.setWorkingDirectory(pki_->path());
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start("/usr/sbin/openvpn", {"--config", "server.conf"});
        ASSERT_TRUE(server.waitForStarted(5000));
        QByteArray serverLog;
        QDeadlineTimer ready(10000);
        while (!serverLog.contains("Initialization Sequence Completed") && !ready.hasExpired() &&
               server.state() == QProcess::Running)
            if (server.waitForReadyRead(100)) serverLog += server.readAll();
        ASSERT_TRUE(serverLog.contains("Initialization Sequence Completed")) << serverLog.toStdString();

        // The client's profile as the manual's client.conf, everything inline.
        const QByteArray profile = "client\ndev tun\nproto " + QByteArray(tcp ? "tcp-client" : "udp") +
                                   "\nremote 127.0.0.1 " + QByteArray::number(port) +
                                   "\nnobind\nremote-cert-tls server\nverify-x509-name server name\n<ca>\n" +
                                   file("ca.crt") + "</ca>\n<cert>\n" + file("client.crt") +
                                   "</cert>\n<key>\n" + file("client.key") + "</key>\n<" +
                                   c.client.controlKeyBlock + ">\n" + file(c.client.controlKeyFile) + "</" +
                                   c.client.controlKeyBlock + ">\n" + c.client.extra;
        QTemporaryDir folders;
        OpenVPNAdapter::Options options;
        options.privateDirParents = {folders.path()};
        OpenVPNAdapter adapter(options);
        Recorder recorder;
        adapter.setDelegate(&recorder);
        OpenVPNConfiguration config;
        config.fileContent = profile;
        config.settings = {{"verb", "5"}};
        config.connectionTimeoutSeconds = c.timeoutSeconds;
        QElapsedTimer clock;
        clock.start();
        const auto applied = adapter.applyConfiguration(config);
        ASSERT_FALSE(applied)
            << applied->userInfo.value(kOpenVPNAdapterErrorMessageKey).toString().toStdString();
        ASSERT_FALSE(adapter.provideCredentials({"alice", "unused"}));
        adapter.connect();
        QDeadlineTimer deadline((kTimeoutSeconds + 5) * 1000);
        while (!recorder.error && !recorder.connected && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        const qint64 took = clock.elapsed();
        std::cout << "[ time     ] " << c.name << ": " << took << " ms" << std::endl;
        const QString said = recorder.error
                                 ? recorder.error->userInfo.value(kOpenVPNAdapterErrorMessageKey).toString()
                                 : QString();
        if (c.code == 0) {
            EXPECT_TRUE(recorder.connected) << said.toStdString() << "\n"
                                            << recorder.log.join('\n').right(3000).toStdString();
        } else {
            ASSERT_TRUE(recorder.error) << recorder.log.join('\n').right(3000).toStdString();
            EXPECT_EQ(recorder.error->error.code, c.code) << said.toStdString();
            EXPECT_TRUE(said.contains(c.says)) << said.toStdString();
            // Loosely: far inside the time-out, which is what openvpn alone would take.
            if (c.code != int(E::ConnectionTimeout)) EXPECT_LT(took, kTimeoutSeconds * 1000 / 2);
        }
        adapter.setDelegate(nullptr);
        adapter.disconnect();
        server.terminate();
        if (!server.waitForFinished(5000)) server.kill();
        server.waitForFinished(2000);
    }
}

// A strongSwan responder as its documentation sets one up: strongswan.conf,
// swanctl.conf with the server's certificate and key, EAP secrets and a pool,
// loaded with swanctl. charon runs in a mount namespace with a /run of its
// own (its pid file and socket are fixed there).
class StrongSwanServer {
public:
    ~StrongSwanServer() {
        charon_.terminate();
        if (!charon_.waitForFinished(5000)) charon_.kill();
        charon_.waitForFinished(2000);
    }
    bool start(const QString &pki, const QString &certificate, const QByteArray &identity,
               const QByteArray &connectionExtra, const QByteArray &remoteAuth, QByteArray *log) {
        dir_ = std::make_unique<QTemporaryDir>();
        const QString d = dir_->path();
        for (const char *sub : {"x509", "private", "x509ca"})
            QDir(d).mkpath(sub);
        const bool copied = QFile::copy(pki + "/" + certificate + ".crt", d + "/x509/server.crt") &&
                            QFile::copy(pki + "/" + certificate + ".key", d + "/private/server.key") &&
                            QFile::copy(pki + "/ca.crt", d + "/x509ca/ca.crt");
        const QByteArray conf = "charon {\n  load = nonce random openssl kdf pem pkcs1 pkcs8 x509 pubkey "
                                "constraints kernel-netlink "
                                "socket-default vici eap-identity eap-mschapv2 attr\n  install_routes = no\n"
                                "  plugins {\n    vici {\n      socket = unix://" +
                                d.toLatin1() +
                                "/charon.vici\n    }\n  }\n"
                                "  filelog {\n    stderr {\n      default = 1\n    }\n  }\n}\n";
        const QByteArray swanctl =
            "connections {\n  rw {\n    local_addrs = 127.0.0.1\n    pools = rw_pool\n" + connectionExtra +
            "    local {\n      auth = pubkey\n      certs = server.crt\n      id = " + identity +
            "\n    }\n"
            "    remote {\n      auth = " +
            remoteAuth +
            "\n      eap_id = %any\n    }\n"
            "    children {\n      net {\n        local_ts = 0.0.0.0/0\n      }\n    }\n"
            "  }\n}\npools {\n  rw_pool {\n    addrs = 10.10.0.0/24\n  }\n}\n"
            "secrets {\n  eap-alice {\n    id = alice\n    secret = \"right password\"\n  }\n}\n";
        for (const auto &[name, text] :
             {std::pair{"strongswan.conf", conf}, std::pair{"swanctl.conf", swanctl}}) {
            QFile f(d + "/" + name);
            if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) return false;
        }
        if (!copied) return false;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("STRONGSWAN_CONF", d + "/strongswan.conf");
        charon_.setProcessEnvironment(environment);
        charon_.setProcessChannelMode(QProcess::MergedChannels);
        charon_.start("unshare",
                      {"-m", "sh", "-c",
                       "mount --make-rprivate / && mount -t tmpfs tmpfs /run && exec /usr/lib/ipsec/charon"});
        QDeadlineTimer ready(10000);
        while (!QFile::exists(d + "/charon.vici") && !ready.hasExpired() &&
               charon_.state() != QProcess::NotRunning)
            charon_.waitForReadyRead(100);
        QProcess load;
        environment.insert("SWANCTL_DIR", d);
        load.setProcessEnvironment(environment);
        load.setProcessChannelMode(QProcess::MergedChannels);
        load.start("swanctl",
                   {"--load-all", "--file", d + "/swanctl.conf", "--uri", "unix://" + d + "/charon.vici"});
        const bool loaded = load.waitForFinished(10000) && load.exitCode() == 0;
        *log = charon_.readAll() + load.readAll();
        return loaded;
    }

    QByteArray log() {
        charon_.waitForReadyRead(200);
        return charon_.readAll();
    }

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QProcess charon_;
};

TEST_F(HandshakeRefusal, IkeRefusalsEndTheStartAtOnceWithWhatWasRefused) {
    if (!QFile::exists("/usr/lib/ipsec/charon") || QStandardPaths::findExecutable("swanctl").isEmpty())
        GTEST_SKIP() << "strongSwan's charon or swanctl is not installed";
    using E = ikev2::IkeAdapterError;
    struct Case {
        const char *name;
        QString certificate;
        QByteArray identity; // the server's own, as its configuration names it
        QByteArray connectionExtra;
        QByteArray remoteAuth;
        QString password;
        int code;
        QString says; // in the error's detail: charon's line
    } cases[] = {
        // The server has no identity of the name the client asks for.
        {"a server of another identity",
         "wrongname",
         "wrongname",
         {},
         "eap-mschapv2",
         "right password",
         int(E::ServerNotAuthenticated),
         "AUTHENTICATION_FAILED"},
        {"a server from another authority",
         "othercaserver",
         "server",
         {},
         "eap-mschapv2",
         "right password",
         int(E::ServerNotAuthenticated),
         "CN=othercaserver"},
        {"a server that wants a certificate of the client",
         "server",
         "server",
         {},
         "pubkey",
         "right password",
         int(E::ServerNotAuthenticated),
         "AUTHENTICATION_FAILED"},
        {"a server that takes none of our algorithms", "server", "server",
         "    proposals = aes128-sha1-modp1024\n", "eap-mschapv2", "right password", int(E::ProposalRefused),
         "NO_PROPOSAL_CHOSEN"},
        {"a wrong password",
         "server",
         "server",
         {},
         "eap-mschapv2",
         "wrong password",
         int(E::AuthenticationFailed),
         "EAP"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StrongSwanServer server;
        QByteArray serverLog;
        ASSERT_TRUE(server.start(pki_->path(), c.certificate, c.identity, c.connectionExtra, c.remoteAuth,
                                 &serverLog))
            << serverLog.toStdString();
        const QJsonObject json{{"server", "127.0.0.1"},
                               {"remoteId", "server"},
                               {"ca", QString::fromLatin1(file("ca.crt"))},
                               {"eap", "mschapv2"}};
        ikev2::IkeAdapter adapter;
        Recorder recorder;
        adapter.setDelegate(&recorder);
        OpenVPNConfiguration config;
        config.fileContent = QJsonDocument(json).toJson(QJsonDocument::Compact);
        config.connectionTimeoutSeconds = kTimeoutSeconds;
        ASSERT_FALSE(adapter.applyConfiguration(config));
        ASSERT_FALSE(adapter.provideCredentials({"alice", c.password}));
        QElapsedTimer clock;
        clock.start();
        adapter.connect();
        QDeadlineTimer deadline((kTimeoutSeconds + 5) * 1000);
        while (!recorder.error && !recorder.connected && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        const qint64 took = clock.elapsed();
        std::cout << "[ time     ] " << c.name << ": " << took << " ms" << std::endl;
        ASSERT_TRUE(recorder.error) << recorder.log.join('\n').right(3000).toStdString();
        const QString said = recorder.error->userInfo.value(kOpenVPNAdapterErrorMessageKey).toString();
        EXPECT_EQ(recorder.error->error.code, c.code)
            << said.toStdString() << "\n"
            << recorder.log.join('\n').right(3000).toStdString() << "\nserver:\n"
            << server.log().right(3000).toStdString();
        EXPECT_TRUE(said.contains(c.says)) << said.toStdString();
        EXPECT_LT(took, kTimeoutSeconds * 1000 / 2);
        adapter.setDelegate(nullptr);
        adapter.disconnect();
    }
}

} // namespace
} // namespace vorlan::tunnel
