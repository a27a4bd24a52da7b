#pragma once
// What the application uses of the analytics client. The tracker and the SDK
// provider talk to the client only through this.
#include "app/foundation/analytics/PropertyValues.h"

#include <QString>
#include <functional>
#include <optional>

namespace vorlan::analytics {

class EventTracking {
public:
    virtual ~EventTracking() = default;

    // Whether the service may place events by the sender's address.
    virtual void setGeolocateByIP(bool on) = 0;
    virtual bool geolocateByIP() const = 0;
    // Starts a timer; the next event of that name carries the elapsed seconds.
    virtual void time(const QString &event) = 0;
    // Queues one event. Properties must already be of the client's value kinds.
    virtual void track(const QString &event, const std::optional<Properties> &properties) = 0;
    virtual void identify(const QString &distinctId, bool usePeople, std::function<void()> completion) = 0;
    // Merged into every later event; kept across launches.
    virtual void registerSuperProperties(const Properties &properties) = 0;
    virtual void clearStoredProperties() = 0;
    // Flushes what is queued, then forgets identity, super properties, timers
    // and queued events. The completion runs on the main thread.
    virtual void reset(std::function<void()> completion) = 0;
    // Sends queued events now.
    virtual void flush() = 0;
};

} // namespace vorlan::analytics
