#pragma once
// strongSwan's VICI protocol, as much as we need to drive a charon of our
// own: the message encoding (sections, key/values, lists) and a blocking
// request over its Unix socket, with the events a streamed command sends
// before its answer (list-sas).
#include "platform/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <chrono>

namespace vorlan::tunnel::ikev2 {

// A message: values are QByteArray, lists QVariantList of QByteArray,
// sections nested maps; encoded in the map's key order.
using ViciMessage = QVariantMap;

QByteArray encodeViciMessage(const ViciMessage &message);
// Refuses a message that ends inside an element or closes what it never opened.
Result<ViciMessage> decodeViciMessage(const QByteArray &bytes);

// The text value under `key`, empty when absent or not text.
QByteArray viciText(const ViciMessage &message, const QString &key);

// The code of the error charon's own refusal ("success" "no") gives; the
// others are a socket's errno or 0 (a broken message) or 2 (an unknown command).
inline constexpr int kViciRefused = -1;

class ViciClient {
public:
    explicit ViciClient(QString socketPath, std::chrono::milliseconds timeout = std::chrono::seconds(5))
        : path_(std::move(socketPath)), timeout_(timeout) {}

    // Sends `command` and returns its answer; an answer with "success" "no"
    // is an error carrying its "errmsg".
    Result<ViciMessage> request(const QString &command, const ViciMessage &message = {}) const;
    // The same for a command that streams `event` messages before its answer.
    Result<QList<ViciMessage>> streamed(const QString &command, const QString &event,
                                        const ViciMessage &message = {}) const;

private:
    QString path_;
    std::chrono::milliseconds timeout_;
};

} // namespace vorlan::tunnel::ikev2
