/*
 * Shows one flat list of locations behind three tabs, a search field, a sort sheet and a P2P
 * filter sheet. Tab clicks and typing change the state held in CountriesModel; reloadList then
 * turns the model's content into one ServerList and gives it to SectionedLocationsModel, whose
 * reset makes the view ask for its rows again. Sort and filter choices come back through delegate
 * callbacks and set that row list directly, so the next reloadList replaces their result. A
 * clicked row is held against the SDK status, and for ordinary locations against the connect gate
 * too, before the model is asked to connect.
 */
#include "app/locations/TabbedLocations.h"

#include "app/foundation/Localized.h"
#include "app/foundation/VPNProtocol.h"
#include "app/locations/ExploreTabs.h"
#include "app/locations/LocationScreens.h"
#include "app/locations/FavoriteToggle.h"
#include "app/locations/LocationListModel.h"
#include "app/locations/LocationText.h"
#include "app/locations/ThemedCells.h"
#include "app/api/AppManager.h"
#include "app/ui/AlertEnvironment.h"
#include "app/ui/AlertPresenter.h"
#include "app/ui/ControllerRegistry.h"
#include "app/ui/Images.h"
#include "app/ui/Keyboard.h"
#include "app/ui/Palette.h"
#include "app/ui/PreConnectGate.h"
#include "app/ui/Sheet.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QListView>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorlan::locations {

namespace {
// rowClicked compares sdkStatus() with this and drops the pick while the two are equal.
constexpr int kSdkConnecting = 2;

// The parent owns the button. The :checked rule matters for the three tabs alone, as no other
// button here is made checkable.
QToolButton *button(QWidget *parent, const char *outlet, const QString &text) {
    auto *b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(outlet));
    b->setText(text);
    b->setCursor(Qt::PointingHandCursor);
    ui::setThemedStyleSheet(b, QStringLiteral("QToolButton { background: @ControlBackground; color: @Text;"
                                              " border: 1px solid @ControlBorderColor; border-radius: 8px;"
                                              " padding: 5px 12px; }"
                                              "QToolButton:checked { background: @ThemeColor; color: @TextOnTheme;"
                                              " border-color: @ThemeColor; }"));
    return b;
}

// vpnStatus is a callable that may be unset. The fallback 0 differs from kSdkConnecting, so
// without a status source a pick is not held back.
int sdkStatus() {
    const auto env = ui::AlertEnvironment::current();
    return env.vpnStatus ? env.vpnStatus() : 0;
}
} // namespace

// Walks the sections and subtracts the rows before each. With 3 locations and a header the counts
// are {0, 4}: flat row 2 passes section 0 and becomes {1, 2}, the second location. With no
// locations max() still leaves one row for the empty state, so the counts are {0, 2}.
SectionRow sectionAndRow(int flatRow, int locationCount, bool hasHeader) {
    const int counts[2] = {0, (hasHeader ? 1 : 0) + std::max(locationCount, 1)};
    int before = 0;
    for (int section = 0; section < 2; ++section) {
        if (flatRow < before + counts[section]) return {section, flatRow - before};
        before += counts[section];
    }
    // Section 0 holds no rows, so data() can tell this result from a real row by its section and
    // answers with an empty value.
    return {0, 0}; // beyond the last section
}

// ---------------------------------------------------------------- rows

void SectionedLocationsModel::setLocations(ServerList locations) {
    // The list is swapped as a whole inside the reset, so views drop their old indexes and ask for
    // rowCount() again.
    beginResetModel();
    locations_ = std::move(locations);
    endResetModel();
}

// Counts the rows on show, not the whole inventory, so the number falls when the P2P filter
// shortens the list.
QString SectionedLocationsModel::headerText() const {
    return countedTitle("Global Locations", locations_.size());
}

// One header plus at least one row: 0 locations give 2 rows, 3 give 4. This must agree with the
// count in sectionAndRow(), or data() would stay empty for the last rows. A flat list has no
// children, hence 0 for a valid parent.
int SectionedLocationsModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : 1 + std::max<int>(int(locations_.size()), 1);
}

QVariant SectionedLocationsModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid()) return {};
    const SectionRow at = sectionAndRow(index.row(), int(locations_.size()));
    if (at.section != 1) return {};
    const Kind kind = at.row == 0 ? HeaderRow : locations_.isEmpty() ? EmptyRow : LocationRow;
    // Answered before the returns for each kind, because the delegate asks it of header and
    // empty-state rows too.
    if (role == KindRole) return kind;
    if (kind == HeaderRow) return role == Qt::DisplayRole ? QVariant(headerText()) : QVariant();
    if (kind == EmptyRow) return role == Qt::DisplayRole ? QVariant(foundation::localized("empty.locations")) : QVariant();
    // The header takes row 0, so row 3 reads element 2. An empty list has already returned as
    // EmptyRow, so at() is reached only with an element to read.
    const inventory::ServerPtr &server = locations_.at(at.row - 1);
    switch (role) {
    case Qt::DisplayRole:
    case LocationListModel::NameRole:
        // The text on show goes through serverDisplayName(), while NameRole hands out the stored
        // name unchanged.
        return role == Qt::DisplayRole ? serverDisplayName(*server) : server->name();
    case LocationListModel::ServerRole:
        return QVariant::fromValue(server);
    case LocationListModel::CodeRole:
        return server->code();
    case LocationListModel::P2pRole:
        return server->p2p();
    case LocationListModel::FavoriteRole:
        return server->favorite();
    case LocationListModel::TypeRole:
        return int(server->type());
    default:
        return {};
    }
}

void SectionedRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const {
    const int kind = index.data(SectionedLocationsModel::KindRole).toInt();
    if (kind == SectionedLocationsModel::LocationRow) {
        // The base class draws the whole row first; the tag is then painted over it, just left of
        // the cities area.
        LocationRowDelegate::paint(painter, option, index);
        if (!index.data(LocationListModel::P2pRole).toBool()) return;
        const CellLayout l = CellLayout::of(option.rect);
        painter->save();
        QFont small = option.font;
        small.setPointSizeF(option.font.pointSizeF() * 0.8);
        small.setBold(true);
        painter->setFont(small);
        const QString tag = QStringLiteral("P2P");
        const int width = painter->fontMetrics().horizontalAdvance(tag) + 10;
        // The width includes 10 pixels of padding, and the box ends 6 pixels before the cities
        // area. With cities.left() at 300 and text 22 wide, the box is 32 wide and spans 262 to
        // 294.
        const QRect box(l.cities.left() - width - 6, option.rect.center().y() - 9, width, 18);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(colour(CellColour::Accent, option.palette));
        painter->drawRoundedRect(box, 4, 4);
        painter->setPen(ui::themeColor(QStringLiteral("TextOnTheme")));
        painter->drawText(box, Qt::AlignCenter, tag);
        painter->restore();
        return;
    }
    painter->save();
    if (kind == SectionedLocationsModel::HeaderRow) {
        const QRect icon(option.rect.left() + 10, option.rect.center().y() - 10, 20, 20);
        ui::Images::icon(QStringLiteral("ic_header_location")).paint(painter, icon);
        QFont font = option.font;
        font.setPixelSize(16);
        painter->setFont(font);
        painter->setPen(ui::themeColor(QStringLiteral("HeadingText")));
        // The 40 pixels on the left clear the icon: 10 of margin, 20 of icon and 10 of gap.
        painter->drawText(option.rect.adjusted(40, 0, -10, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data().toString());
    } else {
        painter->setPen(colour(CellColour::SecondaryText, option.palette));
        painter->drawText(option.rect, Qt::AlignCenter, index.data().toString());
    }
    painter->restore();
}

// Only the header has a height of its own; the empty-state row takes the base class's size like a
// location. The 320 stands in while the option carries no width yet.
QSize SectionedRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    if (index.data(SectionedLocationsModel::KindRole).toInt() == SectionedLocationsModel::HeaderRow)
        return QSize(option.rect.width() > 0 ? option.rect.width() : 320, DedicatedIPCellView::kHeight);
    return LocationRowDelegate::sizeHint(option, index);
}

// ---------------------------------------------------------------- screen

CountriesViewController1::CountriesViewController1(std::unique_ptr<CountriesModel> model, QWidget *parent)
    : QWidget(parent), model_(std::move(model)) {
    setObjectName(QStringLiteral("CountriesViewController1"));
    // A raw pointer back to this widget, which the destructor clears again.
    model_->countriesDelegate = this;

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 0);
    layout->setSpacing(10);
    auto *top = new QHBoxLayout;
    top->setSpacing(8);
    btnBack_ = button(this, "btnBack", QStringLiteral("\u2039"));
    btnBack_->setToolTip(foundation::localized("locations.back"));
    btnBack_->setAccessibleName(foundation::localized("locations.back"));
    top->addWidget(btnBack_);
    auto *segments = new QWidget(this);
    segments->setObjectName(QStringLiteral("tabsSegmentedControl"));
    auto *segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(4);
    auto *group = new QButtonGroup(this);
    const char *keys[3] = {"Locations", "Favorite", "Recently Used"};
    const char *outlets[3] = {"segmentLocations", "segmentFavorite", "segmentRecents"};
    for (int i = 0; i < 3; ++i) {
        tabs_[i] = button(segments, outlets[i], foundation::localized(keys[i]));
        tabs_[i]->setCheckable(true);
        // The button ids equal the Tab values. idClicked passes them to tabsChanged, so the order
        // of keys, outlets and Tab must stay the same.
        group->addButton(tabs_[i], i);
        segmentRow->addWidget(tabs_[i]);
    }
    // Checking in code does not emit idClicked, so nothing is loaded here; the first load comes
    // from showEvent.
    tabs_[0]->setChecked(true);
    connect(group, &QButtonGroup::idClicked, this, &CountriesViewController1::tabsChanged);
    top->addWidget(segments);
    top->addStretch(1);
    layout->addLayout(top);

    auto *searchRow = new QHBoxLayout;
    searchRow->setSpacing(8);
    searchField_ = makeLocationSearchField(this);
    btnSort_ = button(this, "btnSort", foundation::localized("locations.sort.title"));
    btnP2P_ = button(this, "btnP2P", foundation::localized("locations.filter"));
    searchRow->addWidget(searchField_, 1);
    searchRow->addWidget(btnSort_);
    searchRow->addWidget(btnP2P_);
    layout->addLayout(searchRow);

    rows_ = new SectionedLocationsModel(this);
    delegate_ = new SectionedRowDelegate(themedCellResources(), this);
    tableView_ = new QListView(this);
    tableView_->setObjectName(QStringLiteral("tableView"));
    tableView_->setModel(rows_);
    tableView_->setItemDelegate(delegate_);
    // Without tracking, mouse moves reach the view only while a button is held, and rows could not
    // react to the pointer passing over them.
    tableView_->setMouseTracking(true);
    // Rows act on a click and keep no selection; clicked() is still emitted in this mode.
    tableView_->setSelectionMode(QAbstractItemView::NoSelection);
    tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView_->setFrameShape(QFrame::NoFrame);
    ui::setThemedStyleSheet(tableView_, QStringLiteral("QListView { background: @CardBackground; border: none;"
                                                       " border-radius: 12px; }"));
    layout->addWidget(tableView_, 1);

    connect(searchField_, &QLineEdit::textChanged, this, &CountriesViewController1::controlTextDidChange);
    connect(btnSort_, &QToolButton::clicked, this, &CountriesViewController1::showSortVC);
    connect(btnP2P_, &QToolButton::clicked, this, &CountriesViewController1::showFilterVC);
    connect(btnBack_, &QToolButton::clicked, this, &CountriesViewController1::popVC);
    connect(tableView_, &QListView::clicked, this, &CountriesViewController1::rowClicked);
    ui::activateRowOnKeys(tableView_, [this](const QModelIndex &row) { rowClicked(row); });
    connect(delegate_, &LocationRowDelegate::favoriteClicked, this, [this](const QModelIndex &index) {
        const auto server = index.data(LocationListModel::ServerRole).value<inventory::ServerPtr>();
        if (!server) return;
        toggleFavorite(model_->collaborators().kyrelDataFetcher.get(), server, RowType::City, server->favorite());
        // A repaint is enough: data() reads favorite() from the server object at each request, so
        // the rows need no reset.
        tableView_->viewport()->update();
    });
    // The delegate looks up its colours while painting, so painting again picks up the new theme.
    ui::onThemeChange(this, [this] { tableView_->viewport()->update(); });
}

CountriesViewController1::~CountriesViewController1() {
    // The sheet holds this object as its delegate, so it goes first. It may already have deleted
    // itself on close, in which case the QPointer is null. The body runs before members are
    // destroyed, so model_ is still there for the next line.
    if (sortSheet_) delete sortSheet_.data();
    model_->countriesDelegate = nullptr;
}

// Runs on each show, not just the first, so coming back to the screen clears the search and asks
// for the locations again.
void CountriesViewController1::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    viewWillAppear();
}

void CountriesViewController1::viewWillAppear() {
    model_->setSearchingValue(QString());
    {
        // Clearing the field would otherwise emit textChanged and run controlTextDidChange, which
        // rebuilds the list in the middle of this reset.
        const QSignalBlocker block(searchField_);
        searchField_->clear();
    }
    model_->applySearchAndFilters();
    // Cleared before loading, since reloadList, run from the load's callback, picks its branch by
    // this flag.
    searching_ = false;
    loadLocations();
}

// A fetch already under way is left to finish and no second one is started. The callback may
// arrive after the screen is gone, so it holds a QPointer and does nothing once that is null.
void CountriesViewController1::loadLocations() {
    if (model_->fetching()) return;
    QPointer<CountriesViewController1> self(this);
    model_->loadCountries([self] {
        if (self) self->reloadList();
    });
}

void CountriesViewController1::setLocations(ServerList locations) {
    rows_->setLocations(std::move(locations));
}

// The tab is stored before any reload because reloadList branches on it. Locations refreshes the
// list through the load's callback, while the other two rebuild it right after the model call. An
// unknown segment changes nothing.
void CountriesViewController1::tabsChanged(int segment) {
    switch (segment) {
    case 0:
        selectedTab_ = Tab::locations;
        model_->favoriteSeleceted = false;
        loadLocations();
        return;
    case 1:
        selectedTab_ = Tab::favorites;
        model_->favoriteSeleceted = true;
        model_->loadFavorites();
        reloadList();
        return;
    case 2:
        selectedTab_ = Tab::recents;
        model_->favoriteSeleceted = false;
        model_->loadRecents();
        reloadList();
        return;
    default:
        return;
    }
}

void CountriesViewController1::reloadList() {
    // A search takes precedence over the chosen tab and keeps the order the model gives. Content
    // that is not set becomes an empty list, which shows as the empty-state row.
    if (searching_) {
        model_->applySearchAndFiltersWithCities();
        setLocations(model_->content().value_or(ServerList{}));
        return;
    }
    if (selectedTab_ != Tab::locations) {
        setLocations(CountriesModel::sortLocations(model_->content().value_or(ServerList{}), 1));
        return;
    }
    // Flattens countries to their cities. A country with 3 cities adds those 3 rows and not
    // itself; one whose list is null or empty adds itself, so that it can still be picked. The two
    // together give 4 rows.
    ServerList flat;
    for (const auto &country : model_->countriesContent().value_or(ServerList{})) {
        if (country->servers && !country->servers->isEmpty())
            flat += *country->servers;
        else
            flat.append(country);
    }
    setLocations(CountriesModel::sortLocations(flat, 1));
}

void CountriesViewController1::controlTextDidChange(const QString &text) {
    const QString limited = limitedSearchText(text);
    // The setText and clear calls below would emit textChanged and enter this method again. The
    // field is written only when its text differs, because setText also moves the cursor to the
    // end.
    const QSignalBlocker block(searchField_);
    if (limited != text) searchField_->setText(limited);
    model_->setSearching(!limited.isEmpty());
    searching_ = model_->searching();
    const QString cleaned = cleanedSearchText(limited);
    model_->setSearchingValue(cleaned);
    if (cleaned != searchField_->text()) searchField_->setText(cleaned);
    // Input that cleans to nothing ends the search even if characters were typed, so reloadList
    // goes back to the rows of the selected tab.
    if (cleaned.isEmpty()) {
        model_->setSearchingValue(QString());
        searchField_->clear();
        model_->applySearchAndFilters();
        searching_ = false;
    }
    reloadList();
}

void CountriesViewController1::showFilterVC() {
    auto *sheet = new FilterViewController(window());
    sheet->delegate = this;
    // The sheet opens with the state of entry 0; a missing entry counts as off.
    const auto entry = model_->filterValue.constFind(0);
    sheet->isFilterOn = entry != model_->filterValue.constEnd() && entry->status;
    filterSheet_ = sheet;
    ui::presentAsSheet(sheet, window());
}

void CountriesViewController1::filterApplied(bool isOn) {
    model_->setP2pFilter(isOn);
    model_->applySearchAndFilters();
    QStringList names;
    for (const auto &entry : model_->filterValue)
        if (entry.status) names << entry.name;
    QString joined = names.join(QStringLiteral(", "));
    // A joined text of one character or none is reported as an empty string.
    if (joined.size() <= 1) joined.clear();
    if (const auto &tracker = model_->collaborators().eventTracker)
        tracker->track(analytics::AnalyticsEvent::FilterList,
                       QVariantMap{{QStringLiteral("selected_filters_list"), joined}});
    // Switching on narrows the rows on show and keeps their order. Switching off cannot restore
    // the dropped rows from that list, so it rebuilds from the model's content, by name or by
    // popularity as the shared setting says.
    if (isOn) {
        ServerList kept;
        for (const auto &server : rows_->locations())
            if (server->p2p()) kept.append(server);
        setLocations(kept);
        return;
    }
    const int order = api::AppManager::shared().isAlphabaticalSortingEnabled ? 0 : 1;
    setLocations(CountriesModel::sortLocations(model_->content().value_or(ServerList{}), order));
}

void CountriesViewController1::showSortVC() {
    // At most one sort sheet exists. The QPointer is null if the last one was closed, as it
    // deletes itself then.
    if (sortSheet_) delete sortSheet_.data();
    auto *sheet = new SortViewController(themedCellResources(), this);
    sheet->delegate = this;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->adjustSize();
    // Lines up the right edges, 4 pixels below the button: a button 90 wide and a sheet 200 wide
    // give an x offset of -110. adjustSize() must come first, since the sheet's width is used
    // here.
    sheet->move(btnSort_->mapToGlobal(QPoint(btnSort_->width() - sheet->width(), btnSort_->height() + 4)));
    sortSheet_ = sheet;
    sheet->show();
}

// Reorders the rows on show without asking the model, so a filtered list stays filtered. Any
// option other than the two named maps to 2.
void CountriesViewController1::sortSelected(SortOption option) {
    const int kind = option == SortOption::Alphabetical ? 0 : option == SortOption::Popularity ? 1 : 2;
    setLocations(CountriesModel::sortLocations(rows_->locations(), kind));
}

void CountriesViewController1::popVC() {
    ui::BaseViewController::back();
}

void CountriesViewController1::showSystemExtensionNotice() {
    ui::AlertRequest request;
    request.identifier = QStringLiteral("ProtocolsAlertViewController");
    request.title = foundation::localized("wiregurad.beta.information.title");
    // The translated text carries a %@ placeholder, which is filled with the title of the selected
    // protocol.
    request.message = foundation::localized("wiregurad.beta.information.details")
                          .replace(QStringLiteral("%@"),
                                   foundation::title(model_->collaborators().preference->selectedProtocol()));
    request.buttons = {foundation::localized("ok")};
    request.window = window();
    ui::AlertPresenter::shared()->present(request, {});
}

void CountriesViewController1::rowClicked(const QModelIndex &index) {
    // Asked first, so that a click the delegate has already consumed does not also start a
    // connection.
    if (delegate_->takeConsumedClick()) return;
    const auto server = index.data(LocationListModel::ServerRole).value<inventory::ServerPtr>();
    if (!server) return; // the header and the empty-state row
    // A pick while connecting is ignored.
    if (server->type() == inventory::ServerType::DedicatedIp) {
        if (sdkStatus() != kSdkConnecting) model_->connectFromList(server, false); // gate, then its checks
        return;
    }
    // A gate supplied with the collaborators replaces the default one. The SDK status is read
    // after the gate, so it reflects the state once the gate has answered.
    const auto &gate = model_->collaborators().canConnect;
    if (!(gate ? gate() : ui::BaseViewController::canConnect())) return;
    if (sdkStatus() == kSdkConnecting) return;
    model_->connect(server, false);
}

void registerTabbedLocationsScreen(ui::ControllerRegistry &registry) {
    registry.registerController(QStringLiteral("Main"), QString::fromLatin1(kTabbedLocationsIdentifier),
                                []() -> std::unique_ptr<QWidget> {
                                    // Each call builds a new screen with a model of its own; the
                                    // caller owns the widget, which has no parent.
                                    return std::make_unique<CountriesViewController1>(CountriesModel::makeDefault());
                                });
}

} // namespace vorlan::locations
