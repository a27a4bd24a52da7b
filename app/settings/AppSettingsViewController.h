#pragma once
// The app settings pane: the look, launch at login, notifications, automatic
// update checks, the way to the languages panel, clearing the preferences and
// the version row with the manual update check.
#include "app/settings/GeneralModel.h"
#include "platform/NotificationCenter.h"

#include <QWidget>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;

namespace vorlan::settings {

class AppSettingsViewController : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool autoUpdate READ autoUpdate WRITE setAutoUpdate)
    Q_PROPERTY(bool showNotifications READ showNotifications WRITE setShowNotifications)
    Q_PROPERTY(bool startOnLaunch READ startOnLaunch WRITE setStartOnLaunch)
public:
    static constexpr const char *kStoryboard = "AppSettings";
    static constexpr const char *kIdentifier = "AppSettingsStoryboardID";
    // The theme menu's tags: 0 follows the desktop, 1 dark, 2 light.
    enum ThemeTag { SystemDefault = 0, Dark = 1, Light = 2 };

    explicit AppSettingsViewController(GeneralModel model = GeneralModel::makeDefault(),
                                       SettingsEnvironment environment = SettingsEnvironment::current(),
                                       QWidget *parent = nullptr);
    ~AppSettingsViewController() override;

    bool autoUpdate() const;
    void setAutoUpdate(bool on);
    bool showNotifications() const;
    void setShowNotifications(bool on);
    bool startOnLaunch() const;
    void setStartOnLaunch(bool on); // stores only; the login item is the action's

    bool isAppearanceOpened() const { return isAppearanceOpened_; }
    int firstViewHeight() const { return firstViewHeight_; }
    QString appearanceArrowImage() const { return appearanceArrowImage_; }
    QString selectedThemeTitle() const;
    // The stored look as a theme tag.
    int storedThemeTag() const;

    // Actions; `state` is the sending switch's new state (1 on, 0 off).
    void togglePreferencesView();
    void dropdownSelectionChanged(int tag);
    void launchOnStartup(int state);
    void showNotificationAction(int state);
    void autoUpdateAction(int state);
    void openLanguages();
    void onClearPreferences();
    void startDownload();
    void cancelClicked();
    void networkReachablityChanged(const QVariantMap &info);
    void resetAfterPreferencesCleared();
    void viewWillAppear();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void applyTheme(int tag);
    void cancelDownload();
    void showPreferenceNotChanged();

    GeneralModel model_;
    SettingsEnvironment env_;
    QWidget *themeRow_ = nullptr;
    QComboBox *themeDropDown_ = nullptr;
    QLabel *lblSelectedTheme_ = nullptr;
    QPushButton *imgAppearanceArrow_ = nullptr;
    QPushButton *btnLaunchOnStartUp_ = nullptr;
    QLabel *lblStartOnLaunchStatus_ = nullptr;
    QPushButton *btnShowNotification_ = nullptr;
    QLabel *lblShowNotificationStatus_ = nullptr;
    QPushButton *btnAutoUpdate_ = nullptr;
    QLabel *lblAutoUpdateStatus_ = nullptr;
    QWidget *viewDownloading_ = nullptr;
    // The box starts open; the first press closes it.
    bool isAppearanceOpened_ = false;
    int firstViewHeight_ = 95;
    QString appearanceArrowImage_ = QStringLiteral("arrow_detail_up");
    // The pane starts no download of its own; the update screen owns those.
    std::optional<QString> requestId_;
    platform::ObserverToken clearedToken_;
    platform::ObserverToken reachabilityToken_;
};

} // namespace vorlan::settings
