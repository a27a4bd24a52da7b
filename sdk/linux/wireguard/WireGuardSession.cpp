/*
 * Prepares one WireGuard dial and answers through done: it gets the key pair, registers the public
 * half if the session has no assignment for it, then builds the configuration. The assignment
 * stays in the session object, so later dials with the same key need no request. A key failure
 * ends the whole attempt, while a failed registration or an unusable entry moves on to the next
 * server.
 */
#include "sdk/linux/wireguard/WireGuardSession.h"

#include "platform/Keychain.h"
#include "sdk/KyrelManager.h"
#include "sdk/linux/wireguard/WireGuardKeys.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vorlan::sdk {

namespace {

// Registers this device's public key (POST /v1/wireguard/keys); the answer is
// the device's tunnel addresses and DNS.
void registerKey(InventoryClient &service, const QString &publicKey, const QStringList &pinnedAddresses,
                 std::function<void(Result<WireGuardAssignment>)> done) {
    const QByteArray body =
        QJsonDocument(QJsonObject{{"publicKey", publicKey}}).toJson(QJsonDocument::Compact);
    service.post(QStringLiteral("/v1/wireguard/keys"), pinnedAddresses, body,
                 [done, publicKey](Result<QByteArray> answer) {
                     if (!answer) return done(answer.error());
                     done(parseWireGuardAssignment(answer.value(), publicKey));
                 });
}

} // namespace

void WireGuardSession::prepare(const DialStep &step, const DialContext &context,
                               std::function<void(PreparedDial)> done) {
    const auto keys = deviceKeyPair(*platform::KeychainBackend::shared());
    if (!keys) return done(PreparedDial::endAttempt(keys.error())); // every WireGuard server needs the key
    // The closure holds copies, since the registration may answer after prepare has returned and
    // its reference arguments are gone.
    auto dialWith = [step, keys = keys.value(), silenceLimit = context.silenceLimit,
                     done](const WireGuardAssignment &assignment) {
        const auto config = buildWireGuardConfig(keys, assignment, step.server.datacenter, step.endpoint);
        if (!config) return done(PreparedDial::nextServer(config.error()));
        QVariantMap configuration{{"wireguard", config.value()}};
        if (silenceLimit) configuration.insert("silenceLimit", qint64(silenceLimit->count()));
        done(PreparedDial::dial(std::move(configuration)));
    };
    // Compared by key, so a pair replaced in the keyring is registered anew instead of using
    // addresses given to the old one.
    if (assignment_ && assignment_->publicKey == keys.value().publicKeyBase64())
        return dialWith(*assignment_);
    registerKey(context.service, keys.value().publicKeyBase64(), context.pinned,
                [this, current = context.current, dialWith, done](Result<WireGuardAssignment> assignment) {
                    // When current() says no, the answer is dropped whole: nothing is cached and
                    // done is not called.
                    if (!current()) return;
                    if (!assignment)
                        return done(PreparedDial::nextServer(
                            kyrelError(KyrelErrorCode::kConnectionFailed,
                                       QStringLiteral("The WireGuard key was not registered: %1")
                                           .arg(assignment.error().message))));
                    // Kept before the configuration is built, so if this server's entry is refused
                    // the next server needs no second registration.
                    assignment_ = assignment.value();
                    dialWith(assignment.value());
                });
}

} // namespace vorlan::sdk
