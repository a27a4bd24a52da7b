#pragma once
// The sort popovers of the Locations tab. SortViewController offers three
// choices and tells its delegate; SortView offers two and posts
// "sortPopularity" / "sortAlphabetically". Both show the current choice from
// the AppManager sort flags as they are when they appear. Child objectNames
// are the outlet names.
#include "app/locations/LocationCells.h"
#include "app/locations/SortOrder.h"
#include "app/ui/StyledViews.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QRadioButton;

namespace vorlan::locations {

class SortViewControllerDelegate {
public:
    virtual ~SortViewControllerDelegate() = default;
    virtual void sortSelected(SortOption option) = 0;
};

// A popup: a click anywhere else closes it (and still reaches its target).
class SortViewController : public QWidget {
    Q_OBJECT
public:
    explicit SortViewController(CellResources resources = {}, QWidget *parent = nullptr);

    SortViewControllerDelegate *delegate = nullptr;

    // Reads the flags into the three choices.
    void viewWillAppear();
    void closePopover();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void choose(SortOption option);
    QRadioButton *addChoice(const char *outlet, const char *title, SortOption option);

    CellResources resources_;
    QRadioButton *btnPopularity_;
    QRadioButton *btnAlphabetically_;
    QRadioButton *btnPing_;
};

// On a rounded plate of its own: the popover around it is clear.
class SortView : public ui::CustomView {
    Q_OBJECT
public:
    explicit SortView(CellResources resources = {}, QWidget *parent = nullptr);

    // Colours the label of the current choice.
    void viewDidMoveToSuperview();
    // Tag 0 posts "sortPopularity", any other tag "sortAlphabetically".
    void btnSorting(int tag);
    void dismissPopOver();

protected:
    void showEvent(QShowEvent *event) override;

private:
    CellResources resources_;
    QLabel *lblPopularity_;
    QLabel *lblAlphabetically_;
};

} // namespace vorlan::locations
