#pragma once
// Base-URL failover: an optional list of alternative domains, rotated through
// when a request fails without a usable HTTP answer. Nothing in the
// application fills the list today; with it absent no request is re-sent.
#include "app/api/records/Domain.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QUrl>
#include <optional>

namespace vorlan::platform {
class UserDefaults;
}

namespace vorlan::api {

class Networking;

// A domain as the list carries it: each value loses every "/" and every
// "https:", so an https URL becomes its bare host.
Result<Domain> decodeListedDomain(const QJsonValue &json);

class Encryption {
public:
    // UTF-8 key of 16 or 32 bytes; otherwise no value.
    static std::optional<Encryption> make(const QString &key);
    const QByteArray &key() const { return key_; }

private:
    explicit Encryption(QByteArray key) : key_(std::move(key)) {}
    QByteArray key_;
};

class BaseURL {
public:
    qint64 currentUrlPointer = 0; // index of the next domain to try
    QList<Domain> baseUrls;

    static Result<BaseURL> decode(const QJsonValue &json);
    QJsonObject toJson() const;

    // The request URL moved to the next domain (the active domain's services
    // host replaced everywhere in the text), storing that domain as active;
    // no value when the list is empty or exhausted (the pointer then restarts).
    std::optional<QUrl> nextURL(const QUrl &from, platform::UserDefaults &appPreferences);
};

class DomainFronting {
public:
    static DomainFronting &shared();

    std::optional<Encryption> encryption;
    Networking *networkingManager = nullptr;
    std::optional<BaseURL> domainData; // read and written on the main thread only

private:
    DomainFronting();
};

} // namespace vorlan::api
