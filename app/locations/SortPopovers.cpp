/*
 * Two sort choosers mark the current order from the shared AppManager flags and pass on what the
 * user picks. Neither writes the flags: a pick goes out through a delegate call in one and a
 * notification in the other, and the marks are read again at the next show. Colours and radio
 * images come from optional hooks in the cell resources, with the widget style or palette as the
 * fallback.
 */
#include "app/locations/SortPopovers.h"

#include "app/api/AppManager.h"
#include "app/foundation/Localized.h"
#include "app/locations/LocationNotifications.h"
#include "app/ui/Palette.h"
#include "platform/NotificationCenter.h"

#include <QLabel>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorlan::locations {

SortViewController::SortViewController(CellResources resources, QWidget *parent)
    : QWidget(parent, Qt::Popup), resources_(std::move(resources)) {
    setObjectName(QStringLiteral("SortViewController"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(4);
    auto *title = new QLabel(foundation::localized("locations.sort.title"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    btnPopularity_ = addChoice("btnPopularity", "locations.sort.popularity", SortOption::Popularity);
    btnAlphabetically_ =
        addChoice("btnAlphabetically", "locations.sort.alphabetically", SortOption::Alphabetical);
    btnPing_ = addChoice("btnPing", "locations.sort.ping", SortOption::Ping);
}

QRadioButton *SortViewController::addChoice(const char *outlet, const char *title, SortOption option) {
    auto *button = new QRadioButton(foundation::localized(title), this);
    button->setObjectName(QString::fromLatin1(outlet));
    // The flags decide what shows as chosen; more than one may be on.
    button->setAutoExclusive(false);
    // clicked comes from the user's action and not from setChecked(), so loading the flags in
    // viewWillAppear() never reports a choice.
    connect(button, &QRadioButton::clicked, this, [this, option] { choose(option); });
    layout()->addWidget(button);
    return button;
}

// Runs on every show, so a reused popup picks up flags changed while it was hidden.
void SortViewController::showEvent(QShowEvent *event) {
    viewWillAppear();
    QWidget::showEvent(event);
}

void SortViewController::viewWillAppear() {
    const auto &app = api::AppManager::shared();
    const std::pair<QRadioButton *, bool> choices[] = {
        {btnPopularity_, app.isPopularitySortingEnabled.load()},
        {btnAlphabetically_, app.isAlphabaticalSortingEnabled.load()},
        {btnPing_, app.isPingSortingEnabled.load()}};
    for (const auto &[button, on] : choices) {
        button->setChecked(on);
        // The named radio images replace the style's indicator when they exist.
        const QIcon radio = resources_.image ? resources_.image(on ? QStringLiteral("sortRadioSelected")
                                                                   : QStringLiteral("sortRadioUnselected"))
                                             : QIcon();
        // A null icon and an empty style sheet undo an earlier image, so the style's own indicator
        // comes back if the image is no longer found.
        button->setIcon(radio);
        button->setStyleSheet(
            radio.isNull() ? QString() : QStringLiteral("QRadioButton::indicator { width: 0; height: 0; }"));
    }
}

// The click has already toggled the button itself, whatever the flags say; the next
// viewWillAppear() sets all three again. The delegate is a plain pointer that is not owned here,
// so it must stay valid or be reset to null while the popup can be clicked.
void SortViewController::choose(SortOption option) {
    if (delegate) delegate->sortSelected(option);
    closePopover();
}

void SortViewController::closePopover() {
    // close() only hides the widget unless Qt::WA_DeleteOnClose is set, which this class does not
    // do, so it can be shown again.
    close();
}

SortView::SortView(CellResources resources, QWidget *parent)
    : ui::CustomView(parent), resources_(std::move(resources)) {
    setObjectName(QStringLiteral("SortView"));
    setCornerRadius(10);
    setBorderWidth(1);
    setMinimumWidth(180);
    ui::bindThemeColor(this, "backgroundColor", QStringLiteral("ControlBackground"));
    ui::bindThemeColor(this, "borderColor", QStringLiteral("BorderColor"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    // The tag does two jobs: btnSorting() receives it, and the end of the loop uses it to pick the
    // label member to fill. viewDidMoveToSuperview() dereferences both members, so the table must
    // keep one row with tag 0 and one with another tag.
    const struct {
        const char *label;
        const char *button;
        const char *title;
        int tag;
    } rows[] = {{"lblPopularity", "btnPopularity", "locations.sort.popularity", 0},
                {"lblAlphabetically", "btnAlphabetically", "locations.sort.alphabetically", 1}};
    for (const auto &row : rows) {
        auto *button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(row.button));
        button->setAutoRaise(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto *label = new QLabel(foundation::localized(row.title), button);
        label->setObjectName(QString::fromLatin1(row.label));
        // The label lies over the button, so mouse events have to pass through it for the button
        // to get hover and clicks.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Fixes the text to the role that viewDidMoveToSuperview() recolours, instead of one
        // derived from the button.
        label->setForegroundRole(QPalette::WindowText);
        auto *inner = new QHBoxLayout(button);
        // These margins use 12 by 4 pixels of the 16 by 8 added to the label's size hint below: a
        // hint of 80 by 16 gives a button of at least 96 by 24.
        inner->setContentsMargins(6, 2, 6, 2);
        inner->addWidget(label);
        // The label lives in the button's layout, which the button's own size ignores.
        button->setMinimumSize(label->sizeHint().width() + 16, label->sizeHint().height() + 8);
        // A copy for the lambda to keep, because the row table is gone once the constructor
        // returns.
        const int tag = row.tag;
        connect(button, &QToolButton::clicked, this, [this, tag] { btnSorting(tag); });
        layout->addWidget(button);
        (row.tag == 0 ? lblPopularity_ : lblAlphabetically_) = label;
    }
}

void SortView::showEvent(QShowEvent *event) {
    viewDidMoveToSuperview();
    ui::CustomView::showEvent(event);
}

void SortView::viewDidMoveToSuperview() {
    const auto &app = api::AppManager::shared();
    const auto paint = [this](QLabel *label, bool current) {
        QColor colour = resources_.colour
                            ? resources_.colour(current ? CellColour::Accent : CellColour::SecondaryText)
                            : QColor();
        // Covers both a missing colour hook and a hook that returns an invalid colour.
        if (!colour.isValid()) colour = palette().color(current ? QPalette::Link : QPalette::PlaceholderText);
        // Starts from the label's own palette so that its other roles keep their colours.
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, colour);
        label->setPalette(p);
    };
    paint(lblPopularity_, app.isPopularitySortingEnabled.load());
    paint(lblAlphabetically_, app.isAlphabaticalSortingEnabled.load());
}

// Posting is all that happens here: the popover stays open and the label colours stay as they are
// until viewDidMoveToSuperview() runs again.
void SortView::btnSorting(int tag) {
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(tag != 0 ? notifications::kSortAlphabetically : notifications::kSortPopularity));
}

// Asks for dismissal by notification; the view does not close or hide itself.
void SortView::dismissPopOver() {
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(notifications::kDismissPopOver));
}

} // namespace vorlan::locations
