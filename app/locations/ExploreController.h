#pragma once
// The Locations header (ExploreController): while pinging is on it shows when
// the list was last pinged and offers a refresh. The header's view binds to
// the three properties; a click posts "RefreshPingValues" for the countries
// model, whose pass ends with "PingedAtChangedNotification".
#include "app/foundation/PreservedPreferences.h"
#include "platform/NotificationCenter.h"

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

namespace vorlan::locations {

// ExploreModel: the last-ping text of the stored ping time.
struct ExploreModel {
    std::shared_ptr<foundation::PreservedPreferences> preference =
        std::make_shared<foundation::PreservedPreferences>();
    QString pingedAtText() const;
};

class ExploreController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showRefreshPingView READ showRefreshPingView NOTIFY showRefreshPingViewChanged)
    Q_PROPERTY(QString lastPing READ lastPing NOTIFY lastPingChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    explicit ExploreController(ExploreModel model = {}, QObject *parent = nullptr);

    bool showRefreshPingView() const { return showRefreshPingView_; }
    QString lastPing() const { return lastPing_; }
    bool refreshing() const { return refreshing_; }
    const ExploreModel &model() const { return model_; }

    // Registers the two observers (once).
    void viewDidLoad();
    // Reads the ping setting and the last ping time.
    void viewWillAppear();
    void refreshPingClicked();

    void enablePingChanged(const platform::Notification &notification);
    void pingAtChanged();

signals:
    void showRefreshPingViewChanged();
    void lastPingChanged();
    void refreshingChanged();

private:
    void setShowRefreshPingView(bool value);
    void setLastPing(const QString &value);
    void setRefreshing(bool value);

    ExploreModel model_;
    bool showRefreshPingView_ = false;
    QString lastPing_;
    bool refreshing_ = false;
    std::vector<platform::ObserverToken> observers_;
};

} // namespace vorlan::locations
