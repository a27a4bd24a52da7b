// The connection rating: the dislike-reason catalogue and its copy, and the
// sheet's round trips against the API's HTTPS stand-in on loopback (real
// client, real TLS), with the tickets the server received counted.
#include "app/engagement/ConnectionRating.h"
#include "app/api/ApiEnvironment.h"
#include "app/api/ApiSettings.h"
#include "app/api/AppManager.h"
#include "app/api/Networking.h"
#include "app/foundation/Localized.h"
#include "app/foundation/i18n/LanguageManager.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "testing/TestSupport.h"
#include "testing/apiserver/LocalApi.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace vorlan::engagement {
namespace {

using vorlan::testing::spinUntil;
using Reason = DislikeReasoner::Reason;
using Action = Reason::Action;

// Derives the other texts from the title, so "Slow speed" gets the placeholder "About Slow speed"
// and expectations can be written from the title alone. The slug key is left out altogether when
// no slug is given.
QJsonObject reasonJson(const QString &title, bool required, const QString &action = QStringLiteral("default"),
                       const QString &slug = QString()) {
    QJsonObject o{{"title", title},
                  {"subtitle", title + " (subtitle)"},
                  {"placeholder", "About " + title},
                  {"isReasonRequired", required},
                  {"action", action}};
    if (!slug.isEmpty()) o.insert("slug", slug);
    return o;
}

// One fixed layout without line breaks lets the copy test compare files byte for byte.
QByteArray jsonText(const QJsonArray &array) {
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Reason 0 needs no comment and asks to switch servers; reason 1 needs one.
const QJsonArray kTestCatalogue{reasonJson("Slow speed", false, "switch_server"),
                                reasonJson("Could not reach a site", true)};

// A file that cannot be opened reads as empty, so a comparison with expected content fails instead
// of crashing.
QString readText(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// Truncating keeps the tail of a longer earlier text from surviving. The file is closed when the
// function returns, so the bytes are on disk for the next load. ASSERT_TRUE needs a function that
// returns void.
void writeText(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Runs catalogue texts through decode() and pins which defects sink the whole catalogue and which
// fields may be absent. An empty array has to stay distinct from a failure: the first has a count
// of 0, the second has none.
TEST(DislikeReasonerTest, CatalogueDecoding) {
    QJsonObject noSlugNoAction = reasonJson("Plain", false);
    noSlugNoAction.remove("action");
    QJsonObject nullAction = reasonJson("Null action", false);
    nullAction.insert("action", QJsonValue::Null);
    // Both helpers start from a complete element and alter a single key, so that key alone can
    // explain a failure.
    auto without = [](const char *key) {
        QJsonObject o = reasonJson("Broken", true);
        o.remove(QString::fromLatin1(key));
        return o;
    };
    auto with = [](const char *key, const QJsonValue &value) {
        QJsonObject o = reasonJson("Odd", true);
        o.insert(QString::fromLatin1(key), value);
        return o;
    };
    struct Case {
        const char *name;
        QByteArray text;
        std::optional<int> count; // none: the whole catalogue fails
    };
    const Case cases[] = {
        {"two reasons", jsonText(kTestCatalogue), 2},
        {"empty array", "[]", 0},
        {"no slug, no action", jsonText({noSlugNoAction}), 1},
        {"null action", jsonText({nullAction}), 1},
        {"missing subtitle fails all", jsonText({reasonJson("Fine", false), without("subtitle")}),
         std::nullopt},
        {"missing title", jsonText({without("title")}), std::nullopt},
        {"missing placeholder", jsonText({without("placeholder")}), std::nullopt},
        {"missing isReasonRequired", jsonText({without("isReasonRequired")}), std::nullopt},
        {"isReasonRequired as text", jsonText({with("isReasonRequired", "true")}), std::nullopt},
        {"action as a number", jsonText({with("action", 1)}), std::nullopt},
        {"slug as a number", jsonText({with("slug", 7)}), std::nullopt},
        {"an element that is no object", jsonText({reasonJson("Fine", false), QJsonValue("text")}),
         std::nullopt},
        {"an object, not an array", QJsonDocument(reasonJson("Fine", false)).toJson(), std::nullopt},
        {"not JSON", "[{\"title\": ", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto reasons = DislikeReasoner::decode(c.text);
        // Comparing presence first means that whenever reasons holds a list, count holds a number,
        // so the line below can dereference both.
        ASSERT_EQ(reasons.has_value(), c.count.has_value());
        if (reasons) EXPECT_EQ(reasons->size(), *c.count);
    }

    const auto plain = DislikeReasoner::decode(jsonText({noSlugNoAction}));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->at(0).slug, QString());
    EXPECT_EQ(plain->at(0).action, Action::Default);
    const auto two = DislikeReasoner::decode(jsonText(kTestCatalogue));
    ASSERT_TRUE(two);
    // Compares the whole reason, in the order title, subtitle, placeholder, required, action,
    // slug. The slug was not in the JSON and comes out empty.
    EXPECT_EQ(two->at(0), (Reason{"Slow speed", "Slow speed (subtitle)", "About Slow speed", false,
                                  Action::SwitchServer, QString()}));
    EXPECT_TRUE(two->at(1).isReasonRequired);

    // Raw values only: a case's name or another spelling is Default.
    const struct {
        const char *raw;
        Action action;
    } actions[] = {
        {"default", Action::Default},
        {"switch_server", Action::SwitchServer},
        {"show_app_errors", Action::ShowAppErrors},
        {"switch_to_wireguard", Action::SwitchWireGuard},
        {"skip", Action::Skip},
        {"live_chat", Action::LiveChat},
        {"subscription_status", Action::SubscriptionStatus},
        {"SwitchWireGuard", Action::Default},
        {"SWITCH_SERVER", Action::Default},
        {"", Action::Default},
    };
    // Unknown text falls back to Default and the catalogue still loads, whereas the number used as
    // an action in the table above fails it.
    for (const auto &a : actions) {
        const auto one =
            DislikeReasoner::decode(jsonText({reasonJson("x", false, QString::fromLatin1(a.raw))}));
        ASSERT_TRUE(one) << a.raw;
        EXPECT_EQ(one->at(0).action, a.action) << a.raw;
    }
}

// Checks the real resource file instead of a made-up one, so a new reason without a slug or
// without texts in both languages fails here.
TEST(DislikeReasonerTest, TheShippedCatalogueLoadsAndEveryReasonReadsInBothLanguages) {
    const QString path = vorlan::testing::sourceDir() + QStringLiteral("/app/resources/DislikeReasons.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path);
    const auto reasons = DislikeReasoner::decode(file.readAll());
    ASSERT_TRUE(reasons);
    ASSERT_FALSE(reasons->isEmpty());
    // The sheet behaves differently for these two kinds of reason, one leading on to the server
    // switch and the other demanding a comment, so the shipped list must contain both.
    EXPECT_TRUE(std::any_of(reasons->begin(), reasons->end(),
                            [](const Reason &r) { return r.action == Action::SwitchServer; }));
    EXPECT_TRUE(
        std::any_of(reasons->begin(), reasons->end(), [](const Reason &r) { return r.isReasonRequired; }));
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("pl")}) {
        i18n::LanguageManager::shared().apply(language);
        for (const Reason &reason : *reasons) {
            // The slug is the middle part of the translation keys; without it the lookups below
            // would have no key to ask for.
            ASSERT_FALSE(reason.slug.isEmpty()) << qPrintable(reason.title);
            for (const char *field : {"title", "placeholder"}) {
                const QByteArray key = "dislike.reason." + reason.slug.toUtf8() + '.' + field;
                // Getting the key itself back is taken as the sign of a missing text. A slug "abc"
                // is looked up as "dislike.reason.abc.title" and "dislike.reason.abc.placeholder".
                EXPECT_NE(foundation::localized(key.constData()), QString::fromLatin1(key))
                    << qPrintable(language) << " " << key.constData();
            }
        }
        // The English texts are the catalogue's own, which the tickets carry.
        if (language == QLatin1String("en"))
            for (const Reason &reason : *reasons) {
                const QByteArray key = "dislike.reason." + reason.slug.toUtf8() + ".title";
                EXPECT_EQ(foundation::localized(key.constData()), reason.title);
            }
    }
    i18n::LanguageManager::shared().apply(QStringLiteral("en"));
}

// Takes one location through its life: first copy, user edit, new shipped catalogue, lost record,
// lost copy, broken copy. Each step starts from the files the previous one left, so steps cannot
// be reordered or removed on their own.
TEST(DislikeReasonerTest, TheWritableCopyIsMadeKeptAndRefreshed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString shippedPath = dir.filePath("bundle/DislikeReasons.json");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("bundle")));
    const QByteArray v1 = jsonText(kTestCatalogue);
    const QByteArray v2 = jsonText({reasonJson("Brand new reason", false)});
    writeText(shippedPath, v1);
    // The data folder does not exist yet, two levels deep.
    DislikeReasoner::Location location{shippedPath, dir.filePath("data/com.vorlan.vpn")};
    const QString copyPath = location.folder + QStringLiteral("/DislikeReasons.json");
    // A failed load and an empty catalogue both come out as an empty list here, so the steps where
    // that difference counts check has_value() instead.
    auto titles = [](const std::optional<QList<Reason>> &reasons) {
        QStringList out;
        if (reasons)
            for (const Reason &r : *reasons)
                out << r.title;
        return out;
    };

    // First load: folder created, shipped catalogue copied.
    EXPECT_EQ(titles(DislikeReasoner::reasons(location)),
              (QStringList{"Slow speed", "Could not reach a site"}));
    EXPECT_EQ(readText(copyPath).toUtf8(), v1);

    // The user's own change to the copy is kept while the shipped catalogue stays.
    const QByteArray edited = jsonText({reasonJson("My own reason", true)});
    writeText(copyPath, edited);
    EXPECT_EQ(titles(DislikeReasoner::reasons(location)), QStringList{"My own reason"});
    EXPECT_EQ(readText(copyPath).toUtf8(), edited);

    // An update ships another catalogue: the copy follows it.
    writeText(shippedPath, v2);
    EXPECT_EQ(titles(DislikeReasoner::reasons(location)), QStringList{"Brand new reason"});
    EXPECT_EQ(readText(copyPath).toUtf8(), v2);
    // Loads once more with nothing changed, to show that the result is stable after the refresh.
    EXPECT_EQ(titles(DislikeReasoner::reasons(location)), QStringList{"Brand new reason"});

    // A copy left by a version that kept no record of its origin is replaced too.
    QFile::remove(location.folder + QStringLiteral("/DislikeReasons.source"));
    writeText(copyPath, edited);
    EXPECT_EQ(titles(DislikeReasoner::reasons(location)), QStringList{"Brand new reason"});

    // Deleting the copy makes the next load copy the shipped one again.
    QFile::remove(copyPath);
    EXPECT_EQ(titles(DislikeReasoner::reasons(location)), QStringList{"Brand new reason"});
    EXPECT_TRUE(QFile::exists(copyPath));

    // A broken copy of the current catalogue gives nothing (not a half list).
    writeText(copyPath, "[{\"title\": \"cut");
    // The shipped file is intact at this point, so the result also shows that a broken copy is not
    // silently swapped for it.
    EXPECT_FALSE(DislikeReasoner::reasons(location).has_value());

    // Nothing shipped: an existing copy still serves; without one there is nothing.
    writeText(copyPath, edited);
    EXPECT_EQ(titles(DislikeReasoner::reasons({QString(), location.folder})), QStringList{"My own reason"});
    // The folder "elsewhere" has not been created, so there is no copy to fall back on. The next
    // line shows that a path to a missing file is treated like no path.
    EXPECT_FALSE(DislikeReasoner::reasons({QString(), dir.filePath("elsewhere")}).has_value());
    EXPECT_FALSE(DislikeReasoner::reasons({dir.filePath("bundle/missing.json"), dir.filePath("elsewhere")}));

    // A folder that cannot be made (a file stands in its way): nothing, and no stray copy.
    writeText(dir.filePath("blocked"), "x");
    // The shipped file is readable, yet the load fails because the copy has nowhere to go.
    EXPECT_FALSE(DislikeReasoner::reasons({shippedPath, dir.filePath("blocked/app")}).has_value());

    // An empty shipped array is a catalogue with no reasons, not a failure.
    writeText(shippedPath, "[]");
    // The shipped file has changed again, so this load also replaces the edited copy with the
    // empty array.
    const auto empty = DislikeReasoner::reasons(location);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->isEmpty());
}

// Uses the location that reasons() takes when called without arguments, and shows that it writes
// its copy below the user's data folder.
TEST(DislikeReasonerTest, TheStandardPlaceIsTheBundlesCatalogueAndTheUsersDataFolder) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // Points the data folder at a temporary directory, so the load does not touch the copy of
    // whoever runs the test.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    const auto location = DislikeReasoner::Location::standard();
    const auto reasons = DislikeReasoner::reasons();
    // Restored before the checks, so a failing ASSERT cannot leave the variable redirected. A
    // variable that was not set reads as a null array and is unset again, not left behind as an
    // empty one.
    if (saved.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", saved);
    EXPECT_TRUE(location.shippedPath.endsWith(QStringLiteral("/DislikeReasons.json")))
        << qPrintable(location.shippedPath);
    EXPECT_TRUE(location.folder.startsWith(home.path() + QLatin1Char('/'))) << qPrintable(location.folder);
    ASSERT_TRUE(reasons.has_value());
    EXPECT_FALSE(reasons->isEmpty());
    EXPECT_TRUE(QFile::exists(location.folder + QStringLiteral("/DislikeReasons.json")));
}

// Sends ratings with the real client to a local server and records what the sheet tells its
// collaborators. Settings and keychain are replaced by in-memory ones for the length of a test,
// since the objects behind them are shared by the whole process.
class ConnectionRatingTest : public ::testing::Test {
protected:
    void SetUp() override {
        i18n::LanguageManager::shared().apply(QStringLiteral("en"));
        defaults = platform::UserDefaults::inMemory();
        platform::UserDefaults::setStandard(defaults);
        platform::KeychainBackend::setShared(platform::KeychainBackend::inMemory());
        api::AppManager::shared().resetForTesting();
        // The server has to run before makeCurrent() and before its client is fetched. The
        // accepted session goes into the in-memory defaults installed above, so those come first.
        ASSERT_TRUE(local.start());
        local.makeCurrent();
        networking = &local.networking();
        vorlan::testing::storeAcceptedSession(*defaults);
    }
    // Undoes the process-wide replacements made in SetUp(), so that the next test does not inherit
    // this server's environment or the stored session.
    void TearDown() override {
        server.slowReplyMs = 0;
        api::ApiEnvironment::setCurrent(api::ApiEnvironment::defaults());
        api::ApiSettings::setCurrent(api::ApiSettings::builtIn());
        api::AppManager::shared().resetForTesting();
        platform::KeychainBackend::setShared(nullptr);
        platform::UserDefaults::setStandard(nullptr);
    }

    // The ticket request takes the real network path while the other collaborators are fakes. The
    // lambdas write to members of the fixture or use its client, so a sheet made from this
    // environment must not outlive the test.
    RatingEnvironment environment(const QJsonArray &catalogue = kTestCatalogue) {
        RatingEnvironment env;
        env.track = [this](analytics::AnalyticsEvent event, const QVariantMap &p) {
            tracked.emplace_back(event, p);
        };
        // The address and both protocol names are set to recognisable values, which the tracking
        // checks below expect again word for word.
        env.connectionInfo = [] {
            vpn::ConnectionInfo info;
            info.state = vpn::KyrelConnectionState::Connected;
            info.connectedIp = QStringLiteral("10.91.0.1");
            info.selectedProtocol = QStringLiteral("automatic");
            info.dialedProtocol = QStringLiteral("openvpn_udp");
            return info; // no DNS name
        };
        env.customerId = [] { return QStringLiteral("cust-42"); };
        // Copied into a local so that the lambda holds the client pointer itself and does not
        // depend on the fixture.
        api::Networking *net = networking;
        env.requestRatingTicket = [net](const api::ParameterChanges &fields,
                                        std::function<void(Result<SubmitTicketAPIResponseModel>)> done) {
            api::sendRequest<SubmitTicketAPIResponseModel>(*net, api::RequestMember::RatingTicket, fields,
                                                           std::move(done));
        };
        env.showSwitchServer = [this] { ++switchServerShown; };
        // The catalogue is turned into text and decoded again, so the sheet gets its reasons by
        // the same decoder as a shipped file.
        const QByteArray text = jsonText(catalogue);
        env.loadReasons = [text] { return DislikeReasoner::decode(text); };
        return env;
    }

    // Picks the rating calls out by path, so other requests of the client do not disturb the
    // counts. The records are copied and stay usable after clearRequests().
    std::vector<vorlan::testing::RecordedRequest> tickets() const {
        std::vector<vorlan::testing::RecordedRequest> out;
        for (const auto &r : server.requests())
            if (r.path == "/VORLAN/ticket/create") out.push_back(r);
        return out;
    }
    // The comparison adds 1 for a match and 0 otherwise; the properties of the event are not
    // looked at.
    int count(analytics::AnalyticsEvent event) const {
        int n = 0;
        for (const auto &[e, p] : tracked)
            n += e == event;
        return n;
    }
    std::shared_ptr<platform::UserDefaults> defaults;
    // Must stay above server: members are initialised in the order they are declared, and the
    // reference below is taken from this object.
    vorlan::testing::LocalApi local;
    vorlan::testing::ApiTestServer &server = local.server();
    api::Networking *networking = nullptr;
    std::vector<std::pair<analytics::AnalyticsEvent, QVariantMap>> tracked;
    int switchServerShown = 0;
};

TEST_F(ConnectionRatingTest, RatingsRoundTripWithTheirMessages) {
    // A row with an error sends nothing, so its message is left empty and is not looked at.
    struct Case {
        const char *name;
        int reason; // -1: none chosen
        QString comment;
        const char *error; // the validation key, or null when the rating is sent
        QString message;   // the ticket's "message"
        int switchServer;
    };
    // The message is the title in brackets, then a blank and the comment if there is one. The
    // comment is not trimmed: a single blank satisfies a required reason and gives two blanks
    // after the bracket, one as separator and one typed. Without a comment the separator goes too,
    // leaving "[Slow speed]".
    const Case cases[] = {
        {"no reason", -1, "anything", "connection.rating.error.no.option.selected", {}, 0},
        {"required reason, empty comment", 1, "", "connection.rating.error.no.comment", {}, 0},
        {"required reason with a comment", 1, "Mail does not load", nullptr,
         "[Could not reach a site] Mail does not load", 0},
        {"required reason, one blank", 1, " ", nullptr, "[Could not reach a site]  ", 0},
        {"optional reason, no comment", 0, "", nullptr, "[Slow speed]", 1},
        {"comment kept as typed", 0, "  two lines\nhere ", nullptr, "[Slow speed]   two lines\nhere ", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The event list, the counter and the server's request log belong to the fixture and would
        // otherwise carry over from the previous row.
        tracked.clear();
        switchServerShown = 0;
        server.clearRequests();
        ConnectionRating sheet(environment());
        // Optional because kCancelled is 0; a plain int starting at 0 could not tell a cancelled
        // sheet from one that is still open.
        std::optional<int> code;
        QObject::connect(&sheet, &QDialog::finished, [&](int r) { code = r; });
        sheet.show();
        if (c.reason >= 0) sheet.optionSelected(c.reason);
        sheet.setComment(c.comment);
        sheet.submitButtonClicked();
        // A refused submit must leave no trace outside the sheet: no ticket, no event and no end,
        // just the line on the sheet.
        if (c.error) {
            EXPECT_FALSE(sheet.requestInProcess());
            EXPECT_EQ(sheet.errorMessage(), foundation::localized(c.error));
            EXPECT_NE(sheet.errorMessageText(), QString::fromLatin1(c.error)); // a translated text
            EXPECT_FALSE(code.has_value());
            EXPECT_TRUE(tickets().empty());
            EXPECT_TRUE(tracked.empty());
            continue;
        }
        // The reply can arrive only once the event loop runs, so the sending state can be checked
        // here without a race.
        EXPECT_TRUE(sheet.requestInProcess());
        EXPECT_FALSE(sheet.submitButton()->isEnabled());
        // The 15 seconds are an upper limit; the wait ends as soon as the sheet reports its end.
        ASSERT_TRUE(spinUntil([&] { return code.has_value(); }, std::chrono::seconds(15)));
        EXPECT_EQ(*code, ConnectionRating::kSubmitted);
        EXPECT_FALSE(sheet.errorMessage().has_value());
        const auto sent = tickets();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "POST");
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(sent[0].body)).object();
        EXPECT_EQ(body.value("message").toString(), c.message);
        EXPECT_EQ(body.value("uuid"), "cust-42");
        // Only the presence of this field is checked, as the test does not fix its value.
        EXPECT_TRUE(body.contains("device_id"));
        // The support form's own fields stay out of a rating.
        for (const char *key : {"client_id", "subject", "username", "email", "os_version"})
            EXPECT_FALSE(body.contains(QLatin1String(key))) << key;
        ASSERT_EQ(tracked.size(), 1u);
        EXPECT_EQ(tracked[0].first, analytics::AnalyticsEvent::FeedbackSession);
        const QString title = c.reason == 0 ? "Slow speed" : "Could not reach a site";
        // Comparing the whole map makes an additional property fail as well. The missing DNS name
        // is sent as an empty text, and the comment is the typed one, without the bracketed title
        // that the ticket puts in front.
        EXPECT_EQ(tracked[0].second, (QVariantMap{{"server_ip", "10.91.0.1"},
                                                  {"server_dns", ""},
                                                  {"selected_protocol_name", "automatic"},
                                                  {"dialed_protocol_name", "openvpn_udp"},
                                                  {"type", "rating"},
                                                  {"prompt-type", "in-session"},
                                                  {"reason", title},
                                                  {"comment", c.comment},
                                                  {"submit", true}}));
        // Reason 0 carries "switch_server" and reason 1 the default action, so the count is 1 or 0
        // depending on the reason and not on the comment.
        EXPECT_EQ(switchServerShown, c.switchServer);
    }
}

// Follows one sheet through several choices: each new choice has to remove the old validation line
// and bring its own placeholder, without a ticket going out.
TEST_F(ConnectionRatingTest, TheValidationLineFollowsTheChoice) {
    ConnectionRating sheet(environment());
    EXPECT_EQ(sheet.commentPlaceholder(), foundation::localized("connection.rating.comment.placeholder"));
    sheet.submitButtonClicked();
    // Submitting twice shows that a refused submit can be repeated and gives the same line.
    sheet.submitButtonClicked();
    EXPECT_EQ(sheet.errorMessage(), foundation::localized("connection.rating.error.no.option.selected"));
    // Choosing clears it; the placeholder is the reason's.
    sheet.optionButtons().at(1)->click();
    EXPECT_FALSE(sheet.errorMessage().has_value());
    EXPECT_EQ(sheet.selectedReason()->title, "Could not reach a site");
    EXPECT_EQ(sheet.commentPlaceholder(), "About Could not reach a site");
    sheet.submitButtonClicked();
    EXPECT_EQ(sheet.errorMessage(), foundation::localized("connection.rating.error.no.comment"));
    // Moves from a reason that demands a comment to one that does not; the complaint about the
    // missing comment must go with it.
    sheet.optionButtons().at(0)->click();
    EXPECT_FALSE(sheet.errorMessage().has_value());
    EXPECT_EQ(sheet.commentPlaceholder(), "About Slow speed");
    EXPECT_TRUE(tickets().empty());

    // No catalogue, or an empty one: no reasons, Submit can only ask for one, Cancel still ends.
    for (const bool emptyList : {false, true}) {
        RatingEnvironment env = environment();
        env.loadReasons = [emptyList]() -> std::optional<QList<Reason>> {
            if (emptyList) return QList<Reason>{};
            return std::nullopt;
        };
        ConnectionRating none(env);
        // The sheet still tells a failed load from an empty list here, although both show no
        // buttons and end in the same message.
        EXPECT_EQ(none.reasons().has_value(), emptyList);
        EXPECT_TRUE(none.optionButtons().isEmpty());
        none.submitButtonClicked();
        EXPECT_EQ(none.errorMessage(), foundation::localized("connection.rating.error.no.option.selected"));
        std::optional<int> code;
        QObject::connect(&none, &QDialog::finished, [&](int r) { code = r; });
        none.cancelButtonClicked();
        EXPECT_EQ(code, ConnectionRating::kCancelled);
    }
}

// Covers a refusal and a reply that cannot be decoded. Both must leave the sheet open with the
// comment intact, track the failure once, and allow a second try on the same sheet.
TEST_F(ConnectionRatingTest, AFailedRatingKeepsTheSheetOpenAndSaysSo) {
    struct Failure {
        const char *name;
        std::function<void()> arm;
    };
    const Failure failures[] = {
        {"refused by the desk", [&] { server.ticketRefusal = 500; }},
        {"undecodable reply", [&] { server.malformedBodies = true; }},
    };
    for (const Failure &f : failures) {
        SCOPED_TRACE(f.name);
        tracked.clear();
        switchServerShown = 0;
        server.clearRequests();
        // Armed before the sheet submits; the fault stays on the server until it is cleared before
        // the retry below.
        f.arm();
        ConnectionRating sheet(environment());
        std::optional<int> code;
        QObject::connect(&sheet, &QDialog::finished, [&](int r) { code = r; });
        sheet.show();
        sheet.optionSelected(0);
        sheet.setComment("Buffering");
        sheet.submitButtonClicked();
        // Waits for the request to finish and not for an end code, because a failed rating does
        // not end the sheet. The short wait after it gives a wrongly delayed end the chance to
        // show up.
        ASSERT_TRUE(spinUntil([&] { return !sheet.requestInProcess(); }, std::chrono::seconds(15)));
        QTest::qWait(50);
        EXPECT_FALSE(code.has_value());
        EXPECT_TRUE(sheet.isVisible());
        EXPECT_EQ(sheet.errorMessage(), foundation::localized("connection.rating.error.not.sent"));
        EXPECT_TRUE(sheet.submitButton()->isEnabled());
        // Reason 0 would lead to the server switch, but that has to wait until the rating has gone
        // through.
        EXPECT_EQ(switchServerShown, 0);
        ASSERT_EQ(tracked.size(), 1u);
        EXPECT_EQ(tracked[0].first, analytics::AnalyticsEvent::FailFeedbackSession);
        EXPECT_EQ(tracked[0].second.value("submit"), false);
        EXPECT_EQ(tracked[0].second.value("reason"), "Slow speed");
        EXPECT_EQ(tracked[0].second.value("comment"), "Buffering");

        // The comment is still there; a retry that goes through ends the sheet.
        server.ticketRefusal = 0;
        server.malformedBodies = false;
        EXPECT_EQ(sheet.comment(), "Buffering");
        sheet.submitButtonClicked();
        EXPECT_FALSE(sheet.errorMessage().has_value());
        ASSERT_TRUE(spinUntil([&] { return code.has_value(); }, std::chrono::seconds(15)));
        EXPECT_EQ(*code, ConnectionRating::kSubmitted);
        EXPECT_EQ(count(analytics::AnalyticsEvent::FeedbackSession), 1);
        EXPECT_EQ(switchServerShown, 1);
        // The refused ticket was recorded by the server too, so the first try and the retry make
        // two.
        EXPECT_EQ(tickets().size(), 2u);
    }
}

// Three attempts to submit the same rating must give one ticket, one event and one end.
TEST_F(ConnectionRatingTest, OneTicketPerClick) {
    // The delay keeps the first request out while the other two attempts are made; with a quick
    // reply the sheet could already have ended.
    server.slowReplyMs = 700;
    ConnectionRating sheet(environment());
    std::vector<int> codes;
    QObject::connect(&sheet, &QDialog::finished, [&](int r) { codes.push_back(r); });
    sheet.show();
    sheet.optionSelected(0);
    QTest::mouseClick(sheet.submitButton(), Qt::LeftButton);
    QTest::mouseClick(sheet.submitButton(), Qt::LeftButton); // the disabled button
    // Calling the handler directly goes round the button's disabled state, so the sheet itself has
    // to refuse while a request is out.
    sheet.submitButtonClicked();                             // a click that got past it
    ASSERT_TRUE(spinUntil([&] { return !codes.empty(); }, std::chrono::seconds(15)));
    // Longer than the 700 ms delay, so a second reply would have arrived before the counts are
    // checked.
    QTest::qWait(900); // anything a second request would bring
    EXPECT_EQ(codes, std::vector<int>{ConnectionRating::kSubmitted});
    EXPECT_EQ(tickets().size(), 1u);
    EXPECT_EQ(count(analytics::AnalyticsEvent::FeedbackSession), 1);
    EXPECT_EQ(switchServerShown, 1);
}

// Cancelling is tracked with the same event as a sent rating, told apart by "submit" being false,
// and carries the reason and comment as they stood.
TEST_F(ConnectionRatingTest, CancellingTracksWhatWasChosen) {
    struct Case {
        const char *name;
        int reason;
        QString comment;
        bool viaEscape;
        // With nothing chosen the reason is still sent, as an empty text.
        QString trackedReason;
    };
    const Case cases[] = {
        {"nothing chosen", -1, "", false, ""},
        {"reason and comment", 1, "half typed", false, "Could not reach a site"},
        {"escape key", 0, "", true, "Slow speed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tracked.clear();
        ConnectionRating sheet(environment());
        std::vector<int> codes;
        QObject::connect(&sheet, &QDialog::finished, [&](int r) { codes.push_back(r); });
        sheet.show();
        if (c.reason >= 0) sheet.optionSelected(c.reason);
        sheet.setComment(c.comment);
        // QDialog turns Escape into a rejection, which must give the same end code and the same
        // single event as the Cancel button.
        if (c.viaEscape)
            QTest::keyClick(&sheet, Qt::Key_Escape);
        else
            sheet.cancelButton()->click();
        // Checked without waiting, because cancelling needs no reply and ends the sheet within the
        // call.
        EXPECT_EQ(codes, std::vector<int>{ConnectionRating::kCancelled});
        ASSERT_EQ(tracked.size(), 1u);
        EXPECT_EQ(tracked[0].first, analytics::AnalyticsEvent::FeedbackSession);
        EXPECT_EQ(tracked[0].second.value("reason"), c.trackedReason);
        EXPECT_EQ(tracked[0].second.value("comment"), c.comment);
        EXPECT_EQ(tracked[0].second.value("submit"), false);
        EXPECT_EQ(tracked[0].second.value("type"), "rating");
        // The same nine properties as for a sent rating, so both kinds of event can be read alike.
        EXPECT_EQ(tracked[0].second.size(), 9);
    }
    EXPECT_TRUE(tickets().empty());

    // Cancelled while the rating is out: the late reply changes nothing more.
    tracked.clear();
    server.slowReplyMs = 600;
    // Lives on the stack until the end of the test, so the late reply meets a sheet that has ended
    // but still exists.
    ConnectionRating sheet(environment());
    std::vector<int> codes;
    QObject::connect(&sheet, &QDialog::finished, [&](int r) { codes.push_back(r); });
    sheet.show();
    sheet.optionSelected(0);
    sheet.submitButtonClicked();
    sheet.cancelButtonClicked();
    // Cancelling does not call the ticket back: the server still receives it, and the test waits
    // for that before it waits for the reply.
    ASSERT_TRUE(spinUntil([&] { return tickets().size() == 1; }, std::chrono::seconds(10)));
    // Twice the server's delay, so the reply has had time to arrive. Reason 0 would then have
    // opened the server switch and tracked a second event, had the sheet still acted on it.
    QTest::qWait(1200);
    EXPECT_EQ(codes, std::vector<int>{ConnectionRating::kCancelled});
    EXPECT_EQ(tracked.size(), 1u);
    EXPECT_EQ(switchServerShown, 0);
}

TEST_F(ConnectionRatingTest, PresentedWindowModalOnTheWindowAndEndedOnce) {
    QWidget window;
    window.resize(800, 600);
    window.show();
    std::vector<int> ended;
    // The sheet deletes itself after its end, and the guarded pointer turns null then, which is
    // what the test waits for further down.
    QPointer<ConnectionRating> sheet =
        presentConnectionRating(&window, environment(), [&](int code) { ended.push_back(code); });
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->parentWidget(), &window);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->minimumSize(), sheet->maximumSize()); // not resizable
    EXPECT_EQ(sheet->optionButtons().size(), 2);
    sheet->optionSelected(1);
    sheet->setComment("Mail");
    sheet->submitButtonClicked();
    ASSERT_TRUE(spinUntil([&] { return !ended.empty(); }, std::chrono::seconds(15)));
    // The callback gets the end code of the sheet, 1 for a sent rating and 0 for a cancelled one
    // below.
    EXPECT_EQ(ended, std::vector<int>{1});
    // Deletion follows the callback in a later turn of the event loop, so it has to be waited for
    // and cannot be checked straight away.
    ASSERT_TRUE(spinUntil([&] { return sheet.isNull(); })); // deleted once ended
    EXPECT_EQ(tickets().size(), 1u);

    ended.clear();
    QPointer<ConnectionRating> second =
        presentConnectionRating(&window, environment(), [&](int code) { ended.push_back(code); });
    ASSERT_TRUE(second);
    second->cancelButtonClicked();
    // No event loop has run since the first call, so the sheet still exists and can be called
    // again; the second call must not report another end.
    second->cancelButtonClicked(); // already ended
    EXPECT_EQ(ended, std::vector<int>{0});

    // No window: no sheet, and no end to report.
    EXPECT_EQ(presentConnectionRating(nullptr, environment(), [&](int code) { ended.push_back(code); }),
              nullptr);
    // The one entry is from the second sheet; the refused presentation has added none.
    EXPECT_EQ(ended.size(), 1u);
}

// Uses the overload without an environment, so the defaults have to stand on their own: reasons
// must load and a cancel must be trackable while no VPN has been set up.
TEST_F(ConnectionRatingTest, TheDefaultCollaboratorsServeBeforeTheVpnIsSetUp) {
    // The shell's entry point: the shipped catalogue, a facade that does not exist yet.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // The default catalogue makes its writable copy in the user's data folder, so that folder is
    // redirected before the sheet is created.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QWidget window;
    window.show();
    std::vector<int> ended;
    presentConnectionRating(&window, [&](int code) { ended.push_back(code); });
    // The sheet is looked up as a child of the window, which also shows that it was given that
    // parent.
    auto *sheet = window.findChild<ConnectionRating *>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->optionButtons().isEmpty());
    sheet->optionButtons().at(0)->click();
    sheet->cancelButtonClicked(); // tracks with the connection as the facade knows it
    EXPECT_EQ(ended, std::vector<int>{0});
    presentConnectionRating(nullptr, [&](int code) { ended.push_back(code); });
    // Still the one end from the cancelled sheet: without a window this overload reports nothing
    // either.
    EXPECT_EQ(ended.size(), 1u);
    // Put back only after the last presentation, since the default catalogue is looked up while a
    // sheet is being made.
    if (saved.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", saved);
}

} // namespace
} // namespace vorlan::engagement
