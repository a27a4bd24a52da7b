#pragma once
// Diagnostic lines of the API client (plain lines on standard output) and the
// masking that keeps secrets out of them.
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>

namespace vorlan::api {

// Writes one line. Tests may capture lines with setApiLogSink (empty = stdout).
void apiLog(const QString &line);
void setApiLogSink(std::function<void(const QString &)> sink);

// "****" for at most 10 characters, else the first 6, "..." and the last 4.
QString maskToken(const QString &token);

// The body with the values of every secret-bearing member (tokens, passwords,
// user names, device id, dedicated IP) masked wherever they stand. A body that
// is not JSON is returned unchanged.
QByteArray redactJsonSecrets(const QByteArray &body);
// The URL text with the values of secret-bearing query items masked.
QString redactUrl(const QUrl &url);
// True for the member and query names whose values are never logged.
bool isSecretKey(const QString &name);

// Debug form of an optional text: Optional("...") with escapes, or nil.
QString optionalDebugText(const QByteArray &bytes);

} // namespace vorlan::api
