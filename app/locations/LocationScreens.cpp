/*
 * Builds the countries and cities screens of the location picker and the container that switches
 * between them. Each screen owns a model, shows that model's proxy in a list and turns typing,
 * tab, sort, star and row clicks into model calls, reading the model back for headers and empty
 * labels. Picking a country's cities runs through the container's explore controller, whose index
 * change prepares the cities page before it is shown. Notifications are moved to the screen's
 * thread before they touch widgets. The container makes both screens when first shown and drops
 * them on a login change.
 */
#include "app/locations/LocationScreens.h"

#include "app/foundation/AppPreferences.h"
#include "app/foundation/Localized.h"
#include "app/foundation/NotificationNames.h"
#include "app/foundation/VPNProtocol.h"
#include "app/inventory/InventoryNotifications.h"
#include "app/locations/FavoriteToggle.h"
#include "app/locations/LocationCells.h"
#include "app/locations/LocationText.h"
#include "app/locations/TabbedLocations.h"
#include "app/locations/ThemedCells.h"
#include "app/ui/AlertEnvironment.h"
#include "app/ui/AlertPresenter.h"
#include "app/ui/Buttons.h"
#include "app/ui/ControllerRegistry.h"
#include "app/ui/Images.h"
#include "app/ui/Keyboard.h"
#include "app/ui/Palette.h"
#include "app/ui/PopOver.h"
#include "app/ui/PreConnectGate.h"
#include "app/ui/Sheet.h"
#include "app/ui/StyledViews.h"
#include "app/vpn/KyrelTypes.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace vorlan::locations {

namespace {

// The characters a search may keep, tested one by one by cleanedSearchText. Accented and non-Latin
// letters and all punctuation except the space fall out, so "Köln-2" is searched as "Kln2".
const QString kAllowed = QStringLiteral(" abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");

// Notifications may be posted on any thread; the screens act on the main one.
void onMain(QObject *owner, std::function<void()> work) {
    // On the owner's own thread the work has finished when onMain returns, so a notification
    // posted there is handled before the poster goes on. From another thread it runs later, in the
    // owner's event loop.
    if (QThread::currentThread() == owner->thread()) {
        work();
        return;
    }
    // The owner may be deleted between the post and the queued call. The guard is read again when
    // the call runs, so the work never starts with a dead owner.
    QPointer<QObject> guard(owner);
    QMetaObject::invokeMethod(owner, [guard, work = std::move(work)] {
        if (guard) work();
    });
}

// An invalid index, or a row without a value for the role, gives an empty pointer, so callers test
// the result before they use it. Reading through the role also works on proxy indexes, without
// mapping them to the source.
inventory::ServerPtr serverOf(const QModelIndex &index) {
    return index.data(LocationListModel::ServerRole).value<inventory::ServerPtr>();
}

// The outlet becomes the object name. The :checked rule shows only on buttons made checkable
// later, which here are the two sort buttons of the cities screen.
QToolButton *toolButton(QWidget *parent, const char *outlet, const QString &text) {
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(outlet));
    button->setText(text);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ui::setThemedStyleSheet(button,
                            QStringLiteral("QToolButton { background: @ControlBackground; color: @Text;"
                                           " border: 1px solid @ControlBorderColor; border-radius: 8px;"
                                           " padding: 5px 12px; }"
                                           "QToolButton:checked { background: @ThemeColor; color: @TextOnTheme;"
                                           " border-color: @ThemeColor; }"
                                           "QToolButton:disabled { color: @DisabledText; }"));
    return button;
}

// The plate behind a location tab: the theme colour under the chosen one.
void paintTabPlate(ui::CustomTabView *tab) {
    // The plate is the tab's direct parent, as locationTab builds it. A tab with another kind of
    // parent is left unpainted.
    auto *plate = qobject_cast<ui::CustomView *>(tab->parentWidget());
    if (!plate) return;
    const bool chosen = tab->isSelected();
    // The colours are handed over as plain values for the present state, so this has to run again
    // after a selection change (selectTabLook) and after a theme change (the handler set in
    // locationTab).
    plate->setBackgroundColor(ui::themeColor(chosen ? QStringLiteral("ThemeColor") : QStringLiteral("ControlBackground")));
    plate->setBorderColor(ui::themeColor(chosen ? QStringLiteral("ThemeColor") : QStringLiteral("ControlBorderColor")));
}

// One of the All / Favourites / Recent tabs: the kit's tab view (title tag 2,
// underline tag 1) on a plate; a click, Enter or Space chooses it.
ui::CustomTabView *locationTab(QWidget *parent, const char *plateOutlet, const char *outlet, const QString &text) {
    // The tab is returned, but its plate is what belongs in a layout: callers add
    // tab->parentWidget(). Adding the tab itself would pull it out of its plate and paintTabPlate
    // would then find nothing to colour.
    auto *plate = new ui::CustomView(parent);
    plate->setObjectName(QString::fromLatin1(plateOutlet));
    plate->setCornerRadius(8);
    plate->setBorderWidth(1);
    auto *plateLayout = new QHBoxLayout(plate);
    plateLayout->setContentsMargins(0, 0, 0, 0);
    auto *tab = new ui::CustomTabView(plate);
    tab->setObjectName(QString::fromLatin1(outlet));
    plateLayout->addWidget(tab);
    auto *column = new QVBoxLayout(tab);
    column->setContentsMargins(12, 5, 12, 3);
    column->setSpacing(2);
    auto *title = new QLabel(text, tab);
    title->setObjectName(QString::fromLatin1(outlet) + QStringLiteral("Title"));
    // setFavoritesTabTitle finds this label through taggedChild(2), and selectTabLook finds the
    // underline through taggedChild(1). The numbers must stay in step with those calls.
    title->setProperty("tag", 2);
    title->setAlignment(Qt::AlignCenter);
    auto *underline = new QWidget(tab);
    underline->setProperty("tag", 1);
    underline->setFixedHeight(2);
    underline->setAttribute(Qt::WA_StyledBackground);
    ui::setThemedStyleSheet(underline, QStringLiteral("background: @white;"));
    column->addWidget(title);
    column->addWidget(underline);
    tab->setIsSelected(false);
    ui::onThemeChange(tab, [tab] { paintTabPlate(tab); });
    return tab;
}

// Both screens pass their model's proxy here, so the indexes that clicks and keys deliver are
// proxy indexes. They are read by role and not by row number.
QListView *locationList(QWidget *parent, LocationRowDelegate *delegate, QAbstractItemModel *model) {
    auto *view = new QListView(parent);
    view->setObjectName(QStringLiteral("tableView"));
    view->setModel(model);
    setUpLocationList(view, delegate);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // rows are as wide as the list
    view->setFrameShape(QFrame::NoFrame);
    ui::setThemedStyleSheet(view, QStringLiteral("QListView { background: @CardBackground; border: none;"
                                                 " border-radius: 12px; }"));
    return view;
}

// Starts hidden; the screens show it when a search leaves no rows. The text is looked up once, in
// the language in use when the label is made.
QLabel *emptyLabel(QWidget *parent, const char *outlet) {
    auto *label = new QLabel(foundation::localized("This Location is not available"), parent);
    label->setObjectName(QString::fromLatin1(outlet));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    ui::setThemedStyleSheet(label, QStringLiteral("color: @SecondaryText; padding: 16px;"));
    label->hide();
    return label;
}

// Puts text in the field without emitting textChanged, so the cleaning in controlTextDidChange
// does not call itself again. Equal text is left alone because setText would move the cursor to
// the end on each key press.
void replaceText(QLineEdit *field, const QString &text) {
    if (field->text() == text) return;
    const QSignalBlocker block(field);
    field->setText(text);
}

// A list that was never set counts as 0, and empty pointers in a list are passed over.
qsizetype countOfType(const OptionalServerList &list, inventory::ServerType type) {
    if (!list) return 0;
    return std::count_if(list->begin(), list->end(),
                         [type](const inventory::ServerPtr &s) { return s && s->type() == type; });
}

// Both screens' showSystemExtensionNotice end here. The protocol's title takes the place of each
// "%@" in the message, and the alert belongs to the window that holds the screen.
void showProtocolInformation(QWidget *screen, foundation::VPNProtocol protocol) {
    ui::AlertRequest request;
    request.identifier = QStringLiteral("ProtocolsAlertViewController");
    request.title = foundation::localized("wiregurad.beta.information.title");
    request.message = foundation::localized("wiregurad.beta.information.details")
                          .replace(QStringLiteral("%@"), foundation::title(protocol));
    request.buttons = {foundation::localized("ok")};
    request.window = screen->window();
    ui::AlertPresenter::shared()->present(request, {});
}

// The id of the location in use: the last connection's while the SDK says
// connected, else none.
QString connectedLocationId() {
    const ui::AlertEnvironment env = ui::AlertEnvironment::current();
    // An environment without a status source counts as not connected. The empty id returned then
    // is what makes the list model mark no row.
    if (!env.vpnStatus || env.vpnStatus() != 3) return {};
    const foundation::AppPreferences app(env.defaults ? env.defaults() : platform::UserDefaults::standard());
    // The SDK status only says that there is a connection; which location it uses comes from the
    // stored last connection. If none is stored, or it has no server, the id is empty again.
    const auto last = app.lastConnection();
    return last && last->server ? last->server->id() : QString();
}

} // namespace

// Cuts at the end and keeps the first kSearchLimit UTF-16 units. Text of exactly that length
// passes unchanged.
QString limitedSearchText(const QString &text) {
    return text.size() > kSearchLimit ? text.left(kSearchLimit) : text;
}

// Keeps the accepted characters in their order, so "New York!" gives "New York" and "!?" gives an
// empty string. A text of spaces alone stays non-empty and so still counts as a search.
QString cleanedSearchText(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (kAllowed.contains(c)) out.append(c);
    return out;
}

// ---------------------------------------------------------------- countries

CountriesViewController::CountriesViewController(std::unique_ptr<CountriesModel> model, QWidget *parent)
    : QWidget(parent), model_(std::move(model)) {
    setObjectName(QStringLiteral("CountriesViewController"));
    // The model gets plain pointers to this screen, which the destructor clears. They are set
    // before addObservers, so whatever the observers set off already has a delegate to call.
    model_->delegate = this;
    model_->countriesDelegate = this;
    model_->addObservers();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 0);
    layout->setSpacing(10);

    auto *tabs = new QHBoxLayout;
    tabs->setSpacing(8);
    allTabView_ = locationTab(this, "allBtnView", "allTabView", foundation::localized("locations.tab.all"));
    // Made without text because this title carries a count; setFavoritesTabTitle fills it in at
    // the end of the constructor.
    favoriteTabView_ = locationTab(this, "favoriteBtnView", "favoriteTabView", QString());
    recentTabView_ = locationTab(this, "recentBtnView", "recentTabView", foundation::localized("locations.tab.recent"));
    for (ui::CustomTabView *tab : {allTabView_, favoriteTabView_, recentTabView_})
        tabs->addWidget(tab->parentWidget());
    tabs->addStretch(1);
    connect(allTabView_, &ui::CustomTabView::clicked, this, &CountriesViewController::allTap);
    connect(favoriteTabView_, &ui::CustomTabView::clicked, this, &CountriesViewController::favoriteTap);
    connect(recentTabView_, &ui::CustomTabView::clicked, this, &CountriesViewController::recentTap);
    layout->addLayout(tabs);

    searchBox_ = new QWidget(this);
    searchBox_->setObjectName(QStringLiteral("searchBox"));
    auto *searchRow = new QHBoxLayout(searchBox_);
    searchRow->setContentsMargins(0, 0, 0, 0);
    searchRow->setSpacing(8);
    searchField_ = makeLocationSearchField(searchBox_);
    btnSort_ = toolButton(searchBox_, "btnSort", foundation::localized("locations.sort.title"));
    btnP2P_ = toolButton(searchBox_, "btnP2P", foundation::localized("locations.filter"));
    searchRow->addWidget(searchField_, 1);
    searchRow->addWidget(btnSort_);
    searchRow->addWidget(btnP2P_);
    layout->addWidget(searchBox_);
    connect(searchField_, &QLineEdit::textChanged, this, &CountriesViewController::controlTextDidChange);
    connect(btnSort_, &QToolButton::clicked, this, &CountriesViewController::sortButtonClicked);
    connect(btnP2P_, &QToolButton::clicked, this, &CountriesViewController::filterBy);

    globalLocations_ = new DedicatedIPCellView(this);
    globalLocations_->setObjectName(QStringLiteral("globalLocations"));
    // The 0 is a placeholder. setAllHeader puts the real number of cities here once a list
    // arrives.
    globalLocations_->configure(QStringLiteral("ic_header_location"), countedTitle("Global Locations", 0));
    layout->addWidget(globalLocations_);
    labelLocations_ = emptyLabel(this, "labelLocations");
    layout->addWidget(labelLocations_);

    delegate_ = new LocationRowDelegate(themedCellResources(), this);
    tableView_ = locationList(this, delegate_, model_->proxy());
    layout->addWidget(tableView_, 1);
    connect(tableView_, &QListView::clicked, this, &CountriesViewController::rowClicked);
    // The keyboard goes through the same rowClicked as the mouse, so both deselect and connect in
    // the same way.
    ui::activateRowOnKeys(tableView_, [this](const QModelIndex &row) { rowClicked(row); });
    // The star's present state is read from the row and passed along with the row's type, since
    // this list can mix types. The cities screen passes a fixed type instead.
    connect(delegate_, &LocationRowDelegate::favoriteClicked, this, [this](const QModelIndex &index) {
        const auto server = serverOf(index);
        if (!server) return;
        toggleFavorite(model_->collaborators().kyrelDataFetcher.get(), server,
                       RowType(index.data(LocationListModel::RowTypeRole).toInt()),
                       index.data(LocationListModel::FavoriteRole).toBool());
    });
    // showCities is an optional callback that LocationsScreen::build sets. Without it the click
    // does nothing.
    connect(delegate_, &LocationRowDelegate::showCitiesClicked, this, [this](const QModelIndex &index) {
        const auto server = serverOf(index);
        if (server && showCities) showCities(server);
    });
    ui::onThemeChange(this, [this] { tableView_->viewport()->update(); });
    // Loads that end without calling back (pinging on; a load already under
    // way when the tab asked for its own): the tab follows the lists.
    connect(model_.get(), &CountriesModel::countriesContentChanged, this, [this] {
        // Favourites and recents put their own title and count in the same header, so a list that
        // changes behind them must not overwrite it.
        if (tab_ == Tab::All) setAllHeader();
    });
    // Queued: the model finishes publishing its lists first.
    connect(model_.get(), &CountriesModel::contentWithCitiesChanged, this, &CountriesViewController::countriesLoaded,
            Qt::QueuedConnection);

    auto &center = platform::NotificationCenter::defaultCenter();
    const auto observe = [this, &center](const char *name, std::function<void()> handler) {
        // The handler may be called on the poster's thread, so each one goes through onMain before
        // it touches the model or a widget.
        observers_.push_back(center.addObserver(QString::fromLatin1(name),
                                                [this, handler](const platform::Notification &) {
                                                    onMain(this, handler);
                                                }));
    };
    observe(ui::kDismissPopOverNotification, [this] { closePopOver(); });
    observe(ui::kSortPopularityNotification, [this] {
        sortByPopularity();
        closePopOver();
    });
    observe(ui::kSortAlphabeticallyNotification, [this] {
        model_->selectSort(SortOption::Alphabetical);
        closePopOver();
    });
    observe(inventory::notifications::kFavoritesUpdated, [this] { favoritesChanged(); });
    // A status change carries no location here, so the id is worked out afresh: the last
    // connection's while connected, empty otherwise, which clears the mark.
    observe(vpn::notifications::kVPNState, [this] { model_->items()->setConnectedId(connectedLocationId()); });
    setFavoritesTabTitle();
    selectTabLook(Tab::All);
}

// The popover sits in the window and not under this screen, so it would outlive the screen if it
// were not closed here. The model is a member and is destroyed after this body; with its delegates
// cleared it cannot call back into a screen that is half gone.
CountriesViewController::~CountriesViewController() {
    closePopOver();
    model_->delegate = nullptr;
    model_->countriesDelegate = nullptr;
}

// Switching the stack back from the cities page shows this widget again, so every return starts
// over with the All tab, an empty search and the popularity order.
void CountriesViewController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    viewDidAppear();
}

// Hiding this screen does not hide the popover, which is a child of the window, so it is closed by
// hand.
void CountriesViewController::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    closePopOver();
}

void CountriesViewController::viewDidAppear() {
    setFavoritesTabTitle();
    model_->items()->setConnectedId(connectedLocationId());
    // The search state is cleared before allTap because allTap may call countriesLoaded at once,
    // and that applies the model's search value and reads searching_ to decide on the empty label.
    model_->setSearching(false);
    searching_ = false;
    labelLocations_->hide();
    model_->setSearchingValue(QString());
    replaceText(searchField_, QString());
    allTap();
    model_->favoriteSeleceted = false;
    sortByPopularity();
}

// Changes the look and tab_, and loads nothing. The taps call it first because countriesLoaded and
// favoritesChanged look at tab_ to decide whether they may replace the rows and the header.
void CountriesViewController::selectTabLook(Tab tab) {
    tab_ = tab;
    const std::pair<Tab, ui::CustomTabView *> tabs[] = {
        {Tab::All, allTabView_}, {Tab::Favorite, favoriteTabView_}, {Tab::Recent, recentTabView_}};
    for (const auto &[which, view] : tabs) {
        view->setIsSelected(which == tab);
        // paintTabPlate asks the tab whether it is selected, so it has to come after
        // setIsSelected. The tabs that lose the selection are painted as well, or two plates would
        // look chosen.
        paintTabPlate(view);
    }
    // The chosen tab is marked by its plate; its underline stays hidden.
    for (const auto &[which, view] : tabs)
        if (which == tab)
            if (QWidget *underline = view->taggedChild(1)) underline->hide();
}

void CountriesViewController::setSearchEnabled(bool enabled) {
    searchField_->setEnabled(enabled);
}

void CountriesViewController::setSortAndFilterButtons(bool enabled) {
    btnSort_->setEnabled(enabled);
    btnP2P_->setEnabled(enabled);
}

void CountriesViewController::allTap() {
    selectTabLook(Tab::All);
    model_->favoriteSeleceted = false;
    setSearchEnabled(true);
    setSortAndFilterButtons(true);
    // What is already loaded shows at once; the fresh load replaces it.
    if (model_->contentWithCities()) countriesLoaded();
    // No second load is started while one is running. The end of the running one still reaches
    // countriesLoaded, through the contentWithCitiesChanged connection made in the constructor.
    if (!model_->fetching()) {
        // The screen can be torn down by a login change before the load ends, so the callback
        // holds a guarded pointer and not this.
        QPointer<CountriesViewController> self(this);
        model_->loadCountries([self] {
            if (self) self->countriesLoaded();
        });
    }
    replaceText(searchField_, QString());
    model_->setSearchingValue(QString());
    labelLocations_->hide();
}

void CountriesViewController::countriesLoaded() {
    // A load that ends after the user left the All tab must not replace the
    // favourites or recents on show.
    if (tab_ != Tab::All) return;
    // The filters are applied first, then the order, then the header. A finished load therefore
    // puts the list back in popularity order, even if the alphabetical one was chosen before.
    model_->applySearchAndFiltersWithCities();
    sortByPopularity();
    setAllHeader();
    // The label belongs to searches only: an empty inventory without a search leaves it hidden.
    const bool nothing = searching_ && (!model_->content() || model_->content()->isEmpty());
    labelLocations_->setVisible(nothing);
}

void CountriesViewController::favoriteTap() {
    selectTabLook(Tab::Favorite);
    setSearchEnabled(false);
    setSortAndFilterButtons(false);
    // content() has to hold the favourites before the header below counts them, so the load comes
    // first. Search, sort and filter are switched off while this tab is on show.
    model_->loadFavorites();
    model_->favoriteSeleceted = true;
    replaceText(searchField_, QString());
    model_->setSearchingValue(QString());
    labelLocations_->hide();
    globalLocations_->configure(QStringLiteral("ic_header_location"),
                                countedTitle("Favorite Locations",
                                             countOfType(model_->content(), inventory::ServerType::City)));
}

void CountriesViewController::recentTap() {
    selectTabLook(Tab::Recent);
    setSearchEnabled(false);
    setSortAndFilterButtons(false);
    model_->loadRecents();
    model_->favoriteSeleceted = false;
    replaceText(searchField_, QString());
    model_->setSearchingValue(QString());
    labelLocations_->hide();
    // Recents count each entry of the list, while favourites count only cities: a list of two
    // cities and one country gives 3 here and 2 there.
    globalLocations_->configure(QStringLiteral("ic_header_location"),
                                countedTitle("Recent Locations",
                                             model_->content() ? model_->content()->size() : 0));
}

void CountriesViewController::setAllHeader() {
    // While the first latency pass runs only the countries are there: their
    // cities are the same ones the list with cities will hold.
    qsizetype cities = countOfType(model_->contentWithCities(), inventory::ServerType::City);
    // Used only while the list with cities has not been set, so no city is counted twice. Two
    // countries with 3 and 1 servers give 4; a country without a server list adds nothing.
    if (!model_->contentWithCities() && model_->countriesContent())
        for (const inventory::ServerPtr &country : *model_->countriesContent())
            if (country && country->servers) cities += country->servers->size();
    globalLocations_->configure(QStringLiteral("ic_header_location"), countedTitle("Global Locations", cities));
}

QString CountriesViewController::headerText() const {
    return globalLocations_->title();
}

void CountriesViewController::setFavoritesTabTitle() {
    // The label is found by the tag that locationTab gave it. The count comes from the model, so
    // this is called again whenever favourites may have changed.
    if (auto *title = qobject_cast<QLabel *>(favoriteTabView_->taggedChild(2)))
        title->setText(countedTitle("locations.tab.favorites", model_->favoritesCount()));
}

void CountriesViewController::sortByPopularity() {
    model_->selectSort(SortOption::Popularity);
}

void CountriesViewController::controlTextDidChange(const QString &text) {
    // The text is cut, then cleaned, and the field is rewritten after each step with its signals
    // blocked. Typing "Paris!" leaves "Paris" in the field and in the model's search value.
    const QString limited = limitedSearchText(text);
    replaceText(searchField_, limited);
    model_->setSearching(!limited.isEmpty());
    searching_ = model_->searching();
    const QString cleaned = cleanedSearchText(limited);
    model_->setSearchingValue(cleaned);
    replaceText(searchField_, cleaned);
    // While there is text to search for, sort and filter are disabled. The rows are filtered
    // before content() and the proxy's row count are read, since both the label and the header
    // depend on the result.
    if (!cleaned.isEmpty()) {
        setSortAndFilterButtons(false);
        model_->applySearchAndFiltersWithCities();
        const bool nothing = !model_->content() || model_->content()->isEmpty();
        labelLocations_->setText(foundation::localized("This Location is not available"));
        labelLocations_->setVisible(nothing);
        // The header counts what the search shows, not the whole inventory.
        if (tab_ == Tab::All)
            globalLocations_->configure(QStringLiteral("ic_header_location"),
                                        countedTitle("Global Locations", model_->proxy()->rowCount()));
        return;
    }
    if (tab_ != Tab::Favorite) setSortAndFilterButtons(true);
    // With an empty search value this brings the rows back. Clearing a search also returns to the
    // popularity order and to the count of the whole inventory.
    model_->applySearchAndFiltersWithCities();
    sortByPopularity();
    model_->setSearchingValue(QString());
    replaceText(searchField_, QString());
    labelLocations_->hide();
    setAllHeader();
}

void CountriesViewController::closePopOver() {
    if (!popOver_) return;
    ui::PopOver *open = popOver_;
    // The member is cleared before the popover is hidden, so a nested call finds nothing to close.
    // Deletion waits for the event loop because this can run inside a click on the popover itself,
    // when a sort choice posts its notification.
    popOver_ = nullptr;
    open->hide();
    open->deleteLater();
}

void CountriesViewController::sortButtonClicked() {
    // The button works as a toggle: a second click closes the open popover and does not stack
    // another on top.
    if (popOver_) {
        closePopOver();
        return;
    }
    // Created without a parent; being shown in a window gives it one. If it still has none
    // afterwards, nothing else owns it and it is deleted here.
    auto *pop = new ui::PopOver;
    pop->popOverFlow = ui::PopOver::PopOverFlow::sort;
    ui::showViewInFirstWindow(pop);
    if (!pop->parentWidget()) { // no window to show it on
        delete pop;
        return;
    }
    // The choices open just below the button, right-aligned with it.
    if (QWidget *view = pop->sortView()) {
        // The button's lower right corner is taken in the popover parent's coordinates. With the
        // corner at (500, 80) and a view 160 wide, the view goes to (340, 84). With the corner at
        // x = 120 the result would be -40, so it is held at 0.
        const QPoint corner = btnSort_->mapTo(pop->parentWidget(), QPoint(btnSort_->width(), btnSort_->height()));
        view->move(std::max(0, corner.x() - view->width()), corner.y() + 4);
    }
    popOver_ = pop;
}

void CountriesViewController::filterBy() {
    auto *sheet = new FilterViewController(window());
    sheet->delegate = this;
    // The sheet opens with the state of the entry under key 0. constFind adds nothing when the key
    // is missing, and the switch then starts as off.
    const auto entry = model_->filterValue.constFind(0);
    sheet->isFilterOn = entry != model_->filterValue.constEnd() && entry->status;
    filterSheet_ = sheet;
    ui::presentAsSheet(sheet, window());
}

// Called by the filter sheet through its delegate pointer. The flag is stored before the filters
// are applied, and tracking comes last so that it reports the new state.
void CountriesViewController::filterApplied(bool isOn) {
    model_->setP2pFilter(isOn);
    model_->applySearchAndFilters();
    trackFilters();
}

void CountriesViewController::trackFilters() {
    QStringList names;
    for (const auto &entry : model_->filterValue)
        if (entry.status) names << entry.name;
    // Names of active filters are joined as "A, B", and a result of one character or none is sent
    // as an empty string. The event goes out even when no filter is on.
    QString joined = names.join(QStringLiteral(", "));
    if (joined.size() <= 1) joined.clear();
    if (const auto &tracker = model_->collaborators().eventTracker)
        tracker->track(analytics::AnalyticsEvent::FilterList,
                       QVariantMap{{QStringLiteral("selected_filters_list"), joined}});
}

void CountriesViewController::favoritesChanged() {
    setFavoritesTabTitle();
    // The tab title is updated on whichever tab is open, but the rows are loaded again only while
    // favourites are on show. When the last favourite goes, the screen moves to the All tab and
    // does not leave an empty list.
    if (tab_ != Tab::Favorite) return;
    model_->loadFavorites();
    if (model_->favoritesCount() <= 0) {
        allTap();
        return;
    }
    globalLocations_->configure(QStringLiteral("ic_header_location"),
                                countedTitle("Favorite Locations",
                                             countOfType(model_->content(), inventory::ServerType::City)));
}

// The id is not used: the tab's count is refreshed and the visible rows are painted again.
void CountriesViewController::reloadRow(const QString &) {
    setFavoritesTabTitle();
    tableView_->viewport()->update();
}

void CountriesViewController::reloadAll() {
    tableView_->viewport()->update();
}

void CountriesViewController::showSystemExtensionNotice() {
    showProtocolInformation(this, model_->collaborators().preference->selectedProtocol());
}

void CountriesViewController::rowClicked(const QModelIndex &index) {
    // A click that the delegate has already used, such as one on the star, is also reported by the
    // list as a row click. It must not start a connection as well, so this is asked before
    // anything else.
    if (delegate_->takeConsumedClick()) return;
    const auto server = serverOf(index);
    if (!server) return;
    // Deselected at once, so the same row can be picked again.
    tableView_->clearSelection();
    tableView_->setCurrentIndex(QModelIndex());
    // The flag tells the model whether the row was picked while the search field held text.
    model_->connectFromList(server, !searchField_->text().isEmpty());
}

// ---------------------------------------------------------------- cities

CitiesViewController::CitiesViewController(std::unique_ptr<CitiesControllerModel> model, QWidget *parent)
    : QWidget(parent), model_(std::move(model)) {
    setObjectName(QStringLiteral("CitiesViewController"));
    // As on the countries screen, the model gets plain pointers that the destructor takes back,
    // and they are in place before it starts observing.
    model_->delegate = this;
    model_->citiesDelegate = this;
    model_->addObservers();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 0);
    layout->setSpacing(10);
    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    btnBack_ = toolButton(this, "btnBack", QStringLiteral("\u2039 ") + foundation::localized("locations.back"));
    imgServer_ = new QLabel(this);
    imgServer_->setObjectName(QStringLiteral("imgServer"));
    imgServer_->setFixedSize(32, 24);
    lblServerName_ = new QLabel(this);
    lblServerName_->setObjectName(QStringLiteral("lblServerName"));
    QFont big = lblServerName_->font();
    big.setPixelSize(18);
    big.setBold(true);
    lblServerName_->setFont(big);
    ui::setThemedStyleSheet(lblServerName_, QStringLiteral("color: @HeadingText;"));
    btnConnect_ = toolButton(this, "btnConnect", foundation::localized("locations.connect.country"));
    header->addWidget(btnBack_);
    header->addWidget(imgServer_);
    header->addWidget(lblServerName_, 1);
    header->addWidget(btnConnect_);
    layout->addLayout(header);

    auto *searchRow = new QHBoxLayout;
    searchRow->setSpacing(8);
    searchField_ = makeLocationSearchField(this);
    btnSortName_ = toolButton(this, "btnSortName", foundation::localized("locations.sort.alphabetically"));
    btnSortPing_ = toolButton(this, "btnSortPing", foundation::localized("locations.sort.ping"));
    // The tags match the numbers the click handlers below pass to sortPreferrenceChanged: 0 for
    // the name order, 1 for ping.
    btnSortName_->setProperty("tag", 0);
    btnSortPing_->setProperty("tag", 1);
    for (QToolButton *b : {btnSortName_, btnSortPing_}) {
        b->setCheckable(true);
        // Auto-exclusive buttons form a group with others of the same parent, so checking one
        // unchecks the other. The back and connect buttons share the parent but do not take part,
        // as they are not auto-exclusive.
        b->setAutoExclusive(true);
    }
    searchRow->addWidget(searchField_, 1);
    searchRow->addWidget(btnSortName_);
    searchRow->addWidget(btnSortPing_);
    layout->addLayout(searchRow);
    lblCity_ = emptyLabel(this, "lblCity");
    layout->addWidget(lblCity_);
    delegate_ = new LocationRowDelegate(themedCellResources(), this);
    tableView_ = locationList(this, delegate_, model_->proxy());
    layout->addWidget(tableView_, 1);

    connect(btnBack_, &QToolButton::clicked, this, &CitiesViewController::goBack);
    connect(btnConnect_, &QToolButton::clicked, this, &CitiesViewController::connectWithServer);
    connect(btnSortName_, &QToolButton::clicked, this, [this] { sortPreferrenceChanged(0); });
    connect(btnSortPing_, &QToolButton::clicked, this, [this] { sortPreferrenceChanged(1); });
    connect(searchField_, &QLineEdit::textChanged, this, &CitiesViewController::controlTextDidChange);
    connect(tableView_, &QListView::clicked, this, &CitiesViewController::rowClicked);
    ui::activateRowOnKeys(tableView_, [this](const QModelIndex &row) { rowClicked(row); });
    connect(delegate_, &LocationRowDelegate::favoriteClicked, this, [this](const QModelIndex &index) {
        const auto server = serverOf(index);
        if (!server) return;
        toggleFavorite(model_->collaborators().kyrelDataFetcher.get(), server, RowType::City,
                       index.data(LocationListModel::FavoriteRole).toBool());
    });
    // The buttons follow the model's order when it changes from elsewhere. setChecked does not
    // emit clicked, so this cannot run back into sortPreferrenceChanged.
    connect(model_.get(), &CitiesControllerModel::sortDescriptorsChanged, this, [this] {
        (model_->sortOrder() == SortOrder::CityPing ? btnSortPing_ : btnSortName_)->setChecked(true);
    });
    ui::onThemeChange(this, [this] {
        tableView_->viewport()->update();
        if (model_->country())
            imgServer_->setPixmap(ui::Images::flag(model_->country()->code(), imgServer_->size(), devicePixelRatioF()));
    });
}

CitiesViewController::~CitiesViewController() {
    model_->delegate = nullptr;
    model_->citiesDelegate = nullptr;
}

bool CitiesViewController::gateAllows() const {
    // A gate set from outside replaces the default one. Both the country button and the rows ask
    // it before connecting.
    return canConnect ? canConnect() : ui::BaseViewController::canConnect();
}

// Not a Qt event: LocationsScreen calls it each time the cities tab is selected, before the page
// is shown. It takes the country from the model and clears the last search; without a country the
// name and flag stay empty and no view event is tracked.
void CitiesViewController::viewWillAppear() {
    lblCity_->hide();
    const auto &country = model_->country();
    lblServerName_->setText(country ? serverDisplayName(*country) : QString());
    imgServer_->setPixmap(country ? ui::Images::flag(country->code(), imgServer_->size(), devicePixelRatioF())
                                  : QPixmap());
    model_->setSearchingValue(QString());
    model_->applyPingSetting();
    model_->setSearchingValue(QString());
    replaceText(searchField_, QString());
    model_->setSearching(false);
    (model_->sortOrder() == SortOrder::CityPing ? btnSortPing_ : btnSortName_)->setChecked(true);
    if (country)
        if (const auto &tracker = model_->collaborators().eventTracker)
            tracker->track(analytics::AnalyticsEvent::CitiesViewed,
                           QVariantMap{{QStringLiteral("country"), country->name()}});
    model_->pingCities();
    model_->applySearchAndFilters();
    model_->items()->setConnectedId(connectedLocationId());
}

void CitiesViewController::controlTextDidChange(const QString &text) {
    const QString limited = limitedSearchText(text);
    replaceText(searchField_, limited);
    model_->setSearching(!limited.isEmpty());
    const QString cleaned = cleanedSearchText(limited);
    model_->setSearchingValue(cleaned);
    replaceText(searchField_, cleaned);
    // One call serves both cases: a non-empty value narrows the rows and an empty one brings them
    // back. Unlike the countries screen, the chosen order is kept and the sort buttons stay usable
    // during a search.
    model_->applySearchAndFilters();
    if (!cleaned.isEmpty()) {
        lblCity_->setVisible(!model_->content() || model_->content()->isEmpty());
        return;
    }
    model_->setSearchingValue(QString());
    replaceText(searchField_, QString());
    lblCity_->hide();
}

void CitiesViewController::sortPreferrenceChanged(int tag) {
    // Tag 1 selects ping; any other value falls back to the name order.
    model_->selectSortOrder(tag == 1 ? SortOrder::CityPing : SortOrder::Name);
}

void CitiesViewController::connectWithServer() {
    // This connects to the country itself and not to one of its cities. It does nothing while the
    // model has no country.
    const auto country = model_->country();
    if (!country) return;
    if (gateAllows()) model_->connect(country, !searchField_->text().isEmpty());
}

void CitiesViewController::goBack() {
    if (onBack) onBack();
}

void CitiesViewController::rowClicked(const QModelIndex &index) {
    if (delegate_->takeConsumedClick()) return;
    const auto server = serverOf(index);
    if (!server) return;
    tableView_->clearSelection();
    tableView_->setCurrentIndex(QModelIndex());
    // The gate is asked after the row has been deselected, so a refused click leaves no selection
    // and the same row can be clicked again.
    if (gateAllows()) model_->connect(server, !searchField_->text().isEmpty());
}

void CitiesViewController::reloadRow(const QString &) {
    tableView_->viewport()->update();
}

void CitiesViewController::reloadAll() {
    tableView_->viewport()->update();
}

void CitiesViewController::showSystemExtensionNotice() {
    showProtocolInformation(this, model_->collaborators().preference->selectedProtocol());
}

// ---------------------------------------------------------------- container

LocationsScreen::LocationsScreen(Factories factories, QWidget *parent)
    : QWidget(parent), factories_(std::move(factories)) {
    setObjectName(QStringLiteral("locationsScreen"));
    stack_ = new QStackedWidget(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The header: when the list was last pinged, and a refresh.
    header_ = new ExploreController(ExploreModel{}, this);
    headerView_ = new QWidget(this);
    headerView_->setObjectName(QStringLiteral("refreshPingView"));
    auto *headerRow = new QHBoxLayout(headerView_);
    headerRow->setContentsMargins(16, 6, 16, 0);
    lastPingLabel_ = new QLabel(headerView_);
    lastPingLabel_->setObjectName(QStringLiteral("lastPing"));
    ui::setThemedStyleSheet(lastPingLabel_, QStringLiteral("font-size: 11px; color: @SecondaryText;"));
    auto *refresh = new ui::VLButton(headerView_);
    refresh->setObjectName(QStringLiteral("refreshPing"));
    refresh->setCornerRadius(8);
    refresh->setPointingHandCursor(true);
    refresh->setBackgroundColor(ui::themeColor(QStringLiteral("ControlBackground")));
    refresh->setTitleColor(ui::themeColor(QStringLiteral("ThemeColor")));
    // The two calls above set the present colours; the bindings name the properties to be updated
    // with the theme.
    ui::bindThemeColor(refresh, "backgroundColor", QStringLiteral("ControlBackground"));
    ui::bindThemeColor(refresh, "titleColor", QStringLiteral("ThemeColor"));
    refreshPingButton_ = refresh;
    headerRow->addWidget(lastPingLabel_, 1);
    headerRow->addWidget(refreshPingButton_);
    layout->addWidget(headerView_);
    layout->addWidget(stack_);
    connect(refreshPingButton_, &QPushButton::clicked, header_, &ExploreController::refreshPingClicked);
    // Whichever of the three values changes, renderHeader reads all of them again, so the order in
    // which the signals arrive does not matter.
    for (auto signal : {&ExploreController::showRefreshPingViewChanged, &ExploreController::lastPingChanged,
                        &ExploreController::refreshingChanged})
        connect(header_, signal, this, &LocationsScreen::renderHeader);
    header_->viewDidLoad();
    // Draws the starting state directly, without relying on viewDidLoad to have emitted a change.
    renderHeader();
    loginToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(foundation::notifications::kLoggedInChanged), [this](const platform::Notification &) {
            // Another user: models over the new user's settings.
            onMain(this, [this] {
                // The old screens go at once, even when hidden. If the container is not visible,
                // showEvent builds the new ones later, because teardown leaves countries_ null.
                teardown();
                if (isVisible()) build();
            });
        });
}

LocationsScreen::~LocationsScreen() = default;

void LocationsScreen::renderHeader() {
    headerView_->setVisible(header_->showRefreshPingView());
    const QString when = header_->lastPing();
    lastPingLabel_->setText(
        when.isEmpty()
            ? QString()
            : foundation::localized("locations.last.pinged %@").replace(QStringLiteral("%@"), when));
    refreshPingButton_->setEnabled(!header_->refreshing());
    refreshPingButton_->setText(foundation::localized(header_->refreshing() ? "locations.refreshing.ping"
                                                                            : "locations.refresh.ping"));
}

void LocationsScreen::showEvent(QShowEvent *event) {
    header_->viewWillAppear();
    // The screens and their models are made on the first show, and again after a teardown. Later
    // shows keep the existing ones.
    if (!countries_) build();
    QWidget::showEvent(event);
}

void LocationsScreen::teardown() {
    // The two screens are deleted before explore_ because their callbacks hold a plain pointer to
    // it. Deleting a page also takes it out of the stack. The pointers are nulled so that build()
    // can run again.
    delete countries_;
    delete cities_;
    delete explore_;
    countries_ = nullptr;
    cities_ = nullptr;
    explore_ = nullptr;
}

void LocationsScreen::build() {
    // Does nothing when the screens already exist, or when either model factory is missing. The
    // factories are called on each build, which is how a new login gets fresh models.
    if (countries_ || !factories_.countries || !factories_.cities) return;
    explore_ = new ExploreTabViewController(this);
    countries_ = new CountriesViewController(factories_.countries(), stack_);
    cities_ = new CitiesViewController(factories_.cities(), stack_);
    cities_->canConnect = factories_.canConnect;
    stack_->addWidget(countries_);
    stack_->addWidget(cities_);
    // The explore controller works on the cities screen's own model. That is the model whose
    // country viewWillAppear reads when the tab changes.
    explore_->setCitiesModel(cities_->model());
    ExploreTabViewController *explore = explore_;
    countries_->showCities = [explore](const inventory::ServerPtr &country) { explore->showCities(country); };
    cities_->onBack = [explore] { explore->selectTab(ExploreTabViewController::kCountriesTab); };
    connect(explore_, &ExploreTabViewController::selectedIndexChanged, this, [this] {
        if (explore_->selectedIndex() == ExploreTabViewController::kCitiesTab) {
            // The page is prepared before it becomes current, so the previous country's name and
            // search text do not show for a moment.
            cities_->viewWillAppear();
            stack_->setCurrentWidget(cities_);
        } else {
            // Any index other than the cities tab leads here. The countries page then gets a show
            // event and resets itself in viewDidAppear.
            stack_->setCurrentWidget(countries_);
        }
    });
    stack_->setCurrentWidget(countries_);
}

void registerLocationScreens(ui::ControllerRegistry &registry) {
    // The sort popover's content, which the popover asks for by class name.
    ui::registerViewFactory(QStringLiteral("SortView"), [] { return new SortView(themedCellResources()); });
    registry.registerController(
        QString::fromLatin1(kLocationsStoryboard), QString::fromLatin1(kLocationsIdentifier),
        []() -> std::unique_ptr<QWidget> {
            // Registering creates no screen. Each request builds a container with its own
            // factories, and those are called only when that container is first shown.
            LocationsScreen::Factories f;
            f.countries = [] { return CountriesModel::makeDefault(); };
            f.cities = [] { return CitiesControllerModel::makeDefault(); };
            f.canConnect = [] { return ui::BaseViewController::canConnect(); };
            return std::make_unique<LocationsScreen>(std::move(f));
        });
    registerTabbedLocationsScreen(registry);
}

} // namespace vorlan::locations
