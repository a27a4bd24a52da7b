// The dialog catalogue: every dialog's texts, buttons, style and theme colour,
// and what each answer handler does per answer code.
#include "app/foundation/Localized.h"
#include "app/ui/tests/AlertFixture.h"
#include "app/vpn/KyrelTypes.h"
#include "platform/NotificationCenter.h"

#include <QWidget>

namespace vorlan::ui::testing {
namespace {

using inventory::ServerType;

// One row per dialog: show opens it, and the fields from title on are what the recorded request
// must hold. The name labels a failure and, for restartFailed, also decides the expected modality.
// An empty button list means that the request itself carries none; WidgetAlertPresenter then adds
// an OK button of its own.
struct TextCase {
    const char *name;
    std::function<void(AlertTest &, Alert &)> show;
    QString title;
    QString message;
    QStringList buttons;
    AlertStyle style;
    bool themed;
};

// No translation is loaded here, so every key shows as itself.
const std::vector<TextCase> &textCases() {
    // Built on first use and kept for the whole run. The lambdas capture nothing and get the
    // running test and its Alert as arguments, so the table holds no reference to a fixture that
    // is already gone.
    static const std::vector<TextCase> cases{
        {"error",
         [](AlertTest &, Alert &a) { a.showError("T", "M"); },
         "T",
         "M",
         {},
         AlertStyle::Critical,
         false},
        {"info",
         [](AlertTest &, Alert &a) { a.showInfo("T", "M"); },
         "T",
         "M",
         {"ok"},
         AlertStyle::Informational,
         true},
        {"sessionExpired",
         [](AlertTest &, Alert &a) { a.showSessionExpired({}); },
         "Your session is expired. Please login again",
         "",
         {"Ok"},
         AlertStyle::Informational,
         true},
        {"passwordChanged",
         [](AlertTest &t, Alert &a) { a.showPasswordChanged(foundation::AppScreen::Dashboard, t.tracker()); },
         "alert.password.changed.title",
         "alert.password.changed.message",
         {"alert.password.changed.button.one", "alert.password.changed.button.two"},
         AlertStyle::Informational,
         true},
        {"killSwitchUTC",
         [](AlertTest &t, Alert &a) { a.showKillSwitchUnableToConnect(nullptr, {}, t.tracker()); },
         "alert.iks.UTC.title",
         "alert.iks.UTC.message",
         {"alert.iks.UTC.button.one", "alert.iks.UTC.button.two"},
         AlertStyle::Warning,
         true},
        {"dedicatedIPInUse",
         [](AlertTest &, Alert &a) { a.showDedicatedIPInUse({}); },
         "ip.in.use",
         "dedicated.ip.kill.session.warning",
         {"kill.session", "no"},
         AlertStyle::Informational,
         true},
        {"characterLimit",
         [](AlertTest &, Alert &a) { a.showCharacterLimitExceeded(); },
         "warning",
         "character.limit.exceeded.messsage",
         {"ok"},
         AlertStyle::Informational,
         true},
        {"logoutWarning",
         [](AlertTest &t, Alert &a) {
             // The text depends on stored state: with the kill switch on it is "quit.warning", and
             // with it off it follows the connection status, which
             // LogoutWarningSaysWhatLoggingOutEnds goes through.
             t.preferences()->setEnableIKS(true);
             a.showLogoutWarning();
         },
         "caution",
         "quit.warning",
         {"yes", "no"},
         AlertStyle::Informational,
         true},
        {"dataStoreUpgraded",
         [](AlertTest &, Alert &a) { a.showDataStoreUpgraded(); },
         "data.store.version.upgraded.alert.title",
         "data.store.version.upgraded.alert.message",
         {},
         AlertStyle::Informational,
         false},
        {"rateOnStore",
         [](AlertTest &t, Alert &a) { a.showRateOnStore(true, t.preferences(), t.tracker()); },
         "alert.rate.on.store.title",
         "alert.rate.on.store.message",
         {"alert.rate.on.store.button.one", "alert.rate.on.store.button.two",
          "alert.rate.on.store.button.three"},
         AlertStyle::Informational,
         false},
        {"changeLocation",
         [](AlertTest &, Alert &a) {
             // Only the texts are checked here, and they do not contain the server's name; what
             // the answers do with the server is covered by the change rows of answerCases.
             a.showChangeLocation(inventory::Server::make("fr", ServerType::Country, "FR", "France"),
                                  vpn::ConnectVia::Country, vpn::SelectedInterfaceScreen::Location,
                                  vpn::ConnectionInitiatedBy::User, vpn::SelectedInterface::List);
         },
         "coc.alert.title",
         "coc.alert.message",
         {"coc.alert.button.one", "coc.alert.button.two"},
         AlertStyle::Informational,
         true},
        {"subscriptionRequired",
         [](AlertTest &, Alert &a) { a.showSubscriptionRequired(); },
         "user.subscription.required",
         "no.paid.user",
         {"user.subscription.buy", "cancel"},
         AlertStyle::Informational,
         true},
        {"accountExpired",
         [](AlertTest &, Alert &a) { a.showAccountExpired(); },
         "user.expire.popup.title",
         "user.subscription.expired.message",
         {"renew.now", "cancel"},
         AlertStyle::Informational,
         true},
        {"ticketSubmitted",
         [](AlertTest &, Alert &a) { a.showTicketSubmitted("4711"); },
         "submit.ticket.popup.title",
         "submit.ticket.popup.message 4711",
         {"ok"},
         AlertStyle::Informational,
         true},
        {"dedicatedProtocol",
         [](AlertTest &t, Alert &a) {
             // The protocol is set first because its name ends the message: the key, a space and
             // "WireGuard". Another stored protocol would make the expected text fail.
             auto p = t.preferences();
             p->setSelectedProtocol(foundation::VPNProtocol::WireGuard);
             a.showDedicatedProtocolNotSupported(*p, {});
         },
         "alert.dedicated.protocol.not.supported.title",
         "alert.dedicated.protocol.not.supported.message WireGuard",
         {"alert.dedicated.protocol.button.one", "alert.dedicated.protocol.button.two"},
         AlertStyle::Informational,
         true},
        {"clearPreferencesConnected",
         [](AlertTest &, Alert &a) { a.showClearPreferencesConnected(); },
         "clear.preference.alert.connected.title",
         "clear.preference.alert.connected.message",
         {"clear.preference.alert.connected.button.one"},
         AlertStyle::Warning,
         false},
        {"restartFailed",
         [](AlertTest &, Alert &a) { a.showRestartFailed(); },
         "alert.title.restartFailed",
         "alert.message.restartFailed",
         {"button.ok"},
         AlertStyle::Critical,
         true},
        {"migrateConsent",
         [](AlertTest &t, Alert &a) {
             // The completion can stay empty, since this table gives no answer to the dialog.
             a.showMigrateConsentFailed(foundation::AppScreen::Login, t.makeAuthentication(), {});
         },
         "alert.title.pardon",
         "migrate.consent.failed",
         {"proceed", "logout"},
         AlertStyle::Informational,
         true},
    };
    return cases;
}

// Runs each row of textCases against a fresh Alert and compares the one request it made, field by
// field. No answer is given, so the handlers stay untested here; EachAnswerHasItsEffect does that.
// A new dialog needs a row in textCases to be covered by this test.
TEST_F(AlertTest, EachDialogShowsItsTextsButtonsAndStyle) {
    for (const TextCase &c : textCases()) {
        SCOPED_TRACE(c.name);
        // The rows share one presenter, so the requests of the row before must go, or the count
        // below would include them.
        presenter->requests.clear();
        Alert a = alert();
        c.show(*this, a);
        // An assertion rather than an expectation, because lastRequest() needs a request to read.
        // A failure here ends the test, and the remaining rows do not run.
        ASSERT_EQ(presenter->requests.size(), 1u);
        const AlertRequest &r = lastRequest();
        EXPECT_EQ(r.title, c.title);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.buttons, c.buttons);
        EXPECT_EQ(r.style, c.style);
        EXPECT_EQ(r.themedFirstButton, c.themed);
        // The restart failure is the one dialog of the table that must block the whole
        // application; the others must not ask for that.
        EXPECT_EQ(r.applicationModal, QString(c.name) == "restartFailed");
    }
}

// Both account dialogs have two buttons with one account and three with two. Each row stores its
// accounts and reason, shows the expiry dialog, checks it, then shows the disabled dialog with the
// same accounts. The expiry text is the account's own reason if there is one, otherwise the
// general message.
TEST_F(AlertTest, AccountDialogsGrowWithSeveralAccounts) {
    auto prefs = preferences();
    auto user = makeUser();
    user->setExpiryReason(QString());
    // With two accounts the text gets an addition. As keys show as themselves here, "Card
    // declined" and "expiry.message.addition" appear joined, without a space between them.
    struct Case {
        int accounts;
        std::optional<QString> reason;
        QString expiredMessage;
        int buttons;
    } cases[] = {
        {1, std::nullopt, "user.expire.message", 2},
        {1, QString(""), "user.expire.message", 2}, // empty counts as absent
        {1, QString("Card declined"), "Card declined", 2},
        {2, QString("Card declined"), "Card declinedexpiry.message.addition", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.accounts);
        QList<account::VPNAccount> list;
        // Gives the accounts different names: a count of 2 makes vpn0 and vpn1.
        for (int i = 0; i < c.accounts; ++i)
            list << account(QStringLiteral("vpn%1").arg(i));
        prefs->setVpnAccounts(list);
        user->setExpiryReason(c.reason);
        presenter->requests.clear();
        alert().showAccountExpiredWithReason(*user, *prefs, ExpiryVia::Connect, tracker());
        EXPECT_EQ(lastRequest().message, c.expiredMessage);
        EXPECT_EQ(lastRequest().buttons.size(), c.buttons);
        // This adds a second request, which lastRequest() returns from here on, so the checks of
        // the expiry dialog have to come before it.
        alert().showAccountDisabled(prefs);
        EXPECT_EQ(lastRequest().buttons.size(), c.buttons);
        // The extra button must come last, so the first two keep their places and their answer
        // codes.
        EXPECT_EQ(lastRequest().buttons.last(),
                  c.buttons == 3 ? "user.disable.popup.button.three" : "user.disable.popup.button.two");
    }
    // Looks at the newest of the expiry events tracked in the loop; the property "via" must carry
    // the ExpiryVia::Connect passed above, as text.
    const auto *shown = tracking->last("app_expiry_popup_shown");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->properties.value("via").toString(), "connect");
}

// Of the five codes only 1000 and 1001 reach the callback, as true and false. A third button, the
// stop code and 0 call nothing, so a dialog that ends without a choice is not taken as a "no".
TEST_F(AlertTest, MapYesNoResponseCallsOnlyForTheTwoButtons) {
    QList<bool> answers;
    auto answer = Alert::mapYesNoResponse([&](bool yes) { answers << yes; });
    for (int code : {1000, 1001, 1002, kAlertStopResponse, 0})
        answer(code);
    EXPECT_EQ(answers, (QList<bool>{true, false}));
}

// --- answer handlers ---

struct AnswerCase {
    const char *name;
    // Puts stored data or vpnStatus in place. It runs after the reset between rows and before the
    // Alert is made.
    std::function<void(AlertTest &)> arrange;
    std::function<void(AlertTest &, Alert &)> show;
    // The codes follow the order of the buttons: 1000 is the first, 1001 the second and 1002 the
    // third. kAlertStopResponse stands for a dialog that ended without a button.
    int response;
    QStringList actions; // after the scheduled work ran
    // The event list is cleared before show runs, so an event tracked by merely showing the dialog
    // belongs here too, ahead of those of the answer.
    QStringList events;  // analytics events after the dialog was shown
};

// The steps that several rows need are named once and copied into the rows. The ones that record a
// callback take the fixture by reference, which holds because the test answers the dialog while
// that fixture is alive.
const std::vector<AnswerCase> &answerCases() {
    static const auto none = [](AlertTest &) {};
    // Stores the connection that the switch-server dialog goes back to; its name returns in the
    // expected "connect:Germany:SwitchServer:User".
    static const auto countryLast = [](AlertTest &t) {
        t.storeLastConnection(ServerType::Country, "Germany", "nas-7");
    };
    // The callback writes into the same list as the other actions, so the rows can check that the
    // countdown stops before the reconnect or the lifting of the block.
    static const auto showKillSwitch = [](AlertTest &t, Alert &a) {
        a.showKillSwitchUnableToConnect(
            nullptr, [&t] { t.actions << "stopCountdown"; }, t.tracker());
    };
    static const auto showSwitch = [](AlertTest &t, Alert &a) { a.showSwitchServer(t.tracker()); };
    static const auto showChange = [](AlertTest &, Alert &a) {
        // The recorded "connect:France:List:User" joins the server's name, the selected interface
        // and who started the connection, so changing these arguments changes the expected rows.
        a.showChangeLocation(inventory::Server::make("fr", ServerType::Country, "FR", "France"),
                             vpn::ConnectVia::Country, vpn::SelectedInterfaceScreen::Location,
                             vpn::ConnectionInitiatedBy::User, vpn::SelectedInterface::List);
    };
    static const auto showChangeToDedicated = [](AlertTest &, Alert &a) {
        auto dip = inventory::Server::make("dip", ServerType::DedicatedIp, "US", "My IP");
        // The address is set on the server apart from make(); the recorded action names the server
        // "My IP" and the DedicatedIp interface, not the address.
        dip->ip = "203.0.113.9";
        a.showChangeLocation(dip, vpn::ConnectVia::DedicatedIp, vpn::SelectedInterfaceScreen::Location,
                             vpn::ConnectionInitiatedBy::User, vpn::SelectedInterface::DedicatedIp);
    };
    // The current connection ends either way, so these must dial too.
    static const auto showChangeToFastest = [](AlertTest &, Alert &a) {
        // Goes through SmartConnect rather than Country, yet the recorded action still names the
        // List interface, since that is a separate argument.
        a.showChangeLocation(inventory::Server::make("de", ServerType::FastestServer, "DE", "Fastest"),
                             vpn::ConnectVia::SmartConnect, vpn::SelectedInterfaceScreen::Location,
                             vpn::ConnectionInitiatedBy::User, vpn::SelectedInterface::List);
    };
    static const auto showChangeToShortcut = [](AlertTest &, Alert &a) {
        // A shortcut is dialled by its own name, "Streaming", with the same ending of the old
        // connection and the same delay as for a country.
        a.showChangeLocation(inventory::Server::make("sc", ServerType::Shortcut, "US", "Streaming"),
                             vpn::ConnectVia::Country, vpn::SelectedInterfaceScreen::Location,
                             vpn::ConnectionInitiatedBy::User, vpn::SelectedInterface::List);
    };
    static const auto showUserInfo = [](AlertTest &t, Alert &a) {
        // The first button calls the retry callback and the second logs out. Each path tracks its
        // own event after the one for the failure.
        a.showUserInfoFailed(foundation::AppScreen::Login, Error{"api", 500, "down"}, t.makeAuthentication(),
                             [&t] { t.actions << "retry"; });
    };
    static const auto showPassword = [](AlertTest &t, Alert &a) {
        // Must give the same actions and events as the user info dialog, though it is another
        // dialog with another error; the password rows repeat those lists.
        a.showVPNPasswordFailed(foundation::AppScreen::Dashboard, Error{"api", 7, "bad"},
                                t.makeAuthentication(), [&t] { t.actions << "retry"; });
    };
    static const auto showMigrate = [](AlertTest &t, Alert &a) {
        // The flag tells the caller whether the user logged out: proceeding gives false, and
        // logging out gives true, after the logout action itself.
        a.showMigrateConsentFailed(foundation::AppScreen::Login, t.makeAuthentication(), [&t](bool out) {
            t.actions << (out ? "completion:true" : "completion:false");
        });
    };
    // With two accounts the disabled dialog has a third button. The row using this presses the
    // second one, which must do nothing.
    static const auto twoAccounts = [](AlertTest &t) {
        t.preferences()->setVpnAccounts({AlertTest::account("a"), AlertTest::account("b")});
    };
    static const auto showDisabled = [](AlertTest &t, Alert &a) { a.showAccountDisabled(t.preferences()); };
    // This dialog tracks its event whichever button is pressed; the renew and the close row expect
    // the same event list.
    static const auto showExpiredReason = [](AlertTest &t, Alert &a) {
        a.showAccountExpiredWithReason(*t.makeUser(), *t.preferences(), ExpiryVia::Connect, t.tracker());
    };
    // Actions are listed in the order they must happen. "schedule:1000" records a delay of 1000
    // ms, and the entry after it is the delayed work. In the change rows the status set by arrange
    // decides how the old connection ends: 3 gives disconnectVPN, 2 gives cancelVPN and 5 gives
    // neither, yet all of them connect to France afterwards. The stop rows show that an ended
    // kill-switch dialog still stops its countdown, while an ended rating dialog tracks nothing.
    static const std::vector<AnswerCase> cases{
        // Kill switch: the countdown always stops; 1000 reconnects, 1001 lifts the block.
        {"iks reconnect", none, showKillSwitch, 1000, {"stopCountdown", "reconnectVPN"}, {}},
        {"iks resume",
         none,
         showKillSwitch,
         1001,
         {"stopCountdown", "disableFirewall"},
         {"app_resume_internet_iks"}},
        {"iks countdown ended", none, showKillSwitch, kAlertStopResponse, {"stopCountdown"}, {}},
        // Cancel connection.
        {"cancel yes",
         none,
         [](AlertTest &t, Alert &a) { a.showCancelConnection(t.tracker()); },
         1000,
         {"disableFirewall", "cancelVPN", "clearConnected"},
         {"app_resume_internet_iks"}},
        {"cancel no",
         none,
         [](AlertTest &t, Alert &a) { a.showCancelConnection(t.tracker()); },
         1001,
         {},
         {}},
        // Switch server.
        {"switch accept",
         countryLast,
         showSwitch,
         1000,
         {"connect:Germany:SwitchServer:User"},
         {"app_view_switch_server_popup", "app_accept_switch_server_popup"}},
        {"switch cancel",
         countryLast,
         showSwitch,
         1001,
         {},
         {"app_view_switch_server_popup", "app_cancel_switch_server_popup"}},
        {"switch without last",
         none,
         showSwitch,
         1000,
         {},
         {"app_view_switch_server_popup", "app_accept_switch_server_popup"}},
        {"switch fastest dials the fastest server again",
         [](AlertTest &t) { t.storeLastConnection(ServerType::FastestServer, "Fastest", "n"); },
         showSwitch,
         1000,
         {"connect:Fastest:SwitchServer:User"},
         {"app_view_switch_server_popup", "app_accept_switch_server_popup"}},
        {"switch no nas",
         [](AlertTest &t) { t.storeLastConnection(ServerType::City, "Berlin", std::nullopt); },
         showSwitch,
         1000,
         {"connect:Berlin:SwitchServer:User"},
         {"app_view_switch_server_popup", "app_accept_switch_server_popup", "app_empty_nas_identifier"}},
        // Change of location: end the current connection, connect 1.0 s later.
        {"change while connected",
         [](AlertTest &t) { t.vpnStatus = 3; },
         showChange,
         1000,
         {"disconnectVPN", "clearConnected", "schedule:1000", "connect:France:List:User"},
         {"app_view_connection_over_connection_popup", "app_accept_connection_over_connection_popup"}},
        {"change while connecting",
         [](AlertTest &t) { t.vpnStatus = 2; },
         showChange,
         1000,
         {"cancelVPN", "clearConnected", "schedule:1000", "connect:France:List:User"},
         {"app_view_connection_over_connection_popup", "app_accept_connection_over_connection_popup"}},
        {"change while paused",
         [](AlertTest &t) { t.vpnStatus = 5; },
         showChange,
         1000,
         {"schedule:1000", "connect:France:List:User"},
         {"app_view_connection_over_connection_popup", "app_accept_connection_over_connection_popup"}},
        {"change declined",
         [](AlertTest &t) { t.vpnStatus = 3; },
         showChange,
         1001,
         {},
         {"app_view_connection_over_connection_popup"}},
        {"change to dedicated IP",
         [](AlertTest &t) { t.vpnStatus = 3; },
         showChangeToDedicated,
         1000,
         {"disconnectVPN", "clearConnected", "schedule:1000", "connect:My IP:DedicatedIp:User"},
         {"app_view_connection_over_connection_popup", "app_accept_connection_over_connection_popup"}},
        {"change to the fastest server",
         [](AlertTest &t) { t.vpnStatus = 3; },
         showChangeToFastest,
         1000,
         {"disconnectVPN", "clearConnected", "schedule:1000", "connect:Fastest:List:User"},
         {"app_view_connection_over_connection_popup", "app_accept_connection_over_connection_popup"}},
        {"change to a shortcut",
         [](AlertTest &t) { t.vpnStatus = 3; },
         showChangeToShortcut,
         1000,
         {"disconnectVPN", "clearConnected", "schedule:1000", "connect:Streaming:List:User"},
         {"app_view_connection_over_connection_popup", "app_accept_connection_over_connection_popup"}},
        // Logout paths.
        {"password changed yes",
         none,
         [](AlertTest &t, Alert &a) { a.showPasswordChanged(foundation::AppScreen::Dashboard, t.tracker()); },
         1000,
         {"logout"},
         {"app_logout"}},
        {"password changed no",
         none,
         [](AlertTest &t, Alert &a) { a.showPasswordChanged(foundation::AppScreen::Dashboard, t.tracker()); },
         1001,
         {},
         {}},
        {"logout warning yes",
         none,
         [](AlertTest &, Alert &a) { a.showLogoutWarning(); },
         1000,
         {"schedule:500", "logoutConfirmed"},
         {}},
        {"logout warning no", none, [](AlertTest &, Alert &a) { a.showLogoutWarning(); }, 1001, {}, {}},
        {"user info retry",
         none,
         showUserInfo,
         1000,
         {"retry"},
         {"app_fail_fetch_user_details", "app_click_retry_fetch_user_details"}},
        {"user info ok", none, showUserInfo, 1001, {"logout"}, {"app_fail_fetch_user_details", "app_logout"}},
        {"password retry",
         none,
         showPassword,
         1000,
         {"retry"},
         {"app_fail_fetch_user_details", "app_click_retry_fetch_user_details"}},
        {"password cancel",
         none,
         showPassword,
         1001,
         {"logout"},
         {"app_fail_fetch_user_details", "app_logout"}},
        {"import token ok",
         none,
         [](AlertTest &t, Alert &a) {
             // This dialog gets no retry callback; its first button logs out, where the first
             // button of the two dialogs above tries again.
             a.showImportTokenFailed(foundation::AppScreen::Login, Error{"api", 1, "x"},
                                     t.makeAuthentication());
         },
         1000,
         {"logout"},
         {"app_fail_fetch_user_details", "app_logout"}},
        {"migrate proceed",
         none,
         showMigrate,
         1000,
         {"completion:false"},
         {"app_view_migration_popup", "app_proceed_migration"}},
        {"migrate logout",
         none,
         showMigrate,
         1001,
         {"logout", "completion:true"},
         {"app_view_migration_popup", "app_logout"}},
        // Pages.
        {"subscription buy",
         none,
         [](AlertTest &, Alert &a) { a.showSubscriptionRequired(); },
         1000,
         {"open:https://vpn.test/#account"},
         {}},
        {"subscription cancel",
         none,
         [](AlertTest &, Alert &a) { a.showSubscriptionRequired(); },
         1001,
         {},
         {}},
        {"expired renew",
         none,
         [](AlertTest &, Alert &a) { a.showAccountExpired(); },
         1000,
         {"open:https://vpn.test/?app=1#account"},
         {}},
        {"expired with reason renew",
         none,
         showExpiredReason,
         1000,
         {"open:https://vpn.test/?app=1#account"},
         {"app_expiry_popup_shown"}},
        {"expired with reason close", none, showExpiredReason, 1001, {}, {"app_expiry_popup_shown"}},
        {"disabled chat", none, showDisabled, 1000, {"open:https://op.test/chat?app=1"}, {}},
        {"disabled second", twoAccounts, showDisabled, 1001, {}, {}},
        {"refer yes",
         none,
         [](AlertTest &t, Alert &a) { a.showReferAFriend(t.preferences(), t.tracker()); },
         1000,
         {"open:https://op.test/invite?app=1"},
         {"app_refer_a_friend"}},
        {"refer no",
         none,
         [](AlertTest &t, Alert &a) { a.showReferAFriend(t.preferences(), t.tracker()); },
         1001,
         {},
         {"app_refer_a_friend"}},
        {"rate five stars",
         none,
         [](AlertTest &t, Alert &a) { a.showRateOnStore(false, t.preferences(), t.tracker()); },
         1000,
         {"open:https://op.test/review?app=1"},
         {"app_store_rating"}},
        {"rate later",
         none,
         [](AlertTest &t, Alert &a) { a.showRateOnStore(false, t.preferences(), t.tracker()); },
         1001,
         {},
         {"app_store_rating"}},
        {"rate third",
         none,
         [](AlertTest &t, Alert &a) { a.showRateOnStore(false, t.preferences(), t.tracker()); },
         1002,
         {},
         {"app_store_rating"}},
        {"rate stop",
         none,
         [](AlertTest &t, Alert &a) { a.showRateOnStore(false, t.preferences(), t.tracker()); },
         kAlertStopResponse,
         {},
         {}},
        {"dedicated in use yes",
         none,
         [](AlertTest &t, Alert &a) { a.showDedicatedIPInUse([&t] { t.actions << "kill"; }); },
         1000,
         {"kill"},
         {}},
        {"dedicated in use no",
         none,
         [](AlertTest &t, Alert &a) { a.showDedicatedIPInUse([&t] { t.actions << "kill"; }); },
         1001,
         {},
         {}},
    };
    return cases;
}

// Takes each row through the same steps: reset, arrange, show, answer, run the delayed work, then
// compare actions and events. The comparisons include the order, so a right action at the wrong
// moment fails too. The resets make the rows independent of their place in the table.
TEST_F(AlertTest, EachAnswerHasItsEffect) {
    for (const AnswerCase &c : answerCases()) {
        SCOPED_TRACE(c.name);
        // Rows leave a last connection and accounts behind. Without this, "switch without last"
        // would find the connection stored by the row before it and dial it.
        resetStores();
        tracking->events.clear();
        presenter->requests.clear();
        actions.clear();
        scheduled.clear();
        // Zero is the status of rows that set none; it has to be set before arrange, which may
        // choose another.
        vpnStatus = 0;
        env = makeEnvironment();
        // After the resets, as they would wipe what it stores, and before alert() and show, which
        // are to find it in place.
        c.arrange(*this);
        Alert a = alert();
        c.show(*this, a);
        ASSERT_EQ(presenter->requests.size(), 1u);
        presenter->answerLast(c.response);
        // Delayed work waits until it is run here, so the test needs no real second. Without this
        // call a change row would end at "schedule:1000" and lack its connect entry.
        runScheduled();
        EXPECT_EQ(actions, c.actions);
        EXPECT_EQ(eventNames(), c.events);
    }
}

// The kill switch decides first: with it on the message is "quit.warning" whatever the status.
// With it off, statuses 3 and 5 give the text about the connection and 0 gives the plain one. The
// answer has the same effect in all five rows.
TEST_F(AlertTest, LogoutWarningSaysWhatLoggingOutEnds) {
    struct Case {
        bool killSwitch;
        int status;
        const char *message;
    };
    const Case cases[] = {
        {true, 3, "quit.warning"},
        {true, 0, "quit.warning"},
        {false, 3, "logout.connected.alert.message"},
        {false, 5, "logout.connected.alert.message"}, // paused is still a connection
        {false, 0, "logout.warning.message"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.message) + " status " + std::to_string(c.status));
        presenter->requests.clear();
        actions.clear();
        // Both values are set before the dialog is shown, because the message is chosen at that
        // moment.
        preferences()->setEnableIKS(c.killSwitch);
        vpnStatus = c.status;
        alert().showLogoutWarning();
        ASSERT_EQ(presenter->requests.size(), 1u);
        EXPECT_EQ(presenter->requests[0].request.message, foundation::localized(c.message));
        // One question: the answer signs out without asking again.
        presenter->answerLast(1000);
        // The logout waits behind a delay of 500 ms; without running it the list would hold only
        // "schedule:500".
        runScheduled();
        EXPECT_EQ(actions, QStringList({"schedule:500", "logoutConfirmed"}));
        EXPECT_TRUE(presenter->requests.size() == 1u);
    }
}

// Accepting the switch puts the last server's identifier on the exclusion list. Two answers with
// "nas-7" must leave it there once, and a third, for a connection without an identifier, must not
// add an empty entry. The list therefore ends with one item after three answers.
TEST_F(AlertTest, SwitchServerKeepsTheExclusionListClean) {
    const QString key = foundation::AppPreferenceKeys::kExculdedIdentifiersForSwitchServer;
    storeLastConnection(ServerType::Country, "Germany", "nas-7");
    for (int i = 0; i < 2; ++i) {
        alert().showSwitchServer(tracker());
        presenter->answerLast(1000);
    }
    // Replaces the stored connection by one with the same name but no identifier.
    storeLastConnection(ServerType::Country, "Germany", std::nullopt);
    alert().showSwitchServer(tracker());
    presenter->answerLast(1000);
    // A missing list counts as empty here, so it fails the comparison like any other wrong
    // content.
    EXPECT_EQ(defaults->stringArrayForKey(key).value_or(QStringList{}), QStringList{"nas-7"});
    // All three answers connect; neither a repeated nor a missing identifier holds the switch
    // back.
    EXPECT_EQ(actions.count("connect:Germany:SwitchServer:User"), 3);
}

// Steps through several dialogs on one set of stores, without a reset in between. Some steps build
// on what an earlier one left, so moving or removing one can change what a later check proves.
TEST_F(AlertTest, AnswersThatDependOnStoredState) {
    // Kill switch second button without a last connection: empty interface.
    // It says the internet was resumed, which ends automatic reconnects.
    int resumed = 0;
    // Counts the posts instead of setting a flag, so an answer that posted twice would fail as
    // well.
    const auto watching = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(vpn::notifications::kInternetResumed), [&](const platform::Notification &) { ++resumed; });
    alert().showKillSwitchUnableToConnect(nullptr, {}, tracker());
    presenter->answerLast(1001);
    EXPECT_EQ(resumed, 1);
    // Asserted before use, because the next check reads through the pointer.
    ASSERT_NE(tracking->last("app_resume_internet_iks"), nullptr);
    EXPECT_EQ(tracking->last("app_resume_internet_iks")->properties.value("selected_interface").toString(),
              "");

    // Kill switch reconnect writes a new connection id.
    alert().showKillSwitchUnableToConnect(nullptr, {}, tracker());
    presenter->answerLast(1000);
    // Checks that an id was stored, not what it is.
    EXPECT_TRUE(defaults->contains(foundation::AppPreferenceKeys::kOnGoingConnectionId));

    // Logout warning turns the kill switch off before the logout.
    auto prefs = preferences();
    // Turned on first, so that finding it off afterwards shows the answer's effect and not a
    // default.
    prefs->setEnableIKS(true);
    alert().showLogoutWarning();
    presenter->answerLast(1000);
    // The delayed logout is not run in this step, so the switch must already be off when the
    // answer returns.
    EXPECT_FALSE(prefs->enableIKS());

    // Rate on store: "Remind Later" leaves the flag, the others set it.
    alert().showRateOnStore(true, prefs, tracker());
    presenter->answerLast(1001);
    // The event is tracked although the flag stays unset, so postponing the rating is recorded but
    // does not count as having rated.
    EXPECT_FALSE(prefs->ratedOnStore());
    EXPECT_EQ(tracking->last("app_store_rating")->properties.value("action").toString(), "Remind Later");
    // Belongs to the true passed when this dialog was shown; the dialog below passes false, and
    // its prompt type is not checked.
    EXPECT_EQ(tracking->last("app_store_rating")->properties.value("prompt-type").toString(), "popup");
    alert().showRateOnStore(false, prefs, tracker());
    presenter->answerLast(1000);
    // The flag was still unset after "Remind Later", so this answer is the one that set it.
    EXPECT_TRUE(prefs->ratedOnStore());

    // Refer a friend records the referral.
    alert().showReferAFriend(prefs, tracker());
    presenter->answerLast(1000);
    EXPECT_TRUE(prefs->referredAFriend());
    // The referral is kept in two places, the stored preference and the event's "referred"
    // property, and both are checked.
    EXPECT_TRUE(tracking->last("app_refer_a_friend")->properties.value("referred").toBool());

    // Clear preferences runs only for the first button.
    prefs->setEnableIKS(true);
    alert().showClearPreferences(prefs, nullptr);
    presenter->answerLast(1001);
    // The kill switch serves as the marker: it was off since the logout warning, was turned on
    // again above, and must still be on after the second button.
    EXPECT_TRUE(prefs->enableIKS());
}

// The third button posts the request for the account list only if several accounts are known when
// it is pressed, not when the dialog was shown. The first part drops from two accounts to one in
// between and expects no post. The second part keeps both and expects one post from each of the
// two dialogs.
TEST_F(AlertTest, AccountChooserIsOfferedOnlyWhileSeveralAccountsAreKnown) {
    QStringList posted;
    // Collects each post of this name, so the final count shows both that the two dialogs posted
    // and that neither did so twice.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        "ShowVPNAccountsNotification", [&](const platform::Notification &n) { posted << n.name; });
    auto prefs = preferences();
    prefs->setVpnAccounts({account("a"), account("b")});
    alert().showAccountDisabled(prefs);
    prefs->setVpnAccounts({account("a")}); // one left by the time of the answer
    // The dialog still has the third button from the time of two accounts, so this code can arrive
    // although only one account is left.
    presenter->answerLast(1002);
    EXPECT_TRUE(posted.isEmpty());

    prefs->setVpnAccounts({account("a"), account("b")});
    alert().showAccountDisabled(prefs);
    presenter->answerLast(1002);
    alert().showAccountExpiredWithReason(*makeUser(), *prefs, ExpiryVia::Connect, tracker());
    presenter->answerLast(1002);
    EXPECT_EQ(posted.size(), 2);
}

// Only two codes lead to a dialog: 701 to the expiry dialog and 533 to the disabled one. No error
// at all, 999 and -1001 leave the user alone. A dialog is recognised by its identifier, which is
// the name of the method that shows it.
TEST_F(AlertTest, ConnectErrorsRaiseOnlyTheAccountDialogs) {
    struct Case {
        std::optional<Error> error;
        QString dialog;
    } cases[] = {{std::nullopt, ""},
                 {Error{"Kyrel", 701, "expired"}, "showAccountExpiredWithReason"},
                 {Error{"Kyrel", 533, "disabled"}, "showAccountDisabled"},
                 {Error{"Kyrel", 999, "password"}, ""},
                 {Error{"Kyrel", -1001, "busy"}, ""}};
    for (const Case &c : cases) {
        // Needed for the rows without a dialog, which would otherwise find the one of the row
        // before.
        presenter->requests.clear();
        alert().showDialogForConnectError(c.error);
        // No request is turned into an empty text, so it can be compared with the empty name in
        // the table.
        EXPECT_EQ(presenter->requests.empty() ? QString() : lastRequest().identifier, c.dialog);
    }
    // The connect a dialog answer starts reports through the same road.
    connectError = Error{"Kyrel", 701, "expired"};
    storeLastConnection(ServerType::Country, "Germany", "nas-7");
    presenter->requests.clear();
    alert().showSwitchServer(tracker());
    // The first button connects to Germany, that connect ends with 701, and the newest request is
    // then the expiry dialog instead of the switch question.
    presenter->answerLast(1000);
    EXPECT_EQ(lastRequest().identifier, "showAccountExpiredWithReason");
}

// The shell takes "vorlan-relaunch" as its own name and 1.0 as $1, the seconds to sleep. shift
// drops the delay, and exec "$@" then starts the program path with its arguments. The quotes keep
// "two words" one argument. In the recorded action the bars part the arguments, so a wrongly split
// one would show.
TEST_F(AlertTest, RelaunchPassesThePathAndArgumentsAsArgumentsAndSetsTheFlag) {
    alert().relaunch(1.0);
    // Asserted first, as the checks below read both entries by index.
    ASSERT_EQ(actions.size(), 2);
    // The shell line is fixed; the program path (with quotes and a semicolon)
    // is an argument of its own, never part of the line.
    EXPECT_EQ(actions[0],
              "start:/bin/sh|-c|sleep \"$1\"; shift; exec \"$@\"|vorlan-relaunch|1.0|" + env.programPath +
                  "|--flag|two words");
    // The new process must be started before this one ends; the other order would leave nothing to
    // start it.
    EXPECT_EQ(actions[1], "terminate");
    EXPECT_TRUE(relaunchInProgress());
}

// The application may end only after the restart script was started. The first row starts it and
// terminates. The second tries, fails and shows the dialog instead. The third has no script path,
// so nothing is started even though starting would succeed, and the same dialog appears.
TEST_F(AlertTest, ScriptRelaunchFailuresKeepTheApplicationRunning) {
    // The expected lines are built once from env.programPath, so the loop may change the script
    // path but must not replace the environment.
    struct Case {
        QString script;
        bool starts;
        QStringList actions;
        QString dialog;
    } cases[] = {
        {"/opt/vorlan/share/restart.sh",
         true,
         {"start:/bin/sh|/opt/vorlan/share/restart.sh|" + env.programPath + "|--flag|two words", "terminate"},
         ""},
        {"/opt/vorlan/share/restart.sh",
         false,
         {"start:/bin/sh|/opt/vorlan/share/restart.sh|" + env.programPath + "|--flag|two words"},
         "showRestartFailed"},
        {"", true, {}, "showRestartFailed"},
    };
    for (const Case &c : cases) {
        actions.clear();
        presenter->requests.clear();
        // Both values change from row to row and have to be in place before the relaunch is asked
        // for.
        env.restartScript = c.script;
        startSucceeds = c.starts;
        alert().relaunchWithScript();
        EXPECT_EQ(actions, c.actions);
        EXPECT_EQ(presenter->requests.empty() ? QString() : lastRequest().identifier, c.dialog);
    }
}

// A dialog given a window must pass it on in its request, and one without leaves it null for the
// presenter to choose. The language question is stricter: it is not shown without a window and
// answers false straight away.
TEST_F(AlertTest, DialogsGoOnTheCallersWindowAndTheLanguageQuestionNeedsOne) {
    QWidget window;
    alert().showClearPreferences(preferences(), &window);
    EXPECT_EQ(lastRequest().window.data(), &window);
    alert().showPasswordChanged(foundation::AppScreen::Dashboard, tracker());
    EXPECT_EQ(lastRequest().window.data(), nullptr); // first window

    QList<bool> answers;
    presenter->requests.clear();
    alert().showConfirmLanguageChange(nullptr, [&](bool ok) { answers << ok; });
    EXPECT_TRUE(presenter->requests.empty());
    for (int code : {1000, 1001, kAlertStopResponse}) {
        alert().showConfirmLanguageChange(&window, [&](bool ok) { answers << ok; });
        presenter->answerLast(code);
    }
    // The first false comes from the call without a window. The three codes then give true, false
    // and false, so here a dialog that ends without a button counts as "no", unlike with
    // mapYesNoResponse.
    EXPECT_EQ(answers, (QList<bool>{false, true, false, false}));

    // The language dialog's first button relaunches.
    alert().showChangeLanguage(&window);
    presenter->answerLast(1000);
    // Looks only for the ending of the application; how the new process is started is checked in
    // the relaunch tests.
    EXPECT_TRUE(actions.contains("terminate"));
}

// A link opens only for the first button and only if the whole text is an address. An address
// inside a sentence, a text that is none and an empty list open nothing, even when the first
// button is pressed.
TEST_F(AlertTest, ErrorLinkOpensOnlyAWholeAddress) {
    struct Case {
        QStringList links;
        int response;
        bool opens;
    } cases[] = {
        {{"https://help.vorlan.example/fix"}, 1000, true},
        {{"https://help.vorlan.example/fix"}, 1001, false},
        {{"see https://help.vorlan.example/fix now"}, 1000, false},
        {{"not a link"}, 1000, false},
        {{}, 1000, false},
    };
    for (const Case &c : cases) {
        actions.clear();
        alert().showErrorWithLink({"Description", "Suggestion", {"Open", "Close"}, c.links});
        // The buttons are the ones the error brings along, in its order, so the first of them is
        // the one that opens the link.
        EXPECT_EQ(lastRequest().buttons, (QStringList{"Open", "Close"}));
        EXPECT_FALSE(lastRequest().themedFirstButton);
        presenter->answerLast(c.response);
        // Checks whether anything was done, not which address was opened; the links are printed on
        // failure to tell the rows apart.
        EXPECT_EQ(!actions.isEmpty(), c.opens) << c.links.join(",").toStdString();
    }
}

} // namespace
} // namespace vorlan::ui::testing
