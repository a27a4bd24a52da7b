#include "app/api/ApiLog.h"
#include "platform/LogLevel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSet>
#include <QStringDecoder>
#include <QUrlQuery>
#include <cstdio>

namespace vorlan::api {
namespace {

QMutex sinkLock;
std::function<void(const QString &)> logSink;

QJsonValue redactValue(const QJsonValue &value);

QJsonObject redactObject(const QJsonObject &object) {
    QJsonObject out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (isSecretKey(it.key()) && it.value().isString()) {
            out.insert(it.key(), maskToken(it.value().toString()));
        } else if (isSecretKey(it.key()) && !it.value().isNull() && !it.value().isObject() &&
                   !it.value().isArray()) {
            out.insert(it.key(), QStringLiteral("****"));
        } else {
            out.insert(it.key(), redactValue(it.value()));
        }
    }
    return out;
}

QJsonValue redactValue(const QJsonValue &value) {
    if (value.isObject()) return redactObject(value.toObject());
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &v : value.toArray())
            out.append(redactValue(v));
        return out;
    }
    return value;
}

} // namespace

void apiLog(const QString &line) {
    QMutexLocker lock(&sinkLock);
    if (logSink) {
        logSink(line);
        return;
    }
    if (!platform::debugLogging()) return; // diagnostics: only at the debug level
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void setApiLogSink(std::function<void(const QString &)> sink) {
    QMutexLocker lock(&sinkLock);
    logSink = std::move(sink);
}

QString maskToken(const QString &token) {
    if (token.size() <= 10) return QStringLiteral("****");
    return token.left(6) + QStringLiteral("...") + token.right(4);
}

bool isSecretKey(const QString &name) {
    static const QSet<QString> keys{
        QStringLiteral("oem-at"),
        QStringLiteral("oem-rt"),
        QStringLiteral("code"),
        QStringLiteral("password"),
        QStringLiteral("encrypted_password"),
        QStringLiteral("token"),
        QStringLiteral("refreshToken"),
        QStringLiteral("refresh_token"),
        QStringLiteral("access_token"),
        QStringLiteral("accessToken"),
        QStringLiteral("id_token"),
        QStringLiteral("username"),
        QStringLiteral("vpnusername"),
        QStringLiteral("vpnUsername"),
        QStringLiteral("vpn_username"),
        QStringLiteral("device_id"),
        QStringLiteral("dedicated_ip"),
        QStringLiteral("dedicatedIp"),
        QStringLiteral("ip"),
        QStringLiteral("code_verifier"),
        QStringLiteral("x-public-key"),
    };
    return keys.contains(name);
}

QByteArray redactJsonSecrets(const QByteArray &body) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) return body;
    if (doc.isObject()) return QJsonDocument(redactObject(doc.object())).toJson(QJsonDocument::Compact);
    if (doc.isArray())
        return QJsonDocument(redactValue(doc.array()).toArray()).toJson(QJsonDocument::Compact);
    return body;
}

QString redactUrl(const QUrl &url) {
    if (!url.hasQuery()) return url.toString();
    QUrlQuery query(url);
    auto items = query.queryItems(QUrl::FullyDecoded);
    for (auto &item : items) {
        if (isSecretKey(item.first)) item.second = maskToken(item.second);
    }
    QUrlQuery masked;
    masked.setQueryItems(items);
    QUrl copy = url;
    copy.setQuery(masked);
    return copy.toString();
}

QString optionalDebugText(const QByteArray &bytes) {
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError()) return QStringLiteral("nil");
    QString out = QStringLiteral("Optional(\"");
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QStringLiteral("\\\"");
            break;
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        case 0:
            out += QStringLiteral("\\0");
            break;
        default:
            if (c.unicode() < 0x20) {
                out += QStringLiteral("\\u{%1}").arg(c.unicode(), 0, 16);
            } else {
                out += c;
            }
        }
    }
    out += QStringLiteral("\")");
    return out;
}

} // namespace vorlan::api
