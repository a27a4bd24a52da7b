// vorlan-help-pages: the help pages in a process of their own. The web engine
// keeps its libraries, threads and caches in whichever process started it,
// for as long as that process lives, so the application shows the FAQ page
// through this program, embedding its window, and ends it once the pages have
// been hidden for a while: the memory then goes with the process.
//
// Lines on standard input (from the application):
//   trust <base64 PEM>   certificate authorities trusted beside the system's
//   load <url>           load the page
//   reload               load the current page again
//   show                 show the window (the application holds it in a
//                        hidden window of its own)
// Lines on standard output:
//   window <id>          the native window to embed (after the first load,
//                        and again should it be made anew)
//   loaded <0|1> <url>   a load finished, well or not
//   shown                the window is shown: the application may show its
//                        own (this one draws once mapped there)
//   url <url>            the page's address
//   title <base64>       the page's title
//   open <url>           a link the user clicked, for the browser
// The end of standard input (the application let go or ended) ends it.
#include "app/support/HelpPagesLine.h"
#include "app/support/WebPage.h"

#include <QApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <cstdio>
#include <unistd.h>

namespace {

using vorlan::support::SupportWebPage;

void reply(const QByteArray &line) {
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Host : public QObject {
public:
    Host() : input_(STDIN_FILENO, QSocketNotifier::Read) {
        // The profile outlives the page: the view (and its page) go first.
        auto *page = new SupportWebPage(&profile_, &view_);
        page->setBackgroundColor(Qt::white);
        page->setNavigationPolicy([](const QUrl &url, QWebEnginePage::NavigationType type, bool) {
            if (type == QWebEnginePage::NavigationTypeLinkClicked && url.isValid() && !url.isEmpty()) {
                reply("open " + url.toEncoded());
                return false;
            }
            return true;
        });
        view_.setPage(page);
        view_.setWindowFlag(Qt::FramelessWindowHint);
        QObject::connect(&view_, &QWebEngineView::loadFinished, this, [this](bool ok) {
            announceWindow();
            reply(QByteArray("loaded ") + (ok ? "1 " : "0 ") + view_.url().toEncoded());
        });
        QObject::connect(&view_, &QWebEngineView::urlChanged, this,
                         [](const QUrl &url) { reply("url " + url.toEncoded()); });
        QObject::connect(&view_, &QWebEngineView::titleChanged, this,
                         [](const QString &title) { reply("title " + title.toUtf8().toBase64()); });
        QObject::connect(&input_, &QSocketNotifier::activated, this, [this] { readInput(); });
        // Sized now, so that showing it keeps the size the application gives it.
        view_.resize(640, 480);
        view_.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // Made anew (another kind of surface): the application embeds the new one.
        if (event->type() == QEvent::WinIdChange && announced_ && view_.internalWinId())
            reply("window " + QByteArray::number(qulonglong(view_.internalWinId())));
        return QObject::eventFilter(watched, event);
    }

private:
    // The view's window exists once its page has drawn into it: a window made
    // before that is made again for the engine's surface, so it is announced
    // after the first load.
    void announceWindow() {
        if (announced_) return;
        const WId id = view_.winId();
        announced_ = true;
        reply("window " + QByteArray::number(qulonglong(id)));
    }

    void readInput() {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            input_.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        buffer_.append(chunk, n);
        for (qsizetype end; (end = buffer_.indexOf('\n')) >= 0;) {
            const QByteArray line = buffer_.left(end);
            buffer_.remove(0, end + 1);
            command(line);
        }
    }

    void command(const QByteArray &line) {
        const auto [verb, argument] = vorlan::support::splitHelpPagesLine(line);
        if (verb == "load") {
            const QUrl url = QUrl::fromEncoded(argument, QUrl::StrictMode);
            if (url.isValid() &&
                (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")))
                view_.load(url);
        } else if (verb == "reload") {
            view_.reload();
        } else if (verb == "show") {
            view_.show();
            view_.setFocus();
            reply("shown");
        } else if (verb == "trust") {
            const auto added = QSslCertificate::fromData(QByteArray::fromBase64(argument));
            if (added.isEmpty()) return;
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            ssl.setCaCertificates(ssl.caCertificates() + added);
            QSslConfiguration::setDefaultConfiguration(ssl);
        }
    }

    QWebEngineProfile profile_; // off the record: nothing on disk
    QWebEngineView view_;
    QSocketNotifier input_;
    QByteArray buffer_;
    bool announced_ = false;
};

} // namespace

int main(int argc, char **argv) {
    vorlan::support::prepareWebEngine();
    QApplication app(argc, argv);
    Host host;
    return app.exec();
}
