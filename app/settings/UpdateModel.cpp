/*
 * Carries an update from the Install click to the relaunch as a chain of asynchronous steps:
 * package download, signature download, move to a private folder, checks and installation on a
 * pool thread, then the result back on the main thread. `downloading_` spans both downloads and
 * `verifying_` the rest, and `changed()` tells the screen to read them again. `requestId` names
 * the current transfer, so a cancel reaches whichever of the two is running. The stored "install
 * now" flag marks an attempt in progress and is what a lost network is checked against.
 */
#include "app/settings/UpdateModel.h"

#include "app/foundation/BundleConfig.h"
#include "app/foundation/Localized.h"
#include "app/settings/UpdatePackage.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QThreadPool>
#include <QUrl>
#include <cmath>

namespace vorlan::settings {

namespace {

// Also a marker: the update screen compares the remaining time with this exact text to show a
// translated one, so both places must change together.
const QString kCalculating = QStringLiteral("Calculating...");

bool busy(int status) {
    return status >= 2 && status <= 5;
}

// Polish counts take one of three forms; English uses the first two.
QString countOf(long value, const char *one, const char *few, const char *many) {
    // The last two digits rule out the teens: 22 has units 2 and tens 22 and takes `few`, while 12
    // takes `many`. 0, 5 and 21 also take `many`, since only exactly 1 takes `one`.
    const long tens = value % 100, units = value % 10;
    const char *key = value == 1 ? one : (units >= 2 && units <= 4 && (tens < 12 || tens > 14)) ? few : many;
    return foundation::localized(key).arg(value);
}

} // namespace

QString formatTimeRemaining(double seconds) {
    // Infinite, NaN and negative values give an empty string, which `updateDownloadProgress` takes
    // as "keep the last text".
    if (!std::isfinite(seconds) || seconds < 0) return {};
    const long total = std::lround(seconds);
    const long minutes = total / 60, rest = total % 60;
    QStringList parts;
    if (minutes > 0) parts << countOf(minutes, "time.minute.one", "time.minute.few", "time.minute.many");
    // Seconds are left out when zero unless there are no minutes either. 125.4 rounds to 125 and
    // gives 2 minutes and 5 seconds, 120 gives only 2 minutes, and 0.3 gives 0 seconds rather than
    // an empty list.
    if (rest > 0 || minutes == 0)
        parts << countOf(rest, "time.second.one", "time.second.few", "time.second.many");
    return foundation::localized("update.time.remaining").arg(parts.join(QStringLiteral(", ")));
}

// Blocks until the installer ends, which includes the password prompt, so it must stay off the
// main thread. The arguments go as a list without a shell, so a path with spaces remains one
// argument.
Status installWithApt(const QString &packagePath) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("pkexec"),
                  {QStringLiteral("/usr/bin/apt-get"), QStringLiteral("install"), QStringLiteral("-y"),
                   QStringLiteral("--reinstall"), packagePath});
    if (!process.waitForStarted(10000))
        return Error{QStringLiteral("VORLANVPNUpdate"), 10, QStringLiteral("pkexec could not be started")};
    process.waitForFinished(-1); // the user may take their time with the password
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        // Error output is merged into this text, and its last 500 characters are kept because the
        // reason for a failure tends to come at the end.
        const QString output = QString::fromUtf8(process.readAll()).trimmed().right(500);
        // pkexec exits with 126 when the user dismisses the password dialog, which is told apart
        // from a failure of the installer itself.
        return Error{QStringLiteral("VORLANVPNUpdate"), 11,
                     process.exitCode() == 126 ? QStringLiteral("The installation was not authorised.")
                                               : QStringLiteral("The installer failed: %1").arg(output)};
    }
    return Ok{};
}

QByteArray releasePublicKey() {
    const QByteArray fromEnvironment = qgetenv("VORLAN_UPDATE_PUBLIC_KEY");
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    const auto key = foundation::BundleConfig::main().text(QStringLiteral("Update Public Key"));
    return key ? key.value().toUtf8() : QByteArray();
}

UpdateModel::UpdateModel(UpdateEnvironment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)), timeRemaining_(kCalculating) {
    // The observer captures `this`, so its token is kept as a member of the model.
    reachability_ = platform::NotificationCenter::defaultCenter().addObserver(
        api::kReachabilityNotification,
        [this](const platform::Notification &n) { networkReachabilityChanged(n.object); });
}

UpdateModel::~UpdateModel() = default;

void UpdateModel::setForceUpdate(bool value) {
    forceUpdate_ = value;
    emit changed();
}

void UpdateModel::setAvailableVersion(const QString &value) {
    availableVersion_ = value;
    emit changed();
}

void UpdateModel::setDownloading(bool value) {
    downloading_ = value;
    emit changed();
}

void UpdateModel::startInstall() {
    // Raised before the checks below, so every early return has to lower it again.
    env_.preferences->setIsInstallNow(true);
    if (busy(env_.vpnStatus())) {
        // Nothing is under way, so the flag must not make a later network loss speak of a download.
        env_.preferences->setIsInstallNow(false);
        env_.showInfo(foundation::localized("update.available.alert.title"),
                      foundation::localized("vpn.disconnect.on.logout"));
        return;
    }
    env_.track(analytics::AnalyticsEvent::UpdateStart,
               {{QStringLiteral("current"), env_.currentVersion()},
                {QStringLiteral("available"), availableVersion_},
                {QStringLiteral("auto_update"), env_.preferences->automaticallyCheckForUpdate()},
                {QStringLiteral("forced"), forceUpdate_}});
    // Progress and time are reset before `setDownloading` emits `changed()`, so the screen never
    // shows values of an earlier attempt as the new one begins.
    downloadProgress_ = 0;
    timeRemaining_ = kCalculating;
    setDownloading(true);
    const QUrl url(downloadUrl.trimmed(), QUrl::StrictMode);
    if (downloadUrl.trimmed().isEmpty() || !url.isValid() || url.scheme() != QLatin1String("https") ||
        url.host().isEmpty()) {
        env_.preferences->setIsInstallNow(false);
        setDownloading(false);
        env_.showInfo(foundation::localized("update.available.alert.title"),
                      QStringLiteral("Unable to find the update download URL."));
        return;
    }
    // Without this reset, a cancel of an earlier attempt would silence a real failure of this one.
    cancelled_ = false;
    // The transfer can outlast the model, so the callbacks hold a guarded pointer that turns null
    // when the model is destroyed.
    QPointer<UpdateModel> self(this);
    requestId = env_.networking->download(
        url,
        [self](const api::DownloadProgress &p, double s) {
            if (self) self->updateDownloadProgress(p, s);
        },
        [self](Result<QString> file) {
            if (self) self->packageDownloaded(file);
        });
}

void UpdateModel::updateDownloadProgress(const api::DownloadProgress &progress, double secondsRemaining) {
    downloadProgress_ = progress.fractionCompleted() * 100.0;
    // Positive infinity gets its own sign. Other values that cannot be formatted leave the
    // previous text in place, so the label does not flicker to empty.
    if (std::isinf(secondsRemaining) && secondsRemaining > 0)
        timeRemaining_ = QStringLiteral("∞");
    else if (const QString text = formatTimeRemaining(secondsRemaining); !text.isEmpty())
        timeRemaining_ = text;
    emit changed();
}

void UpdateModel::downloadFailed(const Error &error) {
    // Comes before the cancel test because `cancelDownload` leaves `downloading_` set; this call
    // is what takes the screen out of the downloading state in both cases.
    setDownloading(false);
    if (cancelled_) return; // the user's own cancel, or a lost network that was already reported
    env_.preferences->setIsInstallNow(false);
    env_.showInfo(foundation::localized("update.available.alert.title"),
                  foundation::localized("update.download.failed").arg(error.message));
}

void UpdateModel::packageDownloaded(const Result<QString> &file) {
    if (!file) return downloadFailed(file.error());
    // The detached signature sits beside the package.
    QPointer<UpdateModel> self(this);
    const QString package = file.value();
    requestId = env_.networking->download(QUrl(downloadUrl.trimmed() + QStringLiteral(".sig")), nullptr,
                                          [self, package](Result<QString> signature) {
                                              if (self) self->signatureDownloaded(package, signature);
                                          });
}

void UpdateModel::signatureDownloaded(const QString &package, const Result<QString> &signature) {
    if (!signature) {
        // Without its signature the package can never be installed, so it is not left on disk.
        QFile::remove(package);
        return downloadFailed(signature.error());
    }
    setDownloading(false);
    verifyPackage(package, signature.value());
}

void UpdateModel::verifyPackage(const QString &package, const QString &signature) {
    // The move comes before the checks, so the file that is hashed and verified is the same one
    // the installer opens. Checking first would leave a gap in which the file could change.
    const auto folder = moveToPrivateFolder({package, signature});
    if (!folder) {
        env_.preferences->setIsInstallNow(false);
        env_.showInfo(foundation::localized("update.available.alert.title"), folder.error().message);
        emit verificationFinished();
        return;
    }
    verifying_ = true;
    emit changed();
    // `moveToPrivateFolder` keeps the file names, so the new paths can be built from the folder
    // and the old names.
    const QString verifiedPackage = folder.value() + QLatin1Char('/') + QFileInfo(package).fileName();
    const QString verifiedSignature = folder.value() + QLatin1Char('/') + QFileInfo(signature).fileName();
    // The hash, key and installer are copied on the main thread, so the worker reads nothing from
    // the model. It only carries `self` along for the final step.
    const QString hash = appHash;
    const QByteArray key = env_.releasePublicKeyPem;
    auto install = env_.install;
    QPointer<UpdateModel> self(this);
    QThreadPool::globalInstance()->start([self, verifiedPackage, verifiedSignature, hash, key, install] {
        enum class Outcome { HashMismatch, Unverified, InstallFailed, Installed } outcome;
        Error installError;
        QFile signatureFile(verifiedSignature);
        // 4096 bytes are ample for 64 raw bytes or their 88 base64 characters and bound what is
        // read from a wrong file. A file that does not open gives empty bytes, which the signature
        // check rejects.
        const QByteArray signatureBytes =
            signatureFile.open(QIODevice::ReadOnly) ? signatureFile.read(4096) : QByteArray();
        // The order of the chain is the rule that protects the installer: `install` is reached
        // only after both the hash and the signature have passed, and the first failure decides
        // the outcome.
        if (!packageHashMatches(verifiedPackage, hash))
            outcome = Outcome::HashMismatch;
        else if (!packageSignatureIsTrusted(verifiedPackage, signatureBytes, key))
            outcome = Outcome::Unverified;
        else if (const Status installed = install(verifiedPackage); !installed) {
            outcome = Outcome::InstallFailed;
            installError = installed.error();
        } else {
            outcome = Outcome::Installed;
        }
        // The result is queued to the application object, which lives on the main thread and does
        // not depend on the model's lifetime. `self` is tested only there, on the thread where the
        // model is destroyed.
        QMetaObject::invokeMethod(
            qApp,
            [self, outcome, installError] {
                if (!self) return;
                // Cleared and announced before the alert, so the screen behind it already offers
                // Install again.
                self->verifying_ = false;
                emit self->changed();
                switch (outcome) {
                case Outcome::HashMismatch:
                    self->env_.showInfo(
                        QStringLiteral("Update file does not match"),
                        QStringLiteral("The downloaded update file is not the expected file, so "
                                       "installation was not started. Please try again or download "
                                       "Vorlan VPN from the official website."));
                    break;
                case Outcome::Unverified:
                    self->env_.showInfo(
                        QStringLiteral("Update could not be verified"),
                        QStringLiteral("The update's signature could not be verified as an approved "
                                       "Vorlan installer, so installation was not started. Please try "
                                       "again or download Vorlan VPN from the official website."));
                    break;
                case Outcome::InstallFailed:
                    self->env_.preferences->setIsInstallNow(false);
                    self->env_.showInfo(foundation::localized("update.available.alert.title"),
                                        installError.message);
                    break;
                case Outcome::Installed:
                    self->env_.relaunch();
                    break;
                }
                emit self->verificationFinished();
            },
            Qt::QueuedConnection);
    });
}

void UpdateModel::cancelDownload() {
    // Lowered even when no transfer is known, so quitting or refusing later finds no attempt in
    // progress.
    env_.preferences->setIsInstallNow(false);
    if (requestId.isEmpty()) return;
    // Set before the networking call, because the failure callback may run during it and must
    // already see a cancel.
    cancelled_ = true;
    env_.networking->cancelDownload(requestId);
    // An empty id makes a second cancel stop early and keeps a repeated network loss from being
    // reported twice.
    requestId.clear();
}

QVariantMap UpdateModel::ignoredProperties() const {
    return {{QStringLiteral("current"), env_.currentVersion()},
            {QStringLiteral("force"), forceUpdate_},
            {QStringLiteral("auto_update"), env_.preferences->automaticallyCheckForUpdate()},
            {QStringLiteral("available"), availableVersion_}};
}

void UpdateModel::quitClicked() {
    env_.preferences->setIsInstallNow(false);
    // Tracked before `quit`, as nothing after that call is sure to run.
    env_.track(analytics::AnalyticsEvent::UpdateIgnored, ignoredProperties());
    env_.quit();
}

void UpdateModel::remindMeLaterClicked() {
    env_.preferences->setIsInstallNow(false);
    platform::NotificationCenter::defaultCenter().post(QStringLiteral("RemindMeLaterClicked"));
    env_.track(analytics::AnalyticsEvent::UpdateIgnored, ignoredProperties());
}

void UpdateModel::networkReachabilityChanged(const std::any &object) {
    // The pointer form of `any_cast` gives null for another type instead of throwing, so a foreign
    // payload is ignored.
    const auto *map = std::any_cast<QVariantMap>(&object);
    // A missing key would convert to false and look like a lost network, so the value must be
    // present and a real bool.
    if (!map || !map->contains(QStringLiteral("reachable")) ||
        map->value(QStringLiteral("reachable")).typeId() != QMetaType::Bool)
        return;
    if (map->value(QStringLiteral("reachable")).toBool() || !env_.preferences->isInstallNow()) return;
    // Only a download of this screen can be interrupted: a flag left from a
    // refusal or an earlier run must not report one that is not there.
    if (!downloading_ || requestId.isEmpty()) return;
    // Cancelling first marks the coming download failure as already reported, so the user gets
    // this one alert and not two.
    cancelDownload();
    env_.showInfo(foundation::localized("no.internet"), foundation::localized("download.interrupted"));
}

} // namespace vorlan::settings
