#pragma once
// The road tests' fixture, as root: the real application in this process
// against the local stack (vorlan-stack: identity provider, operator
// servers, inventory, analytics and the OpenVPN lab in namespaces), signed
// in through the provider's pages with the scripted browser. Runs under an
// Xvfb of its own when there is one, offscreen otherwise.
#include "app/account/OAuthService.h"
#include "app/foundation/Localized.h"
#include "app/foundation/User.h"
#include "app/shell/Application.h"
#include "app/shell/Screens.h"
#include "app/shell/StatusMenu.h"
#include "app/ui/Palette.h"
#include "testing/VirtualDisplay.h"
#include "testing/TestSupport.h"
#include "testing/oidc/OidcPeer.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <mutex>


namespace vorlan::shell::road {

using vorlan::testing::spinUntil;
using namespace std::chrono_literals;

// The first visible widget of that objectName under `root`.
template <class T = QWidget> T *visibleChild(const QWidget *root, const char *name) {
    for (T *widget : root->findChildren<T *>(QString::fromLatin1(name)))
        if (widget->isVisible()) return widget;
    return nullptr;
}

// Whether `widget` is drawn above `over` (a later sibling of it or of one of
// its parents).
bool stackedAbove(const QWidget *widget, const QWidget *over) {
    for (const QWidget *a = widget; a; a = a->parentWidget())
        for (const QWidget *b = over; b; b = b->parentWidget())
            if (a != b && a->parentWidget() && a->parentWidget() == b->parentWidget()) {
                const QObjectList &siblings = a->parentWidget()->children();
                return siblings.indexOf(a) > siblings.indexOf(b);
            }
    return false;
}

// The shown texts and controls of `window` that `over` lies on (a text by
// the part its characters take), by name; not those drawn above it.
QStringList coveredBy(const QWidget *over, const QWidget *window) {
    const QRect area(over->mapTo(window, QPoint(0, 0)), over->size());
    QStringList covered;
    for (const QWidget *widget : window->findChildren<QWidget *>()) {
        if (!widget->isVisible() || widget->isWindow() || widget == over || over->isAncestorOf(widget) ||
            widget->isAncestorOf(over) || stackedAbove(widget, over))
            continue;
        QRect shown(widget->mapTo(window, QPoint(0, 0)), widget->size());
        if (const auto *label = qobject_cast<const QLabel *>(widget)) {
            if (label->text().isEmpty()) continue;
            if (!label->wordWrap()) {
                const QRect inside = label->contentsRect();
                const QRect drawn = QStyle::alignedRect(
                    label->layoutDirection(), label->alignment(),
                    label->fontMetrics().size(0, label->text()).boundedTo(inside.size()), inside);
                shown = QRect(label->mapTo(window, drawn.topLeft()), drawn.size());
            }
        } else if (!qobject_cast<const QAbstractButton *>(widget) && !(widget->focusPolicy() & Qt::TabFocus)) {
            continue;
        }
        if (shown.intersects(area)) covered << widget->objectName();
    }
    return covered;
}

QString textOf(const QWidget *root, const char *name) {
    const auto *label = visibleChild<QLabel>(root, name);
    return label ? label->text() : QString();
}

struct CapturingBrowser : account::URLOpener {
    std::mutex mutex;
    std::vector<QUrl> opened;
    bool open(const QUrl &url) override {
        std::lock_guard lock(mutex);
        opened.push_back(url);
        return true;
    }
    std::optional<QUrl> first() {
        std::lock_guard lock(mutex);
        return opened.empty() ? std::nullopt : std::optional<QUrl>(opened.front());
    }
};

// The local stack, started as scripts/run.sh starts it; it stops (and takes
// the lab's namespaces with it) when its input closes, also when this
// program dies.
class LocalStack {
public:
    QString start(const QString &dir, const QStringList &extraArguments = {}) {
        log_ = dir + QStringLiteral("/stack.log");
        process_.setStandardErrorFile(log_);
        process_.start(QStringLiteral(VORLAN_STACK_PROGRAM),
                       QStringList{QStringLiteral("--dir"), dir, QStringLiteral("--lab"), QStringLiteral("--tunnel"),
                                   QStringLiteral(VORLAN_TUNNEL_PROGRAM)} +
                           extraArguments);
        if (!process_.waitForStarted(10000)) return QStringLiteral("the stack did not start");
        QByteArray output;
        const bool ready = spinUntil(
            [&] {
                output += process_.readAllStandardOutput();
                return output.contains("\nREADY\n") || process_.state() == QProcess::NotRunning;
            },
            90s);
        if (!ready || !output.contains("\nREADY\n"))
            return QStringLiteral("the stack did not get ready: ") + notes();
        for (const QByteArray &line : output.split('\n')) {
            const int equals = line.indexOf('=');
            if (equals > 0)
                settings_.insert(QString::fromUtf8(line.left(equals)),
                                 QString::fromUtf8(line.mid(equals + 1)));
        }
        return {};
    }
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.closeWriteChannel();
        if (!process_.waitForFinished(20000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    QString value(const QString &name) const { return settings_.value(name); }
    const QMap<QString, QString> &settings() const { return settings_; }
    QString notes() const {
        QFile file(log_);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    }

private:
    QProcess process_;
    QString log_;
    QMap<QString, QString> settings_;
};

class RoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const QString why = vorlan::testing::rootSkipReason(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(state_.isValid());
        const QString why = stack_.start(state_.path(), extraStackArguments());
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        if (stack_.value(QStringLiteral("STACK_LAB_NAMESPACE")).isEmpty())
            GTEST_SKIP() << "no OpenVPN lab: " << stack_.notes().toStdString();
        if (stack_.value(QStringLiteral("VORLAN_OAUTH_IDENTITY_URL")).isEmpty())
            GTEST_SKIP() << "no identity provider: " << stack_.notes().toStdString();
        // The app reads the stack's settings as the run script hands them over.
        for (auto it = stack_.settings().begin(); it != stack_.settings().end(); ++it)
            qputenv(it.key().toLatin1().constData(), it.value().toUtf8());
    }

    void TearDown() override {
        application_.reset();
        stack_.stop();
    }

    // More for the stack's command line (e.g. callers its helper accepts).
    virtual QStringList extraStackArguments() const { return {}; }

    // The browser's hand-over: the scheme handler starts the program with the
    // address, and that start passes it to the running instance (this one).
    int startProgramWith(const QUrl &redirect) {
        QProcess second;
        second.start(QStringLiteral(VORLAN_APP_PROGRAM), {redirect.toString()});
        spinUntil([&] { return second.state() == QProcess::NotRunning; }, 20s);
        if (second.state() != QProcess::NotRunning) {
            second.kill();
            second.waitForFinished(2000);
            return -1;
        }
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

    // Traffic through the tunnel: pings from the lab's client namespace to
    // the lab server's tunnel addresses (its UDP and its TCP server). The
    // addresses that answered.
    QStringList pingThroughTheTunnel() {
        QStringList answered;
        for (const char *address : {"10.91.0.1", "10.93.0.1"}) {
            QProcess ping;
            ping.start(QStringLiteral("ip"),
                       {QStringLiteral("netns"), QStringLiteral("exec"),
                        stack_.value(QStringLiteral("STACK_LAB_NAMESPACE")), QStringLiteral("ping"),
                        QStringLiteral("-c"), QStringLiteral("5"), QStringLiteral("-i"),
                        QStringLiteral("0.2"), QStringLiteral("-w"), QStringLiteral("2"),
                        QStringLiteral("-s"), QStringLiteral("1000"), QString::fromLatin1(address)});
            spinUntil([&] { return ping.state() == QProcess::NotRunning; }, 10s);
            if (ping.state() != QProcess::NotRunning) {
                ping.kill();
                ping.waitForFinished(2000);
            } else if (ping.exitStatus() == QProcess::NormalExit && ping.exitCode() == 0) {
                answered << QString::fromLatin1(address);
            }
        }
        return answered;
    }

    // `fromScreen`: read back from the screen, where another program's window
    // shown inside this one is drawn too (a grab of the widgets leaves it out).
    void screenshot(const QString &name, bool fromScreen = false) {
        QTest::qWait(fromScreen ? 1000 : 200); // let the window draw
        const QString dir = vorlan::testing::buildDir() + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        const QString path = dir + QStringLiteral("/road-") + shotPrefix_ + name + QStringLiteral(".png");
        QWidget *window = application_->window();
        const QPixmap shot = fromScreen ? window->screen()->grabWindow(window->winId()) : window->grab();
        EXPECT_TRUE(shot.save(path)) << path.toStdString();
    }

    // The window in the light and the dark look, as road-PREFIX-NAME[-dark].png.
    void screenshotBothLooks(const QString &name) {
        const ui::Appearance before =
            ui::Palette::shared().isDark() ? ui::Appearance::Dark : ui::Appearance::Light;
        for (const auto look : {ui::Appearance::Light, ui::Appearance::Dark}) {
            ui::Palette::shared().setAppearance(look);
            screenshot(look == ui::Appearance::Dark ? name + QStringLiteral("-dark") : name);
        }
        ui::Palette::shared().setAppearance(before);
    }

    // For the start-up benchmark (app/dashboard/bench): the resident set of
    // this process, the connected app, after a few idle seconds, in KiB.
    static void recordConnectedMemory() {
        const QString path = qEnvironmentVariable("VORLAN_ROAD_RSS_FILE");
        if (path.isEmpty()) return;
        QTest::qWait(3000); // as idle as the benchmark's idle figure
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly)) return;
        const auto match = QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+)"))
                               .match(QString::fromLatin1(status.readAll()));
        QFile out(path);
        if (match.hasMatch() && out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            out.write(match.captured(1).toLatin1() + '\n');
    }

    // Signs in as the stack's user through the provider's pages and the
    // scheme-handler hand-over; the window once the dashboard shows.
    MainWindowController *signIn() {
        browser_ = std::make_shared<CapturingBrowser>();
        ApplicationOptions options;
        options.arguments = QCoreApplication::arguments();
        options.browser = browser_;
        application_ = std::make_unique<Application>(std::move(options));
        if (!application_->launch()) {
            ADD_FAILURE() << "another instance of the app runs for this user";
            return nullptr;
        }
        MainWindowController *window = application_->window();
        window->move(40, 40);
        QPushButton *login = nullptr;
        if (!spinUntil([&] { return (login = visibleChild<QPushButton>(window, "btnLogin")) != nullptr; }, 20s)) {
            ADD_FAILURE() << "no sign-in button";
            return nullptr;
        }
        QTest::mouseClick(login, Qt::LeftButton);
        if (!spinUntil([&] { return browser_->first().has_value(); }, 10s)) {
            ADD_FAILURE() << "the sign-in page never opened";
            return nullptr;
        }
        const auto redirect = vorlan::testing::driveLoginBrowser(
            *browser_->first(), account::kRedirectScheme, QStringLiteral("alice@example.com"),
            QStringLiteral("correct horse"));
        if (!redirect || startProgramWith(*redirect) != 0) {
            ADD_FAILURE() << "the sign-in redirect did not come back";
            return nullptr;
        }
        if (!spinUntil([&] { return visibleChild(window, "buttonConnect") != nullptr; }, 45s)) {
            ADD_FAILURE() << "no dashboard after signing in";
            return nullptr;
        }
        return window;
    }

    QString shotPrefix_ = QStringLiteral("dashboard-");
    std::shared_ptr<CapturingBrowser> browser_;
    QTemporaryDir state_;
    LocalStack stack_;
    std::unique_ptr<Application> application_;
};


} // namespace vorlan::shell::road

namespace vorlan::shell {
// `withTray`: the X server gets a tray host too (the tray's own road).
inline int runRoad(int argc, char **argv, bool withTray = false) {
    // Everything the app keeps (settings, its single-instance socket, launch
    // at login) goes to a folder of this run; the program started for the
    // hand-over inherits it.
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    qputenv("VORLAN_DEFAULTS_PATH", QFile::encodeName(home.filePath(QStringLiteral("defaults.json"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("TMPDIR", QFile::encodeName(home.path()));

    // Windows come and go on the road; the app lives on in its tray item.
    QApplication::setQuitOnLastWindowClosed(false);
    QString noDisplay; // without an X server the road runs offscreen
    return vorlan::testing::runOnVirtualDisplay(argc, argv, withTray, noDisplay);
}

} // namespace vorlan::shell
