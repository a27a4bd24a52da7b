#pragma once
// The version and the feedback button at the foot of the sidebar.
#include <QUrl>
#include <QWidget>
#include <functional>

namespace vorlan::shell {

class MainViewController : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString versionString READ versionString CONSTANT)
public:
    struct Actions {
        std::function<void()> trackFeedback;       // "app_submit_feedback"
        std::function<void(const QUrl &)> openURL; // the system browser
    };
    // The main bundle's version, the default event tracker and the browser.
    explicit MainViewController(QWidget *parent = nullptr);
    MainViewController(Actions actions, QString versionString, QWidget *parent = nullptr);

    QString versionString() const { return versionString_; }
    // Counts the request, then opens the support page.
    void submitFeedback();

private:
    Actions actions_;
    QString versionString_;
};

} // namespace vorlan::shell
