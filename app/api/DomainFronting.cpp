/*
 * Decodes the list of alternative domains and walks a request URL through it. Entries are cleaned
 * while decoding, and nextURL then swaps host text inside the URL and records the chosen domain as
 * active in the preferences. The position in the list lives in the BaseURL object, so successive
 * calls must use the same one.
 */
#include "app/api/DomainFronting.h"

#include "app/api/ApiEnvironment.h"
#include "app/api/ApiSettings.h"
#include "app/api/Json.h"
#include "app/api/Networking.h"

#include <QJsonArray>

namespace vorlan::api {
namespace {

// Slashes go first, then the scheme text. Entries should carry no path, since its segments would
// run into the host.
QString cleaned(QString value) {
    value.remove(QLatin1Char('/'));
    value.remove(QStringLiteral("https:"));
    return value;
}

} // namespace

Result<Domain> decodeListedDomain(const QJsonValue &json) {
    auto object = json::object(json, QStringLiteral("baseUrls[]"));
    if (!object.ok()) return object.error();
    Domain domain;
    if (auto f = json::readString(object.value(), QStringLiteral("authTokenUrl"), domain.authTokenUrl))
        return *f;
    if (auto f = json::readString(object.value(), QStringLiteral("servicesUrl"), domain.servicesUrl))
        return *f;
    domain.authTokenUrl = cleaned(domain.authTokenUrl);
    domain.servicesUrl = cleaned(domain.servicesUrl);
    return domain;
}

// Counts UTF-8 bytes, not characters: 16 characters with one two-byte letter make 17 and are
// refused. So are 24 bytes, although aesGcmOpen takes such a key.
std::optional<Encryption> Encryption::make(const QString &key) {
    const QByteArray bytes = key.toUtf8();
    if (bytes.size() != 16 && bytes.size() != 32) return std::nullopt;
    return Encryption(bytes);
}

Result<BaseURL> BaseURL::decode(const QJsonValue &json) {
    auto object = json::object(json, QStringLiteral("<top level>"));
    if (!object.ok()) return object.error();
    const QJsonValue list = object.value().value(QStringLiteral("baseUrls"));
    if (list.isUndefined()) return json::keyNotFound(QStringLiteral("baseUrls"));
    if (!list.isArray()) return json::typeMismatch(QStringLiteral("baseUrls"), QStringLiteral("an array"));
    BaseURL base;
    for (const QJsonValue &entry : list.toArray()) {
        // One bad entry fails the whole list, while an empty array decodes to an empty list.
        auto domain = decodeListedDomain(entry);
        if (!domain.ok()) return domain.error();
        base.baseUrls.append(domain.value());
    }
    return base;
}

QJsonObject BaseURL::toJson() const {
    QJsonArray list;
    // The api:: prefix is needed because the member toJson hides the free function.
    for (const Domain &d : baseUrls)
        list.append(api::toJson(d));
    return QJsonObject{{QStringLiteral("baseUrls"), list}};
}

std::optional<QUrl> BaseURL::nextURL(const QUrl &from, platform::UserDefaults &appPreferences) {
    const qint64 count = baseUrls.size();
    if (count == 0) return std::nullopt;
    // With two domains, calls one and two try them, the third returns no value and resets, and the
    // fourth starts over.
    if (currentUrlPointer >= count) {
        currentUrlPointer = 0;
        return std::nullopt;
    }
    const ApiEnvironment env = ApiEnvironment::current();
    // Must be read before setActiveDomain overwrites it, as its host is the text to be replaced.
    const Domain active = env.activeDomain(appPreferences);
    const Domain chosen = baseUrls.at(currentUrlPointer);
    ++currentUrlPointer;
    env.setActiveDomain(appPreferences, chosen);
    QString text = from.toString(QUrl::FullyEncoded);
    if (!active.servicesUrl.isEmpty()) text.replace(active.servicesUrl, chosen.servicesUrl);
    const QUrl next(text, QUrl::StrictMode);
    // The pointer and the active domain have already moved on by now, even if no URL is returned.
    if (!next.isValid() || next.host().isEmpty()) return std::nullopt;
    return next;
}

// The key is read once, when shared() first runs; an unsuitable length leaves encryption without a
// value.
DomainFronting::DomainFronting()
    : encryption(Encryption::make(ApiSettings::current().domainListKey)),
      networkingManager(&Networking::shared()) {}

DomainFronting &DomainFronting::shared() {
    static DomainFronting instance;
    return instance;
}

} // namespace vorlan::api
