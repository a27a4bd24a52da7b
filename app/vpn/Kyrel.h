#pragma once
// The facade over the VPN SDK: the SDK set-up and the state handler, and the
// names of the connection value types.
#include "app/foundation/BundleConfig.h"
#include "app/foundation/User.h"
#include "app/vpn/KyrelTypes.h"
#include "app/vpn/StateListener.h"

#include <memory>

namespace vorlan::vpn {

class Kyrel {
public:
    using ConnectionInfo = vpn::ConnectionInfo;
    using DataTransmission = vpn::DataTransmission;
    using SelectedInterface = vpn::SelectedInterface;
    using ConnectVia = vpn::ConnectVia;
    using SelectedInterfaceScreen = vpn::SelectedInterfaceScreen;
    using ConnectionInitiatedBy = vpn::ConnectionInitiatedBy;

    // Sets the SDK up from the bundle's settings: its manager, a new
    // listener registered everywhere the SDK calls back, the handlers, the
    // excluded protocol and the user's stored credential. Safe to run again
    // and from two threads at once: runs are serialised, and each run's
    // registrations name that run's listener.
    static void configureSDK(const foundation::User &user,
                             const foundation::BundleConfig &bundle = foundation::BundleConfig::main());
    // The state handler: the SDK's state-change code → broadcasts.
    static void stateChangeHandler(quint64 code);
    // The process's current listener (none before the first set-up).
    static std::shared_ptr<StateListener> stateListener();
};

} // namespace vorlan::vpn
