// As root, in the lab, with the stack's kill-switch helper (started on
// demand from its socket, signed as the install step signs it): OpenVPN
// chosen by hand in the protocols pane is ready because it can run here, a
// connect goes through with pause offered, the kill switch turns on from the
// VPN settings and holds its rules while connected, and after disconnecting
// the panel shows no server address and no session traffic. And the road
// by keyboard alone (sign-in excepted): choose a city, connect, open the
// details, pause and resume, disconnect.
#include "app/dashboard/ConnectionDetails.h"
#include "app/dashboard/DashboardFeedbackPanel.h"
#include "app/foundation/AppPreferences.h"
#include "app/locations/LocationListModel.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/errors/AppError.h"
#include "app/settings/KillSwitchControl.h"
#include "app/settings/PreferencesWindow.h"
#include "app/settings/ProtocolsViewController.h"
#include "app/shell/tests/RoadSupport.h"
#include "app/ui/AdvancedPreferencesModel.h"
#include "app/ui/Keyboard.h"
#include "testing/vpnlab/VpnLab.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <cstdio>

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
    // The lower area gives its Cancel page back once connected (its
    // segue's picture too), and the rating panel, open by itself on this
    // first connect in the window's size, covers no text and no control.
    EXPECT_TRUE(spinUntil(
        [&] {
            return !visibleChild(window, "dashboardCancel") && !visibleChild(window, "transitionSnapshot");
        },
        5s))
        << "the Cancel page stays under the connected panel";
    // The lab's namespace has a resolver file of its own, as a user's machine
    // has: the tunnel's DNS is in place and no DNS bar is up.
    QWidget *bar = visibleChild(window, "notificationBar");
    EXPECT_FALSE(bar && textOf(bar, "messageLabel").contains(foundation::localized("dns.not.protected.title")))
        << "a DNS bar is up although the lab's DNS is the tunnel's";
    EXPECT_EQ(window->size(), QSize(750, 500));
    auto *rating = visibleChild<dashboard::DashboardFeedbackController>(window, "feedbackPanel");
    ASSERT_NE(rating, nullptr) << "no rating panel on the first connect";
    EXPECT_TRUE(spinUntil([&] { return !rating->animation(); }, 5s)) << "the panel's opening never ended";
    EXPECT_GT(rating->height(), 40);
    EXPECT_EQ(coveredBy(rating, window).join(QLatin1Char(' ')).toStdString(), "") << "under the rating panel";
    EXPECT_TRUE(QRect(QPoint(0, 0), window->size())
                    .contains(QRect(rating->mapTo(window, QPoint(0, 0)), rating->size())));
    screenshotBothLooks(QStringLiteral("openvpn-connected"));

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

// A connect to a location whose servers never answer (France: the lab serves
// Germany alone). One Cancel while it tries; the failure within the
// attempt's bound (its dials share twice the connection time-out) as the
// catalogue's bar with its action; nothing of the attempt left on the panel.
TEST_F(ProtocolReadinessRoad, AConnectNoServerAnswersEndsInTimeInTheBarWithItsAction) {
    shotPrefix_ = QStringLiteral("failed-");
    MainWindowController *window = signIn();
    ASSERT_NE(window, nullptr);
    const QString disconnected = foundation::localized("title_disconnected");
    ASSERT_TRUE(spinUntil([&] { return textOf(window, "lblSubTitle") == disconnected; }, 10s));

    // Locations, "Paris", Enter.
    QWidget *locations = visibleChild(window, "locationTab");
    ASSERT_NE(locations, nullptr);
    QTest::mouseClick(locations, Qt::LeftButton);
    QLineEdit *search = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (search = visibleChild<QLineEdit>(window, "searchField")) != nullptr; }, 10s));
    QListView *list = visibleChild<QListView>(window, "tableView");
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(spinUntil([&] { return list->model()->rowCount() > 10 && search->isEnabled(); }, 30s));
    QTest::keyClicks(search, QStringLiteral("Paris"));
    QModelIndex paris;
    ASSERT_TRUE(spinUntil(
        [&] {
            for (int row = 0; row < list->model()->rowCount(); ++row) {
                const QModelIndex index = list->model()->index(row, 0);
                if (index.data(locations::LocationListModel::NameRole).toString() == QLatin1String("Paris"))
                    paris = index;
            }
            return paris.isValid();
        },
        10s));
    list->setFocus();
    list->setCurrentIndex(paris);
    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(list, Qt::Key_Return);

    const QString connecting = foundation::localized("title_connecting");
    ASSERT_TRUE(spinUntil([&] { return textOf(window, "lblSubTitle") == connecting; }, 15s))
        << "the panel shows " << textOf(window, "lblSubTitle").toStdString();
    QTest::qWait(1500); // the lower area's page follows the state
    // One control cancels the attempt.
    const QString cancel = foundation::localized("cancel.connection");
    QStringList cancels;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (!widget->isVisible()) continue;
        const auto *label = qobject_cast<QLabel *>(widget);
        const auto *button = qobject_cast<QAbstractButton *>(widget);
        if ((label && label->text() == cancel) || (button && button->text() == cancel))
            cancels << widget->objectName();
    }
    EXPECT_EQ(cancels.size(), 1) << cancels.join(QStringLiteral(", ")).toStdString();
    screenshot(QStringLiteral("connecting"));

    // The attempt ends within its bound: twice the connection time-out,
    // with the tunnel's grace and a program start for each of four dials.
    ASSERT_TRUE(spinUntil([&] { return textOf(window, "lblSubTitle") == disconnected; }, 150s))
        << "still " << textOf(window, "lblSubTitle").toStdString();
    const qint64 took = clock.elapsed();
    std::fprintf(stderr, "[failed connect] ended after %lld ms\n", (long long)took);
    EXPECT_LE(took, 80'000) << "a location that never answers kept the user waiting";

    // The catalogue's bar for a server that did not answer, with its action.
    QWidget *bar = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (bar = visibleChild(window, "notificationBar")) != nullptr; }, 5s))
        << "no bar";
    const errors::AppError timedOut = errors::AppError::lookup(5003, false);
    EXPECT_TRUE(textOf(bar, "messageLabel").contains(timedOut.title.value_or(QStringLiteral("?"))))
        << textOf(bar, "messageLabel").toStdString();
    auto *primary = visibleChild<QPushButton>(bar, "primaryButton");
    ASSERT_NE(primary, nullptr) << "a bar without its action";
    EXPECT_EQ(primary->text(), timedOut.primaryCta.value_or(QString()));
    EXPECT_EQ(visibleChild(window, "lblIP"), nullptr) << textOf(window, "lblIP").toStdString();
    EXPECT_EQ(visibleChild(window, "dataIn"), nullptr);
    screenshotBothLooks(QStringLiteral("failed-connect"));

    // Its action: the protocols pane of the window's own preferences, where
    // another protocol can be chosen.
    QTest::mouseClick(primary, Qt::LeftButton);
    EXPECT_TRUE(spinUntil(
        [&] {
            auto *pane = window->findChild<settings::ProtocolsViewController *>();
            return pane && pane->isVisible();
        },
        5s))
        << "the bar's action opened no protocols";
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

    // The details by their tile, once the lower area and the rating panel have
    // settled (the tile moves when the Cancel page has gone).
    EXPECT_TRUE(spinUntil(
        [&] {
            auto *rating = visibleChild<dashboard::DashboardFeedbackController>(window, "feedbackPanel");
            return !visibleChild(window, "dashboardCancel") && !visibleChild(window, "transitionSnapshot") &&
                   (!rating || !rating->animation());
        },
        5s));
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
    // The opened details close the rating panel: once it has shrunk away.
    EXPECT_TRUE(spinUntil([&] { return !visibleChild(window, "feedbackPanel"); }, 5s));
    screenshot(QStringLiteral("details"));
    // Both add-on buttons lie whole inside the window, also once Tab has reached them.
    for (const char *name : {"buyDedicatedIpButton", "buyPortForwardingButton"}) {
        SCOPED_TRACE(name);
        QWidget *button = visibleChild(window, name);
        ASSERT_NE(button, nullptr);
        auto wholeInTheWindow = [&] {
            return QRect(QPoint(0, 0), window->size())
                       .contains(QRect(button->mapTo(window, QPoint(0, 0)), button->size())) &&
                   button->visibleRegion().boundingRect() == button->rect();
        };
        EXPECT_TRUE(wholeInTheWindow()) << "cut off before Tab reaches it";
        ASSERT_EQ(tabTo(window, name), button);
        EXPECT_TRUE(wholeInTheWindow()) << "cut off with the focus on it";
    }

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
