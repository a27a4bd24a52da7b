#pragma once
// The web addresses the application opens. Each host is a setting by its
// role (the Info.plist key, else the operator's public default); paths and
// queries are fixed. The two sign-in links are the sign-in flow's own texts.
#include <QUrl>

namespace vorlan::account {

enum class AppLink {
    signIn,
    signInLight,
    liveChat,
    account,
    inviteFriend,
    downloads,
    readMore,
    support,
    home,
    termsOfService,
    privacyPolicy,
    refundPolicy,
    faq,
    appStorePage,
    // The product's page for this platform, where a user rates it.
    reviewPage,
};

// The full https address of a link.
QUrl appLinkURL(AppLink link);

} // namespace vorlan::account
