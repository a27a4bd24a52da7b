#pragma once
// The connect seam over the SDK's shared manager until the connect road's
// facade takes over: status, disconnect, cancel and reconnect go to the SDK;
// connecting reports that it is not available yet.
#include "app/shell/VpnControl.h"

namespace vorlan::shell {

class SdkVpnControl : public VpnControl {
public:
    int currentStatus() const override;
    void disconnect() override;
    void cancel() override;
    void reconnect() override;
    void fetchRecommendedLocation() override;
    void connect(const foundation::LastConnection &context, ErrorHandler onError) override;
};

} // namespace vorlan::shell
