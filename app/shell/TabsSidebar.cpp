/*
 * Builds the tab sidebar and switches the stack of screens that goes with it. The two are linked
 * only by notifications: selecting a tab posts kOpenViewController with the tab, and the dashboard
 * container answers by showing the page at that index. Requests from elsewhere arrive as
 * kAppShowController and go through the same selectTab as a click, so highlight and page move
 * together. The sidebar also caches two add-on flags and signals when they change.
 */
#include "app/shell/TabsSidebar.h"

#include "app/shell/MainViewController.h"

#include "app/ui/Palette.h"

#include "app/foundation/Localized.h"
#include "app/foundation/NotificationNames.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <iterator>

namespace vorlan::shell {

namespace {

// One button of the sidebar: its tab, object name, text key, and the English text used when the
// key has no translation. The rows are laid out in table order.
struct TabRow {
    MainTab tab;
    const char *outlet;
    const char *titleKey;
    const char *fallback;
};
// Rows without highlight of their own (ReferFriend, Tabs) clear every highlight.
constexpr TabRow kRows[] = {
    {MainTab::Dashboard, "dashboardTab", "tab.home", "Home"},
    {MainTab::Locations, "locationTab", "tab.locations", "Locations"},
    {MainTab::Notifications, "notificationsTab", "screen.notifications", "Notifications"},
    {MainTab::Support1, "supportTab", "tab.support", "Support"},
    {MainTab::Profile, "profileTab", "tab.profile", "Profile"},
    {MainTab::ReferFriend, "referFriendTab", "tab.refer.friend", "Refer a friend"},
    {MainTab::SetupOtherDevices, "setupOtherDevicesTab", "tab.other.devices", "Other devices"},
    {MainTab::Prefences, "preferencesTab", "tab.preferences", "Preferences"},
    {MainTab::Tabs, "menuTab", "tab.menu", "Menu"},
};

// Takes a tab's raw value and tells whether its button may be highlighted, not whether it has a
// button.
bool hasRow(int tag) {
    return tag == 0 || tag == 1 || tag == 2 || tag == 3 || tag == 4 || tag == 6 || tag == 7;
}

QString titleFor(const TabRow &row) {
    // Getting the key back unchanged is taken as a missing translation.
    const QString text = foundation::localized(row.titleKey);
    return text == QString::fromLatin1(row.titleKey) ? QString::fromLatin1(row.fallback) : text;
}

} // namespace

TabsViewController::TabsViewController(QWidget *parent)
    : TabsViewController(TabsModel::makeDefault(), parent) {}

// A null model is replaced by the default one, so later code can use model_ without a check.
TabsViewController::TabsViewController(std::unique_ptr<TabsModel> model, QWidget *parent)
    : QWidget(parent), model_(model ? std::move(model) : TabsModel::makeDefault()) {
    setObjectName(QStringLiteral("tabsSidebar"));
    setAttribute(Qt::WA_StyledBackground, true);
    setMinimumWidth(kCollapsedWidth);
    setMaximumWidth(kOpenWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    ui::setThemedStyleSheet(
        this,
        QStringLiteral(
            "#tabsSidebar { background-color: @SidebarBackground; }"
            "QPushButton { text-align: left; padding: 8px 12px; border: none; border-radius: 8px; "
            "font-size: 12px;"
            " color: @Text; background: transparent; }"
            "QPushButton[highlighted=\"true\"] { background-color: @ThemeColor; color: @TextOnTheme; }"));
    auto *layout = new QVBoxLayout(this);
    // Narrow side margins: the longest Polish label ("Poleć znajomemu") fits.
    layout->setContentsMargins(4, 12, 4, 12);
    layout->setSpacing(4);
    auto *brand = new QLabel(QStringLiteral("<b>VORLAN</b> VPN"), this);
    brand->setObjectName(QStringLiteral("brandLabel"));
    ui::setThemedStyleSheet(
        brand, QStringLiteral("font-size: 15px; color: @HeadingText; padding: 4px 8px 12px 8px;"));
    layout->addWidget(brand);
    for (const auto &row : kRows) {
        auto *button = new QPushButton(titleFor(row), this);
        button->setObjectName(QString::fromLatin1(row.outlet));
        // selectTab reads the tab back from this property, so it has to hold the raw value.
        button->setProperty("tag", static_cast<int>(row.tab));
        button->setCursor(Qt::PointingHandCursor);
        buttons_[static_cast<int>(row.tab)] = button;
        // This row must stay last in kRows: updateMenuButton takes its title from the last row,
        // and the stretch pushes what follows to the bottom.
        if (row.tab == MainTab::Tabs) {
            // The menu button only opens and closes the sidebar; it has no
            // screen of its own.
            layout->addStretch(1);
            layout->addWidget(new MainViewController(this));
            connect(button, &QPushButton::clicked, this, &TabsViewController::menuClicked);
        } else {
            connect(button, &QPushButton::clicked, this, [this, button] { selectTab(button); });
        }
        layout->addWidget(button);
    }
    // The start tab is only marked here; no notification is posted, so the container keeps the
    // page it has.
    current_ = buttons_[0];
    updateMenuButton();

    auto &center = platform::NotificationCenter::defaultCenter();
    showToken_ =
        center.addObserver(QString::fromLatin1(kAppShowController), [this](const platform::Notification &n) {
            const MainTab *tab = n.objectAs<MainTab>();
            if (!tab) return;
            const MainTab wanted = *tab;
            QPointer<TabsViewController> self(this);
            // Always a later turn of the main loop, in posting order.
            QMetaObject::invokeMethod(
                this,
                [self, wanted] {
                    if (!self) return;
                    // A tab without a button, such as About, is dropped here.
                    if (QPushButton *button = self->buttonFor(wanted)) self->selectTab(button);
                },
                Qt::QueuedConnection);
        });
    countryListToken_ = center.addObserver(
        QStringLiteral("OnCountryListFromDashboard"),
        [this](const platform::Notification &) { selectTab(buttonFor(MainTab::Locations)); });
    passwordManagerToken_ =
        center.addObserver(QString::fromLatin1(foundation::notifications::kPasswordManagerUpdate),
                           [this](const platform::Notification &) { updateAddonFlags(); });
    highlight(0);
}

// Reads the flags again on each appearance, so a change made while the sidebar was hidden is
// picked up without a broadcast.
void TabsViewController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    updateAddonFlags();
}

// Compares both flags with the cached pair and emits one signal even when both have changed.
void TabsViewController::updateAddonFlags() {
    const bool hide = model_->hideVORLANVPNAddon();
    const bool locked = model_->isVORLANVPNLocked();
    if (hide == hideAddon_ && locked == addonLocked_) return;
    hideAddon_ = hide;
    addonLocked_ = locked;
    emit addonFlagsChanged();
}

QSize TabsViewController::sizeHint() const {
    // The width policy is Fixed, so this hint sets the width; changing the maximum width is what
    // resizes the sidebar.
    return {maximumWidth(), QWidget::sizeHint().height()};
}

// Hides the direct children except the menu button, which must stay so that the sidebar can be
// opened again. Deeper widgets vanish with their parents.
void TabsViewController::setCollapsed(bool collapsed) {
    if (collapsed == collapsed_) return;
    collapsed_ = collapsed;
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child != buttons_[static_cast<int>(MainTab::Tabs)]) child->setVisible(!collapsed);
    }
    updateMenuButton();
}

void TabsViewController::updateMenuButton() {
    QPushButton *menu = buttons_[static_cast<int>(MainTab::Tabs)];
    const QString title = titleFor(kRows[std::size(kRows) - 1]);
    // The glyph alone on the rail; the title stays as its tool tip and
    // accessible name.
    menu->setText(collapsed_ ? QStringLiteral("\u2630") : QStringLiteral("\u2630  ") + title);
    menu->setToolTip(title + QStringLiteral(" (Ctrl+B)"));
    menu->setAccessibleName(title);
}

// Looks up with find, because the index operator would insert a null button for an unknown tab,
// and highlight would then dereference it.
QPushButton *TabsViewController::buttonFor(MainTab tab) const {
    if (tab == MainTab::About) return nullptr;
    auto it = buttons_.find(static_cast<int>(tab));
    return it == buttons_.end() ? nullptr : it->second;
}

// Announces the tab first and moves the highlight afterwards. Picking the current tab again posts
// again. A tag that is no MainTab is posted without a payload, which the container below ignores.
void TabsViewController::selectTab(QPushButton *button) {
    if (!button) return;
    const int tag = button->property("tag").toInt();
    auto &center = platform::NotificationCenter::defaultCenter();
    if (auto tab = mainTabFromRawValue(tag))
        center.post(QString::fromLatin1(kOpenViewController), *tab);
    else
        center.post(QString::fromLatin1(kOpenViewController));
    current_ = button;
    highlight(tag);
}

// Lights at most one button. A tag hasRow rejects turns them all off and is remembered as -1.
void TabsViewController::highlight(int tag) {
    highlighted_ = hasRow(tag) ? tag : -1;
    for (auto &[buttonTag, button] : buttons_) {
        const bool on = hasRow(buttonTag) && buttonTag == tag;
        // A property never set reads as false, so the first pass restyles only the button being
        // lit.
        if (button->property("highlighted").toBool() == on) continue;
        button->setProperty("highlighted", on);
        // Qt does not evaluate property selectors again when a property changes; without these two
        // calls the old colours would stay.
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
}

DashboardViewController::DashboardViewController(QWidget *parent) : QStackedWidget(parent) {
    setObjectName(QStringLiteral("dashboardContainer"));
}

void DashboardViewController::showEvent(QShowEvent *event) {
    QStackedWidget::showEvent(event);
    startObserving();
}

// Called from showEvent, so page requests are followed only from the first appearance on.
void DashboardViewController::startObserving() {
    // Every appearance calls this; one registration serves them all, so a
    // screen switch is never handled twice.
    if (token_.isActive()) return;
    token_ = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kOpenViewController), [this](const platform::Notification &n) {
            const MainTab *tab = n.objectAs<MainTab>();
            if (!tab) return;
            // The tab's raw value is used directly as the page index, so pages must be added to
            // the stack in the order of those values.
            const int index = static_cast<int>(*tab);
            QPointer<DashboardViewController> self(this);
            QMetaObject::invokeMethod(
                this,
                [self, index] {
                    if (self) self->showChild(index);
                },
                Qt::QueuedConnection);
        });
}

// An index without a page is ignored: with 8 pages, 0 to 7 are accepted. The counter goes up for
// accepted calls only, a repeat of the current page included.
void DashboardViewController::showChild(int index) {
    if (index < 0 || index >= count()) return;
    ++switches_;
    setCurrentIndex(index);
    // Cross-fade the new screen in.
    QWidget *destination = widget(index);
    auto *effect = new QGraphicsOpacityEffect(destination);
    // The page takes ownership of the effect, and an earlier one still in place from a quick
    // second switch is deleted.
    destination->setGraphicsEffect(effect);
    auto *fade = new QPropertyAnimation(effect, "opacity", destination);
    fade->setDuration(200);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    // Removing the effect deletes it, and the page is painted directly again instead of through an
    // off-screen picture.
    connect(fade, &QPropertyAnimation::finished, destination,
            [destination] { destination->setGraphicsEffect(nullptr); });
    // The animation frees itself at the end; as a child of the page it also goes if the page is
    // destroyed first.
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace vorlan::shell
