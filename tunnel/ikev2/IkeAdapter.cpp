#include "tunnel/ikev2/IkeAdapter.h"

#include "tunnel/ChildEnvironment.h"
#include "tunnel/FileCapabilities.h"
#include "tunnel/PrivateFolder.h"
#include "tunnel/TunnelRouting.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlan::tunnel::ikev2 {
namespace {

constexpr int kStartPollMs = 20;
// What ESP in UDP adds to each packet beside the outer IP header: UDP's header,
// ESP's, an IV of up to 16 bytes, up to 15 of padding, the trailer and a 16-byte ICV.
constexpr int kEspOverhead = 8 + 8 + 16 + 15 + 2 + 16;
// How long after the CHILD_SA is there the hook's DNS may take to arrive.
constexpr qint64 kHookWaitMs = 2000;
// The hook runs a moment after the SA is up and says nothing when done:
// looked for this often meanwhile, not at the start's tick.
constexpr int kHookPollMs = 2;
// How long a refusal by the server of itself waits for one of the user's credentials.
constexpr qint64 kRefusalGraceMs = 300;

QString description(IkeAdapterError code) {
    switch (code) {
    case IkeAdapterError::ConfigurationFailure:
        return QStringLiteral("Failed to apply the IKEv2 configuration.");
    case IkeAdapterError::CredentialsFailure:
        return QStringLiteral("Failed to provide the IKEv2 credentials.");
    case IkeAdapterError::TunnelSetupFailed:
        return QStringLiteral("Failed to configure the IKEv2 interface.");
    case IkeAdapterError::AuthenticationFailed:
        return QStringLiteral("The IKEv2 server refused the user's credentials.");
    case IkeAdapterError::ServerNotAuthenticated:
        return QStringLiteral("The IKEv2 server could not be authenticated.");
    case IkeAdapterError::ConnectionTimeout:
        return QStringLiteral("The IKEv2 server did not complete the connection in time.");
    case IkeAdapterError::ClientStopped:
        return QStringLiteral("charon stopped unexpectedly.");
    case IkeAdapterError::PeerLost:
        return QStringLiteral("The IKEv2 server stopped answering.");
    case IkeAdapterError::ProposalRefused:
        return QStringLiteral("The IKEv2 server refused the proposal.");
    }
    return {};
}

// charon's pid file is fixed at /var/run/charon.pid, where a system daemon (or
// another user's tunnel) may hold one: it runs in a mount namespace of its own
// whose /run is a fresh one of this user's, with the machine's folders of /run
// bound back (resolv.conf may point into them) but none of its files. Where
// the program may not, charon shares the machine's /run and says why it cannot
// start. Between fork and exec: no allocation.
void enterPrivateRun() {
    // charon must not have CAP_SYS_ADMIN: given up once its /run is made.
    withPermittedCapability(CAP_SYS_ADMIN, true, [] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return false;
        const int old = ::open("/run", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (old < 0 ||
            ::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755,size=1m") != 0)
            return false;
        alignas(8) char entries[8192];
        ssize_t got;
        while ((got = ::getdents64(old, entries, sizeof entries)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto *entry = reinterpret_cast<const struct dirent64 *>(entries + at);
                at += entry->d_reclen;
                const char *name = entry->d_name;
                if (entry->d_type != DT_DIR || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                    continue;
                char from[PATH_MAX], to[PATH_MAX];
                if (std::snprintf(from, sizeof from, "/proc/self/fd/%d/%s", old, name) >= int(sizeof from) ||
                    std::snprintf(to, sizeof to, "/run/%s", name) >= int(sizeof to))
                    continue;
                if (::mkdir(to, 0755) == 0) ::mount(from, to, nullptr, MS_BIND | MS_REC, nullptr);
            }
        }
        ::close(old);
        return true;
    });
}

} // namespace

ProviderError makeIkeError(IkeAdapterError code, const QString &detail) {
    return makeClientError(kIkeAdapterErrorDomain, int(code), description(code), detail);
}

IkeAdapter::IkeAdapter() : IkeAdapter(Options{}) {}

IkeAdapter::IkeAdapter(Options options) : options_(std::move(options)) {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setChildProcessModifier([] {
        // charon must not outlive the tunnel program, whatever ends it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        enterPrivateRun();
    });
    QObject::connect(&process_, &QProcess::readyRead, this, [this] {
        if (phase_ == Phase::Idle) return; // started ahead: read once connect() is asked
        readLog();
        // charon's lines as it comes up and keys mark the moments to look: at
        // once, not at the next tick (half a tick each, twice on every start).
        if (!polling_ && (phase_ == Phase::Starting || phase_ == Phase::Initiating)) poll();
    });
    QObject::connect(&process_, &QProcess::finished, this, [this] {
        readLog();
        if (stopping_) return;
        if (phase_ == Phase::Idle) return; // started ahead: connect() starts it again and says why
        // Before its socket and device were there: it never started, and its last line says why.
        if (phase_ == Phase::Starting)
            return fail(IkeAdapterError::ClientStopped,
                        QStringLiteral("charon could not start: %1")
                            .arg(lastLine_.isEmpty() ? QStringLiteral("it exited") : lastLine_));
        fail(refusedOr(IkeAdapterError::ClientStopped), QStringLiteral("charon exited"));
    });
    pollTimer_.setInterval(kStartPollMs);
    QObject::connect(&pollTimer_, &QTimer::timeout, this, [this] { poll(); });
}

IkeAdapter::~IkeAdapter() {
    stopping_ = true;
    shutDown();
}

std::optional<ProviderError> IkeAdapter::applyConfiguration(const OpenVPNConfiguration &config,
                                                            OpenVPNConfigurationEvaluation *evaluation) {
    if (evaluation) evaluation->autologin = false; // EAP and XAuth need the user's name and password
    // An "ipsec" start asks for IKEv1.
    auto parsed = parseIkeConfig(config.fileContent,
                                 config.settings.value(QStringLiteral("ike-version")) == QLatin1String("1") ? 1 : 2);
    if (!parsed) return makeIkeError(IkeAdapterError::ConfigurationFailure, parsed.error().message);
    config_ = parsed.value();
    // What the way to the server carries, found while charon starts.
    PathProbeOptions probe;
    probe.mark = kTunnelFirewallMark;
    pathProbe_ = PendingPathProbe(config_->server, probe);
    if (config.connectionTimeoutSeconds > 0) timeoutSeconds_ = config.connectionTimeoutSeconds;
    bool ok = false;
    const int limit = config.settings.value(QStringLiteral("silence-limit")).toInt(&ok);
    if (ok && limit > 1) dpdDelay_ = std::chrono::seconds(limit / 2);
    return std::nullopt;
}

std::optional<ProviderError> IkeAdapter::provideCredentials(const OpenVPNCredentials &credentials) {
    // Both go into VICI values of at most 64 KiB; a name with a control
    // character is no EAP identity.
    for (const QChar c : credentials.username)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return makeIkeError(IkeAdapterError::CredentialsFailure,
                                QStringLiteral("the user name has a control character"));
    if (credentials.username.isEmpty() || credentials.username.toUtf8().size() > 255 ||
        credentials.password.toUtf8().size() > 255)
        return makeIkeError(IkeAdapterError::CredentialsFailure,
                            QStringLiteral("the user name must be 1 to 255 bytes, the password at most 255"));
    credentials_ = credentials;
    return std::nullopt;
}

// charon's start needs nothing of the connection: made before the request is
// read, it loads while the program reads it.
void IkeAdapter::prestart() {
    startCharon(); // a failure is told by connect(), which tries again
}

std::optional<std::pair<IkeAdapterError, QString>> IkeAdapter::startCharon() {
    if (process_.state() != QProcess::NotRunning) return std::nullopt;
    shutDown(); // what a failed try left
    if (!QFileInfo(options_.program).isExecutable())
        return std::pair{IkeAdapterError::ConfigurationFailure,
                         QStringLiteral("%1 is not installed (strongswan-charon)").arg(options_.program)};
    // The program's private folder, outside /run (charon gets a /run of its
    // own); a killed program's is removed by the next start. The hook's
    // command line names it, so only a plain path will do.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+-]+$"));
    QStringList parents;
    for (const QString &parent : privateFolderParents())
        if (plain.match(QDir::cleanPath(parent)).hasMatch()) parents << parent;
    auto made =
        makePrivateFolder(parents, QStringLiteral("charon.vici"), QStringLiteral("charon's VICI socket"));
    if (!made) return std::pair{IkeAdapterError::ConfigurationFailure, made.error().message};
    folder_ = made.value();
    paths_ = CharonPaths{folder_ + QStringLiteral("/charon.vici"), folder_ + QStringLiteral("/updown.env")};
    QFile settings(folder_ + QStringLiteral("/strongswan.conf"));
    const QByteArray text = charonSettings(paths_, kTunnelFirewallMark);
    if (!settings.open(QIODevice::WriteOnly) || settings.write(text) != text.size())
        return std::pair{IkeAdapterError::ConfigurationFailure, QStringLiteral("cannot write charon's settings")};
    settings.close();

    QProcessEnvironment environment = childEnvironment(folder_);
    environment.insert(QStringLiteral("STRONGSWAN_CONF"), settings.fileName());
    process_.setProcessEnvironment(environment);
    process_.setWorkingDirectory(folder_);
    process_.start(options_.program, {});
    removeLeftoverPrivateFolders(parents); // a killed program's, while charon loads
    if (!process_.waitForStarted(5000))
        return std::pair{IkeAdapterError::ClientStopped,
                         QStringLiteral("cannot start charon: %1").arg(process_.errorString())};
    return std::nullopt;
}

void IkeAdapter::connect() {
    if (!config_) return fail(IkeAdapterError::ConfigurationFailure, QStringLiteral("no configuration"));
    if (!credentials_) return fail(IkeAdapterError::CredentialsFailure, QStringLiteral("no credentials"));
    if (const auto failed = startCharon()) return fail(failed->first, failed->second);
    startedMs_ = monotonicMs();
    phase_ = Phase::Starting;
    if (delegate_) delegate_->handleEvent(QStringLiteral("CONNECTING"), {});
    readLog(); // what charon said before anyone listened
    pollTimer_.setInterval(kStartPollMs);
    pollTimer_.start();
    // A charon started ahead is likely ready now: looked at at once, not a tick later.
    QTimer::singleShot(0, this, [this] {
        if (phase_ == Phase::Starting) poll();
    });
}

void IkeAdapter::disconnect() {
    stopping_ = true;
    shutDown();
    if (delegate_) delegate_->handleEvent(QStringLiteral("DISCONNECTED"), {});
}

void IkeAdapter::readLog() {
    logTail_ += process_.readAll();
    qsizetype end;
    while ((end = logTail_.indexOf('\n')) >= 0) {
        const QByteArray line = logTail_.left(end).trimmed();
        logTail_.remove(0, end + 1);
        if (line.isEmpty()) continue;
        lastLine_ = QString::fromUtf8(line.left(300));
        static const QByteArray created = "created TUN device: ";
        if (const qsizetype at = line.indexOf(created); at >= 0 && charonDevice_.isEmpty())
            charonDevice_ = QString::fromLatin1(line.mid(at + created.size()).trimmed());
        // A refusal of the user's credentials outweighs what the server said of itself.
        if (const AuthenticationRefusal told = authenticationRefusal(line);
            told == AuthenticationRefusal::Credentials ||
            (told != AuthenticationRefusal::None && refusal_ == AuthenticationRefusal::None)) {
            refusal_ = told;
            refusalLine_ = QString::fromUtf8(line);
            refusedMs_ = monotonicMs();
        }
        if (delegate_) delegate_->handleLogMessage(QStringLiteral("charon: ") + QString::fromUtf8(line));
    }
}

// charon serves VICI and has made its tun device: the secret, the
// connection and the start.
void IkeAdapter::loadAndInitiate() {
    const ViciClient vici(paths_.viciSocket);
    for (const ViciMessage &secret : secretMessages(*config_, credentials_->username, credentials_->password))
        if (auto loaded = vici.request(QStringLiteral("load-shared"), secret); !loaded) {
            // charon binds its socket a moment before it listens there (a
            // loaded machine widens it): asked again at the next poll, within
            // the start's time-out.
            if (loaded.error().code == ECONNREFUSED) return;
            // Only charon's refusal is about the credentials; no answer is charon's failure.
            return loaded.error().code == kViciRefused
                       ? fail(IkeAdapterError::CredentialsFailure, loaded.error().message)
                       : failUnanswered(loaded.error().message);
        }
    device_ = charonDevice_;
    if (delegate_) delegate_->handleLogMessage(QStringLiteral("TUN/TAP device %1 opened").arg(device_));
    if (auto loaded = vici.request(QStringLiteral("load-conn"),
                                   connectionMessage(*config_, credentials_->username, paths_, dpdDelay_));
        !loaded)
        return loaded.error().code == kViciRefused ? fail(IkeAdapterError::ConfigurationFailure, loaded.error().message)
                                                   : failUnanswered(loaded.error().message);
    // A negative time-out: charon answers at once and initiates on its own.
    const QByteArray name(kConnectionName);
    if (auto started = vici.request(QStringLiteral("initiate"),
                                    {{"ike", name}, {"child", name}, {"timeout", QByteArrayLiteral("-1")}});
        !started)
        return started.error().code == kViciRefused ? fail(IkeAdapterError::ClientStopped, started.error().message)
                                                    : failUnanswered(started.error().message);
    phase_ = Phase::Initiating;
}

// charon serves VICI before it checks its pid file: one that could not start
// may have made its socket and then ended under our first request.
void IkeAdapter::failUnanswered(const QString &detail) {
    process_.waitForFinished(1000);
    readLog();
    if (process_.state() == QProcess::NotRunning)
        return fail(IkeAdapterError::ClientStopped,
                    QStringLiteral("charon could not start: %1").arg(lastLine_.isEmpty() ? detail : lastLine_));
    fail(IkeAdapterError::ClientStopped, detail);
}

void IkeAdapter::poll() {
    if (stopping_ || polling_) return;
    // Waiting for charon's lines below emits readyRead, which must not poll again.
    polling_ = true;
    const auto done = qScopeGuard([self = QPointer<IkeAdapter>(this)] {
        if (self) self->polling_ = false;
    });
    readLog(); // what charon said so far tells a refused sign-in
    const qint64 now = monotonicMs();
    // charon has given up on a refusal (one keying try): say so now, not at
    // the time-out. What the server said of itself waits a moment, as a
    // refusal of the user's credentials may follow and outweighs it.
    if ((phase_ == Phase::Starting || phase_ == Phase::Initiating) &&
        refusal_ != AuthenticationRefusal::None &&
        (refusal_ != AuthenticationRefusal::Server || now - refusedMs_ >= kRefusalGraceMs))
        return fail(refusedOr(IkeAdapterError::ConnectionTimeout), refusalLine_);
    if (phase_ != Phase::Connected && phase_ != Phase::Configuring &&
        now - startedMs_ > qint64(timeoutSeconds_) * 1000)
        return fail(refusedOr(IkeAdapterError::ConnectionTimeout),
                    QStringLiteral("not connected within %1 s").arg(timeoutSeconds_));
    if (phase_ == Phase::Starting) {
        if (charonDevice_.isEmpty() || !QFileInfo::exists(paths_.viciSocket)) return;
        return loadAndInitiate();
    }
    if (phase_ == Phase::Configuring) return;
    // Waits while charon works on the SA: skipped, it would read as gone.
    const auto listed = ViciClient(paths_.viciSocket)
                            .streamed(QStringLiteral("list-sas"), QStringLiteral("list-sa"),
                                      {{"ike", QByteArray(kConnectionName)}});
    if (!listed) return fail(IkeAdapterError::ClientStopped, listed.error().message);
    const SaStatus status = saStatus(listed.value());
    const bool up = status.ikeEstablished && status.childInstalled && !status.virtualAddresses.isEmpty();
    if (phase_ == Phase::Connected) {
        if (!up)
            fail(IkeAdapterError::PeerLost, QStringLiteral("the IKE or CHILD security association is gone"));
        return;
    }
    // Initiating.
    if (!listed.value().isEmpty()) saSeen_ = true;
    if (listed.value().isEmpty() && saSeen_) {
        // charon may drop the SA before its log line saying why reaches us.
        for (QDeadlineTimer lines(kRefusalGraceMs);
             refusal_ == AuthenticationRefusal::None && !lines.hasExpired() &&
             process_.waitForReadyRead(int(std::max<qint64>(1, lines.remainingTime())));)
            readLog();
        return fail(refusedOr(IkeAdapterError::ConnectionTimeout),
                    QStringLiteral("the server did not complete the connection"));
    }
    if (!up) return;
    if (!establishedMs_) establishedMs_ = now;
    QFile hook(paths_.updownFile);
    QByteArray environment;
    if (hook.open(QIODevice::ReadOnly)) environment = hook.read(64 * 1024);
    if (!hookSaysUp(environment) && now - establishedMs_ < kHookWaitMs)
        return pollTimer_.setInterval(kHookPollMs);
    phase_ = Phase::Configuring;
    pollTimer_.setInterval(kStartPollMs);
    if (!delegate_) return;
    TunnelNetworkSettings settings = networkSettings(*config_, status, pushedDns(environment), device_);
    if (const PathProbeResult &path = pathProbe_.result(); path.narrower()) {
        delegate_->handleLogMessage(narrowPathLine(path));
        settings.routeMtu = tunnelRouteMtu(path, kEspOverhead);
    }
    delegate_->configureTunnel(settings,
                               [this](std::optional<Error> error) {
                                   if (stopping_) return;
                                   if (error) return fail(IkeAdapterError::TunnelSetupFailed, error->message);
                                   phase_ = Phase::Connected;
                                   pollTimer_.setInterval(int(options_.pollInterval.count()));
                                   if (delegate_) delegate_->handleEvent(QStringLiteral("CONNECTED"), {});
                               });
}

IkeAdapterError IkeAdapter::refusedOr(IkeAdapterError otherwise) const {
    switch (refusal_) {
    case AuthenticationRefusal::Credentials:
        return IkeAdapterError::AuthenticationFailed;
    case AuthenticationRefusal::Server:
        return IkeAdapterError::ServerNotAuthenticated;
    case AuthenticationRefusal::Proposal:
        return IkeAdapterError::ProposalRefused;
    case AuthenticationRefusal::None:
        break;
    }
    return otherwise;
}

void IkeAdapter::fail(IkeAdapterError code, const QString &detail) {
    if (stopping_) return;
    stopping_ = true;
    shutDown();
    // A refusal is told by the line of charon's that said it.
    const bool refused = code == IkeAdapterError::AuthenticationFailed ||
                         code == IkeAdapterError::ServerNotAuthenticated ||
                         code == IkeAdapterError::ProposalRefused;
    if (delegate_)
        delegate_->handleError(
            makeIkeError(code, refused && !refusalLine_.isEmpty() ? refusalLine_ : detail));
}

void IkeAdapter::shutDown() {
    pollTimer_.stop();
    if (process_.state() != QProcess::NotRunning) {
        // A delete for the server, briefly; then charon ends, and its tun
        // device with it.
        if (phase_ == Phase::Connected || phase_ == Phase::Configuring)
            ViciClient(paths_.viciSocket, std::chrono::milliseconds(1500))
                .request(QStringLiteral("terminate"),
                         {{"ike", QByteArray(kConnectionName)}, {"timeout", QByteArrayLiteral("1000")}});
        endChild(process_);
    }
    phase_ = Phase::Idle;
    if (!folder_.isEmpty()) QDir(folder_).removeRecursively();
    folder_.clear();
}

} // namespace vorlan::tunnel::ikev2
