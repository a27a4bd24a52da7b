#pragma once
// The peer-to-peer filter sheet of the location lists, the fastest-server
// cell and the list's section-header row (image and title). Child
// objectNames are the outlet names.
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "platform/NotificationCenter.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace vorlan::locations {

class FilterViewControllerDelegate {
public:
    virtual ~FilterViewControllerDelegate() = default;
    virtual void filterApplied(bool isOn) = 0;
};

// A sheet: the presenter sets `delegate` and `isFilterOn` before showing it.
// "okay" hands the choice back, "cancel" drops it; "PreferencesCleared"
// while it is open reports the filter off at once and leaves the sheet as it is.
class FilterViewController : public QDialog {
    Q_OBJECT
public:
    explicit FilterViewController(QWidget *parent = nullptr);
    ~FilterViewController() override;

    FilterViewControllerDelegate *delegate = nullptr;
    bool isFilterOn = false;

    void btnP2PAction(bool on);
    void proceedAction();
    void cancelAction();
    void preferencesCleared();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLabel *lblTitle_;
    QCheckBox *btnP2P_;
    QPushButton *btnCancel_;  // titled "okay": hands the choice back
    QPushButton *btnProceed_; // titled "cancel": drops it
    platform::ObserverToken refreshed_;
};

class NSTableCellViewDelegate {
public:
    virtual ~NSTableCellViewDelegate() = default;
};

// The fastest server's row; its action has no effect of its own.
class FastestServerCellView : public QWidget {
    Q_OBJECT
public:
    explicit FastestServerCellView(QWidget *parent = nullptr);
    NSTableCellViewDelegate *delegate = nullptr;
    void connectToFastestServer() {}
};

// The header row of a location list: an image and a title.
class DedicatedIPCellView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 40;
    explicit DedicatedIPCellView(QWidget *parent = nullptr);
    void configure(const QString &imageName, const QString &title);
    QString title() const;

private:
    QLabel *imgView_;
    QLabel *lblTitle_;
    QString imageName_;
};

// "Global Locations (N)" and its siblings: the localised key, " (", N, ")".
QString countedTitle(const char *key, qsizetype count);

} // namespace vorlan::locations
