#pragma once
// The update screen (the routing screen's third tab) over UpdateModel: the
// offered version, the release notes (in the browser), Install now with the
// download's progress and time remaining, Cancel, Quit and Remind me later.
// A forced update says so. The presenter fills it through the properties.
#include "app/settings/UpdateModel.h"
#include "app/ui/ControllerRegistry.h"

#include <QUrl>
#include <QWidget>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace vorlan::settings {

struct UpdateScreenEnvironment {
    UpdateEnvironment model;
    std::function<void(const QUrl &)> openUrl; // the release notes
    // The real download client, SDK status, presenter, tracker, release key,
    // apt installer, relaunch and quit.
    static UpdateScreenEnvironment standard();
};

class UpdateViewController : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool forceUpdate READ forceUpdate WRITE setForceUpdate)
    Q_PROPERTY(QString availableVersion READ availableVersion WRITE setAvailableVersion)
    Q_PROPERTY(QString releaseNote READ releaseNote WRITE setReleaseNote)
    Q_PROPERTY(QString downloadUrl READ downloadUrl WRITE setDownloadUrl)
    Q_PROPERTY(QString appHash READ appHash WRITE setAppHash)
public:
    static constexpr const char *kStoryboard = "Main";
    static constexpr const char *kIdentifier = "UpdateViewController";

    explicit UpdateViewController(UpdateScreenEnvironment environment, QWidget *parent = nullptr);

    UpdateModel &model() { return *model_; }
    bool forceUpdate() const { return model_->forceUpdate(); }
    void setForceUpdate(bool value) { model_->setForceUpdate(value); }
    QString availableVersion() const { return model_->availableVersion(); }
    void setAvailableVersion(const QString &value) { model_->setAvailableVersion(value); }
    QString releaseNote() const { return model_->releaseNote; }
    void setReleaseNote(const QString &value);
    QString downloadUrl() const { return model_->downloadUrl; }
    void setDownloadUrl(const QString &value) { model_->downloadUrl = value; }
    QString appHash() const { return model_->appHash; }
    void setAppHash(const QString &value) { model_->appHash = value; }

    // Opens the release notes in the browser; only a web page is opened.
    void openReleaseNotes();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    UpdateScreenEnvironment env_;
    UpdateModel *model_ = nullptr;
    QLabel *title_ = nullptr, *version_ = nullptr, *forced_ = nullptr, *status_ = nullptr,
           *timeRemaining_ = nullptr;
    QWidget *progressView_ = nullptr;
    QProgressBar *progress_ = nullptr;
    QPushButton *releaseNotes_ = nullptr, *install_ = nullptr, *cancel_ = nullptr, *quit_ = nullptr,
                *remind_ = nullptr;
};

// The update screen ("Main" / "UpdateViewController") and the About pane.
void registerUpdateScreens(ui::ControllerRegistry &registry);

} // namespace vorlan::settings
