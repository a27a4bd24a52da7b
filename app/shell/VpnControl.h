#pragma once
// The seam to the connect road: the shell asks for the SDK status and starts
// or ends connections through this interface; the application wires it to the
// VPN facade, tests to a fake.
#include "app/foundation/AppPreferencesRecords.h"
#include "platform/Error.h"
#include "sdk/KyrelManager.h"

#include <functional>
#include <optional>

namespace vorlan::shell {

class VpnControl {
public:
    using ErrorHandler = std::function<void(std::optional<Error>)>;
    virtual ~VpnControl() = default;

    virtual int currentStatus() const = 0;
    virtual void disconnect() = 0;
    virtual void cancel() = 0;
    // Dials the last connection again, skipping the SDK's connectivity check.
    virtual void reconnect() = 0;
    // Stores the SDK's recommended location when it answers.
    virtual void fetchRecommendedLocation() = 0;
    // Connects to `context.server` by its type (country, city, dedicated IP,
    // smart connect for the fastest server, the shortcut's target), with the
    // already-connected check on. Connect errors arrive through `onError`.
    virtual void connect(const foundation::LastConnection &context, ErrorHandler onError) = 0;
};

} // namespace vorlan::shell
