#pragma once
// Turning the kill switch on or off from the settings: the rules the VPN and
// advanced panes share. Turning it on has the firewall manager make the
// helper ready and stores on only when it is; turning it off clears the rules
// and puts the setting back on when they could not be cleared.
#include "app/ui/AdvancedPreferencesModel.h"
#include "platform/Error.h"

#include <functional>
#include <memory>
#include <optional>

namespace vorlan::sdk {
class FirewallManager;
}

namespace vorlan::settings {

// What the panes reach of the SDK's firewall manager; tests put fakes in.
struct KillSwitchHelper {
    using Completion = std::function<void(Status)>;
    // Completions may arrive on any thread.
    std::function<void(Completion)> prepareHelperTool;
    // Blocking (it asks systemd): called off the GUI thread. Failures count as false.
    std::function<bool()> isHelperToolInstalled;
    std::function<void(Completion)> disableFirewall;

    static KillSwitchHelper over(sdk::FirewallManager &manager);
    static KillSwitchHelper standard();
};

class KillSwitchControl {
public:
    struct TurnOnOutcome {
        bool on = false;
        // Set when the helper could not be made ready: whether it is installed,
        // and why it is not ready.
        std::optional<bool> helperInstalled;
        std::optional<Error> error;
    };
    struct TurnOffOutcome {
        // True when the rules could not be cleared and the setting went back on.
        bool on = false;
        std::optional<Error> error;
    };

    KillSwitchControl(std::shared_ptr<ui::AdvancedPreferencesModel> model, KillSwitchHelper helper);

    // False while a connection is being made, is up, is pausing or is paused.
    bool canChange() const;
    bool storedOn() const;

    // Both store and track whether or not anyone still waits for the answer;
    // `done` runs on the GUI thread afterwards. An answer overtaken by a later
    // request (on or off, from either pane) is dropped: the later one stands.
    void turnOn(std::function<void(TurnOnOutcome)> done);
    void turnOff(std::function<void(TurnOffOutcome)> done);

    const std::shared_ptr<ui::AdvancedPreferencesModel> &model() const { return model_; }

private:
    std::shared_ptr<ui::AdvancedPreferencesModel> model_;
    KillSwitchHelper helper_;
};

} // namespace vorlan::settings
