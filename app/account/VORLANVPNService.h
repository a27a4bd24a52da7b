#pragma once
// Logout, shared by every place that signs the user out, and the hand-over of
// the update-check reply.
#include "app/account/AccountReplies.h"
#include "app/account/UserAuthentication.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/User.h"
#include "app/foundation/analytics/EventTracker.h"

#include <QVariantMap>
#include <functional>
#include <memory>

namespace vorlan::account {

inline const QString kVersionCheckApiResponded = QStringLiteral("VersionCheckApiResponded");

// The object of "VersionCheckApiResponded".
struct VersionCheckNotice {
    bool silent = false;
    CheckUpdateVersionModel version;
};

class VORLANVPNService {
public:
    VORLANVPNService() = delete;

    // Signs out at once, or after the user confirmed it while a connection is
    // being made or is up. Nothing is changed before that decision.
    static void logout(std::shared_ptr<foundation::User> user,
                       std::shared_ptr<analytics::EventTracker> tracker,
                       std::function<std::shared_ptr<UserAuthentication>()> makeAuthentication = {});
    static void
    handleLogoutConfirmation(int response, std::shared_ptr<foundation::User> user,
                             std::shared_ptr<analytics::EventTracker> tracker,
                             std::function<std::shared_ptr<UserAuthentication>()> makeAuthentication = {});
    static void performLogout(foundation::User &user, UserAuthentication &authentication,
                              analytics::EventTracker &tracker);

    static void
    handleUpdateCheckResult(Result<CheckUpdateVersionModel> result, bool silent,
                            foundation::AppPreferences &appPreferences, const QString &runningVersion,
                            const std::function<void(Result<CheckUpdateVersionModel>)> &completion);
};

} // namespace vorlan::account
