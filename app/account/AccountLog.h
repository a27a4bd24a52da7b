#pragma once
// Diagnostic lines of the account layer: plain text on standard output, or a
// sink that tests install. Callers never pass secrets (codes, tokens, passwords).
#include <QString>
#include <functional>

namespace vorlan::account {

void accountLog(const QString &line);
// Replaces standard output (empty restores it). Thread-safe.
void setAccountLogSink(std::function<void(const QString &)> sink);

} // namespace vorlan::account
