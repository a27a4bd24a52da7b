/*
 * Loads, clears and queries the kill-switch rules by sending commands to a helper over a local
 * socket. The command methods queue their work onto the manager's thread, which needs a running
 * event loop; send() then archives the words and frames them as a request. The request goes over
 * the kept connection, where replies are matched by id, or over a connection of its own when that
 * one is not up. Setting up the helper takes another path, through systemctl. setSettings and
 * setLogHandler act directly on the calling thread, so call them on the manager's own.
 */
#include "sdk/firewall/FirewallManager.h"
#include "platform/LogLevel.h"

#include "killswitch/KillSwitchRules.h"
#include "platform/KeyedArchive.h"
#include "platform/ServiceFrame.h"
#include "sdk/KyrelManager.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vorlan::sdk {
namespace {

Q_LOGGING_CATEGORY(lcFirewall, "vorlan.firewall")

Error managerError(FirewallManager::ErrorCode code, const QString &message) {
    return Error{QString::fromLatin1(FirewallManager::kErrorDomain), code, message};
}

// These two replies get error codes of their own; another non-zero status becomes CommandFailed.
constexpr int kRulesRefusedReply = -3;
constexpr int kNotYoursReply = -4;

// Maps a helper status reply onto success or an error.
Status statusOf(const Result<QVariant> &reply, const char *what) {
    if (!reply) return reply.error();
    bool isNumber = false;
    const qint64 status = reply.value().toLongLong(&isNumber);
    // The text "0" would convert to a number and pass for success, so strings are refused by type.
    if (!isNumber || reply.value().typeId() == QMetaType::QString)
        return managerError(FirewallManager::BadReply, QStringLiteral("The helper gave no status."));
    if (status == 0) return Ok{};
    if (status == kRulesRefusedReply)
        return managerError(FirewallManager::RulesRefused,
                            QStringLiteral("The helper refused the firewall rules."));
    if (status == kNotYoursReply)
        return managerError(FirewallManager::NotYours,
                            QStringLiteral("The kill-switch rules loaded are another user's."));
    return managerError(FirewallManager::CommandFailed,
                        QStringLiteral("%1 failed with status %2.").arg(QLatin1String(what)).arg(status));
}

// The one element of a helper's reply.
Result<QVariant> decodeReply(const QByteArray &payload) {
    // Only these three classes may appear in the archive, and the list must hold exactly one
    // element; anything else is a BadReply.
    auto value = platform::KeyedArchive::unarchive(
        payload, {QStringLiteral("NSArray"), QStringLiteral("NSString"), QStringLiteral("NSNumber")});
    if (!value || value.value().typeId() != QMetaType::QVariantList || value.value().toList().size() != 1)
        return managerError(FirewallManager::BadReply,
                            QStringLiteral("The firewall helper sent a malformed reply."));
    return value.value().toList().front();
}

Error disconnectedError() {
    return managerError(FirewallManager::HelperDisconnected,
                        QStringLiteral("The firewall helper closed the connection."));
}

// A helper that refuses us or keeps going away is asked again less and less often.
constexpr std::chrono::milliseconds kFirstReopenDelay{250};
// Doubling from 250 ms gives 500, 1000 and so on up to 16000; the next step, 32000, is cut to
// 30000 and stays there.
constexpr std::chrono::milliseconds kLongestReopenDelay{30000};

// Something listens on the helper's socket: systemd's socket unit, or a
// listener that starts the helper the same way (the local stack's).
bool socketAnswers(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    // The name must be shorter than sun_path so that a terminating zero from the initialiser
    // remains after it. A longer path counts as not answering.
    if (name.isEmpty() || name.size() >= int(sizeof(address.sun_path))) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Shows only that something accepts connections; no request is sent.
    const bool answered = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return answered;
}

} // namespace

// Never deleted, so it can still be used while other statics are torn down. The environment
// variable, read once at first use, overrides the socket path.
FirewallManager &FirewallManager::shared() {
    static FirewallManager *instance = [] {
        FirewallManagerSettings settings;
        if (const QString socket = qEnvironmentVariable("VORLAN_HELPER_SOCKET"); !socket.isEmpty())
            settings.socketPath = socket;
        auto *manager = new FirewallManager(settings);
        // Queued calls run in the application's event loop whichever thread asked first. The
        // application object must exist by then, or the manager stays on the calling thread.
        if (auto *app = QCoreApplication::instance()) manager->moveToThread(app->thread());
        return manager;
    }();
    return *instance;
}

FirewallManager::FirewallManager(FirewallManagerSettings settings, QObject *parent)
    : QObject(parent), settings_(std::move(settings)),
      // Its dialogue with the helper is a diagnostic: shown at the debug level only.
      logHandler_([](const QString &line) {
          if (platform::debugLogging()) qCDebug(lcFirewall).noquote() << line;
      }),
      reopenTimer_(new QTimer(this)), reopenDelay_(kFirstReopenDelay) {
    // The timer is a child of the manager so that moveToThread takes it along; a QTimer can only
    // be started from its own thread.
    reopenTimer_->setSingleShot(true);
    connect(reopenTimer_, &QTimer::timeout, this, &FirewallManager::openKeptConnection);
}

// Repeating the current value does nothing. Turning it on dials at once with the shortest delay
// restored.
void FirewallManager::setKeepConnected(bool keep) {
    QMetaObject::invokeMethod(
        this,
        [this, keep] {
            if (keep_ == keep) return;
            keep_ = keep;
            if (keep) {
                reopenDelay_ = kFirstReopenDelay;
                openKeptConnection();
                return;
            }
            // Without this a pending reopen would fire for nothing. If requests are still waiting,
            // finishKept closes the connection after the last of them.
            reopenTimer_->stop();
            // Commands already on it (a logout's lift) finish first; new ones
            // take a connection each.
            if (keptRequests_.empty()) keptConnectionDropped();
        },
        Qt::QueuedConnection);
}

// False while the socket is still connecting, although kept_ is already set; send() then opens a
// separate connection.
bool FirewallManager::isKeptConnectionUp() const {
    return kept_ && kept_->state() == QLocalSocket::ConnectedState;
}

// Does nothing if a connection is open or being made, so the timer and the setters may all call
// it.
void FirewallManager::openKeptConnection() {
    if (!keep_ || kept_) return;
    kept_ = new QLocalSocket(this);
    // Starts with an empty buffer, or half a frame from the last connection would be joined to the
    // first bytes of this one.
    keptReader_ = {};
    connect(kept_, &QLocalSocket::readyRead, this, &FirewallManager::readKeptConnection);
    connect(kept_, &QLocalSocket::disconnected, this, &FirewallManager::keptConnectionDropped);
    // A dial that fails is reported here and not by disconnected. A timeout of a socket operation
    // does not end the connection and is ignored.
    connect(kept_, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError error) {
        if (error != QLocalSocket::SocketTimeoutError) keptConnectionDropped();
    });
    kept_->connectToServer(settings_.socketPath);
}

// Closes the kept connection, fails whatever was waiting on it and, while keep_ holds, schedules
// the next try. It can be reached twice for one loss, from the error and the disconnect signal;
// the second call finds kept_ null and returns.
void FirewallManager::keptConnectionDropped() {
    if (!kept_) return;
    QLocalSocket *socket = kept_;
    kept_ = nullptr;
    // Comes before abort, whose own signals would otherwise lead back here.
    socket->disconnect(this);
    socket->abort();
    // This may be running inside one of the socket's signals, so it cannot be deleted on the spot.
    socket->deleteLater();
    // Moved out first because a callback may send a new command, which must not change the map
    // during the loop.
    auto requests = std::move(keptRequests_);
    keptRequests_.clear();
    for (auto &[id, request] : requests) {
        delete request.timer;
        request.done(disconnectedError());
    }
    if (!keep_) return;
    reopenTimer_->start(reopenDelay_);
    // Doubled after the timer is started, so the first retry waits the full first delay and not
    // twice that.
    reopenDelay_ = std::min(reopenDelay_ * 2, kLongestReopenDelay);
}

// Ends one request on the kept connection, by reply or by timeout. Whichever comes first removes
// the entry; a reply arriving later finds no id and is dropped, so the callback runs once.
void FirewallManager::finishKept(quint32 id, Result<QVariant> result) {
    auto found = keptRequests_.find(id);
    if (found == keptRequests_.end()) return;
    KeptRequest request = std::move(found->second);
    keptRequests_.erase(found);
    delete request.timer;
    // Completes the close that setKeepConnected(false) put off. The callback runs last, when the
    // map and the connection are settled.
    if (!keep_ && keptRequests_.empty()) keptConnectionDropped();
    request.done(std::move(result));
}

void FirewallManager::readKeptConnection() {
    if (!kept_) return;
    // One read may bring part of a frame or several; the reader keeps the remainder for the next
    // call.
    keptReader_.append(kept_->readAll());
    // Tested each time round because finishing a reply can close the connection.
    while (kept_) {
        auto next = keptReader_.next();
        if (!next) {
            qCWarning(lcFirewall) << "The firewall helper sent a malformed message.";
            keptConnectionDropped();
            return;
        }
        // No complete frame yet: wait for more bytes.
        if (!next.value()) return;
        const platform::ServiceFrame frame = *next.value();
        if (frame.kind == platform::ServiceFrameKind::LogStdErr ||
            frame.kind == platform::ServiceFrameKind::LogStdOut) {
            if (logHandler_) logHandler_(QString::fromUtf8(frame.payload));
            continue;
        }
        if (frame.kind != platform::ServiceFrameKind::Reply) continue;
        reopenDelay_ = kFirstReopenDelay; // it answers: a later drop is asked again soon
        finishKept(frame.requestId, decodeReply(frame.payload));
    }
}

void FirewallManager::setSettings(FirewallManagerSettings settings) {
    const bool moved = settings.socketPath != settings_.socketPath;
    settings_ = std::move(settings);
    // With no connection open there is nothing to move: a pending reopen reads the new path when
    // it dials.
    if (moved && kept_) {
        // The kept connection goes to the helper now named.
        keptConnectionDropped();
        // The drop above has just started the timer for a later try; the new helper is dialled now
        // instead.
        reopenTimer_->stop();
        reopenDelay_ = kFirstReopenDelay;
        openKeptConnection();
    }
}

void FirewallManager::setLogHandler(std::function<void(const QString &)> handler) {
    logHandler_ = std::move(handler);
}

void FirewallManager::enableFirewall(const QString &ipAddress, const QString &protocol,
                                     Completion completion) {
    // Only the port the current connection dialled is let through.
    quint16 port = 0;
    if (const auto manager = KyrelManager::sharedInstance()) {
        const auto details = manager->kyrelConnectionDetails();
        const bool same = details && details->serverIp == ipAddress && details->protocol &&
                          details->protocol->protocol == protocol;
        if (same) port = details->serverPort.value_or(0);
    }
    enableFirewall(ipAddress, protocol, port, std::move(completion));
}

void FirewallManager::enableFirewall(const QString &ipAddress, const QString &protocol, quint16 port,
                                     Completion completion) {
    loadRules(
        [ipAddress, protocol, port](const QStringList &dhcpServers) {
            return killswitch::KillSwitchRules::build(ipAddress, protocol, port, dhcpServers);
        },
        std::move(completion));
}

void FirewallManager::enableFirewall(const QList<KillSwitchEndpoint> &endpoints, Completion completion) {
    loadRules([endpoints](const QStringList &dhcpServers) { return killswitch::KillSwitchRules::build(endpoints, dhcpServers); },
              std::move(completion));
}

// Builds the rules on the manager's thread just before they are sent, so the DHCP servers are
// those of the leases at that moment. If building fails, the helper is not contacted and the rules
// already loaded stay as they are.
void FirewallManager::loadRules(std::function<Result<QString>(const QStringList &)> make, Completion completion) {
    QMetaObject::invokeMethod(
        this,
        [this, make = std::move(make), completion = std::move(completion)] {
            const Result<QString> rules = make(dhcpServersInUse(settings_.leaseFolders));
            if (!rules) {
                completion(rules.error());
                return;
            }
            send({QStringLiteral("enableFirewall"), rules.value()},
                 [completion](const Result<QVariant> &reply) {
                     completion(statusOf(reply, "Loading the rules"));
                 });
        },
        Qt::QueuedConnection);
}

void FirewallManager::disableFirewall(Completion completion) {
    QMetaObject::invokeMethod(
        this,
        [this, completion = std::move(completion)] {
            send({QStringLiteral("disableFirewall")}, [completion](const Result<QVariant> &reply) {
                completion(statusOf(reply, "Clearing the rules"));
            });
        },
        Qt::QueuedConnection);
}

// Status 0 means the table is there, 1 that it is not; other outcomes are passed on as errors, so
// a silent helper is not mistaken for a firewall that is off.
void FirewallManager::isAnyFirewallEnabled(std::function<void(Result<bool>)> completion) {
    QMetaObject::invokeMethod(
        this,
        [this, completion = std::move(completion)] {
            send({QStringLiteral("isAnyFirewallEnabled")}, [completion](const Result<QVariant> &reply) {
                // statusOf turns 1 into CommandFailed like any other failure, so the raw number is
                // read again below to tell 1 from, say, 2.
                const Status status = statusOf(reply, "Reading the rules");
                if (status) {
                    completion(true);
                } else if (status.error().code == CommandFailed && reply.value().toLongLong() == 1) {
                    completion(false); // our table is not there
                } else {
                    completion(status.error());
                }
            });
        },
        Qt::QueuedConnection);
}

// Must run on the manager's thread, where its sockets and timers live. An archiving failure calls
// done before send() returns.
void FirewallManager::send(const QStringList &command, std::function<void(Result<QVariant>)> done) {
    QVariantList list;
    for (const QString &word : command)
        list.append(word);
    auto archive = platform::KeyedArchive::archive(list);
    if (!archive) {
        done(archive.error());
        return;
    }
    // Only a connection that is up is used, so a command does not wait for a reopen that may be 30
    // seconds off.
    if (keep_ && isKeptConnectionUp()) {
        const quint32 id = nextRequestId_++;
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, id] {
            finishKept(id, managerError(HelperTimedOut,
                                        QStringLiteral("The firewall helper did not answer in time.")));
        });
        // From here a reply, the timeout or a drop can end the request; each takes it out of the
        // map by id or as a whole.
        keptRequests_.emplace(id, KeptRequest{std::move(done), timer});
        timer->start(settings_.replyTimeout);
        kept_->write(
            platform::encodeServiceFrame({platform::ServiceFrameKind::Request, id, {}, archive.value()}));
        return;
    }
    // One connection per request: the helper quits when its last client leaves.
    struct Exchange {
        QLocalSocket socket;
        QTimer timer;
        platform::ServiceFrameReader reader;
        std::function<void(Result<QVariant>)> done;
        // Set by the first outcome, whichever signal brings it; later ones are ignored.
        bool finished = false;
        // Tells a helper that was never reached from one that went away.
        bool connected = false;
    };
    // The slots below hold the exchange, and the exchange owns the socket and timer they are
    // connected to, so it lives until finish breaks that circle.
    auto exchange = std::make_shared<Exchange>();
    exchange->done = std::move(done);
    auto finish = [exchange](Result<QVariant> result) {
        if (exchange->finished) return;
        exchange->finished = true;
        exchange->timer.stop();
        // Releases the references the slots hold and silences the signals of the abort below.
        // Without it the exchange would never be freed.
        exchange->socket.disconnect();
        exchange->timer.disconnect();
        auto done = std::move(exchange->done);
        exchange->socket.abort();
        // Let the socket's signal return before the exchange goes.
        QTimer::singleShot(0, [exchange] {});
        // Called last, with everything closed, because the callback may start another command.
        done(std::move(result));
    };
    const quint32 id = nextRequestId_++;
    // Copied now, so a handler set later does not affect this exchange.
    auto log = logHandler_;

    exchange->timer.setSingleShot(true);
    connect(&exchange->timer, &QTimer::timeout, this, [finish] {
        finish(managerError(HelperTimedOut, QStringLiteral("The firewall helper did not answer in time.")));
    });
    connect(&exchange->socket, &QLocalSocket::connected, this, [exchange, archive, id] {
        exchange->connected = true;
        exchange->socket.write(
            platform::encodeServiceFrame({platform::ServiceFrameKind::Request, id, {}, archive.value()}));
    });
    connect(&exchange->socket, &QLocalSocket::readyRead, this, [exchange, finish, id, log] {
        exchange->reader.append(exchange->socket.readAll());
        // finish() sets the flag, so frames behind the matching reply are not handled.
        while (!exchange->finished) {
            auto next = exchange->reader.next();
            if (!next) {
                finish(
                    managerError(BadReply, QStringLiteral("The firewall helper sent a malformed message.")));
                return;
            }
            if (!next.value()) return;
            const platform::ServiceFrame &frame = *next.value();
            if (frame.kind == platform::ServiceFrameKind::LogStdErr ||
                frame.kind == platform::ServiceFrameKind::LogStdOut) {
                if (log) log(QString::fromUtf8(frame.payload));
                continue;
            }
            // Replies with another id are skipped, and the wait goes on.
            if (frame.kind != platform::ServiceFrameKind::Reply || frame.requestId != id) continue;
            finish(decodeReply(frame.payload));
        }
    });
    connect(&exchange->socket, &QLocalSocket::errorOccurred, this,
            [exchange, finish](QLocalSocket::LocalSocketError error) {
                // Failing before the connection was made means HelperUnavailable, afterwards
                // HelperDisconnected.
                const bool neverConnected = error == QLocalSocket::ServerNotFoundError ||
                                            error == QLocalSocket::ConnectionRefusedError ||
                                            !exchange->connected;
                if (neverConnected)
                    finish(managerError(HelperUnavailable,
                                        QStringLiteral("The firewall helper is not running.")));
                else
                    finish(managerError(HelperDisconnected,
                                        QStringLiteral("The firewall helper closed the connection.")));
            });
    connect(&exchange->socket, &QLocalSocket::disconnected, this, [finish] { finish(disconnectedError()); });
    // Started before dialling, so the limit covers connecting and answering together.
    // connectToServer can also report a failure before it returns; started after it, the timer
    // would run on for a finished exchange.
    exchange->timer.start(settings_.replyTimeout);
    exchange->socket.connectToServer(settings_.socketPath);
}

bool FirewallManager::shouldElevate() const {
    // An explicit setting wins; without one, only a process that is not root elevates.
    return settings_.elevate.value_or(::geteuid() != 0);
}

// Runs systemctl without blocking and calls done once, with the exit code or with -1 if it crashed
// or did not start. Elevated, the command becomes pkexec, the systemctl path, then the arguments.
void FirewallManager::runSystemctl(const QStringList &arguments, bool elevated,
                                   std::function<void(int)> done) {
    auto *process = new QProcess(this);
    if (elevated) {
        process->setProgram(settings_.pkexecPath);
        process->setArguments(QStringList{settings_.systemctlPath} + arguments);
    } else {
        process->setProgram(settings_.systemctlPath);
        process->setArguments(arguments);
    }
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    auto finished = std::make_shared<bool>(false);
    auto complete = [process, finished, done = std::move(done)](int status) {
        if (*finished) return;
        *finished = true;
        process->deleteLater();
        done(status);
    };
    connect(process, &QProcess::finished, this, [complete](int code, QProcess::ExitStatus exitStatus) {
        complete(exitStatus == QProcess::NormalExit ? code : -1);
    });
    connect(process, &QProcess::errorOccurred, this, [complete](QProcess::ProcessError error) {
        // finished is not emitted for a program that failed to start. Other errors are left to it,
        // so a crash is reported there.
        if (error == QProcess::FailedToStart) complete(-1);
    });
    process->start();
}

// Tries the cheapest proof first: a listening socket, then an active unit, and only then enabling
// the unit, the one step that may ask for authorisation. A set-up that already works therefore
// raises no prompt.
void FirewallManager::prepareHelperTool(Completion completion) {
    QMetaObject::invokeMethod(
        this,
        [this, completion = std::move(completion)] {
            if (socketAnswers(settings_.socketPath)) {
                completion(Ok{});
                return;
            }
            runSystemctl({QStringLiteral("is-active"), QStringLiteral("--quiet"), settings_.socketUnit},
                         false, [this, completion](int active) {
                             if (active == 0) {
                                 completion(Ok{});
                                 return;
                             }
                             // With --now the unit is enabled for later boots and started at once.
                             // A non-zero status, -1 included, becomes InstallFailed.
                             runSystemctl(
                                 {QStringLiteral("enable"), QStringLiteral("--now"), settings_.socketUnit},
                                 shouldElevate(), [completion](int status) {
                                     if (status == 0)
                                         completion(Ok{});
                                     else
                                         completion(managerError(
                                             InstallFailed,
                                             QStringLiteral("The firewall helper could not be installed.")));
                                 });
                         });
        },
        Qt::QueuedConnection);
}

// Blocks the caller, for about six seconds at worst. It asks is-enabled, not is-active, so a unit
// that is set up but not running counts as installed.
bool FirewallManager::isHelperToolInstalled() {
    if (socketAnswers(settings_.socketPath)) return true;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(settings_.systemctlPath,
                  {QStringLiteral("is-enabled"), QStringLiteral("--quiet"), settings_.socketUnit});
    // Also false if systemctl could not be started. The second wait lets the killed process end
    // before the QProcess is destroyed.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace vorlan::sdk
