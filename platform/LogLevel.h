#pragma once
// How much the programs say on the terminal. By default: one line per state
// change and every warning. VORLAN_LOG_LEVEL=debug adds the diagnostic lines
// of the API client and the account layer (each request, keys made, replies).
#include <QString>
#include <QtGlobal>

namespace vorlan::platform {

inline bool debugLogging() {
    static const bool on =
        qEnvironmentVariable("VORLAN_LOG_LEVEL").compare(QLatin1String("debug"), Qt::CaseInsensitive) == 0;
    return on;
}

} // namespace vorlan::platform
