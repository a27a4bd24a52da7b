#pragma once
// Refer a friend: the referral-link request and its reply, the screen's model,
// the screen and the dashboard banner that advertises it.
#include "app/api/Envelopes.h"
#include "app/api/RequestFamily.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "app/foundation/analytics/AnalyticsEvent.h"
#include "platform/Error.h"
#include "platform/NotificationCenter.h"

#include <QJsonValue>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace vorlan::engagement {

struct ReferAFriendResponseModel {
    qint64 invitesAvailable = 0; // "invites_available"
    qint64 invitesSent = 0;      // "invites_sent"
    QString referralLink;        // "referral_link"

    static QStringList codingKeys();
    static Result<ReferAFriendResponseModel> decode(const QJsonValue &json);
};

using Track = std::function<void(analytics::AnalyticsEvent, const QVariantMap &)>;

// What the refer screen and the devices screen reach outside themselves.
struct EngagementEnvironment {
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard();
    Track track;
    // The referral request (POST with the parameters); completes once, on the main thread.
    std::function<void(const api::ParameterChanges &, std::function<void(Result<ReferAFriendResponseModel>)>)>
        requestReferral;
    std::function<bool(const QUrl &)> openURL;
    std::function<void(const QString &)> copyText;
    QUrl homePage;     // the operator's home page, without a trailing "/"
    QUrl accountPage;  // ends in "#account"
    QUrl downloadsPage; // ends in "#downloads"
    std::function<QUrl(const QUrl &)> appendAppParameters;
    std::function<void(int tab)> showTab;

    // Over the shared API client, the default tracker, the desktop's browser and clipboard.
    static EngagementEnvironment makeDefault();
};

// The numeric code an error carries.
inline int nsErrorCode(const Error &error) { return error.code; }

class ReferAFriendModel {
public:
    explicit ReferAFriendModel(EngagementEnvironment env);

    // Sends the request; the completion runs once with the reply or the error.
    void fetchReferralDetails(std::function<void(Result<ReferAFriendResponseModel>)> completion);
    void trackShareClick();
    void trackInviteFailure(const Error &error);

    qint64 invitesAvailable() const { return invitesAvailable_; }
    const EngagementEnvironment &environment() const { return env_; }

private:
    EngagementEnvironment env_;
    qint64 invitesAvailable_ = -1;
};

// The texts the screen sends: invitation e-mail and share message.
QString invitationSubject();
QString invitationBody(const std::optional<QString> &referralLink, const QUrl &homePage);
// mailto: address with subject and body (for the desktop's mail handler).
QUrl invitationMailto(const std::optional<QString> &referralLink, const QUrl &homePage);

class ReferFriendViewController : public QWidget {
    Q_OBJECT
public:
    explicit ReferFriendViewController(EngagementEnvironment env, QWidget *parent = nullptr);

    const std::optional<QString> &referralLink() const { return referralLink_; }
    const std::optional<QString> &errorMessage() const { return errorMessage_; }
    // Requests in flight; the reply of the latest showing wins.
    int pendingRequests() const { return pending_; }

    void viewWillAppear();
    void inviteViaEmail();
    void copyLinkAction();
    void shareAppButtonClicked();
    void learnFromHere();
    void backAction();

signals:
    void changed();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setErrorMessage(const std::optional<QString> &message);
    void render();

    ReferAFriendModel model_;
    std::optional<QString> referralLink_;
    std::optional<QString> errorMessage_;
    quint64 generation_ = 0;
    int pending_ = 0;
    QLabel *linkLabel_;
    QLabel *errorLabel_;
    QLabel *invitesLabel_;
    QPushButton *copyButton_;
    QPushButton *shareButton_;
};

// The dashboard banner: hidden while a connection is set up and while the
// connection detail is open; a click opens the refer tab.
class ReferAFriendMessageController : public QWidget {
    Q_OBJECT
public:
    explicit ReferAFriendMessageController(EngagementEnvironment env, QWidget *parent = nullptr);
    ~ReferAFriendMessageController() override;

    QString message() const { return message_; }
    bool bannerHidden() const { return hide_; }
    void messageClicked();
    // The notification handlers (any thread).
    void connectionDetailToggle(const platform::Notification &notification);
    void kyrelStateChanged(const platform::Notification &notification);

signals:
    void hiddenChanged(bool hidden);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QVariantMap bannerProperties(bool clicked) const;
    void setHide(bool value);

    EngagementEnvironment env_;
    QString message_;
    bool hide_ = false;
    QPushButton *button_;
    std::vector<platform::ObserverToken> tokens_;
};

} // namespace vorlan::engagement
