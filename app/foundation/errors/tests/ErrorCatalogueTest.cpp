/*
 * Tests how the catalogue imports JSON into the store and answers lookups from it. The fixture
 * gives each test a fresh store in a temporary folder. For a code, an exact row comes first, then
 * the template row stored under "-1", then a built-in text; a generic lookup goes straight to the
 * built-in text. Template and built-in answers must leave the row count unchanged. The tests
 * outside the fixture cover action names, the parsing of code texts, and the shared catalogue
 * filled from the main bundle.
 */
#include "app/foundation/errors/ErrorCatalogue.h"

#include "testing/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace vorlan;
using namespace vorlan::errors;

namespace {

// Builds one complete entry with a fixed url and fixed button texts. The arguments go in
// unescaped, so a quote or backslash in them would break the JSON. The three-argument arg()
// replaces in one pass, so percent signs inside a message, such as "%@" or "%d", reach the
// importer unchanged.
QByteArray entry(const QString &title, const QString &message,
                 const QString &action = QStringLiteral("support")) {
    return QStringLiteral(R"({"title":"%1","message":"%2","url":"https://help.test/a","action":"%3",)"
                          R"("primary_cta":"Retry","secondary_cta":"Close"})")
        .arg(title, message, action)
        .toUtf8();
}

// Members are destroyed in reverse order of declaration, so the catalogue and the store go before
// the folder they use is removed.
class ErrorCatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        store = std::make_shared<CoreDataService>(dir.path());
        ASSERT_TRUE(store->isOpen()) << store->openError()->message.toStdString();
        catalogue = makeCatalogue();
    }
    // Builds over the current store, so a test that replaces store must call this again. The
    // localiser wraps the key in angle brackets, which shows the key that was asked for: "a.b"
    // reads "<a.b>".
    std::unique_ptr<ErrorCatalogue> makeCatalogue() {
        return std::make_unique<ErrorCatalogue>(
            store, QStringLiteral("https://support.test"),
            [](const QString &key) { return QStringLiteral("<%1>").arg(key); });
    }
    // A failed ASSERT returns only from this helper; the calling test goes on with whatever is
    // stored.
    void import(const QByteArray &json) {
        const Status status = catalogue->importData(json);
        ASSERT_TRUE(status) << status.error().message.toStdString();
    }
    std::size_t rowCount() { return store->fetchAllErrors().value().size(); }

    QTemporaryDir dir;
    std::shared_ptr<CoreDataService> store;
    std::unique_ptr<ErrorCatalogue> catalogue;
};

TEST_F(ErrorCatalogueTest, ExactRowTemplateAndFallbackLookups) {
    import("{\"kyrel\":{\"5003\":" + entry("Timed out", "No answer") +
           ",\"-1\":" + entry("Cannot connect", "Failed (Error %@) 100%% sure, %d stays") +
           "},\"other\":{\"42\":" + entry("Other domain", "not for the SDK") + "}}");

    struct Case {
        qint64 code;
        bool generic;
        QString id;
        qint64 resultCode;
        QString title;
        QString message;
    };
    // Code 42 has a row only under "other", so it must still go through the "-1" template. In
    // "kyrel--7-resolve" the second dash is the code's own minus sign.
    const Case cases[] = {
        // Exact row.
        {5003, false, "kyrel-5003", 5003, "Timed out", "No answer"},
        // Template: the placeholder gets the code; other '%' text is not a format.
        {42, false, "kyrel-42-resolve", 42, "Cannot connect", "Failed (Error 42) 100% sure, %d stays"},
        {-7, false, "kyrel--7-resolve", -7, "Cannot connect", "Failed (Error -7) 100% sure, %d stays"},
        // Generic: the built-in fallback for 99999, even though a row for 5003 exists.
        {5003, true, "", 99999, "Cannot Connect",
         "Unable to connect to the desired server location. Please try again later. (Error Code 99999)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        const AppError e = catalogue->lookup(c.code, c.generic);
        EXPECT_EQ(e.id.value_or(QString()), c.id);
        EXPECT_EQ(e.code, c.resultCode);
        EXPECT_EQ(e.title, c.title);
        EXPECT_EQ(e.message, c.message);
        EXPECT_EQ(e.domain, QStringLiteral("kyrel"));
    }
    const AppError generic = catalogue->lookup(7, true);
    EXPECT_EQ(generic.url, QStringLiteral("https://support.test/hc/en-us"));
    EXPECT_EQ(generic.secondaryCta, QString());
    EXPECT_FALSE(generic.primaryCta.has_value());
    EXPECT_FALSE(generic.action.has_value());
    // Template answers are not stored.
    EXPECT_EQ(rowCount(), 3u);
}

// The catalogue's links on the built-in support host go to the configured
// one (exact rows and the template alike); other links stay as written.
TEST_F(ErrorCatalogueTest, LinksOnTheBuiltInHostGoToTheConfiguredSupportHost) {
    auto row = [](const char *url) {
        return QStringLiteral(R"({"title":"t","message":"m","url":"%1","action":"support",)"
                              R"("primary_cta":"Try Again","secondary_cta":"Contact Support"})")
            .arg(QString::fromLatin1(url))
            .toUtf8();
    };
    import("{\"kyrel\":{\"1\":" + row("https://support.vorlan.example/hc/en-us") +
           ",\"2\":" + row("https://support.vorlan.example") + ",\"3\":" + row("https://help.test/a") +
           ",\"4\":" + row("https://support.vorlan.example.attacker.test/x") +
           ",\"-1\":" + row("https://support.vorlan.example/hc/en-us/articles/9") + "}}");
    // Row 4's host only begins with the built-in host's text, so a plain prefix match would
    // rewrite it too. Code 77 has no row of its own and takes the link of the "-1" template.
    const struct {
        qint64 code;
        const char *url;
    } cases[] = {
        {1, "https://support.test/hc/en-us"},
        {2, "https://support.test"},
        {3, "https://help.test/a"},
        {4, "https://support.vorlan.example.attacker.test/x"},
        {77, "https://support.test/hc/en-us/articles/9"}, // through the template
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(catalogue->lookup(c.code, false).url, QString::fromLatin1(c.url));
    }
    // Without a configured host the built-in one stays.
    ErrorCatalogue builtIn(store, QStringLiteral("https://support.vorlan.example"), {});
    EXPECT_EQ(builtIn.lookup(1, false).url, QStringLiteral("https://support.vorlan.example/hc/en-us"));
}

TEST_F(ErrorCatalogueTest, FallbackWithoutSdkRowsIsStableAndNeverStored) {
    import("{\"other\":{\"12\":" + entry("Other", "other domain") + "}}");
    // Neither a row for 12 nor a "-1" template exists under "kyrel", so the built-in text answers.
    // Unlike a generic lookup, it keeps the asked code, 12, rather than 99999.
    const AppError first = catalogue->lookup(12, false);
    EXPECT_EQ(first.title, QStringLiteral("Cannot Connect"));
    EXPECT_EQ(first.code, 12);
    EXPECT_FALSE(first.id.has_value());
    EXPECT_EQ(catalogue->lookup(12, false), first);
    catalogue->lookup(3, true);
    catalogue->wireGuardKillSwitchError();
    // Saving here would write out built-in answers had they been left pending in the store, so the
    // reopened file below would show them.
    ASSERT_TRUE(store->saveContext());

    // A new run over the same file: built-in answers from before left no rows.
    store.reset();
    store = std::make_shared<CoreDataService>(dir.path());
    catalogue = makeCatalogue();
    EXPECT_EQ(rowCount(), 1u);
    EXPECT_EQ(catalogue->lookup(12, false).title, QStringLiteral("Cannot Connect"));
    EXPECT_EQ(rowCount(), 1u);
}

// The built-in errors (the kill switch's, another user's VPN): localised,
// answered for their code again, and pointing at the advanced settings only
// where this user's setting is the answer (another user's is not).
TEST_F(ErrorCatalogueTest, KillSwitchErrorsAreLocalisedAndAnsweredForTheirCodes) {
    // Each case pairs the call that makes a built-in error with the code, text keys and action it
    // must carry; nullopt stands for no action. Nothing is imported first, so these errors do not
    // depend on stored rows.
    const struct {
        std::function<AppError(ErrorCatalogue &)> make;
        qint64 code;
        const char *titleKey;
        const char *messageKey;
        std::optional<QString> action;
    } cases[] = {
        {[](ErrorCatalogue &c) { return c.wireGuardKillSwitchError(); }, 997,
         "wireguard.error.iks.enabled.title", "wireguard.error.iks.enabled.message",
         QStringLiteral("show-advance-screen")},
        {[](ErrorCatalogue &c) { return c.killSwitchNotReadyError(); }, 996, "error.iks.not.ready.title",
         "error.iks.not.ready.message", QStringLiteral("show-advance-screen")},
        {[](ErrorCatalogue &c) { return c.anotherUsersKillSwitchError(); }, 995, "error.iks.other.user.title",
         "error.iks.other.user.message", std::nullopt},
        {[](ErrorCatalogue &c) { return c.anotherUsersVPNError(); }, 994, "error.vpn.other.user.title",
         "error.vpn.other.user.message", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        const AppError error = c.make(*catalogue);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.domain, QStringLiteral("kyrel"));
        EXPECT_EQ(error.title, QStringLiteral("<%1>").arg(QLatin1String(c.titleKey)));
        EXPECT_EQ(error.message, QStringLiteral("<%1>").arg(QLatin1String(c.messageKey)));
        EXPECT_EQ(error.action, c.action);
        EXPECT_FALSE(error.url.has_value());
        EXPECT_EQ(catalogue->lookup(c.code, false), error);
    }
}

TEST_F(ErrorCatalogueTest, ImportUpdatesByKeyAndParsesCodeTexts) {
    import("{\"kyrel\":{\"5003\":" + entry("Old", "old") + ",\"abc\":" + entry("Bad code", "x") + "}}");
    import("{\"kyrel\":{\"+5003\":" + entry("New", "new") + ",\"\":" + entry("Empty code", "y") +
           ",\"99999999999999999999\":" + entry("Overflow", "z") + "}}");
    // The first import leaves two rows, one for 5003 and one for 0 from "abc". The second adds
    // none: "+5003" parses to 5003, and both "" and the 20-digit text, too large for 64 bits,
    // parse to 0.
    const auto rows = store->fetchAllErrors().value();
    // "5003" and "+5003" share a key; "abc", "" and the overflow all land on code 0.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(catalogue->lookup(5003, false).title, QStringLiteral("New"));
    // Two entries of the second import share code 0, and the test leaves open which of them is
    // written last; "Bad code" from the first import must be gone either way.
    const AppError zero = catalogue->lookup(0, false);
    EXPECT_EQ(zero.id, QStringLiteral("kyrel-0"));
    EXPECT_TRUE(zero.title == QStringLiteral("Empty code") || zero.title == QStringLiteral("Overflow"));
}

TEST_F(ErrorCatalogueTest, LookupMatchesDomainExactly) {
    // SQL LIKE would match these case-insensitively or as patterns.
    import("{\"KYREL\":{\"5\":" + entry("Upper", "u") + "},\"kyre_\":{\"5\":" + entry("Pattern", "p") + "}}");
    // Neither domain equals "kyrel", so the built-in title is expected; "Upper" or "Pattern" would
    // mean a looser match.
    EXPECT_EQ(catalogue->lookup(5, false).title, QStringLiteral("Cannot Connect"));
}

TEST_F(ErrorCatalogueTest, MalformedImportIsReportedAndKeepsThePreviousCatalogue) {
    import("{\"kyrel\":{\"5003\":" + entry("Kept", "kept") + "}}");
    const QByteArray withoutSecondary =
        R"({"kyrel":{"5003":{"title":"T","message":"M","url":"U","action":"A","primary_cta":"P"}}})";
    // The cases break the JSON at each level: a missing or non-text field, an entry, a domain and
    // a root of the wrong type, and text cut off early. mentions is the part of the error that
    // names the place or kind of fault.
    const struct {
        QByteArray json;
        const char *mentions;
    } cases[] = {
        {withoutSecondary, "secondary_cta"},
        {R"({"kyrel":{"5003":{"title":1,"message":"M","url":"U","action":"A","primary_cta":"P","secondary_cta":"S"}}})",
         "title"},
        {R"({"kyrel":[]})", "kyrel"},
        {R"({"kyrel":{"7":"text"}})", "kyrel/7"},
        {"[1,2]", "not a JSON object"},
        {"{\"kyrel\":", "not valid JSON"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json.constData());
        const Status status = catalogue->importData(c.json);
        ASSERT_FALSE(status);
        EXPECT_TRUE(status.error().message.contains(QLatin1String(c.mentions)))
            << status.error().message.toStdString();
        // Checked after each bad import, since one that cleared or half-wrote the store would lose
        // "Kept" or change the count.
        EXPECT_EQ(catalogue->lookup(5003, false).title, QStringLiteral("Kept"));
        EXPECT_EQ(rowCount(), 1u);
    }
    EXPECT_FALSE(catalogue->importFile(dir.filePath("missing.json")));
    EXPECT_FALSE(catalogue->importFile(QString()));
}

TEST_F(ErrorCatalogueTest, ShippedCatalogueImports) {
    // This reads the resource from the source tree, so a text missing from one of its entries
    // fails here.
    const Status status = catalogue->importFile(vorlan::testing::sourceDir() + "/app/resources/error.json");
    ASSERT_TRUE(status) << status.error().message.toStdString();
    EXPECT_EQ(catalogue->lookup(-408, false).action, QStringLiteral("troubleshoot"));
    EXPECT_EQ(catalogue->lookup(5003, false).id, QStringLiteral("kyrel-5003"));
    EXPECT_TRUE(catalogue->lookup(1234, false).message->contains(QLatin1String("(Error Code 1234)")));
}

TEST_F(ErrorCatalogueTest, LookupFromAnotherThreadRunsOnTheStoreThread) {
    import("{\"kyrel\":{\"5003\":" + entry("Timed out", "No answer") + "}}");
    std::optional<AppError> fromSdkThread;
    std::thread sdk([&] { fromSdkThread = catalogue->lookup(5003, false); });
    // The store's thread (this one) keeps its event loop running meanwhile.
    EXPECT_TRUE(vorlan::testing::spinUntil([&] { return fromSdkThread.has_value(); }));
    // Joining before the spin would hang, as the lookup waits for this thread's event loop. The
    // spin is checked with EXPECT rather than ASSERT so that join() is still reached after a
    // timeout; destroying a joinable std::thread ends the process.
    sdk.join();
    EXPECT_EQ(fromSdkThread->title, QStringLiteral("Timed out"));
}

TEST(AppErrorActionTest, RawValuesMatchExactly) {
    EXPECT_EQ(appErrorActionFromRawValue("show-advance-screen"), AppErrorAction::ShowAdvanceScreen);
    EXPECT_EQ(appErrorActionFromRawValue("support"), AppErrorAction::Support);
    EXPECT_FALSE(appErrorActionFromRawValue("Support").has_value());
    // The shipped catalogue does use "troubleshoot" as an action text, yet it has no enumerated
    // action, so callers must expect an empty result for it.
    EXPECT_FALSE(appErrorActionFromRawValue("troubleshoot").has_value());
    for (auto action : {AppErrorAction::Expired, AppErrorAction::Logout, AppErrorAction::ShowLocationScreen,
                        AppErrorAction::ShowProtocolScreen}) {
        EXPECT_EQ(appErrorActionFromRawValue(rawValue(action)), action);
    }
}

// The last four cases sit at the 64-bit limits. "9223372036854775808" accumulates to the minimum
// and is refused only for want of a minus sign, while "-9223372036854775809" is refused at its
// last digit by the overflow check.
TEST(ParseErrorCodeTest, DecimalTextsOnly) {
    const std::pair<const char *, qint64> cases[] = {
        {"5003", 5003},
        {"-1", -1},
        {"+7", 7},
        {"", 0},
        {"-", 0},
        {"12a", 0},
        {" 1", 0},
        {"0x10", 0},
        {"9223372036854775807", 9223372036854775807LL},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", 0},
        {"-9223372036854775809", 0},
    };
    for (const auto &[text, code] : cases)
        EXPECT_EQ(parseErrorCode(QString::fromLatin1(text)), code) << text;
}

} // namespace

namespace {

// The launch road: the shared catalogue over the shared store, fed from the
// main bundle's "error" resource.
TEST(SharedCatalogueTest, LaunchImportFromTheMainBundle) {
    QTemporaryDir dir;
    auto store = std::make_shared<CoreDataService>(dir.path());
    // The static AppError calls below work on the shared store, so the temporary one must be
    // installed before the first of them.
    CoreDataService::setShared(store);
    ASSERT_TRUE(AppError::importErrorCatalogue());
    EXPECT_EQ(AppError::lookup(5003, false).id, QStringLiteral("kyrel-5003"));
    EXPECT_EQ(AppError::lookup(-408, false).action, QStringLiteral("troubleshoot"));
    EXPECT_EQ(AppError::wireGuardKillSwitchError().code, 997);
    EXPECT_EQ(store->fetchAllErrors().value().size(), 3u);
}

} // namespace
