/*
 * Provides the peer-to-peer filter dialog and two small row widgets for the location lists. The
 * dialog copies isFilterOn into its check box when shown, tracks toggles in the same field, and
 * reports to the delegate on "okay". A cleared-preferences notification reports "off" by a
 * separate path that leaves the dialog's own state alone. The header row keeps its image name so
 * that it can redraw after a theme change.
 */
#include "app/locations/FilterSheet.h"

#include "app/foundation/Localized.h"
#include "app/foundation/NotificationNames.h"
#include "app/ui/Images.h"
#include "app/ui/Palette.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vorlan::locations {

// A count of 12 gives the localised text followed by " (12)"; zero is shown as " (0)".
QString countedTitle(const char *key, qsizetype count) {
    return foundation::localized(key) + QStringLiteral(" (") + QString::number(count) + QStringLiteral(")");
}

// The title and both buttons get their texts in showEvent(), at each showing; the check box text
// is localised once, here.
FilterViewController::FilterViewController(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FilterViewController"));
    ui::setThemedStyleSheet(this, QStringLiteral("QDialog { background: @PopupBGColorNew; }"
                                                 "QLabel, QCheckBox { color: @PopupTitleColor; }"));
    setMinimumWidth(320);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(16);
    lblTitle_ = new QLabel(this);
    lblTitle_->setObjectName(QStringLiteral("lblTitle"));
    QFont bold = lblTitle_->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    lblTitle_->setFont(bold);
    btnP2P_ = new QCheckBox(foundation::localized("locations.filter.p2p"), this);
    btnP2P_->setObjectName(QStringLiteral("btnP2P"));
    btnCancel_ = new QPushButton(this);
    btnCancel_->setObjectName(QStringLiteral("btnCancel"));
    btnProceed_ = new QPushButton(this);
    btnProceed_->setObjectName(QStringLiteral("btnProceed"));
    ui::setThemedStyleSheet(btnCancel_, QStringLiteral("QPushButton { background: @ThemeColor; color: @TextOnTheme;"
                                                       " border: none; border-radius: 6px; padding: 6px 18px; }"));
    ui::setThemedStyleSheet(btnProceed_,
                            QStringLiteral("QPushButton { background: @PopupCancelButtonBGColor; color: @PopupContentColor;"
                                           " border: 1px solid @PopupButtonBorderColor; border-radius: 6px;"
                                           " padding: 6px 18px; }"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Added first, so in a left-to-right layout the button titled "cancel" stands to the left of
    // the one titled "okay".
    buttons->addWidget(btnProceed_);
    buttons->addWidget(btnCancel_);
    layout->addWidget(lblTitle_);
    layout->addWidget(btnP2P_);
    layout->addLayout(buttons);
    connect(btnP2P_, &QCheckBox::toggled, this, &FilterViewController::btnP2PAction);
    // The member names and the slots cross on purpose: btnCancel_ carries the "okay" title and
    // proceeds, btnProceed_ carries "cancel" and rejects. Change the titles in showEvent() and
    // these two connections together.
    connect(btnCancel_, &QPushButton::clicked, this, &FilterViewController::proceedAction);
    connect(btnProceed_, &QPushButton::clicked, this, &FilterViewController::cancelAction);
    QPointer<FilterViewController> self(this);
    // Only a real clearing turns the user's filter off, not the refresh at every sign-in.
    refreshed_ = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(foundation::notifications::kPreferencesCleared),
        [self](const platform::Notification &) {
            if (!self) return;
            // Moves the work to the dialog's thread when the notification arrives on another one.
            // The pointer is tested again inside because the dialog may be gone by the time a
            // queued call runs.
            QMetaObject::invokeMethod(self, [self] {
                if (self) self->preferencesCleared();
            });
        });
}

FilterViewController::~FilterViewController() = default;

void FilterViewController::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    lblTitle_->setText(foundation::localized("filter.by"));
    {
        // setChecked() would otherwise emit toggled() and run btnP2PAction() as if the user had
        // clicked.
        const QSignalBlocker block(btnP2P_);
        btnP2P_->setChecked(isFilterOn);
    }
    btnCancel_->setText(foundation::localized("okay"));
    btnProceed_->setText(foundation::localized("cancel"));
}

// Only remembers the choice; the delegate hears of it in proceedAction().
void FilterViewController::btnP2PAction(bool on) {
    isFilterOn = on;
}

void FilterViewController::proceedAction() {
    // The delegate is told before the dialog closes, so code that waits for the accepted result
    // finds the filter already applied.
    if (delegate) delegate->filterApplied(isFilterOn);
    accept();
}

// The delegate is not called, but isFilterOn keeps whatever was toggled. The presenter has to set
// it again before the next showing.
void FilterViewController::cancelAction() {
    reject();
}

// There is no test for visibility, so a hidden dialog that still exists reports too. The check box
// and isFilterOn stay as they are.
void FilterViewController::preferencesCleared() {
    if (delegate) delegate->filterApplied(false);
}

FastestServerCellView::FastestServerCellView(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FastestServerCellView"));
}

DedicatedIPCellView::DedicatedIPCellView(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("DedicatedIPCellView"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(8);
    imgView_ = new QLabel(this);
    imgView_->setObjectName(QStringLiteral("imgView"));
    imgView_->setFixedSize(20, 20);
    lblTitle_ = new QLabel(this);
    lblTitle_->setObjectName(QStringLiteral("lblTitle"));
    ui::setThemedStyleSheet(lblTitle_, QStringLiteral("color: @HeadingText;"));
    row->addWidget(imgView_);
    row->addWidget(lblTitle_, 1);
    ui::onThemeChange(this, [this] {
        // The theme can change before configure() has given the row an image; there is nothing to
        // redraw then.
        if (!imageName_.isEmpty())
            imgView_->setPixmap(ui::Images::pixmap(imageName_, imgView_->size(), devicePixelRatioF()));
    });
}

void DedicatedIPCellView::configure(const QString &imageName, const QString &title) {
    setFixedHeight(kHeight);
    QFont font = lblTitle_->font();
    font.setPixelSize(16);
    font.setWeight(QFont::Normal);
    lblTitle_->setFont(font);
    // Kept for the theme callback, which has to render the same image again.
    imageName_ = imageName;
    imgView_->setPixmap(ui::Images::pixmap(imageName, imgView_->size(), devicePixelRatioF()));
    lblTitle_->setText(title);
}

QString DedicatedIPCellView::title() const {
    return lblTitle_->text();
}

} // namespace vorlan::locations
