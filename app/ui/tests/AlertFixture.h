/*
 * Lets tests run alert handling without a real VPN, browser, process launch or timer. SetUp wires
 * callbacks that append text to one shared list, so a test can check the order of effects as well
 * as their presence. Outcomes come from fields the callbacks read when invoked, so a test may
 * change them after SetUp. Delayed work runs only when the test asks for it.
 */
#pragma once
// The account test stores plus a recording presenter and an environment whose
// every effect is written to `actions` (delayed work waits in `scheduled`).
#include "app/account/tests/AccountFixture.h"
#include "app/foundation/AppPreferences.h"
#include "app/inventory/model/Server.h"
#include "app/ui/Alert.h"

#include <QStringList>
#include <utility>
#include <vector>

namespace vorlan::ui::testing {

class AlertTest : public account::testing::AccountTest {
public:
    void SetUp() override {
        AccountTest::SetUp();
        presenter = std::make_shared<RecordingAlertPresenter>();
        env = makeEnvironment();
    }

    // The callbacks capture this, so a copy of the environment must not be invoked after the
    // fixture is destroyed.
    AlertEnvironment makeEnvironment() {
        AlertEnvironment e;
        e.vpnStatus = [this] { return vpnStatus; };
        e.cancelVPN = [this] { actions << "cancelVPN"; };
        e.disconnectVPN = [this] { actions << "disconnectVPN"; };
        e.reconnectVPN = [this] { actions << "reconnectVPN"; };
        e.disableFirewall = [this] { actions << "disableFirewall"; };
        // The request must carry a server, as it is dereferenced for its name. A server named
        // "Berlin" with interface "Recent" and initiator "User" records
        // "connect:Berlin:Recent:User".
        e.connect = [this](const foundation::LastConnection &request,
                           AlertEnvironment::ConnectCompletion done) {
            actions << QStringLiteral("connect:%1:%2:%3")
                           .arg(request.server->name(), request.selectedInterface,
                                request.connectionInitiatedBy);
            // Completion runs synchronously, before connect returns, with whatever connectError
            // holds at that moment.
            if (done) done(connectError);
        };
        e.logout = [this] { actions << "logout"; };
        e.logoutConfirmed = [this] { actions << "logoutConfirmed"; };
        e.clearLastVPNStateConnected = [this] { actions << "clearConnected"; };
        e.openURL = [this](const QUrl &url) {
            actions << "open:" + url.toString();
            return true;
        };
        e.appendAppParameters = [](const QUrl &url) {
            QUrl out = url;
            out.setQuery(QStringLiteral("app=1"));
            return out;
        };
        e.accountPage = QUrl("https://vpn.test/#account");
        e.liveChatPage = QUrl("https://op.test/chat");
        e.invitePage = QUrl("https://op.test/invite");
        e.reviewPage = QUrl("https://op.test/review");
        // The delay is recorded but not waited for; the work is kept until runScheduled.
        e.schedule = [this](int ms, std::function<void()> work) {
            actions << QStringLiteral("schedule:%1").arg(ms);
            scheduled.push_back(std::move(work));
        };
        // Program and arguments are joined with "|", so an argument containing spaces, such as
        // "two words", still shows as a single item.
        e.startDetached = [this](const QString &program, const QStringList &arguments) {
            actions << "start:" + QStringList(program).join("") + "|" + arguments.join("|");
            return startSucceeds;
        };
        // The space, quote and semicolon let a test see whether the path stays one literal value
        // when a command is built from it.
        e.programPath = "/opt/vorlan/bin/VORLAN VPN\";rm -rf ~";
        e.programArguments = {"--flag", "two words"};
        e.restartScript = "/opt/vorlan/share/restart.sh";
        e.terminate = [this] { actions << "terminate"; };
        e.defaults = [this] { return defaults; };
        e.makeEventTracker = [this] { return tracker(); };
        return e;
    }

    std::shared_ptr<analytics::EventTracker> tracker() {
        auto appPreference = std::make_shared<foundation::AppPreferences>(
            defaults, platform::Keychain("AppPreferences"), bundle());
        auto preference = std::make_shared<foundation::PreservedPreferences>(defaults, *makeUser());
        return std::make_shared<analytics::EventTracker>(tracking, appPreference, preference,
                                                         QStringLiteral("PRODUCTION"));
    }
    std::shared_ptr<foundation::PreservedPreferences> preferences() {
        return std::make_shared<foundation::PreservedPreferences>(defaults, *makeUser());
    }
    Alert alert() { return Alert(presenter, env); }

    // The queue is emptied before its work runs, so a callback that schedules more does not
    // disturb the loop; the new work waits for the next call.
    void runScheduled() {
        auto work = std::exchange(scheduled, {});
        for (auto &w : work)
            w();
    }
    QStringList eventNames() const {
        QStringList names;
        for (const auto &e : tracking->events)
            names << e.name;
        return names;
    }
    // At least one request must have been presented, since back() on an empty container is
    // undefined.
    const AlertRequest &lastRequest() const { return presenter->requests.back().request; }

    // Encodes a connection into defaults under kLastConnection. The server id derives from the
    // name, so "Berlin" gets "Berlin-id".
    void storeLastConnection(inventory::ServerType type, const QString &name,
                             std::optional<QString> nasIdentifier) {
        foundation::LastConnection last;
        last.selectedInterface = "Recent";
        last.connectVia = "Country";
        last.selectedInterfaceScreen = "Dashboard";
        last.connectionInitiatedBy = "User";
        last.server = inventory::Server::make(name + "-id", type, "DE", name);
        last.nasIdentifier = std::move(nasIdentifier);
        foundation::setEncodedLastConnection(
            *defaults, last, QString::fromLatin1(foundation::AppPreferenceKeys::kLastConnection));
    }

    std::shared_ptr<RecordingAlertPresenter> presenter;
    AlertEnvironment env;
    QStringList actions;
    std::vector<std::function<void()>> scheduled;
    int vpnStatus = 0;
    bool startSucceeds = true;
    // Empty means connect completes without an error.
    std::optional<Error> connectError;
};

} // namespace vorlan::ui::testing
