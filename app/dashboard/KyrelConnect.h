#pragma once
// The dashboard's seams wired to the real collaborators: the facade's
// connect operations, the pre-connect gate and the catalogue's refusal
// dialogs.
#include "app/dashboard/DashboardScreen.h"

namespace vorlan::dashboard {

// Each call builds a default facade over the SDK's shared manager; before the
// SDK set-up has run there is none, and a connect completes with an error.
class KyrelConnectOperations : public ConnectOperations {
public:
    void connectToCountry(const inventory::ServerPtr &server, const foundation::LastConnection &context,
                          bool rejectWhenBusy, Completion completion) override;
    void connectToCity(const inventory::ServerPtr &server, const foundation::LastConnection &context,
                       bool rejectWhenBusy, Completion completion) override;
    void connectToDedicatedIP(const QList<account::DedicatedIPHost> &hosts,
                              const foundation::LastConnection &context, bool allowProtocolFallback,
                              bool rejectWhenBusy, Completion completion) override;
    void connectToServer(const foundation::LastConnection &context, bool rejectWhenBusy,
                         Completion completion) override;
    void connect(const sdk::KyrelProperties &properties, vpn::ConnectVia via,
                 const foundation::LastConnection &context, bool rejectWhenBusy,
                 Completion completion) override;
    void fetchRecommendedLocation() override;
};

// The catalogue dialog for a connect refusal (998, 701, 533, 999).
void showConnectRefusal(int code);

// DashboardEnvironment::standard() with the facade, the gate and the dialogs.
DashboardEnvironment applicationEnvironment();

} // namespace vorlan::dashboard
