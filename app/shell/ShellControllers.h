#pragma once
// Registers the shell's screens with the controller registry, so the splash
// can hand over to "LoginStoryboardID" as the layouts of the other platform did.
#include "app/shell/InitialModel.h"
#include "app/shell/Screens.h"
#include "app/shell/SignInRoad.h"
#include "app/shell/StatusMenu.h"
#include "app/ui/AlertPresenter.h"

#include <QWidget>
#include <functional>
#include <memory>

namespace vorlan::shell {

struct ShellEnvironment {
    std::function<InitialModel::Collaborators()> modelCollaborators;
    std::function<StatusMenuModel::Collaborators()> menuCollaborators;
    // The tray popover's content (a left click on the icon); none: no popover.
    StatusMenu::PopoverFactory popoverContent;
    // Each appearance of the main window asks whether what the protocols need
    // is in place.
    std::function<void()> checkReadiness;
    std::shared_ptr<ui::AlertPresenter> alerts;
    std::shared_ptr<foundation::PreservedPreferences> preference;
    // Runs once the routing screen and its model exist (start-up duties).
    std::function<void(class InitialViewController &)> onRoutingScreenMade;
    // The SDK's status when it reported its set-up, when that came before the
    // routing screen existed (the splash hides the first seconds of the
    // launch); none when it has not reported yet.
    std::function<std::optional<int>()> sdkStatusWhenInitialized;
    // The web sign-in the sign-in stand-in starts; none: its button does nothing.
    std::shared_ptr<SignInRoad> signIn;
};

// The first-sign-in choice over the stored preferences and the default tracker.
SignInRouting signInRouting(std::shared_ptr<foundation::PreservedPreferences> preference);

void registerShellControllers(std::shared_ptr<ShellEnvironment> environment);

// Until the account and update screens arrive: simple stand-ins.
std::unique_ptr<QWidget> makeSignInPlaceholder(std::shared_ptr<SignInRoad> signIn = nullptr);
std::unique_ptr<QWidget> makeUpdatePlaceholder();

} // namespace vorlan::shell
