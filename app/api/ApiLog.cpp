#include "app/api/ApiLog.h"
#include "platform/LogLevel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QUrlQuery>
#include <algorithm>
#include <cstdio>

namespace vorlan::api {
namespace {

QMutex sinkLock;
std::function<void(const QString &)> logSink;

constexpr qsizetype kMaxLogLine = 8192;           // characters of one line
constexpr qsizetype kMaxLoggedBody = 4096;        // bytes of a body shown
constexpr qsizetype kMaxParsedBody = 1024 * 1024; // bodies masked member by member

// One line stays one line: breaks, NULs and other controls are written as escapes.
QString escapeControls(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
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
            if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029)
                out += QStringLiteral("\\u{%1}").arg(int(u), 0, 16);
            else
                out += c;
        }
    }
    return out;
}

// Secrets in a body that is not JSON (a form, an error page, cut JSON):
// the value after a secret member's name, tokens after "Bearer", and JWTs.
QString maskSecretsInText(const QString &text) {
    static const QRegularExpression named = [] {
        QStringList keys{QStringLiteral("oem-at"), QStringLiteral("oem-rt"), QStringLiteral("code"),
                         QStringLiteral("password"), QStringLiteral("encrypted_password"), QStringLiteral("token"),
                         QStringLiteral("refreshToken"), QStringLiteral("refresh_token"),
                         QStringLiteral("access_token"), QStringLiteral("accessToken"), QStringLiteral("id_token"),
                         QStringLiteral("username"), QStringLiteral("vpnusername"), QStringLiteral("vpnUsername"),
                         QStringLiteral("vpn_username"), QStringLiteral("device_id"),
                         QStringLiteral("dedicated_ip"), QStringLiteral("dedicatedIp"), QStringLiteral("ip"),
                         QStringLiteral("code_verifier"), QStringLiteral("x-public-key")};
        for (QString &key : keys)
            key = QRegularExpression::escape(key);
        return QRegularExpression(
            QStringLiteral("(?<![\\w-])(%1)([\"']?\\s*[:=]\\s*[\"']?)([^\"'&\\s,;}<]*)").arg(keys.join('|')),
            QRegularExpression::CaseInsensitiveOption);
    }();
    static const QRegularExpression bearer(QStringLiteral("(Bearer\\s+)([^\\s\"',;]+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression jwt(QStringLiteral("eyJ[A-Za-z0-9_-]{6,}(?:\\.[A-Za-z0-9_-]*){0,2}"));

    QString out;
    auto replaceAll = [](const QString &in, const QRegularExpression &re, int valueGroup) {
        QString result;
        qsizetype last = 0;
        for (auto it = re.globalMatch(in); it.hasNext();) {
            const auto match = it.next();
            const qsizetype start = match.capturedStart(valueGroup);
            const qsizetype end = match.capturedEnd(valueGroup);
            if (end <= start) continue;
            result += in.mid(last, start - last) + maskToken(match.captured(valueGroup));
            last = end;
        }
        return result + in.mid(last);
    };
    out = replaceAll(text, named, 3);
    out = replaceAll(out, bearer, 2);
    out = replaceAll(out, jwt, 0);
    return out;
}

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

void apiLog(const QString &text) {
    // Server texts end up in these lines: one line each, and a bounded one.
    QString line = escapeControls(text.size() > kMaxLogLine ? text.left(kMaxLogLine) : text);
    if (text.size() > kMaxLogLine)
        line += QStringLiteral(" [%1 more characters not logged]").arg(text.size() - kMaxLogLine);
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
    if (token.size() < 16) return QStringLiteral("****");
    return QStringLiteral("...") + token.right(4);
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
    if (error.error == QJsonParseError::NoError && doc.isObject())
        return QJsonDocument(redactObject(doc.object())).toJson(QJsonDocument::Compact);
    if (error.error == QJsonParseError::NoError && doc.isArray())
        return QJsonDocument(redactValue(doc.array()).toArray()).toJson(QJsonDocument::Compact);
    return maskSecretsInText(QString::fromUtf8(body)).toUtf8();
}

QByteArray bodyForLog(const QByteArray &body) {
    QByteArray shown;
    if (body.size() <= kMaxParsedBody) {
        shown = redactJsonSecrets(body);
    } else {
        // Too large to parse: only its start is shown, masked as text.
        const QString start = QString::fromUtf8(body.left(kMaxLoggedBody));
        shown = maskSecretsInText(start).toUtf8();
    }
    if (shown.size() <= kMaxLoggedBody && body.size() <= kMaxParsedBody) return shown;
    qsizetype cut = std::min(shown.size(), kMaxLoggedBody);
    // Never in the middle of a character.
    while (cut > 0 && cut < shown.size() && (static_cast<unsigned char>(shown.at(cut)) & 0xC0) == 0x80)
        --cut;
    return shown.left(cut) + QStringLiteral(" [body of %1 bytes cut]").arg(body.size()).toUtf8();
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
