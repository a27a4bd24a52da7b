#pragma once
// The tab sidebar (a column of tab buttons) and the content container that
// cross-fades to the selected screen. "AppShowController" asks for a screen;
// the sidebar selects it and announces "OpenViewController"; the container
// follows that announcement.
#include "app/shell/MainTab.h"
#include "platform/NotificationCenter.h"

#include <QStackedWidget>
#include <QWidget>
#include <map>

class QPushButton;

namespace vorlan::shell {

class TabsViewController : public QWidget {
    Q_OBJECT
public:
    explicit TabsViewController(QWidget *parent = nullptr);

    // Selects the button (tag = tab raw value): announces, remembers, highlights.
    void selectTab(QPushButton *button);
    QPushButton *buttonFor(MainTab tab) const;
    QPushButton *currentlySelectedTab() const { return current_; }
    // The tag whose row is highlighted, or -1.
    int highlightedTag() const { return highlighted_; }

signals:
    void menuClicked();

private:
    void highlight(int tag);
    std::map<int, QPushButton *> buttons_;
    QPushButton *current_ = nullptr;
    int highlighted_ = -1;
    platform::ObserverToken showToken_, countryListToken_;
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
