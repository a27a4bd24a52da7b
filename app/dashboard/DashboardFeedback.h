#pragma once
// Whether the user is asked to rate the current connection, and what their
// answer records: the feedback button's model and the in-session prompt's.
// The support screens show them; everything they keep lives in the stores.
#include "app/foundation/AppPreferences.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "app/vpn/KyrelTypes.h"
#include "platform/UserDefaults.h"

#include <QDate>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace vorlan::dashboard {

// The question the prompt asks: did the connection do what the user wanted
// ("DO"), or the plain rating ("rating").
enum class FeedbackType { DO, Rating };
std::optional<FeedbackType> feedbackTypeFromRawValue(const QString &raw);
QString rawValue(FeedbackType type);

enum class SessionRating { Good, Bad, RemindMeLater };
QString rawValue(SessionRating rating); // "good", "bad", "remind me later"

struct Feedback {
    FeedbackType type = FeedbackType::DO;
    QString greetings;
    // The localised question of a type.
    static QString text(FeedbackType type, const std::function<QString(const char *)> &localized);
};

// Pending while the on-going connection id differs from the last rated one
// (exactly one of them present counts as different).
bool isFeedbackPending(const platform::UserDefaults &appDefaults);

class FeedbackContainerModel {
public:
    explicit FeedbackContainerModel(std::shared_ptr<platform::UserDefaults> appDefaults)
        : appDefaults_(std::move(appDefaults)) {}
    bool isFeedbackPending() const { return appDefaults_ && dashboard::isFeedbackPending(*appDefaults_); }

private:
    std::shared_ptr<platform::UserDefaults> appDefaults_;
};

class DashboardFeedbackModel {
public:
    // What rateGood() asks for next.
    enum FollowUp { AskStoreRating = 0, AskReferFriend = 1, Nothing = 2 };
    struct Collaborators {
        std::shared_ptr<platform::UserDefaults> defaults; // the app's and the user's stores
        std::function<void(const QString &event, const QVariantMap &properties)> track;
        std::function<vpn::ConnectionInfo()> connectionInfo;
        // The server feedback of a location (its NAS identifier), liked or not.
        std::function<void(const QString &nasIdentifier, bool liked)> recordFeedback;
        std::function<QDateTime()> now;
        std::function<QString(const char *key)> localized;
    };
    explicit DashboardFeedbackModel(Collaborators collaborators);

    Feedback greetingsMessage() const;
    bool isFeedbackPending() const;
    std::optional<QDate> signUpDate() const;
    // Records a good rating of this connection; then a store rating, a
    // referral or nothing, by how long the user has been with us.
    FollowUp rateGood();
    // Feedback counts as given for the on-going connection: its id becomes the
    // last rated one (none when no connection is on-going).
    void markFeedbackGiven();
    void trackPromptShown(FeedbackType type);
    void trackRating(SessionRating rating, FeedbackType type);
    void recordServerFeedback(bool liked);

private:
    QVariantMap connectedProperties() const;
    foundation::PreservedPreferences preserved() const;

    Collaborators c_;
};

} // namespace vorlan::dashboard
