#pragma once
// The VPN settings pane of the settings container: auto-connect after launch
// (on/off, recommended, recent or a chosen location), the link to the
// protocols panel, the tracker blocker (not offered here) and the kill switch.
#include "app/foundation/PreservedPreferences.h"
#include "app/settings/KillSwitchControl.h"
#include "app/settings/SettingsLocationViewController.h"
#include "app/ui/AlertPresenter.h"
#include "platform/NotificationCenter.h"

#include <QWidget>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;

namespace vorlan::settings {

class PaneToggle;

// What the pane reaches beyond its stores; standard() gives the real ones.
struct VPNSettingsEnvironment {
    std::shared_ptr<ui::AlertPresenter> alerts;
    KillSwitchHelper helper;
    // Shows the location chooser as a sheet over `parent`, answering `delegate`.
    std::function<void(QWidget *parent, std::shared_ptr<SettingsLocationSelectionDelegate> delegate)>
        presentLocationChooser;
    static VPNSettingsEnvironment standard();
};

class VPNSettingsViewController : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int autoConnectHeight READ autoConnectHeight)
    Q_PROPERTY(QString autoConnectFlagName READ autoConnectFlagName)
public:
    static constexpr const char *kStoryboard = "VPNSettings";
    static constexpr const char *kIdentifier = "VPNSettingsViewController";
    static constexpr int kRowClosed = 55, kRowOpen = 113, kRowWithLocation = 131, kAnimationMs = 300;

    explicit VPNSettingsViewController(std::shared_ptr<foundation::PreservedPreferences> preference = nullptr,
                                       std::shared_ptr<ui::AdvancedPreferencesModel> advancePreferencesModel = nullptr,
                                       VPNSettingsEnvironment environment = VPNSettingsEnvironment::standard(),
                                       QWidget *parent = nullptr);
    ~VPNSettingsViewController() override;

    // The stored auto-connect location; writing shows its flag, then stores it.
    inventory::ServerPtr autoConnectLocation() const;
    void setAutoConnectLocation(const inventory::ServerPtr &server);
    // Render the toggle and its label, then store.
    void setAutoConnectEnabled(bool on);
    void setKillSwitchEnabled(bool on);

    // The row height the auto-connect row is animating to.
    int autoConnectHeight() const { return autoConnectHeight_; }
    QString autoConnectFlagName() const { return flagName_; }

    // Actions.
    void onAutoConnect();
    void onLocationDropDown();
    void locationSelectionChanged(int index);
    void changeLocation();
    void selectionDidChangedWithServer(const inventory::ServerPtr &server);
    void closeSettingsLocation(const platform::Notification &notification);
    void openProtocolsettings();
    void onTrackerBlocker() {}
    void onKillSwitch();
    void preferencesCleared();
    // Reads every value from the store again (before each appearance).
    void reload();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void renderToggle(PaneToggle *toggle, QLabel *status, bool on);
    void animateRowHeight(foundation::AutoConnectVia option);
    void fillDropDown();
    void scrollToTop();

    std::shared_ptr<foundation::PreservedPreferences> preference_;
    std::shared_ptr<ui::AdvancedPreferencesModel> advancePreferencesModel_;
    VPNSettingsEnvironment env_;
    KillSwitchControl killSwitch_;

    QScrollArea *scrollView_ = nullptr;
    QWidget *viewAutoConnect_ = nullptr;
    PaneToggle *btnAutoConnect_ = nullptr;
    QLabel *lblAutoConnectStatus_ = nullptr;
    QWidget *autoConnectOptions_ = nullptr;
    QComboBox *autoConnectDropDown_ = nullptr;
    QWidget *autoConnectLocationRow_ = nullptr;
    QLabel *autoConnectLocationFlag_ = nullptr;
    QLabel *autoConnectLocationName_ = nullptr;
    PaneToggle *btnTrackerBlocker_ = nullptr;
    QLabel *lblTrackerBlockerStatus_ = nullptr;
    PaneToggle *btnkillSwitch_ = nullptr;
    QLabel *lblKillSwitchStatus_ = nullptr;
    int autoConnectHeight_ = kRowClosed;
    QString flagName_;
    platform::ObserverToken dismissToken_;
    platform::ObserverToken clearedToken_;
};

} // namespace vorlan::settings
