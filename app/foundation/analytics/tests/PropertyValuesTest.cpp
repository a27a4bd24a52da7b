/*
 * Checks which values the client takes, how they look in JSON, and what happens to properties of
 * other kinds. The functions under test are called directly on values, so no client, network or
 * store is involved.
 */
#include "app/foundation/analytics/PropertyValues.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QPoint>
#include <QTimeZone>
#include <QUrl>
#include <gtest/gtest.h>

using namespace vorlan::analytics;

namespace {

// A type outside the client's value kinds. It is used alone and inside a list and a map, since one
// such value makes the whole container unsupported.
struct Opaque {
    int x = 0;
};

// An invalid QVariant counts as supported just like the null value, whereas a byte array does not
// pass as text.
TEST(PropertyValuesTest, ClientValueKinds) {
    const QDateTime when(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    const struct {
        const char *name;
        QVariant value;
        bool supported;
    } cases[] = {
        {"text", QStringLiteral("a"), true},
        {"int", 1, true},
        {"int64", qint64(1) << 40, true},
        {"double", 1.5, true},
        {"bool", true, true},
        {"date", when, true},
        {"url", QUrl("https://x.test"), true},
        {"null", nullValue(), true},
        {"invalid", QVariant(), true},
        {"text list", QStringList{"a", "b"}, true},
        {"nested", QVariantMap{{"l", QVariantList{1, QVariantMap{{"k", "v"}}}}}, true},
        {"bytes", QByteArray("x"), false},
        {"point", QPoint(1, 2), false},
        {"custom", QVariant::fromValue(Opaque{}), false},
        {"list holding custom", QVariantList{1, QVariant::fromValue(Opaque{})}, false},
        {"map holding custom", QVariantMap{{"k", QVariant::fromValue(Opaque{})}}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isClientValue(c.value), c.supported) << c.name;
}

// The date is given at one hour ahead of UTC, so 03:04:05 must come out as 02:04:05. JSON numbers
// are compared as doubles, which hold 2 to the power of 40 exactly.
TEST(PropertyValuesTest, WireForm) {
    const QDateTime when(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone(3600));
    EXPECT_EQ(toJson(when), QJsonValue("2026-01-02T02:04:05"));
    EXPECT_EQ(toJson(nullValue()), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(toJson(QVariantList{1, "a", true}), QJsonValue(QJsonArray{1, "a", true}));
    EXPECT_EQ(toJson(QVariantMap{{"u", QUrl("https://x.test/p")}}),
              QJsonValue(QJsonObject{{"u", "https://x.test/p"}}));
    EXPECT_EQ(toJson(QVariant(qint64(1) << 40)), QJsonValue(double(qint64(1) << 40)));
}

// An empty optional is no unsupported value: it is turned into null and kept under its key, so two
// of the three properties remain and just one key is reported.
TEST(PropertyValuesTest, DroppedKeysAreReported) {
    QStringList dropped;
    const Properties kept = clientProperties({{"ok", 1},
                                              {"bad", QVariant::fromValue(Opaque{})},
                                              {"none", QVariant::fromValue(std::optional<QString>())}},
                                             &dropped);
    EXPECT_EQ(dropped, QStringList{"bad"});
    EXPECT_EQ(kept.size(), 2);
    EXPECT_EQ(kept.value("none").metaType(), QMetaType::fromType<std::nullptr_t>());
}

} // namespace
