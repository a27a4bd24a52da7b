#pragma once
// The protocols pane: automatic or manual protocol, the manual choice, the
// fallback toggle and the row that installs or repairs what the VPN needs.
// The rules of a change are the model's; the pane shows and forwards.
#include "app/settings/ProgramsCheck.h"
#include "app/settings/ProtocolsModel.h"
#include "platform/NotificationCenter.h"

#include <QColor>
#include <QWidget>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QPushButton;

namespace vorlan::settings {

namespace notifications {
inline constexpr const char *kOpenProtocols = "openProtocolsViewController";
inline constexpr const char *kDismissProtocols = "dismissProtocolsViewController";
} // namespace notifications

// What the pane reaches beyond its model; standard() gives the real ones.
struct ProtocolsPaneEnvironment {
    std::function<int()> vpnStatus;
    // Reads what the VPN needs and stores it as the extension state.
    std::function<void()> refreshPrograms;
    // Runs the privileged steps, then refreshes; `done` on the GUI thread with
    // what could not be set up (empty when everything is in place).
    std::function<void(std::function<void(const QString &failure)> done)> installPrograms;
    std::function<void(const QUrl &)> openURL;
    // Whether the programs IKEv2 and IPSec run on are installed (strongSwan's charon).
    std::function<bool()> ikev2Installed;
    static ProtocolsPaneEnvironment standard();
};

class ProtocolsViewController : public QWidget, public ProtocolsModelDelegate {
    Q_OBJECT
    Q_PROPERTY(bool automaticProtocol READ automaticProtocol WRITE setAutomaticProtocol)
    Q_PROPERTY(QString selectedProtocols READ selectedProtocols WRITE setSelectedProtocols)
    Q_PROPERTY(bool connectToFallback READ connectToFallback WRITE setConnectToFallback)
    Q_PROPERTY(bool systemExtensionInstalled READ systemExtensionInstalled)
    Q_PROPERTY(QString systemExtensionErrorMessage READ systemExtensionErrorMessage)
    Q_PROPERTY(QString systemExtensionButtonTitle READ systemExtensionButtonTitle)
    Q_PROPERTY(int manualHeight READ manualHeight)
    Q_PROPERTY(int fallbackHeight READ fallbackHeight)
    Q_PROPERTY(int systemExtensionHeight READ systemExtensionHeight)
public:
    static constexpr const char *kStoryboard = "Protocols";
    static constexpr const char *kIdentifier = "ProtocolStoryboardID";

    explicit ProtocolsViewController(std::unique_ptr<ProtocolsModel> model = nullptr,
                                     ProtocolsPaneEnvironment environment = ProtocolsPaneEnvironment::standard(),
                                     QWidget *parent = nullptr);
    ~ProtocolsViewController() override;

    // The display titles the drop-down offers, in order.
    static QStringList protocolsList();

    bool automaticProtocol() const;
    void setAutomaticProtocol(bool on);
    QString selectedProtocols() const;
    // Goes through the model, so a change while connected is confirmed first.
    void setSelectedProtocols(const QString &title);
    bool connectToFallback() const;
    void setConnectToFallback(bool on);
    bool systemExtensionInstalled() const { return systemExtensionInstalled_; }
    QString systemExtensionErrorMessage() const { return systemExtensionErrorMessage_; }
    QString systemExtensionButtonTitle() const { return systemExtensionButtonTitle_; }
    int manualHeight() const { return manualHeight_; }
    int fallbackHeight() const { return fallbackHeight_; }
    int systemExtensionHeight() const { return systemExtensionHeight_; }
    ProtocolsModel &model() { return *model_; }
    // The back button, for the side panel that slides the pane in.
    void setShowsBack(bool shows);

    // Actions.
    void automaticValueChanged();
    void manualValueChanged();
    void fallbackValueChanged();
    void onBack();
    void protocolSelectionChanged(int index);
    void setProtocolInPopupMenu();
    void updateSystemExtensionView();
    void extensionInstallationAction();
    void extensionApprovalAction();
    void extensionErrorAction();
    // strongSwan missing for IKEv2: the row reads the programs again, and says
    // so when they are still missing.
    void strongSwanCheckAction();
    void preferencesCleared();

    // ProtocolsModelDelegate
    void didUpdateProtocol(foundation::VPNProtocol protocol) override;
    QWidget *sheetWindow() const override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void reloadProtocolMenu();
    void refreshModeButtons();
    void animateManualSection(bool visible);
    void setRadio(bool automatic);
    void showFallbackState(bool on);
    void animateHeight(QWidget *view, int &field, int height);
    void showSystemExtensionRow();
    void applyOptionColour();

    std::unique_ptr<ProtocolsModel> model_;
    ProtocolsPaneEnvironment env_;
    QPushButton *btnAutomatic2_ = nullptr;
    QPushButton *btnManual2_ = nullptr;
    QComboBox *protocolsDropDown_ = nullptr;
    QLabel *lblSelectedProtocol_ = nullptr;
    QPushButton *btnConnectToFallback_ = nullptr;
    QLabel *lblStatusFallback_ = nullptr;
    QWidget *viewManual_ = nullptr;
    QWidget *viewManualChoice_ = nullptr;
    QWidget *viewFallback_ = nullptr;
    QWidget *viewSystemExtension_ = nullptr;
    QLabel *lblSystemExtension_ = nullptr;
    QPushButton *systemExtensionButton_ = nullptr;
    QList<QLabel *> optionLabels_;
    std::function<void()> systemExtensionAction_;
    bool systemExtensionInstalled_ = false;
    QString systemExtensionErrorMessage_;
    QString systemExtensionButtonTitle_;
    int manualHeight_ = 55;
    int fallbackHeight_ = 0;
    int systemExtensionHeight_ = 90;
    platform::ObserverToken clearedToken_;
    platform::ObserverToken extensionToken_;
};

} // namespace vorlan::settings
