// The lab's helper fixture: the real helper, started on demand in the client
// namespace, loads, reports and clears rules through the SDK's managers, and
// the fixture leaves nothing behind.
#include "testing/TestSupport.h"
#include "testing/vpnlab/LabHelper.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace vorlan::testing {
namespace {

using namespace std::chrono_literals;

// Turns a completion callback into a return value by spinning until it has run, 40 s at most. A
// missing answer becomes an Error, as GoogleTest's fatal assertions work only in functions that
// return void.
Status await(const std::function<void(sdk::FirewallManager::Completion)> &call) {
    std::optional<Status> result;
    call([&](Status status) { result = status; });
    if (!spinUntil([&] { return result.has_value(); }, 40s)) return Error{"test", 1, "no answer"};
    return *result;
}

Result<bool> anyEnabled(sdk::FirewallManager &manager) {
    // Two layers: the optional tells whether an answer came, the Result inside it whether the
    // question succeeded.
    std::optional<Result<bool>> result;
    manager.isAnyFirewallEnabled([&](Result<bool> answer) { result = answer; });
    if (!spinUntil([&] { return result.has_value(); }, 40s)) return Error{"test", 1, "no answer"};
    return *result;
}

// The steps build on each other: rules loaded through one manager are found and cleared through
// another, then loaded again for the fixture to remove. The lab is declared before the helper, so
// even when an ASSERT ends the test early the helper goes first, while its namespace still exists.
TEST(LabHelper, LoadsReportsAndClearsRulesInTheClientNamespaceAndLeavesNothingBehind) {
    if (const QString why = LabHelper::unavailableReason(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    // No user names are needed, as the test starts no OpenVPN server.
    auto lab = VpnLab::create({});
    ASSERT_TRUE(lab.ok()) << lab.error().message.toStdString();
    VpnLab &network = *lab.value();
    const QString client = network.clientNamespace();
    ASSERT_TRUE(network.ping(client, VpnLab::kServerWanAddress)) << "the lab's outer link does not answer";
    // The failed ping to this address further down says something about the rules only because it
    // is answered here.
    ASSERT_TRUE(network.ping(client, VpnLab::kLinkPeerAddress)) << "the lab's outer link does not answer";

    // A caller that was signed before: its signature comes back afterwards.
    QTemporaryDir callers;
    const QString signedBefore = callers.filePath("signed-before");
    ASSERT_TRUE(QFile::copy("/bin/true", signedBefore));
    {
        QFile old(signedBefore + ".sig");
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("earlier signature");
    }
    LabHelperOptions options;
    options.callers = {signedBefore};
    auto made = LabHelper::create(network, options);
    ASSERT_TRUE(made.ok()) << made.error().message.toStdString();
    std::unique_ptr<LabHelper> helper = std::move(made.value());
    const QString socket = helper->socketPath();
    // The running test binary gets a signature as well, though options.callers names just the
    // copy. Both paths are kept now because they are checked after the helper is gone.
    const QString signature = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath() + ".sig";
    EXPECT_TRUE(QFileInfo::exists(signature));
    // The earlier text is 17 bytes long, so a size of 64 shows that it was replaced.
    EXPECT_EQ(QFileInfo(signedBefore + ".sig").size(), 64) << "the caller was not signed";
    EXPECT_EQ(helper->environment().value(LabHelper::kSocketVariable), socket);

    // This first question is also what starts the helper, which the count of 1 below confirms.
    auto initially = anyEnabled(helper->firewall());
    ASSERT_TRUE(initially.ok()) << initially.error().message.toStdString() << helper->helperLog().toStdString();
    EXPECT_FALSE(initially.value());
    EXPECT_EQ(helper->starts(), 1) << "the helper is started by the first client";

    ASSERT_TRUE(await([&](auto done) {
        helper->firewall().enableFirewall(VpnLab::kServerWanAddress, QStringLiteral("UDP"), 1194, done);
    }).ok()) << helper->helperLog().toStdString();
    EXPECT_TRUE(helper->rulesLoaded());
    EXPECT_TRUE(helper->listRules().contains("198.19.0.1")) << helper->listRules().toStdString();
    EXPECT_FALSE(network.ping(client, VpnLab::kLinkPeerAddress)) << "the rules did not act in the client namespace";

    // The app's shared manager reaches the same helper, also after it quit when idle.
    ASSERT_TRUE(spinUntil([&] { return !helper->helperRunning(); }, 10s)) << "the helper did not quit when idle";
    auto shared = anyEnabled(sdk::FirewallManager::shared());
    ASSERT_TRUE(shared.ok()) << shared.error().message.toStdString();
    // A second helper process still finds the firewall enabled, so the rules outlived the one that
    // loaded them.
    EXPECT_TRUE(shared.value());
    EXPECT_EQ(helper->starts(), 2) << "the helper was not started again for the next client";

    // Cleared through the shared manager although the fixture's own manager loaded them: both act
    // on the same rules.
    ASSERT_TRUE(await([&](auto done) { sdk::FirewallManager::shared().disableFirewall(done); }).ok());
    EXPECT_FALSE(helper->rulesLoaded());
    EXPECT_TRUE(network.ping(client, VpnLab::kLinkPeerAddress));
    EXPECT_TRUE(helper->helperLog().contains("@Helper self.isValid(connection YES")) << helper->helperLog().toStdString();

    // Rules left loaded go with the fixture, as do its files and the signature it wrote.
    ASSERT_TRUE(await([&](auto done) {
        helper->firewall().enableFirewall(VpnLab::kServerWanAddress, QStringLiteral("UDP"), 1194, done);
    }).ok());
    // Copied before the reset, to compare with what the shared manager is set to once the fixture
    // is destroyed.
    const sdk::FirewallManagerSettings pointed = sdk::FirewallManager::shared().settings();
    helper.reset();
    // nft exits with an error for a table that does not exist, so a failing command is the wanted
    // result.
    EXPECT_FALSE(network.runIn(client, {"nft", "list", "table", "inet", LabHelper::kTable}).ok());
    EXPECT_TRUE(network.ping(client, VpnLab::kServerWanAddress));
    EXPECT_FALSE(QFileInfo::exists(socket));
    EXPECT_FALSE(QFileInfo::exists(signature));
    QFile earlier(signedBefore + ".sig");
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), QByteArray("earlier signature"));
    // The shared manager must have been pointed away from the fixture's socket, which no longer
    // exists.
    EXPECT_NE(sdk::FirewallManager::shared().settings().socketPath, pointed.socketPath);
    // `ip netns pids` prints the process ids found in the namespace, so blank output means that
    // none is left.
    EXPECT_TRUE(VpnLab::run({"ip", "netns", "pids", client}).output.trimmed().isEmpty())
        << "a helper still runs in the client namespace";
}

} // namespace
} // namespace vorlan::testing
