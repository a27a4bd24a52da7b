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

// A name as JSON reads it: "\u0077" is "w".
QString unescapedName(const QString &name) {
    if (!name.contains(QLatin1String("\\u"))) return name;
    static const QRegularExpression escape(QStringLiteral(R"(\\u([0-9A-Fa-f]{4}))"));
    QString out;
    qsizetype last = 0;
    for (auto it = escape.globalMatch(name); it.hasNext();) {
        const auto match = it.next();
        out += name.mid(last, match.capturedStart(0) - last) + QChar(char16_t(match.captured(1).toUShort(nullptr, 16)));
        last = match.capturedEnd(0);
    }
    return out + name.mid(last);
}

// Secrets in text (a body that is not JSON, cut JSON, a message, a URL):
// the value after any name isSecretKey() accepts, in any quoting ('…', "…",
// \"…\" of JSON inside a string, or bare up to a separator), tokens after
// "Bearer" or "Basic", and JWTs. A quoted value runs to its closing quote, or
// to the end of a cut body.
QString maskSecretsInText(const QString &text) {
    // A name (quoted or not, also \"name\" of JSON inside a string, and with
    // letters written as JSON escapes, "pass\u0077ord") and its separator.
    static const QRegularExpression name(QStringLiteral(
        R"((?<![A-Za-z0-9_-])(?:\\?["'])?((?:[A-Za-z]|\\u[0-9A-Fa-f]{4})(?:[A-Za-z0-9_-]|\\u[0-9A-Fa-f]{4})*))"
        R"((?:\\?["'])?\s*[:=]\s*)"));
    // The value right after it: one group of these holds it.
    // A bare value runs to a space, a quote or a closing bracket: a secret may
    // hold "&" or "," ("a&b" in a form is "a%26b"; taking more hides more).
    static const QRegularExpression value(
        QStringLiteral(R"(\\"(.*?)(?:\\"|$)|"((?:[^"\\]|\\.)*)(?:"|$)|'((?:[^'\\]|\\.)*)(?:'|$)|)"
                       R"(((?:(?:Bearer|Basic)\s+)?[^\s"';}\]<>)\[]+))"),
        QRegularExpression::DotMatchesEverythingOption | QRegularExpression::CaseInsensitiveOption);
    // A list under a secret's name ("tokens": ["…", "…"]), to its end or the body's.
    static const QRegularExpression list(QStringLiteral(R"(\[(?:[^\]"]|"(?:[^"\\]|\\.)*(?:"|$))*(?:\]|$))"),
                                         QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression item(QStringLiteral(R"("((?:[^"\\]|\\.)*)(?:"|$)|([^\s",\[\]]+))"),
                                         QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression scheme(QStringLiteral(R"(\b(?:Bearer|Basic)\s+([^\s"',;\\]+))"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression jwt(QStringLiteral("eyJ[A-Za-z0-9_-]{6,}(?:\\.[A-Za-z0-9_-]*){0,2}"));

    QString out;
    qsizetype copied = 0;
    qsizetype at = 0;
    // Every name is looked at, also one inside another name's value (a message
    // that quotes "access_token=…"): only a secret's value is consumed.
    for (auto key = name.match(text, at); key.hasMatch(); key = name.match(text, at)) {
        at = key.capturedEnd(0);
        if (!isSecretKey(unescapedName(key.captured(1)))) continue;
        if (const auto items = list.match(text, at, QRegularExpression::NormalMatch,
                                          QRegularExpression::AnchorAtOffsetMatchOption);
            items.hasMatch()) {
            // A list may begin inside a value just masked ("ip":"…\"x-signature:[\"…"):
            // what of it is left is masked all the same.
            for (auto it = item.globalMatch(text.left(items.capturedEnd(0)), items.capturedStart(0)); it.hasNext();) {
                const auto one = it.next();
                const int group = one.capturedStart(1) >= 0 ? 1 : 2;
                const qsizetype start = std::max(one.capturedStart(group), copied);
                const qsizetype end = one.capturedEnd(group);
                if (end <= start) continue;
                out += text.mid(copied, start - copied) + maskToken(text.mid(start, end - start));
                copied = end;
            }
            continue;
        }
        const auto found = value.match(text, at, QRegularExpression::NormalMatch,
                                       QRegularExpression::AnchorAtOffsetMatchOption);
        if (!found.hasMatch()) continue;
        int group = 1;
        while (group <= 4 && found.capturedStart(group) < 0)
            ++group;
        // A value may start inside the bare value just masked: only its rest is left.
        const qsizetype start = std::max(found.capturedStart(group), copied);
        const qsizetype end = found.capturedEnd(group);
        if (end > start) {
            out += text.mid(copied, start - copied) + maskToken(text.mid(start, end - start));
            copied = end;
        }
        // The next name is looked for right after this one, inside its value
        // too: a bare value ends at no quote ("?code:\"…\""), and what looks
        // like a quoted value may be the next name ("ip:\"x-auth-token\":\"…\"").
    }
    out += text.mid(copied);

    auto replaceAll = [](const QString &in, const QRegularExpression &re, int group) {
        QString result;
        qsizetype last = 0;
        for (auto it = re.globalMatch(in); it.hasNext();) {
            const auto match = it.next();
            if (match.capturedStart(group) < last || match.capturedLength(group) == 0) continue;
            result += in.mid(last, match.capturedStart(group) - last) + maskToken(match.captured(group));
            last = match.capturedEnd(group);
        }
        return result + in.mid(last);
    };
    out = replaceAll(out, scheme, 1);
    return replaceAll(out, jwt, 0);
}

QJsonValue redactValue(const QJsonValue &value);

// Everything under a secret's name: a list of tokens, an object of them.
QJsonValue maskAll(const QJsonValue &value) {
    if (value.isString()) return maskToken(value.toString());
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &v : value.toArray())
            out.append(maskAll(v));
        return out;
    }
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            out.insert(maskSecretsInText(it.key()), maskAll(it.value()));
        return out;
    }
    return value.isNull() ? value : QJsonValue(QStringLiteral("****"));
}

QJsonObject redactObject(const QJsonObject &object) {
    QJsonObject out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = maskSecretsInText(it.key()); // a name may carry "token=…" too
        if (isSecretKey(it.key())) {
            out.insert(key, maskAll(it.value()));
        } else {
            out.insert(key, redactValue(it.value()));
        }
    }
    return out;
}

QJsonValue redactValue(const QJsonValue &value) {
    // A message or a URL may carry a token of its own.
    if (value.isString()) return maskSecretsInText(value.toString());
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
    // One rule for every spelling: case, dashes and underscores do not count
    // ("Access-Token", "access_token", "accessToken" are one name).
    QString key;
    key.reserve(name.size());
    for (const QChar c : name)
        if (c != QLatin1Char('-') && c != QLatin1Char('_')) key += c.toLower();
    static const QSet<QString> keys{
        QStringLiteral("oemat"),      QStringLiteral("oemrt"),        QStringLiteral("code"),
        QStringLiteral("username"),   QStringLiteral("vpnusername"),  QStringLiteral("deviceid"),
        QStringLiteral("dedicatedip"), QStringLiteral("ip"),          QStringLiteral("codeverifier"),
        QStringLiteral("xpublickey"), QStringLiteral("authorization"), QStringLiteral("cookie"),
        QStringLiteral("setcookie"),  QStringLiteral("sig"),
    };
    // Any token, password, secret or signature, whatever comes before it
    // ("refreshToken", "encrypted_password", "client_secret", "x-auth-token",
    // "X-Signature"), and the user's e-mail address and phone number.
    for (const char *suffix : {"token", "tokens", "password", "secret", "signature", "email", "phone", "phonenumber"})
        if (key.endsWith(QLatin1String(suffix))) return true;
    return keys.contains(key);
}

QString redactText(const QString &text) {
    return maskSecretsInText(text);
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
    QUrl copy = url;
    if (!copy.password().isEmpty()) copy.setPassword(QStringLiteral("****"));
    if (url.hasQuery()) {
        QUrlQuery query(url);
        auto items = query.queryItems(QUrl::FullyDecoded);
        for (auto &item : items)
            item.second = isSecretKey(item.first) ? maskToken(item.second) : maskSecretsInText(item.second);
        QUrlQuery masked;
        masked.setQueryItems(items);
        copy.setQuery(masked);
    }
    // A fragment may carry a token ("#access_token=…").
    if (url.hasFragment()) copy.setFragment(maskSecretsInText(url.fragment(QUrl::FullyDecoded)));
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
