#pragma once
// The tabbed locations screen: Locations / Favorite / Recently Used over one
// list whose first row is the "Global Locations (N)" header and which shows
// an empty-state row when nothing is listed. A sort or filter applies to the
// rows on show; the next rebuild orders by popularity again.
#include "app/locations/CountriesModel.h"
#include "app/locations/FilterSheet.h"
#include "app/locations/LocationCells.h"
#include "app/locations/SortPopovers.h"
#include "app/ui/TextFields.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QWidget>
#include <memory>

class QListView;
class QToolButton;

namespace vorlan::ui {
class ControllerRegistry;
}

namespace vorlan::locations {

// Flat rows over two sections: 0 (dedicated IPs, always empty) and 1 (the
// header row, then one row per location or one empty-state row).
struct SectionRow {
    int section = 0;
    int row = 0;
};
SectionRow sectionAndRow(int flatRow, int locationCount, bool hasHeader = true);

class SectionedLocationsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Kind { HeaderRow, LocationRow, EmptyRow };
    static constexpr int KindRole = Qt::UserRole + 100;

    using QAbstractListModel::QAbstractListModel;
    void setLocations(ServerList locations);
    const ServerList &locations() const { return locations_; }
    QString headerText() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    ServerList locations_;
};

// Paints the header and empty-state rows itself and the location rows as
// the other lists do, with a "P2P" tag on peer-to-peer locations.
class SectionedRowDelegate : public LocationRowDelegate {
    Q_OBJECT
public:
    using LocationRowDelegate::LocationRowDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

class CountriesViewController1 : public QWidget,
                                 public CountriesModelDelegate,
                                 public FilterViewControllerDelegate,
                                 public SortViewControllerDelegate {
    Q_OBJECT
public:
    enum class Tab { locations = 0, favorites = 1, recents = 2 };

    explicit CountriesViewController1(std::unique_ptr<CountriesModel> model, QWidget *parent = nullptr);
    ~CountriesViewController1() override;

    CountriesModel *model() const { return model_.get(); }
    SectionedLocationsModel *rows() const { return rows_; }
    Tab selectedTab() const { return selectedTab_; }
    bool searching() const { return searching_; }

    void tabsChanged(int segment);
    void controlTextDidChange(const QString &text);
    void showFilterVC();
    void showSortVC();
    void popVC();
    void reloadList();
    void filterApplied(bool isOn) override;
    void sortSelected(SortOption option) override;
    void showSystemExtensionNotice() override;
    FilterViewController *filterSheet() const { return filterSheet_; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void viewWillAppear();
    void loadLocations();
    void setLocations(ServerList locations);
    void rowClicked(const QModelIndex &index);

    std::unique_ptr<CountriesModel> model_;
    Tab selectedTab_ = Tab::locations;
    bool searching_ = false;
    QToolButton *tabs_[3];
    ui::CustomTextField *searchField_;
    QToolButton *btnP2P_, *btnSort_, *btnBack_;
    QListView *tableView_;
    SectionedLocationsModel *rows_;
    SectionedRowDelegate *delegate_;
    QPointer<FilterViewController> filterSheet_;
    QPointer<SortViewController> sortSheet_;
};

inline constexpr const char *kTabbedLocationsIdentifier = "CountriesViewController1";
// Registers ("Main", "CountriesViewController1") over the default model.
void registerTabbedLocationsScreen(ui::ControllerRegistry &registry);

} // namespace vorlan::locations
