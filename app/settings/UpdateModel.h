#pragma once
// The update screen's logic: Install now downloads the package and its
// detached signature, moves both into a private folder, verifies them off the
// main thread and hands the verified copy to the installer; cancel, quit,
// remind me later and a lost network as the update screen offers them.
#include "app/api/Networking.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/analytics/AnalyticsEvent.h"
#include "platform/Error.h"
#include "platform/NotificationCenter.h"

#include <QObject>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace vorlan::settings {

struct UpdateEnvironment {
    api::NetworkingProtocol *networking = nullptr;
    std::function<int()> vpnStatus; // the SDK's status; 2–5: a connection is on its way, up or paused
    std::function<void(const QString &title, const QString &message)> showInfo;
    std::function<void(analytics::AnalyticsEvent, const QVariantMap &)> track;
    std::function<QString()> currentVersion;
    std::shared_ptr<foundation::PreservedPreferences> preferences;
    QByteArray releasePublicKeyPem; // the release key the signature must verify with
    // Runs the installer on the verified package; called off the main thread.
    std::function<Status(const QString &packagePath)> install;
    std::function<void()> relaunch; // after a successful install
    std::function<void()> quit;
};

// "pkexec apt-get install" of the package, argv only.
Status installWithApt(const QString &packagePath);

// The release key: $VORLAN_UPDATE_PUBLIC_KEY (PEM text), else the Info.plist's "Update Public Key".
QByteArray releasePublicKey();

// "N minutes, M seconds" for a time remaining, at most two units, leading zero units left out.
QString formatTimeRemaining(double seconds);

class UpdateModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool forceUpdate READ forceUpdate WRITE setForceUpdate NOTIFY changed)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY changed)
    Q_PROPERTY(bool downloading READ downloading NOTIFY changed)
    Q_PROPERTY(QString timeRemaining READ timeRemaining NOTIFY changed)
    Q_PROPERTY(QString availableVersion READ availableVersion WRITE setAvailableVersion NOTIFY changed)
    Q_PROPERTY(bool verifying READ verifying NOTIFY changed)
public:
    explicit UpdateModel(UpdateEnvironment environment, QObject *parent = nullptr);
    ~UpdateModel() override;

    // Filled by the presenter from the update-check reply.
    QString releaseNote;
    QString downloadUrl;
    QString appHash;
    QString requestId;

    bool forceUpdate() const { return forceUpdate_; }
    void setForceUpdate(bool value);
    double downloadProgress() const { return downloadProgress_; }
    bool downloading() const { return downloading_; }
    // The downloaded package is being checked (and installed) off the main thread.
    bool verifying() const { return verifying_; }
    QString timeRemaining() const { return timeRemaining_; }
    QString availableVersion() const { return availableVersion_; }
    void setAvailableVersion(const QString &value);

    void startInstall();
    void cancelDownload();
    void quitClicked();
    void remindMeLaterClicked();
    void networkReachabilityChanged(const std::any &object);

signals:
    void changed();
    void verificationFinished(); // after the alert or the installer, for tests

private:
    void updateDownloadProgress(const api::DownloadProgress &progress, double secondsRemaining);
    void packageDownloaded(const Result<QString> &file);
    void signatureDownloaded(const QString &package, const Result<QString> &signature);
    void downloadFailed(const Error &error);
    void verifyPackage(const QString &package, const QString &signature);
    QVariantMap ignoredProperties() const;
    void setDownloading(bool value);

    UpdateEnvironment env_;
    bool forceUpdate_ = false;
    double downloadProgress_ = 0;
    bool downloading_ = false;
    bool verifying_ = false;
    QString timeRemaining_;
    QString availableVersion_ = QStringLiteral("1.0.0");
    bool cancelled_ = false;
    platform::ObserverToken reachability_;
};

} // namespace vorlan::settings
