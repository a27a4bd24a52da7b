#include "app/dashboard/KyrelConnect.h"

#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/ui/Alert.h"
#include "app/ui/PreConnectGate.h"
#include "app/vpn/Kyrel.h"

namespace vorlan::dashboard {

namespace {
// A facade now, or the completion learns that there is none yet.
std::shared_ptr<vpn::Kyrel> facadeOr(const ConnectOperations::Completion &completion) {
    auto kyrel = vpn::Kyrel::makeDefault();
    if (!kyrel && completion)
        completion(Error{QStringLiteral("Dashboard"), 1, QStringLiteral("the VPN is not set up yet")});
    return kyrel;
}
} // namespace

void KyrelConnectOperations::connectToCountry(const inventory::ServerPtr &server,
                                              const foundation::LastConnection &context, bool rejectWhenBusy,
                                              Completion completion) {
    if (auto kyrel = facadeOr(completion))
        kyrel->connectToCountry(*server, context, rejectWhenBusy, completion);
}

void KyrelConnectOperations::connectToCity(const inventory::ServerPtr &server,
                                           const foundation::LastConnection &context, bool rejectWhenBusy,
                                           Completion completion) {
    if (auto kyrel = facadeOr(completion)) kyrel->connectToCity(*server, context, rejectWhenBusy, completion);
}

void KyrelConnectOperations::connectToDedicatedIP(const QList<account::DedicatedIPHost> &hosts,
                                                  const foundation::LastConnection &context,
                                                  bool allowProtocolFallback, bool rejectWhenBusy,
                                                  Completion completion) {
    if (auto kyrel = facadeOr(completion))
        kyrel->connectToDedicatedIP(hosts, context, allowProtocolFallback, rejectWhenBusy, completion);
}

void KyrelConnectOperations::connect(const sdk::KyrelProperties &properties, vpn::ConnectVia via,
                                     const foundation::LastConnection &context, bool rejectWhenBusy,
                                     Completion completion) {
    if (auto kyrel = facadeOr(completion))
        kyrel->connect(properties, via, context, rejectWhenBusy, completion);
}

void KyrelConnectOperations::connectToServer(const foundation::LastConnection &context, bool rejectWhenBusy,
                                             Completion completion) {
    if (auto kyrel = facadeOr(completion)) kyrel->connectToServer(context, rejectWhenBusy, completion);
}

void KyrelConnectOperations::fetchRecommendedLocation() {
    if (auto kyrel = vpn::Kyrel::makeDefault()) kyrel->fetchRecommendedLocation();
}

void showConnectRefusal(int code) {
    ui::Alert alert;
    switch (code) {
    case 998:
        alert.showSubscriptionRequired();
        break;
    case 701:
        alert.showAccountExpiredWithReason(foundation::User(), foundation::PreservedPreferences(),
                                           ui::ExpiryVia::Connect, analytics::EventTracker::makeDefault());
        break;
    case 533:
        alert.showAccountDisabled(std::make_shared<foundation::PreservedPreferences>());
        break;
    case 999:
        alert.showPasswordChanged(foundation::AppScreen::Dashboard, analytics::EventTracker::makeDefault());
        break;
    default:
        break;
    }
}

DashboardEnvironment applicationEnvironment() {
    DashboardEnvironment e = DashboardEnvironment::standard();
    e.kyrel = std::make_shared<KyrelConnectOperations>();
    e.canConnect = [] { return ui::BaseViewController::canConnect(); };
    e.showRefusal = showConnectRefusal;
    return e;
}

} // namespace vorlan::dashboard
