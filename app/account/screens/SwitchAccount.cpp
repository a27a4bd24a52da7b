/*
 * Shows a dialog of VPN accounts and hands the chosen one to a delegate. The dialog owns its
 * model: a change of row goes to selectionChanged, which remembers the account, decides whether
 * the switch button may be used and moves the selection mark in shown_; reloadRows then rebuilds
 * the rows from rowPresentation. Both buttons go to the model, which calls the delegate first and
 * then emits dismissRequested to close the dialog. The number of rows comes from the stored list
 * but their content from shown_, so the two have to be kept in step.
 */
#include "app/account/screens/SwitchAccount.h"

#include "app/foundation/Localized.h"
#include "app/ui/Palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace vorlan::account::screens {

namespace {
QColor named(const char *name) {
    return ui::themeColor(QString::fromLatin1(name));
}
QColor disabledStatusColor() {
    QColor c = named("HeadingText");
    c.setAlphaF(0.3f);
    return c;
}
} // namespace

// Walks the text once with a flag saying that the next letter begins a word. A character that is
// neither letter nor digit sets the flag, so "on hold" gives "On Hold"; a digit clears it, so
// "2nd" stays "2nd". An empty status gives "Account " with nothing after it.
QString accountStatusText(const QString &status) {
    QString words = status;
    bool wordStart = true;
    for (QChar &c : words) {
        if (c.isLetter()) {
            c = wordStart ? c.toUpper() : c.toLower();
            wordStart = false;
        } else {
            wordStart = !c.isDigit();
        }
    }
    return QStringLiteral("Account ") + words;
}

// Later steps override earlier ones. The status picks text, colour and dot; the account in use
// then swaps the dot for the tick but keeps the status text; selection comes last and replaces
// both colours. An expired account that is in use and selected reads "Account Expired" in the
// selection colour beside a tick. A status that matches no branch, such as "unpaid", keeps its
// text without a dot.
AccountRowPresentation presentAccountRow(const VPNAccount &account,
                                         const std::optional<QString> &currentVpnUsername) {
    AccountRowPresentation row;
    row.userName = account.username;
    row.statusText = accountStatusText(account.status);
    row.userNameColor = named("HeadingText");
    const auto status = foundation::userStatusFromRawValue(account.status);
    if (status == foundation::User::Status::Active || status == foundation::User::Status::Paid) {
        row.statusText.clear();
        row.image.clear();
    } else if (status == foundation::User::Status::Expired) {
        row.statusColor = named("ExpiredText");
        row.image = QStringLiteral("ExpireDot");
    } else if (status == foundation::User::Status::Disabled) {
        row.statusColor = disabledStatusColor();
        row.image = QStringLiteral("DisableDot");
    }
    if (currentVpnUsername && *currentVpnUsername == account.username)
        row.image = QStringLiteral("BlackMark");
    if (account.isSelected) {
        row.userNameColor = named("SelectionText");
        row.statusColor = named("SelectionText");
        row.selected = true;
    }
    return row;
}

// --- model ---

SwitchAccountModel::SwitchAccountModel(std::shared_ptr<foundation::PreservedPreferences> preference,
                                       std::shared_ptr<foundation::User> userPreference, QObject *parent)
    : QObject(parent), preference_(std::move(preference)), userPreference_(std::move(userPreference)) {
    shown_ = userAccounts();
}

QList<VPNAccount> SwitchAccountModel::userAccounts() const {
    return preference_->vpnAccounts();
}

void SwitchAccountModel::setUserAccounts(const QList<VPNAccount> &accounts) {
    // Store and shown_ change together, so the row count read from the store matches the rows that
    // rowPresentation can fill.
    preference_->setVpnAccounts(accounts);
    shown_ = accounts;
}

void SwitchAccountModel::setSwitchButtonDisable(bool value) {
    if (switchButtonDisable_ == value) return;
    switchButtonDisable_ = value;
    emit switchButtonDisableChanged();
}

void SwitchAccountModel::setFetchingAccountStatus(bool value) {
    fetchingAccountStatus_ = value;
    emit fetchingAccountStatusChanged();
}

void SwitchAccountModel::viewWillAppear() {
    // Taking the stored list again drops the marks that selectionChanged set, and the button stays
    // off until a row is chosen.
    shown_ = userAccounts();
    setSwitchButtonDisable(true);
}

// The account comes from a fresh read of the store, while the mark goes into shown_, which may be
// shorter; hence the second bounds check. With "vpn-a" in use, choosing "vpn-b" enables the button
// and choosing "vpn-a" disables it. With no user name stored, any valid row enables it.
void SwitchAccountModel::selectionChanged(int row) {
    if (row < 0) return;
    const QList<VPNAccount> accounts = userAccounts();
    if (row >= accounts.size()) return;
    selectedAccount_ = accounts.at(row);
    // The account in use cannot be chosen again.
    const auto current = userPreference_->vpnUsername();
    setSwitchButtonDisable(current && *current == selectedAccount_.username);
    setFetchingAccountStatus(true);
    for (VPNAccount &account : shown_)
        account.isSelected = false;
    if (row < shown_.size()) shown_[row].isSelected = true;
}

AccountRowPresentation SwitchAccountModel::rowPresentation(int row) {
    setFetchingAccountStatus(true);
    // A row outside shown_ gives a blank presentation instead of an out-of-range read.
    if (row < 0 || row >= shown_.size()) return {};
    return presentAccountRow(shown_.at(row), userPreference_->vpnUsername());
}

void SwitchAccountModel::switchAccount() {
    // The delegate hears of the choice before the sheet closes. The delegate and its callback may
    // both be empty; then the sheet just closes.
    if (delegate && delegate->didSelectAccount) delegate->didSelectAccount(selectedAccount_);
    emit dismissRequested();
}

void SwitchAccountModel::cancel() {
    if (delegate && delegate->didCancelAccountSelection) delegate->didCancelAccountSelection();
    emit dismissRequested();
}

// --- sheet ---

SwitchAccountViewController::SwitchAccountViewController(std::unique_ptr<SwitchAccountModel> model,
                                                         QWidget *parent)
    : QDialog(parent), model_(std::move(model)) {
    setObjectName(QStringLiteral("SwitchAccountVC"));
    setWindowTitle(foundation::localized("switch.account.title"));
    setMinimumSize(420, 320);
    ui::setThemedStyleSheet(
        this, QStringLiteral(
                  "QDialog { background: @WindowBackground; }"
                  "QLabel { color: @Text; }"
                  "QLabel#titleLabel { font-size: 17px; font-weight: bold; color: @HeadingText; }"
                  "QListWidget { background: @ControlBackground; border: 1px solid @BorderColor;"
                  " border-radius: 6px; outline: none; }"
                  "QListWidget::item { border-bottom: 1px solid @SeparatorColor; }"
                  "QListWidget::item:selected { background: @SelectionFill; }"
                  "QPushButton { padding: 6px 18px; border-radius: 5px; }"
                  "QPushButton#switchButton { background: @ThemeColor2; color: @TextOnTheme; border: none; }"
                  "QPushButton#switchButton:disabled { background: @ThemeColor2Disabled; }"
                  "QPushButton#cancelButton { background: @ControlBackground; border: 1px solid "
                  "@ControlBorderColor;"
                  " color: @HeadingText; }"));
    // Row colours are taken when rows are drawn.
    connect(&ui::Palette::shared(), &ui::Palette::appearanceChanged, this, [this] { reloadRows(); });

    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(foundation::localized("switch.account.title"), this);
    // The style sheet above finds this label by its object name, as it does the two buttons, so a
    // rename loses the styling.
    title->setObjectName(QStringLiteral("titleLabel"));
    auto *message = new QLabel(foundation::localized("switch.account.message"), this);
    message->setWordWrap(true);
    tableView_ = new QListWidget(this);
    tableView_->setObjectName(QStringLiteral("tableView"));
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    switchButton_ = new QPushButton(foundation::localized("switch.account.button.switch"), this);
    switchButton_->setObjectName(QStringLiteral("switchButton"));
    auto *cancelButton = new QPushButton(foundation::localized("cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelButton);
    buttons->addWidget(switchButton_);
    layout->addWidget(title);
    layout->addWidget(message);
    layout->addWidget(tableView_, 1);
    layout->addLayout(buttons);

    SwitchAccountModel *m = model_.get();
    // The change signal fires only when the flag really changes. It starts true and viewWillAppear
    // sets true again, so the button has to be disabled here by hand.
    switchButton_->setEnabled(!m->switchButtonDisable());
    connect(m, &SwitchAccountModel::switchButtonDisableChanged, this,
            [this, m] { switchButton_->setEnabled(!m->switchButtonDisable()); });
    connect(switchButton_, &QPushButton::clicked, m, &SwitchAccountModel::switchAccount);
    connect(cancelButton, &QPushButton::clicked, m, &SwitchAccountModel::cancel);
    // Cancel ends in accept() as well, so the dialog's result code does not tell the two buttons
    // apart; the delegate call does.
    connect(m, &SwitchAccountModel::dismissRequested, this, &QDialog::accept);
    // The model takes the selection first, because reloadRows draws the marks it sets.
    connect(tableView_, &QListWidget::currentRowChanged, this, [this, m](int row) {
        m->selectionChanged(row);
        reloadRows();
    });
    reloadRows();
}

void SwitchAccountViewController::showEvent(QShowEvent *event) {
    model_->viewWillAppear();
    QDialog::showEvent(event);
}

void SwitchAccountViewController::reloadRows() {
    const int count = static_cast<int>(model_->userAccounts().size());
    // clear() and the setCurrentRow() at the end can each emit currentRowChanged, whose handler
    // calls reloadRows again; without the blocker this would recurse. The current row is read
    // before clear(), which loses it.
    const QSignalBlocker blocker(tableView_);
    const int current = tableView_->currentRow();
    tableView_->clear();
    for (int row = 0; row < count; ++row) {
        const AccountRowPresentation p = model_->rowPresentation(row);
        auto *cell = new QWidget;
        cell->setObjectName(QStringLiteral("Account"));
        auto *h = new QHBoxLayout(cell);
        h->setContentsMargins(10, 6, 10, 6);
        auto *texts = new QVBoxLayout;
        auto *name = new QLabel(p.userName, cell);
        name->setObjectName(QStringLiteral("userName"));
        name->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 600; color: %1;")
                                .arg(p.userNameColor.name(QColor::HexArgb)));
        auto *status = new QLabel(p.statusText, cell);
        status->setObjectName(QStringLiteral("userStatus"));
        status->setVisible(!p.statusText.isEmpty());
        // HexArgb writes the alpha too, which the faint colour of a disabled account needs.
        if (p.statusColor)
            status->setStyleSheet(QStringLiteral("color: %1;").arg(p.statusColor->name(QColor::HexArgb)));
        texts->addWidget(name);
        texts->addWidget(status);
        auto *mark = new QLabel(cell);
        mark->setObjectName(QStringLiteral("imageView"));
        mark->setProperty("imageName", p.image);
        if (p.image == QLatin1String("BlackMark"))
            mark->setText(QStringLiteral("✓"));
        else if (!p.image.isEmpty())
            mark->setText(QStringLiteral("●"));
        mark->setStyleSheet(
            QStringLiteral("color: %1;")
                .arg(ui::themeCss(p.image == QLatin1String("ExpireDot")    ? QStringLiteral("ExpiredText")
                                  : p.image == QLatin1String("DisableDot") ? QStringLiteral("DisabledText")
                                                                           : QStringLiteral("HeadingText"))));
        h->addLayout(texts, 1);
        h->addWidget(mark);
        auto *item = new QListWidgetItem(tableView_);
        item->setSizeHint(QSize(0, 54));
        // The list owns item and cell from here, and the next clear() deletes them, so no pointer
        // to a cell may be kept across a reload.
        tableView_->setItemWidget(item, cell);
    }
    if (current >= 0 && current < count) tableView_->setCurrentRow(current);
}

} // namespace vorlan::account::screens
