/*
 * Tests the on-disk store behind the error catalogue with real files in temporary folders. They
 * cover a store that cannot be opened, store files damaged in four ways, and notification rows
 * that are written, updated and deleted. The first two also put an ErrorCatalogue over the store,
 * to show how lookups and imports behave on a failed or rebuilt one. storeBytes supplies the
 * healthy file from which three of the damaged ones are made.
 */
#include "app/foundation/errors/CoreDataService.h"
#include "app/foundation/errors/ErrorCatalogue.h"

#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vorlan;
using namespace vorlan::errors;

namespace {

TEST(CoreDataServiceTest, OpenFailuresAreReportedAndLookupsStillAnswer) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A file where the folder should be.
    QFile blocker(dir.filePath("not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    for (const QString &folder : {dir.filePath("not-a-folder")}) {
        SCOPED_TRACE(folder.toStdString());
        auto store = std::make_shared<CoreDataService>(folder);
        // Construction succeeds even though opening fails; the fault is kept in openError() and
        // later calls report failure.
        EXPECT_FALSE(store->isOpen());
        ASSERT_TRUE(store->openError().has_value());
        EXPECT_EQ(store->openError()->domain, kStoreErrorDomain);
        EXPECT_FALSE(store->saveContext());
        EXPECT_FALSE(store->fetchAllErrors());

        ErrorCatalogue catalogue(store, QStringLiteral("https://support.test"),
                                 [](const QString &k) { return k; });
        EXPECT_FALSE(catalogue.importData(R"({"kyrel":{}})"));
        // With nothing stored, the answer is the catalogue's built-in text.
        EXPECT_EQ(catalogue.lookup(5, false).title, QStringLiteral("Cannot Connect"));
    }
}

// A store with a few rows, as a previous run leaves it; its bytes.
QByteArray storeBytes(const QString &folder) {
    {
        // The inner block destroys the store before its file is read back. 200 messages of 200
        // characters make at least 40000 bytes, above the 32768 that the caller asserts.
        CoreDataService store(folder);
        EXPECT_TRUE(store.isOpen());
        for (int i = 0; i < 200; ++i) {
            AppNotification n;
            n.id = QStringLiteral("n%1").arg(i);
            n.message = QString(200, QLatin1Char('m'));
            EXPECT_TRUE(store.saveNotification(n));
        }
    }
    QFile file(QDir(folder).filePath(CoreDataService::kStoreFileName));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

TEST(CoreDataServiceTest, ADamagedStoreIsMovedAsideAndRebuiltFromTheResources) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray good = storeBytes(dir.filePath("template"));
    ASSERT_GT(good.size(), 8 * 4096);
    QByteArray pagesOverwritten = good;
    // Bytes 4096 to 20479 are overwritten and the first 4096 stay intact, so the file still starts
    // like a valid database.
    pagesOverwritten.replace(4096, 4 * 4096, QByteArray(4 * 4096, '\xa5'));
    QByteArray badHeader = good;
    // SQLite recognises a database by the first 16 bytes of the file.
    badHeader.replace(0, 16, QByteArray(16, 'x'));
    const struct {
        const char *name;
        QByteArray bytes;
    } damaged[] = {
        {"notADatabase", QByteArray(4096, 'x')},
        {"headerOverwritten", badHeader},
        {"pagesOverwritten", pagesOverwritten},
        {"truncated", good.left(good.size() / 2)},
    };
    for (const auto &c : damaged) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.filePath(QString::fromLatin1(c.name));
        QDir().mkpath(folder);
        QFile file(QDir(folder).filePath(CoreDataService::kStoreFileName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();

        auto store = std::make_shared<CoreDataService>(folder);
        ASSERT_TRUE(store->isOpen()) << store->openError()->message.toStdString();
        const QStringList aside =
            QDir(folder).entryList({CoreDataService::kStoreFileName + ".damaged-*"}, QDir::Files);
        // Checked with ASSERT because front() on an empty list is undefined.
        ASSERT_EQ(aside.size(), 1);
        QFile kept(QDir(folder).filePath(aside.front()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), c.bytes);

        // The launch's import fills the new store from the resources.
        ErrorCatalogue catalogue(store, QStringLiteral("https://support.test"),
                                 [](const QString &k) { return k; });
        const Status imported =
            catalogue.importFile(vorlan::testing::sourceDir() + "/app/resources/error.json");
        ASSERT_TRUE(imported) << imported.error().message.toStdString();
        EXPECT_EQ(catalogue.lookup(5003, false).id, QStringLiteral("kyrel-5003"));
        // For the three cases made from the template file, an empty list shows that the old rows
        // were not carried over.
        EXPECT_TRUE(store->fetchNotifications().value().empty());
        EXPECT_TRUE(store->saveNotification(AppNotification{}));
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
    // The 123 milliseconds would be lost if times were kept in whole seconds.
    n.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    n.seen = true;
    ASSERT_TRUE(store->saveNotification(n));
    AppNotification other;
    ASSERT_TRUE(store->saveNotification(other));

    n.clicked = true;
    // Saving the same id again updates the row: two rows remain, not three, and n still comes
    // first.
    ASSERT_TRUE(store->saveNotification(n));
    auto rows = store->fetchNotifications().value();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], n);
    EXPECT_EQ(rows[1], other);

    ASSERT_TRUE(store->deleteNotification(QStringLiteral("n-1")));
    EXPECT_EQ(store->fetchNotifications().value().size(), 1u);
    // The name is written out here, so a change to kStoreFileName fails the test.
    EXPECT_EQ(store->filePath(), dir.filePath("VORLANVPN.sqlite"));
}

} // namespace
