#pragma once
// The troubleshooting page shown after a connection attempt failed: it asks
// the model whether the account is the cause, shows one of six screens and
// carries out the solution the user picks. The connection-state screen owns
// it (its tab 1): it sets `utcProperties` and `error` (then calls
// errorDidChange()) before showing it, and goes back to its tab 0 on
// "DismissTroubleshootForUTC".
#include "app/foundation/errors/AppError.h"
#include "app/support/TroubleshootModel.h"

#include <QPointer>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QProgressBar;

namespace vorlan::support {

inline constexpr const char *kDismissTroubleshootForUTC = "DismissTroubleshootForUTC";

// What the page's solutions act on. Defaults: the desktop's browser and the
// web links, the sign-out of the alert environment, the Locations tab through
// the shell's tab poster and the hook below for the preferences window.
struct TroubleshootEnvironment {
    std::function<bool(const QUrl &)> openURL;
    std::function<QUrl(const QUrl &)> appendAppParameters;
    QUrl accountPage;
    QUrl liveChatPage;
    std::function<void()> logout;
    std::function<void()> openProtocolPreferences;
    std::function<void()> showLocations;
    std::function<void(const char *name)> post; // on the default notification center, no object
    static TroubleshootEnvironment makeDefault();
};

enum class TroubleshootScreen { expired, disabled, invalid, contactSupport, active, switchProtocol };
enum class TroubleshootAction {
    none,
    renewNow,
    liveChat,
    disablePrimary,
    invalidPrimary,
    activePrimary,
    resolutionPrimary,
    activeTertiary,
    openAppPreferences,
    cancel
};

struct TroubleshootScreenContent {
    const char *title;
    const char *message;
    const char *primary;
    TroubleshootAction primaryAction;
    const char *secondary; // nullptr: no button
    TroubleshootAction secondaryAction;
};
// The screen an outcome leads to.
TroubleshootScreen troubleshootScreen(TroubleshootModel::AccountCheckResult result, bool lastConnectionDedicated,
                                      bool automaticProtocol);
// Localisation keys and actions of a screen; `hasArticle` picks the
// switch-protocol screen's second button.
TroubleshootScreenContent troubleshootContent(TroubleshootScreen screen, bool hasArticle);
// An error's `url` text when the whole text is one web address.
std::optional<QUrl> supportArticle(const std::optional<QString> &urlText);

class TroubleshootViewController : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString userStatusTitle READ userStatusTitle NOTIFY contentChanged)
    Q_PROPERTY(QString userStatusMessage READ userStatusMessage NOTIFY contentChanged)
    Q_PROPERTY(QString primaryButtonText READ primaryButtonText NOTIFY contentChanged)
    Q_PROPERTY(QString secondaryButtonText READ secondaryButtonText NOTIFY contentChanged)
    Q_PROPERTY(QString tertiaryButtonText READ tertiaryButtonText NOTIFY contentChanged)
    Q_PROPERTY(bool showUserStatusView READ showUserStatusView NOTIFY contentChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QUrl supportArticleURL READ supportArticleURL NOTIFY supportArticleURLChanged)
public:
    explicit TroubleshootViewController(std::unique_ptr<TroubleshootModel> model = nullptr,
                                        TroubleshootEnvironment environment = TroubleshootEnvironment::makeDefault(),
                                        QWidget *parent = nullptr);
    ~TroubleshootViewController() override;

    void setUtcProperties(const QVariantMap &properties) { utcProperties_ = properties; }
    std::optional<QVariantMap> utcProperties() const { return utcProperties_; }
    void setError(const std::optional<AppError> &error) { error_ = error; }
    const std::optional<AppError> &error() const { return error_; }
    // Takes the error just set into account: its support article, or none.
    void errorDidChange();

    QString userStatusTitle() const { return title_; }
    QString userStatusMessage() const { return message_; }
    // Set when the account could not be checked (no network, a server error).
    QString checkNote() const { return note_; }
    QString primaryButtonText() const { return primaryText_; }
    QString secondaryButtonText() const { return secondaryText_; }
    QString tertiaryButtonText() const { return QString(); } // no screen sets it
    bool showUserStatusView() const { return showStatus_; }
    bool loading() const { return loading_; }
    QUrl supportArticleURL() const { return article_.value_or(QUrl()); }
    std::optional<TroubleshootScreen> screen() const { return screen_; }
    std::optional<QString> shownForConnectionID() const { return shownFor_; }
    TroubleshootModel &model() { return *model_; }

    // Runs when the page comes into view: one check per on-going connection id.
    void willAppear();
    void perform(TroubleshootAction action);
    // The buttons' actions (the cancel button's too).
    void renewNowPrimaryActionHandler() { perform(TroubleshootAction::renewNow); }
    void liveChatActionHandler() { perform(TroubleshootAction::liveChat); }
    void disablePrimaryActionHandler() { perform(TroubleshootAction::disablePrimary); }
    void invalidPrimaryActionHandler() { perform(TroubleshootAction::invalidPrimary); }
    void activePrimaryActionHandler() { perform(TroubleshootAction::activePrimary); }
    void resolutionPrimaryActionHandler() { perform(TroubleshootAction::resolutionPrimary); }
    void activeTertiaryActionHandler() { perform(TroubleshootAction::activeTertiary); }
    void openAppPreferences() { perform(TroubleshootAction::openAppPreferences); }
    void cancelButtonClicked() { perform(TroubleshootAction::cancel); }

signals:
    void contentChanged();
    void loadingChanged(bool loading);
    void supportArticleURLChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void showScreen(TroubleshootScreen screen);
    void setLoading(bool loading);
    void render();
    void retranslate();

    std::unique_ptr<TroubleshootModel> model_;
    TroubleshootEnvironment env_;
    std::optional<QVariantMap> utcProperties_;
    std::optional<AppError> error_;
    std::optional<QUrl> article_;
    std::optional<QString> shownFor_;
    std::optional<TroubleshootScreen> screen_;
    bool checked_ = true;
    QString title_, message_, note_, primaryText_, secondaryText_;
    const char *titleKey_ = nullptr, *messageKey_ = nullptr, *primaryKey_ = nullptr, *secondaryKey_ = nullptr;
    TroubleshootAction primaryAction_ = TroubleshootAction::none, secondaryAction_ = TroubleshootAction::none;
    bool showStatus_ = true;
    bool loading_ = false;
    int checkGeneration_ = 0;

    QLabel *titleLabel_ = nullptr, *messageLabel_ = nullptr, *noteLabel_ = nullptr, *loadingLabel_ = nullptr;
    QProgressBar *spinner_ = nullptr;
    QPushButton *primary_ = nullptr, *secondary_ = nullptr, *tertiary_ = nullptr, *cancel_ = nullptr;
};

} // namespace vorlan::support
