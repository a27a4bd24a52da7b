#pragma once
// The tray item: its icon follows "KyrelVPNStateNotification"; a left click
// opens the popover beside it (state, location, the connection toggle), the
// right click its menu: connect or disconnect, open and quit. The window's
// menu bar (update check, preferences, log out, quit; FAQ, live chat,
// privacy, terms) comes from the same model. The model carries the decisions
// and works without a system tray; the view is a QSystemTrayIcon when one
// exists.
#include "app/shell/VpnControl.h"
#include "app/vpn/KyrelTypes.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QObject>
#include <QRect>
#include <QStringList>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

class QMenu;
class QMenuBar;

namespace vorlan::shell {

class StatusMenuModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString iconName READ iconName NOTIFY iconNameChanged)
    Q_PROPERTY(QString toolTip READ toolTip NOTIFY toolTipChanged)
public:
    struct Collaborators {
        std::shared_ptr<VpnControl> vpn;
        std::shared_ptr<platform::UserDefaults> appDefaults; // recommended server, hide-from-dock
        std::function<bool()> canConnect;                    // the pre-connect gate (shows its own alerts)
        std::function<void()> clearLastVPNStateConnected;
        std::function<void()> makeAppVisible;
        std::function<void()> quit;
        std::function<QString(const char *key)> localized;
        // The window menu's items; an unset one is left out of the menu.
        std::function<void()> checkForUpdate;
        std::function<void()> showPreferences; // the preferences window
        std::function<void()> logout;
        std::function<void()> showFaq;
        std::function<void()> contactSupport; // live chat
        std::function<void()> showPrivacyPolicy;
        std::function<void()> showTermsOfService;
    };
    // One item of the window's menu bar.
    struct MenuEntry {
        QString name; // the action's objectName
        QString title;
        std::function<void()> act;
        QString shortcut;
    };
    struct Menu {
        QString name, title;
        QList<MenuEntry> entries; // an empty name is a separator
    };
    explicit StatusMenuModel(Collaborators collaborators, QObject *parent = nullptr);

    QString iconName() const { return iconName_; }
    // The product, the connection state and, while there is a connection,
    // its location.
    QString toolTip() const;
    // The three titles at this moment (the first follows the SDK status).
    QStringList menuTitles() const;
    // The window's menus: the application menu and Help.
    QList<Menu> windowMenus();

    void toggleConnect();
    void openApp();
    void quitApp();

signals:
    void iconNameChanged();
    void toolTipChanged();

private:
    void setIconName(const QString &name);
    void stateChanged(const vpn::ConnectionInfo &info);
    void locationRequested(const QString &name);
    QString text(const char *key) const;
    Collaborators c_;
    QString iconName_;
    vpn::KyrelConnectionState state_ = vpn::KyrelConnectionState::Disconnected;
    QString location_;
    platform::ObserverToken stateToken_, requestToken_, pausedToken_, resumedToken_;
};

class StatusPopover;

class StatusMenu : public QObject {
    Q_OBJECT
public:
    // The popover's content, made when it first opens; none: no popover.
    using PopoverFactory = std::function<std::unique_ptr<QWidget>()>;
    explicit StatusMenu(std::unique_ptr<StatusMenuModel> model, PopoverFactory makePopover = {},
                        QObject *parent = nullptr);
    ~StatusMenu() override;
    StatusMenuModel &model() { return *model_; }
    // Null when the session has no system tray.
    QSystemTrayIcon *trayIcon() const { return tray_; }
    // What the tray's activation does: a left click (Trigger) opens the
    // popover beside `icon` or closes it; the menu comes with the right click.
    void activated(QSystemTrayIcon::ActivationReason reason, const QRect &icon);
    // The popover's window; null until it first opened.
    StatusPopover *popover() const { return popover_.get(); }
    // The menu as it is built on a click.
    std::unique_ptr<QMenu> buildMenu();
    // The tray's own menu (exported over D-Bus menus to StatusNotifierItem
    // hosts); its first item follows the status.
    QMenu *contextMenu() const { return menu_.get(); }
    // Fills the window's menu bar from the model.
    void fillMenuBar(QMenuBar *bar);

private:
    void refreshMenu();
    // Where the icon is: the tray's own word, else where the pointer is.
    QRect iconArea() const;
    std::unique_ptr<StatusMenuModel> model_;
    PopoverFactory makePopover_;
    std::unique_ptr<StatusPopover> popover_;
    QSystemTrayIcon *tray_ = nullptr;
    std::unique_ptr<QMenu> menu_;
};

} // namespace vorlan::shell
