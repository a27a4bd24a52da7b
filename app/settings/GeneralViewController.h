/*
 * Declares the widget behind the pane, which holds its own model and environment, offers the
 * settings as getter and setter pairs, and takes switch presses through separate action methods
 * that are handed the new state. It is also the delegate for picking a location, so a chosen
 * server comes back through the overridden selection method. The box height, the label colours and
 * the language name are cached in fields, and their getters only return what was last put there,
 * so code that changes what they depend on has to refresh them too.
 */
#pragma once
// The general settings pane: launch at login, auto-connect after launch and
// its location, automatic update checks, the task-bar entry, notifications,
// preventing sleep, auto-connect after wake, reconnect after a drop, the look,
// the interface language and clearing the preferences.
#include "app/settings/GeneralModel.h"
#include "app/settings/SettingsLocationViewController.h"
#include "platform/NotificationCenter.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

// Forward declarations are enough here because the class holds only pointers to these widgets; a
// source file that calls into them needs the full Qt headers.
class QComboBox;
class QLabel;
class QPushButton;

namespace vorlan::settings {

// QWidget has to stay the first base: with multiple inheritance, moc requires the QObject-derived
// class to come first.
class GeneralViewController : public QWidget, public SettingsLocationSelectionDelegate {
    Q_OBJECT
    Q_PROPERTY(bool startOnLaunch READ startOnLaunch WRITE setStartOnLaunch)
    Q_PROPERTY(bool autoConnectAfterLaunch READ autoConnectAfterLaunch WRITE setAutoConnectAfterLaunch)
    Q_PROPERTY(
        QString autoConnectSelectedOption READ autoConnectSelectedOption WRITE setAutoConnectSelectedOption)
    Q_PROPERTY(bool autoUpdate READ autoUpdate WRITE setAutoUpdate)
    Q_PROPERTY(bool hideDockIcon READ hideDockIcon WRITE setHideDockIcon)
    Q_PROPERTY(bool showNotifications READ showNotifications WRITE setShowNotifications)
    Q_PROPERTY(bool preventSleep READ preventSleep WRITE setPreventSleep)
    Q_PROPERTY(bool autoConnectAfterWake READ autoConnectAfterWake WRITE setAutoConnectAfterWake)
    Q_PROPERTY(bool autoReconnectOnConnectionDrop READ autoReconnectOnConnectionDrop WRITE
                   setAutoReconnectOnConnectionDrop)
    Q_PROPERTY(
        QString appearanceSelectedOption READ appearanceSelectedOption WRITE setAppearanceSelectedOption)
    Q_PROPERTY(bool autoConnectLocationOptionSelected READ autoConnectLocationOptionSelected WRITE
                   setAutoConnectLocationOptionSelected)
    Q_PROPERTY(int autoConnectBoxHeight READ autoConnectBoxHeight)
public:
    static constexpr const char *kStoryboard = "General";
    static constexpr const char *kIdentifier = "GeneralStoryboardID";
    // The two heights of the auto-connect box, 80 apart. The fields below start with the smaller
    // one, 110, and with the location option unselected, so height and flag agree from the start.
    static constexpr int kBoxWithoutLocation = 110;
    static constexpr int kBoxWithLocation = 190;

    // Model and environment are taken by value, so the pane works on its own members. Every
    // argument has a default, and explicit keeps a lone GeneralModel from silently turning into a
    // widget.
    explicit GeneralViewController(GeneralModel model = GeneralModel::makeDefault(),
                                   SettingsEnvironment environment = SettingsEnvironment::current(),
                                   QWidget *parent = nullptr);
    ~GeneralViewController() override;

    // The reference points at a member, so it must not be kept beyond the life of the pane.
    const GeneralModel &model() const { return model_; }

    bool startOnLaunch() const;
    void setStartOnLaunch(bool on); // stores only; the login item is the action's
    bool autoConnectAfterLaunch() const;
    void setAutoConnectAfterLaunch(bool on);
    QString autoConnectSelectedOption() const;
    void setAutoConnectSelectedOption(const QString &title);
    // Unlike the settings around it, the location is not a Qt property, so it is reached only
    // through this pair and not by property name.
    inventory::ServerPtr autoConnectLocation() const;
    void setAutoConnectLocation(const inventory::ServerPtr &server);
    bool autoUpdate() const;
    void setAutoUpdate(bool on);
    bool hideDockIcon() const;
    void setHideDockIcon(bool on);
    bool showNotifications() const;
    void setShowNotifications(bool on);
    bool preventSleep() const;
    void setPreventSleep(bool on);
    bool autoConnectAfterWake() const;
    void setAutoConnectAfterWake(bool on);
    bool autoReconnectOnConnectionDrop() const;
    void setAutoReconnectOnConnectionDrop(bool on);
    QString appearanceSelectedOption() const;
    void setAppearanceSelectedOption(const QString &title);
    bool autoConnectLocationOptionSelected() const { return autoConnectLocationOptionSelected_; }
    void setAutoConnectLocationOptionSelected(bool selected);
    // The matching Qt property has no WRITE part, so the height cannot be set from outside by
    // name.
    int autoConnectBoxHeight() const { return autoConnectBoxHeight_; }
    QColor colorAutoConnectOptionLabel() const { return colorAutoConnectOptionLabel_; }
    QColor colorAutoConnectLocationLabel() const { return colorAutoConnectLocationLabel_; }
    // Empty optional means no name is held, which stays distinct from a name that is an empty
    // string.
    std::optional<QString> selectedLanguageName() const { return selectedLanguageName_; }

    // Built once per process, in the language active then.
    static const QStringList &autoConnectOptions();
    static const QStringList &appearanceOptions();

    // Actions; `state` is the sending switch's new state (1 on, 0 off).
    void launchOnStartup(int state);
    void autoConnectOnLaunchValueChanged(int state);
    void autoUpdateAction(int state);
    void showNotificationAction(int state);
    void hideDockIconAction(int state);
    void preventSleepValueChanged(int state);
    void changeLocation();
    void changeLanguageClicked();
    void clearPreferencesBtnClicked();
    void selectionDidChangedWithServer(const inventory::ServerPtr &server) override;
    void preferencesCleared();

    // Public, unlike the event handlers below, so code outside the class can call this pair
    // without a real show or hide.
    void viewWillAppear();
    void viewDidDisappear();

protected:
    // Qt also sends show and hide events when the window system restores or minimises the window;
    // event->spontaneous() tells those from the application's own calls.
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void restyleAutoConnectBox();
    void showAutoConnectOption();
    void showPreferenceNotChanged();
    void languageSheetEnded(int response, const std::optional<QString> &before);

    GeneralModel model_;
    SettingsEnvironment env_;
    // The widget pointers start null and carry no ownership of their own; a Qt child widget is
    // deleted by its parent.
    QPushButton *btnLaunchStartUp_ = nullptr;
    QPushButton *btnAutoConnect_ = nullptr;
    QPushButton *btnAutoUpdate_ = nullptr;
    QPushButton *btnHideDockIcon_ = nullptr;
    QPushButton *btnShowNotification_ = nullptr;
    QPushButton *btnPreventSleep_ = nullptr;
    QPushButton *btnAutoConnectAfterWake_ = nullptr;
    QPushButton *btnAutoReconnect_ = nullptr;
    QWidget *autoConnectBox_ = nullptr;
    QWidget *automaticLocationStackView_ = nullptr;
    QWidget *locationPopupStackView_ = nullptr;
    QComboBox *protocolPopup_ = nullptr;
    QLabel *lblAutoConnectOption_ = nullptr;
    QLabel *lblAutoConnectLocation_ = nullptr;
    QLabel *lblLocationName_ = nullptr;
    QComboBox *appearancePopup_ = nullptr;
    QLabel *lblLanguageName_ = nullptr;
    QColor colorAutoConnectOptionLabel_;
    QColor colorAutoConnectLocationLabel_;
    std::optional<QString> selectedLanguageName_;
    bool autoConnectLocationOptionSelected_ = false;
    int autoConnectBoxHeight_ = kBoxWithoutLocation;
    // Declared last, so C++ destroys it first, while the members above still exist. Put new
    // members above it to keep that order.
    platform::ObserverToken clearedToken_;
};

} // namespace vorlan::settings
