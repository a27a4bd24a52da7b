#pragma once
// The FAQ page shown through the help pages' own program (vorlan-help-pages),
// its window embedded here. The web engine's memory and threads stay in that
// program, so deleting this view (the program ends) gives them all back,
// which the engine cannot do inside the application's process.
#include "app/support/WebViews.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <QWidget>

class QVBoxLayout;
class QWindow;

namespace vorlan::support {

class HostedFaqView : public QWidget {
    Q_OBJECT
public:
    // Starts the program; the page loads when the view is first shown.
    explicit HostedFaqView(const QString &program, QWidget *parent = nullptr,
                           UrlOpener openInBrowser = defaultUrlOpener());
    // Ends the program (it sees its input close; killed if it lingers).
    ~HostedFaqView() override;

    // The program that shows the pages (next to the application, as the web
    // pages module is found); empty when there is none.
    static QString findProgram();
    // Whether this display can hold another program's window (X11).
    static bool canEmbed();

    void loadFAQ();
    bool loadedOnce() const { return loaded_; }
    // As the page last reported them.
    QUrl url() const { return url_; }
    QString title() const { return title_; }
    qint64 processId() const { return process_->processId(); }
    bool running() const { return process_->state() != QProcess::NotRunning; }
    // The embedded window's native id (0 until the program has made it).
    WId pageWindow() const { return pageWindow_; }

signals:
    void loadFinished(bool ok);
    // The program could not be started.
    void unavailable();
    void titleChanged(const QString &title);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void readReplies();
    void reply(const QByteArray &line);
    void send(const QByteArray &line);

    UrlOpener open_;
    QProcess *process_;
    QVBoxLayout *layout_;
    QPointer<QWidget> container_;
    WId pageWindow_ = 0;
    QTimer reloadTimer_;
    QUrl url_;
    QString title_;
    bool loaded_ = false;
};

} // namespace vorlan::support
