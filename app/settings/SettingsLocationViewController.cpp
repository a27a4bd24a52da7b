/*
 * Fills a dialog with a two-level list and reports the row the user picks. Showing the dialog
 * starts a fetch; its result is sorted into countries_ and copied to content_, the list on screen.
 * Opening a country swaps content_ for its cities, and going back restores it from countries_
 * without another fetch. Whoever changes content_, showingCities_ or titleText_ must call reload()
 * afterwards, because row numbers from the list are used directly as indexes into content_.
 */
#include "app/settings/SettingsLocationViewController.h"

#include "app/foundation/Localized.h"
#include "app/ui/Images.h"
#include "app/ui/Palette.h"
#include "app/ui/ValueTransformers.h"
#include "app/vpn/KyrelTypes.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>

namespace vorlan::settings {

using foundation::localized;

// Names are compared by character code after composing accents, so "é" typed as one character or
// as two sorts the same. The order is case-sensitive and ignores the locale: "Zambia" comes before
// "Åland", since Z is U+005A and Å is U+00C5.
QList<inventory::ServerPtr> sortedByName(QList<inventory::ServerPtr> servers) {
    std::stable_sort(servers.begin(), servers.end(), [](const auto &a, const auto &b) {
        return ui::transformers::shownName(*a).normalized(QString::NormalizationForm_C) <
               ui::transformers::shownName(*b).normalized(QString::NormalizationForm_C);
    });
    return servers;
}

SettingsLocationViewController::SettingsLocationViewController(Fetch fetch, QWidget *parent)
    : QDialog(parent), fetch_(std::move(fetch)) {
    setObjectName(QString::fromLatin1(kIdentifier));
    setWindowTitle(localized("settings.location.title"));
    if (!fetch_)
        fetch_ = [](inventory::KyrelDataFetcher::FetchCompletion completion) {
            auto fetcher = inventory::KyrelDataFetcher::makeDefault();
            if (!fetcher) return; // no inventory yet: the list stays as it is
            // Kept until it has answered: a fetch whose fetcher is gone fails
            // for every caller waiting on it (the Locations list's too).
            fetcher->fetchCountries([fetcher, completion = std::move(completion)](
                                        const inventory::KyrelDataFetcher::FetchResult &result) {
                if (completion) completion(result);
            });
        };
    auto *column = new QVBoxLayout(this);
    auto *header = new QHBoxLayout;
    back_ = new QPushButton(localized("settings.location.back"), this);
    back_->setObjectName(QStringLiteral("backButton"));
    title_ = new QLabel(localized("settings.location.title"), this);
    title_->setObjectName(QStringLiteral("titleLabel"));
    title_->setWordWrap(true);
    auto *close = new QPushButton(localized("settings.location.close"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    header->addWidget(back_);
    header->addWidget(title_, 1);
    header->addWidget(close);
    column->addLayout(header);
    tableView_ = new QListWidget(this);
    tableView_->setObjectName(QStringLiteral("tableView"));
    tableView_->setIconSize(QSize(24, 18));
    column->addWidget(tableView_, 1);
    resize(345, 460);
    ui::setThemedStyleSheet(this, QStringLiteral(
        "QDialog { background: @WindowBackground; }"
        "QLabel#titleLabel { color: @HeadingText; font-weight: bold; font-size: 15px; }"
        "QListWidget { background: @WindowBackground; color: @HeadingText; border: none; }"
        "QPushButton { color: @ThemeColor; border: none; }"));
    connect(back_, &QPushButton::clicked, this, &SettingsLocationViewController::backButtonClicked);
    connect(close, &QPushButton::clicked, this, &SettingsLocationViewController::dismissPopup);
    connect(tableView_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { selectRow(tableView_->row(item)); });
    connect(tableView_, &QListWidget::itemActivated, this,
            [this](QListWidgetItem *item) { selectRow(tableView_->row(item)); });
    // Nothing has been fetched yet, so this only hides the back button and leaves an empty list
    // until the first show.
    reload();

    QPointer<SettingsLocationViewController> self(this);
    stateToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(vpn::notifications::kVPNState), [self](const platform::Notification &n) {
            const auto *info = n.objectAs<vpn::ConnectionInfo>();
            // Other states, and notifications that carry no connection info, leave the sheet open.
            if (!info || info->state != vpn::KyrelConnectionState::Connecting) return;
            // Broadcasts arrive on the SDK's threads; the sheet closes on the GUI thread.
            QMetaObject::invokeMethod(
                qApp,
                [self] {
                    if (self) self->dismissPopup();
                },
                Qt::QueuedConnection);
        });
}

void SettingsLocationViewController::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, such as a restore after minimising, and
    // must not reset the list the user is looking at.
    if (!event->spontaneous()) fetchCountries();
}

// A failed fetch keeps the current rows. A successful one returns to the country level, even if
// cities were open when it arrived.
void SettingsLocationViewController::fetchCountries() {
    QPointer<SettingsLocationViewController> self(this);
    fetch_([self](const inventory::KyrelDataFetcher::FetchResult &result) {
        if (!self || !result.ok()) return;
        self->countries_ = sortedByName(result.value());
        self->content_ = self->countries_;
        self->showingCities_ = false;
        self->titleText_.clear();
        self->reload();
    });
}

void SettingsLocationViewController::moreButtonClicked(int row) {
    // Once cities are showing, row would index a city, so a further call is ignored.
    if (row < 0 || row >= content_.size() || showingCities_) return;
    // Copies the pointer, not a reference into the list: content_ is replaced below while the
    // country is still being read.
    const auto country = content_.at(row);
    showingCities_ = true;
    titleText_ = ui::transformers::shownName(*country);
    content_ = sortedByName(country->servers.value_or(QList<inventory::ServerPtr>{}));
    reload();
}

void SettingsLocationViewController::backButtonClicked() {
    showingCities_ = false;
    titleText_.clear();
    content_ = countries_;
    reload();
}

// Works at both levels, so clicking a country's row picks the country itself. The delegate hears
// of the pick before the sheet closes; without a delegate the sheet just closes.
void SettingsLocationViewController::selectRow(int row) {
    if (row < 0 || row >= content_.size()) return;
    const auto server = content_.at(row);
    if (delegate_) delegate_->selectionDidChangedWithServer(server);
    dismissPopup();
}

void SettingsLocationViewController::dismissPopup() {
    close();
}

void SettingsLocationViewController::reload() {
    back_->setVisible(showingCities_);
    title_->setText(showingCities_ ? titleText_ : localized("settings.location.title"));
    tableView_->clear();
    for (int row = 0; row < content_.size(); ++row) {
        const auto &server = content_.at(row);
        // Passing tableView_ as parent appends the item, so it lands at index row and item(row)
        // below finds it.
        auto *item = new QListWidgetItem(ui::Images::flagIcon(server->code()), ui::transformers::shownName(*server), tableView_);
        Q_UNUSED(item);
        // A country with cities gets its "more" button to open them.
        if (!showingCities_ && server->servers && !server->servers->isEmpty()) {
            auto *more = new QPushButton(localized("settings.location.cities"), tableView_);
            more->setObjectName(QStringLiteral("moreButton"));
            // The captured row stays right because each reload clears the list and builds new
            // buttons.
            connect(more, &QPushButton::clicked, this, [this, row] { moreButtonClicked(row); });
            auto *holder = new QWidget(tableView_);
            auto *line = new QHBoxLayout(holder);
            line->setContentsMargins(0, 0, 8, 0);
            line->addStretch(1);
            line->addWidget(more);
            tableView_->setItemWidget(tableView_->item(row), holder);
        }
    }
}

} // namespace vorlan::settings
