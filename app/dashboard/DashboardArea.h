#pragma once
// The dashboard as the main window shows it: the side panel of quick
// locations beside the connection area's two tabs (the dashboard screen and
// the troubleshooting view), with the waves behind the Connect button.
#include "app/dashboard/ConnectionStateTabs.h"
#include "app/dashboard/DashboardScreen.h"
#include "app/dashboard/LeftLocationsPanel.h"
#include "app/dashboard/StateAnimations.h"

#include <QPointer>

namespace vorlan::dashboard {

inline constexpr const char *kDashboardAreaName = "dashboardArea";

class DashboardArea : public QWidget {
    Q_OBJECT
public:
    struct Parts {
        ConnectionStateViewController::Collaborators tabs;
        LeftPanelViewModel::Collaborators panel;
        LeftPanelViewController::Hooks panelHooks;
        DashboardWavesViewController::Collaborators waves;
        // The support screens' troubleshooting view and its hook; none: a placeholder.
        std::function<std::pair<QWidget *, ConnectionStateViewController::TroubleshootHook>()> troubleshoot;
        static Parts standard();
    };
    // The side panel shows only when the dashboard keeps at least this much beside it
    // (in the main window: when its tab sidebar is folded).
    static constexpr int kDashboardMinimumWidth = 470;

    // `dashboard` becomes tab 0 (owned from then on).
    DashboardArea(QWidget *dashboard, Parts parts, QWidget *parent = nullptr);

    LeftPanelViewController *leftPanel() const { return leftPanel_; }
    ConnectionStateViewController *stateTabs() const { return stateTabs_; }
    // Null when the dashboard has no Connect button.
    DashboardWavesViewController *waves() const { return waves_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeWaves();

    LeftPanelViewController *leftPanel_ = nullptr;
    ConnectionStateViewController *stateTabs_ = nullptr;
    DashboardWavesViewController *waves_ = nullptr;
    QPointer<QWidget> button_;
};

// Registers under ("Main", "dashboardScreen") a DashboardArea around a new
// DashboardScreen (from `makeEnvironment()`, or the application's), in place
// of the screen alone.
void registerDashboardArea(ui::ControllerRegistry &registry,
                           std::function<DashboardEnvironment()> makeEnvironment = {},
                           std::function<DashboardArea::Parts()> makeParts = {});

} // namespace vorlan::dashboard
