// Reachability: the decision over one reading of the tables, then the real
// kernel in a namespace of the test's own (root): a link that goes down and
// comes back with its default route, and a tun device that does not count.
#include "platform/NetworkReachability.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace vorlan::platform {
namespace {

using Status = NetworkReachability::Status;
using Link = NetworkReachability::Link;

TEST(NetworkReachability, ADefaultRouteOverALiveLinkIsReachable) {
    const Link eth{2, true, true, false, false};
    const Link down{3, false, false, false, false};
    const Link noCarrier{4, true, false, false, false};
    const Link tun{5, true, true, false, true};
    const Link lo{1, true, true, true, false};
    struct Case {
        const char *what;
        QList<Link> links;
        QList<int> routes;
        Status expected;
    } cases[] = {
        {"default route over a live link", {lo, eth}, {2}, Status::Reachable},
        {"no default route", {lo, eth}, {}, Status::NotReachable},
        {"link administratively down", {down}, {3}, Status::NotReachable},
        {"cable out", {noCarrier}, {4}, Status::NotReachable},
        {"only a tunnel's default route", {eth, tun}, {5}, Status::NotReachable},
        {"loopback", {lo}, {1}, Status::NotReachable},
        {"route through a link that is gone", {eth}, {9}, Status::NotReachable},
        {"one live hop of several", {noCarrier, eth}, {4, 2}, Status::Reachable},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NetworkReachability::evaluate(c.links, c.routes), c.expected) << c.what;
}

// A namespace with a veth pair (both ends inside it), removed afterwards.
class Namespace {
public:
    Namespace() : name_(QStringLiteral("vrch%1").arg(QRandomGenerator::global()->bounded(100000))) {
        ok_ = ip({"netns", "add", name_}) && in({"link", "set", "lo", "up"}) &&
              in({"link", "add", "rch0", "type", "veth", "peer", "name", "rch1"}) &&
              in({"addr", "add", "192.0.2.2/24", "dev", "rch0"}) && in({"link", "set", "rch1", "up"}) &&
              in({"link", "set", "rch0", "up"});
    }
    ~Namespace() { ip({"netns", "delete", name_}); }
    bool ok() const { return ok_; }
    QString path() const { return QStringLiteral("/run/netns/") + name_; }
    bool in(QStringList argv) {
        argv.prepend(name_);
        argv.prepend(QStringLiteral("-n"));
        return ip(argv);
    }

private:
    static bool ip(const QStringList &argv) {
        QProcess p;
        p.start(QStringLiteral("ip"), argv);
        return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    QString name_;
    bool ok_ = false;
};

TEST(NetworkReachability, FollowsTheKernelsLinksAndRoutes) {
    if (const QString why = vorlan::testing::rootSkipReason(); !why.isEmpty())
        GTEST_SKIP() << qPrintable(why);
    Namespace ns;
    ASSERT_TRUE(ns.ok());
    NetworkReachability reachability(ns.path());
    QList<Status> reported;
    QObject::connect(&reachability, &NetworkReachability::statusChanged, [&](Status s) { reported << s; });
    QString why;
    ASSERT_TRUE(reachability.start(&why)) << qPrintable(why);
    EXPECT_EQ(reachability.status(), Status::NotReachable) << "no default route yet";

    ASSERT_TRUE(ns.in({"route", "add", "default", "via", "192.0.2.1"}));
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return reachability.status() == Status::Reachable; }));

    // The link goes down (its routes go with it) and comes back as a
    // network manager brings it: up, then the default route.
    ASSERT_TRUE(ns.in({"link", "set", "rch0", "down"}));
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return reachability.status() == Status::NotReachable; }));
    ASSERT_TRUE(ns.in({"link", "set", "rch0", "up"}));
    ASSERT_TRUE(ns.in({"route", "replace", "default", "via", "192.0.2.1"}));
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return reachability.status() == Status::Reachable; }));
    EXPECT_EQ(reported, (QList<Status>{Status::Reachable, Status::NotReachable, Status::Reachable}))
        << "each change once";

    // A tunnel's default route is not a way out.
    ASSERT_TRUE(ns.in({"route", "del", "default"}));
    ASSERT_TRUE(ns.in({"tuntap", "add", "dev", "rchtun", "mode", "tun"}));
    ASSERT_TRUE(ns.in({"link", "set", "rchtun", "up"}));
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return reachability.status() == Status::NotReachable; }));
    // (a tun device without a reader has no carrier; the kind alone rules it out)
    ns.in({"route", "add", "default", "dev", "rchtun"});
    QCoreApplication::processEvents();
    vorlan::testing::spinUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(reachability.status(), Status::NotReachable);
}

TEST(NetworkReachability, AMissingNamespaceIsAnError) {
    NetworkReachability reachability(QStringLiteral("/run/netns/does-not-exist-vorlan"));
    QString why;
    EXPECT_FALSE(reachability.start(&why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_EQ(reachability.status(), Status::Unknown);
}

} // namespace
} // namespace vorlan::platform
