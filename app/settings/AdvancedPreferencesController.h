#pragma once
// The advanced pane: latencies in the location lists, the kill switch with
// the helper tool's status line, personalised servers, and clearing the
// signed-in VPN user's preferences.
#include "app/settings/KillSwitchControl.h"
#include "app/ui/AlertPresenter.h"
#include "platform/NotificationCenter.h"

#include <QScrollArea>
#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;

namespace vorlan::settings {

class PaneToggle;

namespace notifications {
inline constexpr const char *kEnablePingChanged = "EnablePingChangedNotification"; // bool
} // namespace notifications

// A scroll view that neither the wheel nor the touchpad scrolls; a wheel
// event goes on to what holds it (the settings screen scrolls).
class CustomScrollView : public QScrollArea {
    Q_OBJECT
public:
    using QScrollArea::QScrollArea;

protected:
    void wheelEvent(QWheelEvent *event) override;
    bool viewportEvent(QEvent *event) override;
};

struct AdvancedPaneEnvironment {
    std::shared_ptr<ui::AlertPresenter> alerts;
    KillSwitchHelper helper;
    static AdvancedPaneEnvironment standard();
};

class AdvancedPreferencesController : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool enablePing READ enablePing WRITE setEnablePing NOTIFY enablePingChanged)
    Q_PROPERTY(bool enableIKS READ enableIKS WRITE setEnableIKS NOTIFY enableIKSChanged)
    Q_PROPERTY(bool personaliseServer READ personaliseServer WRITE setPersonaliseServer NOTIFY personaliseServerChanged)
    Q_PROPERTY(int helperToolHeight READ helperToolHeight)
public:
    static constexpr const char *kStoryboard = "AdvancedPreferences";
    static constexpr const char *kIdentifier = "AdvancedStoryboardID";
    static constexpr int kStatusHeight = 14;
    static constexpr int kStatusShownMs = 2000;

    explicit AdvancedPreferencesController(std::shared_ptr<ui::AdvancedPreferencesModel> model = nullptr,
                                           AdvancedPaneEnvironment environment = AdvancedPaneEnvironment::standard(),
                                           QWidget *parent = nullptr);
    ~AdvancedPreferencesController() override;

    // Each read goes to the store, each write stores at once.
    bool enablePing() const;
    void setEnablePing(bool on);
    bool enableIKS() const;
    void setEnableIKS(bool on);
    bool personaliseServer() const;
    void setPersonaliseServer(bool on);
    int helperToolHeight() const { return helperToolHeight_; }

    // Actions.
    void enablePingValueChanged();
    void iKSValueChanged();
    void clearAllPreferences();
    void clearPreferencesBtnClicked() { clearAllPreferences(); }
    void preferencesCleared();

signals:
    void enablePingChanged(bool on);
    void enableIKSChanged(bool on);
    void personaliseServerChanged(bool on);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showHelperStatus(bool installed);
    void setHelperToolHeight(int height);

    std::shared_ptr<ui::AdvancedPreferencesModel> model_;
    AdvancedPaneEnvironment env_;
    KillSwitchControl killSwitch_;
    CustomScrollView *scrollView_ = nullptr;
    PaneToggle *btnPing_ = nullptr;
    PaneToggle *btnHelperTool_ = nullptr;
    PaneToggle *btnPersonaliseServer_ = nullptr;
    QLabel *labelHelpertoolStatus_ = nullptr;
    QPushButton *btnClearPreferences_ = nullptr;
    int helperToolHeight_ = 0;
    platform::ObserverToken clearedToken_;
};

} // namespace vorlan::settings
