/*
 * Maps each link to the URL to open. Most are a fixed path on one of two web hosts, which are
 * looked up in the environment, then the bundle settings, then a built-in default. Sign-in links
 * come from OAuthService, while the live chat and review pages first try a full URL from the
 * settings. Nothing is cached, so each call sees the current settings.
 */
#include "app/account/AppLink.h"

#include "app/account/OAuthService.h"
#include "app/foundation/BundleConfig.h"

namespace vorlan::account {

namespace {

// Parses the text as what follows the scheme and accepts it only if a host comes out with no path
// or query. "host:8443" passes; "host/" fails because its path is "/".
bool isHost(const QString &text) {
    const QUrl probe(QStringLiteral("https://") + text);
    return probe.isValid() && !probe.host().isEmpty() && probe.path().isEmpty() && !probe.hasQuery();
}

// A configured host ("host" or "host:port"): the environment's (local
// stacks), else the Info.plist's; anything else keeps the default.
QString hostSetting(const char *key, const char *fallback, const char *environment = nullptr) {
    if (environment) {
        const QString fromEnvironment = qEnvironmentVariable(environment).trimmed();
        // A malformed value is not an error: it is passed over like an unset one, and the bundle
        // setting is tried next.
        if (!fromEnvironment.isEmpty() && isHost(fromEnvironment)) return fromEnvironment;
    }
    const auto configured = foundation::BundleConfig::main().text(QString::fromLatin1(key));
    if (configured && isHost(configured.value().trimmed())) return configured.value().trimmed();
    return QString::fromLatin1(fallback);
}

// Plain concatenation, so pathAndQuery must be empty or begin with "/"; otherwise it would run
// into the host name.
QUrl on(const QString &host, const QString &pathAndQuery) {
    return QUrl(QStringLiteral("https://") + host + pathAndQuery);
}

} // namespace

QUrl appLinkURL(AppLink link) {
    const QString site = hostSetting("Operator Web Host", "www.vorlan.example", "VORLAN_OPERATOR_WEB_HOST");
    const QString product = hostSetting("Product Web Host", "vorlan.example", "VORLAN_PRODUCT_WEB_HOST");
    switch (link) {
    case AppLink::signIn:
        return QUrl(OAuthService::authorizeText(/*plainForm=*/true));
    case AppLink::signInLight:
        return QUrl(OAuthService::authorizeText(/*plainForm=*/false));
    case AppLink::liveChat: {
        // The page has a setting of its own, which the stored update offer's default reads too.
        QUrl page(foundation::BundleConfig::main().liveChatURL());
        // The configured page is used only if it is a valid https URL with a host; failing any of
        // these it gives way to the built-in path on the site host.
        if (!page.isValid() || page.scheme() != QLatin1String("https") || page.host().isEmpty())
            page = on(site, QStringLiteral("/Home/LiveChat?linkId=382"));
        // A web host set for this run (a local stack) serves that page as well.
        const QString host = qEnvironmentVariable("VORLAN_OPERATOR_WEB_HOST").trimmed();
        if (!host.isEmpty() && isHost(host)) {
            // Only host and port are replaced, so the path and query of the page survive. With
            // "local:8443" the port becomes 8443; with a host alone port() is -1, which makes
            // setPort remove any port the page had.
            const QUrl served = on(host, QString());
            page.setHost(served.host());
            page.setPort(served.port());
        }
        return page;
    }
    case AppLink::account:
        return on(product, QStringLiteral("/#account"));
    case AppLink::inviteFriend:
        return on(site, QStringLiteral("/invite-friend/"));
    case AppLink::downloads:
        return on(product, QStringLiteral("/#downloads"));
    case AppLink::readMore:
        return on(site, QStringLiteral("/Home/PageDetail?ItemId=395&linkId=1042"));
    case AppLink::support:
        return on(site, QStringLiteral("/Home/Support"));
    case AppLink::home:
        return on(site, QStringLiteral("/"));
    case AppLink::termsOfService:
        return on(product, QStringLiteral("/terms-of-services/"));
    case AppLink::privacyPolicy:
        return on(product, QStringLiteral("/privacy-policy/"));
    case AppLink::refundPolicy:
        return on(product, QStringLiteral("/refund-policy/"));
    case AppLink::faq:
        return on(product, QStringLiteral("/#faqs"));
    case AppLink::appStorePage: {
        const auto id = foundation::BundleConfig::main().text(QStringLiteral("App Store Id"));
        QString digits = id ? id.value().trimmed() : QString();
        for (QChar c : digits)
            if (!c.isDigit()) digits.clear();
        // No environment variable is passed for this host, so unlike the two web hosts it can be
        // changed only through the bundle setting.
        return on(hostSetting("App Store Web Host", "apps.apple.com"),
                  QStringLiteral("/us/app/vorlan-vpn/id") + digits);
    }
    case AppLink::reviewPage: {
        // A setting; without one, the product's downloads for this platform.
        const auto configured = foundation::BundleConfig::main().text(QStringLiteral("Review Page"));
        // A missing setting gives an empty QUrl, which is not valid, so it takes the same way to
        // the downloads page as a malformed one.
        const QUrl page(configured ? configured.value().trimmed() : QString());
        if (page.isValid() && page.scheme() == QLatin1String("https") && !page.host().isEmpty()) return page;
        return on(product, QStringLiteral("/#downloads"));
    }
    }
    // Every case above returns, so only a value without a case gets here, and its caller receives
    // an empty URL.
    return {};
}

} // namespace vorlan::account
