#pragma once
// Small reply models standing in for the features' own.
#include "app/api/Envelopes.h"

namespace vorlan::api::testing {

// Two required members.
struct Item {
    QString name;
    qint64 count = 0;
    static QStringList codingKeys() { return {"name", "count"}; }
    static Result<Item> decode(const QJsonValue &json) {
        auto o = json::object(json, "item");
        if (!o.ok()) return o.error();
        Item item;
        if (auto f = json::readString(o.value(), "name", item.name)) return *f;
        if (auto f = json::readInt64(o.value(), "count", item.count)) return *f;
        return item;
    }
    QJsonValue toJson() const { return QJsonObject{{"name", name}, {"count", count}}; }
    QString description() const { return QStringLiteral("Item(name: %1, count: %2)").arg(name).arg(count); }
};

// Every member optional.
struct LooseItem {
    std::optional<QString> name;
    static QStringList codingKeys() { return {"name"}; }
    static Result<LooseItem> decode(const QJsonValue &json) {
        auto o = json::object(json, "item");
        if (!o.ok()) return o.error();
        LooseItem item;
        if (auto f = json::readString(o.value(), "name", item.name)) return *f;
        return item;
    }
};

// Any JSON object, kept as it came (round-trip tests against the test server).
struct AnyObject {
    QJsonObject object;
    static QStringList codingKeys() { return {}; }
    static Result<AnyObject> decode(const QJsonValue &json) {
        auto o = json::object(json, "body");
        if (!o.ok()) return o.error();
        return AnyObject{o.value()};
    }
};

} // namespace vorlan::api::testing
