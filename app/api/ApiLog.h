#pragma once
// Diagnostic lines of the API client (plain lines on standard output) and the
// masking that keeps secrets out of them.
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>

namespace vorlan::api {

// Writes one line: control characters (line breaks, NULs, …) are written as
// escapes and a line longer than 8192 characters is cut, so text from a
// server can neither forge lines nor flood the log. Tests may capture lines
// with setApiLogSink (empty = stdout).
void apiLog(const QString &line);
void setApiLogSink(std::function<void(const QString &)> sink);

// "****" for fewer than 16 characters, else "..." and the last 4: never more
// than four characters of a secret.
QString maskToken(const QString &token);

// The body with the values of every secret-bearing member (tokens, passwords,
// user names, device id, dedicated IP) masked wherever they stand. In a body
// that is not JSON, the values after those names ("name=…", "\"name\": …"),
// tokens after "Bearer" and JWTs are masked.
QByteArray redactJsonSecrets(const QByteArray &body);
// A body as it may be logged: masked, and cut after 4096 bytes with a note
// of its size (a body over 1 MiB is not parsed; its start is masked as text).
QByteArray bodyForLog(const QByteArray &body);
// A line's text (a server's message) with what redactJsonSecrets masks in text masked.
QString redactText(const QString &text);
// The URL text with the values of secret-bearing query items masked.
QString redactUrl(const QUrl &url);
// True for the member and query names whose values are never logged.
bool isSecretKey(const QString &name);

// Debug form of an optional text: Optional("...") with escapes, or nil.
QString optionalDebugText(const QByteArray &bytes);

} // namespace vorlan::api
