#include "app/foundation/errors/CoreDataService.h"
#include "app/foundation/errors/ErrorCatalogue.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vorlan;
using namespace vorlan::errors;

namespace {

TEST(CoreDataServiceTest, OpenFailuresAreReportedAndLookupsStillAnswer) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A file where the folder should be, and a store file that is no database.
    QFile blocker(dir.filePath("not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QDir().mkpath(dir.filePath("garbage"));
    QFile garbage(dir.filePath("garbage/VORLANVPN.sqlite"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();

    for (const QString &folder : {dir.filePath("not-a-folder"), dir.filePath("garbage")}) {
        SCOPED_TRACE(folder.toStdString());
        auto store = std::make_shared<CoreDataService>(folder);
        EXPECT_FALSE(store->isOpen());
        ASSERT_TRUE(store->openError().has_value());
        EXPECT_EQ(store->openError()->domain, kStoreErrorDomain);
        EXPECT_FALSE(store->saveContext());
        EXPECT_FALSE(store->fetchAllErrors());

        ErrorCatalogue catalogue(store, QStringLiteral("https://support.test"),
                                 [](const QString &k) { return k; });
        EXPECT_FALSE(catalogue.importData(R"({"kyrel":{}})"));
        EXPECT_EQ(catalogue.lookup(5, false).title, QStringLiteral("Cannot Connect"));
    }
}

TEST(CoreDataServiceTest, NotificationsRoundTripAndUpdateById) {
    QTemporaryDir dir;
    auto store = std::make_shared<CoreDataService>(dir.path());
    ASSERT_TRUE(store->isOpen());

    AppNotification n;
    n.id = QStringLiteral("n-1");
    n.title = QStringLiteral("Hello'); DROP TABLE AppNotification;--");
    n.appVersionFrom = 1.5;
    n.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    n.seen = true;
    ASSERT_TRUE(store->saveNotification(n));
    AppNotification other;
    ASSERT_TRUE(store->saveNotification(other));

    n.clicked = true;
    ASSERT_TRUE(store->saveNotification(n));
    auto rows = store->fetchNotifications().value();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], n);
    EXPECT_EQ(rows[1], other);

    ASSERT_TRUE(store->deleteNotification(QStringLiteral("n-1")));
    EXPECT_EQ(store->fetchNotifications().value().size(), 1u);
    EXPECT_EQ(store->filePath(), dir.filePath("VORLANVPN.sqlite"));
}

} // namespace
