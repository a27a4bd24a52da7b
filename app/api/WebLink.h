#pragma once
// The query parameters every web page the application opens carries.
#include <QUrl>

namespace vorlan::api {

// Appends "version", "platform", "utm_medium", "utm_source", "utm_campaign",
// "theme" and "locale" after the URL's own query items.
QUrl appendingAppParameters(const QUrl &url);
// "dark" or "light".
QString currentThemeName();

// A query name or value percent-encoded the way URL components encode query
// items, plus the delimiters '&', '=', '+' and '#' so the text survives any reader.
QString encodeQueryComponent(const QString &text);

} // namespace vorlan::api
