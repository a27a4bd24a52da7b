#pragma once
// The About pane of the preferences: the version, a read-more link to the
// product page, Check for update (the manual check) and back to the dashboard.
#include <QUrl>
#include <QWidget>
#include <functional>

class QLabel;

namespace vorlan::settings {

struct AboutEnvironment {
    std::function<QString()> version;          // the bundle's short version
    std::function<void(const QUrl &)> openUrl; // the browser
    std::function<void()> checkForUpdate;      // checkForUpdateManually()
    static AboutEnvironment standard();
};

class AboutViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *kStoryboard = "About";
    static constexpr const char *kIdentifier = "AboutVCStoryboardID";

    explicit AboutViewController(AboutEnvironment environment = AboutEnvironment::standard(),
                                 QWidget *parent = nullptr);

    void readMoreClicked();
    void checkForUpdate();
    void backClicked();

private:
    AboutEnvironment env_;
    QLabel *versionLabel_ = nullptr;
};

} // namespace vorlan::settings
