// The troubleshooting check and page: the verdict table, the check against
// the operator API test server (and without one), the analytics texts, the
// VPN password kept out of every log line and event, the six screens with
// their actions, one check per attempt and the support article of an error.
#include "app/foundation/Localized.h"
#include "app/inventory/model/Server.h"
#include "app/support/TroubleshootViewController.h"
#include "app/support/tests/SupportFixture.h"
#include "platform/NotificationCenter.h"

#include <QPushButton>
#include <gtest/gtest.h>

namespace vorlan::support {
namespace {

using vorlan::testing::spinUntil;
using R = TroubleshootModel::AccountCheckResult;
using Outcome = TroubleshootModel::Outcome;
using Status = foundation::User::Status;

// Follows an account check from the reply to the verdict, from the verdict to a screen, and from
// the screen's buttons to actions and analytics events. The first tests call the mapping functions
// directly with tables of input. The check fixture sends real requests to the test server, while
// the page fixture swaps the request for a callback whose answer the test picks. Preferences, the
// stored user and the recorded analytics events stay in place for the whole of a test, so steps
// that count events clear them first. A page test stores an attempt id, then calls willAppear, and
// only then looks at the screen or clicks.
LoginReply replyWith(std::initializer_list<std::pair<const char *, Status>> accounts) {
    LoginReply reply;
    for (const auto &[name, status] : accounts) {
        LoginReply::Username u;
        u.username = QString::fromLatin1(name);
        u.status = status;
        reply.usernames.append(u);
    }
    return reply;
}

// The second part of an Outcome tells whether the check learned anything about the account.
// Refusals 1002 and 1003 do, so they give (invalid, true). A 500 or a lost network says nothing
// about the account and gives (active, false), so a failed request does not show up as a bad
// account.
TEST(TroubleshootVerdict, Table) {
    const Error refused{QStringLiteral("VORLANVPNError"), 1003, QStringLiteral("refused")};
    const struct {
        const char *name;
        Result<LoginReply> reply;
        QString signedIn;
        Outcome outcome;
    } cases[] = {
        {"credentials refused (1002)", Error{"VORLANVPNError", 1002, "bad"}, "vpn-a", {R::invalid, true}},
        {"credentials refused (1003)", refused, "vpn-a", {R::invalid, true}},
        {"server error 500", Error{"VORLANVPNError", 500, "oops"}, "vpn-a", {R::active, false}},
        {"no network", Error{"URLError", -1009, "offline"}, "vpn-a", {R::active, false}},
        {"no accounts", replyWith({}), "vpn-a", {R::invalid, true}},
        {"active", replyWith({{"vpn-a", Status::Active}}), "vpn-a", {R::active, true}},
        {"expired", replyWith({{"vpn-a", Status::Expired}}), "vpn-a", {R::expired, true}},
        {"disabled", replyWith({{"vpn-a", Status::Disabled}}), "vpn-a", {R::disabled, true}},
        {"inactive", replyWith({{"vpn-a", Status::Inactive}}), "vpn-a", {R::invalid, true}},
        {"in-active", replyWith({{"vpn-a", Status::In_active}}), "vpn-a", {R::invalid, true}},
        {"unknown", replyWith({{"vpn-a", Status::Unknown}}), "vpn-a", {R::invalid, true}},
        {"unpaid", replyWith({{"vpn-a", Status::Unpaid}}), "vpn-a", {R::invalid, true}},
        {"paid", replyWith({{"vpn-a", Status::Paid}}), "vpn-a", {R::invalid, true}},
        // The signed-in account decides, wherever it stands in the list.
        {"first active, signed-in expired", replyWith({{"vpn-a", Status::Active}, {"vpn-b", Status::Expired}}),
         "vpn-b", {R::expired, true}},
        {"first expired, signed-in active", replyWith({{"vpn-a", Status::Expired}, {"vpn-b", Status::Active}}),
         "vpn-b", {R::active, true}},
        {"user name case differs", replyWith({{"VPN-A", Status::Disabled}}), "vpn-a", {R::disabled, true}},
        {"signed-in account not listed", replyWith({{"vpn-x", Status::Active}}), "vpn-a", {R::invalid, true}},
        {"no stored user name", replyWith({{"vpn-x", Status::Active}}), "", {R::invalid, true}},
    };
    // All rows fail on this one line, so the row's name goes into the message. EXPECT rather than
    // ASSERT lets the rows after a failed one still run.
    for (const auto &c : cases)
        EXPECT_EQ(TroubleshootModel::outcomeFor(c.reply, c.signedIn), c.outcome) << c.name;
}

// After the account result come two flags: whether the connection uses a dedicated IP, and whether
// automatic protocol is on. A result other than active decides alone, whatever the flags say; the
// flags only choose between the three screens of an active account.
TEST(TroubleshootScreens, ByOutcomeConnectionAndProtocol) {
    using S = TroubleshootScreen;
    EXPECT_EQ(troubleshootScreen(R::expired, true, false), S::expired);
    EXPECT_EQ(troubleshootScreen(R::disabled, false, true), S::disabled);
    EXPECT_EQ(troubleshootScreen(R::invalid, false, true), S::invalid);
    // Both flags point away from the plain active screen here, so this row fixes their order: the
    // dedicated IP wins over the protocol that is off. Without the dedicated IP the same input
    // gives switchProtocol, as the last row shows.
    EXPECT_EQ(troubleshootScreen(R::active, true, false), S::contactSupport) << "a dedicated IP, protocol off";
    EXPECT_EQ(troubleshootScreen(R::active, false, true), S::active);
    EXPECT_EQ(troubleshootScreen(R::active, false, false), S::switchProtocol);
}

// The whole text has to be the address: one inside a sentence gives no article, and neither does
// the ftp scheme. A null string and a missing value are both valid input and also give none.
TEST(TroubleshootArticle, OnlyAWholeWebAddress) {
    EXPECT_EQ(supportArticle(QStringLiteral("https://support.vorlan.example/hc/en-us")),
              QUrl("https://support.vorlan.example/hc/en-us"));
    EXPECT_EQ(supportArticle(QStringLiteral("See https://support.vorlan.example/hc for help")), std::nullopt);
    EXPECT_EQ(supportArticle(QStringLiteral("not a link")), std::nullopt);
    EXPECT_EQ(supportArticle(QStringLiteral("ftp://files.example/x")), std::nullopt);
    EXPECT_EQ(supportArticle(QString()), std::nullopt);
    EXPECT_EQ(supportArticle(std::nullopt), std::nullopt);
}

class TroubleshootCheckTest : public testing::SupportFixture {
protected:
    // Turns the callback into a return value by running the event loop until `out` is filled, for
    // at most 15 seconds. After a timeout it returns (active, false), which is also the real
    // outcome of an unanswered check, so only the failed EXPECT tells the two apart.
    Outcome check(TroubleshootModel &model) {
        std::optional<Outcome> out;
        model.checkAccountStatus([&out](Outcome o) { out = o; });
        EXPECT_TRUE(spinUntil([&] { return out.has_value(); }, std::chrono::seconds(15)));
        return out.value_or(Outcome{R::active, false});
    }
    // Searched for as a substring in logs and events, so it has to be text that appears there for
    // no other reason.
    static constexpr const char *kPassword = "s3cret-Pa55word-xyz";
};

// One model makes four checks while the server's answers change in between. The server is stopped
// last, since nothing can be answered after that.
TEST_F(TroubleshootCheckTest, AgainstTheApiServer) {
    user->setVpnUsername(QStringLiteral("vpn-bob"));
    user->setVpnPassword(QString::fromLatin1(kPassword));
    auto model = makeTroubleshootModel();

    // The stored user is second in the list and the first account is active, so expired can only
    // come from looking up the signed-in name, not from taking the first entry.
    server->setLoginAccounts(kPassword, {{"vpn-alice", "active"}, {"vpn-bob", "expired"}});
    EXPECT_EQ(check(*model), (Outcome{R::expired, true}));
    foundation::PreservedPreferences preserved(defaults, *user);
    EXPECT_FALSE(preserved.passwordChanged()) << "an expiry is not a password change";
    // `auto` copies the request, so the three expectations below look at the same one, whatever
    // the server receives later.
    const auto sent = server->requests().back();
    EXPECT_EQ(sent.path, "/VORLAN/user/login/v3");
    EXPECT_NE(sent.body.find("\"username\":\"vpn-bob\""), std::string::npos);
    EXPECT_NE(sent.body.find("device_id"), std::string::npos);

    // The server now expects another password, while its list still calls the account active. The
    // outcome is invalid, so the refusal decides and the listed status is not reached.
    server->setLoginAccounts("another", {{"vpn-bob", "active"}});
    EXPECT_EQ(check(*model), (Outcome{R::invalid, true})) << "1002 from the server";
    server->loginRefusal = 500;
    EXPECT_EQ(check(*model), (Outcome{R::active, false}));
    // Both a 500 and a missing server give (active, false). The refusal is switched off first so
    // that the last check really tests the missing server.
    server->loginRefusal = 0;
    server->stop();
    EXPECT_EQ(check(*model), (Outcome{R::active, false})) << "no server";
}

// The echoing server sends the password back in its reply: it must still
// appear in no log line, no Qt message and no analytics event.
TEST_F(TroubleshootCheckTest, PasswordStaysOutOfLogsAndAnalytics) {
    user->setVpnUsername(QStringLiteral("vpn-bob"));
    user->setVpnPassword(QString::fromLatin1(kPassword));
    auto model = makeTroubleshootModel();
    // These properties are merged into the tracked events, which gives the search below real
    // values to look through.
    model->utcProperties = QVariantMap{{QStringLiteral("error_code"), 5003}};
    check(*model);                                // echoed reply, does not decode
    server->setLoginAccounts(kPassword, {{"vpn-bob", "active"}});
    check(*model);                                // decoded reply
    model->trackResult(TroubleshootModel::TrackedResult::switchProtocol);
    // The first request is read next, so the list must not be empty; two requests show that both
    // the echoed and the decoded reply were handled.
    ASSERT_GE(server->requests().size(), 2u);
    // Without this the test would also pass for a client that leaves the password out of its
    // request, and then the echo would prove nothing.
    EXPECT_NE(server->requests().front().body.find(kPassword), std::string::npos) << "it was sent";
    // The application's own log and the messages Qt printed are joined into one list and searched
    // alike.
    for (const QString &line : logs() + testing::qtMessages())
        EXPECT_FALSE(line.contains(QLatin1String(kPassword))) << line.toStdString();
    // Property values are variants, so they are compared as text: the number 5003 is searched as
    // "5003".
    for (const auto &event : analyticsClient->tracked)
        for (auto it = event.properties->begin(); it != event.properties->end(); ++it)
            EXPECT_FALSE(it.value().toString().contains(QLatin1String(kPassword))) << event.event.toStdString();
    for (const auto &event : trackedEvents())
        for (const auto &value : event)
            EXPECT_FALSE(value.toString().contains(QLatin1String(kPassword)));
    // An empty log would let the search above pass without having looked at a single line.
    EXPECT_FALSE(logs().isEmpty()) << "the client did log the replies";
}

// The model's own `result` replaces one that is already in utcProperties: "elsewhere" goes in and
// "switch" comes out, while error_code passes through unchanged.
TEST_F(TroubleshootCheckTest, AnalyticsTexts) {
    auto model = makeTroubleshootModel();
    model->utcProperties = QVariantMap{{QStringLiteral("result"), QStringLiteral("elsewhere")},
                                       {QStringLiteral("error_code"), 5003}};
    model->trackResult(TroubleshootModel::TrackedResult::switchProtocol);
    model->trackSolution(TroubleshootModel::Solution::contactLiveChat);
    ASSERT_EQ(analyticsClient->tracked.size(), 2u);
    EXPECT_EQ(analyticsClient->tracked[0].event, "app_complete_troubleshoot");
    EXPECT_EQ(analyticsClient->tracked[0].properties->value("result"), "switch");
    EXPECT_EQ(analyticsClient->tracked[0].properties->value("error_code"), 5003);
    EXPECT_EQ(analyticsClient->tracked[1].event, "app_click_cta_troubleshoot");
    EXPECT_EQ(analyticsClient->tracked[1].properties->value("solution"), "contact livechat");
    // The texts go into the events, so renaming an enumerator must not change them. They can't be
    // derived from the names either: contactLiveChat, checked above, is written "contact livechat"
    // and not "contact live chat".
    const std::pair<TroubleshootModel::Solution, const char *> solutions[] = {
        {TroubleshootModel::Solution::switchLocation, "switch location"},
        {TroubleshootModel::Solution::switchProtocol, "switch protocol"},
        {TroubleshootModel::Solution::logout, "logout"},
        {TroubleshootModel::Solution::renew, "renew"},
        {TroubleshootModel::Solution::contactSupport, "contact support"},
        {TroubleshootModel::Solution::cancel, "cancel"},
    };
    for (const auto &[solution, text] : solutions)
        EXPECT_EQ(rawValue(solution), QString::fromLatin1(text));
}

// --- the page ----------------------------------------------------------------

class TroubleshootPageTest : public testing::SupportFixture {
protected:
    // Turns the page's ways out into list entries and counters, so a click opens no browser and
    // logs nobody out. The lambdas hold `this`, so a page must not outlive the fixture; the tests
    // keep their pages as locals.
    void SetUp() override {
        SupportFixture::SetUp();
        env.openURL = [this](const QUrl &url) {
            opened.append(url);
            return true;
        };
        // Adds to the query and leaves the fragment behind it: "/#account" becomes
        // "/?app=1#account", and "?linkId=382" becomes "?linkId=382&app=1". The ampersand is added
        // only where a query is already there.
        env.appendAppParameters = [](const QUrl &url) {
            QUrl out = url;
            out.setQuery(url.query() + (url.hasQuery() ? "&" : "") + QStringLiteral("app=1"));
            return out;
        };
        env.accountPage = QUrl("https://vorlan.example/#account");
        env.liveChatPage = QUrl("https://www.vorlan.example/Home/LiveChat?linkId=382");
        env.logout = [this] { ++logouts; };
        env.openProtocolPreferences = [this] { ++preferences; };
        env.showLocations = [this] { ++locations; };
        env.post = [this](const char *name) { posted.append(QString::fromLatin1(name)); };
        user->setVpnUsername(QStringLiteral("vpn-a"));
    }
    // A page whose check answers `reply` at once.
    std::unique_ptr<TroubleshootViewController> page(Result<LoginReply> reply) {
        // Calls `done` before it returns, so willAppear comes back with the screen already chosen
        // and the tests need no event loop. The reply is captured by value, so the same page can
        // check again for a later attempt and get the same answer.
        auto check = [this, reply](const api::ParameterChanges &, std::function<void(Result<LoginReply>)> done) {
            ++checks;
            done(reply);
        };
        return std::make_unique<TroubleshootViewController>(makeTroubleshootModel(check), env);
    }
    // The id under this key tells willAppear whether there is something new to check: no id or the
    // same id means no request, a new id means one more.
    void newAttempt(const QString &id) { defaults->setString("AppPreference.onGoingConnectionId", id); }
    // Picks the click events out of everything tracked, since a finished check adds an event of
    // its own. The order is the order of the clicks.
    QStringList solutions() const {
        QStringList out;
        for (const auto &e : analyticsClient->tracked)
            if (e.event == "app_click_cta_troubleshoot") out << e.properties->value("solution").toString();
        return out;
    }

    TroubleshootEnvironment env;
    QList<QUrl> opened;
    QStringList posted;
    int logouts = 0, preferences = 0, locations = 0, checks = 0;
};

// The table holds five screens. The sixth, contactSupport, needs a stored dedicated IP connection
// and is covered by the next test.
TEST_F(TroubleshootPageTest, SixScreensAndTheirActions) {
    const auto active = replyWith({{"vpn-a", Status::Active}});
    const struct {
        const char *name;
        Result<LoginReply> reply;
        bool automaticProtocol;
        const char *title;
        const char *primary;
        const char *solution;
        // How often each thing happens on one click of the primary button. The active row opens
        // the live chat and dismisses the page, 1 and 1, while renewing opens the account page and
        // leaves the troubleshooting page where it is.
        int opens, logouts, preferences, dismisses;
        // Compared with the complete address, not just with its beginning.
        QString openedPrefix;
    } cases[] = {
        {"expired", replyWith({{"vpn-a", Status::Expired}}), true, "troubleshoot.account.expired.title",
         "troubleshoot.account.expired.button.primary", "renew", 1, 0, 0, 0, "https://vorlan.example/?app=1#account"},
        {"disabled", replyWith({{"vpn-a", Status::Disabled}}), true, "troubleshoot.account.disabled.title",
         "troubleshoot.account.disabled.button.primary", "contact support", 1, 0, 0, 0,
         "https://www.vorlan.example/Home/LiveChat?linkId=382&app=1"},
        {"invalid", replyWith({}), true, "troubleshoot.account.invalid.title",
         "troubleshoot.account.invalid.button.primary", "logout", 0, 1, 0, 0, ""},
        {"active", active, true, "troubleshoot.account.active.title", "troubleshoot.account.active.button.primary",
         "contact livechat", 1, 0, 0, 1, "https://www.vorlan.example/Home/LiveChat?linkId=382&app=1"},
        {"switch protocol", active, false, "troubleshoot.switch.automatic.protocol.title",
         "troubleshoot.switch.automatic.protocol.button.primary", "switch protocol", 0, 0, 1, 1, ""},
    };
    int attempt = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture lives through all rows, so what the previous click recorded has to go before
        // the next one is counted.
        opened.clear();
        posted.clear();
        logouts = preferences = 0;
        analyticsClient->tracked.clear();
        // The last two rows share the same active reply; this setting alone makes one the active
        // screen and the other switchProtocol.
        foundation::PreservedPreferences(defaults, *user).setAutomaticProtocol(c.automaticProtocol);
        // The rows use the ids 1 to 5. Without a stored id willAppear would make no check and the
        // page would have no screen to compare.
        newAttempt(QString::number(++attempt));
        auto p = page(c.reply);
        p->willAppear();
        EXPECT_FALSE(p->loading());
        EXPECT_EQ(p->userStatusTitle(), foundation::localized(c.title));
        EXPECT_EQ(p->primaryButtonText(), foundation::localized(c.primary));
        EXPECT_TRUE(p->secondaryButtonText().isEmpty()) << "no article: no second button";
        EXPECT_TRUE(p->checkNote().isEmpty());
        auto *primary = p->findChild<QPushButton *>(QStringLiteral("buttonPrimary"));
        // Stops the whole test, since the next lines use the pointer.
        ASSERT_NE(primary, nullptr);
        EXPECT_FALSE(primary->isHidden());
        primary->click();
        EXPECT_EQ(solutions(), QStringList{QString::fromLatin1(c.solution)});
        EXPECT_EQ(opened.size(), c.opens);
        // Rows that open nothing have no first entry to read, so the comparison depends on the
        // row.
        if (c.opens) EXPECT_EQ(opened.front().toString(), c.openedPrefix);
        EXPECT_EQ(logouts, c.logouts);
        EXPECT_EQ(preferences, c.preferences);
        EXPECT_EQ(posted.size(), c.dismisses);
        if (c.dismisses) EXPECT_EQ(posted.front(), QString::fromLatin1(kDismissTroubleshootForUTC));
    }
}

TEST_F(TroubleshootPageTest, DedicatedIpContactSupportAndTheArticleButton) {
    // Dedicated IP: contact support, even with automatic protocol off.
    foundation::PreservedPreferences(defaults, *user).setAutomaticProtocol(false);
    foundation::LastConnection last;
    // The four text fields just take the first of their permitted values. What counts for the
    // screen is the server's type below.
    last.selectedInterface = foundation::selectedInterfaceRawValues().front();
    last.connectVia = foundation::connectViaRawValues().front();
    last.selectedInterfaceScreen = foundation::selectedInterfaceScreenRawValues().front();
    last.connectionInitiatedBy = foundation::connectionInitiatedByRawValues().front();
    last.server = inventory::Server::make(QStringLiteral("d1"), inventory::ServerType::DedicatedIp,
                                          QStringLiteral("DE"), QStringLiteral("Dedicated"));
    foundation::setEncodedLastConnection(*defaults, last, QString::fromLatin1(foundation::AppPreferenceKeys::kLastConnection));
    newAttempt("1");
    auto p = page(replyWith({{"vpn-a", Status::Active}}));
    p->willAppear();
    EXPECT_EQ(p->screen(), TroubleshootScreen::contactSupport);
    // Drops the event that the finished check tracked, so that only the click remains.
    analyticsClient->tracked.clear();
    p->liveChatActionHandler();
    EXPECT_EQ(solutions(), QStringList{"contact livechat"});
    EXPECT_EQ(posted, QStringList{kDismissTroubleshootForUTC});

    // Switch protocol with an article: the second button opens it unchanged.
    foundation::setEncodedLastConnection(*defaults, std::nullopt, QString::fromLatin1(foundation::AppPreferenceKeys::kLastConnection));
    AppError error;
    error.url = QStringLiteral("https://support.vorlan.example/hc/article-1");
    p->setError(error);
    p->errorDidChange();
    // The page already checked attempt 1. Without a new id willAppear would make no check and the
    // contact support screen would stay.
    newAttempt("2");
    p->willAppear();
    EXPECT_EQ(p->screen(), TroubleshootScreen::switchProtocol);
    EXPECT_EQ(p->secondaryButtonText(), foundation::localized("troubleshoot.account.active.button.tertiary"));
    opened.clear();
    posted.clear();
    analyticsClient->tracked.clear();
    p->findChild<QPushButton *>(QStringLiteral("buttonSecondary"))->click();
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://support.vorlan.example/hc/article-1")});
    EXPECT_EQ(solutions(), QStringList{"contact support"});
    EXPECT_EQ(posted, QStringList{kDismissTroubleshootForUTC});

    // A later error without a link drops the earlier article.
    AppError later;
    // An address inside a sentence is no article, so this error replaces the earlier link with an
    // empty address.
    later.url = QStringLiteral("Please contact us at https://support.vorlan.example");
    p->setError(later);
    p->errorDidChange();
    EXPECT_EQ(p->supportArticleURL(), QUrl());
    opened.clear();
    analyticsClient->tracked.clear();
    posted.clear();
    // Called directly, because without an article the second button has no text to click on.
    p->activeTertiaryActionHandler();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(analyticsClient->tracked.empty()) << "no article: nothing tracked";
    EXPECT_TRUE(posted.isEmpty());
    newAttempt("3");
    p->willAppear();
    EXPECT_TRUE(p->secondaryButtonText().isEmpty());
}

TEST_F(TroubleshootPageTest, OtherActionsAndUncheckedAccount) {
    newAttempt("1");
    // An error is no answer about the account, so the page shows the active screen and adds a note
    // that the account could not be checked.
    auto p = page(Error{QStringLiteral("URLError"), -1009, QStringLiteral("offline")});
    p->setUtcProperties({{QStringLiteral("error_code"), 5003}});
    p->willAppear();
    EXPECT_EQ(p->screen(), TroubleshootScreen::active);
    EXPECT_EQ(p->checkNote(), foundation::localized("troubleshoot.account.unchecked.message"));
    ASSERT_FALSE(analyticsClient->tracked.empty());
    // The active outcome is tracked under the text "switch", the same one that
    // TrackedResult::switchProtocol gives.
    EXPECT_EQ(analyticsClient->tracked.back().properties->value("result"), "switch");
    EXPECT_EQ(analyticsClient->tracked.back().properties->value("error_code"), 5003);

    analyticsClient->tracked.clear();
    // Both handlers show the locations and dismiss the page; cancel only dismisses it. That makes
    // two locations and three posts for three clicks.
    p->activePrimaryActionHandler();
    p->resolutionPrimaryActionHandler();
    p->findChild<QPushButton *>(QStringLiteral("buttonCancel"))->click();
    EXPECT_EQ(solutions(), QStringList({"switch location", "switch location", "cancel"}));
    EXPECT_EQ(locations, 2);
    EXPECT_EQ(posted.size(), 3);
}

TEST_F(TroubleshootPageTest, OneCheckPerAttempt) {
    auto p = page(replyWith({{"vpn-a", Status::Active}}));
    p->willAppear();
    EXPECT_EQ(checks, 0) << "no attempt stored, none remembered";
    EXPECT_EQ(p->screen(), std::nullopt);
    EXPECT_TRUE(p->userStatusTitle().isEmpty());

    newAttempt("A");
    p->willAppear();
    // The same id a second time must neither send a request nor track another result, which is why
    // both are counted below.
    p->willAppear();
    EXPECT_EQ(checks, 1);
    int results = 0;
    for (const auto &e : analyticsClient->tracked)
        results += e.event == "app_complete_troubleshoot";
    EXPECT_EQ(results, 1);
    newAttempt("B");
    p->willAppear();
    EXPECT_EQ(checks, 2);
}

// A slow check: the buttons are cleared and the spinner shows; an answer to
// an earlier attempt that comes after a newer one started is ignored.
TEST_F(TroubleshootPageTest, LoadingAndLateAnswers) {
    // Keeps the callbacks instead of calling them, so the test decides when each check is answered
    // and in which order. It is declared before the page because the model's check refers to it.
    std::vector<std::function<void(Result<LoginReply>)>> pending;
    auto check = [&pending](const api::ParameterChanges &, std::function<void(Result<LoginReply>)> done) {
        pending.push_back(std::move(done));
    };
    TroubleshootViewController p(makeTroubleshootModel(check), env);
    newAttempt("A");
    p.willAppear();
    EXPECT_TRUE(p.loading());
    EXPECT_TRUE(p.primaryButtonText().isEmpty());
    newAttempt("B");
    p.willAppear();
    // The second attempt starts its own check although the first is still unanswered. ASSERT, as
    // both entries are used by index.
    ASSERT_EQ(pending.size(), 2u);
    // Attempt B is answered first with expired, then A with disabled. If the late answer were
    // taken, the screen would end as disabled.
    pending[1](replyWith({{"vpn-a", Status::Expired}}));
    EXPECT_FALSE(p.loading());
    pending[0](replyWith({{"vpn-a", Status::Disabled}}));
    EXPECT_EQ(p.screen(), TroubleshootScreen::expired);
}

} // namespace
} // namespace vorlan::support
