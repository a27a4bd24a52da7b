#pragma once
// Whether a failed connection is the account's fault: asks the operator API's
// sign-in check with the stored VPN credentials and reports what it found and
// which solution the user chose to analytics.
#include "app/account/AccountReplies.h"
#include "app/api/DeviceParameters.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "app/foundation/analytics/EventTracker.h"
#include "platform/Error.h"

#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace vorlan::support {

using LoginReply = account::LoginAPIResponseModel;
// Posts the sign-in check ("/user/login/v3") with these parameters merged over
// the device parameters; the completion runs once, on the main thread.
using LoginCheck =
    std::function<void(const api::ParameterChanges &parameters, std::function<void(Result<LoginReply>)> done)>;
LoginCheck apiLoginCheck();

class TroubleshootModel {
public:
    enum class AccountCheckResult { active = 0, invalid = 1, expired = 2, disabled = 3 };
    enum class TrackedResult { expired = 0, disabled = 1, invalid = 2, switchProtocol = 3 };
    enum class Solution {
        switchLocation = 0,
        switchProtocol = 1,
        logout = 2,
        renew = 3,
        contactLiveChat = 4,
        contactSupport = 5,
        cancel = 6
    };
    // What the check found. `checked` is false when the API could not answer
    // (no network, a server error): the account is then treated as active,
    // and the page says it could not be checked.
    struct Outcome {
        AccountCheckResult result = AccountCheckResult::active;
        bool checked = true;
        bool operator==(const Outcome &) const = default;
    };

    struct Collaborators {
        std::shared_ptr<foundation::AppPreferences> appPreference;
        std::shared_ptr<foundation::PreservedPreferences> preservedPreference;
        std::shared_ptr<analytics::EventTracker> eventTracker;
        std::shared_ptr<foundation::User> user;
        LoginCheck loginCheck;
    };
    explicit TroubleshootModel(Collaborators collaborators);
    // Over the standard user defaults, the default tracker and the API client.
    static std::unique_ptr<TroubleshootModel> makeDefault();

    // The verdict for a reply: codes 1002 and 1003 mean the credentials are
    // refused; the signed-in VPN account (`vpnUsername`) decides, and a reply
    // that does not list it is invalid.
    static Outcome outcomeFor(const Result<LoginReply> &reply, const QString &vpnUsername);

    void checkAccountStatus(std::function<void(Outcome)> completion);
    void trackResult(TrackedResult result);
    void trackSolution(Solution solution);

    std::optional<QVariantMap> utcProperties;
    const Collaborators &collaborators() const { return c_; }

private:
    Collaborators c_;
};

QString rawValue(TroubleshootModel::TrackedResult result);
QString rawValue(TroubleshootModel::Solution solution);

} // namespace vorlan::support
