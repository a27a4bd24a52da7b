// Servers that refuse the handshake, set up as their manuals set them up
// (openvpn: its own certificate authority, a server certificate, tls-crypt or
// tls-auth or tls-crypt-v2, "server" mode; strongSwan: swanctl.conf with a
// certificate, EAP secrets and a pool), run on loopback in a network
// namespace of the test's own: each refusal ends the start with the error
// that names it, long before the connection's time-out, where the client
// alone would wait for it. The time each took is printed; each case bounds
// it, loosely, where the refusal is the server's answer rather than a
// time-out. A slow link (a delay line on loopback) must not be taken for a
// refusal.
#include "tunnel/OpenVPNAdapter.h"
#include "tunnel/ikev2/IkeAdapter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <sched.h>
#include <unistd.h>

namespace vorlan::tunnel {
namespace {

// Used as the time-out of a case that sets none of its own. Both tests stop waiting 5 s later, at
// 25 s, so an adapter that ends only by its time-out still gets to report that error, and the IKE
// test takes half of this as its upper bound.
constexpr int kTimeoutSeconds = 20;

// Blocks until the command ends, for at most 30 s. A command that cannot start, is still running
// by then, crashes or exits non-zero gives false. `argv` must hold at least the program's name; an
// empty `dir` leaves the child in the test's own working directory.
bool run(const QStringList &argv, const QString &dir = {}) {
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(argv.first(), argv.mid(1));
    // The exit status is looked at before the exit code, because after a crash the code means
    // nothing.
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Records what the adapter reports.
class Recorder : public OpenVPNClientDelegate {
public:
    // Answers from inside the call and applies none of the settings, so the adapter is not left
    // waiting for its completion and no interface or route is touched by the recorder.
    void configureTunnel(const std::optional<TunnelNetworkSettings> &,
                         SettingsCompletion completion) override {
        completion(std::nullopt);
    }
    // A later error replaces an earlier one. The tests look only after a round of the event loop,
    // so they see the last error of that round.
    void handleError(const ProviderError &e) override { error = e; }
    // Just the event named exactly CONNECTED counts. The flag is never cleared, so a connection
    // lost again within the same round still ends the wait as connected.
    void handleEvent(const QString &event, const QString &) override {
        if (event == QLatin1String("CONNECTED")) connected = true;
    }
    void handleClockTick() override {}
    // Kept in full during a case; the tests print the last 3000 characters of it when a check
    // fails.
    void handleLogMessage(const QString &line) override { log << line; }

    // Empty until the adapter reports a failure. Together with `connected` it is what ends the
    // tests' wait loops.
    std::optional<ProviderError> error;
    bool connected = false;
    QStringList log;
};

class HandshakeRefusal : public ::testing::Test {
protected:
    // Runs once for the suite and leaves its verdict in two strings that SetUp reads before each
    // test: `skipReason_` when the machine lacks something the tests need, `setupError_` when the
    // preparation itself failed. Each early return leaves `pki_` null.
    static void SetUpTestSuite() {
        if (::geteuid() != 0) {
            skipReason_ = "needs root for a network namespace of its own";
            return;
        }
        // Both tools are looked for without stopping, so if both are absent the reason names
        // openssl, the later one.
        for (const char *tool : {"/usr/sbin/openvpn", "/usr/bin/openssl"})
            if (!QFile::exists(tool)) skipReason_ = std::string(tool) + " is not installed";
        if (!skipReason_.empty()) return;
        // Every child of this thread (openvpn, both ends) lives in it; it
        // goes when the test's process ends.
        if (::unshare(CLONE_NEWNET) != 0 || !run({"ip", "link", "set", "lo", "up"})) {
            // A new network namespace starts with its loopback down, and the servers and clients
            // here meet on 127.0.0.1. The `ip` command runs only once `unshare` has succeeded, so
            // it acts on the new namespace's loopback and not on the machine's.
            skipReason_ = "no network namespace of its own";
            return;
        }
        // Made only after the checks above have passed. The folder holds the keys and certificates
        // of both tests and is also the working directory of the OpenVPN servers.
        pki_ = std::make_unique<QTemporaryDir>();
        // From here on a failure is no longer a lack of the machine, so it is recorded as an error
        // and fails the tests instead of skipping them.
        if (!makePki(pki_->path())) setupError_ = "the certificates were not made";
    }
    // Deletes the folder with its keys. If the suite was skipped the pointer is null and this does
    // nothing.
    static void TearDownTestSuite() { pki_.reset(); }
    // A skip or a fatal failure here keeps googletest from running the test's body, which is why
    // the bodies may use `pki_` without checking it for null.
    void SetUp() override {
        if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
        ASSERT_TRUE(setupError_.empty()) << setupError_;
    }

    // As the manual's examples: an authority, a server certificate (and one
    // of another name, one from another authority, one for clients only),
    // a client certificate, the control-channel keys.
    static bool makePki(const QString &dir) {
        // Makes a self-signed authority valid for two days, as `name.key` and `name.crt`. The
        // explicit CA constraint and the certificate-signing usage are what let a verifier accept
        // certificates signed by it.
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
        // Makes a key and a certificate signed by `authority`, whose files must exist already.
        // `usage` becomes the extended key usage, the point on which the clients-only certificate
        // fails. The DNS name is `name` unless `altName` is given: `othercaserver` has that as its
        // common name but carries `server` as its DNS name, so in the IKE test its identity fits
        // and only its authority is wrong.
        const auto cert = [&](const QString &name, const QString &authority, const QString &usage,
                              const QString &altName = {}) {
            QFile ext(dir + "/" + name + ".ext");
            if (!ext.open(QIODevice::WriteOnly)) return false;
            ext.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyAgreement\n"
                      "extendedKeyUsage=" +
                      usage.toLatin1() +
                      "\nsubjectAltName=DNS:" + (altName.isEmpty() ? name : altName).toLatin1() + "\n");
            // Closed before openssl runs, since what was written may still sit in the file's
            // buffer until then.
            ext.close();
            // First a key with a signing request, then the signature. The extensions are handed
            // over in the second step through the `.ext` file, because signing a request this way
            // does not take them from the request by default.
            return run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name},
                       dir) &&
                   run({"openssl", "x509", "-req", "-in", name + ".csr", "-CA", authority + ".crt", "-CAkey",
                        authority + ".key", "-CAcreateserial", "-out", name + ".crt", "-days", "2",
                        "-extfile", name + ".ext"},
                       dir);
        };
        const QString openvpn = "/usr/sbin/openvpn";
        // The chain stops at the first failure and its order matters: the authorities come before
        // the certificates they sign, and each tls-crypt-v2 server key before the client key that
        // is wrapped with it. The two client keys are thus bound to different server keys, which
        // gives the case of a key from another server.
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

    // A file that cannot be opened gives an empty array and no error, so a mistyped name would
    // show up as an empty inline block in the client's profile.
    static QByteArray file(const QString &name) {
        QFile f(pki_->path() + "/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Both empty means the suite may run. They are static because they are filled once and read
    // before each test.
    static inline std::string skipReason_, setupError_;
    static inline std::unique_ptr<QTemporaryDir> pki_;
};

// A slow link on loopback: every datagram, or every piece of a TCP stream and
// its end, passes `oneWayMs` late in each direction. Runs on the test's
// event loop.
class SlowLink {
public:
    // Over UDP `front_` faces the client and `back_` the server, so the server sees the link as
    // its only peer. Over TCP a listening socket takes the client's side. The system picks the
    // ports the link is reached at, hence `port()`.
    SlowLink(bool tcp, quint16 serverPort, int oneWayMs) : serverPort_(serverPort), oneWayMs_(oneWayMs) {
        timer_.setSingleShot(true);
        // Qt's default timer may be off by about 5 percent of its interval; the precise type keeps
        // the delay close to what the case asks for.
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { runDue(); });
        if (tcp) {
            tcpServer_.listen(QHostAddress::LocalHost);
            QObject::connect(&tcpServer_, &QTcpServer::newConnection, [this] { accept(); });
        } else {
            front_.bind(QHostAddress::LocalHost);
            back_.bind(QHostAddress::LocalHost);
            QObject::connect(&front_, &QUdpSocket::readyRead, [this] {
                while (front_.hasPendingDatagrams()) {
                    const QNetworkDatagram datagram = front_.receiveDatagram();
                    // Replies go to whichever port sent last, so a link carries one UDP client at
                    // a time. The server speaks only when spoken to, so the port is known before
                    // the first reply passes.
                    client_ = datagram.senderPort();
                    // The bytes are copied into the closure, because the datagram is gone by the
                    // time the delayed work runs.
                    later([this, data = datagram.data()] {
                        back_.writeDatagram(data, QHostAddress::LocalHost, serverPort_);
                    });
                }
            });
            QObject::connect(&back_, &QUdpSocket::readyRead, [this] {
                while (back_.hasPendingDatagrams())
                    later([this, data = back_.receiveDatagram().data()] {
                        front_.writeDatagram(data, QHostAddress::LocalHost, client_);
                    });
            });
        }
    }
    // Whether the TCP side listens tells which kind of link this is, since it is never started for
    // UDP. The client's profile must name this port instead of the server's.
    quint16 port() const { return tcpServer_.isListening() ? tcpServer_.serverPort() : front_.localPort(); }

private:
    // Gives each accepted client a connection of its own to the server. The new socket is a child
    // of `tcpServer_` and goes with it.
    void accept() {
        while (QTcpSocket *client = tcpServer_.nextPendingConnection()) {
            auto *server = new QTcpSocket(&tcpServer_);
            // Its handshake is the link's too: written data waits for it.
            later([this, server] { server->connectToHost(QHostAddress::LocalHost, serverPort_); });
            // The delayed connect was queued before these handlers exist, and the queue keeps its
            // order, so the connect runs before the first write to that socket.
            pipe(client, server);
            pipe(server, client);
        }
    }
    // Handles one direction; the two calls in `accept()` make the link work both ways. Data is
    // read at once and written late. A close goes through the same queue, behind the data read
    // before it, so the far side gets those bytes first and then the end of the stream.
    void pipe(QTcpSocket *from, QTcpSocket *to) {
        QObject::connect(from, &QTcpSocket::readyRead,
                         [this, from, to] { later([to, data = from->readAll()] { to->write(data); }); });
        QObject::connect(from, &QTcpSocket::disconnected,
                         [this, to] { later([to] { to->disconnectFromHost(); }); });
    }
    // The delay is the same for each entry, so appending keeps `due_` sorted by time and no search
    // is needed. A running timer is left alone because it already waits for an older entry. With
    // 150 ms, work queued at 1000 and 1040 is due at 1150 and 1190: the timer fires for the first,
    // and `runDue()` sets it again for the remaining 40 ms.
    void later(std::function<void()> work) {
        due_.push_back({clock_.elapsed() + oneWayMs_, std::move(work)});
        if (!timer_.isActive()) timer_.start(oneWayMs_);
    }
    void runDue() {
        while (!due_.empty() && due_.front().first <= clock_.elapsed()) {
            // The entry is taken out of the queue before it runs, because the work may cause a
            // signal that calls `later()` and changes the deque.
            const auto work = std::move(due_.front().second);
            due_.pop_front();
            work();
        }
        // Time passes between the loop's check and this line, so the difference can fall below
        // zero; it is held at 0, which fires on the next round of the event loop.
        if (!due_.empty()) timer_.start(int(std::max<qint64>(0, due_.front().first - clock_.elapsed())));
    }

    quint16 serverPort_;
    int oneWayMs_;
    // Started while the member is initialised, as `later()` reads it from the first packet on. It
    // is monotonic on this platform, so a change of the system's time does not reorder the queue.
    QElapsedTimer clock_ = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // The queue, the clock and the timer are declared before the sockets and so are destroyed
    // after them. A socket that reports its close while being destroyed can still call `later()`
    // on live members.
    std::deque<std::pair<qint64, std::function<void()>>> due_;
    QTimer timer_;
    QTcpServer tcpServer_;
    QUdpSocket front_, back_;
    quint16 client_ = 0;
};

// The defaults describe a server that the default `Client` can connect to, so a case states only
// where it departs from them. `certificate` is the base name of both the `.crt` and the `.key`
// file.
struct Server {
    QString certificate = "server";
    QByteArray controlKey = "tls-crypt ta.key"; // the line naming the server's key
    QByteArray extra;                           // more lines
};

// The block's name has to fit the server's `controlKey` line. For tls-auth the two ends also need
// opposite directions: the server's line ends in 0 and the client's `extra` says `key-direction
// 1`.
struct Client {
    QByteArray controlKeyBlock = "tls-crypt"; // inline block holding the key file below
    QString controlKeyFile = "ta.key";
    QByteArray extra;
    bool closedPort = false; // the profile names a port nothing listens at
};

// Each case writes a server configuration, starts openvpn with it, waits until it serves, then
// runs the adapter in this process against it until it connects, fails or the deadline passes. A
// case with a delay puts a `SlowLink` between the two. The outcome, the error's code and text and
// the time taken are then compared with the case.
TEST_F(HandshakeRefusal, EachRefusalEndsTheStartAtOnceWithWhatWasRefused) {
    struct Case {
        const char *name;
        const char *proto; // "udp" or "tcp"
        Server server;
        Client client;
        int code; // 0: connects
        // A part of the error's message, not the whole. It is checked only where `code` is not 0.
        QString says;
        qint64 withinMs = 0;   // the refusal comes this soon (0: no bound)
        int oneWayDelayMs = 0; // a slow link between the two
        int timeoutSeconds = kTimeoutSeconds;
    };
    using E = OpenVPNAdapterError;
    const QString otherKey = "tls-crypt, tls-auth or tls-crypt-v2 key is likely not the server's";
    // Members left out at the end of a case keep their defaults. The three numbers that may close
    // a case are the bound, the one-way delay and the time-out: `6000, 0, 4` means no slow link
    // and a time-out of 4 s, with 2 s to spare before the bound is broken.
    const Case cases[] = {
        {"a server that is all right", "udp", {}, {}, 0, {}},
        {"a server that is all right, over TCP", "tcp", {}, {}, 0, {}},
        // 300 ms a round trip: its silences are not refusals.
        {"a server that is all right over a slow link", "udp", {}, {}, 0, {}, 0, 150},
        {"a server that is all right over a slow link, over TCP", "tcp", {}, {}, 0, {}, 0, 150},
        {"a server certificate of another name",
         "udp",
         {"wrongname", "tls-crypt ta.key", {}},
         {},
         int(E::ServerNotVerified),
         "does not carry the name the profile expects",
         2000},
        {"a server certificate from another authority",
         "udp",
         {"othercaserver", "tls-crypt ta.key", {}},
         {},
         int(E::ServerNotVerified),
         "not from the profile's certificate authority",
         2000},
        {"a certificate for clients only",
         "udp",
         {"clientonly", "tls-crypt ta.key", {}},
         {},
         int(E::ServerNotVerified),
         "not one for a server",
         2000},
        // Over UDP the server says nothing, not even an acknowledgement: the
        // silence counts once openvpn's retransmission (2 to 3 s later) went
        // unanswered too.
        {"a server that takes TLS 1.3 only",
         "udp",
         {"server", "tls-crypt ta.key", "tls-version-min 1.3\n"},
         {"tls-crypt", "ta.key", "tls-version-max 1.2\n"},
         int(E::HandshakeRefused),
         "TLS version",
         4500},
        {"a client that takes TLS 1.3 only",
         "udp",
         {"server", "tls-crypt ta.key", "tls-version-max 1.2\n"},
         {"tls-crypt", "ta.key", "tls-version-min 1.3\n"},
         int(E::HandshakeRefused),
         "TLS version",
         4500},
        // Three of its round trips longer, still well inside the time-out.
        {"a server that takes TLS 1.3 only, over a slow link",
         "udp",
         {"server", "tls-crypt ta.key", "tls-version-min 1.3\n"},
         {"tls-crypt", "ta.key", "tls-version-max 1.2\n"},
         int(E::HandshakeRefused),
         "TLS version",
         6000,
         150},
        // Over TCP the server closes the connection: twice is its answer.
        {"a server that takes TLS 1.3 only, over TCP",
         "tcp",
         {"server", "tls-crypt ta.key", "tls-version-min 1.3\n"},
         {"tls-crypt", "ta.key", "tls-version-max 1.2\n"},
         int(E::HandshakeRefused),
         "TLS version",
         2000},
        {"a client that takes TLS 1.3 only, over TCP",
         "tcp",
         {"server", "tls-crypt ta.key", "tls-version-max 1.2\n"},
         {"tls-crypt", "ta.key", "tls-version-min 1.3\n"},
         int(E::HandshakeRefused),
         "TLS version",
         2000},
        {"another tls-crypt key",
         "tcp",
         {},
         {"tls-crypt", "other-ta.key", {}},
         int(E::HandshakeRefused),
         otherKey,
         2000},
        {"another tls-auth key",
         "tcp",
         {"server", "tls-auth ta.key 0", {}},
         {"tls-auth", "other-ta.key", "key-direction 1\n"},
         int(E::HandshakeRefused),
         otherKey,
         2000},
        {"a tls-crypt-v2 key of another server",
         "tcp",
         {"server", "tls-crypt-v2 v2-server.key", {}},
         {"tls-crypt-v2", "v2-other-client.key", {}},
         int(E::HandshakeRefused),
         otherKey,
         2000},
        {"another tls-crypt key over a slow link, over TCP",
         "tcp",
         {},
         {"tls-crypt", "other-ta.key", {}},
         int(E::HandshakeRefused),
         otherKey,
         3000,
         150},
        // The server drops what its key does not open without a word: over
        // UDP that is all a client sees of a server that is not there either.
        {"another tls-crypt key over UDP",
         "udp",
         {},
         {"tls-crypt", "other-ta.key", {}},
         int(E::ConnectionTimeout),
         "key may not be the server's",
         6000,
         0,
         4},
        // Its address answers that nothing listens there: the key is not to blame.
        {"no server at the port over UDP",
         "udp",
         {},
         {"tls-crypt", "ta.key", {}, true},
         int(E::ConnectionTimeout),
         "nothing listens at its port",
         6000,
         0,
         4},
    };
    // Raised before use, so the first case gets 11941. A port of its own keeps a case clear of
    // connections that linger on the previous one's.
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
        // The same file is overwritten for each case, which works because the previous server has
        // ended by then.
        QFile conf(pki_->path() + "/server.conf");
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly | QIODevice::Truncate) && conf.write(serverConf) > 0);
        conf.close();
        QProcess server;
        server.setWorkingDirectory(pki_->path());
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start("/usr/sbin/openvpn", {"--config", "server.conf"});
        ASSERT_TRUE(server.waitForStarted(5000));
        QByteArray serverLog;
        // Waits up to 10 s for the line openvpn prints once it is serving. A client started sooner
        // could find nothing listening and report that instead of the refusal under test. The loop
        // also ends if the server exits, and the check below then prints its output.
        QDeadlineTimer ready(10000);
        while (!serverLog.contains("Initialization Sequence Completed") && !ready.hasExpired() &&
               server.state() == QProcess::Running)
            if (server.waitForReadyRead(100)) serverLog += server.readAll();
        ASSERT_TRUE(serverLog.contains("Initialization Sequence Completed")) << serverLog.toStdString();

        // Created only for cases with a delay. It is declared before the adapter, so it outlives
        // the client that talks through it.
        std::optional<SlowLink> slowLink;
        if (c.oneWayDelayMs > 0) slowLink.emplace(tcp, port, c.oneWayDelayMs);
        // The client's profile as the manual's client.conf, everything inline.
        const QByteArray profile =
            "client\ndev tun\nproto " + QByteArray(tcp ? "tcp-client" : "udp") + "\nremote 127.0.0.1 " +
            QByteArray::number(c.client.closedPort ? port + 1000
                               : slowLink          ? slowLink->port()
                                                   : port) +
            "\nnobind\nremote-cert-tls server\nverify-x509-name server name\n<ca>\n" + file("ca.crt") +
            "</ca>\n<cert>\n" + file("client.crt") + "</cert>\n<key>\n" + file("client.key") + "</key>\n<" +
            c.client.controlKeyBlock + ">\n" + file(c.client.controlKeyFile) + "</" +
            c.client.controlKeyBlock + ">\n" + c.client.extra;
        QTemporaryDir folders;
        OpenVPNAdapter::Options options;
        // Puts the adapter's private folders under a temporary one, which is declared before the
        // adapter and removed after it.
        options.privateDirParents = {folders.path()};
        OpenVPNAdapter adapter(options);
        Recorder recorder;
        adapter.setDelegate(&recorder);
        OpenVPNConfiguration config;
        config.fileContent = profile;
        config.settings = {{"verb", "5"}};
        config.connectionTimeoutSeconds = c.timeoutSeconds;
        QElapsedTimer clock;
        // Started before the configuration is applied, so the printed and bounded time includes
        // that preparation as well as the connection.
        clock.start();
        const auto applied = adapter.applyConfiguration(config);
        // What comes back is an optional error: empty means the profile was accepted.
        ASSERT_FALSE(applied)
            << applied->userInfo.value(kOpenVPNAdapterErrorMessageKey).toString().toStdString();
        ASSERT_FALSE(adapter.provideCredentials({"alice", "unused"}));
        adapter.connect();
        // Reckoned from the common time-out and not from the case's own, so it is also long enough
        // for the cases that time out after 4 s.
        QDeadlineTimer deadline((kTimeoutSeconds + 5) * 1000);
        // The recorder and the slow link live on this thread, and the link's timer and sockets
        // move only while events are processed here. A blocking wait would stop the link's
        // traffic.
        while (!recorder.error && !recorder.connected && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        const qint64 took = clock.elapsed();
        std::cout << "[ time     ] " << c.name << ": " << took << " ms" << std::endl;
        const QString said = recorder.error
                                 ? recorder.error->userInfo.value(kOpenVPNAdapterErrorMessageKey).toString()
                                 : QString();
        // A case that should connect fails on an error and also on the deadline passing with no
        // event at all; in the latter `said` is empty and the log has to explain it.
        if (c.code == 0) {
            EXPECT_TRUE(recorder.connected) << said.toStdString() << "\n"
                                            << recorder.log.join('\n').right(3000).toStdString();
        } else {
            // Fatal, unlike the checks after it, because they read the error's contents.
            ASSERT_TRUE(recorder.error) << recorder.log.join('\n').right(3000).toStdString();
            EXPECT_EQ(recorder.error->error.code, c.code) << said.toStdString();
            EXPECT_TRUE(said.contains(c.says)) << said.toStdString();
            if (c.withinMs > 0) EXPECT_LT(took, c.withinMs);
        }
        // The recorder is declared after the adapter and so is destroyed first. Detaching it also
        // keeps whatever the disconnect reports from changing the recorded result.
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
    // Runs before the members are destroyed, so charon still has its folder while it shuts down.
    // If it was never started, these calls have nothing to act on.
    ~StrongSwanServer() {
        charon_.terminate();
        if (!charon_.waitForFinished(5000)) charon_.kill();
        charon_.waitForFinished(2000);
    }
    // Returns true once swanctl has loaded the whole configuration. `log` is written only if that
    // point is reached; when a file could not be copied or written it is left as it was.
    // `connectionExtra` is inserted into the connection's section and has to be whole lines.
    bool start(const QString &pki, const QString &certificate, const QByteArray &identity,
               const QByteArray &connectionExtra, const QByteArray &remoteAuth, QByteArray *log) {
        dir_ = std::make_unique<QTemporaryDir>();
        const QString d = dir_->path();
        // The folder names are the ones swanctl searches below its directory for certificates,
        // private keys and authorities.
        for (const char *sub : {"x509", "private", "x509ca"})
            QDir(d).mkpath(sub);
        // Whichever certificate a case names is stored as `server`, so the configuration below can
        // refer to `server.crt` each time. The result is looked at only after the two
        // configuration files are written.
        const bool copied = QFile::copy(pki + "/" + certificate + ".crt", d + "/x509/server.crt") &&
                            QFile::copy(pki + "/" + certificate + ".key", d + "/private/server.key") &&
                            QFile::copy(pki + "/ca.crt", d + "/x509ca/ca.crt");
        // The control socket is moved into this server's own folder, where `start()` waits for it.
        // Logging to stderr is what brings charon's messages into `log()`.
        const QByteArray conf = "charon {\n  load = nonce random openssl kdf pem pkcs1 pkcs8 x509 pubkey "
                                "constraints kernel-netlink "
                                "socket-default vici eap-identity eap-mschapv2 attr\n  install_routes = no\n"
                                "  plugins {\n    vici {\n      socket = unix://" +
                                d.toLatin1() +
                                "/charon.vici\n    }\n  }\n"
                                "  filelog {\n    stderr {\n      default = 1\n    }\n  }\n}\n";
        // The one EAP secret belongs to `alice`, the name the client gives. The case with the
        // wrong password differs from this text; the others send exactly it, so their refusal has
        // another cause.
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
        // Set in the environment that both charon and, further down, swanctl are started with.
        environment.insert("STRONGSWAN_CONF", d + "/strongswan.conf");
        charon_.setProcessEnvironment(environment);
        charon_.setProcessChannelMode(QProcess::MergedChannels);
        // The mounts are made private first, so the empty /run stays inside the new namespace and
        // does not cover the machine's. `unshare` and the shell's `exec` replace themselves with
        // the next program, so the process that the destructor terminates is charon itself.
        charon_.start("unshare",
                      {"-m", "sh", "-c",
                       "mount --make-rprivate / && mount -t tmpfs tmpfs /run && exec /usr/lib/ipsec/charon"});
        // The socket's appearance shows that charon can take its configuration. If charon exits or
        // 10 s pass, the code still goes on to swanctl, whose failure then makes `start()` return
        // false with both outputs in `log`.
        QDeadlineTimer ready(10000);
        while (!QFile::exists(d + "/charon.vici") && !ready.hasExpired() &&
               charon_.state() != QProcess::NotRunning)
            charon_.waitForReadyRead(100);
        QProcess load;
        // Added after charon was started, as only swanctl needs to know where the certificate
        // folders are.
        environment.insert("SWANCTL_DIR", d);
        load.setProcessEnvironment(environment);
        load.setProcessChannelMode(QProcess::MergedChannels);
        load.start("swanctl",
                   {"--load-all", "--file", d + "/swanctl.conf", "--uri", "unix://" + d + "/charon.vici"});
        const bool loaded = load.waitForFinished(10000) && load.exitCode() == 0;
        *log = charon_.readAll() + load.readAll();
        return loaded;
    }

    // Waits up to 200 ms for more output and returns what has not been read yet. Reading empties
    // the buffer, so a second call gives only what came after the first.
    QByteArray log() {
        charon_.waitForReadyRead(200);
        return charon_.readAll();
    }

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QProcess charon_;
};

// Like the OpenVPN test, but each case is a refusal, so a connection fails it too. The client's
// side is the same each time apart from the password; the server's certificate, identity,
// algorithms or demands make the difference.
TEST_F(HandshakeRefusal, IkeRefusalsEndTheStartAtOnceWithWhatWasRefused) {
    // Looked for here and not in the suite's set-up, so a machine without strongSwan still runs
    // the OpenVPN test.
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
        // The client asks for the identity `server` and trusts only `ca`. The server called
        // `wrongname` fails on the first point, the one signed by `otherca` on the second.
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
        // Started just before `connect()`, so unlike in the OpenVPN test the time leaves out
        // applying the configuration.
        clock.start();
        adapter.connect();
        QDeadlineTimer deadline((kTimeoutSeconds + 5) * 1000);
        while (!recorder.error && !recorder.connected && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        const qint64 took = clock.elapsed();
        std::cout << "[ time     ] " << c.name << ": " << took << " ms" << std::endl;
        // Also catches a server that let the client in: the loop then ended on `connected` and
        // there is no error to read.
        ASSERT_TRUE(recorder.error) << recorder.log.join('\n').right(3000).toStdString();
        const QString said = recorder.error->userInfo.value(kOpenVPNAdapterErrorMessageKey).toString();
        // The text after the check is built only if it fails, so a passing case does not pay for
        // the wait in `server.log()`.
        EXPECT_EQ(recorder.error->error.code, c.code)
            << said.toStdString() << "\n"
            << recorder.log.join('\n').right(3000).toStdString() << "\nserver:\n"
            << server.log().right(3000).toStdString();
        EXPECT_TRUE(said.contains(c.says)) << said.toStdString();
        // One bound for all the cases, 10 s of the 20 s time-out. It is loose, but an error that
        // came from the time-out itself could not meet it.
        EXPECT_LT(took, kTimeoutSeconds * 1000 / 2);
        adapter.setDelegate(nullptr);
        adapter.disconnect();
    }
}

} // namespace
} // namespace vorlan::tunnel
