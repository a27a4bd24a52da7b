/*
 * Runs a tunnel provider on behalf of a client at the other end of a control channel. handle()
 * turns incoming messages into provider calls, and the provider's answers and events go back as
 * messages. Ending takes several steps: stopProvider() asks the provider to stop, and a later
 * exitProcess() call either withdraws the settings and exits or, for an expected redial, moves
 * into linger(), which only endHold() leaves. Callbacks hold the host weakly, so a shared_ptr must
 * own it before start() is called.
 */
#include "tunnel/TunnelHost.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QMetaObject>
#include <cstdio>

namespace vorlan::tunnel {

namespace {
QString type(const QJsonObject &message) {
    return message.value(QStringLiteral("type")).toString();
}

// At most a handful of address literals; the configurator checks each.
QStringList passOf(const QJsonObject &message) {
    // Entries that are not strings, exceed 64 characters or come after the eighth accepted one are
    // skipped without a report; a missing "pass" gives an empty list.
    QStringList pass;
    for (const QJsonValue &value : message.value(QStringLiteral("pass")).toArray())
        if (value.isString() && value.toString().size() <= 64 && pass.size() < 8) pass << value.toString();
    return pass;
}
} // namespace

TunnelHost::TunnelHost(std::unique_ptr<ControlChannel> channel,
                       std::shared_ptr<NetworkSettingsApplier> settings,
                       std::function<void()> withdrawSettings, ProviderFactory factory, Exit exit)
    : channel_(std::move(channel)), settings_(std::move(settings)),
      withdrawSettings_(std::move(withdrawSettings)), factory_(std::move(factory)), exit_(std::move(exit)) {}

void TunnelHost::start() {
    // The host owns the channel, so a strong reference in the channel's callbacks would be a cycle
    // that keeps both alive.
    std::weak_ptr<TunnelHost> weak = weak_from_this();
    channel_->onMessage = [weak](const QJsonObject &message) {
        if (auto self = weak.lock()) self->handle(message);
    };
    // Without its client nobody can stop the tunnel: stop it now.
    channel_->onClosed = [weak] {
        if (auto self = weak.lock()) {
            self->clientGone_ = true;
            self->stopProvider();
        }
    };
    channel_->start();
}

void TunnelHost::handle(const QJsonObject &message) {
    const QString kind = type(message);
    // While lingering, only the fate of the hold is open: a hand-over leaves it in place for the
    // next tunnel, a release or stop removes it, and everything else, a new start included, is
    // dropped unanswered.
    if (lingering_) {
        if (kind == QLatin1String("handOver"))
            endHold(false, lingerStatus_);
        else if (kind == QLatin1String("release") || kind == QLatin1String("stop"))
            endHold(true, lingerStatus_);
        return;
    }
    if (kind == QLatin1String("start")) {
        if (providerActive_) {
            channel_->send({{QStringLiteral("type"), QStringLiteral("startCompleted")},
                            {QStringLiteral("error"),
                             QJsonObject{{QStringLiteral("domain"), QStringLiteral("TunnelHost")},
                                         {QStringLiteral("code"), 1},
                                         {QStringLiteral("message"),
                                          QStringLiteral("A tunnel is already starting or running.")}}}});
            return;
        }
        if (const auto refused = startCheck_ ? startCheck_() : std::nullopt) {
            channel_->send({{QStringLiteral("type"), QStringLiteral("startCompleted")},
                            {QStringLiteral("error"), control::errorToJson(*refused)}});
            return;
        }
        pass_ = passOf(message);
        // Arming and adopting come before the provider is created, so both are done by the time it
        // can apply any settings.
        if (hold_.arm) hold_.arm(pass_);
        if (hold_.adopt) hold_.adopt(pass_); // the tunnel this one replaces may hold traffic for it
        provider_ = factory_(shared_from_this());
        providerActive_ = true;
        provider_->setProviderConfiguration(
            control::providerConfigurationFromJson(message.value(QStringLiteral("providerConfiguration"))));
        std::weak_ptr<TunnelHost> weak = weak_from_this();
        provider_->startTunnel({}, [weak](std::optional<ProviderError> error) {
            auto self = weak.lock();
            if (!self) return;
            QJsonObject reply{{QStringLiteral("type"), QStringLiteral("startCompleted")}};
            if (error) {
                reply.insert(QStringLiteral("error"), control::errorToJson(*error));
                // A failed start clears only the flag, so another start is accepted; provider_
                // stays set, and a stop still goes through it.
                self->providerActive_ = false;
            }
            self->channel_->send(reply);
        });
    } else if (kind == QLatin1String("stop")) {
        // A stop without "hold" counts as false, and so also revokes a hold that cancelTunnel()
        // had asked for.
        holdOnExit_ = message.value(QStringLiteral("hold")).toBool();
        if (message.contains(QStringLiteral("pass"))) {
            pass_ = passOf(message);
            // Arming happens at a start, so before one there is nothing that needs the new list.
            if (hold_.arm && provider_) hold_.arm(pass_);
        }
        stopProvider();
    } else if (kind == QLatin1String("appMessage")) {
        const QJsonValue id = message.value(QStringLiteral("id"));
        const QByteArray data =
            QByteArray::fromBase64(message.value(QStringLiteral("data")).toString().toLatin1());
        // A message without "wantsReply" gets a reply. The id is echoed so that the client can
        // match it, and absent bytes go out as a JSON null.
        const bool wantsReply = message.value(QStringLiteral("wantsReply")).toBool(true);
        TunnelProvider::ReplyHandler reply;
        if (wantsReply) {
            std::weak_ptr<TunnelHost> weak = weak_from_this();
            reply = [weak, id](std::optional<QByteArray> bytes) {
                if (auto self = weak.lock())
                    self->channel_->send(
                        {{QStringLiteral("type"), QStringLiteral("appMessageReply")},
                         {QStringLiteral("id"), id},
                         {QStringLiteral("data"),
                          bytes ? QJsonValue(QString::fromLatin1(bytes->toBase64())) : QJsonValue()}});
            };
        }
        if (provider_)
            provider_->handleAppMessage(data, reply);
        else if (reply)
            reply(std::nullopt);
    } else if (kind == QLatin1String("sleep")) {
        const QJsonValue id = message.value(QStringLiteral("id"));
        std::weak_ptr<TunnelHost> weak = weak_from_this();
        auto done = [weak, id] {
            if (auto self = weak.lock())
                self->channel_->send(
                    {{QStringLiteral("type"), QStringLiteral("sleepCompleted")}, {QStringLiteral("id"), id}});
        };
        if (provider_)
            provider_->sleep(done);
        else
            done();
    } else if (kind == QLatin1String("wake")) {
        if (provider_) provider_->wake();
    } else {
        log(QStringLiteral("control channel: unknown message type '%1'").arg(kind));
    }
}

void TunnelHost::stopProvider() {
    if (lingering_) return endHold(true, lingerStatus_); // the channel closed, or a signal
    if (!provider_) return exitProcess(0);
    std::weak_ptr<TunnelHost> weak = weak_from_this();
    // The completion only tells the client; the process ends through exitProcess().
    provider_->stopTunnel(0, [weak] {
        if (auto self = weak.lock())
            self->channel_->send({{QStringLiteral("type"), QStringLiteral("stopCompleted")}});
    });
}

void TunnelHost::apply(const std::optional<TunnelNetworkSettings> &settings, SettingsCompletion completion) {
    // Completed without an error, so that a caller still winding down is not left waiting.
    if (lingering_) { // what is withdrawn stays so: the hold is the next tunnel's
        if (completion) completion(std::nullopt);
        return;
    }
    settings_->apply(settings, std::move(completion));
}

void TunnelHost::cancelTunnel(const std::optional<ProviderError> &error) {
    QJsonObject message{{QStringLiteral("type"), QStringLiteral("cancelled")}};
    if (error) message.insert(QStringLiteral("error"), control::errorToJson(*error));
    channel_->send(message);
    // The tunnel ended on its own: its client is likely to redial.
    holdOnExit_ = true;
    // The system answers a cancel by stopping the provider.
    std::weak_ptr<TunnelHost> weak = weak_from_this();
    // Queued rather than called directly, so the provider is not stopped from inside its own call
    // to cancelTunnel(); the weak pointer covers a host destroyed before the event runs.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
            if (auto self = weak.lock()) self->stopProvider();
        },
        Qt::QueuedConnection);
}

void TunnelHost::reassertingChanged(bool reasserting) {
    channel_->send(
        {{QStringLiteral("type"), QStringLiteral("status")}, {QStringLiteral("reasserting"), reasserting}});
}

void TunnelHost::dnsApplied(const std::optional<QString> &notApplied) {
    // dnsProtected_ is empty at first and equals neither true nor false, so the first result is
    // always sent. Afterwards a changed reason alone, with the servers still not applied, sends
    // nothing.
    if (dnsProtected_ == !notApplied) return;
    dnsProtected_ = !notApplied;
    QJsonObject message{{QStringLiteral("type"), QStringLiteral("dns")},
                        {QStringLiteral("protected"), !notApplied}};
    if (notApplied) message.insert(QStringLiteral("reason"), *notApplied);
    channel_->send(message);
}

bool TunnelHost::postNotification(const QString &name) {
    return channel_->send({{QStringLiteral("type"), QStringLiteral("notification")}, {QStringLiteral("name"), name}});
}

void TunnelHost::log(const QString &line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    channel_->send({{QStringLiteral("type"), QStringLiteral("log")}, {QStringLiteral("line"), line}});
}

void TunnelHost::exitProcess(int status) {
    if (lingering_) return;
    // The order matters: withdrawHolding() changes the system, so it is called only once a hold is
    // wanted and a client is left to end it. When it returns false, the full withdrawal below runs
    // instead.
    if (holdOnExit_ && !clientGone_ && hold_.withdrawHolding && hold_.withdrawHolding(pass_))
        return linger(status);
    if (withdrawSettings_) withdrawSettings_();
    std::fflush(stderr);
    exit_(status);
}

void TunnelHost::linger(int status) {
    lingering_ = true;
    if (hold_.endChildren) hold_.endChildren(); // the next tunnel may start its own
    log(QStringLiteral("Stopped; traffic is held for the next tunnel"));
    channel_->send({{QStringLiteral("type"), QStringLiteral("holding")}});
    // Kept for endHold(), so that the process later exits with the status it was first asked for.
    lingerStatus_ = status;
}

void TunnelHost::endHold(bool release, int status) {
    // A hand-over skips this, so what holds the traffic stays in place for the tunnel that took it
    // over.
    if (release && hold_.release) hold_.release();
    std::fflush(stderr);
    exit_(status);
}

} // namespace vorlan::tunnel
