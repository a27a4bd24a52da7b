/*
 * Defines the closed set of screens and the conversions to and from their texts, which undo each
 * other for every screen listed.
 */
#pragma once
// Screen names that analytics events carry as "selected_interface_screen".
#include <QString>
#include <optional>

namespace vorlan::foundation {

enum class AppScreen {
    Splash,
    Dashboard,
    Profile,
    Cities,
    Locations,
    Login,
    Payment,
    SupportTicket,
    CodeVerification,
    EmailSignup,
    Onboarding,
    PromotionalOffer,
    SwitchAccount,
    // Its text is "Protocol", not the enumerator's name.
    ConnectionProtocol,
    Support,
    Troubleshoot,
    TroubleshootAppErrors,
    VerifySubscriptionStatus,
    Streaming,
};

QString rawValue(AppScreen screen);
std::optional<AppScreen> appScreenFromRawValue(const QString &raw);

} // namespace vorlan::foundation
