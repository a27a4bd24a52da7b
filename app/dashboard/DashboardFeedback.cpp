/*
 * Decides whether a connection still needs rating and records the answer in the stores and through
 * the tracking callbacks. A connection is pending while its id differs from the last rated one;
 * markFeedbackGiven() copies the id across and so ends that. The desired-outcome flag chooses the
 * question, and a good answer to the "DO" question sets it, so later prompts ask for a plain
 * rating. Callbacks may be left empty: tracking is then skipped and texts fall back to their keys.
 */
#include "app/dashboard/DashboardFeedback.h"

#include "app/vpn/ConnectionRecords.h"

namespace vorlan::dashboard {

namespace {
QString key(const char *name) {
    return QString::fromLatin1(name);
}
} // namespace

// The match is exact, including case: "do" or an empty string gives no type.
std::optional<FeedbackType> feedbackTypeFromRawValue(const QString &raw) {
    if (raw == QStringLiteral("DO")) return FeedbackType::DO;
    if (raw == QStringLiteral("rating")) return FeedbackType::Rating;
    return std::nullopt;
}

QString rawValue(FeedbackType type) {
    return type == FeedbackType::Rating ? QStringLiteral("rating") : QStringLiteral("DO");
}

QString rawValue(SessionRating rating) {
    switch (rating) {
    case SessionRating::Good:
        return QStringLiteral("good");
    case SessionRating::Bad:
        return QStringLiteral("bad");
    case SessionRating::RemindMeLater:
        return QStringLiteral("remind me later");
    }
    // Reached only by a value outside the enum, which yields an empty string.
    return {};
}

QString Feedback::text(FeedbackType type, const std::function<QString(const char *)> &localized) {
    const char *k = type == FeedbackType::Rating ? "connection.feedback.text.rating"
                                                 : "connection.feedback.text.desired.outcome";
    return localized ? localized(k) : QString::fromLatin1(k);
}

// With no rated id and "7" on-going, feedback is pending; once "7" is stored as rated it is not,
// until another id becomes the on-going one.
bool isFeedbackPending(const platform::UserDefaults &appDefaults) {
    const auto rated = appDefaults.stringForKey(key(foundation::AppPreferenceKeys::kLastFeedbackConnectionId));
    const auto onGoing = appDefaults.stringForKey(key(foundation::AppPreferenceKeys::kOnGoingConnectionId));
    if (!rated && !onGoing) return false;
    return rated != onGoing;
}

DashboardFeedbackModel::DashboardFeedbackModel(Collaborators collaborators) : c_(std::move(collaborators)) {}

foundation::PreservedPreferences DashboardFeedbackModel::preserved() const {
    return foundation::PreservedPreferences(c_.defaults, foundation::User(c_.defaults));
}

// The type is worked out from the stored flag at the time of the call, so a caller that needs the
// type shown to the user must read it before rateGood() changes the flag.
Feedback DashboardFeedbackModel::greetingsMessage() const {
    Feedback feedback;
    feedback.type = preserved().desiredOutcomeAchieved() ? FeedbackType::Rating : FeedbackType::DO;
    feedback.greetings = c_.localized ? c_.localized("connection.rating.greetings.message")
                                      : QStringLiteral("connection.rating.greetings.message");
    return feedback;
}

// A model without stores reports nothing pending. markFeedbackGiven() and connectedProperties()
// dereference the store and need one.
bool DashboardFeedbackModel::isFeedbackPending() const {
    return c_.defaults && dashboard::isFeedbackPending(*c_.defaults);
}

// A missing date is parsed as an empty string and fails like a malformed one; both give no date,
// and rateGood() then asks for nothing more.
std::optional<QDate> DashboardFeedbackModel::signUpDate() const {
    const QDate date = QDate::fromString(foundation::User(c_.defaults).signUpDate().value_or(QString()),
                                         QStringLiteral("yyyy-MM-dd"));
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

DashboardFeedbackModel::FollowUp DashboardFeedbackModel::rateGood() {
    // Read before the flag is set below; afterwards a "DO" answer would be tracked as "rating".
    const FeedbackType type = greetingsMessage().type;
    trackRating(SessionRating::Good, type);
    markFeedbackGiven();
    auto preferences = preserved();
    if (type == FeedbackType::DO) preferences.setDesiredOutcomeAchieved(true);
    const auto signUp = signUpDate();
    if (!signUp) return Nothing;
    const QDate today = (c_.now ? c_.now() : QDateTime::currentDateTimeUtc()).date();
    // Whole weeks, rounded down: 34 days give 4 and ask nothing, 35 give 5 and pass the test. The
    // absolute value lets a sign-up date ahead of today's count the same way.
    const qint64 weeks = qAbs(signUp->daysTo(today)) / 7;
    if (weeks > 4) {
        // The store rating comes first; the referral is asked only once the store rating is on
        // record, and with both done nothing is asked.
        if (!preferences.ratedOnStore()) return AskStoreRating;
        if (!preferences.referredAFriend()) return AskReferFriend;
    }
    return Nothing;
}

// Copies the absence of an id too: a leftover rated id beside no on-going one would compare as
// different and keep feedback pending.
void DashboardFeedbackModel::markFeedbackGiven() {
    const auto onGoing = c_.defaults->stringForKey(key(foundation::AppPreferenceKeys::kOnGoingConnectionId));
    if (onGoing)
        c_.defaults->setString(key(foundation::AppPreferenceKeys::kLastFeedbackConnectionId), *onGoing);
    else
        c_.defaults->remove(key(foundation::AppPreferenceKeys::kLastFeedbackConnectionId));
}

QVariantMap DashboardFeedbackModel::connectedProperties() const {
    return c_.defaults->dictionaryForKey(key(foundation::AppPreferenceKeys::kMixpanelConnectedProperties))
        .value_or(QVariantMap{});
}

void DashboardFeedbackModel::trackPromptShown(FeedbackType type) {
    // The stored connection properties are the base; the inserts after them replace an entry of
    // the same name.
    QVariantMap properties = connectedProperties();
    properties.insert(QStringLiteral("type"), rawValue(type));
    properties.insert(QStringLiteral("prompt-type"), QStringLiteral("in-session"));
    if (c_.track) c_.track(QStringLiteral("app_view_session_prompt"), properties);
}

void DashboardFeedbackModel::trackRating(SessionRating rating, FeedbackType type) {
    // Without a source an empty info is used, and absent optional fields become empty strings, so
    // the event carries the same keys either way.
    const vpn::ConnectionInfo info = c_.connectionInfo ? c_.connectionInfo() : vpn::ConnectionInfo{};
    QVariantMap properties = connectedProperties();
    properties.insert(QStringLiteral("server_ip"), info.connectedIp.value_or(QString()));
    properties.insert(QStringLiteral("server_dns"), info.connectionDns.value_or(QString()));
    properties.insert(QStringLiteral("selected_protocol_name"), info.selectedProtocol);
    properties.insert(QStringLiteral("dialed_protocol_name"), info.dialedProtocol.value_or(QString()));
    properties.insert(QStringLiteral("type"), rawValue(type));
    properties.insert(QStringLiteral("prompt-type"), QStringLiteral("in-session"));
    properties.insert(QStringLiteral("rating"), rawValue(rating));
    if (c_.track) c_.track(QStringLiteral("app_rate_session"), properties);
}

void DashboardFeedbackModel::recordServerFeedback(bool liked) {
    // The location comes from the stored last connection, not from the live info trackRating()
    // uses. Without an identifier the callback still runs, with an empty string.
    const auto last = vpn::storedLastConnection(*c_.defaults);
    const QString nas = last && last->nasIdentifier ? *last->nasIdentifier : QString();
    if (c_.recordFeedback) c_.recordFeedback(nas, liked);
}

} // namespace vorlan::dashboard
