/*
 * Converts between screens and the texts that stand for them. Both directions scan the same table,
 * so a screen and its text cannot drift apart; an unmatched value comes back as an empty string or
 * as no value.
 */
#include "app/foundation/AppScreen.h"

#include <array>
#include <utility>

namespace vorlan::foundation {
namespace {

// The texts are not derived from the enumerator names: ConnectionProtocol is "Protocol". A new
// screen needs a row here and a larger array size, since the compiler rejects surplus rows.
const std::array<std::pair<AppScreen, const char *>, 19> kScreens{{
    {AppScreen::Splash, "Splash"},
    {AppScreen::Dashboard, "Dashboard"},
    {AppScreen::Profile, "Profile"},
    {AppScreen::Cities, "Cities"},
    {AppScreen::Locations, "Locations"},
    {AppScreen::Login, "Login"},
    {AppScreen::Payment, "Payment"},
    {AppScreen::SupportTicket, "Support Ticket"},
    {AppScreen::CodeVerification, "Code Verification"},
    {AppScreen::EmailSignup, "Email Signup"},
    {AppScreen::Onboarding, "Onboarding"},
    {AppScreen::PromotionalOffer, "Promotional Offer"},
    {AppScreen::SwitchAccount, "Switch Account"},
    {AppScreen::ConnectionProtocol, "Protocol"},
    {AppScreen::Support, "Support"},
    {AppScreen::Troubleshoot, "Troubleshoot"},
    {AppScreen::TroubleshootAppErrors, "Troubleshoot App Errors"},
    {AppScreen::VerifySubscriptionStatus, "Verify Subscription Status"},
    {AppScreen::Streaming, "Streaming"},
}};

} // namespace

QString rawValue(AppScreen screen) {
    for (const auto &[value, raw] : kScreens)
        if (value == screen) return QString::fromLatin1(raw);
    return {};
}

// The match is exact and case-sensitive: "Protocol" gives ConnectionProtocol, "protocol" gives no
// value.
std::optional<AppScreen> appScreenFromRawValue(const QString &raw) {
    for (const auto &[value, text] : kScreens)
        if (raw == QLatin1String(text)) return value;
    return std::nullopt;
}

} // namespace vorlan::foundation
