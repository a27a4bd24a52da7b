// The VPN settings pane and the advanced pane, offscreen: each control's
// stored value, side effect, rollback on failure and what clearing resets,
// with the SDK's status from the fake manager and the firewall manager faked.
#include "app/foundation/Localized.h"
#include "app/foundation/NotificationNames.h"
#include "app/settings/AdvancedPreferencesController.h"
#include "app/settings/PaneToggle.h"
#include "app/settings/PreferencesWindow.h"
#include "app/settings/ProtocolsViewController.h"
#include "app/settings/VPNSettingsViewController.h"
#include "app/ui/ControllerRegistry.h"
#include "app/vpn/tests/VpnFixture.h"
#include "sdk/firewall/FirewallManager.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>
#include <QWheelEvent>
#include <thread>

namespace vorlan::settings {
namespace {

using foundation::AutoConnectVia;

// Lets the event loop run for `ms`, then handles once more what is queued. Answers arrive from
// another thread, so their effect on a pane shows only after a pump or a spin.
void pump(int ms = 0) {
    QTest::qWait(ms);
    QCoreApplication::processEvents();
}

// Only the code varies between cases; domain and text are fixed, since the panes' choice between
// outcomes is what the tables check.
Error firewallError(sdk::FirewallManager::ErrorCode code) {
    return Error{QString::fromLatin1(sdk::FirewallManager::kErrorDomain), code, QStringLiteral("test")};
}

// The firewall manager's three calls, answered from another thread as the
// real one may; a held answer waits for release().
class FakeHelper {
public:
    // Read when the call is made, so a test may change either answer after the pane exists.
    Status prepareAnswer = Ok{};
    Status disableAnswer = Ok{};
    // Atomic, like the counters, so the seam may be called off the test's thread while the test
    // sets or reads them.
    std::atomic<bool> installed{true};
    // Makes prepare keep its completion instead of answering. There is one slot, so a second held
    // prepare would replace the first.
    bool holdPrepare = false;
    std::atomic<int> prepares{0}, disables{0}, installedChecks{0};

    // The lambdas capture `this`, so the helper must outlive every pane that holds the seam. The
    // panes share one FakeHelper, and its counters therefore add up across them.
    KillSwitchHelper seam() {
        KillSwitchHelper helper;
        helper.prepareHelperTool = [this](KillSwitchHelper::Completion done) {
            ++prepares;
            if (holdPrepare) {
                held_ = std::move(done);
                return;
            }
            answer(std::move(done), prepareAnswer);
        };
        helper.isHelperToolInstalled = [this] {
            ++installedChecks;
            return installed.load();
        };
        // Not affected by holdPrepare: a test can hold the answer to "on" while "off" is answered
        // straight away.
        helper.disableFirewall = [this](KillSwitchHelper::Completion done) {
            ++disables;
            answer(std::move(done), disableAnswer);
        };
        return helper;
    }
    // Needs a completion held by an earlier prepare and uses it up, so call it once for each held
    // request.
    void release(Status status) {
        auto done = std::move(held_);
        answer(std::move(done), status);
    }

private:
    // The completion has returned by the time this does, but work it queued for the main thread
    // still needs a pump. The caller waits in join, so the completion must not block on the
    // calling thread.
    static void answer(KillSwitchHelper::Completion done, Status status) {
        std::thread other([done = std::move(done), status] { done(status); });
        other.join();
    }
    KillSwitchHelper::Completion held_;
};

// Gives both panes one model, one alert recorder and one fake helper, so a change made in one pane
// can be looked for in the other.
class PanesTest : public vpn::testing::VpnFixture {
protected:
    void SetUp() override {
        // The base comes first: it provides the fake manager, the preferences and the tracker that
        // the model below is built from.
        VpnFixture::SetUp();
        // The expected texts, such as "On" and "Recommended Location", come from this translation,
        // so the tests cannot go on without it.
        ASSERT_TRUE(translator_.load(QStringLiteral(":/vorlan/translations/Localizable_en.qm")));
        QCoreApplication::installTranslator(&translator_);
        // Disconnected is the starting point because the kill switch and clearing are refused
        // while the VPN is busy.
        fake->setStatusForTest(sdk::StatusDisconnected);
        model = std::make_shared<ui::AdvancedPreferencesModel>(app, preserved, makeKyrel(), tracker);
    }
    void TearDown() override {
        // Delivers what is still queued while the fixture's objects exist, before the base takes
        // its own down.
        pump();
        QCoreApplication::removeTranslator(&translator_);
        VpnFixture::TearDown();
    }

    std::unique_ptr<VPNSettingsViewController> vpnPane() {
        VPNSettingsEnvironment env;
        env.alerts = alerts;
        env.helper = helper.seam();
        // Opens no panel: it keeps the delegate, through which a test then plays the user's
        // choice.
        env.presentLocationChooser = [this](QWidget *, std::shared_ptr<SettingsLocationSelectionDelegate> delegate) {
            chooserDelegate = std::move(delegate);
        };
        auto pane = std::make_unique<VPNSettingsViewController>(preserved, model, env);
        pane->resize(520, 420);
        // Shown and pumped before it is returned, so a test starts from a pane that has read its
        // settings and finished its layout.
        pane->show();
        pump();
        return pane;
    }
    std::unique_ptr<AdvancedPreferencesController> advancedPane() {
        auto pane = std::make_unique<AdvancedPreferencesController>(model, AdvancedPaneEnvironment{alerts, helper.seam()});
        pane->resize(520, 360);
        pane->show();
        pump();
        return pane;
    }
    // Turns the kill-switch events from index `from` on into short strings, such as
    // "app_toggle_iks enabled" or "app_helpertool false". Take `from` as the event count just
    // before the action, so older events are left out.
    QStringList eventsSince(size_t from) const {
        QStringList out;
        const auto events = analyticsClient->events();
        for (size_t i = from; i < events.size(); ++i) {
            // Other events are skipped, so the tables do not break on tracking that has nothing to
            // do with the kill switch.
            if (events[i].name != QLatin1String("app_toggle_iks") && events[i].name != QLatin1String("app_helpertool"))
                continue;
            QStringList values;
            for (auto it = events[i].properties.cbegin(); it != events[i].properties.cend(); ++it)
                if (it.key() == QLatin1String("status") || it.key() == QLatin1String("installed"))
                    values << it.value().toString();
            out << events[i].name + QLatin1Char(' ') + values.join(QLatin1Char(','));
        }
        return out;
    }
    // Lists the requests still in the recorder, in order; tests clear the recorder between steps
    // to see only the new ones.
    QStringList alertIds() const {
        QStringList ids;
        for (const auto &pending : alerts->requests) ids << pending.request.identifier;
        return ids;
    }
    // Asks whether the current user's key is present at all. The getters cannot tell a stored
    // "off" from a removed value, and clearing turns on that difference.
    bool hasKey(const char *name) const {
        return defaults->contains(foundation::PreservedPreferences::userKey(QString::fromLatin1(name)));
    }

    FakeHelper helper;
    std::shared_ptr<ui::RecordingAlertPresenter> alerts = std::make_shared<ui::RecordingAlertPresenter>();
    std::shared_ptr<ui::AdvancedPreferencesModel> model;
    std::shared_ptr<SettingsLocationSelectionDelegate> chooserDelegate;

private:
    QTranslator translator_;
};

// Sets each status on one existing model, so it also shows that the model asks for the status anew
// each time. The tests that loop over 2 to 5 rest on this range.
TEST_F(PanesTest, BusyStatusesAreTwoToFive) {
    const std::pair<int, bool> cases[] = {{0, true}, {1, true}, {2, false}, {3, false},
                                          {4, false}, {5, false}, {6, true}};
    for (const auto &[status, disconnected] : cases) {
        fake->setStatusForTest(status);
        EXPECT_EQ(model->isVPNDisconnected(), disconnected) << status;
    }
    // Before the SDK is set up there is no facade: nothing can be running.
    EXPECT_TRUE(ui::AdvancedPreferencesModel(app, preserved, nullptr, tracker).isVPNDisconnected());
}

// --- the kill switch, in both panes ---

struct KillSwitchCase {
    const char *name;
    // The setting stored before the pane opens; the one click then asks for the opposite.
    bool startOn;
    Status prepare = Ok{};
    // What the helper check reports; it decides between "not ready" and "not installed", and
    // whether a failed clearing matters.
    bool installed = true;
    Status disable = Ok{};
    bool endOn;
    QStringList events;
    QStringList alerts;
    // One for every "off" click, even when no helper is installed, and none for "on".
    int disables;
};

// One table for both panes, so they cannot drift apart in what they store. Turning on sticks only
// if prepare succeeds. Turning off sticks if clearing succeeds, or if it fails with no helper
// installed: HelperUnavailable ends on when `installed` is true and off when it is false.
const std::vector<KillSwitchCase> &killSwitchCases() {
    using C = sdk::FirewallManager;
    static const std::vector<KillSwitchCase> cases{
        {"on, helper ready", false, Ok{}, true, Ok{}, true, {"app_toggle_iks enabled"}, {}, 0},
        // The helper is there but could not be made ready: no rules could load, so the switch stays off.
        {"on, helper installed but not ready", false, firewallError(C::InstallFailed), true, Ok{}, false,
         {"app_helpertool true"}, {"showError"}, 0},
        // The switch goes back off and the user is told why.
        {"on, helper not installed", false, firewallError(C::InstallFailed), false, Ok{}, false,
         {"app_helpertool false"}, {"showError"}, 0},
        {"off, rules cleared", true, Ok{}, true, Ok{}, false, {"app_toggle_iks disabled"}, {}, 1},
        // The rules stayed: the setting goes back on and the user is told.
        {"off, clearing failed", true, Ok{}, true, firewallError(C::CommandFailed), true,
         {"app_toggle_iks disabled"}, {"showError"}, 1},
        {"off, installed helper not answering", true, Ok{}, true, firewallError(C::HelperUnavailable), true,
         {"app_toggle_iks disabled"}, {"showError"}, 1},
        // No helper of ours is installed: there are no rules of ours to clear.
        {"off, no helper installed", true, Ok{}, false, firewallError(C::HelperUnavailable), false,
         {"app_toggle_iks disabled"}, {}, 1},
    };
    return cases;
}

TEST_F(PanesTest, VpnPaneKillSwitchTable) {
    for (const auto &c : killSwitchCases()) {
        SCOPED_TRACE(c.name);
        // Stored before the pane is built, because the pane takes its starting state from here.
        preserved->setEnableIKS(c.startOn);
        helper.prepareAnswer = c.prepare;
        helper.disableAnswer = c.disable;
        helper.installed = c.installed;
        // The helper lives for the whole test, so without this reset the count would carry over
        // from the previous row.
        helper.disables = 0;
        alerts->requests.clear();
        auto pane = vpnPane();
        auto *toggle = ui::outlet<PaneToggle>(pane.get(), "btnkillSwitch");
        auto *status = ui::outlet<QLabel>(pane.get(), "lblKillSwitchStatus");
        ASSERT_TRUE(toggle && status);
        EXPECT_EQ(toggle->isChecked(), c.startOn);
        // Taken after the pane has opened, so that only events caused by the click are compared.
        const size_t from = analyticsClient->events().size();
        toggle->click();
        // Checked before any events are processed, so a failing answer cannot yet have put the
        // switch back.
        EXPECT_EQ(toggle->isChecked(), !c.startOn) << "shown at once";
        ASSERT_TRUE(vorlan::testing::spinUntil([&] { return eventsSince(from).size() >= c.events.size(); }));
        // The event may be recorded before the final state is set, so this leaves time for the
        // rollback and the dialog, and for a surplus event that would fail the comparison.
        pump(20);
        EXPECT_EQ(preserved->enableIKS(), c.endOn);
        EXPECT_EQ(toggle->isChecked(), c.endOn);
        EXPECT_EQ(toggle->property("imageName").toString(),
                  c.endOn ? QStringLiteral("toggle_switch_on") : QStringLiteral("toggle_switch_off"));
        EXPECT_EQ(status->text(), c.endOn ? QStringLiteral("On") : QStringLiteral("Off"));
        EXPECT_EQ(eventsSince(from), c.events);
        EXPECT_EQ(alertIds(), c.alerts);
        EXPECT_EQ(helper.disables.load(), c.disables);
    }
}

// Same cases and same stored results as in the VPN pane; only the way a failed "on" is explained
// differs.
TEST_F(PanesTest, AdvancedPaneKillSwitchTable) {
    for (const auto &c : killSwitchCases()) {
        SCOPED_TRACE(c.name);
        preserved->setEnableIKS(c.startOn);
        helper.prepareAnswer = c.prepare;
        helper.disableAnswer = c.disable;
        helper.installed = c.installed;
        helper.disables = 0;
        alerts->requests.clear();
        auto pane = advancedPane();
        auto *toggle = ui::outlet<PaneToggle>(pane.get(), "btnHelperTool");
        auto *line = ui::outlet<QLabel>(pane.get(), "labelHelpertoolStatus");
        ASSERT_TRUE(toggle && line);
        const size_t from = analyticsClient->events().size();
        toggle->click();
        ASSERT_TRUE(vorlan::testing::spinUntil([&] { return eventsSince(from).size() >= c.events.size(); }));
        pump(20);
        EXPECT_EQ(preserved->enableIKS(), c.endOn);
        // The pane's own property must agree with both the store and the switch.
        EXPECT_EQ(pane->enableIKS(), c.endOn);
        EXPECT_EQ(toggle->isChecked(), c.endOn);
        EXPECT_EQ(eventsSince(from), c.events);
        // The status line shows only when the helper could not be made ready;
        // here it, not a dialog, says why.
        const bool failedOn = !c.startOn && !c.endOn;
        // For "on, helper not installed" the table's "showError" is replaced by an empty list. For
        // "off, clearing failed" startOn is true, so failedOn is false and the dialog is expected
        // here as well.
        EXPECT_EQ(alertIds(), failedOn ? QStringList{} : c.alerts);
        EXPECT_EQ(helper.disables.load(), c.disables);
        EXPECT_EQ(pane->helperToolHeight(), failedOn ? AdvancedPreferencesController::kStatusHeight : 0);
        if (failedOn)
            EXPECT_EQ(line->text(), foundation::localized(c.installed ? "helpertool.not.ready"
                                                                      : "helpertool.not.installed"));
    }
}

// Tries all four busy statuses with the switch both on and off, in both panes. A refused click
// must leave switch, store and events as they were.
TEST_F(PanesTest, KillSwitchIsRefusedWhileTheVpnIsBusy) {
    for (int status : {2, 3, 4, 5}) {
        for (bool startOn : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "status " << status << (startOn ? " on" : " off"));
            fake->setStatusForTest(status);
            preserved->setEnableIKS(startOn);
            alerts->requests.clear();
            const size_t from = analyticsClient->events().size();
            auto vpn = vpnPane();
            auto advanced = advancedPane();
            for (auto *toggle : {ui::outlet<PaneToggle>(vpn.get(), "btnkillSwitch"),
                                 ui::outlet<PaneToggle>(advanced.get(), "btnHelperTool")}) {
                toggle->click();
                pump(10);
                // The switch must not stay flipped, or it would show a state that was never
                // stored.
                EXPECT_EQ(toggle->isChecked(), startOn);
                EXPECT_EQ(preserved->enableIKS(), startOn);
            }
            // One refusal for each pane. The VPN pane is clicked first, so the front request is
            // the one that must hang on its window.
            EXPECT_EQ(alertIds(), (QStringList{"showKillSwitchCannotChange", "showKillSwitchCannotChange"}));
            EXPECT_EQ(alerts->requests.front().request.window, vpn->window());
            EXPECT_TRUE(eventsSince(from).isEmpty());
        }
    }
    // The counters are never reset in the loops, so zero covers all the clicks: the refusal comes
    // before the helper is asked.
    EXPECT_EQ(helper.prepares.load(), 0);
    EXPECT_EQ(helper.disables.load(), 0);
}

// Follows one "on" request whose answer is held back. The switch may show the wish at once, but
// the store changes only with the answer.
TEST_F(PanesTest, NothingIsStoredBeforeTheHelperAnswers) {
    helper.holdPrepare = true;
    // Opened before the click, so it starts with the old value and has to pick up the new one
    // later.
    auto pane = advancedPane();
    auto vpn = vpnPane();
    ui::outlet<PaneToggle>(vpn.get(), "btnkillSwitch")->click();
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return helper.prepares.load() == 1; }));
    // Gives a write that comes too early the time to happen, so the check below would catch it.
    pump(20);
    EXPECT_TRUE(ui::outlet<PaneToggle>(vpn.get(), "btnkillSwitch")->isChecked()) << "shown on while asked";
    EXPECT_FALSE(preserved->enableIKS());
    // The pane is gone before the answer: the answer is stored all the same.
    vpn.reset();
    // The pane that asked no longer exists, so storing the answer must not depend on it.
    helper.release(Ok{});
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return preserved->enableIKS(); }));
    // The advanced pane, asked before, reads it when it shows again.
    pane->hide();
    // Showing again makes the pane read the stored value; hiding first is needed for there to be a
    // new show.
    pane->show();
    EXPECT_TRUE(ui::outlet<PaneToggle>(pane.get(), "btnHelperTool")->isChecked());
}

// Plays two clicks whose answers come in the wrong order: "off" is answered while "on" is still
// held. The late success belongs to a request that has been replaced, and applying it would turn
// the switch on against the user's last wish.
TEST_F(PanesTest, ALaterRequestWinsOverAnEarlierAnswer) {
    helper.holdPrepare = true;
    auto pane = vpnPane();
    auto *toggle = ui::outlet<PaneToggle>(pane.get(), "btnkillSwitch");
    toggle->click(); // on: waits for the helper
    toggle->click(); // off at once
    // Waits until "off" has reached the helper, so the held answer is sure to be the later one.
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return helper.disables.load() == 1; }));
    helper.release(Ok{});
    // Leaves time for the outdated answer to arrive and do harm, if it were not ignored.
    pump(50);
    EXPECT_FALSE(preserved->enableIKS());
    EXPECT_FALSE(toggle->isChecked());
}

TEST_F(PanesTest, HelperStatusLineHidesAfterTwoSeconds) {
    helper.prepareAnswer = firewallError(sdk::FirewallManager::InstallFailed);
    helper.installed = false;
    auto pane = advancedPane();
    ui::outlet<PaneToggle>(pane.get(), "btnHelperTool")->click();
    ASSERT_TRUE(vorlan::testing::spinUntil(
        [&] { return pane->helperToolHeight() == AdvancedPreferencesController::kStatusHeight; }));
    // The property and the label's real height must agree, or the text would be cut off.
    EXPECT_EQ(ui::outlet<QLabel>(pane.get(), "labelHelpertoolStatus")->height(),
              AdvancedPreferencesController::kStatusHeight);
    // Four seconds leave a margin over the two for which the line stays, so a slow machine does
    // not fail the test.
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return pane->helperToolHeight() == 0; }, std::chrono::seconds(4)));
}

// --- the VPN pane's other rows ---

TEST_F(PanesTest, AutoConnectRowTable) {
    struct Step {
        const char *name;
        std::function<void(VPNSettingsViewController &)> act;
        bool reconnect;
        AutoConnectVia via;
        // The row is 55 high when off, 113 with an option chosen, and 131 when a specific location
        // is shown as well.
        int height;
        QString flag;
    };
    // Sets the index and then calls the pane's handler itself, so the step does not depend on
    // which combo box signal the pane listens to.
    auto choose = [](int index) {
        return [index](VPNSettingsViewController &pane) {
            auto *dropDown = ui::outlet<QComboBox>(&pane, "autoConnectDropDown");
            dropDown->setCurrentIndex(index);
            pane.locationSelectionChanged(index);
        };
    };
    auto toggle = [](VPNSettingsViewController &pane) { ui::outlet<PaneToggle>(&pane, "btnAutoConnect")->click(); };
    const std::vector<Step> steps{
        {"on: the recommended option", toggle, true, AutoConnectVia::AutoSelect, 113, "ic_flag"},
        // No location stored yet: the United States stands in, flag "us".
        {"a specific location", choose(2), true, AutoConnectVia::Location, 131, "us"},
        {"recently connected", choose(1), true, AutoConnectVia::LastConnected, 113, "us"},
        // The recommended item stores AutoSelect, not Recommended.
        {"recommended", choose(0), true, AutoConnectVia::AutoSelect, 113, "us"},
        {"off", toggle, false, AutoConnectVia::AutoSelect, 55, "us"},
    };
    auto pane = vpnPane();
    EXPECT_EQ(pane->autoConnectHeight(), 55);
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        step.act(*pane);
        pump();
        EXPECT_EQ(preserved->reconnectOnLaunch(), step.reconnect);
        EXPECT_EQ(preserved->autoConnectVia(), step.via);
        EXPECT_EQ(pane->autoConnectHeight(), step.height);
        EXPECT_EQ(pane->autoConnectFlagName(), step.flag);
        EXPECT_EQ(ui::outlet<QLabel>(pane.get(), "lblAutoConnectStatus")->text(),
                  step.reconnect ? QStringLiteral("On") : QStringLiteral("Off"));
    }
    // Switching auto-connect off keeps the location chosen earlier; it is only not used.
    ASSERT_TRUE(preserved->autoConnectServer());
    EXPECT_EQ(preserved->autoConnectServer()->name(), QStringLiteral("United States"));
    // autoConnectHeight gives the target at once, while the widget gets there by animation, so its
    // real height is read only after the animation time plus a margin.
    pump(VPNSettingsViewController::kAnimationMs + 100);
    EXPECT_EQ(ui::outlet<QWidget>(pane.get(), "viewAutoConnect")->height(), 55);

    // Choosing the specific location again keeps the stored one.
    preserved->setAutoConnectServer(
        inventory::Server::make(QStringLiteral("DE"), inventory::ServerType::Country, QStringLiteral("DE"), QStringLiteral("Germany")));
    choose(2)(*pane);
    EXPECT_EQ(preserved->autoConnectServer()->code(), QStringLiteral("DE"));
}

// A location can arrive in two ways: through the chooser's delegate and in a notification. Both
// must end in the same stored server and flag.
TEST_F(PanesTest, ChosenLocationsReachThePane) {
    auto pane = vpnPane();
    ui::outlet<QPushButton>(pane.get(), "btnChangeLocation")->click();
    // The click has to have handed over a delegate; the next line would follow a null pointer
    // otherwise.
    ASSERT_TRUE(chooserDelegate);
    chooserDelegate->selectionDidChangedWithServer(
        inventory::Server::make(QStringLiteral("PL"), inventory::ServerType::Country, QStringLiteral("PL"), QStringLiteral("Poland")));
    EXPECT_EQ(preserved->autoConnectServer()->code(), QStringLiteral("PL"));
    // The flag name is the server's code in lower case: "PL" gives "pl".
    EXPECT_EQ(pane->autoConnectFlagName(), QStringLiteral("pl"));

    auto at = inventory::Server::make(QStringLiteral("AT"), inventory::ServerType::Country, QStringLiteral("AT"), QStringLiteral("Austria"));
    auto &center = platform::NotificationCenter::defaultCenter();
    center.post(QString::fromLatin1(notifications::kDismissSettingsLocation)); // no server: nothing
    // Without this the unchanged server would prove little, since the notification might not have
    // been handled yet.
    pump();
    EXPECT_EQ(preserved->autoConnectServer()->code(), QStringLiteral("PL"));
    // The server travels in the user info under "server"; the object stays empty.
    center.post(QString::fromLatin1(notifications::kDismissSettingsLocation), {},
                QVariantMap{{QStringLiteral("server"), QVariant::fromValue(at)}});
    pump();
    EXPECT_EQ(preserved->autoConnectServer()->code(), QStringLiteral("AT"));
    EXPECT_EQ(pane->autoConnectFlagName(), QStringLiteral("at"));
}

// While the location panel is open, the protocol link and auto-connect must do nothing, but the
// kill switch keeps working. The same two clicks are repeated after the panel has gone, which
// shows that the panel alone held them back.
TEST_F(PanesTest, OpenLocationPanelSilencesAutoConnectAndProtocolLink) {
    // The container builds its panes from the registry, so the screens must be registered before
    // it is created.
    registerSettingsScreens(ui::ControllerRegistry::shared());
    Preferences1ViewController container;
    auto pane = vpnPane();
    int opened = 0;
    // Counts requests to open the protocols pane, which is how the link's effect can be seen here.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(notifications::kOpenProtocols), [&](const platform::Notification &) { ++opened; });
    auto *link = ui::outlet<QPushButton>(pane.get(), "btnConnectionProtocol");
    auto *autoConnect = ui::outlet<PaneToggle>(pane.get(), "btnAutoConnect");
    auto *killSwitch = ui::outlet<PaneToggle>(pane.get(), "btnkillSwitch");

    container.openSettingsLocation();
    ASSERT_TRUE(isSettingsLocationOpen());
    link->click();
    autoConnect->click();
    pump();
    EXPECT_EQ(opened, 0);
    EXPECT_FALSE(preserved->reconnectOnLaunch());
    // The switch must also look unchanged, since nothing was stored.
    EXPECT_FALSE(autoConnect->isChecked());
    killSwitch->click(); // still works
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return preserved->enableIKS(); }));

    // Leaving for the dashboard ends the open-panel state, so both controls respond again.
    container.switchedToDashboard();
    link->click();
    autoConnect->click();
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(preserved->reconnectOnLaunch());
}

// The control is present but disabled and reads "Off"; finding it is asserted first because the
// lines below follow the pointer.
TEST_F(PanesTest, TrackerBlockerCannotBeUsed) {
    auto pane = vpnPane();
    auto *toggle = ui::outlet<PaneToggle>(pane.get(), "btnTrackerBlocker");
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(ui::outlet<QLabel>(pane.get(), "lblTrackerBlockerStatus")->text(), QStringLiteral("Off"));
}

// --- the advanced pane's other controls ---

TEST_F(PanesTest, AdvancedTogglesStoreThroughTheirProperties) {
    auto pane = advancedPane();
    // Keeps the raw object of each notification, so the test can check both its type and its
    // value: any_cast throws if it is not a bool.
    std::vector<std::any> pings;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(notifications::kEnablePingChanged),
        [&](const platform::Notification &n) { pings.push_back(n.object); });
    // Watches the property's change signal, which must fire along with the notification, once for
    // a click.
    QSignalSpy changed(pane.get(), &AdvancedPreferencesController::enablePingChanged);
    auto *ping = ui::outlet<PaneToggle>(pane.get(), "btnPing");
    auto *personalise = ui::outlet<PaneToggle>(pane.get(), "btnPersonaliseServer");
    ping->click();
    EXPECT_TRUE(preserved->enablePing());
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_TRUE(std::any_cast<bool>(pings[0]));
    EXPECT_EQ(changed.count(), 1);
    ping->click();
    EXPECT_FALSE(preserved->enablePing());
    // `at` throws if the second click posted nothing, instead of reading past the end.
    EXPECT_FALSE(std::any_cast<bool>(pings.at(1)));
    personalise->click();
    EXPECT_TRUE(preserved->enablePersonaliseServer());
    // These two switches have nothing to do with the firewall, so the helper must not be asked.
    EXPECT_EQ(helper.prepares.load(), 0);
}

// Goes through refusal, cancel and consent in turn. Stored values may disappear only after the
// first button has been pressed.
TEST_F(PanesTest, ClearPreferencesAsksFirstAndIsRefusedWhileBusy) {
    auto pane = advancedPane();
    auto *button = ui::outlet<QPushButton>(pane.get(), "btnClearPreferences");
    preserved->setEnableIKS(true);
    preserved->setEnablePing(true);
    for (int status : {2, 3, 4, 5}) {
        fake->setStatusForTest(status);
        button->click();
    }
    // Called directly as well, to show that the refusal is not tied to the button. Four clicks and
    // this call make the five alerts expected below.
    pane->clearAllPreferences();
    EXPECT_EQ(alertIds(), QStringList(5, QStringLiteral("showClearPreferencesConnected")));
    EXPECT_TRUE(preserved->enableIKS());

    fake->setStatusForTest(sdk::StatusDisconnected);
    alerts->requests.clear();
    button->click();
    // The click and the direct call of its handler each ask once, which leaves two open requests
    // to answer in different ways.
    pane->clearPreferencesBtnClicked();
    ASSERT_EQ(alertIds(), QStringList(2, QStringLiteral("showClearPreferences")));
    EXPECT_EQ(alerts->requests.front().request.window, pane->window());
    ASSERT_TRUE(alerts->answerLast(ui::kAlertSecondButton));
    EXPECT_TRUE(preserved->enableIKS()) << "cancel keeps everything";
    // Removes the cancelled request, so answerLast now reaches the one before it.
    alerts->requests.pop_back();
    ASSERT_TRUE(alerts->answerLast(ui::kAlertFirstButton));
    // The keys must be gone, not stored as "off". This is read with no pump in between, because
    // panes that hear of a clearing store some of these keys again, as the next test shows.
    EXPECT_FALSE(hasKey("enableIKS"));
    EXPECT_FALSE(hasKey("enablePing"));
}

// Separates two notifications that are easy to mix up. After a refresh the panes must leave
// switches and store alone; only after a clearing do they go back to their defaults.
TEST_F(PanesTest, PanesResetOnClearingOnlyNotOnEveryRefresh) {
    preserved->setEnableIKS(true);
    preserved->setEnablePing(true);
    preserved->setReconnectOnLaunch(true);
    preserved->setAutoConnectVia(AutoConnectVia::Location);
    preserved->setAutoConnectServer(inventory::Server::make(QStringLiteral("DE"), inventory::ServerType::Country,
                                                            QStringLiteral("DE"), QStringLiteral("Germany")));
    auto vpn = vpnPane();
    auto advanced = advancedPane();
    auto *vpnKill = ui::outlet<PaneToggle>(vpn.get(), "btnkillSwitch");
    auto *advancedKill = ui::outlet<PaneToggle>(advanced.get(), "btnHelperTool");
    auto *ping = ui::outlet<PaneToggle>(advanced.get(), "btnPing");
    auto *autoConnect = ui::outlet<PaneToggle>(vpn.get(), "btnAutoConnect");
    // All four must start on, or the "off" checks at the end would pass without any reset.
    ASSERT_TRUE(vpnKill->isChecked() && advancedKill->isChecked() && ping->isChecked() && autoConnect->isChecked());

    // What clearing removes, as it removes it (the poster is the store).
    for (const char *name : {"enableIKS", "enablePing", "reconnectOnLaunch", "enablePersonaliseServer",
                             "autoConnectVia", "autoConnectServer"})
        defaults->remove(foundation::PreservedPreferences::userKey(QString::fromLatin1(name)));
    // From here the store is empty while the switches still show "on", so anything a pane reads or
    // writes by mistake becomes visible.
    auto &center = platform::NotificationCenter::defaultCenter();
    // A sign-in or account switch: the panes leave everything alone.
    center.post(QString::fromLatin1(foundation::notifications::kPreferencesRefreshed));
    pump();
    // Still on although the keys are gone: the panes did not react to the refresh, and the missing
    // key below shows that they wrote nothing either.
    EXPECT_TRUE(vpnKill->isChecked());
    EXPECT_TRUE(ping->isChecked());
    EXPECT_FALSE(hasKey("enableIKS"));

    center.post(QString::fromLatin1(foundation::notifications::kPreferencesCleared));
    pump();
    for (auto *toggle : {vpnKill, advancedKill, ping, autoConnect}) EXPECT_FALSE(toggle->isChecked()) << toggle->objectName().toStdString();
    // The collapsed height, as for a pane with auto-connect off.
    EXPECT_EQ(vpn->autoConnectHeight(), 55);
    EXPECT_EQ(ui::outlet<QComboBox>(vpn.get(), "autoConnectDropDown")->currentText(),
              QStringLiteral("Recommended Location"));
    EXPECT_EQ(vpn->autoConnectFlagName(), QStringLiteral("ic_flag"));
    // The three are stored explicitly, off.
    for (const char *name : {"enableIKS", "enablePing", "enablePersonaliseServer"}) {
        // Looks at the key itself, since the getter would return the same for a value that was
        // never written.
        EXPECT_TRUE(hasKey(name)) << name;
    }
    EXPECT_FALSE(preserved->enableIKS());
    // The switches are set back without going through the click path, which would have asked the
    // helper to clear its rules.
    EXPECT_EQ(helper.prepares.load() + helper.disables.load(), 0) << "clearing calls no helper";
}

TEST_F(PanesTest, AdvancedPaneDoesNotScrollWithTheWheel) {
    auto pane = advancedPane();
    // There has to be something to scroll; in a pane taller than its rows the final check would
    // pass whatever the wheel did.
    pane->resize(520, 120); // shorter than its rows
    pump();
    auto *scroll = ui::outlet<CustomScrollView>(pane.get(), "scrollView");
    ASSERT_NE(scroll, nullptr);
    scroll->verticalScrollBar()->setValue(0);
    // An angle delta of -240 is two wheel notches downwards, at 120 per notch, so an ordinary
    // scroll view would move from 0.
    QWheelEvent wheel(QPointF(50, 50), scroll->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -240),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // Sent to the viewport because that is where a scroll area receives its wheel events.
    QApplication::sendEvent(scroll->viewport(), &wheel);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
}

// Goes through the real registry and container: the VPN pane must appear without any choice, and
// index 2 must give the advanced pane. Changing the order of the panes breaks the second check.
TEST_F(PanesTest, RegisteredAsThePreferencesPanes) {
    registerSettingsScreens(ui::ControllerRegistry::shared());
    Preferences1ViewController container;
    container.resize(720, 560);
    container.show();
    EXPECT_NE(container.findChild<VPNSettingsViewController *>(), nullptr) << "the VPN settings container";
    container.showPaneAt(2);
    EXPECT_NE(qobject_cast<AdvancedPreferencesController *>(container.detailViewController()), nullptr);
}

} // namespace
} // namespace vorlan::settings
