// As root, in the lab, with the stack's kill-switch helper (started on
// demand from its socket, signed as the install step signs it): OpenVPN
// chosen by hand in the protocols pane is ready because it can run here, a
// connect goes through with pause offered, the kill switch turns on from the
// VPN settings and holds its rules while connected, and after disconnecting
// the panel shows no server address and no session traffic. And the road
// by keyboard alone (sign-in excepted): choose a city, connect, open the
// details, pause and resume, disconnect.
#include "app/dashboard/ConnectionDetails.h"
#include "app/foundation/AppPreferences.h"
#include "app/locations/LocationListModel.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/settings/KillSwitchControl.h"
#include "app/settings/ProtocolsViewController.h"
#include "app/shell/tests/RoadSupport.h"
#include "app/ui/AdvancedPreferencesModel.h"
#include "app/ui/Keyboard.h"
#include "testing/vpnlab/VpnLab.h"

#include <QLineEdit>
#include <QListView>

namespace vorlan::shell::road {
namespace {

class ProtocolReadinessRoad : public RoadTest {
protected:
    QStringList extraStackArguments() const override {
        return {QStringLiteral("--helper-caller"), QCoreApplication::applicationFilePath()};
    }

    bool rulesLoaded() const {
        return vorlan::testing::VpnLab::run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"),
                                            stack_.value(QStringLiteral("STACK_LAB_NAMESPACE")),
                                            QStringLiteral("nft"), QStringLiteral("list"), QStringLiteral("table"),
                                            QStringLiteral("inet"), QStringLiteral("vorlan_killswitch")})
            .ok();
    }
};

qint64 openVPNStatus() {
    return foundation::AppPreferences().defaults()->integerForKey(
        QString::fromLatin1(foundation::AppPreferenceKeys::kOpenVPNSystemExtensionStatus));
}

// OpenVPN over UDP chosen by hand in the protocols pane, which reads on
// opening what the protocol needs here; whether it came out ready.
bool chooseOpenVpnInThePane() {
    foundation::PreservedPreferences preserved;
    preserved.setAutomaticProtocol(false);
    preserved.setSelectedProtocol(foundation::VPNProtocol::UDP);
    settings::ProtocolsViewController pane;
    pane.show();
    return spinUntil([] { return openVPNStatus() == 1; }, 20s) && !preserved.isSystemExtensionPending();
}

TEST_F(ProtocolReadinessRoad, OpenVpnChosenByHandConnectsAndTheKillSwitchHolds) {
    if (stack_.value(QStringLiteral("VORLAN_HELPER_SOCKET")).isEmpty())
        GTEST_SKIP() << "the stack started no helper: " << stack_.notes().toStdString();
    MainWindowController *window = signIn();
    ASSERT_NE(window, nullptr);

    // The protocols pane: OpenVPN over UDP by hand is ready (program, privilege, helper, signature).
    EXPECT_TRUE(chooseOpenVpnInThePane()) << "OpenVPN reads as not ready (state " << openVPNStatus() << ")";

    // The kill switch from the VPN settings: the helper is made ready and the setting stays on.
    settings::KillSwitchControl killSwitch(ui::AdvancedPreferencesModel::makeDefault(),
                                           settings::KillSwitchHelper::standard());
    std::optional<settings::KillSwitchControl::TurnOnOutcome> turnedOn;
    killSwitch.turnOn([&](settings::KillSwitchControl::TurnOnOutcome outcome) { turnedOn = outcome; });
    ASSERT_TRUE(spinUntil([&] { return turnedOn.has_value(); }, 30s));
    EXPECT_TRUE(turnedOn->on) << (turnedOn->error ? turnedOn->error->message.toStdString() : std::string());
    EXPECT_TRUE(foundation::PreservedPreferences().enableIKS());

    // Connect: no "Protocol not ready" sheet, Connected, pause offered.
    QWidget *connect = visibleChild(window, "buttonConnect");
    ASSERT_NE(connect, nullptr);
    QTest::mouseClick(connect, Qt::LeftButton);
    const QString connected = foundation::localized("title_connected");
    ASSERT_TRUE(spinUntil([&] { return textOf(window, "lblSubTitle") == connected; }, 60s))
        << "the panel shows " << textOf(window, "lblSubTitle").toStdString() << "\nstack: "
        << stack_.notes().toStdString();
    EXPECT_NE(visibleChild(window, "pauseView"), nullptr) << "no pause control for OpenVPN";
    EXPECT_TRUE(spinUntil([&] { return rulesLoaded(); }, 15s)) << "the kill switch loaded no rules";
    EXPECT_TRUE(spinUntil([&] { return !textOf(window, "lblIP").isEmpty() &&
                                       textOf(window, "lblIP") != QLatin1String("Fetching..."); }, 20s));
    screenshot(QStringLiteral("openvpn-connected"));

    // Disconnect: nothing of the session stays on the panel.
    connect = visibleChild(window, "buttonConnect");
    ASSERT_NE(connect, nullptr);
    QTest::mouseClick(connect, Qt::LeftButton);
    const QString disconnected = foundation::localized("title_disconnected");
    ASSERT_TRUE(spinUntil([&] { return textOf(window, "lblSubTitle") == disconnected; }, 30s));
    QTest::qWait(1500); // late reports of the ended session
    EXPECT_EQ(visibleChild(window, "lblIP"), nullptr) << textOf(window, "lblIP").toStdString();
    EXPECT_EQ(visibleChild(window, "dataIn"), nullptr);
    screenshot(QStringLiteral("after-disconnect"));
    foundation::PreservedPreferences().setEnableIKS(false);
}

// Tab (at most `steps` times) until the focus is on a shown widget of that
// name; it, or null. The ring must be on it.
QWidget *tabTo(QWidget *window, const char *name, int steps = 80) {
    for (int step = 0; step <= steps; ++step) {
        QWidget *focused = QApplication::focusWidget();
        if (focused && focused->objectName() == QLatin1String(name) && focused->isVisible()) {
            QTest::qWait(50);
            EXPECT_EQ(ui::focusRingTarget(), focused) << "no focus ring on " << name;
            return focused;
        }
        QTest::keyClick(focused ? focused : window, Qt::Key_Tab);
    }
    return nullptr;
}

void press(Qt::Key key) {
    QWidget *focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, key);
}

TEST_F(ProtocolReadinessRoad, KeyboardOnlyRoad) {
    shotPrefix_ = QStringLiteral("keyboard-");
    MainWindowController *window = signIn(); // the browser's part needs no keys of ours
    ASSERT_NE(window, nullptr);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const QString connected = foundation::localized("title_connected");
    const QString paused = foundation::localized("title_paused");
    const QString disconnected = foundation::localized("title_disconnected");
    ASSERT_TRUE(spinUntil([&] { return textOf(window, "lblSubTitle") == disconnected; }, 10s));
    ASSERT_TRUE(chooseOpenVpnInThePane()); // pause is offered for OpenVPN
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    // Locations, "Ber", Berlin, Enter.
    ASSERT_NE(tabTo(window, "locationTab"), nullptr) << "Tab never reached the Locations tab";
    press(Qt::Key_Space);
    QLineEdit *search = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (search = visibleChild<QLineEdit>(window, "searchField")) != nullptr; }, 10s));
    QListView *list = visibleChild<QListView>(window, "tableView");
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(spinUntil([&] { return list->model()->rowCount() > 10 && search->isEnabled(); }, 30s));
    ASSERT_NE(tabTo(window, "searchField"), nullptr);
    QTest::keyClicks(search, QStringLiteral("Ber"));
    ASSERT_TRUE(spinUntil([&] { return list->model()->rowCount() <= 3; }, 5s));
    ASSERT_NE(tabTo(window, "tableView"), nullptr) << "Tab never reached the location list";
    for (int row = 0; row < 5; ++row) {
        if (list->currentIndex().data(locations::LocationListModel::NameRole).toString() == QLatin1String("Berlin"))
            break;
        press(Qt::Key_Down);
    }
    ASSERT_EQ(list->currentIndex().data(locations::LocationListModel::NameRole).toString(), QStringLiteral("Berlin"));
    screenshot(QStringLiteral("list"));
    press(Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return textOf(window, "lblSubTitle") == connected; }, 60s))
        << "the panel shows " << textOf(window, "lblSubTitle").toStdString();

    // The details by their tile.
    ASSERT_NE(tabTo(window, "recommendedView"), nullptr);
    screenshot(QStringLiteral("focus-details"));
    press(Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return visibleChild(window, "detailsContainer") != nullptr; }, 5s))
        << "the details did not open";
    // They slide up through the detail segue and fill their container.
    auto *details = window->findChild<dashboard::ConnectionDetailsController *>();
    ASSERT_NE(details, nullptr);
    ASSERT_TRUE(spinUntil(
        [&] {
            return details->isVisible() && details->parentWidget() &&
                   details->geometry() == details->parentWidget()->rect();
        },
        5s))
        << "the details did not slide into place";
    screenshot(QStringLiteral("details"));

    // Pause for the first period, then resume.
    ASSERT_NE(tabTo(window, "pauseView"), nullptr);
    press(Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return QApplication::focusWidget() &&
                                       QApplication::focusWidget()->objectName() == QLatin1String("pauseOption1"); },
                          5s))
        << "the pause menu did not take focus";
    screenshot(QStringLiteral("pause-menu"));
    press(Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return textOf(window, "lblSubTitle") == paused; }, 30s))
        << "the panel shows " << textOf(window, "lblSubTitle").toStdString();
    ASSERT_NE(tabTo(window, "pauseView"), nullptr);
    press(Qt::Key_Space);
    ASSERT_TRUE(spinUntil([&] { return textOf(window, "lblSubTitle") == connected; }, 30s))
        << "the panel shows " << textOf(window, "lblSubTitle").toStdString();

    // Disconnect from the connect control.
    ASSERT_NE(tabTo(window, "connectView"), nullptr);
    press(Qt::Key_Return);
    EXPECT_TRUE(spinUntil([&] { return textOf(window, "lblSubTitle") == disconnected; }, 30s))
        << "the panel shows " << textOf(window, "lblSubTitle").toStdString();
}

} // namespace
} // namespace vorlan::shell::road

int main(int argc, char **argv) {
    return vorlan::shell::runRoad(argc, argv);
}
