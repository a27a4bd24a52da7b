#include "helper/AddressMatch.h"

#include <QRegularExpression>
#include <arpa/inet.h>
#include <array>
#include <cstring>
#include <optional>

namespace vorlan::helper {
namespace {

struct Parsed {
    int family = 0;
    std::array<unsigned char, 16> bytes{};
    bool operator==(const Parsed &) const = default;
};

// Parses a plain IPv4 (dotted quad) or IPv6 address, nothing looser.
std::optional<Parsed> parseAddress(const QString &text) {
    const QByteArray latin = text.toLatin1();
    Parsed parsed;
    if (inet_pton(AF_INET, latin.constData(), parsed.bytes.data()) == 1) {
        parsed.family = AF_INET;
        return parsed;
    }
    if (inet_pton(AF_INET6, latin.constData(), parsed.bytes.data()) == 1) {
        parsed.family = AF_INET6;
        return parsed;
    }
    return std::nullopt;
}

} // namespace

bool listingContainsAddress(const QString &listing, const QString &address) {
    // Only an address can be present; other words are never looked for.
    const auto wanted = parseAddress(address);
    if (!wanted) return false;
    static const QRegularExpression separators(QStringLiteral("[\\s{},;()\"]+"));
    for (const QString &token : listing.split(separators, Qt::SkipEmptyParts)) {
        if (parseAddress(token) == wanted) return true;
    }
    return false;
}

} // namespace vorlan::helper
