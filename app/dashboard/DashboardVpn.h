#pragma once
// What the dashboard asks of the VPN: the few SDK manager operations it calls
// directly, and the facade's connect operations. Both are interfaces so that
// screens are tested with fakes; SdkDashboardVpn talks to the shared SDK
// manager, and the application hands in the facade's connect operations.
#include "app/account/records/AccountRecords.h"
#include "app/foundation/AppPreferencesRecords.h"
#include "app/inventory/model/Server.h"
#include "app/vpn/KyrelConnectionState.h"
#include "app/vpn/KyrelTypes.h"
#include "platform/Error.h"
#include "sdk/KyrelManager.h"
#include "sdk/KyrelProperties.h"

#include <QDateTime>
#include <QList>
#include <functional>
#include <optional>

namespace vorlan::dashboard {

class DashboardVpn {
public:
    virtual ~DashboardVpn() = default;
    // 0 when the SDK manager is not set up.
    virtual int currentStatus() const = 0;
    virtual void disconnect() = 0;
    virtual void cancel() = 0;
    // Reconnects the last connection without the SDK's connectivity check.
    virtual void reconnectWithoutConnectivityCheck() = 0;
    // When the current connection came up.
    virtual std::optional<QDateTime> connectedTime() const = 0;
    // Pauses for the SDK's period `timer` (1 to 4); completions may run on any thread.
    virtual void pause(int timer, std::function<void(std::optional<Error>)> completion) = 0;
    virtual void resume(std::function<void(std::optional<Error>)> completion) = 0;
};

// Over the SDK manager's shared instance; each step is skipped without one.
class SdkDashboardVpn : public DashboardVpn {
public:
    int currentStatus() const override;
    void disconnect() override;
    void cancel() override;
    void reconnectWithoutConnectivityCheck() override;
    std::optional<QDateTime> connectedTime() const override;
    void pause(int timer, std::function<void(std::optional<Error>)> completion) override;
    void resume(std::function<void(std::optional<Error>)> completion) override;
};

// The facade's connect operations. Completions may run on any thread.
class ConnectOperations {
public:
    using Completion = std::function<void(std::optional<Error>)>;
    virtual ~ConnectOperations() = default;
    virtual void connectToCountry(const inventory::ServerPtr &server,
                                  const foundation::LastConnection &context, bool rejectWhenBusy,
                                  Completion completion) = 0;
    virtual void connectToCity(const inventory::ServerPtr &server, const foundation::LastConnection &context,
                               bool rejectWhenBusy, Completion completion) = 0;
    virtual void connectToDedicatedIP(const QList<account::DedicatedIPHost> &hosts,
                                      const foundation::LastConnection &context, bool allowProtocolFallback,
                                      bool rejectWhenBusy, Completion completion) = 0;
    virtual void connect(const sdk::KyrelProperties &properties, vpn::ConnectVia via,
                         const foundation::LastConnection &context, bool rejectWhenBusy,
                         Completion completion) = 0;
    // Dials `context.server` by its type, the fastest server and shortcuts
    // included (the facade's one road for every kind of location).
    virtual void connectToServer(const foundation::LastConnection &context, bool rejectWhenBusy,
                                 Completion completion) = 0;
    // Asks the SDK for the recommended location (not while connected) and
    // stores the answer under "AppPreference.recommendedServer".
    virtual void fetchRecommendedLocation() = 0;
};

} // namespace vorlan::dashboard
