#pragma once
// The facade over the VPN SDK: the SDK set-up and the state handler, the
// connect operations with their pre-checks, the per-kind connection
// properties and the connection queries.
//
// A facade is cheap and short-lived: screen models build one with
// makeDefault(). Nothing the SDK calls back holds the facade itself; the
// blocks keep their own references to the stores, so a facade may go away
// while a request is on its way.
#include "app/foundation/AppPreferences.h"
#include "app/foundation/BundleConfig.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/inventory/CityConnect.h"
#include "app/inventory/KyrelDataFetcher.h"
#include "app/vpn/KyrelTypes.h"
#include "app/vpn/StateListener.h"
#include "app/vpn/VpnSeams.h"
#include "platform/Error.h"
#include "sdk/KyrelManager.h"
#include "sdk/KyrelProperties.h"

#include <functional>
#include <memory>
#include <optional>

namespace vorlan::api {
class NetworkingProtocol;
}

namespace vorlan::vpn {

// Errors of the connect road (domain, code, message).
namespace ConnectErrors {
inline constexpr const char *kConnectionDomain = "Connection";
inline constexpr int kDisconnectFirst = -1001; // "Please disconnect first."
inline constexpr int kSameServer = -1002;      // "Same server, please disconnect first"
inline constexpr const char *kNetworkDomain = "Network";
inline constexpr int kNoInternet = -1000; // localized "no.internet"
inline constexpr const char *kSubscriptionDomain = "No Subscription";
inline constexpr int kNoSubscription = 998; // "No Subscription"
inline constexpr const char *kUserStatusDomain = "UserStatus";
inline constexpr int kAccountExpired = 701;  // "Account Expired"
inline constexpr int kAccountDisabled = 533; // "Account Disabled"
inline constexpr int kPasswordChanged = 999; // "Password Changed"
// Where the road stops without dialling and a caller would otherwise wait
// for ever: the protocol sheet was shown, no dedicated server is stored, the
// location is not in the cached inventory.
inline constexpr const char *kFacadeDomain = "VORLANVPNError";
// A dedicated IP none of whose hosts serves the protocol chosen by hand.
inline constexpr int kDedicatedProtocolNotSupported = 1111;
inline constexpr int kProtocolNotActivated = 1112;
inline constexpr int kNoDedicatedServer = 1113;
inline constexpr int kLocationUnavailable = 1114;
// The SDK refused the request without an error object.
inline constexpr int kRefusedWithoutReason = 1115;
// A shortcut that names no country.
inline constexpr int kShortcutWithoutLocation = 1116;
// Connected location not delivered by the SDK.
inline constexpr const char *kConnectedLocationDomain = "VORLANVPNErrorDomain";
inline constexpr int kConnectedLocationMissing = 4010;
} // namespace ConnectErrors

// The protocol information sheet's content; the settings screens present it.
struct ProtocolNotice {
    QString alertTitle;
    QString alertMessage;
    QString primaryButtonCTA;
};

// Copyable: a request that goes on after the call returns (the recommended
// country dialled when no inventory is cached) carries a copy, since the
// caller's facade may be gone by then.
class Kyrel : public inventory::CityConnecting {
public:
    using ConnectionInfo = vpn::ConnectionInfo;
    using DataTransmission = vpn::DataTransmission;
    using SelectedInterface = vpn::SelectedInterface;
    using ConnectVia = vpn::ConnectVia;
    using SelectedInterfaceScreen = vpn::SelectedInterfaceScreen;
    using ConnectionInitiatedBy = vpn::ConnectionInitiatedBy;
    using LastConnection = foundation::LastConnection;
    using Completion = std::function<void(std::optional<Error>)>;

    // The connected-location answer: display name, country code, IP.
    struct ConnectedLocation {
        QString name;
        std::optional<QString> code;
        std::optional<QString> ip;
        bool operator==(const ConnectedLocation &) const = default;
    };
    using ConnectedLocationCompletion = std::function<void(Result<ConnectedLocation>)>;
    using ProtocolNoticePresenter = std::function<void(const ProtocolNotice &)>;

    Kyrel(std::shared_ptr<sdk::KyrelManager> kyrelManager,
          std::shared_ptr<inventory::KyrelDataFetcher> kyrelDataFetcher, foundation::User user,
          std::shared_ptr<foundation::AppPreferences> appPreference,
          std::shared_ptr<analytics::EventTracker> eventTracker,
          std::shared_ptr<foundation::PreservedPreferences> preservedPreferences,
          api::NetworkingProtocol *networkingManager, VpnSeams seams = VpnSeams::standard());
    ~Kyrel() override;

    // Over the SDK's shared manager and the default stores; null before the
    // SDK set-up has run.
    static std::shared_ptr<Kyrel> makeDefault();

    // --- set-up (process-wide) ---
    static void configureSDK(const foundation::User &user,
                             const foundation::BundleConfig &bundle = foundation::BundleConfig::main());
    // The state handler: the SDK's state-change code → broadcasts.
    static void stateChangeHandler(quint64 code);
    // The process's current listener (none before the first set-up).
    static std::shared_ptr<StateListener> stateListener();
    // Who shows the protocol information sheet (the settings screens install it).
    static void setProtocolNoticePresenter(ProtocolNoticePresenter presenter);

    // --- connect ---
    // Pre-checks in order, then records the attempt and dials. The completion
    // gets no error when the SDK accepted (or answered 5043 / 5104), else the
    // error; it may run on the SDK's thread.
    void connect(sdk::KyrelProperties properties, ConnectVia via,
                 const std::optional<LastConnection> &lastConnection, bool refuseWhenActive,
                 Completion completion);
    void connectToCountry(const inventory::Server &server,
                          const std::optional<LastConnection> &lastConnection, bool refuseWhenActive,
                          Completion completion);
    void connectToCity(const inventory::Server &server, const LastConnection &lastConnection,
                       bool refuseWhenActive, Completion completion);
    void connectToDedicatedIP(const QList<account::DedicatedIPHost> &hosts,
                              const std::optional<LastConnection> &lastConnection, bool flag,
                              bool refuseWhenActive, Completion completion);
    // Dials `lastConnection.server` by its type: country, city, dedicated IP,
    // the fastest server as a smart connect, a shortcut as its country. Every
    // road that ends a connection to make another comes through here, so none
    // ends one and then dials nothing.
    void connectToServer(const LastConnection &lastConnection, bool refuseWhenActive, Completion completion);
    // Protocol options and server filters for country and city connections.
    sdk::KyrelProperties applyConnectionOptions(sdk::KyrelProperties properties,
                                                const std::optional<LastConnection> &lastConnection) const;
    // The selected protocol as an SDK protocol object. `flag` is kept for
    // the callers; every selection gives the selected protocol's text.
    sdk::KyrelProtocol makeProtocol(bool flag) const;
    void showProtocolBetaNotice() const;

    // --- CityConnecting ---
    sdk::KyrelProperties applyConnectionOptions(sdk::KyrelProperties properties,
                                                const LastConnection &lastConnection) override;
    void connect(sdk::KyrelProperties properties, int via, const LastConnection &lastConnection,
                 bool failIfConnected, CityConnecting::Completion completion) override;

    // --- queries ---
    ConnectionInfo connectionInfo() const;
    void fetchRecommendedLocation();
    void connectedLocationReceived(const std::optional<sdk::KyrelLocation> &location,
                                   ConnectedLocationCompletion completion);
    void connectedLocationFailed(const std::optional<Error> &error, ConnectedLocationCompletion completion);
    // The completion (optional) gets the SDK's error, or kNoDedicatedServer
    // when no dedicated server is stored.
    void pingDedicatedIPServer(Completion completion = {});

    // The server code of the stored last connection.
    static std::optional<QString> lastConnectionCountryCode(const platform::UserDefaults &defaults);

    // The SDK protocol text of a protocol ("IPSEC", "IKEV", "TCP", "UDP", "WireGuard").
    static QString sdkProtocolText(foundation::VPNProtocol protocol);
    // "Automatic" or the selected protocol's SDK text.
    static QString selectedProtocolName(const foundation::PreservedPreferences &preserved);

    const std::shared_ptr<sdk::KyrelManager> &kyrelManager() const { return kyrelManager_; }
    const std::shared_ptr<inventory::KyrelDataFetcher> &kyrelDataFetcher() const { return kyrelDataFetcher_; }
    const foundation::User &user() const { return user_; }
    const std::shared_ptr<foundation::AppPreferences> &appPreference() const { return appPreference_; }
    const std::shared_ptr<analytics::EventTracker> &eventTracker() const { return eventTracker_; }
    const std::shared_ptr<foundation::PreservedPreferences> &preservedPreferences() const {
        return preservedPreferences_;
    }
    api::NetworkingProtocol *networkingManager() const { return networkingManager_; }

private:
    std::optional<Error> preCheck(ConnectVia via, const std::optional<LastConnection> &lastConnection,
                                  bool refuseWhenActive, bool &sheetShown);
    void recordAndDial(sdk::KyrelProperties properties, const std::optional<LastConnection> &lastConnection,
                       Completion completion);

    std::shared_ptr<sdk::KyrelManager> kyrelManager_;
    std::shared_ptr<inventory::KyrelDataFetcher> kyrelDataFetcher_;
    foundation::User user_;
    std::shared_ptr<foundation::AppPreferences> appPreference_;
    std::shared_ptr<analytics::EventTracker> eventTracker_;
    std::shared_ptr<foundation::PreservedPreferences> preservedPreferences_;
    api::NetworkingProtocol *networkingManager_;
    VpnSeams seams_;
};

// Asks the kill-switch firewall whether any rule set is loaded.
class HelperComunicator {
public:
    // shouldAsk false: false at once on the calling thread. Otherwise the
    // firewall manager's answer on the main queue (a failed question counts
    // as false and is logged).
    static void isAnyFirewallEnabled(bool shouldAsk, std::function<void(bool)> completion,
                                     std::shared_ptr<FirewallControl> firewall = nullptr);
};

} // namespace vorlan::vpn
