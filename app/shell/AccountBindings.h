#pragma once
// Binds what the account layer asks of the application: the credential
// goes to the VPN SDK, the status and disconnection come from the connect
// seam, the account dialogs and the logout confirmation are shown through the
// alert presenter, the preferences windows are closed at sign-out.
#include "app/account/AccountEnvironment.h"
#include "app/shell/VpnControl.h"
#include "app/ui/AlertPresenter.h"

#include <functional>
#include <memory>

namespace vorlan::shell {

struct AccountBindingInputs {
    std::shared_ptr<VpnControl> vpn;
    std::shared_ptr<ui::AlertPresenter> alerts;
    std::function<QString(const char *)> localized;
};

account::AccountEnvironment makeAccountEnvironment(const AccountBindingInputs &inputs);


} // namespace vorlan::shell
