#pragma once
// The tab sidebar (a column of tab buttons) and the content container that
// cross-fades to the selected screen. "AppShowController" asks for a screen;
// the sidebar selects it and announces "OpenViewController"; the container
// follows that announcement.
#include "app/shell/MainTab.h"
#include "app/shell/TabsModel.h"
#include "platform/NotificationCenter.h"

#include <QStackedWidget>
#include <QWidget>
#include <map>
#include <memory>

class QPushButton;

namespace vorlan::shell {

class TabsViewController : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool hideVORLANVPNAddon READ hideVORLANVPNAddon NOTIFY addonFlagsChanged)
    Q_PROPERTY(bool isVORLANVPNLocked READ isVORLANVPNLocked NOTIFY addonFlagsChanged)
public:
    // Reads the signed-in user over the standard user defaults.
    explicit TabsViewController(QWidget *parent = nullptr);
    explicit TabsViewController(std::unique_ptr<TabsModel> model, QWidget *parent = nullptr);

    const TabsModel &model() const { return *model_; }
    bool hideVORLANVPNAddon() const { return hideAddon_; }
    bool isVORLANVPNLocked() const { return addonLocked_; }
    // Recomputed on every appearance and every "UserPreferences.PasswordManagerUpdate".
    void updateAddonFlags();

    // Selects the button (tag = tab raw value): announces, remembers, highlights.
    void selectTab(QPushButton *button);
    QPushButton *buttonFor(MainTab tab) const;
    QPushButton *currentlySelectedTab() const { return current_; }
    // The tag whose row is highlighted, or -1.
    int highlightedTag() const { return highlighted_; }

    // Open: every row with its label. Collapsed: a narrow rail that keeps
    // only the menu button, so the sidebar can always be opened again.
    static constexpr int kOpenWidth = 140;
    static constexpr int kCollapsedWidth = 44;
    void setCollapsed(bool collapsed);
    bool isCollapsed() const { return collapsed_; }
    // As wide as the maximum width the open/close animation drives.
    QSize sizeHint() const override;

signals:
    void menuClicked();
    void addonFlagsChanged();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void highlight(int tag);
    void updateMenuButton();
    std::unique_ptr<TabsModel> model_;
    bool collapsed_ = false;
    bool hideAddon_ = true;
    bool addonLocked_ = true;
    std::map<int, QPushButton *> buttons_;
    QPushButton *current_ = nullptr;
    int highlighted_ = -1;
    platform::ObserverToken showToken_, countryListToken_, passwordManagerToken_;
};

class DashboardViewController : public QStackedWidget {
    Q_OBJECT
public:
    explicit DashboardViewController(QWidget *parent = nullptr);
    // Observes "OpenViewController" from the first appearance on, once.
    void startObserving();
    bool isObserving() const { return token_.isActive(); }
    void showChild(int index);
    // How many switches ran (each announcement must cause exactly one).
    int switchCount() const { return switches_; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    platform::ObserverToken token_;
    int switches_ = 0;
};

} // namespace vorlan::shell
