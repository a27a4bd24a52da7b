#pragma once
// Connecting a location picked in a list: the connection record, the
// "KyrelVPNConnectionRequestedNotification" broadcast, the facade's connect
// by the location's type, and the dialogs for the connect errors. The
// countries list and the cities list differ only in the record's connect-via
// and in the dialogs' details (ListKind).
#include "app/account/records/AccountRecords.h"
#include "app/foundation/AppPreferencesRecords.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/inventory/model/Server.h"
#include "app/vpn/KyrelTypes.h"
#include "platform/Error.h"

#include <functional>
#include <memory>
#include <optional>

namespace vorlan::vpn {
class Kyrel;
}

namespace vorlan::locations {

// The facade's per-kind connects (completions may run on any thread).
class LocationConnecting {
public:
    using Completion = std::function<void(std::optional<Error>)>;
    virtual ~LocationConnecting() = default;
    virtual void connectToCountry(const inventory::ServerPtr &server,
                                  const foundation::LastConnection &record, bool failIfConnected,
                                  Completion completion) = 0;
    virtual void connectToCity(const inventory::ServerPtr &server, const foundation::LastConnection &record,
                               bool failIfConnected, Completion completion) = 0;
    virtual void connectToDedicatedIP(const QList<account::DedicatedIPHost> &hosts,
                                      const foundation::LastConnection &record, bool protocolFallback,
                                      bool failIfConnected, Completion completion) = 0;
};

// Over a default facade made for each call; without one (the SDK is not set
// up yet) the completion gets an error instead of waiting for ever.
class KyrelLocationConnecting : public LocationConnecting {
public:
    void connectToCountry(const inventory::ServerPtr &server, const foundation::LastConnection &record,
                          bool failIfConnected, Completion completion) override;
    void connectToCity(const inventory::ServerPtr &server, const foundation::LastConnection &record,
                       bool failIfConnected, Completion completion) override;
    void connectToDedicatedIP(const QList<account::DedicatedIPHost> &hosts,
                              const foundation::LastConnection &record, bool protocolFallback,
                              bool failIfConnected, Completion completion) override;
};

enum class ListKind { Countries, Cities };

// Codes the countries list hands back to its caller.
inline constexpr int kCodeDisconnectFirst = -1001;
inline constexpr int kCodeSameLocation = -1002;
inline constexpr int kCodePassedOn = 5203;

// The record of a list connect.
foundation::LastConnection listConnectionRecord(const inventory::ServerPtr &server, bool fromSearch,
                                                ListKind kind);
vpn::ConnectVia connectViaFor(inventory::ServerType type);

struct ConnectHooks {
    // The selected protocol's system extension is not active: the list shows
    // its notice instead of connecting.
    std::function<void()> showSystemExtensionNotice;
    // Countries list only: called with -1001 and 5203.
    std::function<void(int code)> completion;
};

// Runs the connect road of a list. Errors are turned into dialogs on the main
// thread (ui::Alert over the shared presenter).
void connectFromList(LocationConnecting &kyrel, const foundation::PreservedPreferences &preference,
                     const inventory::ServerPtr &server, bool fromSearch, ListKind kind, ConnectHooks hooks);

// The dialog (or the hand-back) for one connect error, on the calling thread.
void handleConnectError(const std::optional<Error> &error, const inventory::ServerPtr &server,
                        const foundation::LastConnection &record, ListKind kind,
                        const std::function<void(int)> &completion);

} // namespace vorlan::locations
