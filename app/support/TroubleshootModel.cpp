/*
 * Turns the reply of one sign-in check into a verdict on the stored VPN account and sends
 * troubleshooting events to the tracker. A check reads the stored credentials, passes them to the
 * injected login call and runs the reply through a static verdict function that uses no model
 * state. Tracking is separate: the caller reports the result and the solution itself. Both events
 * start from the same property map, so that map has to be set before they are sent.
 */
#include "app/support/TroubleshootModel.h"

#include "app/api/RequestFamily.h"

namespace vorlan::support {

LoginCheck apiLoginCheck() {
    return [](const api::ParameterChanges &parameters, std::function<void(Result<LoginReply>)> done) {
        api::sendRequest<LoginReply>(api::Networking::shared(), api::RequestMember::Login, parameters,
                                     std::move(done));
    };
}

TroubleshootModel::TroubleshootModel(Collaborators collaborators) : c_(std::move(collaborators)) {}

std::unique_ptr<TroubleshootModel> TroubleshootModel::makeDefault() {
    auto defaults = platform::UserDefaults::standard();
    Collaborators c;
    c.appPreference = std::make_shared<foundation::AppPreferences>(defaults);
    // The user has to exist before the preserved preferences, which are built from it on the next
    // line.
    c.user = std::make_shared<foundation::User>(defaults);
    c.preservedPreference = std::make_shared<foundation::PreservedPreferences>(defaults, *c.user);
    c.eventTracker = analytics::EventTracker::makeDefault();
    c.loginCheck = apiLoginCheck();
    return std::make_unique<TroubleshootModel>(std::move(c));
}

TroubleshootModel::Outcome TroubleshootModel::outcomeFor(const Result<LoginReply> &reply,
                                                         const QString &vpnUsername) {
    using R = AccountCheckResult;
    if (!reply.ok()) {
        const int code = reply.error().code;
        if (code == 1002 || code == 1003) return {R::invalid, true};
        // Other failures say nothing about the credentials: code 500, for example, gives active
        // with checked false.
        return {R::active, false};
    }
    const auto &usernames = reply.value().usernames;
    const auto signedIn = std::find_if(usernames.begin(), usernames.end(), [&](const LoginReply::Username &u) {
        return u.username.compare(vpnUsername, Qt::CaseInsensitive) == 0;
    });
    // The empty test keeps an empty stored name from matching an empty entry in the list, and
    // end() is ruled out before signedIn is dereferenced below.
    if (vpnUsername.isEmpty() || signedIn == usernames.end()) return {R::invalid, true};
    switch (signedIn->status) {
    case foundation::User::Status::Active:
        return {R::active, true};
    case foundation::User::Status::Expired:
        return {R::expired, true};
    case foundation::User::Status::Disabled:
        return {R::disabled, true};
    default:
        return {R::invalid, true};
    }
}

void TroubleshootModel::checkAccountStatus(std::function<void(Outcome)> completion) {
    // Missing credentials go out as empty strings; with an empty name even a successful reply ends
    // as invalid.
    const QString username = c_.user->vpnUsername().value_or(QString());
    const QString password = c_.user->vpnPassword().value_or(QString());
    const api::ParameterChanges parameters{{QStringLiteral("username"), QJsonValue(username)},
                                           {QStringLiteral("password"), QJsonValue(password)}};
    // The name is captured by value, so the reply is judged against the name that was sent even if
    // the stored user changes meanwhile. The model is not captured, so the reply does not need it
    // to be alive.
    c_.loginCheck(parameters, [username, completion](Result<LoginReply> reply) {
        completion(outcomeFor(reply, username));
    });
}

void TroubleshootModel::trackResult(TrackedResult result) {
    // Works on a copy, so "result" never stays behind in utcProperties; a "result" already in the
    // map is replaced.
    QVariantMap properties = utcProperties.value_or(QVariantMap());
    properties.insert(QStringLiteral("result"), rawValue(result));
    c_.eventTracker->track(analytics::AnalyticsEvent::CompleteTroubleshoot, properties);
}

void TroubleshootModel::trackSolution(Solution solution) {
    QVariantMap properties = utcProperties.value_or(QVariantMap());
    properties.insert(QStringLiteral("solution"), rawValue(solution));
    c_.eventTracker->track(analytics::AnalyticsEvent::ClickCtaTroubleshoot, properties);
}

QString rawValue(TroubleshootModel::TrackedResult result) {
    using T = TroubleshootModel::TrackedResult;
    switch (result) {
    case T::expired:
        return QStringLiteral("expired");
    case T::disabled:
        return QStringLiteral("disabled");
    case T::invalid:
        return QStringLiteral("invalid");
    case T::switchProtocol:
        return QStringLiteral("switch");
    }
    return {};
}

QString rawValue(TroubleshootModel::Solution solution) {
    using S = TroubleshootModel::Solution;
    switch (solution) {
    case S::switchLocation:
        return QStringLiteral("switch location");
    case S::switchProtocol:
        return QStringLiteral("switch protocol");
    case S::logout:
        return QStringLiteral("logout");
    case S::renew:
        return QStringLiteral("renew");
    case S::contactLiveChat:
        return QStringLiteral("contact livechat");
    case S::contactSupport:
        return QStringLiteral("contact support");
    case S::cancel:
        return QStringLiteral("cancel");
    }
    return {};
}

} // namespace vorlan::support
