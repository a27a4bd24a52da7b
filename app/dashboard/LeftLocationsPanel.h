#pragma once
// The dashboard's side panel of quick locations: the user's dedicated IP, the
// fastest (recommended) location, the recents and the favourites, each under
// its header, an empty row standing for a section without locations. Picking
// a location runs the pre-connect gate and connects by its kind; the connect
// errors that need the user's answer become dialogs.
#include "app/dashboard/DashboardVpn.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "app/inventory/model/ListItem.h"
#include "app/ui/AlertPresenter.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

class QListView;

namespace vorlan::analytics {
class EventTracker;
}

namespace vorlan::dashboard {

struct LeftPanelHeader {
    QString name;
    QString imageName; // an image of ui::Images; none drawn when it has no such image
};
struct LeftPanelEmptyRow {
    QString message;
};
using LeftPanelRow = std::variant<LeftPanelHeader, LeftPanelEmptyRow, inventory::ListItem>;

// How a pick from the panel is recorded.
vpn::SelectedInterface selectedInterfaceFor(inventory::RowType rowType);

class LeftPanelViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enablePing READ enablePing NOTIFY enablePingChanged)
public:
    struct Collaborators {
        std::shared_ptr<ConnectOperations> kyrel;
        std::shared_ptr<foundation::PreservedPreferences> preservedPreference;
        std::shared_ptr<platform::UserDefaults> appDefaults; // "AppPreference.recommendedServer"
        foundation::User user;
        std::function<QString(const char *key)> localized;
        // The protocol information sheet, while the selected protocol waits for its extension.
        std::function<void()> showProtocolAlert;
        // The connect errors' dialogs; the shared presenter when none.
        std::shared_ptr<ui::AlertPresenter> alerts;
        std::shared_ptr<analytics::EventTracker> eventTracker;
        platform::NotificationCenter *center = nullptr; // default centre when null

        // The facade, the standard stores, the app's translations and the
        // settings' protocol sheet.
        static Collaborators standard();
    };

    explicit LeftPanelViewModel(Collaborators collaborators, QObject *parent = nullptr);

    const std::vector<LeftPanelRow> &content() const { return content_; }
    bool enablePing() const { return enablePing_; }

    // Rebuilds the content from the stores (published on the main thread).
    void reloadContent();
    // Connects to the item's location (the gate has already allowed it).
    void connect(const inventory::ListItem &item);

    const LeftPanelHeader &dedicatedIpSection() const { return dedicatedIpSection_; }
    const LeftPanelHeader &fastestServerSection() const { return fastestServerSection_; }
    const LeftPanelHeader &recentSection() const { return recentSection_; }
    const LeftPanelHeader &favoriteSection() const { return favoriteSection_; }

signals:
    void contentChanged();
    void enablePingChanged(bool enablePing);

private:
    void setEnablePing(bool value);
    void onMain(std::function<void()> work);
    QString text(const char *key) const;

    Collaborators c_;
    LeftPanelHeader dedicatedIpSection_, fastestServerSection_, recentSection_, favoriteSection_;
    LeftPanelEmptyRow emptyRecents_, emptyFavorites_;
    std::vector<LeftPanelRow> content_;
    bool enablePing_ = false;
    std::vector<platform::ObserverToken> tokens_;
};

// The content as a list for the view; reset when the content is rebuilt.
class LeftPanelListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        KindRole = Qt::UserRole + 1, // "header", "empty" or "item"
        ImageNameRole,               // a header's image, an item's flag code
        SubtitleRole,                // a dedicated IP's address
        LatencyRole,                 // "42 ms" while pings are shown and measured, else empty
        RowTypeRole,                 // inventory::RowType of an item
    };
    explicit LeftPanelListModel(LeftPanelViewModel &model, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    LeftPanelViewModel &model_;
    std::vector<LeftPanelRow> rows_;
};

class LeftPanelDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 34;
    static constexpr int kRowHeight = 42;
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

class LeftPanelViewController : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        std::function<bool()> canConnect; // the pre-connect gate; allows when none
        static Hooks standard();
    };
    LeftPanelViewController(LeftPanelViewModel::Collaborators collaborators, Hooks hooks,
                            QWidget *parent = nullptr);

    LeftPanelViewModel &model() { return *model_; }
    QListView *tableView() const { return table_; }
    // A pick of the row (a click or Return): only locations connect.
    void pick(int row);
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Hooks hooks_;
    LeftPanelViewModel *model_ = nullptr;
    LeftPanelListModel *list_ = nullptr;
    QListView *table_ = nullptr;
};

} // namespace vorlan::dashboard
