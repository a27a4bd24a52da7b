/*
 * Writes each line to the installed sink or, without one and only at the debug level, to standard
 * output.
 */
#include "app/account/AccountLog.h"
#include "platform/LogLevel.h"

#include <cstdio>
#include <mutex>

namespace vorlan::account {

namespace {
std::mutex sinkMutex;
std::function<void(const QString &)> &sink() {
    static std::function<void(const QString &)> current;
    return current;
}
} // namespace

void accountLog(const QString &line) {
    // Held while the sink runs, so a sink must not call accountLog or setAccountLogSink:
    // std::mutex is not recursive.
    std::lock_guard lock(sinkMutex);
    if (sink()) {
        sink()(line);
        return;
    }
    if (!platform::debugLogging()) return; // diagnostics: only at the debug level
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void setAccountLogSink(std::function<void(const QString &)> newSink) {
    std::lock_guard lock(sinkMutex);
    sink() = std::move(newSink);
}

} // namespace vorlan::account
