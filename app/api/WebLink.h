#pragma once
// The query parameters every web page the application opens carries.
#include <QUrl>

namespace vorlan::api {

// Appends "version", "platform", "utm_medium", "utm_source", "utm_campaign",
// "theme" and "locale" after the URL's own query items.
QUrl appendingAppParameters(const QUrl &url);
// "dark" or "light": the look the application shows, unless the environment
// binds its own.
QString currentThemeName();
// Set by the palette whenever the application's look switches.
void setShownThemeName(const QString &name);
QString shownThemeName();

// A query name or value percent-encoded the way URL components encode query
// items, plus the delimiters '&', '=', '+' and '#' so the text survives any reader.
QString encodeQueryComponent(const QString &text);

} // namespace vorlan::api
