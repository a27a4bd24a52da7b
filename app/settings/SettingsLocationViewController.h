#pragma once
// The sheet in which the user picks the location auto-connect uses: the
// countries, and a country's cities. A pick goes to the delegate and closes
// the sheet; so does the start of a connection.
#include "app/inventory/KyrelDataFetcher.h"
#include "platform/NotificationCenter.h"

#include <QDialog>
#include <QList>
#include <functional>
#include <memory>

class QLabel;
class QListWidget;
class QPushButton;

namespace vorlan::settings {

class SettingsLocationSelectionDelegate {
public:
    virtual ~SettingsLocationSelectionDelegate() = default;
    virtual void selectionDidChangedWithServer(const inventory::ServerPtr &server) = 0;
};

// Sorted by name, stable: equal names keep their order.
QList<inventory::ServerPtr> sortedByName(QList<inventory::ServerPtr> servers);

class SettingsLocationViewController : public QDialog {
    Q_OBJECT
    Q_PROPERTY(bool showingCities READ showingCities)
    Q_PROPERTY(QString titleText READ titleText)
public:
    static constexpr const char *kStoryboard = "SettingsLocation";
    static constexpr const char *kIdentifier = "SettingsLocationVC";
    using Fetch = std::function<void(inventory::KyrelDataFetcher::FetchCompletion)>;

    // Without `fetch`, the countries come from KyrelDataFetcher::makeDefault().
    explicit SettingsLocationViewController(Fetch fetch = {}, QWidget *parent = nullptr);

    // Held strongly, as the presenter hands itself over.
    void setDelegate(std::shared_ptr<SettingsLocationSelectionDelegate> delegate) { delegate_ = std::move(delegate); }

    bool showingCities() const { return showingCities_; }
    QString titleText() const { return titleText_; }
    const QList<inventory::ServerPtr> &content() const { return content_; }

    void fetchCountries();
    void moreButtonClicked(int row);
    void backButtonClicked();
    void selectRow(int row);
    void dismissPopup();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void reload();

    Fetch fetch_;
    std::shared_ptr<SettingsLocationSelectionDelegate> delegate_;
    QList<inventory::ServerPtr> countries_;
    QList<inventory::ServerPtr> content_;
    bool showingCities_ = false;
    QString titleText_;
    QListWidget *tableView_ = nullptr;
    QLabel *title_ = nullptr;
    QPushButton *back_ = nullptr;
    platform::ObserverToken stateToken_;
};

} // namespace vorlan::settings
