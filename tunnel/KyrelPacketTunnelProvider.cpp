/*
 * Runs one VPN connection for the system: a start checks the provider configuration, picks a
 * client by the keys it holds, configures it and calls connect(). From then on the client drives
 * the provider through the delegate callbacks, where handleEvent and handleError settle the stored
 * start and stop handlers and handleEvent records the status word. App messages arrive as JSON and
 * are answered as "status|text"; PAUSE and RESUME go through the state manager, which reports back
 * in a callback. handlersMutex_ guards the handlers and startSucceeded_, statusMutex_ the status
 * word. didCreate() must run before a start, pause or resume, since it makes the state manager.
 */
#include "tunnel/KyrelPacketTunnelProvider.h"

#include "platform/KeyedArchive.h"
#include "tunnel/KyrelSDKTunnelDarwinNotificationManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

namespace vorlan::tunnel {

namespace {

const QString kResumedNotification = QStringLiteral("RESUMED");
const QString kNotPaused = QStringLiteral("VPN is not paused, cannot resume");

// Tells real integers from values QVariant would merely convert: an "openvpnTimeout" of text "20",
// 20.0 or true does not count, and the start then uses the default.
bool isInteger(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

// Reads the credentials archive: a text-keyed dictionary with text
// "username" and "password". The reason never quotes the values.
std::optional<OpenVPNCredentials> readCredentials(const QByteArray &archive, QString *reason) {
    auto root = platform::KeyedArchive::unarchive(
        archive, {QStringLiteral("NSDictionary"), QStringLiteral("NSString")});
    if (!root) {
        *reason = QStringLiteral("'credentials' is not a readable archive: ") + root.error().message;
        return std::nullopt;
    }
    if (root.value().typeId() != QMetaType::QVariantMap) {
        *reason = QStringLiteral("'credentials' is not a dictionary");
        return std::nullopt;
    }
    const QVariantMap map = root.value().toMap();
    const QVariant username = map.value(QStringLiteral("username"));
    // The type is compared instead of converting, since toString() would turn a missing name into
    // empty text and a number into digits. Empty text in the archive itself is accepted.
    if (username.typeId() != QMetaType::QString) {
        *reason = QStringLiteral("'credentials' has no text 'username'");
        return std::nullopt;
    }
    const QVariant password = map.value(QStringLiteral("password"));
    if (password.typeId() != QMetaType::QString) {
        *reason = QStringLiteral("'credentials' has no text 'password'");
        return std::nullopt;
    }
    return OpenVPNCredentials{username.toString(), password.toString()};
}

} // namespace

KyrelPacketTunnelProvider::KyrelPacketTunnelProvider(std::shared_ptr<TunnelSystem> system,
                                                     Dependencies dependencies)
    : TunnelProvider(std::move(system)), dependencies_(std::move(dependencies)) {
    // Has to be settled here, because didCreate() hands the scheduler on to the state manager.
    if (!dependencies_.scheduler) dependencies_.scheduler = AutoResumeScheduler::mainQueue();
    if (!dependencies_.postNotification)
        dependencies_.postNotification = [](const QString &name, const QVariantMap &userInfo) {
            KyrelSDKTunnelDarwinNotificationManager::shared().postNotification(name, userInfo);
        };
}

KyrelPacketTunnelProvider::~KyrelPacketTunnelProvider() {
    // The client holds a plain pointer to this object. Members are destroyed in reverse order, so
    // the mutexes and handlers go before vpnAdapter_; an event sent while the client shuts down
    // would otherwise reach members that no longer exist.
    if (vpnAdapter_) vpnAdapter_->setDelegate(nullptr);
}

// Separate from the constructor because weak_from_this() gives an empty pointer until a shared_ptr
// owns the object; make() calls this right after make_shared. A second call changes nothing.
void KyrelPacketTunnelProvider::didCreate() {
    if (!vpnStateManager_)
        vpnStateManager_ = std::make_shared<VPNStateManager>(weak_from_this(), dependencies_.scheduler);
}

// Makes the OpenVPN client on first use and sets the delegate before the caller can do anything
// with it. After startOtherClient the stored client is the WireGuard or IKE one, and stopTunnel
// gets that one from here.
OpenVPNClient &KyrelPacketTunnelProvider::vpnAdapter() {
    if (!vpnAdapter_) {
        vpnAdapter_ = dependencies_.clientFactory();
        vpnAdapter_->setDelegate(this);
    }
    return *vpnAdapter_;
}

// --- start and stop ---

OpenVPNConfiguration KyrelPacketTunnelProvider::baseConfiguration() {
    OpenVPNConfiguration config;
    config.settings.insert(QStringLiteral("verb"), QStringLiteral("5"));
    config.clockTickMilliseconds = kClockTickMilliseconds;
    config.forceCiphersuitesAESCBC = true;
    return config;
}

// The first match in the loop's order wins: keys with both "ikev2" and "wireguard" give
// "wireguard". An empty result leads startTunnel down the OpenVPN path.
QString KyrelPacketTunnelProvider::otherClientKey(const QStringList &configurationKeys) {
    // IPSec is IKEv1 on the IKE client.
    for (const char *member : {"wireguard", "ikev2", "ipsec"})
        if (const QString key = QString::fromLatin1(member); configurationKeys.contains(key)) return key;
    return {};
}

// For example, 0 and -5 give 30, 45 stays 45 and 7200 becomes 3600. The cap is applied in 64 bits
// before the narrowing to int, so a huge value cannot wrap.
int KyrelPacketTunnelProvider::boundedConnectionTimeout(qint64 seconds) {
    if (seconds <= 0) return kDefaultConnectionTimeoutSeconds;
    return int(std::min<qint64>(seconds, kMaxConnectionTimeoutSeconds));
}

void KyrelPacketTunnelProvider::startTunnel(const QVariantMap &, StartCompletion completion) {
    // Holds the completion by reference, so it may be used only until the completion is moved
    // away, to startOtherClient or into startHandler_.
    auto fail = [&](const QString &reason) {
        completion(makeAdapterError(OpenVPNAdapterError::ConfigurationFailure, true, reason));
    };
    const auto configuration = providerConfiguration();
    if (!configuration) return fail(QStringLiteral("no provider configuration"));
    if (const QString key = otherClientKey(configuration->keys()); !key.isEmpty())
        return startOtherClient(*configuration, key,
                                key == QLatin1String("wireguard") ? dependencies_.wireGuardFactory
                                                                  : dependencies_.ikev2Factory,
                                std::move(completion));
    const QVariant ovpn = configuration->value(QStringLiteral("ovpn"));
    if (ovpn.typeId() != QMetaType::QByteArray) return fail(QStringLiteral("'ovpn' missing or not data"));
    // Only the presence and type of 'AppGroup' matter here; its value is not used in this start.
    if (configuration->value(QStringLiteral("AppGroup")).typeId() != QMetaType::QString)
        return fail(QStringLiteral("'AppGroup' missing or not text"));
    const QVariant archive = configuration->value(QStringLiteral("credentials"));
    if (archive.typeId() != QMetaType::QByteArray)
        return fail(QStringLiteral("'credentials' missing or not data"));
    QString reason;
    const auto credentials = readCredentials(archive.toByteArray(), &reason);
    if (!credentials) return fail(reason);

    installSettingsMemory();
    vpnStateManager_->setDelegate(std::static_pointer_cast<VPNStateManagerDelegate>(shared_from_this()));

    OpenVPNConfiguration config = baseConfiguration();
    config.fileContent = ovpn.toByteArray();
    const QVariant timeout = configuration->value(QStringLiteral("openvpnTimeout"));
    // An unsigned 64-bit value is capped while still unsigned: cast first, 2^64-1 would become -1
    // and come out as the default of 30 seconds instead of 3600.
    config.connectionTimeoutSeconds =
        !isInteger(timeout) ? kDefaultConnectionTimeoutSeconds
        : timeout.typeId() == QMetaType::ULongLong
            ? boundedConnectionTimeout(qint64(std::min<qulonglong>(timeout.toULongLong(), kMaxConnectionTimeoutSeconds)))
            : boundedConnectionTimeout(timeout.toLongLong());

    // Until the handler is stored below, the completion still belongs to this call, so an error
    // from either step is passed to it directly.
    if (auto error = vpnAdapter().applyConfiguration(config)) return completion(*error);
    if (auto error = vpnAdapter().provideCredentials(*credentials)) return completion(*error);
    {
        // Stored before connect(), because from then on a CONNECTED event or a fatal error may
        // arrive and needs the handler. Resetting startSucceeded_ keeps retries of this start from
        // being reported as reconnections on the strength of an earlier one.
        std::lock_guard lock(handlersMutex_);
        startHandler_ = std::move(completion);
        startSucceeded_ = false;
    }
    vpnAdapter().connect();
}

// The same road with the WireGuard or the IKE client (IKEv2, or IPSec: IKEv1):
// its configuration in place of the profile; IKE takes the credentials as OpenVPN does,
// WireGuard none (the key pair is in its configuration).
void KyrelPacketTunnelProvider::startOtherClient(const QVariantMap &configuration, const QString &key,
                                                 const ClientFactory &factory, StartCompletion completion) {
    auto fail = [&](const QString &reason) {
        completion(makeAdapterError(OpenVPNAdapterError::ConfigurationFailure, true, reason));
    };
    const QVariant text = configuration.value(key);
    // An empty factory is refused along with a bad value, since calling an empty std::function
    // throws.
    if (text.typeId() != QMetaType::QByteArray || !factory)
        return fail(QStringLiteral("'%1' missing or not data, or no such client here").arg(key));
    std::optional<OpenVPNCredentials> credentials;
    // For "wireguard" the optional stays empty, which skips provideCredentials further down.
    if (key == QLatin1String("ikev2") || key == QLatin1String("ipsec")) {
        const QVariant archive = configuration.value(QStringLiteral("credentials"));
        if (archive.typeId() != QMetaType::QByteArray) return fail(QStringLiteral("'credentials' missing or not data"));
        QString reason;
        credentials = readCredentials(archive.toByteArray(), &reason);
        if (!credentials) return fail(reason);
    }
    installSettingsMemory();
    vpnStateManager_->setDelegate(std::static_pointer_cast<VPNStateManagerDelegate>(shared_from_this()));
    // A client left from an earlier start is detached first: the assignment below destroys it, and
    // events it sends while ending must not be taken for those of the new client.
    if (vpnAdapter_) vpnAdapter_->setDelegate(nullptr);
    vpnAdapter_ = factory();
    vpnAdapter_->setDelegate(this);
    // Not built on baseConfiguration(): the "verb" setting, clock tick and cipher suite choice
    // made there are for OpenVPN and are not passed to these clients.
    OpenVPNConfiguration config;
    config.fileContent = text.toByteArray();
    const QVariant timeout = configuration.value(QStringLiteral("openvpnTimeout"));
    config.connectionTimeoutSeconds =
        isInteger(timeout) ? boundedConnectionTimeout(timeout.toLongLong()) : kDefaultConnectionTimeoutSeconds;
    if (const QVariant limit = configuration.value(QStringLiteral("silenceLimit")); isInteger(limit))
        config.settings.insert(QStringLiteral("silence-limit"), QString::number(limit.toInt()));
    // IKEv1 and IKEv2 share one client and factory, so this setting is what tells them apart; an
    // "ikev2" start adds nothing.
    if (key == QLatin1String("ipsec")) config.settings.insert(QStringLiteral("ike-version"), QStringLiteral("1"));
    if (auto error = vpnAdapter_->applyConfiguration(config)) return completion(*error);
    if (credentials)
        if (auto error = vpnAdapter_->provideCredentials(*credentials)) return completion(*error);
    {
        std::lock_guard lock(handlersMutex_);
        startHandler_ = std::move(completion);
        startSucceeded_ = false;
    }
    vpnAdapter_->connect();
}

void KyrelPacketTunnelProvider::stopTunnel(int, std::function<void()> completion) {
    {
        // The handler goes in before disconnect(), so that a DISCONNECTED event raised during that
        // call already finds it in handleEvent.
        std::lock_guard lock(handlersMutex_);
        stopHandler_ = std::move(completion);
    }
    vpnAdapter().disconnect();
    system().exitProcess(0);
}

// Acknowledges at once and leaves the connection, and a pause if there is one, as they are.
void KyrelPacketTunnelProvider::sleep(std::function<void()> completion) {
    if (completion) completion();
}

void KyrelPacketTunnelProvider::wake() {}

// --- app messages ---

void KyrelPacketTunnelProvider::handleAppMessage(const QByteArray &message, ReplyHandler reply) {
    // Keeps its own copy of the reply handler, because the answers to PAUSE and RESUME may come
    // after this method has returned.
    auto send = [reply](const QString &status, const QString &text) {
        if (reply) reply((status + QLatin1Char('|') + text).toUtf8());
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(message, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return send(QStringLiteral("error"), QStringLiteral("JSON Error: ") + parseError.errorString());
    // A JSON array parses without error but has no members; the null value makes the check below
    // refuse it.
    const QJsonValue action =
        document.isObject() ? document.object().value(QStringLiteral("action")) : QJsonValue();
    if (!action.isString())
        return send(QStringLiteral("error"), QStringLiteral("Invalid JSON or missing 'action'"));

    // Makes the action case-insensitive: "pause" and "Pause" both match.
    const QString name = action.toString().toUpper();
    if (name == QLatin1String("PAUSE")) {
        const QJsonValue time = document.object().value(QStringLiteral("time"));
        const double seconds = time.isDouble() ? time.toDouble() : std::nan("");
        // Written as !(seconds > 0) so that NaN, set above for a 'time' that is missing or not a
        // number, is refused too: every ordered comparison with NaN is false. 86400 is accepted,
        // 86401 is not.
        if (!(seconds > 0) || !std::isfinite(seconds) || seconds > kMaxPauseSeconds)
            return send(QStringLiteral("error"), QStringLiteral("Invalid or missing 'time'"));
        // The answer waits until the withdrawal is applied and says whether it was.
        pauseVPN(seconds, [send](const std::optional<QString> &error) {
            if (error)
                send(QStringLiteral("error"), *error);
            else
                send(QStringLiteral("success"), QStringLiteral("paused"));
        });
        return;
    }
    if (name == QLatin1String("RESUME")) {
        resumeVPN(true, [send](const QVariantMap &result) {
            // handleResumeCompletion leaves text under "error" only on failure, so the type of
            // this entry decides the answer.
            const QVariant error = result.value(QStringLiteral("error"));
            if (error.typeId() == QMetaType::QString)
                send(QStringLiteral("error"), error.toString());
            else
                send(QStringLiteral("success"), QStringLiteral("resumed"));
        });
        return;
    }
    // The word is stored in upper case and sent in lower case: after a GET_CONFIG event the app
    // reads "success|getconfig".
    if (name == QLatin1String("VPNSTATUS"))
        return send(QStringLiteral("success"), vpnStatusString().toLower());
    send(QStringLiteral("error"), QStringLiteral("Invalid Action"));
}

// --- pause and resume ---

void KyrelPacketTunnelProvider::pauseVPN(std::optional<double> interval,
                                         std::function<void(const std::optional<QString> &)> completion) {
    // When canPause() refuses, the state manager is not called and the new interval is dropped;
    // the app still reads "success|paused".
    if (!vpnStateManager_->canPause()) {
        log(QStringLiteral("VPN is already paused"));
        if (completion) completion(std::nullopt);
        return;
    }
    const double seconds = interval.value_or(0);
    log(QStringLiteral("Pausing VPN for %1 seconds").arg(seconds, 0, 'f', 2));
    // The callback may come late, so it holds a weak pointer and does not keep the provider alive.
    // Log and status need the provider, but the completion runs even when it is gone, so the app
    // gets its answer.
    std::weak_ptr<KyrelPacketTunnelProvider> weakSelf = weak_from_this();
    vpnStateManager_->pauseVPN(seconds, [weakSelf, completion](std::optional<QString> error) {
        if (auto self = weakSelf.lock()) {
            if (error) {
                self->log(*error);
            } else {
                self->log(QStringLiteral("Paused"));
                self->setVpnStatusString(QStringLiteral("PAUSED"));
            }
        }
        if (completion) completion(error);
    });
}

void KyrelPacketTunnelProvider::resumeVPN(bool manualResume,
                                          std::function<void(const QVariantMap &)> completion) {
    QVariantMap reply;
    // The refusal goes through handleResumeCompletion as well, so a manual caller finds the text
    // under "error" in its reply.
    if (!vpnStateManager_->canResume()) {
        log(kNotPaused);
        handleResumeCompletion(kNotPaused, reply, manualResume, completion);
        return;
    }
    log(QStringLiteral("Resuming VPN"));
    std::weak_ptr<KyrelPacketTunnelProvider> weakSelf = weak_from_this();
    vpnStateManager_->resumeVPN([weakSelf, reply, manualResume, completion](std::optional<QString> error) {
        auto self = weakSelf.lock();
        if (!self) return;
        // A failed resume leaves the tunnel paused, and its status says so.
        self->setVpnStatusString(error ? QStringLiteral("PAUSED") : QStringLiteral("CONNECTED"));
        if (error) {
            const QString text = QStringLiteral("ResumeVPN error: ") + *error;
            self->log(text);
            self->handleResumeCompletion(text, reply, manualResume, completion);
        } else {
            self->log(QStringLiteral("Resumed"));
            self->handleResumeCompletion(std::nullopt, reply, manualResume, completion);
        }
    });
}

// Routes the outcome by who asked: an automatic resume has no caller waiting and is posted as a
// notification, a manual one goes to the completion. The map is taken by value, so "error" is set
// or removed on a private copy.
void KyrelPacketTunnelProvider::handleResumeCompletion(
    const std::optional<QString> &error, QVariantMap reply, bool manualResume,
    const std::function<void(const QVariantMap &)> &completion) {
    if (error)
        reply.insert(QStringLiteral("error"), *error);
    else
        reply.remove(QStringLiteral("error"));
    if (!manualResume) {
        dependencies_.postNotification(kResumedNotification, reply);
        return;
    }
    if (completion) completion(reply);
}

// With manualResume false the outcome is posted, so the empty completion is never called.
void KyrelPacketTunnelProvider::didTriggerAutoResume() {
    resumeVPN(false, {});
}

// --- client callbacks ---

void KyrelPacketTunnelProvider::configureTunnel(const std::optional<TunnelNetworkSettings> &settings,
                                                SettingsCompletion completion) {
    setTunnelNetworkSettings(settings, std::move(completion));
}

void KyrelPacketTunnelProvider::handleError(const ProviderError &error) {
    // Only a boolean true under the fatal key counts. An error without the key, or with another
    // type there, changes neither the handlers nor the tunnel.
    const QVariant fatal = error.userInfo.value(QString::fromLatin1(kOpenVPNAdapterErrorFatalKey));
    if (fatal.typeId() != QMetaType::Bool || !fatal.toBool()) return;
    StartCompletion start;
    {
        std::lock_guard lock(handlersMutex_);
        // Taken out under the lock but called outside it: std::mutex is not recursive, so a
        // completion that came back into this object for the same lock would deadlock. Emptying
        // the member also lets the start complete only once; a later fatal error cancels the
        // tunnel instead.
        start = std::exchange(startHandler_, nullptr);
    }
    if (start)
        start(error);
    else
        cancelTunnelWithError(error);
}

// Most words equal the event name, but GET_CONFIG and ASSIGN_IP lose their underscore. An event
// not in the table gives "DEFAULT", so a new one needs an entry here to be visible to the app.
QString KyrelPacketTunnelProvider::statusWordForEvent(const QString &event) {
    static const QHash<QString, QString> words = {
        {QStringLiteral("DISCONNECTED"), QStringLiteral("DISCONNECTED")},
        {QStringLiteral("CONNECTED"), QStringLiteral("CONNECTED")},
        {QStringLiteral("RECONNECTING"), QStringLiteral("RECONNECTING")},
        {QStringLiteral("RESOLVE"), QStringLiteral("RESOLVE")},
        {QStringLiteral("WAIT"), QStringLiteral("WAIT")},
        {QStringLiteral("CONNECTING"), QStringLiteral("CONNECTING")},
        {QStringLiteral("GET_CONFIG"), QStringLiteral("GETCONFIG")},
        {QStringLiteral("ASSIGN_IP"), QStringLiteral("ASSIGNIP")},
        {QStringLiteral("INFO"), QStringLiteral("INFO")},
        {QStringLiteral("PAUSE"), QStringLiteral("PAUSE")},
        {QStringLiteral("RESUME"), QStringLiteral("RESUME")},
    };
    return words.value(event, QStringLiteral("DEFAULT"));
}

void KyrelPacketTunnelProvider::handleEvent(const QString &event, const QString &) {
    if (event == QLatin1String("DISCONNECTED")) {
        std::function<void()> stop;
        {
            std::lock_guard lock(handlersMutex_);
            stop = std::exchange(stopHandler_, nullptr);
        }
        if (stop) stop();
    } else if (event == QLatin1String("CONNECTED")) {
        if (reasserting()) setReasserting(false);
        StartCompletion start;
        {
            std::lock_guard lock(handlersMutex_);
            start = std::exchange(startHandler_, nullptr);
            // On a reconnection the handler is already gone, so nothing is completed and the flag
            // keeps its value. Flag and handler change under one lock, so the RECONNECTING branch
            // cannot see one without the other.
            if (start) startSucceeded_ = true;
        }
        if (start) start(std::nullopt);
    } else if (event == QLatin1String("RECONNECTING")) {
        // The client's retries during the start are part of the start: the
        // system hears of a reconnection only once it was connected.
        bool started = false;
        {
            std::lock_guard lock(handlersMutex_);
            started = startSucceeded_;
        }
        if (started) setReasserting(true);
    }
    // A reconnection while paused leaves the tunnel paused: "connected" would
    // tell the client that traffic flows through it again.
    QString word = statusWordForEvent(event);
    // canResume() serves as the test for a pause. Only CONNECTED is replaced; RECONNECTING during
    // a pause is recorded as it is.
    if (word == QLatin1String("CONNECTED") && vpnStateManager_->canResume()) word = QStringLiteral("PAUSED");
    // Recorded after the handlers above have run, so a completion that reads the status from
    // inside its call still gets the previous word.
    setVpnStatusString(word);
}

// The delegate interface asks for it; the ticks requested in baseConfiguration() need no action
// here.
void KyrelPacketTunnelProvider::handleClockTick() {}

// The prefix is the same whichever client is running.
void KyrelPacketTunnelProvider::handleLogMessage(const QString &line) {
    log(QStringLiteral("OpenVPN ") + line);
}

// Returns a copy made under the lock, so a reader never meets a word that setVpnStatusString is
// replacing.
QString KyrelPacketTunnelProvider::vpnStatusString() const {
    std::lock_guard lock(statusMutex_);
    return vpnStatusString_;
}

void KyrelPacketTunnelProvider::setVpnStatusString(const QString &word) {
    std::lock_guard lock(statusMutex_);
    vpnStatusString_ = word;
}

} // namespace vorlan::tunnel
