/*
 * Runs wireguard-go as a child process in the lab's server namespace and drives it with the `wg`
 * and `ip` tools. start() makes the server's key pair once and hands over to launch(), which
 * restart() uses again, so client configurations stay valid across a restart. peers_, guarded by
 * mutex_, is the record that launch() replays into a fresh device, which knows no peers.
 * registerKey() hands out the addresses, and clientConfig() builds a client's whole set-up on it.
 * The lab is held by reference and must outlive the server.
 */
#include "testing/vpnlab/WireGuardLabServer.h"

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <csignal>
#include <unistd.h>

namespace vorlan::testing {
namespace {

// Without a result the code is LabCommandResult's default of -1 and the message is `what` alone;
// with output it reads "wg set: <output>".
Error wgLabError(const QString &what, const LabCommandResult &result = {}) {
    return Error{QStringLiteral("WireGuardLab"), result.exitCode,
                 what + (result.output.isEmpty() ? QString()
                                                 : QStringLiteral(": ") + QString::fromUtf8(result.output).trimmed())};
}

// A key is 32 bytes, which base64 writes as 44 characters ending in one "=". Both checks count: 44
// characters without padding decode to 33 bytes, and a decoding error gives an empty array.
bool isKey(const QString &text) {
    return text.size() == 44 &&
           QByteArray::fromBase64(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors).size() == 32;
}

} // namespace

QString WireGuardLabServer::unavailableReason() {
    if (const QString why = VpnLab::unavailableReason(); !why.isEmpty()) return why;
    for (const char *tool : {"wireguard-go", "wg"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool), {"/usr/bin", "/usr/sbin", "/bin", "/sbin"})
                .isEmpty())
            return QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
    return {};
}

WireGuardLabServer::WireGuardLabServer(VpnLab &lab, WireGuardLabOptions options)
    : lab_(lab), options_(std::move(options)) {
    // At most seven digits after "wgs" keep the name to ten characters, within Linux's limit of 15
    // for interface names.
    device_ = QStringLiteral("wgs%1").arg(::getpid() % 10000000);
    privateKeyFile_ = lab_.workDir() + QStringLiteral("/wg-server-%1.key").arg(options_.port);
}

WireGuardLabServer::~WireGuardLabServer() {
    if (!process_) return;
    ::kill(pid_t(process_->processId()), SIGCONT);
    // A frozen process would not act on SIGTERM, hence the SIGCONT before it; SIGKILL follows only
    // after three seconds without an exit.
    process_->terminate();
    if (!process_->waitForFinished(3000)) {
        process_->kill();
        process_->waitForFinished(1000);
    }
    removeSocket();
}

void WireGuardLabServer::removeSocket() const {
    // wireguard-go's control socket is in the machine's /run/wireguard (the
    // namespace shares /run); a killed one leaves it there.
    QFile::remove(QStringLiteral("/run/wireguard/%1.sock").arg(device_));
}

Status WireGuardLabServer::start() {
    const LabCommandResult key = VpnLab::run({"wg", "genkey"});
    if (!key.ok()) return wgLabError(QStringLiteral("wg genkey"), key);
    QFile file(privateKeyFile_);
    // The permissions are narrowed to the owner before the key is written, not after.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) ||
        file.write(key.output) != key.output.size())
        return wgLabError(QStringLiteral("cannot write the server key"));
    file.close();
    QProcess pub;
    pub.start(QStringLiteral("wg"), {QStringLiteral("pubkey")});
    pub.write(key.output);
    // `wg pubkey` reads its input to the end; with the channel left open it would wait until the
    // five seconds ran out.
    pub.closeWriteChannel();
    if (!pub.waitForFinished(5000) || pub.exitCode() != 0) return wgLabError(QStringLiteral("wg pubkey"));
    publicKey_ = QString::fromLatin1(pub.readAllStandardOutput().trimmed());
    return launch();
}

Status WireGuardLabServer::launch() {
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment;
    // Staying in the foreground keeps process_ the daemon itself, as `ip netns exec` is replaced
    // by the command it runs. The signals sent to processId() depend on that.
    environment.insert(QStringLiteral("WG_PROCESS_FOREGROUND"), QStringLiteral("1"));
    environment.insert(QStringLiteral("LOG_LEVEL"), QStringLiteral("error"));
    process_->setProcessEnvironment(environment);
    process_->start(QStringLiteral("ip"),
                    {"netns", "exec", lab_.serverNamespace(), "wireguard-go", "-f", device_});
    if (!process_->waitForStarted(5000)) return wgLabError(QStringLiteral("cannot start wireguard-go"));
    // Ready once `wg` can set it.
    const QStringList set = {"wg",          "set",           device_, "private-key", privateKeyFile_,
                             "listen-port", QString::number(options_.port)};
    LabCommandResult result;
    // A fresh daemon needs a moment before it can be configured, so a failing `wg set` is tried up
    // to 50 times with 50 ms pauses: 2.5 s besides the commands' own time.
    for (int i = 0; i < 50; ++i) {
        result = lab_.runIn(lab_.serverNamespace(), set);
        if (result.ok()) break;
        QThread::msleep(50);
    }
    if (!result.ok()) return wgLabError(QStringLiteral("wg set"), result);
    const QList<QStringList> commands = {
        {"ip", "addr", "add", tunnelAddress() + "/24", "dev", device_},
        {"ip", "link", "set", device_, "up"},
    };
    for (const QStringList &command : commands)
        if (auto r = lab_.runIn(lab_.serverNamespace(), command); !r.ok()) return wgLabError(command.join(' '), r);
    // Held through the loop, so no registration changes peers_ while it is walked.
    std::lock_guard lock(mutex_);
    for (auto it = peers_.cbegin(); it != peers_.cend(); ++it)
        if (Status added = addPeer(it.key(), it.value()); !added) return added;
    return Ok{};
}

// SIGKILL gives the daemon no chance to tidy up, hence removeSocket(). A silenced server answers
// again afterwards, since the new process is not stopped. start() must have run before, as it
// writes the key file.
Status WireGuardLabServer::restart() {
    if (process_) {
        ::kill(pid_t(process_->processId()), SIGCONT);
        process_->kill();
        process_->waitForFinished(3000);
        removeSocket();
    }
    // The device goes with the process; wait until it has.
    for (int i = 0; i < 50 && lab_.runIn(lab_.serverNamespace(), {"ip", "link", "show", device_}).ok(); ++i)
        QThread::msleep(50);
    return launch();
}

void WireGuardLabServer::setSilent(bool silent) {
    if (process_) ::kill(pid_t(process_->processId()), silent ? SIGSTOP : SIGCONT);
}

// Takes no lock: both callers already hold mutex_, which a thread cannot lock twice. The /32 ties
// the peer to its one address, for packets in both directions.
Status WireGuardLabServer::addPeer(const QString &publicKey, const QString &address) {
    const QStringList command = {"wg",          "set",   device_, "peer", publicKey, "allowed-ips", address + "/32",
                                 "persistent-keepalive", QString::number(options_.keepaliveSeconds)};
    if (auto r = lab_.runIn(lab_.serverNamespace(), command); !r.ok()) return wgLabError(QStringLiteral("wg set peer"), r);
    return Ok{};
}

QByteArray WireGuardLabServer::clientConfig(const QString &allowedIPs) {
    const auto key = VpnLab::run({QStringLiteral("wg"), QStringLiteral("genkey")});
    QProcess pub;
    pub.start(QStringLiteral("wg"), {QStringLiteral("pubkey")});
    pub.write(key.output);
    pub.closeWriteChannel();
    pub.waitForFinished(5000);
    // A failed wg command shows up here: an empty public key does not pass isKey(), so nothing is
    // registered.
    const auto assigned = registerKey(QString::fromLatin1(pub.readAllStandardOutput().trimmed()));
    if (!key.ok() || !assigned) return {};
    return "[Interface]\nPrivateKey = " + key.output.trimmed() +
           "\nAddress = " + assigned->value(QStringLiteral("addresses")).toArray().at(0).toString().toLatin1() +
           "\nDNS = " + assigned->value(QStringLiteral("dns")).toArray().at(0).toString().toLatin1() +
           "\n\n[Peer]\nPublicKey = " + publicKey_.toLatin1() + "\nEndpoint = " + VpnLab::kServerWanAddress + ":" +
           QByteArray::number(options_.port) + "\nAllowedIPs = " + allowedIPs.toLatin1() + "\n";
}

std::optional<QJsonObject> WireGuardLabServer::registerKey(const QString &publicKey) {
    if (!isKey(publicKey)) return std::nullopt;
    std::lock_guard lock(mutex_);
    QString address = peers_.value(publicKey);
    if (address.isEmpty()) {
        // Peers are never removed, so the number is new each time: with .2 and .3 taken, size 2
        // gives .4.
        address = QStringLiteral("%1.%2").arg(options_.subnet).arg(peers_.size() + 2);
        if (!addPeer(publicKey, address)) return std::nullopt;
        // Recorded only once the server took the peer, so a refused key uses up no address.
        peers_.insert(publicKey, address);
    }
    return QJsonObject{{"addresses", QJsonArray{address + QStringLiteral("/32")}},
                       {"dns", QJsonArray{tunnelAddress()}}};
}

} // namespace vorlan::testing
