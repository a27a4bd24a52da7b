#pragma once
// What a provider can ask of the system that runs it (the host process in
// production, a recorder in tests).
#include "tunnel/NetworkSettingsApplier.h"

#include <QString>

namespace vorlan::tunnel {

struct ProviderError;

class TunnelSystem : public NetworkSettingsApplier {
public:
    // The tunnel gave up: the system tells its client and stops the provider.
    virtual void cancelTunnel(const std::optional<ProviderError> &error) = 0;
    virtual void reassertingChanged(bool reasserting) = 0;
    // The process log; the line is plain text.
    virtual void log(const QString &line) = 0;
    // Ends the process at once.
    virtual void exitProcess(int status) = 0;
};

} // namespace vorlan::tunnel
