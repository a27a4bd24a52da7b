#pragma once
// Set-up guides for other devices: the platform entries that open the
// downloads page, and the server's device list with an icon per look.
#include "app/engagement/ReferAFriend.h"

#include "app/api/Networking.h"
#include "app/ui/StyledViews.h"

#include <QImage>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace vorlan::engagement {

struct SetupDevice {
    QString urlString;      // "url"
    QString name;           // "title"
    QString imageDataDark;  // "dark_x2", Base64
    QString imageDataLight; // "light_x2", Base64
};

struct SetupDevicesReply {
    QList<SetupDevice> devices; // "setup_devices"
    static QStringList codingKeys();
    static Result<SetupDevicesReply> decode(const QJsonValue &json);
};

// Strict Base64 (no characters outside the alphabet, no line breaks) to an image; null when either fails.
QImage deviceIcon(const QString &base64);
// The address when the text is exactly one http(s) link, nothing else around it.
std::optional<QUrl> singleLink(const QString &text);

// GET "/device/setupotherdevices/v3" with the device parameters, through `networking`.
void requestDeviceList(api::Networking &networking, std::function<void(Result<SetupDevicesReply>)> completion);

struct DevicesEnvironment {
    EngagementEnvironment engagement;
    // The device list (GET "/device/setupotherdevices/v3"); completes once, on the main thread.
    std::function<void(std::function<void(Result<SetupDevicesReply>)>)> requestDevices;
    std::function<bool()> isDark; // the look shown
    static DevicesEnvironment makeDefault();
};

// A row on the kit's styled plate, tinted while the pointer is over it.
class SetupDevicesRow : public ui::CustomView {
    Q_OBJECT
public:
    SetupDevicesRow(SetupDevice device, DevicesEnvironment env, QWidget *parent = nullptr);
    const SetupDevice &device() const { return device_; }
    bool hovered() const { return hovered_; }
    const QImage &iconImage() const { return iconImage_; }
    void setHover(bool on);
    void updateIcon();
    void openURLClicked();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void applyTint();
    SetupDevice device_;
    DevicesEnvironment env_;
    bool hovered_ = false;
    QImage iconImage_;
    QLabel *icon_;
};

class SetupDevicesController : public QWidget {
    Q_OBJECT
public:
    explicit SetupDevicesController(DevicesEnvironment env, QWidget *parent = nullptr);

    bool loading() const { return loading_; }
    const std::optional<QString> &errorMessage() const { return errorMessage_; }
    const std::optional<QList<SetupDevice>> &content() const { return content_; }

    // The fixed platform entries: tags 0…5 open the downloads page.
    void openUrl(int tag);
    void reload();

signals:
    void changed();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render();

    DevicesEnvironment env_;
    bool loading_ = false;
    bool loadedOnce_ = false;
    quint64 generation_ = 0;
    std::optional<QString> errorMessage_;
    std::optional<QList<SetupDevice>> content_;
    QVBoxLayout *rows_;
    QLabel *status_;
};

} // namespace vorlan::engagement
