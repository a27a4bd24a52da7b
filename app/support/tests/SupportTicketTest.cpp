// Tickets: user-perceived lengths, the limit rule, the request's fields and
// round trips through the API client to the operator API test server (a
// numbered ticket, a refusal, a reply without a number), in the model and in
// both forms.
#include "app/support/GraphemeText.h"
#include "app/support/SupportTicketModel.h"
#include "app/support/TicketForms.h"
#include "app/support/tests/SupportFixture.h"

#include "app/foundation/Localized.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QJsonObject>
#include <QPushButton>
#include <gtest/gtest.h>

namespace vorlan::support {
namespace {

using vorlan::testing::spinUntil;

const QString kCombined = QStringLiteral("e\u0301");                                   // é as e + accent
// Takes 8 UTF-16 units: three emoji of two units each and two joiners. QString::size() would
// therefore report 8 where the user sees one character.
const QString kFamily = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");    // one emoji, 5 code points
const QString kFlag = QStringLiteral("\U0001F1F5\U0001F1F1");                           // PL flag
const QString kThumb = QStringLiteral("\U0001F44D\U0001F3FD");                          // thumbs up, skin tone

// Each row pairs a text with the number of characters a reader would count. Flags are the delicate
// case: each is a pair of regional indicators, so six in a row must be split into three pairs.
TEST(GraphemeText, CountsWhatTheUserSees) {
    const struct {
        QString text;
        qsizetype count;
    } cases[] = {
        {QString(), 0},
        {QStringLiteral("abc"), 3},
        {kCombined, 1},
        {QStringLiteral("a\u0301\u0302\u0303"), 1}, // several marks on one letter
        {kFamily, 1},
        {kFlag, 1},
        {kFlag + kFlag + kFlag, 3},
        {kThumb + kFlag + kFlag, 3},
        {kThumb, 1},
        {kFamily + kFlag + QStringLiteral("x") + kCombined, 4},
        {QStringLiteral("\r\n"), 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(graphemeCount(c.text), c.count) << c.text.toStdString();
    // The cut falls between whole characters, so an emoji is never split. Asking for more than
    // there is returns the text unchanged, and asking for 0 returns an empty one.
    EXPECT_EQ(firstGraphemes(kFamily + kFlag + kCombined, 2), kFamily + kFlag);
    EXPECT_EQ(firstGraphemes(QStringLiteral("ab"), 5), QStringLiteral("ab"));
    EXPECT_EQ(firstGraphemes(QStringLiteral("ab"), 0), QString());
}

class TicketModelTest : public testing::SupportFixture {
protected:
    // Each call builds a new model over the fixture's user and defaults, with the sender that goes
    // through the API client.
    SupportTicketModel model() { return SupportTicketModel(user, defaults, apiTicketSender()); }
    // Makes the asynchronous submit() look synchronous by running the event loop until the
    // callback has filled out. The 15 seconds exceed the client's 10-second transfer time-out, so
    // a stalled request can report its failure before the wait ends. If nothing arrives, the
    // EXPECT fails and a default Outcome is returned.
    SupportTicketModel::Outcome send(const SupportTicketModel &m) {
        std::optional<SupportTicketModel::Outcome> out;
        m.submit([&out](SupportTicketModel::Outcome o) { out = o; });
        EXPECT_TRUE(spinUntil([&] { return out.has_value(); }, std::chrono::seconds(15)));
        return out.value_or(SupportTicketModel::Outcome{});
    }
    // Walks the server's requests from the front and returns the body of the first ticket request,
    // or an empty object if there is none. RoundTrips calls it after a single submission, when
    // there's one to find.
    QJsonObject lastTicketBody() {
        for (const auto &r : server->requests())
            if (r.path == "/VORLAN/ticket/create")
                return QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
        return {};
    }
};

// textDidChange() returns the text the view should show and whether something was cut, and updates
// message as it goes. The rows run on one model in order, and the first relies on the "kept" set
// here: an emptied view leaves the message alone.
TEST_F(TicketModelTest, LimitRule) {
    auto m = model();
    m.message = QStringLiteral("kept");
    // 1499 letters and one family emoji make 1500 characters but 1507 UTF-16 units, so a limit
    // counted in units would wrongly cut this text.
    const QString exact = QString(1499, QLatin1Char('a')) + kFamily;
    const struct {
        QString typed;
        QString viewShows;
        QString message;
        bool cut;
    } cases[] = {
        {QString(), QString(), QStringLiteral("kept"), false}, // deleting everything keeps the message
        {exact, exact, exact, false},                          // exactly 1500 characters
        {exact + kCombined, exact, exact, true},               // a 1501st character is cut
        {QString(1500, QLatin1Char('b')) + kFlag + QString(1499, QLatin1Char('c')),
         QString(1500, QLatin1Char('b')), QString(1500, QLatin1Char('b')), true}, // a paste of 3000
    };
    for (const auto &c : cases) {
        const auto change = m.textDidChange(c.typed);
        EXPECT_EQ(change.cut, c.cut);
        EXPECT_EQ(change.text, c.viewShows);
        EXPECT_EQ(m.message, c.message);
        EXPECT_LE(graphemeCount(m.message), 1500);
    }
}

// No user data is set here, so the fields show their defaults: client_id is "0", username and
// email are empty. The order is compared as well as the names, which is what allows the checks
// below to use fixed indexes.
TEST_F(TicketModelTest, FieldsInOrderWithDefaultsForMissingValues) {
    auto m = model();
    m.message = QStringLiteral("  untrimmed  ");
    auto fields = m.ticketFields();
    QStringList keys;
    for (const auto &f : fields)
        keys << f.first;
    EXPECT_EQ(keys, QStringList({"message", "client_id", "subject", "username", "email", "os_version", "app_version",
                                 "locale", "device_type", "device_model"}));
    // The blanks at both ends stay: the model doesn't trim the message.
    EXPECT_EQ(fields[0].second, QStringLiteral("  untrimmed  "));
    EXPECT_EQ(fields[1].second, QStringLiteral("0"));
    EXPECT_EQ(fields[2].second, QStringLiteral("Support ticket from Vorlan VPN Mac."));
    EXPECT_EQ(fields[3].second, QString());
    EXPECT_EQ(fields[4].second, QString());
    // Three numeric parts are required, so 14.5.0 would pass and 14.5 would not.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(fields[5].second).hasMatch())
        << fields[5].second.toStdString();
    EXPECT_TRUE(fields[6].second.contains(QLatin1Char('('))) << "version with the build in brackets";
    EXPECT_EQ(fields[8].second, QStringLiteral("mac"));
}

// One model goes through four submissions, and the order counts: each step checks the stored
// ticket number against what the step before it left there.
TEST_F(TicketModelTest, RoundTrips) {
    user->setClientId(77);
    user->setEmail(QStringLiteral("alice@example.com"));
    user->setVpnUsername(QStringLiteral("vpn-alice"));
    auto m = model();

    // Accepted: the number is stored, the body carries the fields over the device parameters.
    m.message = QStringLiteral("The tunnel drops every hour");
    auto outcome = send(m);
    EXPECT_TRUE(outcome.ok);
    // SetUp() starts a new server for each test, so the number can be given exactly.
    EXPECT_EQ(m.storedTicketNumber(), QStringLiteral("VL-1001"));
    const QJsonObject body = lastTicketBody();
    EXPECT_EQ(body["message"], "The tunnel drops every hour");
    EXPECT_EQ(body["client_id"], "77");
    EXPECT_EQ(body["email"], "alice@example.com");
    EXPECT_EQ(body["username"], "vpn-alice");
    EXPECT_TRUE(body["app_version"].toString().contains('(')) << "the field wins over the device parameter";
    // Neither device_id nor release_type is among the names ticketFields() returns, so their
    // presence shows that the device parameters were merged into the body.
    EXPECT_TRUE(body.contains("device_id"));
    EXPECT_TRUE(body.contains("release_type"));

    // Refused by the API: a failure with the server's reason; the stored number stays.
    server->ticketRefusal = 500;
    outcome = send(m);
    EXPECT_FALSE(outcome.ok);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->code, 500);
    EXPECT_EQ(m.storedTicketNumber(), QStringLiteral("VL-1001"));
    server->ticketRefusal = 0;

    // Accepted without a number: an empty text is stored.
    server->ticketWithoutNumber = true;
    EXPECT_TRUE(send(m).ok);
    EXPECT_EQ(m.storedTicketNumber(), QString());
    server->ticketWithoutNumber = false;

    // No server at all.
    server->stop();
    outcome = send(m);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(m.storedTicketNumber(), QString());
}

// The container's form: over the limit with combining characters and emoji,
// sent, refused (text kept, error shown), then accepted (confirmation).
TEST_F(TicketModelTest, FormRoundTrips) {
    auto alerts = std::make_shared<ui::RecordingAlertPresenter>();
    TicketFormEnvironment env;
    env.alerts = alerts;
    // The form gets its model from this factory, so what it submits travels through the API client
    // to the test server.
    env.makeModel = [this] { return model(); };
    SubmitTicketNewViewController form(env);
    EXPECT_FALSE(form.sendingEnabled());

    // Each round adds two characters but ten UTF-16 units (2 + 8), giving 2000 characters in 10000
    // units. After the cut, 750 pairs remain.
    QString pasted;
    for (int i = 0; i < 1000; ++i)
        pasted += kCombined + kFamily;
    form.textView()->setPlainText(pasted); // 2000 characters, far more code units
    // Exactly one alert: putting the shortened text back into the view must not raise the limit
    // warning a second time.
    ASSERT_EQ(alerts->requests.size(), 1u);
    EXPECT_EQ(alerts->requests.back().request.identifier, "showCharacterLimitExceeded");
    EXPECT_EQ(graphemeCount(form.textView()->toPlainText()), 1500);
    EXPECT_TRUE(form.sendingEnabled());

    server->ticketRefusal = 503;
    form.submitClicked();
    // Sending is off as soon as submitClicked() returns, which keeps a second click from creating
    // a duplicate ticket while the request is under way.
    EXPECT_FALSE(form.sendingEnabled());
    ASSERT_TRUE(spinUntil([&] { return !form.errorText().isEmpty(); }, std::chrono::seconds(15)));
    EXPECT_EQ(graphemeCount(form.textView()->toPlainText()), 1500) << "a failure keeps the message";
    EXPECT_TRUE(form.sendingEnabled());
    // Reads the message back from the body the server received, to show that combining marks and
    // joined emoji survive the JSON encoding with their count intact.
    EXPECT_EQ(graphemeCount(QJsonDocument::fromJson(QByteArray::fromStdString(server->requests().back().body))
                                .object()["message"]
                                .toString()),
              1500);

    server->ticketRefusal = 0;
    // The limit alert from the paste is still recorded; if it stayed, the wait below would end at
    // once, before the confirmation.
    alerts->requests.clear();
    form.submitClicked();
    ASSERT_TRUE(spinUntil([&] { return !alerts->requests.empty(); }, std::chrono::seconds(15)));
    EXPECT_EQ(alerts->requests.back().request.identifier, "showTicketSubmitted");
    EXPECT_TRUE(alerts->requests.back().request.message.contains("VL-")) << alerts->requests.back().request.message.toStdString();
    EXPECT_TRUE(form.textView()->toPlainText().isEmpty());
    EXPECT_TRUE(form.errorText().isEmpty());

    // Blanks enable the button but send nothing.
    const auto sent = server->requests().size();
    form.textView()->setPlainText(QStringLiteral("  \n "));
    EXPECT_TRUE(form.sendingEnabled());
    form.submitClicked();
    QCoreApplication::processEvents();
    EXPECT_EQ(server->requests().size(), sent);
}

// The tab's ticket pane: a blank message is refused, a failure keeps the
// text with the error, the next keystroke clears it, a sign-out clears all.
TEST_F(TicketModelTest, PaneRoundTrips) {
    auto alerts = std::make_shared<ui::RecordingAlertPresenter>();
    TicketFormEnvironment env;
    env.alerts = alerts;
    env.makeModel = [this] { return model(); };
    QList<QUrl> opened;
    env.openURL = [&opened](const QUrl &url) {
        opened.append(url);
        return true;
    };
    SupportTicketViewController pane(env);
    pane.findChild<QPushButton *>(QStringLiteral("memberAreaButton"))->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].fragment(), QStringLiteral("account"));
    EXPECT_TRUE(opened[0].query().contains(QStringLiteral("theme="))) << "with the application parameters";
    auto *submit = pane.findChild<QPushButton *>(QStringLiteral("submitButton"));
    ASSERT_NE(submit, nullptr);
    EXPECT_FALSE(submit->isEnabled());
    pane.textView()->setPlainText(QStringLiteral("   "));
    EXPECT_FALSE(submit->isEnabled()) << "the transformer keeps blanks from being sent";
    // Called directly, as the disabled button can't be clicked; the pane checks the text itself
    // and doesn't rely on the button's state.
    pane.submitQuery();
    EXPECT_EQ(pane.errorMessage(), foundation::localized("support.ticket.empty.message"));

    server->ticketRefusal = 500;
    // The new text also removes the error left by the blank attempt, which the next line checks.
    pane.textView()->setPlainText(QStringLiteral("Hello ") + kThumb);
    EXPECT_TRUE(pane.errorMessage().isEmpty());
    pane.submitQuery();
    EXPECT_TRUE(pane.submitting());
    // Waits for submitting() to drop, not for an alert, since a refusal only shows in the error
    // text: a general message rather than the server's code.
    ASSERT_TRUE(spinUntil([&] { return !pane.submitting(); }, std::chrono::seconds(15)));
    EXPECT_EQ(pane.errorMessage(), foundation::localized("api.unknown.error.message"));
    EXPECT_EQ(pane.textView()->toPlainText(), QStringLiteral("Hello ") + kThumb);
    EXPECT_TRUE(submit->isEnabled());
    // Inserting text changes the document as typing would, and that change is what clears the
    // error.
    pane.textView()->insertPlainText(QStringLiteral("!"));
    EXPECT_TRUE(pane.errorMessage().isEmpty());

    server->ticketRefusal = 0;
    pane.submitQuery();
    // No alert has been recorded so far, so the first to appear is the confirmation.
    ASSERT_TRUE(spinUntil([&] { return !alerts->requests.empty(); }, std::chrono::seconds(15)));
    EXPECT_EQ(alerts->requests.back().request.identifier, "showTicketSubmitted");
    EXPECT_TRUE(pane.textView()->toPlainText().isEmpty());

    pane.textView()->setPlainText(QStringLiteral("draft"));
    // Called directly, without changing the logged-in preference in this test; the unsent draft
    // must be gone right after the call.
    pane.loggedInPreferenceChanged();
    EXPECT_TRUE(pane.textView()->toPlainText().isEmpty());
    EXPECT_TRUE(pane.errorMessage().isEmpty());
}

// Takes and returns a QVariant. Only a string with something besides white space gives true: a
// missing value and the number 42 both give false, though 42 could be converted to text.
TEST(SupportButtonEnable, TrueOnlyForTextWithContent) {
    EXPECT_TRUE(supportButtonEnable(QStringLiteral(" a ")).toBool());
    EXPECT_FALSE(supportButtonEnable(QStringLiteral(" \n\t ")).toBool());
    EXPECT_FALSE(supportButtonEnable(QVariant()).toBool());
    EXPECT_FALSE(supportButtonEnable(42).toBool());
}

} // namespace
} // namespace vorlan::support
