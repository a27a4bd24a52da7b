#pragma once
// The VPN account chooser: a sheet listing the customer's VPN accounts; the
// chosen one goes back to whoever opened it (the sign-in screen, the start-up
// routing). It fetches and stores nothing itself.
#include "app/account/records/AccountRecords.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"

#include <QColor>
#include <QDialog>
#include <QObject>
#include <functional>
#include <memory>

class QListWidget;
class QPushButton;

namespace vorlan::account::screens {

struct AccountSelectionDelegate {
    std::function<void(const VPNAccount &)> didSelectAccount;
    std::function<void()> didCancelAccountSelection;
};

// How one row looks.
struct AccountRowPresentation {
    QString userName;
    QString statusText;                // empty for active and paid accounts
    std::optional<QColor> statusColor; // none: left as it is
    QColor userNameColor;
    QString image; // "ExpireDot", "DisableDot", "BlackMark" or empty
    bool selected = false;
};
// "Account " + the status with each word capitalised ("in-active" → "In-Active").
QString accountStatusText(const QString &status);
AccountRowPresentation presentAccountRow(const VPNAccount &account,
                                         const std::optional<QString> &currentVpnUsername);

class SwitchAccountModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool switchButtonDisable READ switchButtonDisable NOTIFY switchButtonDisableChanged)
    Q_PROPERTY(bool fetchingAccountStatus READ fetchingAccountStatus NOTIFY fetchingAccountStatusChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
public:
    SwitchAccountModel(std::shared_ptr<foundation::PreservedPreferences> preference,
                       std::shared_ptr<foundation::User> userPreference, QObject *parent = nullptr);

    // Read afresh from the store on every call.
    QList<VPNAccount> userAccounts() const;
    void setUserAccounts(const QList<VPNAccount> &accounts);
    const VPNAccount &selectedAccount() const { return selectedAccount_; }
    bool switchButtonDisable() const { return switchButtonDisable_; }
    bool fetchingAccountStatus() const { return fetchingAccountStatus_; }
    QString errorMessage() const { return errorMessage_; }

    void viewWillAppear();
    // A row was selected (-1: none); rows outside the list change nothing.
    void selectionChanged(int row);
    AccountRowPresentation rowPresentation(int row);
    std::optional<QString> currentVpnUsername() const { return userPreference_->vpnUsername(); }

    // Actions; each ends the sheet.
    void switchAccount();
    void cancel();

    std::shared_ptr<AccountSelectionDelegate> delegate;

signals:
    void switchButtonDisableChanged();
    void fetchingAccountStatusChanged();
    void errorMessageChanged();
    void dismissRequested();

private:
    void setSwitchButtonDisable(bool value);
    void setFetchingAccountStatus(bool value);
    std::shared_ptr<foundation::PreservedPreferences> preference_;
    std::shared_ptr<foundation::User> userPreference_;
    VPNAccount selectedAccount_;
    QList<VPNAccount> shown_; // the list the table shows, with the selection marks
    bool switchButtonDisable_ = true;
    bool fetchingAccountStatus_ = true;
    QString errorMessage_;
};

// The sheet. Outlets: "tableView" (QListWidget), "switchButton", "cancelButton".
class SwitchAccountViewController : public QDialog {
    Q_OBJECT
public:
    explicit SwitchAccountViewController(std::unique_ptr<SwitchAccountModel> model,
                                         QWidget *parent = nullptr);
    SwitchAccountModel &model() { return *model_; }
    void reloadRows();

protected:
    void showEvent(QShowEvent *event) override;

private:
    std::unique_ptr<SwitchAccountModel> model_;
    QListWidget *tableView_ = nullptr;
    QPushButton *switchButton_ = nullptr;
};

} // namespace vorlan::account::screens
