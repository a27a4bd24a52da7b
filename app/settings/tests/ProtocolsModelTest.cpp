// The protocol-change rules: every row of status × stored protocol × last
// connection × server type, with what is stored, shown and dialled; the
// re-dial's error dialogs; the extension-status fold.
#include "app/foundation/AppPreferences.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "app/foundation/Localized.h"
#include "app/foundation/analytics/EventTracking.h"
#include "app/settings/ProtocolsModel.h"
#include "app/vpn/Kyrel.h"
#include "platform/NotificationCenter.h"
#include "sdk/KyrelManager.h"

#include <QWidget>
#include <gtest/gtest.h>

namespace vorlan::settings {
namespace {

using foundation::VPNProtocol;
using inventory::ServerType;

// Keeps the names of tracked events in order and drops their properties, so a test can check that
// an event was sent but not what it carried.
class RecordingTracking : public analytics::EventTracking {
public:
    void setGeolocateByIP(bool) override {}
    bool geolocateByIP() const override { return false; }
    void time(const QString &) override {}
    void track(const QString &event, const std::optional<analytics::Properties> &) override { events << event; }
    void identify(const QString &, bool, std::function<void()>) override {}
    void registerSuperProperties(const analytics::Properties &) override {}
    void clearStoredProperties() override {}
    void reset(std::function<void()> completion) override {
        // The completion runs before reset returns, so a caller waiting on it goes on at once; the
        // test guards calling an empty std::function, which would throw.
        if (completion) completion();
    }
    void flush() override {}
    QStringList events;
};

// Stands in for the pane: it records what the model tells it to show and supplies the window that
// sheets hang on. Without a window set it returns null, which the confirm test uses on purpose.
struct Delegate : ProtocolsModelDelegate {
    void didUpdateProtocol(VPNProtocol p) override { shown.push_back(p); }
    QWidget *sheetWindow() const override { return window; }
    // A list rather than the last value, so the table can also tell that the pane was told exactly
    // once.
    std::vector<VPNProtocol> shown;
    QWidget *window = nullptr;
};

// Picks the record that storeLast writes. None leaves the store without a last connection;
// CountryUdpOnly is a Country server whose protocol list holds UDP alone.
enum class Last { None, Country, City, Dedicated, Fastest, Shortcut, CountryUdpOnly };
enum class Answer { None, Confirm, Decline };

// One model wired to an in-memory store, a settable status and dial functions that answer at once.
// The environment's lambdas capture `this`, so a Fixture must stay where it was built; the table
// tests build a new one for each row so nothing leaks between rows.
struct Fixture {
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    std::shared_ptr<foundation::PreservedPreferences> preserved;
    std::shared_ptr<foundation::AppPreferences> app;
    std::shared_ptr<RecordingTracking> tracking = std::make_shared<RecordingTracking>();
    std::shared_ptr<ui::RecordingAlertPresenter> alerts = std::make_shared<ui::RecordingAlertPresenter>();
    int status = sdk::StatusDisconnected;
    QStringList dialled; // "country", "city", "dedicated", "smart"
    QStringList popups;
    // Handed to the completion of whichever dial runs; empty means the dial succeeded.
    std::optional<Error> dialError;
    std::unique_ptr<ProtocolsModel> model;
    Delegate delegate;
    QWidget window;

    Fixture() {
        // Replaces the process-wide standard defaults, so each new Fixture also drops what the
        // previous one stored there.
        platform::UserDefaults::setStandard(defaults);
        // Written before User and PreservedPreferences are built on these defaults, so both start
        // with a VPN user name in place.
        defaults->setString(QString::fromLatin1(foundation::UserKeys::kVpnUsername), QStringLiteral("vpnuser"));
        preserved = std::make_shared<foundation::PreservedPreferences>(defaults, foundation::User(defaults));
        app = std::make_shared<foundation::AppPreferences>(defaults);
        ProtocolsEnvironment env;
        // Reads the member at call time, so a test may set `status` after the model exists.
        env.vpnStatus = [this] { return status; };
        // Ignores the delay and runs the block in place. Together with the immediate dial
        // completion, this means the whole flow has finished when changeProtocol or answerLast
        // returns.
        env.after = [](std::chrono::milliseconds, ProtocolsEnvironment::Block block) { block(); };
        // Makes one dial function per kind, differing only in the label it records. Each also
        // checks the request: storeLast saves the screen as "Location", so seeing
        // "ConnectionProtocol" here proves the model rewrote that field before dialling.
        auto dial = [this](const char *kind) {
            return [this, kind](const foundation::LastConnection &request, ProtocolsEnvironment::Completion done) {
                EXPECT_EQ(request.selectedInterfaceScreen, QStringLiteral("ConnectionProtocol"));
                EXPECT_EQ(request.connectionInitiatedBy, QStringLiteral("User"));
                dialled << QString::fromLatin1(kind);
                done(dialError);
            };
        };
        env.connectToCountry = dial("country");
        env.connectToCity = dial("city");
        env.connectToDedicatedIP = dial("dedicated");
        env.connectSmart = dial("smart");
        env.alerts = alerts;
        env.showDedicatedProtocolNotSupported = [this](const QString &title) { popups << title; };
        env.makeTracker = [this] {
            return std::make_shared<analytics::EventTracker>(tracking, app, preserved, QStringLiteral("1"));
        };
        model = std::make_unique<ProtocolsModel>(preserved, app, env.makeTracker(), env);
        // The window is set before the model gets the delegate, so a sheet can be anchored from
        // the first call on.
        delegate.window = &window;
        model->setDelegate(&delegate);
    }

    // Call this before changeProtocol or confirmReconnect, which need the stored record. For None
    // it returns early and leaves the key unset, rather than storing an empty record.
    void storeLast(Last last) {
        if (last == Last::None) return;
        ServerType type = ServerType::Country;
        if (last == Last::City) type = ServerType::City;
        if (last == Last::Dedicated) type = ServerType::DedicatedIp;
        if (last == Last::Fastest) type = ServerType::FastestServer;
        if (last == Last::Shortcut) type = ServerType::Shortcut;
        auto server = inventory::Server::make(QStringLiteral("de"), type, QStringLiteral("DE"), QStringLiteral("Germany"));
        // Narrows the server to UDP, so choosing TCP takes the "not supported" message instead of
        // the plain reconnect one.
        if (last == Last::CountryUdpOnly) server->protocols = QList<int>{int(VPNProtocol::UDP)};
        foundation::LastConnection record;
        record.selectedInterface = QStringLiteral("List");
        record.connectVia = QStringLiteral("Country");
        record.selectedInterfaceScreen = QStringLiteral("Location");
        record.connectionInitiatedBy = QStringLiteral("User");
        record.server = server;
        foundation::setEncodedLastConnection(*defaults, record,
                                             QString::fromLatin1(foundation::AppPreferenceKeys::kLastConnection));
    }
};

// One row of the table: the fields down to `answer` set the scene, and those from `sheetMessage`
// on are what must follow.
struct ChangeRow {
    const char *name;
    int status;
    VPNProtocol stored;
    bool automatic;
    Last last;
    VPNProtocol chosen;
    // Used only when a sheet is expected; rows without one carry None.
    Answer answer;
    // expected
    const char *sheetMessage; // nullptr: no sheet
    // True when a dedicated IP turns the chosen protocol down; nothing is stored or dialled then.
    bool dedicatedPopup;
    VPNProtocol storedAfter;
    // Empty would expect no call at all; a value expects exactly one call with that protocol.
    std::optional<VPNProtocol> paneShows; // last didUpdateProtocol
    // Compared with all recorded dials joined by commas, so a second dial would read
    // "country,country" and fail the row.
    const char *dialled;                  // "" none
};

// Runs each row from a clean store to its final state. Taking "declined keeps the stored
// protocol": UDP is stored, TCP is chosen while connected, the sheet appears, the second button is
// pressed, and UDP is still stored, shown again to the pane, with no dial.
TEST(ProtocolsModelTest, ProtocolChangeTable) {
    constexpr auto Tcp = VPNProtocol::TCP, Udp = VPNProtocol::UDP, Ike = VPNProtocol::IKEv2,
                   IPSec = VPNProtocol::IPSec, Wg = VPNProtocol::WireGuard;
    const char *reconnect = "alert.protocol.change.reconnect.message";
    const char *unsupported = "alert.protocol.change.reconnect.not.supported.message";
    // The first three rows show that only the connected status asks first. The connected rows then
    // vary the last connection, which decides both the dial function and whether the protocol is
    // allowed; fastest server and shortcut share the "smart" dial. The last row has automatic on
    // and picks the protocol already stored, so nothing is asked or dialled.
    const ChangeRow rows[] = {
        {"disconnected stores at once", sdk::StatusDisconnected, Udp, false, Last::Country, Tcp, Answer::None, nullptr,
         false, Tcp, Tcp, ""},
        {"connecting stores at once", sdk::StatusConnecting, Udp, false, Last::Country, Tcp, Answer::None, nullptr,
         false, Tcp, Tcp, ""},
        {"paused stores at once", sdk::StatusPaused, Udp, false, Last::Country, Tcp, Answer::None, nullptr, false,
         Tcp, Tcp, ""},
        {"connected, same protocol: no sheet", sdk::StatusConnected, Udp, false, Last::Country, Udp, Answer::None,
         nullptr, false, Udp, Udp, ""},
        {"connected country, confirmed", sdk::StatusConnected, Udp, false, Last::Country, Tcp, Answer::Confirm,
         reconnect, false, Tcp, Tcp, "country"},
        {"connected city, confirmed", sdk::StatusConnected, Udp, false, Last::City, Tcp, Answer::Confirm, reconnect,
         false, Tcp, Tcp, "city"},
        {"connected dedicated, TCP confirmed", sdk::StatusConnected, Udp, false, Last::Dedicated, Tcp,
         Answer::Confirm, reconnect, false, Tcp, Tcp, "dedicated"},
        {"connected fastest server is dialled again", sdk::StatusConnected, Udp, false, Last::Fastest, Tcp,
         Answer::Confirm, reconnect, false, Tcp, Tcp, "smart"},
        {"connected shortcut is dialled again", sdk::StatusConnected, Udp, false, Last::Shortcut, Ike,
         Answer::Confirm, reconnect, false, Ike, Ike, "smart"},
        {"declined keeps the stored protocol", sdk::StatusConnected, Udp, false, Last::Country, Tcp, Answer::Decline,
         reconnect, false, Udp, Udp, ""},
        {"location without the protocol", sdk::StatusConnected, Udp, false, Last::CountryUdpOnly, Tcp,
         Answer::Confirm, unsupported, false, Tcp, Tcp, "country"},
        {"no last connection: pane shows stored", sdk::StatusConnected, Udp, false, Last::None, Tcp, Answer::None,
         nullptr, false, Udp, Udp, ""},
        {"dedicated IP refuses IPSec", sdk::StatusConnected, Udp, false, Last::Dedicated, IPSec, Answer::None,
         nullptr, true, Udp, Udp, ""},
        {"dedicated IP refuses WireGuard", sdk::StatusConnected, Udp, false, Last::Dedicated, Wg, Answer::None,
         nullptr, true, Udp, Udp, ""},
        {"automatic with the same title stops", sdk::StatusConnected, IPSec, true, Last::Country, IPSec,
         Answer::None, nullptr, false, IPSec, IPSec, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        f.preserved->setAutomaticProtocol(row.automatic);
        f.preserved->setSelectedProtocol(row.stored);
        f.storeLast(row.last);
        f.status = row.status;
        f.model->changeProtocol(row.chosen);
        if (row.sheetMessage) {
            // Asserted, not expected, because `back()` on an empty list is undefined. A failure
            // here ends the whole test, so later rows do not run.
            ASSERT_EQ(f.alerts->requests.size(), 1u);
            const auto &request = f.alerts->requests.back().request;
            EXPECT_EQ(request.message, foundation::localized(row.sheetMessage));
            EXPECT_EQ(request.window, &f.window);
            // Looks at the store while the sheet is still open; after the answer the difference
            // could no longer be seen.
            EXPECT_EQ(f.preserved->selectedProtocol(), row.stored) << "nothing is stored before the answer";
            EXPECT_TRUE(f.tracking->events.contains(QStringLiteral("app_view_protocol_switch_reconnect_popup")));
            // The first button confirms and the second declines. Storing and dialling happen
            // inside this call, so the checks below need no waiting.
            f.alerts->answerLast(row.answer == Answer::Confirm ? ui::kAlertFirstButton : ui::kAlertSecondButton);
        } else {
            EXPECT_TRUE(f.alerts->requests.empty());
        }
        EXPECT_EQ(!f.popups.isEmpty(), row.dedicatedPopup);
        EXPECT_EQ(f.preserved->selectedProtocol(), row.storedAfter);
        // Refused and declined rows expect a call too: the pane is told the stored protocol, so
        // that its selection goes back to it.
        ASSERT_EQ(f.delegate.shown.size(), row.paneShows ? 1u : 0u);
        if (row.paneShows) EXPECT_EQ(f.delegate.shown.back(), *row.paneShows);
        EXPECT_EQ(f.dialled.join(QLatin1Char(',')), QString::fromLatin1(row.dialled));
    }
}

TEST(ProtocolsModelTest, ConfirmCallsItsCompletionOnceOnEveryPath) {
    // The pane's automatic switch waits on this completion: it must hear an
    // answer even when no sheet can be shown.
    for (bool withWindow : {true, false}) {
        Fixture f;
        f.status = sdk::StatusConnected;
        f.preserved->setAutomaticProtocol(false);
        f.storeLast(Last::Country);
        if (!withWindow) f.delegate.window = nullptr;
        int calls = 0;
        // Starts as true so that the final check proves the callback passed false, rather than
        // that it never ran.
        bool confirmed = true;
        f.model->confirmReconnect(VPNProtocol::TCP, [&](bool yes) {
            ++calls;
            confirmed = yes;
        });
        // With no window nobody can answer, so the model must report "no" by itself. The count of
        // one catches both a lost answer and a doubled one.
        if (withWindow) f.alerts->answerLast(ui::kAlertSecondButton);
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(confirmed);
    }
}

// Confirms a change from UDP to TCP whose dial then fails, and checks which dialog follows. The
// text of the error must reach the user in the dialog's title or its message; either place passes.
TEST(ProtocolsModelTest, RedialErrorsAlwaysSayWhatHappened) {
    struct Row {
        QString domain;
        int code;
        const char *dialog; // nullptr: none
    } rows[] = {
        {QStringLiteral("KyrelSDK"), 5129, "showErrorWithLink"},
        {QStringLiteral("Connection"), -1001, "showErrorWithLink"},
        {QStringLiteral("Network"), -1000, "showErrorWithLink"},
        {QStringLiteral("UserStatus"), 701, "showError"},
        {QStringLiteral("KyrelSDK"), 5003, "showError"},
        {QString::fromLatin1(vpn::ConnectErrors::kFacadeDomain), vpn::ConnectErrors::kProtocolNotActivated, nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.code);
        Fixture f;
        f.status = sdk::StatusConnected;
        f.preserved->setAutomaticProtocol(false);
        f.preserved->setSelectedProtocol(VPNProtocol::UDP);
        f.storeLast(Last::Country);
        // Must be set before the sheet is answered, because the answer starts the dial and the
        // dial reports this error at once.
        f.dialError = Error{row.domain, row.code, QStringLiteral("what went wrong")};
        f.model->changeProtocol(VPNProtocol::TCP);
        f.alerts->answerLast(ui::kAlertFirstButton);
        // Two requests are the reconnect sheet and then the error dialog; one is the sheet alone,
        // as for the protocol-not-activated error, which stays silent.
        ASSERT_EQ(f.alerts->requests.size(), row.dialog ? 2u : 1u);
        if (row.dialog) {
            EXPECT_EQ(f.alerts->requests.back().request.identifier, QString::fromLatin1(row.dialog));
            const auto &r = f.alerts->requests.back().request;
            EXPECT_TRUE(r.title.contains(QStringLiteral("what went wrong")) ||
                        r.message.contains(QStringLiteral("what went wrong")));
        }
    }
}

// Checks that a confirmed change announces the stored server as well as dialling it. "Germany" is
// the name storeLast gives its server, so the posted object must come from the last connection.
TEST(ProtocolsModelTest, RedialPostsTheRequestWithTheServer) {
    Fixture f;
    f.status = sdk::StatusConnected;
    f.preserved->setAutomaticProtocol(false);
    f.storeLast(Last::Fastest);
    QString posted;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("KyrelVPNConnectionRequestedNotification"), [&](const platform::Notification &n) {
            // The object is read by type: if it is no ServerPtr, `posted` stays empty and the
            // comparison below fails.
            if (const auto *server = n.objectAs<inventory::ServerPtr>()) posted = (*server)->name();
        });
    f.model->changeProtocol(VPNProtocol::TCP);
    f.alerts->answerLast(ui::kAlertFirstButton);
    EXPECT_EQ(posted, QStringLiteral("Germany"));
    EXPECT_EQ(f.dialled, QStringList{QStringLiteral("smart")});
}

// Two stored extension states become one. Both must be 1 to count as installed; a 4 on either side
// wins over the rest, then 3, then 2. So 3 and 2 give UserApprovalRequired, and values such as 7
// or -1 give NotInstalled.
TEST(ProtocolsModelTest, ExtensionStatusFold) {
    using S = SystemExtensionStatus;
    struct Row {
        qint64 openVPN, wireGuard;
        S expected;
        // With 4 on both sides the OpenVPN code, 11, is reported; 22 appears only when WireGuard
        // alone has failed.
        qint64 errorCode;
    } rows[] = {
        {1, 1, S::Installed, 0},          {1, 0, S::NotInstalled, 0},  {0, 1, S::NotInstalled, 0},
        {4, 2, S::Error, 11},             {2, 4, S::Error, 22},        {3, 2, S::UserApprovalRequired, 0},
        {2, 1, S::RebootRequired, 0},     {7, 1, S::NotInstalled, 0},  {-1, 1, S::NotInstalled, 0},
        {4, 4, S::Error, 11},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(QStringLiteral("%1/%2").arg(row.openVPN).arg(row.wireGuard).toStdString());
        Fixture f;
        f.defaults->setInteger(QString::fromLatin1(foundation::AppPreferenceKeys::kOpenVPNSystemExtensionStatus),
                               row.openVPN);
        f.defaults->setInteger(QString::fromLatin1(foundation::AppPreferenceKeys::kWgSystemExtensionStatus),
                               row.wireGuard);
        // Both codes are stored for every row, so an expected 0 proves that a code is reported
        // only in the Error state.
        f.defaults->setInteger(QString::fromLatin1(foundation::AppPreferenceKeys::kOpenVPNSystemExtensionErrorCode),
                               11);
        f.defaults->setInteger(QString::fromLatin1(foundation::AppPreferenceKeys::kWgSystemExtensionErrorCode), 22);
        EXPECT_EQ(f.model->systemExtensionStatus(), row.expected);
        EXPECT_EQ(f.model->systemExtensionErrorCode(), row.errorCode);
    }
}

} // namespace
} // namespace vorlan::settings
