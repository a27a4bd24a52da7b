/*
 * Declares a model that holds the profile as ready-to-show text and flags, and the widget that
 * displays it. The widget owns the model, binds labels to its properties by name and starts a
 * refresh whenever it is shown. All properties share one change signal, so a listener reads again
 * whatever it needs. Data comes in through the environment, which supplies the stored user, the
 * preferences and the backend access.
 */
#pragma once
// The profile screen: the stored account at once, then the refreshed one from
// the backend. Blanks itself when the sign-in state changes, reloads when the
// VPN account changes, offers logout.
#include "app/account/screens/AccountScreensEnvironment.h"
#include "platform/NotificationCenter.h"

#include <QObject>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

namespace vorlan::account::screens {

// "yyyy-MM-dd" shown as "MMM dd, yyyy" in the current locale; other texts unchanged.
QString formattedExpiryDate(const QString &text);

// Has no widget code, so it can run without the view. Property names are part of its contract,
// because the view binds to them as strings.
class ProfileScreenModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString email READ email NOTIFY changed)
    Q_PROPERTY(QString username READ usernameText NOTIFY changed)
    Q_PROPERTY(QString subscriptionType READ subscriptionType NOTIFY changed)
    Q_PROPERTY(QString subscriptionStatus READ subscriptionStatus NOTIFY changed)
    Q_PROPERTY(QString subscriptionStatusTitle READ subscriptionStatusTitle NOTIFY changed)
    Q_PROPERTY(QString expiry READ expiry NOTIFY changed)
    Q_PROPERTY(QString expiryTextColor READ expiryTextColor NOTIFY changed)
    Q_PROPERTY(QString billingCycle READ billingCycle NOTIFY changed)
    Q_PROPERTY(QString usernameToolTip READ usernameToolTip NOTIFY changed)
    Q_PROPERTY(QString emailToolTip READ emailToolTip NOTIFY changed)
    Q_PROPERTY(bool loadingProfile READ loadingProfile NOTIFY changed)
    Q_PROPERTY(bool hideVORLANVPNAddon READ hideVORLANVPNAddon NOTIFY changed)
    Q_PROPERTY(bool hideAddonsTableView READ hideAddonsTableView NOTIFY changed)
    Q_PROPERTY(bool hideMemberAreaButton READ hideMemberAreaButton NOTIFY changed)
    Q_PROPERTY(bool showAddonsSection READ showAddonsSection NOTIFY changed)
    Q_PROPERTY(bool showCopyUsername READ showCopyUsername NOTIFY changed)
    Q_PROPERTY(qint64 vpnAccountCount READ vpnAccountCount NOTIFY changed)

public:
    // The default environment is built when no other is given; passing one replaces the sources of
    // user, preferences, profile and alerts together.
    explicit ProfileScreenModel(
        AccountScreensEnvironment environment = AccountScreensEnvironment::makeDefault(),
        QObject *parent = nullptr);

    QString email() const { return email_; }
    std::optional<QString> username() const { return username_; }
    // Backs the "username" property: bindings need a plain string, so an absent name reads as
    // empty.
    QString usernameText() const { return username_.value_or(QString()); }
    QString subscriptionType() const { return subscriptionType_; }
    QString subscriptionStatus() const { return subscriptionStatus_; }
    QString subscriptionStatusTitle() const { return subscriptionStatusTitle_; }
    QString expiry() const { return expiry_; }
    QString expiryTextColor() const { return expiryTextColor_; } // asset name: "Error" or "HeadingText"
    QString billingCycle() const { return billingCycle_; }
    QString usernameToolTip() const { return usernameToolTip_; }
    QString emailToolTip() const { return emailToolTip_; }
    bool loadingProfile() const { return loadingProfile_; }
    bool hideVORLANVPNAddon() const { return hideVORLANVPNAddon_; }
    bool hideAddonsTableView() const { return hideAddonsTableView_; }
    bool hideMemberAreaButton() const { return hideMemberAreaButton_; }
    bool showAddonsSection() const { return showAddonsSection_; }
    // True only for a real name: false for an absent one, as after a sign-in change, and for the
    // "---" placeholder.
    bool showCopyUsername() const { return username_ && *username_ != QLatin1String("---"); }
    qint64 vpnAccountCount() const { return vpnAccountCount_; }

    // Observers of the sign-in state and the VPN account, for the model's lifetime.
    void addObservers();
    // Each appearance: reset, stored values, fetch.
    void viewWillAppear();
    // Also clears the loading flag, the account count and the add-on and member-area flags, so a
    // caller that needs those must set them afterwards.
    void resetProfileFields();
    // Makes no request; it can be called whenever the stored user has changed.
    void showStoredProfile();
    // Returns before the answer arrives; the result comes in through handleProfileResult.
    void loadProfile();
    void logoutClicked();

signals:
    // Carries no hint of which property changed, and may be sent when none did.
    void changed();

private:
    void loggedInPreferenceChanged();
    void vpnAccountDidChange();
    void updateMemberAreaButton();
    void handleProfileResult(const Result<ProfileResponseModel> &result);

    // Kept for the model's lifetime, since users, authentication and alerts are made from it on
    // demand, while model_ and preferences_ are made once in the constructor.
    AccountScreensEnvironment env_;
    std::shared_ptr<ProfileModel> model_;
    std::shared_ptr<foundation::PreservedPreferences> preferences_;
    // Filled by addObservers, one for each notification.
    platform::ObserverToken loggedInToken_, accountToken_;

    QString email_ = QStringLiteral("---");
    // Has three states: a name, the "---" placeholder, or no value after a sign-in change.
    std::optional<QString> username_ = QStringLiteral("---");
    QString subscriptionType_ = QStringLiteral("---");
    QString subscriptionStatus_ = QStringLiteral("---");
    // Stays empty until showStoredProfile first runs, unlike the neighbours that start with the
    // placeholder.
    QString subscriptionStatusTitle_;
    QString expiry_ = QStringLiteral("---");
    QString expiryTextColor_;
    QString billingCycle_ = QStringLiteral("---");
    QString usernameToolTip_, emailToolTip_;
    // True from the start of a request until its answer or a reset.
    bool loadingProfile_ = false;
    bool hideVORLANVPNAddon_ = false;
    bool hideAddonsTableView_ = false;
    bool hideMemberAreaButton_ = false;
    bool showAddonsSection_ = false;
    // Number of VPN accounts in the preferences when the last request began; a reset puts it back
    // to 0.
    qint64 vpnAccountCount_ = 0;
};

// The view: labels bound to the model by objectName ("email", "username",
// "subscriptionType", "subscriptionStatus", "subscriptionStatusTitle", "expiry",
// "billingCycle", "loadingIndicator", "logoutButton").
class ProfileViewController : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of the model, which must not be null: the constructor connects to it and
    // registers its observers.
    explicit ProfileViewController(std::unique_ptr<ProfileScreenModel> model, QWidget *parent = nullptr);
    // The reference is valid only as long as the view lives.
    ProfileScreenModel &model() { return *model_; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    std::unique_ptr<ProfileScreenModel> model_;
};

} // namespace vorlan::account::screens
