/*
 * Runs the help pages in a child process and embeds that process's window, talking to it in lines
 * over its standard input and output. The constructor starts the program and queues the trust
 * lines; the first show, or a change of look, queues the load. The program answers with its window
 * id, which is wrapped in a hidden container and answered with "show"; the container appears once
 * "shown" comes back. Address, title and clicked links arrive as further lines. The destructor
 * closes the input and leaves the process to end by itself.
 */
#include "app/support/HostedPage.h"

#include "app/support/HelpPagesLine.h"
#include "app/ui/Palette.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QVBoxLayout>
#include <QWindow>
#include <QtDebug>

namespace vorlan::support {

namespace {
constexpr const char *kProgram = "vorlan-help-pages";
}

QString HostedFaqView::findProgram() {
    for (const QString &path : besideProgram(QString::fromLatin1(kProgram), "VORLAN_HELP_PAGES_PROGRAM"))
        if (QFileInfo(path).isExecutable()) return path;
    return {};
}

bool HostedFaqView::canEmbed() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

HostedFaqView::HostedFaqView(const QString &program, QWidget *parent, UrlOpener openInBrowser)
    : QWidget(parent), open_(std::move(openInBrowser)), process_(new QProcess(this)) {
    setObjectName(QStringLiteral("faqWebView"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    // The FAQ keeps its own light look until the page is there.
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The embedding needs an X11 window id, so the child is put on xcb whatever the inherited
    // environment says.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process_->setProcessEnvironment(environment);
    // Only error output is passed through; standard output stays a pipe because it carries the
    // reply lines.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(process_, &QProcess::readyReadStandardOutput, this, &HostedFaqView::readReplies);
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        qWarning() << "[Support] the help pages program:" << error << process_->errorString();
        // Other errors, such as a crash, are only logged; unavailable() stands for a program that
        // never ran.
        if (error == QProcess::FailedToStart) emit unavailable();
    });
    process_->start(program, {});
    // Authorities the application trusts beyond the system's (a local stack's).
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    // Written before any load, and the pipe keeps the order, so the program has these authorities
    // when it fetches the first page. PEM text spans several lines; Base64 packs it into the
    // single line a command may take.
    for (const QSslCertificate &ca : QSslConfiguration::defaultConfiguration().caCertificates())
        if (!system.contains(ca)) send("trust " + ca.toPem().toBase64());

    reloadTimer_.setInterval(std::chrono::hours(1));
    connect(&reloadTimer_, &QTimer::timeout, this, [this] { send("reload"); });
    reloadTimer_.start();
    connect(&ui::Palette::shared(), &ui::Palette::appearanceChanged, this, [this] { loadFAQ(); });
}

HostedFaqView::~HostedFaqView() {
    // Unmapped first: letting go of it puts it back on the desktop's root.
    if (container_) container_->hide();
    delete container_;
    // A process that has already ended stays a child and is deleted with this widget.
    if (process_->state() == QProcess::NotRunning) return;
    // Its own QProcess would kill it at once; let it end by itself first.
    process_->disconnect(this);
    // Without a parent the process object outlives this widget and deletes itself on finished. The
    // closed input is what tells the program to quit.
    process_->setParent(nullptr);
    process_->closeWriteChannel();
    QProcess *ending = process_;
    connect(ending, &QProcess::finished, ending, &QObject::deleteLater);
    // The process object is the timer's context, so the kill is dropped when the program ends
    // within the ten seconds.
    QTimer::singleShot(std::chrono::seconds(10), ending, [ending] { ending->kill(); });
}

void HostedFaqView::loadFAQ() {
    // Set here rather than on the reply, so that showing the pane again during a load does not
    // start another. A change of look before the first show counts as the first load too.
    loaded_ = true;
    send("load " + faqAddress().toEncoded());
}

void HostedFaqView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // A pane shown for the first time must not stay blank until the look changes.
    if (!loaded_) loadFAQ();
}

void HostedFaqView::send(const QByteArray &line) {
    // QProcess buffers lines written while the program is still starting; after a failed start
    // they are dropped here.
    if (process_->state() == QProcess::NotRunning && process_->error() == QProcess::FailedToStart) return;
    process_->write(line + '\n');
}

void HostedFaqView::readReplies() {
    // An incomplete line stays in the process's buffer until its newline arrives; chopped(1) then
    // takes that newline off.
    while (process_->canReadLine())
        reply(process_->readLine().chopped(1));
}

void HostedFaqView::reply(const QByteArray &line) {
    const auto [verb, argument] = splitHelpPagesLine(line);
    if (verb == "window") {
        bool ok = false;
        const WId id = argument.toULongLong(&ok);
        // A repeated id changes nothing. A different one means the program made its window anew,
        // so the old container is replaced.
        if (!ok || !id || id == pageWindow_) return;
        if (container_) {
            container_->hide();
            delete container_;
        }
        pageWindow_ = id;
        // Held in the container's hidden window until the program has shown
        // it: mapped into ours then, it gets the expose it draws on.
        QWindow *page = QWindow::fromWinId(id);
        container_ = QWidget::createWindowContainer(page, this);
        container_->setObjectName(QStringLiteral("pageWindow"));
        container_->hide();
        layout_->addWidget(container_);
        send("show");
    } else if (verb == "shown") {
        if (container_) container_->show();
    } else if (verb == "loaded") {
        // The argument is a digit, a blank and the address, so mid(2) leaves the address alone.
        url_ = QUrl::fromEncoded(argument.mid(2), QUrl::StrictMode);
        emit loadFinished(argument.startsWith("1 "));
    } else if (verb == "url") {
        url_ = QUrl::fromEncoded(argument, QUrl::StrictMode);
    } else if (verb == "title") {
        title_ = QString::fromUtf8(QByteArray::fromBase64(argument));
        emit titleChanged(title_);
    } else if (verb == "open") {
        const QUrl url = QUrl::fromEncoded(argument, QUrl::StrictMode);
        if (url.isValid() && !url.isEmpty() && open_) open_(url);
    }
}

} // namespace vorlan::support
