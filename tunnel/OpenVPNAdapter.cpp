#include "tunnel/OpenVPNAdapter.h"

#include "tunnel/PathProbe.h"

#include "tunnel/ChildEnvironment.h"
#include "tunnel/CommandRunner.h"
#include "tunnel/NetlinkCommandRunner.h"
#include "tunnel/PrivateFolder.h"
#include "tunnel/ProfileCheck.h"
#include "tunnel/TunnelRouting.h"
#include "tunnel/scramble/ScrambleOption.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vorlan::tunnel {

namespace {

constexpr int kOutputTailLines = 40;

ProviderError configurationError(const QString &reason) {
    return makeAdapterError(OpenVPNAdapterError::ConfigurationFailure, true, reason);
}

// Every adapter of the process, for endAll() (main thread only).
QList<OpenVPNAdapter *> &liveAdapters() {
    static QList<OpenVPNAdapter *> adapters;
    return adapters;
}

// The argument that names a file openvpn opens, if any (ProfileCheck decides
// which directives may appear): the CA, and a proxy's credentials.
const QByteArray *namedFile(const ProfileDirective &directive) {
    if (directive.isInline) return nullptr;
    const qsizetype at = directive.name == "ca"                                              ? 0
                         : directive.name == "http-proxy" || directive.name == "socks-proxy" ? 2
                                                                                             : -1;
    if (at < 0 || at >= directive.arguments.size()) return nullptr;
    const QByteArray &argument = directive.arguments.at(at);
    // Not files: credentials asked for over the management interface.
    if (directive.name == "http-proxy" &&
        (argument == "auto" || argument == "auto-nct" || argument == "stdin"))
        return nullptr;
    if (directive.name == "socks-proxy" && argument == "stdin") return nullptr;
    return &argument;
}

} // namespace

OpenVPNAdapter::OpenVPNAdapter() : OpenVPNAdapter(Options{}) {}

OpenVPNAdapter::OpenVPNAdapter(Options options) : options_(std::move(options)) {
    if (options_.ipPath.isEmpty())
        options_.ipPath = QStandardPaths::findExecutable(
            QStringLiteral("ip"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                   QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    // Separate streams: openvpn's error stream also carries a mark per packet,
    // and goes to a pipe of ours (errorPipe_) instead of Qt's.
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.setChildProcessModifier([this, parent = ::getpid()] {
        // openvpn holds our capability and must not outlive us, whatever ends
        // us: SIGKILL, as a blocked or starting openvpn does not act on SIGTERM.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127); // we died before the line above
        if (errorPipeChild_ >= 0) ::dup2(errorPipeChild_, STDERR_FILENO);
    });
    liveAdapters().append(this);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, this, [this] { readOutput(); });
    errorTimer_.setTimerType(Qt::CoarseTimer);
    errorTimer_.setSingleShot(true);
    QObject::connect(&errorTimer_, &QTimer::timeout, this, [this] {
        readOutput();
        if (errorNotifier_) errorNotifier_->setEnabled(true);
    });
    QObject::connect(&process_, &QProcess::finished, this, [this] { processFinished(); });
    QObject::connect(&socket_, &ManagementSocket::readyRead, this, [this] { readManagement(); });
    QObject::connect(&socket_, &ManagementSocket::disconnected, this, [this] {
        readManagement(); // openvpn's last words say why it left
        // An openvpn that is ending closes the socket first: let its exit speak.
        if (!stopping_ && process_.state() != QProcess::NotRunning && !process_.waitForFinished(300)) {
            reportFatal(OpenVPNAdapterError::ManagementFailure,
                        QStringLiteral("management connection closed"));
            disconnect();
        }
    });
    tickTimer_.setTimerType(Qt::CoarseTimer);
    QObject::connect(&tickTimer_, &QTimer::timeout, this, [this] {
        if (delegate_) delegate_->handleClockTick();
    });
    connectionTimer_.setSingleShot(true);
    QObject::connect(&connectionTimer_, &QTimer::timeout, this, [this] {
        // Over UDP a server that drops what its control-channel key does not
        // open looks like no server at all: only the time-out can tell. Its
        // address refusing the packets (nothing listens there) rules it out.
        const QString unanswered =
            everConnected_ || serverAnswered_ ? QString()
            : portRefused_ ? QStringLiteral(": the server's address refused every packet: nothing listens "
                                            "at its port")
            : controlKey_  ? QStringLiteral(": the server never answered; the profile's tls-crypt, "
                                             "tls-auth or tls-crypt-v2 key may not be the server's")
                           : QString();
        reportFatal(OpenVPNAdapterError::ConnectionTimeout,
                    QStringLiteral("no connection after %1 seconds").arg(config_.connectionTimeoutSeconds) +
                        unanswered);
        disconnect();
    });
    handshakeTimer_.setSingleShot(true);
    QObject::connect(&handshakeTimer_, &QTimer::timeout, this, [this] {
        if (stopping_ || everConnected_ || fatalReported_) return;
        handshakeRefused(handshake_.silenceMeans(), /*closed=*/false);
    });
    configureTimer_.setSingleShot(true);
    QObject::connect(&configureTimer_, &QTimer::timeout, this, [this] {
        ++settingsGeneration_; // a late answer is ignored
        reportFatal(OpenVPNAdapterError::TunnelSetupFailed,
                    QStringLiteral("network settings were not applied in time"));
        disconnect();
    });
}

OpenVPNAdapter::~OpenVPNAdapter() {
    delegate_ = nullptr;
    shutDown();
    liveAdapters().removeAll(this);
}

void OpenVPNAdapter::endAll() {
    for (OpenVPNAdapter *adapter : std::as_const(liveAdapters()))
        adapter->stopProcess();
}

void OpenVPNAdapter::stopProcess() {
    endChild(process_, kStopGraceMs);
}

void OpenVPNAdapter::shutDown() {
    // Started ahead and still reading its profile, openvpn holds nothing yet
    // and does not act on SIGTERM until its input ends: it is killed.
    const bool waitingForInput = !profileGiven_;
    stopping_ = true;
    profileGiven_ = false;
    tickTimer_.stop();
    connectionTimer_.stop();
    configureTimer_.stop();
    socket_.abort();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    if (process_.state() != QProcess::NotRunning && waitingForInput) {
        process_.kill();
        process_.waitForFinished(1000);
    }
    stopProcess();
    closeErrorPipe();
    if (!privateDir_.isEmpty()) QDir(privateDir_).removeRecursively();
    privateDir_.clear();
    relay_.reset();
}

void OpenVPNAdapter::closeErrorPipe() {
    errorTimer_.stop();
    errorNotifier_.reset();
    for (int *fd : {&errorPipe_, &errorPipeChild_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

std::optional<ProviderError> OpenVPNAdapter::prestart(const OpenVPNConfiguration &launch) {
    if (waitingForProfile(launch)) return std::nullopt;
    shutDown();
    return launchOpenVPN(launch);
}

bool OpenVPNAdapter::waitingForProfile(const OpenVPNConfiguration &config) {
    if (profileGiven_ || listenFd_ < 0 || process_.state() != QProcess::Running) return false;
    process_.waitForFinished(0); // an openvpn that ended meanwhile is not waiting
    return process_.state() == QProcess::Running && config.settings == launched_.settings &&
           config.forceCiphersuitesAESCBC == launched_.forceCiphersuitesAESCBC;
}

std::optional<ProviderError> OpenVPNAdapter::launchOpenVPN(const OpenVPNConfiguration &launch) {
    stopping_ = false;
    profileGiven_ = false;
    if (auto failed = makePrivateDir()) return failed;
    if (auto failed = listenForManagement()) return failed;
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0)
        return configurationError(QStringLiteral("cannot make a pipe for openvpn: ") +
                                  QString::fromLocal8Bit(std::strerror(errno)));
    errorPipe_ = errorPipe[0];
    errorPipeChild_ = errorPipe[1];
    ::fcntl(errorPipe_, F_SETFL, O_NONBLOCK);
    ::fcntl(errorPipeChild_, F_SETPIPE_SZ, 1 << 20); // seconds of packet marks between two reads
    process_.setWorkingDirectory(privateDir_);
    // Nothing of our caller's environment: the folder we made is its TMPDIR.
    process_.setProcessEnvironment(childEnvironment(privateDir_));
    process_.start(options_.openvpnPath, management::openvpnArguments(launch, socketPath_));
    ::close(errorPipeChild_);
    errorPipeChild_ = -1;
    // A killed program's folder goes while openvpn loads.
    removeLeftoverPrivateFolders(privateDirParents());
    if (!process_.waitForStarted(3000))
        return configurationError(QStringLiteral("cannot start openvpn: ") + process_.errorString());
    errorNotifier_ = std::make_unique<QSocketNotifier>(errorPipe_, QSocketNotifier::Read);
    QObject::connect(errorNotifier_.get(), &QSocketNotifier::activated, this, [this] {
        errorNotifier_->setEnabled(false);
        readOutput();
        errorTimer_.start(50);
    });
    launched_ = launch;
    return std::nullopt;
}

std::optional<ProviderError> OpenVPNAdapter::applyConfiguration(const OpenVPNConfiguration &config,
                                                                OpenVPNConfigurationEvaluation *evaluation) {
    // An openvpn started ahead (prestart) is kept; any other run ends here.
    const bool started = waitingForProfile(config);
    if (!started) shutDown();
    outputTail_.clear();
    managementBuffer_.clear();
    outputLines_ = OutputLines();
    errorLines_ = OutputLines(/*dropPacketMarks=*/true);
    pendingCommands_.clear();
    held_ = connectRequested_ = stopping_ = fatalReported_ = disconnectedReported_ = collectingUp_ = false;
    everConnected_ = openvpnConnected_ = pathLost_ = pathBack_ = dialPathLost_ = false;
    holdForPath_ = heldForPath_ = controlKey_ = serverAnswered_ = portRefused_ = false;
    handshakeTimer_.stop();
    silentServer_.reset();
    silenceClock_.start();
    bytesIn_ = bytesInWhenBack_ = 0;
    serverAddress_.clear();
    tunDevice_.clear();
    pathMonitor_.reset();
    relay_.reset();
    config_ = config;
    // The timers count milliseconds in an int.
    config_.connectionTimeoutSeconds = std::min(config_.connectionTimeoutSeconds, 24 * 60 * 60);
    startClock_.start(); // the connection time-out counts from here

    // The scramble option is ours, not openvpn's: take it out of the profile.
    auto scrambled =
        takeScrambleOption(std::string_view(config.fileContent.constData(), config.fileContent.size()));
    if (!scrambled) return configurationError(QString::fromStdString(scrambled.error().message));
    scramble_ = scrambled.value().scramble;
    // What the way to the server carries, found while openvpn starts. Over TCP
    // it is waited for: the connection's segments are agreed as it opens, so
    // over a narrow way it goes through the relay, which announces smaller ones.
    const auto remote = singleRemote(QByteArray::fromStdString(scrambled.value().profile));
    overTcp_ = remote && remote->proto.startsWith("tcp");
    PathProbeOptions probe;
    probe.mark = kTunnelFirewallMark;
    pathProbe_ = remote ? PendingPathProbe(QString::fromLatin1(remote->host), probe) : PendingPathProbe();
    int tcpSegment = 0;
    if (overTcp_)
        if (const PathProbeResult &path = pathProbe_.result(); path.narrower())
            tcpSegment = *path.largest - (path.ipv6 ? 60 : 40);
    if (scramble_.method != ScrambleNone || tcpSegment > 0) {
        // openvpn reaches its server through a relay that scrambles every packet;
        // answerRemote() points it at each attempt's remote.
        QPointer<QObject> self(this);
        relay_ = std::make_unique<relay::ScrambleRelay>(relay::ScrambleRelay::Options{
            scramble_,
            false,
            false,
            {},
            0,
            [self, this](const std::string &line) {
                QMetaObject::invokeMethod(self, [self, this, text = QString::fromStdString(line)] {
                    if (self && delegate_) delegate_->handleLogMessage(text);
                });
            },
            kTunnelFirewallMark,
            tcpSegment});
    }
    const QByteArray profile = QByteArray::fromStdString(scrambled.value().profile);
    // openvpn runs with network privileges: only the directives our profiles use.
    if (auto allowed = checkProfile(profile); !allowed) return configurationError(allowed.error().message);
    if (auto refused = checkNamedFiles(profile)) return refused;
    if (config.forceCiphersuitesAESCBC)
        if (auto refused = checkTlsFloor(profile)) return refused;
    if (const auto directives = readProfileDirectives(profile))
        for (const ProfileDirective &directive : directives.value()) {
            controlKey_ = controlKey_ || directive.name == "tls-crypt" || directive.name == "tls-auth" ||
                          directive.name == "tls-crypt-v2";
            // The first remote named by its address is the way watched while dialling.
            if (directive.name == "remote" && !directive.isInline && !directive.arguments.isEmpty() &&
                serverAddress_.isEmpty() && isAddressLiteral(directive.arguments.first()))
                serverAddress_ = QString::fromLatin1(directive.arguments.first());
        }
    handshake_.reset(controlKey_);
    profileRedirect_ = management::redirectFromProfile(profile);
    pushedRedirect_.reset();
    if (evaluation) evaluation->autologin = !profile.contains("auth-user-pass");
    knownRemote_.reset();
    const QByteArray given = relay_ ? relayKnownRemote(profile) : profile;

    if (!started)
        if (auto failed = launchOpenVPN(config)) return failed;
    return feedAndWaitForHold(management::openvpnInput(config, given, relay_ && !knownRemote_));
}

std::optional<ProviderError> OpenVPNAdapter::feedAndWaitForHold(const QByteArray &input) {
    QDeadlineTimer deadline(options_.startupTimeoutMs);
    profileGiven_ = true;
    process_.write(input);
    while (process_.bytesToWrite() > 0 && process_.waitForBytesWritten(int(deadline.remainingTime()))) {
    }
    process_.closeWriteChannel(); // the end of the profile

    // openvpn checks every option before it connects to the management socket,
    // so reaching the hold means the profile was accepted. Each wait ends as
    // soon as openvpn connects, writes or ends: no polling step on the way.
    bool errorOpen = true;
    while (!held_ && !deadline.hasExpired() && process_.state() != QProcess::NotRunning) {
        const int slice = int(std::min<qint64>(100, deadline.remainingTime()));
        if (socket_.isConnected()) {
            socket_.waitForReadyRead(slice);
            continue;
        }
        // openvpn's error stream closes when it ends: that is how an early exit is seen.
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {errorOpen ? errorPipe_ : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 2, slice);
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            acceptManagement();
            continue;
        }
        if (ready > 0 && (fds[1].revents & POLLIN)) readOutput();
        if (ready > 0 && (fds[1].revents & (POLLHUP | POLLERR))) {
            errorOpen = false;
            process_.waitForFinished(100);
        } else if (ready == 0) {
            process_.waitForFinished(0); // notices an openvpn that ended without a word
        }
    }
    if (held_) return std::nullopt;

    const bool exited = process_.state() == QProcess::NotRunning || process_.waitForFinished(100);
    readOutput();
    // openvpn names what it refused on a line of its own ("Options error: …").
    QString reason = exited ? QStringLiteral("openvpn stopped before it was ready")
                            : QStringLiteral("openvpn was not ready in time");
    for (const QString &line : std::as_const(outputTail_)) {
        const int at = line.indexOf(QLatin1String("Options error:"));
        if (at >= 0) {
            reason = line.mid(at);
            break;
        }
        if (line.contains(QLatin1String("Error"))) reason = line;
    }
    reason.replace(QLatin1String(" stdin:"), QLatin1String(" profile:"));
    shutDown();
    return configurationError(reason);
}

std::optional<ProviderError> OpenVPNAdapter::checkTlsFloor(const QByteArray &profile) {
    // The AES-CBC suites the control channel is limited to end at TLS 1.2;
    // openvpn's own complaint would name an option the profile does not hold.
    const auto directives = readProfileDirectives(profile);
    if (!directives) return configurationError(directives.error().message);
    for (const ProfileDirective &directive : directives.value())
        if (directive.name == "tls-version-min" && directive.arguments.value(0) == "1.3")
            return configurationError(
                QStringLiteral("profile line %1: 'tls-version-min 1.3' cannot be met: the control channel is "
                               "limited to TLS 1.2 with AES-CBC cipher suites")
                    .arg(directive.line));
    return std::nullopt;
}

std::optional<ProviderError> OpenVPNAdapter::checkNamedFiles(const QByteArray &profile) const {
    const auto directives = readProfileDirectives(profile);
    if (!directives) return configurationError(directives.error().message);
    for (const ProfileDirective &directive : directives.value()) {
        const QByteArray *named = namedFile(directive);
        if (!named) continue;
        const QByteArray &path = *named;
        // Relative names would be looked up in openvpn's empty private folder.
        // Opened as openvpn would, without waiting: a FIFO's open returns at once.
        const int fd = path.startsWith('/')
                           ? ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)
                           : -1;
        struct stat info {};
        const bool regular = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        if (fd >= 0) ::close(fd);
        if (!regular)
            return configurationError(QStringLiteral("profile line %1: '%2' names %3, not a regular file")
                                          .arg(directive.line)
                                          .arg(QString::fromUtf8(directive.name), QString::fromUtf8(path)));
    }
    return std::nullopt;
}

QStringList OpenVPNAdapter::privateDirParents() const {
    return options_.privateDirParents.isEmpty() ? privateFolderParents() : options_.privateDirParents;
}

std::optional<ProviderError> OpenVPNAdapter::makePrivateDir() {
    // A directory only we can enter holds the profile (until openvpn has read
    // it) and the management socket, whose path must fit a socket address.
    auto made = makePrivateFolder(privateDirParents(), QStringLiteral("management.sock"),
                                  QStringLiteral("openvpn's management socket"));
    if (!made) return configurationError(made.error().message);
    privateDir_ = made.value();
    socketPath_ = privateDir_ + QStringLiteral("/management.sock");
    return std::nullopt;
}

QByteArray OpenVPNAdapter::relayKnownRemote(const QByteArray &profile) {
    const auto remote = singleRemote(profile);
    if (!remote) return profile; // openvpn asks
    relay::RemoteQuery query;
    if (!relay::parseRemoteQuery((remote->host + ',' + remote->port + ',' + remote->proto).toStdString(), &query))
        return profile;
    const auto prepared = relay_->prepare(query.target, query.ipv6Only);
    if (!prepared.error.empty()) return profile; // openvpn asks, and the answer says why
    knownRemote_ = query;
    QList<QByteArray> lines = profile.split('\n');
    if (remote->line < 1 || remote->line > lines.size()) return profile;
    lines[remote->line - 1] = "remote " + QByteArray::fromStdString(prepared.listenHost) + ' ' +
                              QByteArray::number(prepared.listenPort) + ' ' + remote->proto;
    return lines.join('\n');
}

std::optional<ProviderError> OpenVPNAdapter::listenForManagement() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath_);
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return configurationError(QStringLiteral("the management socket's path is too long"));
    std::copy(path.begin(), path.end(), address.sun_path);
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 4) != 0)
        return configurationError(QStringLiteral("cannot listen for openvpn's management connection: ") +
                                  QString::fromLocal8Bit(std::strerror(errno)));
    return std::nullopt;
}

bool OpenVPNAdapter::acceptManagement() {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    // The directory is ours alone; still, only the openvpn we started gets to talk.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid != process_.processId() ||
        !socket_.adopt(fd)) {
        ::close(fd);
        return false;
    }
    ::close(listenFd_); // openvpn connects once
    listenFd_ = -1;
    return true;
}

std::optional<ProviderError> OpenVPNAdapter::provideCredentials(const OpenVPNCredentials &credentials) {
    if (!held_) return makeAdapterError(OpenVPNAdapterError::CredentialsFailure, true);
    for (const auto &[value, what] : {std::pair{&credentials.username, QStringLiteral("user name")},
                                      std::pair{&credentials.password, QStringLiteral("password")}}) {
        if (auto argument = management::credentialArgument(*value, what); !argument)
            return makeAdapterError(OpenVPNAdapterError::CredentialsFailure, true, argument.error().message);
    }
    credentials_ = credentials;
    return std::nullopt;
}

void OpenVPNAdapter::connect() {
    if (!held_ || connectRequested_) return;
    connectRequested_ = true;
    send(QStringLiteral("state on"));
    send(QStringLiteral("log on"));
    send(QStringLiteral("bytecount 1")); // the server's packets arriving tell a working way
    for (const QString &command : management::heldCommands(config_))
        send(command);
    send(QStringLiteral("hold off"));
    send(QStringLiteral("hold release"));
    if (config_.clockTickMilliseconds > 0) tickTimer_.start(config_.clockTickMilliseconds);
    // Watched from the dial on: a way that comes back while openvpn waits
    // for its next try restarts the try.
    watchServerPath();
    if (pathMonitor_) pathMonitor_->recheck();
    if (config_.connectionTimeoutSeconds > 0)
        connectionTimer_.start(int(
            std::max<qint64>(0, qint64(config_.connectionTimeoutSeconds) * 1000 - startClock_.elapsed())));
}

void OpenVPNAdapter::disconnect() {
    stopping_ = true;
    tickTimer_.stop();
    connectionTimer_.stop();
    handshakeTimer_.stop();
    configureTimer_.stop();
    if (socket_.isConnected()) {
        send(QStringLiteral("signal SIGTERM"));
        socket_.flush(100);
    }
    if (process_.state() != QProcess::NotRunning) process_.terminate();
    // The process may end before openvpn does: the open socket keeps working
    // without its name.
    if (!privateDir_.isEmpty()) QDir(privateDir_).removeRecursively();
    privateDir_.clear();
}

QString OpenVPNAdapter::redact(QString line) const {
    if (credentials_ && !credentials_->password.isEmpty())
        line.replace(credentials_->password, QStringLiteral("[redacted]"));
    return line;
}

void OpenVPNAdapter::send(const QString &command) {
    pendingCommands_.push_back(command.section(QLatin1Char(' '), 0, 0));
    socket_.write(command.toUtf8() + '\n');
}

void OpenVPNAdapter::readOutput() {
    auto keep = [this](const QList<QByteArray> &lines) {
        for (const QByteArray &line : lines)
            outputTail_ << redact(QString::fromUtf8(line).trimmed());
    };
    keep(outputLines_.feed(process_.readAllStandardOutput()));
    char chunk[65536];
    ssize_t n = 0;
    while (errorPipe_ >= 0 && (n = ::read(errorPipe_, chunk, sizeof chunk)) > 0)
        keep(errorLines_.feed(QByteArrayView(chunk, n)));
    if (process_.state() == QProcess::NotRunning) { // its last words may lack a line end
        keep(outputLines_.flush());
        keep(errorLines_.flush());
    }
    while (outputTail_.size() > kOutputTailLines)
        outputTail_.removeFirst();
}

void OpenVPNAdapter::readManagement() {
    managementBuffer_ += socket_.readAll();
    int newline;
    while ((newline = managementBuffer_.indexOf('\n')) >= 0) {
        QString line = QString::fromUtf8(managementBuffer_.left(newline));
        managementBuffer_.remove(0, newline + 1);
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        handleLine(line);
    }
}

void OpenVPNAdapter::handleLine(const QString &line) {
    auto payloadOf = [&](const char *prefix) { return line.mid(int(qstrlen(prefix))); };
    if (line.startsWith(QLatin1String(">HOLD:"))) {
        held_ = true;
        // A restart while there is no way to the server waits in the hold
        // for the way's return instead of in openvpn's pause.
        if (connectRequested_ && !stopping_ && holdForPath_ && dialPathLost_) {
            heldForPath_ = true;
        } else if (connectRequested_ && !stopping_) {
            send(QStringLiteral("hold release"));
            if (std::exchange(holdForPath_, false)) send(QStringLiteral("hold off"));
        }
    } else if (line.startsWith(QLatin1String(">PASSWORD:"))) {
        handlePassword(payloadOf(">PASSWORD:"));
    } else if (line.startsWith(QLatin1String(">REMOTE:"))) {
        answerRemote(payloadOf(">REMOTE:"));
    } else if (line.startsWith(QLatin1String(">STATE:"))) {
        handleState(payloadOf(">STATE:"));
    } else if (line.startsWith(QLatin1String(">UPDOWN:"))) {
        handleUpDown(payloadOf(">UPDOWN:"));
    } else if (line.startsWith(QLatin1String(">BYTECOUNT:"))) {
        handleByteCount(payloadOf(">BYTECOUNT:"));
    } else if (line.startsWith(QLatin1String(">LOG:"))) {
        handleLog(payloadOf(">LOG:"));
    } else if (line.startsWith(QLatin1String(">FATAL:"))) {
        reportFatal(OpenVPNAdapterError::ClientStopped, redact(payloadOf(">FATAL:")));
    } else if (line.startsWith(QLatin1String("SUCCESS:")) || line.startsWith(QLatin1String("ERROR:"))) {
        handleCommandResult(line);
    }
}

void OpenVPNAdapter::handlePassword(const QString &payload) {
    if (payload.startsWith(QLatin1String("Verification Failed"))) {
        reportFatal(OpenVPNAdapterError::AuthenticationFailed, payload);
        return;
    }
    if (payload.startsWith(QLatin1String("Need 'Auth' username/password"))) {
        const auto user = credentials_ ? management::quote(credentials_->username) : std::nullopt;
        const auto pass = credentials_ ? management::quote(credentials_->password) : std::nullopt;
        if (!user || !pass) { // provideCredentials checked them
            reportFatal(OpenVPNAdapterError::CredentialsFailure, QStringLiteral("no credentials to give"));
            disconnect();
            return;
        }
        send(QStringLiteral("username \"Auth\" ") + *user);
        send(QStringLiteral("password \"Auth\" ") + *pass);
        return;
    }
    if (payload.startsWith(QLatin1String("Need "))) {
        reportFatal(OpenVPNAdapterError::ConfigurationFailure, QStringLiteral("openvpn asks for ") + payload);
        disconnect();
    }
}

void OpenVPNAdapter::answerRemote(const QString &payload) {
    // openvpn waits for this answer without a time-out: every query gets one,
    // and when there is none to give the connection ends.
    if (!relay_) {
        send(QStringLiteral("remote ACCEPT"));
        return;
    }
    relay::RemoteQuery query;
    if (!relay::parseRemoteQuery(payload.toStdString(), &query)) {
        reportFatal(OpenVPNAdapterError::ManagementFailure,
                    QStringLiteral("cannot relay the remote '%1'").arg(payload));
        disconnect();
        return;
    }
    const auto prepared = relay_->prepare(query.target, query.ipv6Only);
    if (!prepared.error.empty()) {
        reportFatal(OpenVPNAdapterError::ManagementFailure, QString::fromStdString(prepared.error));
        disconnect();
        return;
    }
    send(QStringLiteral("remote MOD %1 %2")
             .arg(QString::fromStdString(prepared.listenHost))
             .arg(prepared.listenPort));
}

void OpenVPNAdapter::handleState(const QString &payload) {
    const auto state = management::parseState(payload);
    if (!state) return;
    openvpnConnected_ = state->name == QLatin1String("CONNECTED");
    // openvpn's own reconnection takes over from a lost way to the server;
    // the way's return then restarts its try.
    if (pathLost_ && !pathBack_) {
        dialPathLost_ = true;
        if (!std::exchange(holdForPath_, true)) send(QStringLiteral("hold on"));
    }
    pathLost_ = pathBack_ = false;
    if (state->name == QLatin1String("CONNECTED")) {
        dialPathLost_ = false;
        connectionTimer_.stop();
        everConnected_ = true;
    }
    if (state->name == QLatin1String("RECONNECTING")) {
        pushedRedirect_.reset();
        // A new attempt opens a new socket: the relay takes the first peer of each.
        if (relay_ && knownRemote_) {
            const auto prepared = relay_->prepare(knownRemote_->target, knownRemote_->ipv6Only);
            if (!prepared.error.empty()) {
                reportFatal(OpenVPNAdapterError::ManagementFailure, QString::fromStdString(prepared.error));
                disconnect();
                return;
            }
        }
        // openvpn's own retries during the start run inside the start's time-out;
        // after it, each reconnection gets the time-out afresh.
        if (everConnected_ && config_.connectionTimeoutSeconds > 0 && !stopping_)
            connectionTimer_.start(config_.connectionTimeoutSeconds * 1000);
    }
    if (state->name == QLatin1String("EXITING")) {
        if (!stopping_ && !fatalReported_)
            reportFatal(state->description == QLatin1String("auth-failure")
                            ? OpenVPNAdapterError::AuthenticationFailed
                            : OpenVPNAdapterError::ClientStopped,
                        state->description);
        stopping_ = true;
        reportDisconnected();
        return;
    }
    if (delegate_) delegate_->handleEvent(management::eventForState(state->name), state->description);
}

void OpenVPNAdapter::handleUpDown(const QString &payload) {
    if (payload == QLatin1String("UP")) {
        collectingUp_ = true;
        upEnvironment_.clear();
        return;
    }
    if (payload == QLatin1String("DOWN")) {
        collectingUp_ = false;
        return;
    }
    if (!payload.startsWith(QLatin1String("ENV,")) || !collectingUp_) return;
    const QString entry = payload.mid(4);
    if (entry != QLatin1String("END")) {
        const int eq = entry.indexOf(QLatin1Char('='));
        if (eq > 0) upEnvironment_.insert(entry.left(eq), entry.mid(eq + 1));
        return;
    }
    collectingUp_ = false;
    if (relay_) {
        // openvpn only knows the relay on loopback; the real server is what must stay
        // outside the tunnel.
        const QString server = QString::fromStdString(relay_->remoteAddress());
        upEnvironment_.remove(QStringLiteral("trusted_ip"));
        upEnvironment_.remove(QStringLiteral("trusted_ip6"));
        if (!server.isEmpty())
            upEnvironment_.insert(server.contains(QLatin1Char(':')) ? QStringLiteral("trusted_ip6")
                                                                    : QStringLiteral("trusted_ip"),
                                  server);
    }
    serverAddress_ = upEnvironment_.value(QStringLiteral("trusted_ip"),
                                          upEnvironment_.value(QStringLiteral("trusted_ip6")));
    tunDevice_ = upEnvironment_.value(QStringLiteral("dev"));
    watchServerPath();
    const auto redirect = pushedRedirect_ ? pushedRedirect_ : profileRedirect_;
    TunnelNetworkSettings settings = management::settingsFromEnvironment(upEnvironment_, redirect);
    if (!delegate_) return;
    if (const PathProbeResult &path = pathProbe_.result(); path.narrower()) {
        delegate_->handleLogMessage(narrowPathLine(path));
        // Over UDP each packet grows by openvpn's framing: at most 73 bytes
        // (CBC with an HMAC, padding, packet id, peer id) and the UDP header.
        if (!overTcp_) settings.routeMtu = tunnelRouteMtu(path, 8 + 73);
    }
    const quint64 generation = ++settingsGeneration_;
    configureTimer_.start(options_.configureTimeoutMs);
    QPointer<QObject> self(this);
    delegate_->configureTunnel(settings, [self, this, generation](std::optional<Error> error) {
        if (!self) return;
        if (QThread::currentThread() == thread())
            settingsApplied(generation, error);
        else
            QMetaObject::invokeMethod(self, [self, this, generation, error] {
                if (self) settingsApplied(generation, error);
            });
    });
}

void OpenVPNAdapter::settingsApplied(quint64 generation, const std::optional<Error> &error) {
    if (generation != settingsGeneration_) return;
    configureTimer_.stop();
    if (!error) return;
    reportFatal(OpenVPNAdapterError::TunnelSetupFailed, error->message);
    disconnect();
}

void OpenVPNAdapter::handleLog(const QString &payload) {
    const QString message = redact(management::logMessage(payload));
    if (!everConnected_ && !stopping_ && !fatalReported_) watchHandshake(message);
    if (const auto options = management::pushedOptions(message)) {
        if (const auto redirect = management::redirectFromOptions(*options)) pushedRedirect_ = redirect;
    }
    if (delegate_) delegate_->handleLogMessage(message);
}

void OpenVPNAdapter::watchHandshake(const QString &message) {
    // openvpn tries again after a refused handshake until the time-out: the
    // refusal ends the start at once instead.
    if (const auto refusal = management::handshakeRefusal(message)) {
        if (delegate_) delegate_->handleLogMessage(message);
        reportFatal(refusal->code, QStringLiteral("%1 (openvpn: %2)").arg(refusal->reason, message));
        disconnect();
        return;
    }
    // Until the server answers: after an answer a refused packet is a server
    // that went away, not one that never listened.
    if (!serverAnswered_ && management::portRefused(message)) portRefused_ = true;
    const qint64 now = monotonicMs();
    using Step = management::HandshakeStep;
    switch (const Step step = management::handshakeStep(message)) {
    case Step::Sending:
        handshake_.sending(now);
        break;
    case Step::Connected:
        handshake_.connected(now);
        break;
    case Step::Answered:
        serverAnswered_ = true;
        handshake_.answered(now);
        break;
    case Step::Verified:
        handshake_.verified();
        break;
    case Step::Closed:
    case Step::Reset:
        if (const auto refusal = handshake_.closed(step == Step::Closed);
            refusal != HandshakeWatch::Refusal::None) {
            handshakeRefused(refusal, /*closed=*/true);
            return;
        }
        break;
    case Step::None:
        return;
    }
    const qint64 deadline = handshake_.silenceDeadline();
    if (deadline < 0)
        handshakeTimer_.stop();
    else
        handshakeTimer_.start(int(std::clamp<qint64>(deadline - now, 0, 24 * 60 * 60 * 1000)));
}

void OpenVPNAdapter::handshakeRefused(HandshakeWatch::Refusal refusal, bool closed) {
    const QString key = controlKey_
                            ? QStringLiteral("the profile's tls-crypt, tls-auth or tls-crypt-v2 key is "
                                             "likely not the server's")
                            : QStringLiteral("the server likely wants a tls-crypt, tls-auth or "
                                             "tls-crypt-v2 key the profile does not have");
    const QString tls = QStringLiteral("it takes no TLS version or cipher suite the profile offers");
    QString reason;
    if (refusal == HandshakeWatch::Refusal::TlsRefused)
        reason = closed
                     ? QStringLiteral("the server closed the connection twice in the TLS handshake, before "
                                      "showing its certificate: ") +
                           tls
                     : QStringLiteral("the server stopped the TLS handshake after its first answer: ") + tls;
    else
        reason =
            closed
                ? QStringLiteral("the server closed the connection twice without answering the "
                                 "handshake: ") +
                      key + QStringLiteral(" (or it takes no more clients)")
                : QStringLiteral("the server took the connection but never answered the handshake: ") + key;
    if (!closed)
        reason += QStringLiteral(" (no answer for %1 ms; round trip %2 ms)")
                      .arg(handshake_.silenceWindowMs())
                      .arg(handshake_.roundTripMs());
    reportFatal(OpenVPNAdapterError::HandshakeRefused, reason);
    disconnect();
}

void OpenVPNAdapter::handleByteCount(const QString &payload) {
    bool ok = false, outOk = false;
    const quint64 in = payload.section(QLatin1Char(','), 0, 0).toULongLong(&ok);
    const quint64 out = payload.section(QLatin1Char(','), 1, 1).toULongLong(&outOk);
    if (!ok) return;
    bytesIn_ = in;
    // No way out: nothing can answer. Once a way is back, silence counts again.
    if (!openvpnConnected_ || (pathLost_ && !pathBack_) || stopping_) {
        silentServer_.reset();
    } else if (outOk && silentServer_.report(in, out, silenceClock_.elapsed())) {
        // Sending into a void: restart the connection now rather than when
        // openvpn's ping-restart runs out.
        if (delegate_)
            delegate_->handleLogMessage(QStringLiteral("The server stopped answering: connecting again"));
        send(QStringLiteral("signal SIGUSR1"));
        return;
    }
    if (!pathLost_ || !pathBack_ || bytesIn_ <= bytesInWhenBack_ || !openvpnConnected_) return;
    pathLost_ = pathBack_ = false;
    if (delegate_) {
        delegate_->handleLogMessage(QStringLiteral("The server answers again"));
        delegate_->handleEvent(QStringLiteral("RESUME"), QStringLiteral("the server answers again"));
        delegate_->handleEvent(QStringLiteral("CONNECTED"), QStringLiteral("the server answers again"));
    }
}

void OpenVPNAdapter::watchServerPath() {
    if (pathMonitor_ || serverAddress_.isEmpty()) return;
    pathMonitor_ = std::make_unique<ServerPathMonitor>(
        [this] { return serverPathUsable(); }, [this](bool reachable) { serverPathChanged(reachable); });
    if (!pathMonitor_->start() && delegate_)
        delegate_->handleLogMessage(QStringLiteral("Link and route changes cannot be watched here"));
}

bool OpenVPNAdapter::isAddressLiteral(const QByteArray &host) {
    in6_addr address{};
    const QByteArray text = host + '\0';
    return ::inet_pton(AF_INET, text.constData(), &address) == 1 ||
           ::inet_pton(AF_INET6, text.constData(), &address) == 1;
}

bool OpenVPNAdapter::serverPathUsable() {
    // The way openvpn's marked packets take; into the tunnel itself is no way.
    // Asked over netlink: checked at the dial, between openvpn's hold and its
    // password, an ip process held up the first packet by milliseconds.
    NetlinkCommandRunner runner(std::make_shared<ProcessCommandRunner>(2000));
    const CommandResult route =
        runner.run({options_.ipPath, QStringLiteral("-j"),
                    serverAddress_.contains(QLatin1Char(':')) ? QStringLiteral("-6") : QStringLiteral("-4"),
                    QStringLiteral("route"), QStringLiteral("get"), serverAddress_, QStringLiteral("mark"),
                    QString::number(kTunnelFirewallMark)});
    if (!route.succeeded()) return !route.started; // no ip(8): assume the way is there
    if (tunDevice_.isEmpty()) return true;
    const QJsonArray routes = QJsonDocument::fromJson(route.output).array();
    return routes.isEmpty() || routes.first().toObject().value(QStringLiteral("dev")).toString() != tunDevice_;
}

void OpenVPNAdapter::serverPathChanged(bool reachable) {
    if (stopping_) return;
    if (!openvpnConnected_ && !pathLost_) {
        // openvpn's next retransmission or retry may be many seconds away.
        // No signal: one during openvpn's restart pause counts as a hang-up,
        // which reads again a profile that came on stdin and is gone. Its
        // next restart is held instead, and released when the way is back.
        if (!reachable && !dialPathLost_ && !holdForPath_) {
            holdForPath_ = true;
            send(QStringLiteral("hold on"));
        }
        if (reachable && dialPathLost_ && std::exchange(heldForPath_, false)) {
            if (delegate_)
                delegate_->handleLogMessage(QStringLiteral("A way to the server is back: trying again now"));
            holdForPath_ = false;
            send(QStringLiteral("hold release"));
            send(QStringLiteral("hold off"));
        }
        dialPathLost_ = !reachable;
        return;
    }
    if (!reachable) {
        if (pathLost_) return;
        pathLost_ = true;
        pathBack_ = false;
        // The session outlives a short outage: paused, not reconnecting, as
        // the WireGuard and IKEv2 tunnels ride it out. openvpn's own restart
        // (its ping-restart) is what reasserts when it lasts.
        if (delegate_) {
            delegate_->handleLogMessage(QStringLiteral("No way to the server: waiting for the network"));
            delegate_->handleEvent(QStringLiteral("PAUSE"), QStringLiteral("no way to the server"));
        }
        return;
    }
    if (!pathLost_) return;
    // Back once the server's packets arrive again, not when the route does.
    pathBack_ = true;
    bytesInWhenBack_ = bytesIn_;
    if (delegate_) delegate_->handleLogMessage(QStringLiteral("A way to the server is back"));
}

void OpenVPNAdapter::handleCommandResult(const QString &line) {
    const QString command = pendingCommands_.empty() ? QString() : pendingCommands_.front();
    if (!pendingCommands_.empty()) pendingCommands_.pop_front();
    if (!line.startsWith(QLatin1String("ERROR:"))) return;
    if (command == QLatin1String("username") || command == QLatin1String("password") ||
        command == QLatin1String("remote") || command == QLatin1String("hold")) {
        reportFatal(OpenVPNAdapterError::ManagementFailure,
                    QStringLiteral("openvpn refused '%1': %2").arg(command, line.mid(6).trimmed()));
        disconnect();
    }
}

void OpenVPNAdapter::reportFatal(OpenVPNAdapterError code, const QString &message) {
    if (fatalReported_) return;
    fatalReported_ = true;
    if (delegate_) delegate_->handleError(makeAdapterError(code, true, message));
}

void OpenVPNAdapter::reportDisconnected() {
    if (disconnectedReported_) return;
    disconnectedReported_ = true;
    tickTimer_.stop();
    connectionTimer_.stop();
    configureTimer_.stop();
    if (delegate_) delegate_->handleEvent(QStringLiteral("DISCONNECTED"), {});
}

void OpenVPNAdapter::processFinished() {
    readOutput();
    closeErrorPipe();
    if (!connectRequested_) return; // applyConfiguration reports its own failures
    // The exit can be seen before openvpn's last management lines (the reason
    // it stopped): read what is still in the socket first.
    QDeadlineTimer drain(200);
    while (socket_.isConnected() && !drain.hasExpired() && socket_.waitForReadyRead(20))
        readManagement();
    readManagement();
    if (!stopping_ && !fatalReported_) {
        const bool authFailed = outputTail_.join(QLatin1Char('\n')).contains(QLatin1String("AUTH_FAILED"));
        reportFatal(authFailed ? OpenVPNAdapterError::AuthenticationFailed
                               : OpenVPNAdapterError::ClientStopped,
                    outputTail_.isEmpty() ? QString() : outputTail_.last());
    }
    stopping_ = true;
    reportDisconnected();
    if (!privateDir_.isEmpty()) QDir(privateDir_).removeRecursively();
    privateDir_.clear();
}

} // namespace vorlan::tunnel
