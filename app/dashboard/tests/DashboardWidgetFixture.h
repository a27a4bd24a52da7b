/*
 * Builds a DashboardEnvironment over fakes that a test owns, so real widgets can be driven without
 * an SDK, a network or a clock. A test stores what it needs, takes environment(), changes hooks if
 * it must and builds a screen from it. It then sets the fake's status and posts through
 * broadcast() or traffic(), which also run the event loop, and reads the widgets back by object
 * name. The status and the broadcast are separate, so a test sets the status first and posts
 * after.
 */
#pragma once
// A dashboard over fakes: its own notification centre, in-memory defaults,
// a fixed clock and no running timer.
#include "app/dashboard/ConnectionDetails.h"
#include "app/dashboard/DashboardScreen.h"
#include "app/dashboard/tests/DashboardFakes.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/StoredRecords.h"
#include "testing/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

namespace vorlan::dashboard::test_support {

// The hooks made by environment() capture this object, so a screen must not outlive the test that
// built it; one declared inside the test body meets that rule.
class DashboardWidgetTest : public ::testing::Test {
protected:
    // Returned by value, so a test can replace single hooks before passing it on. The hooks read
    // the members when called: a change to recents, now or lastConnected is seen by a screen that
    // already exists.
    DashboardEnvironment environment() {
        DashboardEnvironment e;
        e.vpn = vpn;
        e.kyrel = kyrel;
        e.appDefaults = defaults;
        e.recents = [this] { return recents; };
        e.selectedProtocol = [] { return foundation::VPNProtocol::UDP; };
        e.canConnect = [] { return true; };
        e.lastVPNStateConnected = [this] { return lastConnected; };
        e.setLastVPNStateConnected = [this](bool value) { lastConnected = value; };
        e.now = [this] { return now; };
        e.center = &center;
        // Without the timer the counters move only when a test posts something, which keeps the
        // texts predictable.
        e.runTimer = false;
        // The details beside the panel: no network, no SDK facade.
        e.adjustDetails = [](ConnectionDetailsEnvironment &details) {
            // The reply is given before the call returns, so the details need no wait for their
            // ports.
            details.requestPortForwarding = [](const api::ParameterChanges &,
                                               std::function<void(Result<PortForwardingResponseModel>)> done) {
                PortForwardingResponseModel reply;
                reply.enabledPorts = QStringLiteral("8080, 51413");
                reply.blockAllExcept = true;
                done(reply);
            };
            details.getConnectedLocation = [](std::function<void(ConnectedLocationResult)> done) {
                // The location lookup ends in an error at once, so the details are drawn without a
                // located server.
                done(Error{QStringLiteral("test"), 1, QStringLiteral("no facade in widget tests")});
            };
            // Favourites are not stored here; a test that needs them wraps adjustDetails and sets
            // its own functions after calling this one.
            details.addFavorite = [](const inventory::ServerPtr &, FavoriteVia) {};
            details.removeFavorite = [](const inventory::ServerPtr &) {};
        };
        return e;
    }
    void storeRecommended() {
        foundation::setEncodedServer(
            *defaults,
            inventory::Server::make(QStringLiteral("us"), inventory::ServerType::Country,
                                    QStringLiteral("US"), QStringLiteral("United States")),
            QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
    }
    // The connection last asked for (the popover names it while busy).
    void storeLastConnection(const inventory::ServerPtr &server) { test_support::storeLastConnection(*defaults, server); }
    // Counts "OnCountryListFromDashboard" (the tile's way to the locations)
    // for as long as the token is kept.
    static platform::ObserverToken countLocationOpenings(int &opened) {
        // This one is observed on the default centre, not on the fixture's own. The counter is
        // held by reference, so it must outlive the token.
        return platform::NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("OnCountryListFromDashboard"), [&opened](const platform::Notification &) { ++opened; });
    }
    void broadcast(vpn::KyrelConnectionState state, std::optional<QString> id = std::nullopt) {
        vpn::ConnectionInfo info;
        info.state = state;
        info.connectionId = std::move(id);
        center.post(QString::fromLatin1(vpn::notifications::kVPNState), info);
        // Delivery to the widgets may be queued, so the events are run before the caller reads a
        // label.
        QApplication::processEvents();
    }
    void traffic(quint64 in, quint64 out) {
        center.post(QString::fromLatin1(vpn::notifications::kTransmittedPackets),
                    vpn::DataTransmission{in, out});
        QApplication::processEvents();
    }
    static QString text(QWidget &root, const char *name) {
        auto *label = root.findChild<QLabel *>(QString::fromLatin1(name));
        // A missing label gives a text that no test expects, so the comparison fails with the
        // label's name instead of a crash.
        return label ? label->text() : QStringLiteral("<missing %1>").arg(QString::fromLatin1(name));
    }
    static bool visible(QWidget &root, const char *name) {
        auto *w = root.findChild<QWidget *>(QString::fromLatin1(name));
        // isVisible is also false when a parent is hidden, so this tells whether the widget can
        // really be seen.
        return w && w->isVisible();
    }
    // Once the kit's transitions have ended: the named child shows and no
    // transition picture is left over it.
    static bool visibleOnceSettled(QWidget &root, const char *name) {
        vorlan::testing::spinUntil(
            [&] {
                return visible(root, name) && !root.findChild<QWidget *>(QStringLiteral("transitionSnapshot"));
            },
            std::chrono::seconds(3));
        // Asked again after the wait, so after three seconds without success the caller gets the
        // present state.
        return visible(root, name);
    }

    platform::NotificationCenter center;
    std::shared_ptr<FakeVpn> vpn = std::make_shared<FakeVpn>();
    std::shared_ptr<FakeConnect> kyrel = std::make_shared<FakeConnect>();
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    bool lastConnected = false;
    QList<inventory::ServerPtr> recents; // the user's, newest first
    // Fixed, so that a start set as now minus 65 seconds reads 00:01:05 on each run.
    QDateTime now = QDateTime(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);
};

} // namespace vorlan::dashboard::test_support
