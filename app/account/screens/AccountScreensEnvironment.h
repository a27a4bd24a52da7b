#pragma once
// What the sign-in and account screens build their collaborators from. The
// defaults are the application's own (standard stores, the shared sign-in
// service, the dialog catalogue, the desktop); tests replace them.
#include "app/account/ProfileModel.h"
#include "app/account/UserAuthentication.h"
#include "app/ui/Alert.h"

#include <QUrl>
#include <functional>
#include <memory>

namespace vorlan::account::screens {

struct AccountScreensEnvironment {
    std::function<std::shared_ptr<UserAuthentication>()> makeAuthentication;
    std::function<std::shared_ptr<foundation::User>()> makeUser;
    std::function<std::shared_ptr<foundation::PreservedPreferences>()> makePreferences;
    std::function<std::shared_ptr<ProfileModel>()> makeProfileModel;
    std::function<ui::Alert()> makeAlert;
    std::function<bool(const QUrl &)> openURL;
    std::function<QUrl(const QUrl &)> appendAppParameters;
    QUrl accountPage;
    QUrl liveChatPage;
    // Runs `work` on the main loop after `milliseconds`.
    std::function<void(int milliseconds, std::function<void()> work)> schedule;
    // Signs out with default collaborators.
    std::function<void()> logout;
    // Stores the bundle's data-store version (after a cancelled account choice).
    std::function<void()> storeDataStoreVersion;
    OAuthService *oauth = nullptr;

    static AccountScreensEnvironment makeDefault();
};

} // namespace vorlan::account::screens
