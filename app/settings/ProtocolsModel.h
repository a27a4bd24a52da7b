#pragma once
// The rules of a protocol change: a change while connected is confirmed in a
// sheet and then re-dials the last connection with the new protocol; any
// other change is stored at once. Also folds the two stored extension states
// into one status for the protocols pane.
#include "app/foundation/AppPreferences.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/ui/AlertPresenter.h"
#include "platform/Error.h"

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vorlan::settings {

enum class SystemExtensionStatus { NotInstalled = 0, Installed = 1, RebootRequired = 2, UserApprovalRequired = 3, Error = 4 };

// Values outside 1…4 (an absent key reads 0) count as NotInstalled.
SystemExtensionStatus systemExtensionStatusFromRaw(qint64 raw);
QString analyticsText(SystemExtensionStatus status);
// NotInstalled, Error, UserApprovalRequired, RebootRequired, Installed: the
// first that either extension has.
SystemExtensionStatus combinedStatus(SystemExtensionStatus openVPN, SystemExtensionStatus wireGuard);

class ProtocolsModelDelegate {
public:
    virtual ~ProtocolsModelDelegate() = default;
    virtual void didUpdateProtocol(foundation::VPNProtocol protocol) = 0;
    // The window the reconnect sheet goes on; none stops the change.
    virtual QWidget *sheetWindow() const = 0;
};

// What the model reaches beyond its stores; standard() gives the real ones.
struct ProtocolsEnvironment {
    using Completion = std::function<void(std::optional<Error>)>;
    using Block = std::function<void()>;
    std::function<int()> vpnStatus;
    // Runs the block on the GUI thread after the delay.
    std::function<void(std::chrono::milliseconds, Block)> after;
    std::function<void(const foundation::LastConnection &, Completion)> connectToCountry;
    std::function<void(const foundation::LastConnection &, Completion)> connectToCity;
    std::function<void(const foundation::LastConnection &, Completion)> connectToDedicatedIP;
    // The fastest server of the recommended location, or a shortcut's pick.
    std::function<void(const foundation::LastConnection &, Completion)> connectSmart;
    std::shared_ptr<ui::AlertPresenter> alerts;
    std::function<void(const QString &protocolTitle)> showDedicatedProtocolNotSupported;
    std::function<std::shared_ptr<analytics::EventTracker>()> makeTracker;

    static ProtocolsEnvironment standard();
};

class ProtocolsModel {
public:
    using VPNProtocol = foundation::VPNProtocol;
    static constexpr std::chrono::milliseconds kSheetDelay{100};
    static constexpr std::chrono::milliseconds kRedialDelay{200};

    ProtocolsModel(std::shared_ptr<foundation::PreservedPreferences> preservedPreference,
                   std::shared_ptr<foundation::AppPreferences> appPreferences,
                   std::shared_ptr<analytics::EventTracker> eventTracker,
                   ProtocolsEnvironment environment = ProtocolsEnvironment::standard());

    void setDelegate(ProtocolsModelDelegate *delegate) { delegate_ = delegate; }
    ProtocolsModelDelegate *delegate() const { return delegate_; }

    void changeProtocol(VPNProtocol protocol);
    // The completion runs exactly once: true when the user confirmed, false
    // when declined or when the change stopped before a sheet could be shown.
    void confirmReconnect(VPNProtocol protocol, std::function<void(bool)> completion);

    SystemExtensionStatus systemExtensionStatus() const;
    qint64 systemExtensionErrorCode() const;
    SystemExtensionStatus openVPNStatus() const;
    void trackLiveChatClick(const QString &extensionType, analytics::EventTracker &tracker) const;

    // The re-dial of a confirmed change (public for the pane's automatic switch).
    void redial(const foundation::LastConnection &last);

    const std::shared_ptr<foundation::PreservedPreferences> &preservedPreference() const {
        return preservedPreference_;
    }
    const ProtocolsEnvironment &environment() const { return env_; }

private:
    void showRedialError(const Error &error);

    std::shared_ptr<foundation::PreservedPreferences> preservedPreference_;
    std::shared_ptr<foundation::AppPreferences> appPreferences_;
    std::shared_ptr<analytics::EventTracker> eventTracker_;
    ProtocolsEnvironment env_;
    ProtocolsModelDelegate *delegate_ = nullptr;
    // Guards the delayed blocks against a model gone with its pane.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vorlan::settings
