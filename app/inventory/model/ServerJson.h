#pragma once
// The stored JSON form of a location and of its nested records. Independent of
// the Qt object side of Server: only the fields are read and written.
#include "app/inventory/model/DataCenter.h"
#include "app/inventory/model/Server.h"
#include "app/inventory/model/Shortcut.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>

namespace vorlan::inventory {

// Writes every field of the form; "shortcut", "protocols" and "servers" only
// when present. hosts and dataCenters are never written. A non-finite colour
// component is written as is and makes the document unencodable (the coder of
// the stores checks for that).
QJsonObject toJson(const Server &server);
// The first missing required key or ill-typed value fails the whole location
// (and with it an enclosing country). Unknown keys are ignored.
ServerPtr serverFromJson(const QJsonValue &json);

QJsonObject toJson(const Shortcut &shortcut);
std::optional<Shortcut> shortcutFromJson(const QJsonValue &json);

QJsonObject toJson(const Shortcut::BackgroundColor &color);
std::optional<Shortcut::BackgroundColor> backgroundColorFromJson(const QJsonValue &json);

QJsonObject toJson(const DataCenter &dataCenter);
std::optional<DataCenter> dataCenterFromJson(const QJsonValue &json);

// One row of the countries table: "is_p2p" and "priority" required,
// "is_quantum_resistant" and "is_streaming" optional.
std::optional<LocalJsonCountry> localJsonCountryFromJson(const QJsonValue &json);
// The whole table (country code -> row). A failing row is skipped and logged,
// so one bad row cannot hide every flag and priority; a document that is not
// one JSON object gives the empty table.
QMap<QString, LocalJsonCountry> countriesTableFromJson(const QByteArray &document);
// The table from the bundle's "countries" JSON resource; empty (and logged)
// when the resource is missing or unreadable.
QMap<QString, LocalJsonCountry> loadCountriesTable(const QString &resourcePath);

} // namespace vorlan::inventory
