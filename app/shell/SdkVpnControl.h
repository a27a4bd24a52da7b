#pragma once
// The connect seam of the running application: status, disconnect, cancel
// and reconnect go to the SDK's shared manager; connecting and the
// recommended location go through the VPN facade.
#include "app/dashboard/DashboardVpn.h"
#include "app/shell/VpnControl.h"

namespace vorlan::shell {

class SdkVpnControl : public VpnControl {
public:
    int currentStatus() const override;
    void disconnect() override;
    void cancel() override;
    void reconnect() override;
    void fetchRecommendedLocation() override;
    // The error handler runs on the main thread (the facade may answer on the SDK's).
    void connect(const foundation::LastConnection &context, ErrorHandler onError) override;

private:
    // The same SDK manager calls the dashboard makes.
    dashboard::SdkDashboardVpn sdk_;
};

} // namespace vorlan::shell
