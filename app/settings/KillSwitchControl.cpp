/*
 * Keeps the stored kill switch setting in step with what the firewall helper reports. A request
 * takes the next number from one process-wide counter, calls the helper, and has the answer queued
 * back to the GUI thread, where it counts only if no later request has taken a number since.
 * Turning on stores the result after the answer, while turning off stores first and goes back if
 * the rules remain. The callbacks hold copies of the model and the helper, so they still work when
 * the control that started them is gone.
 */
#include "app/settings/KillSwitchControl.h"

#include "platform/Dispatch.h"
#include "sdk/firewall/FirewallManager.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>

namespace vorlan::settings {

using analytics::AnalyticsEvent;

namespace {

// One counter for the process: both panes change the same setting.
std::atomic<quint64> latestRequest{0};

// Always queued, even when called on the GUI thread, so `done` never runs inside the turnOn or
// turnOff call that was given it. It needs a living QCoreApplication.
void onMain(std::function<void()> work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

// Asks off the GUI thread (the real check waits for systemctl), answers on it.
void askInstalled(const KillSwitchHelper &helper, std::function<void(bool)> answer) {
    // Only the function is copied, because the reference to the helper may no longer be valid when
    // the worker runs.
    auto check = helper.isHelperToolInstalled;
    platform::DispatchQueue::global()->async([check, answer = std::move(answer)] {
        // A helper without a check function counts as not installed.
        const bool installed = check && check();
        onMain([answer, installed] { answer(installed); });
    });
}

void track(const ui::AdvancedPreferencesModel &model, AnalyticsEvent event, const char *key, bool value,
           const char *yes, const char *no) {
    if (!model.eventTracker()) return;
    model.eventTracker()->track(
        event, QVariantMap{{QString::fromLatin1(key), QString::fromLatin1(value ? yes : no)}});
}

// Call it after setEnableIKS; called before, turning off would still report "enabled".
void trackToggle(const ui::AdvancedPreferencesModel &model) {
    // The text follows the stored value at the moment of tracking.
    track(model, AnalyticsEvent::ToggleIks, "status", model.preservedPreferences()->enableIKS(), "enabled",
          "disabled");
}

void trackHelper(const ui::AdvancedPreferencesModel &model, bool installed) {
    track(model, AnalyticsEvent::Helpertool, "installed", installed, "true", "false");
}

} // namespace

KillSwitchHelper KillSwitchHelper::over(sdk::FirewallManager &manager) {
    KillSwitchHelper helper;
    // The lambdas keep this bare pointer, so the manager has to outlive the helper and its copies.
    sdk::FirewallManager *target = &manager;
    helper.prepareHelperTool = [target](Completion done) { target->prepareHelperTool(std::move(done)); };
    helper.isHelperToolInstalled = [target] { return target->isHelperToolInstalled(); };
    helper.disableFirewall = [target](Completion done) { target->disableFirewall(std::move(done)); };
    return helper;
}

KillSwitchHelper KillSwitchHelper::standard() {
    return over(sdk::FirewallManager::shared());
}

KillSwitchControl::KillSwitchControl(std::shared_ptr<ui::AdvancedPreferencesModel> model, KillSwitchHelper helper)
    : model_(std::move(model)), helper_(std::move(helper)) {}

// turnOn and turnOff do not consult this themselves, so the caller has to ask first.
bool KillSwitchControl::canChange() const {
    return model_->isVPNDisconnected();
}

bool KillSwitchControl::storedOn() const {
    return model_->preservedPreferences()->enableIKS();
}

void KillSwitchControl::turnOn(std::function<void(TurnOnOutcome)> done) {
    // If this request takes 7 and a later turnOff takes 8, the answer to 7 finds 8 in the counter
    // and is dropped.
    const quint64 request = ++latestRequest;
    auto model = model_;
    auto helper = helper_;
    auto answered = [model, helper, request, done](Status ready) {
        if (latestRequest.load() != request) return;
        if (ready) {
            model->preservedPreferences()->setEnableIKS(true);
            trackToggle(*model);
            if (done) done({true, std::nullopt, std::nullopt});
            return;
        }
        // A helper that could not be made ready loads no rules: the switch
        // stays off, installed or not.
        model->preservedPreferences()->setEnableIKS(false);
        const Error why = ready.error();
        // The check runs on another thread and gives a later request time to start, hence the
        // second look at the counter inside. The helper's state is tracked before that look, so it
        // is reported even when the answer is dropped.
        askInstalled(helper, [model, request, done, why](bool installed) {
            trackHelper(*model, installed);
            if (latestRequest.load() != request) return;
            if (done) done({false, installed, why});
        });
    };
    if (!helper_.prepareHelperTool) {
        // Takes the same failure path as a real refusal: the setting is stored as off and `done`
        // gets this error.
        onMain([answered] { answered(Error{QStringLiteral("KillSwitch"), 1, QStringLiteral("No firewall manager.")}); });
        return;
    }
    helper_.prepareHelperTool([answered](Status ready) { onMain([answered, ready] { answered(ready); }); });
}

void KillSwitchControl::turnOff(std::function<void(TurnOffOutcome)> done) {
    const quint64 request = ++latestRequest;
    // Stored as off before the helper answers, so a reader sees off while the rules are still
    // being cleared.
    model_->preservedPreferences()->setEnableIKS(false);
    trackToggle(*model_);
    auto model = model_;
    auto helper = helper_;
    // Shared by both failure paths. It checks the counter itself because one of them arrives only
    // after the installed check.
    auto stillOn = [model, request, done](const Error &error) {
        if (latestRequest.load() != request) return;
        // The rules are still there: the setting says so, and the user is told.
        model->preservedPreferences()->setEnableIKS(true);
        if (done) done({true, error});
    };
    auto answered = [helper, request, done, stillOn](Status cleared) {
        if (latestRequest.load() != request) return;
        if (cleared) {
            if (done) done({false, std::nullopt});
            return;
        }
        const Error error = cleared.error();
        // The domain is compared as well as the code, since another domain may use the same number
        // for something else.
        const bool unreachable = error.domain == QLatin1String(sdk::FirewallManager::kErrorDomain) &&
                                 error.code == sdk::FirewallManager::HelperUnavailable;
        if (!unreachable) return stillOn(error);
        // Without an installed helper there are no rules of ours to clear.
        askInstalled(helper, [request, done, stillOn, error](bool installed) {
            if (installed) return stillOn(error);
            if (latestRequest.load() != request) return;
            if (done) done({false, std::nullopt});
        });
    };
    if (!helper_.disableFirewall) {
        // With no function to clear rules, the request counts as done and the setting stays off.
        onMain([answered] { answered(Ok{}); });
        return;
    }
    helper_.disableFirewall([answered](Status cleared) { onMain([answered, cleared] { answered(cleared); }); });
}

} // namespace vorlan::settings
