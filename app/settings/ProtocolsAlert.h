#pragma once
// A small sheet: an optional title, a message, one or two buttons. Each
// button closes the sheet first and then runs the action its configuration
// gave, so an action may open another sheet.
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace vorlan::settings {

struct ProtocolAlertConfig {
    std::optional<QString> alertTitle;
    QString alertMessage;
    QString primaryButtonCTA;
    std::optional<QString> secondaryButtonCTA;
    std::function<void()> primaryButtonAction;
    std::function<void()> secondaryButtonAction;
};

class ProtocolsAlertViewController : public QDialog {
    Q_OBJECT
public:
    static constexpr const char *kStoryboard = "Protocols";
    static constexpr const char *kIdentifier = "ProtocolsAlertViewController";
    static constexpr int kBaseHeightWithTitle = 70;
    static constexpr int kBaseHeightWithoutTitle = 50;

    explicit ProtocolsAlertViewController(QWidget *parent = nullptr);

    // Read once, when the sheet is first shown; later changes show nothing.
    void setConfig(std::optional<ProtocolAlertConfig> config) { config_ = std::move(config); }
    const std::optional<ProtocolAlertConfig> &config() const { return config_; }
    // 70 with a title, 50 without; 0 before configuration.
    int baseHeight() const { return baseHeight_; }

    void primaryActionTapped();
    void secondaryActionTapped();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void configure();
    void finish(bool primary);

    QLabel *alertTitle_ = nullptr;
    QLabel *alertMessage_ = nullptr;
    QPushButton *primaryButton_ = nullptr;
    QPushButton *secondaryButton_ = nullptr;
    std::optional<ProtocolAlertConfig> config_;
    bool configured_ = false;
    int baseHeight_ = 0;
};

// Shows the sheet on `window` (the first window when null).
ProtocolsAlertViewController *presentProtocolAlert(const ProtocolAlertConfig &config, QWidget *window = nullptr);

// Makes this sheet the presenter of the connect road's protocol notice.
void installProtocolNoticePresenter();

} // namespace vorlan::settings
