/*
 * Reads the JSON error catalogue into nested maps and holds the two text helpers that go with its
 * entries. The decoder walks from the root to the domains to the entries and returns at the first
 * fault, so a caller gets either a full catalogue or an error, not a partly filled map. Code keys
 * stay texts in the maps; parseErrorCode turns such a text into a number, and fillTemplate puts a
 * code text into a message. The functions share no mutable state.
 */
#include "app/foundation/errors/ErrorCatalogueFile.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <limits>

namespace vorlan::errors {
namespace {

Error fault(const QString &message) {
    return Error{kCatalogueErrorDomain, 1, message};
}

} // namespace

Result<ErrorCatalogueFile> decodeErrorCatalogue(const QByteArray &json) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return fault(QStringLiteral("error catalogue is not valid JSON (%1 at offset %2)")
                         .arg(parseError.errorString())
                         .arg(parseError.offset));
    }
    if (!document.isObject()) return fault(QStringLiteral("error catalogue is not a JSON object"));

    static const std::pair<const char *, QString LocalError::*> kFields[] = {
        {"title", &LocalError::title},
        {"message", &LocalError::message},
        {"url", &LocalError::url},
        {"action", &LocalError::action},
        {"primary_cta", &LocalError::primaryCta},
        {"secondary_cta", &LocalError::secondaryCta},
    };

    ErrorCatalogueFile catalogue;
    const QJsonObject root = document.object();
    for (auto domain = root.begin(); domain != root.end(); ++domain) {
        if (!domain->isObject()) {
            return fault(QStringLiteral("error catalogue: domain \"%1\" is not an object").arg(domain.key()));
        }
        // operator[] makes the domain's map even when the object holds no codes, so {"kyrel":{}}
        // decodes to one domain without entries.
        auto &entries = catalogue[domain.key()];
        const QJsonObject codes = domain->toObject();
        for (auto code = codes.begin(); code != codes.end(); ++code) {
            if (!code->isObject()) {
                return fault(QStringLiteral("error catalogue: entry %1/%2 is not an object")
                                 .arg(domain.key(), code.key()));
            }
            const QJsonObject object = code->toObject();
            LocalError entry;
            for (const auto &[key, field] : kFields) {
                const QJsonValue value = object.value(QLatin1String(key));
                // A missing key gives an undefined value, which is no string either, so absent and
                // wrongly typed fields end in the same error.
                if (!value.isString()) {
                    return fault(QStringLiteral("error catalogue: entry %1/%2 has no text \"%3\"")
                                     .arg(domain.key(), code.key(), QLatin1String(key)));
                }
                entry.*field = value.toString();
            }
            entries.emplace(code.key(), std::move(entry));
        }
    }
    return catalogue;
}

qint64 parseErrorCode(const QString &text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == text.size()) return 0;
    // Accumulate as a negative number so that the minimum value fits.
    qint64 value = 0;
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return 0;
        const int digit = c.unicode() - '0';
        // Tests whether value * 10 - digit stays at or above kMin, without overflowing. Division
        // truncates towards zero: at value -922337203685477580 the digit 8 gives that same bound
        // and passes, reaching the minimum, while 9 gives -922337203685477579 and is refused.
        if (value < (kMin + digit) / 10) return 0;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The minimum has no positive counterpart, so "9223372036854775808" without a minus stops here
    // rather than overflowing in the negation.
    if (value == kMin) return 0;
    return -value;
}

QString fillTemplate(const QString &message, const QString &codeText) {
    QString out;
    out.reserve(message.size() + codeText.size());
    bool filled = false;
    for (qsizetype i = 0; i < message.size(); ++i) {
        if (message[i] != QLatin1Char('%')) {
            out.append(message[i]);
            continue;
        }
        const QStringView rest = QStringView(message).mid(i);
        // "%%" is tested first and both characters are used up, so "%%@" comes out as "%@" and not
        // as the code.
        if (rest.startsWith(u"%%")) {
            out.append(QLatin1Char('%'));
            ++i;
        } else if (!filled && rest.startsWith(u"%@")) {
            out.append(codeText);
            filled = true;
            ++i;
        } else if (!filled && rest.startsWith(u"%1$@")) {
            out.append(codeText);
            filled = true;
            i += 3;
        } else {
            out.append(message[i]);
        }
    }
    return out;
}

} // namespace vorlan::errors
