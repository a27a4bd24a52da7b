/*
 * Runs one WireGuard tunnel, on the kernel's own device where one can be made and on a
 * wireguard-go child process otherwise. applyConfiguration() comes first, then connect(), which
 * makes the device unless prestart() has already done so, sends it the peer's settings and asks
 * the delegate to set up addresses and routes. Once the delegate reports success, polling begins:
 * each poll reads the peer's counters, and PeerWatch turns them into a verdict that poll() acts
 * on. Failures go through fail(), and shutDown() takes down whatever the members say exists.
 * stopping_ is never set back here, so an adapter serves one connection.
 */
#include "tunnel/wireguard/WireGuardAdapter.h"

#include "tunnel/ChildEnvironment.h"
#include "tunnel/FileCapabilities.h"
#include "tunnel/TunnelRouting.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vorlan::tunnel::wireguard {
namespace {

// Used only until the first handshake; poll() then goes back to the interval from the options.
constexpr int kStartPollMs = 20;
// What WireGuard adds to each packet beside the outer IP header: UDP's header,
// its own (type, index, counter, tag) and the padding to 16 bytes.
constexpr int kWireGuardOverhead = 8 + 32 + 15;

// Without a default case the compiler can warn when an error code is added and has no text here.
QString description(WireGuardAdapterError code) {
    switch (code) {
    case WireGuardAdapterError::ConfigurationFailure:
        return QStringLiteral("Failed to apply the WireGuard configuration.");
    case WireGuardAdapterError::TunnelSetupFailed:
        return QStringLiteral("Failed to configure the WireGuard interface.");
    case WireGuardAdapterError::ConnectionTimeout:
        return QStringLiteral("The WireGuard server did not complete a handshake in time.");
    case WireGuardAdapterError::ClientStopped:
        return QStringLiteral("The WireGuard interface stopped unexpectedly.");
    case WireGuardAdapterError::PeerSilent:
        return QStringLiteral("The WireGuard server stopped answering.");
    }
    return {};
}

// The path must be shorter than sun_path, 108 bytes on Linux, because the copy has no bound of its
// own. The zeroed struct supplies the ending null. makeDevice() builds the path from a fixed
// folder and a device name of at most 12 characters, such as tunwg2345678.
sockaddr_un socketAddress(const QString &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    return address;
}

// CAP_DAC_OVERRIDE while `work` runs, in the installed program: /run/wireguard is root's.
template <class Work> bool withFolderAccess(Work work) {
    return withPermittedCapability(CAP_DAC_OVERRIDE, false, work);
}

} // namespace

ProviderError makeWireGuardError(WireGuardAdapterError code, const QString &detail) {
    return makeClientError(kWireGuardAdapterErrorDomain, int(code), description(code), detail);
}

// Compares each reading with the one before and keeps the time of the last sign of life, which is
// a new handshake or more received bytes. Connected is returned once, at the first handshake.
// After that the order of the checks matters: the silence limit ends the tunnel even while a probe
// is pending, and a pending probe is settled before another can start.
PeerWatch::Verdict PeerWatch::observe(const PeerStatus &status, qint64 nowMs) {
    if (!connected_) {
        if (status.lastHandshakeSeconds <= 0) return Verdict::Waiting;
        connected_ = true;
        lastHandshake_ = status.lastHandshakeSeconds;
        lastRx_ = status.rxBytes;
        lastTx_ = status.txBytes;
        lastSignMs_ = nowMs;
        return Verdict::Connected;
    }
    // A handshake time of 0 means none yet, as for a peer just set afresh, so it must not pass for
    // a change from the older time.
    const bool handshake = status.lastHandshakeSeconds > 0 && status.lastHandshakeSeconds != lastHandshake_;
    if (handshake || status.rxBytes > lastRx_) {
        lastHandshake_ = status.lastHandshakeSeconds > 0 ? status.lastHandshakeSeconds : lastHandshake_;
        lastSignMs_ = nowMs;
        // A sign of life also settles a pending probe: -1 means that none is running.
        probeSinceMs_ = -1;
    }
    lastRx_ = status.rxBytes;
    // Only what carries data asks for an answer: our keepalives get none.
    const quint64 sent = status.txBytes > lastTx_ ? status.txBytes - lastTx_ : 0;
    lastTx_ = status.txBytes;
    // A counter that went backwards gives 0 here, not a huge unsigned number: 5000 followed by 148
    // adds nothing. Otherwise the whole growth since the last reading counts, once it exceeds the
    // keepalive size.
    if (sent > kKeepaliveBytes) dataSent_ += sent;
    // Strictly more than the limit: with 30 s and a last sign at 10000 ms, a reading at 40000
    // still passes and one at 40001 is Silent.
    if (nowMs - lastSignMs_ > qint64(limit_.count()) * 1000) return Verdict::Silent;
    // While a probe is pending, unanswered_ is not asked again, so one stall gives one Probe,
    // followed by either an answer or Unanswered.
    if (probeSinceMs_ >= 0) return nowMs - probeSinceMs_ >= kProbeAnswerMs ? Verdict::Unanswered : Verdict::Alive;
    if (!unanswered_.report(lastRx_, dataSent_, nowMs)) return Verdict::Alive;
    // The peer set afresh counts from zero.
    probeSinceMs_ = nowMs;
    // Old totals would hide the answer: with lastRx_ left at 9000, the first 92 bytes received by
    // the fresh peer would not count as growth.
    lastRx_ = lastTx_ = dataSent_ = 0;
    unanswered_.reset();
    return Verdict::Probe;
}

// Returns the reason the folder cannot hold the socket, or nothing when it can. lstat does not
// follow links, so a symbolic link is refused as not a folder, even if it points to a good one.
// The folder is created only when it is absent and mayCreate is set.
std::optional<QString> socketFolderProblem(const QString &folder, bool mayCreate) {
    const QByteArray path = QFile::encodeName(folder);
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 && errno == ENOENT && mayCreate && ::mkdir(path.constData(), 0755) == 0)
        ::lstat(path.constData(), &info);
    // info starts zeroed and a failed lstat leaves it so, while an existing file has its type bits
    // in st_mode; 0 therefore means that nothing could be read.
    if (info.st_mode == 0)
        return QStringLiteral("%1 is missing (the vorlan-vpn package makes it; reinstall it)").arg(folder);
    if (!S_ISDIR(info.st_mode)) return QStringLiteral("%1 is not a folder").arg(folder);
    if (info.st_uid != 0)
        return QStringLiteral("%1 belongs to user %2, not root: remove it and reinstall vorlan-vpn")
            .arg(folder)
            .arg(info.st_uid);
    // 0755 passes; 0775 and 0777 do not. Whoever can write to the folder could replace the socket
    // in it.
    if (info.st_mode & (S_IWGRP | S_IWOTH)) return QStringLiteral("%1 may be written by others").arg(folder);
    return std::nullopt;
}

WireGuardAdapter::WireGuardAdapter() : WireGuardAdapter(Options{}) {}

// Fills in the options left open and wires up the child process and the timer; nothing is started
// yet.
WireGuardAdapter::WireGuardAdapter(Options options) : options_(std::move(options)) {
    if (options_.program.isEmpty())
        options_.program = QStandardPaths::findExecutable(
            QStringLiteral("wireguard-go"), {QStringLiteral("/usr/bin"), QStringLiteral("/usr/sbin"),
                                             QStringLiteral("/usr/local/bin")});
    // An unset wgProgram is searched for, but one set to an empty string stays empty. Empty, by
    // choice or because nothing was found, makes makeDevice() skip the kernel's device.
    if (!options_.wgProgram)
        options_.wgProgram = QStandardPaths::findExecutable(
            QStringLiteral("wg"), {QStringLiteral("/usr/bin"), QStringLiteral("/usr/sbin")});
    if (!options_.tools) options_.tools = std::make_shared<ProcessToolRunner>();
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child between fork and exec, so it must keep to plain system calls: no
    // allocation, no Qt.
    process_.setChildProcessModifier([this] {
        // wireguard-go must not outlive the tunnel program, whatever ends it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The child must find the listening socket at descriptor 3, as WG_UAPI_FD says. dup2 gives
        // a copy without close-on-exec, but dup2(3, 3) does nothing and would leave that flag set,
        // so exec would close the socket; hence the flag is cleared by hand in that case.
        if (listenFd_ == 3)
            ::fcntl(3, F_SETFD, 0);
        else
            ::dup2(listenFd_, 3);
    });
    QObject::connect(&process_, &QProcess::readyRead, this, [this] {
        for (const QByteArray &line : process_.readAll().split('\n'))
            if (delegate_ && !line.trimmed().isEmpty())
                delegate_->handleLogMessage(QStringLiteral("wireguard-go: ") + QString::fromUtf8(line.trimmed()));
    });
    QObject::connect(&process_, &QProcess::finished, this, [this] {
        if (!connectAsked_) return void(deviceReady_ = false); // started ahead: connect() starts another
        // When we end the child ourselves, stopping_ is already set and its exit is no failure.
        if (!stopping_) fail(WireGuardAdapterError::ClientStopped, QStringLiteral("wireguard-go exited"));
    });
    pollTimer_.setInterval(int(options_.pollInterval.count()));
    QObject::connect(&pollTimer_, &QTimer::timeout, this, [this] { poll(); });
}

WireGuardAdapter::~WireGuardAdapter() {
    // Set before shutDown(), or the child's exit would be reported as ClientStopped. Unlike
    // disconnect(), this sends no DISCONNECTED.
    stopping_ = true;
    shutDown();
}

std::optional<ProviderError> WireGuardAdapter::applyConfiguration(const OpenVPNConfiguration &config,
                                                                  OpenVPNConfigurationEvaluation *evaluation) {
    if (evaluation) evaluation->autologin = true; // a key pair, no user name
    auto parsed = parseWireGuardConfig(config.fileContent);
    if (!parsed) return makeWireGuardError(WireGuardAdapterError::ConfigurationFailure, parsed.error().message);
    // A host name is resolved once, before the tunnel's routes and DNS exist.
    if (auto resolved = resolveEndpoint(parsed.value()); !resolved)
        return makeWireGuardError(WireGuardAdapterError::ConfigurationFailure, resolved.error().message);
    config_ = parsed.value();
    // What the way to the endpoint carries, found while the device comes up.
    PathProbeOptions probe;
    // The same mark setPeer() gives the device for its own packets, so the probe is routed as they
    // are.
    probe.mark = kTunnelFirewallMark;
    pathProbe_ = PendingPathProbe(config_->endpointAddress, probe);
    // Zero or a negative number keeps the timeout already in place.
    if (config.connectionTimeoutSeconds > 0) timeoutSeconds_ = config.connectionTimeoutSeconds;
    bool ok = false;
    // "30" gives 30 seconds; a missing value, "0", "-5" or text that is no number leaves the limit
    // as it was.
    const int limit = config.settings.value(QStringLiteral("silence-limit")).toInt(&ok);
    if (ok && limit > 0) silenceLimit_ = std::chrono::seconds(limit);
    return std::nullopt;
}

// Makes the device ahead of connect() to save time there. It needs no configuration and tells the
// delegate nothing: the notes wait in notes_ until connect() passes them on.
void WireGuardAdapter::prestart() {
    // A failure is told by connect(), which tries again.
    deviceReady_ = !makeDevice();
    if (!deviceReady_) shutDown();
}

// Needs a successful applyConfiguration() before it. The order is fixed: device, peer, then
// addresses and routes by the delegate, then polling. A failure at any step goes through fail(),
// which also removes what the earlier steps made.
void WireGuardAdapter::connect() {
    if (!config_)
        return fail(WireGuardAdapterError::ConfigurationFailure, QStringLiteral("no configuration"));
    // From here on an exit of wireguard-go is a failure of the tunnel, no longer just a reason to
    // start another one.
    connectAsked_ = true;
    std::optional<std::pair<WireGuardAdapterError, QString>> failed;
    if (!deviceReady_) {
        shutDown(); // what a try ahead left
        notes_.clear();
        failed = makeDevice();
        deviceReady_ = !failed;
    }
    // Passed on before a failure is reported, so the log tells why the kernel's device was not
    // used. The exchange empties the list, so no line is sent twice.
    if (delegate_)
        for (const QString &line : std::exchange(notes_, {}))
            delegate_->handleLogMessage(line);
    if (failed) return fail(failed->first, failed->second);
    // The handshake timeout counts from here, so the time setPeer() and the delegate take is part
    // of it.
    startedMs_ = monotonicMs();
    if (delegate_) delegate_->handleEvent(QStringLiteral("CONNECTING"), {});
    // Answered once wireguard-go has made the device and serves its socket.
    if (const Status set = setPeer(); !set)
        return fail(WireGuardAdapterError::TunnelSetupFailed, set.error().message);
    // A delegate may call disconnect() on CONNECTING; it must not be asked to set up a tunnel
    // after that.
    if (stopping_) return;
    if (delegate_)
        delegate_->handleLogMessage(QStringLiteral("TUN/TAP device %1 opened (%2)")
                                        .arg(device_, kernelDevice_ ? QStringLiteral("kernel WireGuard")
                                                                    : QStringLiteral("wireguard-go")));
    // poll() does nothing until this exists.
    watch_.emplace(silenceLimit_);
    if (!delegate_) return;
    TunnelNetworkSettings settings = networkSettings(*config_, device_);
    if (const PathProbeResult &path = pathProbe_.result(); path.narrower()) {
        delegate_->handleLogMessage(narrowPathLine(path));
        settings.routeMtu = tunnelRouteMtu(path, kWireGuardOverhead);
    }
    // The completion may come at once or later, but the adapter must still be alive then. If the
    // tunnel was stopped meanwhile, fail() and poll() both return at once and the timer stays off.
    delegate_->configureTunnel(settings, [this](std::optional<Error> error) {
        if (error) return fail(WireGuardAdapterError::TunnelSetupFailed, error->message);
        // Quick polls until the first handshake: that is the connect time.
        pollTimer_.setInterval(kStartPollMs);
        poll();
        // That first poll may have failed and shut everything down; starting the timer regardless
        // would leave it running on a stopped adapter.
        if (!stopping_) pollTimer_.start();
    });
}

// The device needs nothing of the connection: the kernel's, where it has
// WireGuard, else wireguard-go's.
std::optional<std::pair<WireGuardAdapterError, QString>> WireGuardAdapter::makeDevice() {
    // Unique per program: tests run several tunnels side by side. "tun…"
    // like openvpn's, which the kill switch lets through.
    device_ = QStringLiteral("tunwg%1").arg(::getpid() % 10000000);
    if (!options_.wgProgram->isEmpty()) {
        const CommandResult added = options_.tools->run(addDeviceCommand(device_));
        // The kernel's device needs no child process and no socket, so socketPath_ stays empty and
        // shutDown() has only the link to delete.
        if (added.succeeded()) {
            kernelDevice_ = true;
            return std::nullopt;
        }
        // As wg-quick does: any refusal (no module: the device type is unknown) means userspace.
        notes_ << QStringLiteral("No kernel WireGuard device (%1): wireguard-go runs it")
                      .arg(QString::fromUtf8(added.output.trimmed().left(200)));
    }
    if (options_.program.isEmpty())
        return std::pair{WireGuardAdapterError::ConfigurationFailure, QStringLiteral("wireguard-go is not installed")};
    // wireguard-go serves the socket we hand it, but watches its usual path
    // for removal: so the socket is bound there, by us, owner-only.
    if (const auto problem = socketFolderProblem(QString::fromLatin1(kSocketDirectory), ::geteuid() == 0))
        return std::pair{WireGuardAdapterError::ConfigurationFailure, *problem};
    socketPath_ = QStringLiteral("%1/%2.sock").arg(QString::fromLatin1(kSocketDirectory), device_);
    const bool listening = withFolderAccess([this] {
        ::unlink(QFile::encodeName(socketPath_).constData()); // a crashed run's, same name
        // Close-on-exec keeps the socket out of other programs we start; wireguard-go gets its
        // copy through the child modifier.
        listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = socketAddress(socketPath_);
        // bind creates the socket file with the mask applied, so it is the owner's alone from its
        // first moment, which a later chmod could not ensure. The mask belongs to the whole
        // process and is put back right after.
        const mode_t mask = ::umask(0077);
        // Listening starts before the child does, so setPeer() can connect at once: its request
        // waits in the queue until wireguard-go accepts it.
        const bool ok = listenFd_ >= 0 &&
                        ::bind(listenFd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
                        ::listen(listenFd_, 4) == 0;
        ::umask(mask);
        return ok;
    });
    if (!listening)
        return std::pair{WireGuardAdapterError::ConfigurationFailure,
                         QStringLiteral("cannot listen on %1: %2")
                             .arg(socketPath_, QString::fromLocal8Bit(strerror(errno)))};
    QProcessEnvironment environment; // a clean one: only what wireguard-go reads
    environment.insert(QStringLiteral("WG_UAPI_FD"), QStringLiteral("3"));
    // In the background mode the started process would exit and leave another one running;
    // process_ would take that for the end of wireguard-go and could no longer stop it.
    environment.insert(QStringLiteral("WG_PROCESS_FOREGROUND"), QStringLiteral("1"));
    environment.insert(QStringLiteral("LOG_LEVEL"), QStringLiteral("error"));
    process_.setProcessEnvironment(environment);
    process_.setWorkingDirectory(QStringLiteral("/"));
    process_.start(options_.program, {QStringLiteral("-f"), device_});
    // Our copy of the socket is closed only after the child has its own. From then on the child
    // holds the only one, so once it ends, a connection is refused instead of waiting for an
    // answer.
    const bool started = process_.waitForStarted(5000);
    ::close(std::exchange(listenFd_, -1));
    if (!started)
        return std::pair{WireGuardAdapterError::ClientStopped,
                         QStringLiteral("cannot start wireguard-go: %1").arg(process_.errorString())};
    return std::nullopt;
}

// Gives the device its key, mark and peer, through wg for the kernel's device and over the socket
// for wireguard-go. connect() calls it first; poll() calls it again, with the same configuration,
// to force a new handshake.
Status WireGuardAdapter::setPeer() {
    if (kernelDevice_) {
        const CommandResult set = options_.tools->run(setConfigCommand(*options_.wgProgram, device_),
                                                      setconfText(*config_, kTunnelFirewallMark));
        if (set.succeeded()) return Ok{};
        // wg quotes a line it cannot read; never the key.
        QByteArray said = set.output.trimmed().left(200);
        said.replace(config_->privateKey.toBase64(), "(key)");
        return Error{QStringLiteral("WireGuardTools"), set.exitCode,
                     QStringLiteral("wg refused the configuration: %1").arg(QString::fromUtf8(said))};
    }
    const auto set = uapi(uapiSetRequest(*config_, kTunnelFirewallMark));
    if (!set) return set.error();
    // wireguard-go ends its answer with an errno line; any number other than 0 is a refusal, and
    // the text goes into the error.
    if (!set.value().startsWith("errno=0\n"))
        return Error{QStringLiteral("WireGuardUAPI"), 0,
                     QStringLiteral("wireguard-go refused the configuration: %1")
                         .arg(QString::fromLatin1(set.value().trimmed().left(64)))};
    return Ok{};
}

// Sends DISCONNECTED on every call, also after a failure was already reported.
void WireGuardAdapter::disconnect() {
    stopping_ = true;
    shutDown();
    if (delegate_) delegate_->handleEvent(QStringLiteral("DISCONNECTED"), {});
}

// One connection per request. Request and answer both end with an empty line, which is how each
// side knows the other is done. The call blocks its thread while it waits.
Result<QByteArray> WireGuardAdapter::uapi(const QByteArray &request) const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error{QStringLiteral("WireGuardUAPI"), errno, QStringLiteral("no socket")};
    // Limits each single send or receive to 3 seconds, not the exchange as a whole; without it a
    // stuck wireguard-go would hang the tunnel program.
    const timeval wait{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    const sockaddr_un address = socketAddress(socketPath_);
    QByteArray answer;
    // MSG_NOSIGNAL turns a closed connection into a failed send; otherwise SIGPIPE could end the
    // program.
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
              ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size();
    // The answer may come in pieces: "errno=0\n" and then "\n" are joined before the end is
    // recognised. An end of the connection, an error or a timeout leaves the loop early, and the
    // check below then rejects the partial answer.
    while (ok && !answer.endsWith("\n\n")) {
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        answer.append(buffer, got);
    }
    ::close(fd);
    if (!answer.endsWith("\n\n"))
        return Error{QStringLiteral("WireGuardUAPI"), 0, QStringLiteral("wireguard-go did not answer")};
    return answer;
}

// Brings wg's dump and wireguard-go's answer into the same PeerStatus, so poll() and PeerWatch
// need not know which device runs.
Result<PeerStatus> WireGuardAdapter::peerStatus() const {
    if (kernelDevice_) {
        const CommandResult dump = options_.tools->run(dumpCommand(*options_.wgProgram, device_));
        if (!dump.succeeded())
            return Error{
                QStringLiteral("WireGuardTools"), dump.exitCode,
                QStringLiteral("wg show: %1").arg(QString::fromUtf8(dump.output.trimmed().left(200)))};
        return parseDump(dump.output);
    }
    const auto answer = uapi("get=1\n\n");
    return answer ? parseUapiGet(answer.value()) : Result<PeerStatus>(answer.error());
}

void WireGuardAdapter::poll() {
    if (stopping_ || !watch_) return;
    const auto status = peerStatus();
    // A device that cannot be read is taken as gone, and the tunnel ends without a second try.
    if (!status) return fail(WireGuardAdapterError::ClientStopped, status.error().message);
    switch (watch_->observe(status.value(), monotonicMs())) {
    case PeerWatch::Verdict::Waiting:
        // Checked only after the reading, so a handshake found in the same poll still wins. With a
        // timeout of 15 s, the first poll later than 15000 ms after the start of connect() fails.
        if (monotonicMs() - startedMs_ > qint64(timeoutSeconds_) * 1000)
            fail(WireGuardAdapterError::ConnectionTimeout,
                 QStringLiteral("no handshake within %1 s").arg(timeoutSeconds_));
        return;
    case PeerWatch::Verdict::Connected:
        pollTimer_.setInterval(int(options_.pollInterval.count()));
        if (delegate_) delegate_->handleEvent(QStringLiteral("CONNECTED"), {});
        return;
    case PeerWatch::Verdict::Alive:
        return;
    case PeerWatch::Verdict::Probe:
        if (delegate_)
            delegate_->handleLogMessage(QStringLiteral("Nothing answers what we send: a new handshake asks the server"));
        // Puts the peer in afresh, so its old session is gone and data needs a new handshake.
        // PeerWatch has already reset its counts and allows kProbeAnswerMs for a sign of life.
        if (const Status set = setPeer(); !set) fail(WireGuardAdapterError::ClientStopped, set.error().message);
        return;
    case PeerWatch::Verdict::Silent:
        return fail(WireGuardAdapterError::PeerSilent,
                    QStringLiteral("no handshake or data from the server for %1 s").arg(silenceLimit_.count()));
    case PeerWatch::Verdict::Unanswered:
        return fail(WireGuardAdapterError::PeerSilent,
                    QStringLiteral("the server answered neither our traffic nor a new handshake"));
    }
}

// Reports the first failure only; later ones, and those after disconnect(), are dropped. stopping_
// must be set before shutDown(), whose ending of the child would otherwise count as another
// failure. The delegate hears of it last, when the takedown has been done.
void WireGuardAdapter::fail(WireGuardAdapterError code, const QString &detail) {
    if (stopping_) return;
    stopping_ = true;
    shutDown();
    if (delegate_) delegate_->handleError(makeWireGuardError(code, detail));
}

// Can be called at any stage and more than once, since each step first looks at what there is to
// undo. prestart() and connect() also use it to clear a failed try, so it leaves stopping_ alone.
void WireGuardAdapter::shutDown() {
    pollTimer_.stop();
    if (listenFd_ >= 0) ::close(std::exchange(listenFd_, -1));
    if (process_.state() != QProcess::NotRunning) {
        // Ending, wireguard-go closes its tun device, which removes it.
        endChild(process_);
    }
    if (kernelDevice_) {
        // Cleared along with the deletion, so a second call does not delete the link again.
        kernelDevice_ = false;
        options_.tools->run(deleteDeviceCommand(device_)); // its routes go with it
    }
    // wireguard-go removes its socket as it ends; not when it never started.
    if (!socketPath_.isEmpty())
        withFolderAccess([this] { return ::unlink(QFile::encodeName(socketPath_).constData()) == 0; });
    // An empty path tells the next call that there is no socket file to remove.
    socketPath_.clear();
}

} // namespace vorlan::tunnel::wireguard
