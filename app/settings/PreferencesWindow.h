#pragma once
// The settings container screen (the main window's preferences tab) with its
// two settings containers, five pane buttons, detail area and three side
// panels; and the preferences window, a tab view whose tab 1 is protocols.
#include "app/settings/SettingsLocationViewController.h"
#include "app/ui/ControllerRegistry.h"
#include "platform/NotificationCenter.h"

#include <QPointer>
#include <QTabWidget>
#include <QWidget>
#include <map>

class QGraphicsOpacityEffect;

namespace vorlan::ui {
class CustomSegmentedControl;
class SupportButton;
} // namespace vorlan::ui

namespace vorlan::settings {

namespace notifications {
inline constexpr const char *kOpenLanguages = "openLanguagesViewController";
inline constexpr const char *kDismissLanguages = "dismissLanguagesViewController";
inline constexpr const char *kOpenSettingsLocation = "openSettingsLocation";
inline constexpr const char *kDismissSettingsLocation = "dismissSettingsLocation";
inline constexpr const char *kSegmentedSwitch = "SettingsSegmentedControlSwitch";
inline constexpr const char *kSwitchedToDashboard = "switchedToDashboard";
inline constexpr const char *kCountriesOpenedFrom = "countriesOpenedFrom";
} // namespace notifications

// True while the settings-location panel is open; the VPN settings pane
// ignores its auto-connect controls meanwhile.
bool isSettingsLocationOpen();

class Preferences1ViewController : public QWidget, public SettingsLocationSelectionDelegate {
    Q_OBJECT
    Q_PROPERTY(int languagesOffset READ languagesOffset)
    Q_PROPERTY(int protocolsOffset READ protocolsOffset)
    Q_PROPERTY(int settingsLocationLeft READ settingsLocationLeft)
public:
    static constexpr const char *kIdentifier = "preferencesScreen";
    static constexpr int kPanelOut = 700;
    static constexpr int kSettingsLocationShown = -345;
    static constexpr int kAnimationMs = 300;
    // Room for a pane below the settings container.
    static constexpr int kDetailMinimumHeight = 380;

    explicit Preferences1ViewController(QWidget *parent = nullptr);

    // 0 = shown, 700 = out of view.
    int languagesOffset() const { return languagesOffset_; }
    int protocolsOffset() const { return protocolsOffset_; }
    // 0 = out of view, -345 = shown.
    int settingsLocationLeft() const { return settingsLocationLeft_; }
    bool showingAppSettings() const { return isShowingFirstView_; }
    int highlightedPane() const { return highlighted_; }
    QWidget *detailViewController() const { return detail_; }
    QWidget *blocker() const { return blocker_; }

    // Pane buttons: 0 General, 1 Protocols, 2 Advanced, 3 Languages, 4 About.
    void showPaneAt(int index);
    // Scrolls the pane buttons and the pane shown into view (a pane asked for by name).
    void revealPanes();
    void openLanguages();
    void closeLanguages();
    void openProtocols();
    void closeProtocols();
    void openSettingsLocation();
    void closeSettingsLocation(bool announce);
    void switchedToDashboard();
    // "vpn" or "app" shows that container; anything else is ignored.
    void switchSegmentedControl(const QString &section);

    void selectionDidChangedWithServer(const inventory::ServerPtr &) override {}

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showPane(const QString &storyboard, const QString &identifier);
    void highlight(int index);
    // The chosen button's look on `index` (-1: none chosen).
    void paintPaneButtons(int index);
    void showContainer(bool app);
    void animate(int &field, int to, std::function<void()> done = {});
    void placePanels();

    ui::CustomSegmentedControl *segmented_ = nullptr;
    QWidget *containerViewVPNSettings_ = nullptr;
    QWidget *containerViewAppSettings_ = nullptr;
    QWidget *containerView_ = nullptr;
    QList<ui::SupportButton *> paneButtons_;
    QPointer<QWidget> detail_;
    QWidget *languagesPanel_ = nullptr;
    QWidget *protocolsPanel_ = nullptr;
    QWidget *settingsLocationPanel_ = nullptr;
    QWidget *blocker_ = nullptr;
    QGraphicsOpacityEffect *blockerOpacity_ = nullptr;
    int languagesOffset_ = kPanelOut;
    int protocolsOffset_ = kPanelOut;
    int settingsLocationLeft_ = 0;
    bool isShowingFirstView_ = true;
    int highlighted_ = -1;
    std::vector<platform::ObserverToken> tokens_;
};

// The tab view of the preferences window: resizes the window to each tab's
// pane, titles it with the tab's label and marks the protocols tab while
// what the VPN needs is not in place.
class PreferencesViewController : public QTabWidget {
    Q_OBJECT
public:
    static constexpr int kProtocolsTab = 1;
    explicit PreferencesViewController(QWidget *parent = nullptr);
    // "PreferencesProtocolDot" or "NSAdvanced".
    QString protocolsTabImage() const { return protocolsTabImage_; }
    void extensionStatusChanged();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void willSelect(int index);
    void didSelect(int index);

    std::map<QWidget *, QSize> tabViewSizes_;
    int previous_ = -1;
    QString protocolsTabImage_;
    platform::ObserverToken extensionToken_;
};

class PreferencesWindowController : public QWidget {
    Q_OBJECT
public:
    explicit PreferencesWindowController(QWidget *parent = nullptr);
    PreferencesViewController *contentViewController() const { return content_; }

private:
    PreferencesViewController *content_ = nullptr;
};

// The segues "seguePreferences" and "PreferencesSegue": opens (or raises)
// the preferences window on `tab` (1: protocols).
PreferencesWindowController *performPreferencesSegue(int tab = PreferencesViewController::kProtocolsTab);

// Registers the settings screens and panes and installs the protocol sheet
// as the connect road's presenter.
void registerSettingsScreens(ui::ControllerRegistry &registry);

} // namespace vorlan::settings
