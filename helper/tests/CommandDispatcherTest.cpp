// The command table with fake tools: every command's reply, log lines and
// tool runs, plus the requests that must be refused.
#include "helper/CommandDispatcher.h"
#include "FakeTools.h"
#include "helper/CommandCodec.h"
#include "helper/ToolRunner.h"
#include "killswitch/KillSwitchRules.h"
#include "platform/KeyedArchive.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

namespace vorlan::helper {
namespace {

using testing::FakeTool;

// Keeps the two log channels in separate lists, so a test can check the exact lines sent to one
// and that the other stayed empty.
class RecordingProxy : public ClientProxy {
public:
    void logWithStdOut(const QString &line) override { out.append(line); }
    void logWithStdErr(const QString &line) override { err.append(line); }
    QStringList out;
    QStringList err;
};

// Takes a list of variants rather than words, so a test can also archive a list that holds a
// number and see it refused.
QByteArray archiveOf(const QVariantList &list) {
    return platform::KeyedArchive::archive(list).value();
}

// Each word goes in as a string variant. No words give an archive of an empty list, which decodes
// to no command at all; the emptyList case in the table relies on that.
QByteArray commandArchive(const QStringList &words) {
    QVariantList list;
    for (const QString &word : words)
        list.append(word);
    return archiveOf(list);
}

// Rules as the client makes them: the only text the helper loads.
const QString kRules =
    killswitch::KillSwitchRules::build(QStringLiteral("10.0.0.1"), QStringLiteral("UDP"), 1194).value();

const QByteArray kListing = "table inet vorlan_killswitch {\n"
                            "\tchain output {\n"
                            "\t\ttype filter hook output priority filter; policy drop;\n"
                            "\t\tip daddr 10.0.0.10 meta l4proto udp accept\n"
                            "\t\tip daddr 10.0.0.1 meta l4proto udp accept\n"
                            "\t\tip6 daddr 2001:db8::7 meta l4proto udp accept\n"
                            "\t}\n"
                            "}\n";

// Holds what a dispatcher works with: the fake tools, the runner, the settings and the proxy.
// Tests keep their dispatcher in a local variable, so it is gone before the fixture that its
// lookup callback points to.
class DispatcherFixture : public ::testing::Test {
protected:
    // The anchor's folder "etc" is not created here. Tests that enable rules without creating it
    // still expect a reply from nft, so one missing folder level must not stop the write; two
    // missing levels do, as a later test shows.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        settings.nftPath = nft.path();
        settings.systemctlPath = systemctl.path();
        settings.anchorFilePath = folder.filePath(QStringLiteral("etc/com.iks.rules.test"));
        settings.version = QStringLiteral("1.0.0");
    }

    // Call this after changing settings, as the tests with another anchor path, nft path or DNS
    // setup do. The dispatcher gets a callback instead of the proxy itself, so a test can make the
    // proxy vanish between two looks during one request.
    std::unique_ptr<CommandDispatcher> makeDispatcher() {
        return std::make_unique<CommandDispatcher>(
            settings, [this] { return proxyLookup(); }, runner);
    }

    // Sends one request and waits for its reply (or for the queue to settle).
    std::optional<QVariant> send(CommandDispatcher &dispatcher, const QByteArray &arguments) {
        std::optional<QVariant> reply;
        // Counts the callbacks, because a second reply would simply overwrite the first and go
        // unnoticed.
        int replies = 0;
        dispatcher.connectWithPaths(
            {}, arguments,
            [&](const QVariant &value) {
                reply = value;
                ++replies;
            },
            caller);
        // A reply alone is not enough: the runner must be idle too, or a tool still running could
        // change files and call records while the test reads them. If no reply comes, the result
        // stays an empty optional, which is unequal to any QVariant it is compared with.
        vorlan::testing::spinUntil([&] { return reply.has_value() && !runner.isBusy(); });
        EXPECT_LE(replies, 1);
        return reply;
    }

    std::shared_ptr<ClientProxy> proxyLookup() {
        ++lookups;
        // With proxyMissingFromLookup at 2, the first look returns the proxy and the second and
        // later ones return null. The count runs on across requests, so a test that sends several
        // must set lookups back to 0 before each.
        if (proxyMissingFromLookup > 0 && lookups >= proxyMissingFromLookup) return nullptr;
        return proxy;
    }

    QTemporaryDir folder;
    // Each fake tool has its own folder and call counter, so call numbers for nft are not moved on
    // by calls to systemctl.
    FakeTool nft{QStringLiteral("nft")};
    FakeTool systemctl{QStringLiteral("systemctl")};
    ToolRunner runner;
    DispatcherSettings settings;
    std::shared_ptr<RecordingProxy> proxy = std::make_shared<RecordingProxy>();
    int lookups = 0;
    int proxyMissingFromLookup = 0; // 0: always there
    // Root by default, so tests that are not about ownership are not refused for the user they
    // come from.
    uid_t caller = 0;               // the user a request comes from
};

// One row of the command table: what is sent, how nft answers, and what must come of it. In
// outputs and statuses, call numbers start at 1, and 0 sets the answer for calls without one of
// their own.
struct Case {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char *name;
    QStringList command;
    QList<QPair<int, QByteArray>> outputs; // call number → nft output
    QList<QPair<int, int>> statuses;       // call number → nft status
    QVariant reply;
    QStringList log;
    QStringList nftCalls;
};

// The arguments of one table listing as FakeTool records them: it writes a bar after each
// argument, so the text ends with one as well.
QString listArgs() {
    return QStringLiteral("list|table|inet|vorlan_killswitch|");
}

// The fixture is built anew for each row, so nft's call numbers start at 1 in each and no log
// lines carry over.
class CommandTable : public DispatcherFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(CommandTable, RepliesLogsAndRuns) {
    const Case &c = GetParam();
    // The script looks for its answers when it runs, so they must be in place before the request
    // is sent.
    for (const auto &[call, output] : c.outputs)
        nft.setOutput(call, output);
    for (const auto &[call, status] : c.statuses)
        nft.setStatus(call, status);
    auto dispatcher = makeDispatcher();
    const auto reply = send(*dispatcher, commandArchive(c.command));
    ASSERT_TRUE(reply.has_value());
    // The type is compared on its own because QVariant's == takes equal numbers of different types
    // as equal: an int 0 would pass for the qint64 0 that the client is to get.
    EXPECT_EQ(reply->typeId(), c.reply.typeId());
    EXPECT_EQ(*reply, c.reply);
    EXPECT_EQ(proxy->err, c.log);
    EXPECT_TRUE(proxy->out.isEmpty());
    // Compares the whole list, so an extra, missing or reordered nft run fails the row too.
    EXPECT_EQ(nft.calls(), c.nftCalls);
    EXPECT_FALSE(dispatcher->isBusy());
}

// The listing as it shows up in the log, in one entry with its line breaks. It must stand below
// kListing, since globals in one file are initialised from top to bottom.
const QString kListingText = QString::fromUtf8(kListing);

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTable,
    ::testing::Values(
        Case{"getVersion",
             {"getVersion"},
             {},
             {},
             QVariant(QStringLiteral("1.0.0")),
             {"connectWithPaths - - - getVersion", "connectWithPaths - - - CFBundleShortVersionString "},
             {}},
        Case{"disableFirewall",
             {"disableFirewall"},
             {},
             {},
             QVariant::fromValue<qint64>(0),
             {"connectWithPaths - - - disableFirewall"},
             {"-f|-|"}},
        Case{"disableFirewallFails",
             {"disableFirewall"},
             {},
             {{0, 1}},
             QVariant::fromValue<qint64>(1),
             {"connectWithPaths - - - disableFirewall"},
             {"-f|-|"}},
        Case{"vpnFirewallTableAbsent",
             {"isVPNFirewallEnabled", "10.0.0.1"},
             {},
             {{1, 1}},
             QVariant::fromValue<qint64>(1),
             {"connectWithPaths - - - isVPNFirewallEnabled", "firewallEnabled", "Enabled result: 1\n"},
             {listArgs()}},
        Case{"vpnFirewallAddressPresent",
             {"isVPNFirewallEnabled", "10.0.0.1"},
             {{0, kListing}},
             {},
             QVariant::fromValue<qint64>(0),
             {"connectWithPaths - - - isVPNFirewallEnabled", "firewallEnabled", kListingText},
             {listArgs(), listArgs()}},
        Case{"vpnFirewallIPv6Canonical",
             {"isVPNFirewallEnabled", "2001:0db8:0:0::7"},
             {{0, kListing}},
             {},
             QVariant::fromValue<qint64>(0),
             {"connectWithPaths - - - isVPNFirewallEnabled", "firewallEnabled", kListingText},
             {listArgs(), listArgs()}},
        Case{"vpnFirewallAddressAbsent",
             {"isVPNFirewallEnabled", "10.0.0.2"},
             {{0, kListing}},
             {},
             QVariant::fromValue<qint64>(1),
             {"connectWithPaths - - - isVPNFirewallEnabled", "firewallEnabled", kListingText,
              "Enabled result: 0\n" + kListingText + "Address present result: 1"},
             {listArgs(), listArgs()}},
        // A dot is a dot and a prefix is not the address.
        Case{"vpnFirewallNoPatternMatch",
             {"isVPNFirewallEnabled", "10.0.0.1."},
             {{0, kListing}},
             {},
             QVariant::fromValue<qint64>(1),
             {"connectWithPaths - - - isVPNFirewallEnabled", "firewallEnabled", kListingText,
              "Enabled result: 0\n" + kListingText + "Address present result: 1"},
             {listArgs(), listArgs()}},
        Case{"vpnFirewallDotsAreDots",
             {"isVPNFirewallEnabled", "10x0x0x1"},
             {{0, kListing}},
             {},
             QVariant::fromValue<qint64>(1),
             {"connectWithPaths - - - isVPNFirewallEnabled", "firewallEnabled", kListingText,
              "Enabled result: 0\n" + kListingText + "Address present result: 1"},
             {listArgs(), listArgs()}},
        Case{"vpnFirewallSecondListingFails",
             {"isVPNFirewallEnabled", "10.0.0.1"},
             {{0, kListing}},
             {{2, 1}},
             QVariant::fromValue<qint64>(1),
             {"connectWithPaths - - - isVPNFirewallEnabled", "firewallEnabled", kListingText,
              "Enabled result: 0\n" + kListingText + "Address present result: 1"},
             {listArgs(), listArgs()}},
        Case{"anyFirewallPresent",
             {"isAnyFirewallEnabled"},
             {{0, kListing}},
             {},
             QVariant::fromValue<qint64>(0),
             {"connectWithPaths - - - isAnyFirewallEnabled", "anyFirewallEnabled", kListingText,
              "Any enabled result: 0\n"},
             {listArgs()}},
        Case{"anyFirewallAbsent",
             {"isAnyFirewallEnabled", "ignored", "too"},
             {},
             {{0, 1}},
             QVariant::fromValue<qint64>(1),
             {"connectWithPaths - - - isAnyFirewallEnabled", "anyFirewallEnabled", "Any enabled result: 1\n"},
             {listArgs()}},
        Case{"unknownWord",
             {"frobnicate"},
             {},
             {},
             QVariant::fromValue<qint64>(kReplyBadRequest),
             {"connectWithPaths - - - frobnicate"},
             {}},
        Case{"wordInOtherCase",
             {"GetVersion"},
             {},
             {},
             QVariant::fromValue<qint64>(kReplyBadRequest),
             {"connectWithPaths - - - GetVersion"},
             {}},
        Case{"enableWithoutRules",
             {"enableFirewall"},
             {},
             {},
             QVariant::fromValue<qint64>(kReplyBadRequest),
             {"connectWithPaths - - - enableFirewall"},
             {}},
        Case{"vpnFirewallWithoutAddress",
             {"isVPNFirewallEnabled"},
             {},
             {},
             QVariant::fromValue<qint64>(kReplyBadRequest),
             {"connectWithPaths - - - isVPNFirewallEnabled"},
             {}},
        Case{"emptyList", {}, {}, {}, QVariant::fromValue<qint64>(kReplyBadRequest), {}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// Checks the file's content, its mode and the nft run together. nft is given the file's path in a
// single call, so the rules are loaded from what was written to disk.
TEST_F(DispatcherFixture, EnableFirewallWritesTheFileWholeAndLoadsItInOneTransaction) {
    auto dispatcher = makeDispatcher();
    // An older, longer file is replaced, not overwritten in place.
    QDir().mkpath(QFileInfo(settings.anchorFilePath).absolutePath());
    // Leftover '#' bytes at the end would show that the new rules were written over the old text
    // without cutting it off.
    QFile old(settings.anchorFilePath);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(10000, '#'));
    old.close();

    // The third word must have no effect: words beyond those a command uses are not an error.
    const auto reply = send(*dispatcher, commandArchive({"enableFirewall", kRules, "ignored"}));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, QVariant::fromValue<qint64>(0));
    EXPECT_EQ(proxy->err, (QStringList{"connectWithPaths - - - enableFirewall", "enableFirewall",
                                       "- - - writeFirewallRules - - - "}));
    EXPECT_EQ(nft.calls(), QStringList{"-f|" + settings.anchorFilePath + "|"});
    QFile written(settings.anchorFilePath);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), kRules.toUtf8());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(settings.anchorFilePath).constData(), &st), 0);
    // The mask keeps the set-id and sticky bits as well, so the mode must be exactly read and
    // write for the owner and nothing more.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Status 1 is set as the default, so the test does not depend on which nft call does the load. The
// reply is nft's own exit status.
TEST_F(DispatcherFixture, EnableFirewallRepliesTheLoadStatus) {
    nft.setStatus(0, 1);
    auto dispatcher = makeDispatcher();
    EXPECT_EQ(send(*dispatcher, commandArchive({"enableFirewall", kRules})), QVariant::fromValue<qint64>(1));
}

// Text is refused whether the foreign part stands before our table, after it, in place of it or
// inside it. A refusal must come before the anchor file is written, so neither a file nor an nft
// call may be left behind.
TEST_F(DispatcherFixture, EnableFirewallRefusesRulesBeyondOurTableAndLoadsNothing) {
    auto dispatcher = makeDispatcher();
    // The last entry alters one rule within our own table. It depends on the built rules holding
    // that exact loopback line: if their wording changes, replace() finds nothing, the text stays
    // valid and the check for a refusal fails.
    const QString rules[] = {
        QStringLiteral("flush ruleset\n") + kRules, QStringLiteral("include \"/etc/passwd\"\n"),
        QStringLiteral("delete table inet filter\n"),
        kRules + QStringLiteral("table ip nat { chain p { type nat hook prerouting priority 0; } }\n"),
        QString(kRules).replace(QStringLiteral("oifname \"lo\" accept"), QStringLiteral("oifname \"lo\" meta mark set 1 accept"))};
    for (const QString &text : rules) {
        proxy->err.clear();
        EXPECT_EQ(send(*dispatcher, commandArchive({"enableFirewall", text})),
                  QVariant::fromValue<qint64>(kReplyRulesRefused))
            << qPrintable(text);
        // Stops the test if there are fewer lines, since at() must not be called with an index
        // past the end.
        ASSERT_EQ(proxy->err.size(), 3);
        EXPECT_EQ(proxy->err.at(1), QStringLiteral("enableFirewall"));
        EXPECT_TRUE(proxy->err.at(2).startsWith(QStringLiteral("Rules refused: ")));
    }
    EXPECT_TRUE(nft.calls().isEmpty());
    EXPECT_FALSE(QFile::exists(settings.anchorFilePath));
}

// Two folder levels are missing above the anchor. The log ends after "enableFirewall": the
// writeFirewallRules line seen on success is absent when the write fails, and nft is not run on a
// file that is not there.
TEST_F(DispatcherFixture, EnableFirewallThatCannotWriteItsFileRepliesMinusOneAndRunsNothing) {
    settings.anchorFilePath = folder.filePath(QStringLiteral("missing/parent/anchor"));
    auto dispatcher = makeDispatcher();
    EXPECT_EQ(send(*dispatcher, commandArchive({"enableFirewall", kRules})), QVariant::fromValue<qint64>(-1));
    EXPECT_EQ(proxy->err, (QStringList{"connectWithPaths - - - enableFirewall", "enableFirewall"}));
    EXPECT_TRUE(nft.calls().isEmpty());
}

// The first line of the input declares the table, which creates it if it is absent, so the delete
// after it has something to remove. Without that line, lifting rules that are not loaded would be
// an error. The delete names one table and leaves the rest of the ruleset alone.
TEST_F(DispatcherFixture, DisableDeletesOnlyOurTableAndToleratesItsAbsence) {
    auto dispatcher = makeDispatcher();
    EXPECT_EQ(send(*dispatcher, commandArchive({"disableFirewall"})), QVariant::fromValue<qint64>(0));
    EXPECT_EQ(nft.lastStandardInput(),
              QByteArray("table inet vorlan_killswitch\ndelete table inet vorlan_killswitch\n"));
}

// The service being stopped is the helper's own, so a systemctl that waited for the stop would
// wait for the process that is waiting for it; --no-block avoids that. The socket is stopped too,
// or systemd could start the service again at the next connection. The status set here, 5, must
// come back unchanged as the reply.
TEST_F(DispatcherFixture, UnloadStopsOurOwnUnitsWithoutWaiting) {
    systemctl.setStatus(0, 5);
    auto dispatcher = makeDispatcher();
    EXPECT_EQ(send(*dispatcher, commandArchive({"unloadAndInstallHelper"})), QVariant::fromValue<qint64>(5));
    EXPECT_EQ(systemctl.calls(), QStringList{"--no-block|stop|com.vorlan.vpn.mac.helpertool.socket|"
                                             "com.vorlan.vpn.mac.helpertool.service|"});
    EXPECT_EQ(proxy->err, QStringList{"connectWithPaths - - - unloadAndInstallHelper"});
}

// The same dispatcher serves both requests, so the verdict depends on the user of each request.
// The single call counted at the end is root's; the refused request added none.
TEST_F(DispatcherFixture, OnlyRootMayStopTheHelper) {
    auto dispatcher = makeDispatcher();
    caller = 1000;
    EXPECT_EQ(send(*dispatcher, commandArchive({"unloadAndInstallHelper"})),
              QVariant::fromValue<qint64>(kReplyNotYours));
    EXPECT_TRUE(systemctl.calls().isEmpty());
    caller = 0;
    EXPECT_EQ(send(*dispatcher, commandArchive({"unloadAndInstallHelper"})), QVariant::fromValue<qint64>(0));
    EXPECT_EQ(systemctl.calls().size(), 1);
}

// Rules loaded by one user: another (not root) neither sees, replaces nor
// lifts them while they are loaded; their owner and root do.
TEST_F(DispatcherFixture, RulesBelongToTheUserWhoLoadedThem) {
    auto dispatcher = makeDispatcher();
    // Sets the user for the request it sends, and that user stays set until the next call.
    const auto reply = [&](uid_t who, const QStringList &command) {
        caller = who;
        return send(*dispatcher, commandArchive(command)).value_or(QVariant()).toLongLong();
    };
    ASSERT_EQ(reply(1000, {"enableFirewall", kRules}), 0);
    // The owner is recorded in a file beside the anchor, as the user id and a line break.
    QFile owner(settings.anchorFilePath + QStringLiteral(".owner"));
    ASSERT_TRUE(owner.open(QIODevice::ReadOnly));
    EXPECT_EQ(owner.readAll(), QByteArray("1000\n"));
    owner.close();
    // A copy of the anchor as user 1000 left it, to compare with after user 1001 has tried to
    // replace it.
    const QByteArray anchor = [&] {
        QFile f(settings.anchorFilePath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    // The fake nft lists a table (status 0): it is loaded.
    const qsizetype before = nft.calls().size();
    proxy->err.clear();
    // These rules differ from the loaded ones in address, protocol and port, so the anchor's
    // content would show it if they had been written.
    const QString other =
        killswitch::KillSwitchRules::build(QStringLiteral("10.0.0.9"), QStringLiteral("TCP"), 443).value();
    EXPECT_EQ(reply(1001, {"isAnyFirewallEnabled"}), kReplyNotYours);
    EXPECT_EQ(reply(1001, {"isVPNFirewallEnabled", "10.0.0.1"}), kReplyNotYours);
    EXPECT_EQ(reply(1001, {"disableFirewall"}), kReplyNotYours);
    EXPECT_EQ(reply(1001, {"enableFirewall", other}), kReplyNotYours);
    // Listings are allowed, because the dispatcher may have to ask nft whether the recorded
    // owner's table is still loaded. Anything else would be a change made for a user who was
    // refused.
    for (const QString &call : nft.calls().mid(before))
        EXPECT_TRUE(call.startsWith(QStringLiteral("list|"))) << qPrintable(call) << " changed the table";
    EXPECT_FALSE(proxy->err.join('\n').contains(QStringLiteral("10.0.0.1")))
        << "another user's server was shown";
    QFile still(settings.anchorFilePath);
    ASSERT_TRUE(still.open(QIODevice::ReadOnly));
    EXPECT_EQ(still.readAll(), anchor);

    // The owner sees and lifts them; the record goes with the table.
    EXPECT_EQ(reply(1000, {"isAnyFirewallEnabled"}), 0);
    EXPECT_EQ(reply(1000, {"disableFirewall"}), 0);
    // A record left behind would name an owner for rules that are no longer there.
    EXPECT_FALSE(QFile::exists(settings.anchorFilePath + QStringLiteral(".owner")));

    // Root may always; a record whose table is gone (a reboot, root's own nft) binds nobody.
    ASSERT_EQ(reply(1000, {"enableFirewall", kRules}), 0);
    EXPECT_EQ(reply(0, {"isAnyFirewallEnabled"}), 0);
    // The script counts its runs from 1 and the record grows by one entry per run, so after 9
    // recorded calls the next run is number 10. Only that run fails; later ones fall back to
    // status 0, so the load that follows succeeds.
    nft.setStatus(int(nft.calls().size()) + 1, 1); // the next listing finds no table
    EXPECT_EQ(reply(1001, {"enableFirewall", other}), 0);
    QFile taken(settings.anchorFilePath + QStringLiteral(".owner"));
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    // The new owner's id replaces the old one, so from here on the rules are bound to user 1001.
    EXPECT_EQ(taken.readAll(), QByteArray("1001\n"));
    EXPECT_EQ(reply(0, {"disableFirewall"}), 0);
}

// The inputs are plain text, no bytes at all, a list with a number among its words, and a valid
// archive of a single string instead of a list. Decoding comes before the first log line, so the
// proxy must have received nothing.
TEST_F(DispatcherFixture, UndecodableArgumentsGetAnErrorReply) {
    auto dispatcher = makeDispatcher();
    const QByteArray inputs[] = {QByteArray("not an archive"), QByteArray(),
                                 archiveOf({QStringLiteral("getVersion"), qint64(3)}),
                                 platform::KeyedArchive::archive(QStringLiteral("getVersion")).value()};
    for (const QByteArray &input : inputs)
        EXPECT_EQ(send(*dispatcher, input), QVariant::fromValue<qint64>(kReplyBadRequest));
    EXPECT_TRUE(proxy->err.isEmpty());
}

// The other tests archive their requests with KeyedArchive, so a mistake shared by encoder and
// decoder could cancel out. Bytes read from a stored file do not depend on that encoder.
TEST(CommandCodec, ReadsACommandListArchivedByAnotherEncoder) {
    QFile seed(vorlan::testing::sourceDir() +
               QStringLiteral("/helper/tests/fuzz-seeds/commands/archive.bin"));
    ASSERT_TRUE(seed.open(QIODevice::ReadOnly));
    const auto words = decodeCommandList(seed.readAll());
    ASSERT_TRUE(words.ok()) << qPrintable(words.error().message);
    EXPECT_EQ(words.value(), (QStringList{"isVPNFirewallEnabled", "10.0.0.1"}));
}

// The very first look finds no proxy, so the request ends with -1 before nft is run.
TEST_F(DispatcherFixture, NoClientProxyRepliesMinusOne) {
    proxyMissingFromLookup = 1;
    auto dispatcher = makeDispatcher();
    EXPECT_EQ(send(*dispatcher, commandArchive({"isAnyFirewallEnabled"})), QVariant::fromValue<qint64>(-1));
    EXPECT_TRUE(nft.calls().isEmpty());
}

// A request looks up the proxy once for the connectWithPaths line and again for the command
// itself. When the second look fails, the first line is already in the log, but the command must
// not write its file or run nft.
TEST_F(DispatcherFixture, ProxyGoneAtTheSecondLook) {
    struct SecondLook {
        QString word;
        QVariant reply;
    };
    // getVersion answers with a string, so its failure is the text "-10", while the other commands
    // reply with the number -1.
    const SecondLook cases[] = {{"getVersion", QStringLiteral("-10")},
                                {"enableFirewall", QVariant::fromValue<qint64>(-1)},
                                {"isVPNFirewallEnabled", QVariant::fromValue<qint64>(-1)},
                                {"isAnyFirewallEnabled", QVariant::fromValue<qint64>(-1)}};
    auto dispatcher = makeDispatcher();
    for (const auto &c : cases) {
        // The count starts again for each request, so that "second look" means the second within
        // this request.
        lookups = 0;
        proxyMissingFromLookup = 2;
        proxy->err.clear();
        // The rules go along with each word: enableFirewall would be refused without them, and
        // isVPNFirewallEnabled needs a second word to get as far as the second look.
        EXPECT_EQ(send(*dispatcher, commandArchive({c.word, kRules})), c.reply) << qPrintable(c.word);
        EXPECT_EQ(proxy->err, QStringList{"connectWithPaths - - - " + c.word});
    }
    EXPECT_TRUE(nft.calls().isEmpty());
    EXPECT_FALSE(QFile::exists(settings.anchorFilePath));
}

// The second request goes to the same dispatcher. getVersion runs no tool, so its reply shows that
// the failed start did not leave the queue waiting for a process that never existed.
TEST_F(DispatcherFixture, ToolThatCannotStartIsReportedAndTheQueueGoesOn) {
    settings.nftPath = folder.filePath(QStringLiteral("no-such-nft"));
    auto dispatcher = makeDispatcher();
    EXPECT_EQ(send(*dispatcher, commandArchive({"disableFirewall"})),
              QVariant::fromValue<qint64>(kStatusToolNotStarted));
    EXPECT_EQ(send(*dispatcher, commandArchive({"getVersion"})), QVariant(QStringLiteral("1.0.0")));
}

TEST_F(DispatcherFixture, LargeToolOutputDoesNotStallTheQueue) {
    // Far more than a pipe holds: the runner must read while the tool writes.
    const QByteArray big = QByteArray(8 * 1024 * 1024, 'x') + "\n";
    // Only the first nft run prints this much; the one for disableFirewall prints nothing.
    nft.setOutput(1, big);
    auto dispatcher = makeDispatcher();
    std::optional<QVariant> first;
    std::optional<QVariant> second;
    // Called directly, not through send(), which would wait for the first reply. Both requests
    // must be in the queue together to show that the second gets its turn.
    dispatcher->connectWithPaths(
        {}, commandArchive({"isAnyFirewallEnabled"}), [&](const QVariant &v) { first = v; }, 0);
    dispatcher->connectWithPaths(
        {}, commandArchive({"disableFirewall"}), [&](const QVariant &v) { second = v; }, 0);
    EXPECT_TRUE(dispatcher->isBusy());
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return first && second; }, std::chrono::seconds(30)));
    EXPECT_EQ(*first, QVariant::fromValue<qint64>(0));
    EXPECT_EQ(*second, QVariant::fromValue<qint64>(0));
    // The output may reach the log in several pieces, so their lengths are added up, leaving out
    // the fixed lines. The sum must be 8 * 1024 * 1024 + 1 = 8388609: nothing lost and nothing
    // logged twice.
    qsizetype logged = 0;
    const QStringList fixed{"connectWithPaths - - - isAnyFirewallEnabled", "anyFirewallEnabled",
                            "Any enabled result: 0\n", "connectWithPaths - - - disableFirewall"};
    for (const QString &line : proxy->err)
        if (!fixed.contains(line)) logged += line.size();
    EXPECT_EQ(logged, big.size());
    EXPECT_FALSE(dispatcher->isBusy());
}

// The tool itself would run for 30 seconds and the test waits at most 10, so a status in that time
// means the runner ended it. Ending the script alone is not enough: the child it put in the
// background must go as well.
TEST(ToolRunnerTest, ATimedOutToolIsEndedWithWhatItStarted) {
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("late-change"));
    // The tool leaves a child behind that would change things later.
    const QString tool = FakeTool::writeScript(
        dir.path(), QStringLiteral("slow-tool"), QStringLiteral("(sleep 1; touch '%1') &\nsleep 30\n").arg(marker));
    ToolRunner runner(std::chrono::milliseconds(300));
    std::optional<int> status;
    runner.enqueue({tool, {}, {}, nullptr, [&](int s) { status = s; }, {}});
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return status.has_value(); }, std::chrono::seconds(10)));
    EXPECT_EQ(*status, kStatusToolTimedOut);
    // The child would create the marker about 1 second after the start. The time limit strikes at
    // 0.3 seconds, and 1.5 more take the test well past that moment.
    QThread::msleep(1500);
    EXPECT_FALSE(QFile::exists(marker)) << "a child of the timed-out tool ran on";
}

// An ordinary user's tunnel DNS: through systemd-resolved where it serves
// resolv.conf (on the tunnel's link only, "~." taking every name), else in
// resolv.conf; another user's request meanwhile is refused and touches
// nothing; the end of the client's connection puts back what was there.
TEST_F(DispatcherFixture, ATunnelsDnsIsItsClientsAloneAndGoesWithItsConnection) {
    // Used by this test only, and declared before the dispatchers so that its script is still
    // there while they run.
    FakeTool resolvectl{QStringLiteral("resolvectl")};
    const QString resolvConf = folder.filePath(QStringLiteral("resolv.conf"));
    settings.dns.resolvConf = {resolvConf, folder.filePath(QStringLiteral("kept")),
                               folder.filePath(QStringLiteral("no-netns")),
                               QStringLiteral("/proc/self/ns/net")};
    settings.dns.resolvectlPath = resolvectl.path();
    settings.dns.interfaces = folder.filePath(QStringLiteral("net"));
    ASSERT_TRUE(QDir().mkpath(settings.dns.interfaces + QStringLiteral("/tun7")));
    // Linux shows a tun_flags entry only for tun and tap links. The empty file makes tun7 pass for
    // a tunnel; eth0 gets no entry.
    QFile(settings.dns.interfaces + QStringLiteral("/tun7/tun_flags")).open(QIODevice::WriteOnly);
    auto read = [&] {
        QFile file(resolvConf);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    struct Case {
        const char *name;
        QByteArray original;
        QStringList resolvectlCalls; // after the owner's request
    };
    const Case cases[] = {
        {"no systemd-resolved", "# the LAN's\nnameserver 192.168.1.1\n", {}},
        {"systemd-resolved serves resolv.conf",
         "nameserver 127.0.0.53\noptions edns0\n",
         {"dns|tun7|10.93.0.1|", "domain|tun7|~.|lab.example|", "default-route|tun7|yes|"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner block closes the file, and so flushes it, before a dispatcher can read it.
            QFile file(resolvConf);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(c.original);
        }
        auto dispatcher = makeDispatcher();
        // Connections are told apart by the addresses of these two variables, not by their values.
        // That is why ask takes the client by reference: a copy would have an address of its own,
        // and clientGone(&owner) would not match it.
        const int owner = 1, other = 2; // two connections
        // Both clients are tunnel programs the caller check trusts with the DNS unless `refusal` says why not.
        auto ask = [&](const int &client, uid_t uid, const QStringList &words, const QString &refusal = {}) {
            std::optional<QVariant> reply;
            dispatcher->connectWithPaths(
                {}, commandArchive(words), [&](const QVariant &v) { reply = v; }, uid, &client, refusal);
            vorlan::testing::spinUntil([&] { return reply.has_value() && !runner.isBusy(); });
            return reply.value_or(QVariant()).toLongLong();
        };
        // Both cases share one fake resolvectl whose record keeps growing, so calls are counted
        // from this mark.
        const qsizetype before = resolvectl.calls().size();
        // A signed program its user can steer (the app) changes nothing.
        const QString steerable = QStringLiteral("only the tunnel program may change the DNS, not VORLANVPN");
        EXPECT_EQ(ask(owner, 1000, {"setDNS", "tun7", "10.66.6.6"}, steerable), kReplyNotYours);
        EXPECT_EQ(read(), c.original);
        EXPECT_EQ(resolvectl.calls().size(), before);
        // "bogus" is not an address and is dropped, while the valid one beside it is still used;
        // the request succeeds.
        EXPECT_EQ(ask(owner, 1000, {"setDNS", "tun7", "10.93.0.1 bogus", "lab.example"}), 0);
        EXPECT_EQ(resolvectl.calls().mid(before), c.resolvectlCalls);
        // Just one of the two ways may be used. Without systemd-resolved the file itself changes;
        // with it, the servers go to the link and the file must stay as it was.
        if (c.resolvectlCalls.isEmpty())
            EXPECT_TRUE(read().contains("nameserver 10.93.0.1\nsearch lab.example\n"))
                << read().toStdString();
        else
            EXPECT_EQ(read(), c.original);
        const QByteArray inPlace = read();
        // tun8 has no entry among the interfaces, yet the reply is kReplyNotYours: while another
        // client holds the DNS, that is what decides. Reverting a link this client never set
        // succeeds without doing anything.
        EXPECT_EQ(ask(other, 1001, {"setDNS", "tun8", "10.94.0.1"}), kReplyNotYours);
        EXPECT_EQ(ask(other, 1001, {"revertDNS", "tun8"}), 0);
        // The refusal counts for reverting as well, even though the request names the right user
        // and the right link.
        EXPECT_EQ(ask(other, 1000, {"revertDNS", "tun7"}, steerable), kReplyNotYours);
        EXPECT_EQ(read(), inPlace);
        EXPECT_EQ(resolvectl.calls().size(), before + c.resolvectlCalls.size());

        dispatcher->clientGone(&owner); // the tunnel crashed
        // clientGone gives no reply to wait for, so the runner being idle is the sign that the
        // clean-up is done.
        vorlan::testing::spinUntil([&] { return !runner.isBusy(); });
        EXPECT_EQ(read(), c.original);

        // The helper that set them ended (killed) while the tunnel ran: the
        // tunnel's revert through the next helper takes them back all the same.
        EXPECT_EQ(ask(owner, 1000, {"setDNS", "tun7", "10.93.0.1", "lab.example"}), 0);
        // The new dispatcher is built before the old one is destroyed, because the right-hand side
        // is evaluated first. It has not seen the setDNS request, so the revert cannot rest on
        // what the old object remembered.
        dispatcher = makeDispatcher();
        const qsizetype beforeRevert = resolvectl.calls().size();
        EXPECT_EQ(ask(owner, 1000, {"revertDNS", "tun7"}), 0);
        EXPECT_EQ(read(), c.original);
        if (!c.resolvectlCalls.isEmpty())
            EXPECT_EQ(resolvectl.calls().mid(beforeRevert), QStringList{"revert|tun7|"});
        if (!c.resolvectlCalls.isEmpty()) {
            // By now nobody holds the DNS, so the refusal of eth0 below is about the link and not
            // about another client. It is tried only where the servers are given to a link by
            // name.
            EXPECT_EQ(resolvectl.calls().last(), QStringLiteral("revert|tun7|"));
            // A link that is no tunnel's is never given the servers.
            EXPECT_EQ(ask(other, 1001, {"setDNS", "eth0", "10.94.0.1"}), kReplyBadRequest);
        }
    }
}

} // namespace
} // namespace vorlan::helper
