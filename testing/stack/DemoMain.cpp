// The demo scripts/run.sh runs on a machine without a desktop:
//   vorlan-demo [--screenshot PATH] [--protocol udp|tcp|wireguard|ikev2]
// Inside the local stack's environment (testing/stack/stack.sh), it starts
// an X server of its own (Xvfb), runs the whole application on it and takes
// the user's road as the road test does: "Log In", the scripted browser signs
// in at the stack's identity provider, Connect (as root, through the OpenVPN
// lab; over the protocol asked for, else the app's automatic choice). It
// prints each state as it happens and whether DNS is protected, saves a
// picture of the connected window, and waits; SIGINT, SIGTERM or SIGHUP
// disconnects and ends it.
#include "app/account/OAuthService.h"
#include "app/foundation/Localized.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/VPNProtocol.h"
#include "app/foundation/User.h"
#include "app/shell/Application.h"
#include "app/shell/NotificationBar.h"
#include "app/shell/Screens.h"
#include "app/support/WebPages.h"
#include "testing/TestSupport.h"
#include "testing/VirtualDisplay.h"
#include "testing/oidc/OidcPeer.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>

namespace {

using namespace std::chrono_literals;
using vorlan::testing::spinUntil;

std::atomic<bool> stopRequested{false};
void onSignal(int) { stopRequested = true; }

void say(const QString &line) {
    std::printf("demo: %s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

template <class T = QWidget> T *visibleChild(const QWidget *root, const char *name) {
    for (T *widget : root->findChildren<T *>(QString::fromLatin1(name)))
        if (widget->isVisible()) return widget;
    return nullptr;
}

QString textOf(const QWidget *root, const char *name) {
    const auto *label = visibleChild<QLabel>(root, name);
    return label ? label->text() : QString();
}

// The browser the app opens pages with: it keeps the sign-in page, which the
// demo then hands to the scripted browser outside the app's call.
struct CapturingBrowser : vorlan::account::URLOpener {
    std::mutex mutex;
    std::optional<QUrl> page;
    bool open(const QUrl &url) override {
        std::lock_guard lock(mutex);
        if (!page) page = url;
        return true;
    }
    std::optional<QUrl> first() {
        std::lock_guard lock(mutex);
        return page;
    }
};

// Waits for `done`, a stop request or `timeout`; true only for `done`.
bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
    return spinUntil([&] { return stopRequested || done(); }, timeout) && !stopRequested && done();
}

QStringList runOut(const QStringList &argv, int timeoutMs = 10000) {
    QProcess process;
    process.start(argv.first(), argv.mid(1));
    if (!process.waitForStarted(5000)) return {};
    if (!spinUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::milliseconds(timeoutMs))) {
        process.kill();
        process.waitForFinished(2000);
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return {};
    return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The tunnel's address as the lab's client namespace has it: the IPv4
// address of the device that is neither loopback nor the lab's own link.
QString tunnelAddress(const QString &ns) {
    const QRegularExpression line(QStringLiteral("^\\d+:\\s+(\\S+)\\s+inet\\s+(\\S+)"));
    for (const QString &text : runOut({QStringLiteral("ip"), QStringLiteral("-n"), ns, QStringLiteral("-o"),
                                       QStringLiteral("-4"), QStringLiteral("addr"), QStringLiteral("show")})) {
        const auto match = line.match(text);
        if (match.hasMatch() && match.captured(1) != QLatin1String("lo") && !match.captured(1).startsWith(ns))
            return QStringLiteral("%1 on %2").arg(match.captured(2), match.captured(1));
    }
    return {};
}

// A few pings from the lab's client namespace through the tunnel (the host
// behind every lab server, and the OpenVPN servers' tunnel ends), so the
// counters have traffic to show.
void pingThroughTheTunnel(const QString &ns) {
    for (const char *address : {"10.92.0.1", "10.91.0.1", "10.93.0.1"})
        runOut({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), ns, QStringLiteral("ping"),
                QStringLiteral("-c"), QStringLiteral("3"), QStringLiteral("-i"), QStringLiteral("0.2"),
                QStringLiteral("-w"), QStringLiteral("2"), QStringLiteral("-s"), QStringLiteral("1000"),
                QString::fromLatin1(address)});
}

class Demo {
public:
    Demo(QString screenshot, std::optional<vorlan::foundation::VPNProtocol> protocol)
        : screenshot_(std::move(screenshot)), protocol_(protocol) {}

    // 0 after a stop request; 1 when a step did not happen (said why).
    int run() {
        browser_ = std::make_shared<CapturingBrowser>();
        vorlan::shell::ApplicationOptions options;
        options.arguments = {QCoreApplication::applicationFilePath()};
        options.browser = browser_;
        options.handleTermination = false; // the demo disconnects and ends on its own signals
        application_ = std::make_unique<vorlan::shell::Application>(std::move(options));
        if (!application_->launch()) return fail(QStringLiteral("another VORLANVPN runs for this user; quit it first"));
        window_ = application_->window();
        window_->move(0, 0);
        const int signedIn = signIn();
        if (signedIn >= 0) return signedIn;
        const QString lab = qEnvironmentVariable("STACK_LAB_NAMESPACE");
        if (lab.isEmpty()) {
            say(QStringLiteral("not connecting: the OpenVPN lab runs only as root (see \"OpenVPN lab\" above)"));
            save();
            return idle();
        }
        int status = connect(lab);
        if (status < 0) status = idle();
        disconnect();
        return status;
    }

private:
    // -1 when signed in; otherwise the exit status.
    int signIn() {
        if (qEnvironmentVariableIsEmpty("VORLAN_OAUTH_IDENTITY_URL"))
            return fail(QStringLiteral("no identity provider in the stack (see its notes above); cannot sign in"));
        QPushButton *login = nullptr;
        if (!waitFor([&] { return (login = visibleChild<QPushButton>(window_, "btnLogin")) != nullptr; }, 60s))
            return stopOr(QStringLiteral("the sign-in screen did not show within 60 s"));
        say(QStringLiteral("pressing \"Log In\"; the scripted browser signs in as alice@example.com"));
        QTest::mouseClick(login, Qt::LeftButton);
        if (!waitFor([&] { return browser_->first().has_value(); }, 15s))
            return stopOr(QStringLiteral("the app did not open the sign-in page within 15 s"));
        const auto redirect =
            vorlan::testing::driveLoginBrowser(*browser_->first(), vorlan::account::kRedirectScheme,
                                               QStringLiteral("alice@example.com"), QStringLiteral("correct horse"));
        if (!redirect) return fail(QStringLiteral("the identity provider did not send the browser back"));
        if (!vorlan::account::OAuthService::shared().handleRedirect(*redirect))
            return fail(QStringLiteral("the app refused the sign-in redirect"));
        if (!waitFor([&] { return visibleChild(window_, "buttonConnect") != nullptr; }, 60s))
            return stopOr(QStringLiteral("no dashboard within 60 s of signing in"));
        say(QStringLiteral("signed in as ") + vorlan::foundation::User().email().value_or(QStringLiteral("?")));
        return -1;
    }

    // -1 when connected; otherwise the exit status.
    int connect(const QString &lab) {
        const QString disconnected = vorlan::foundation::localized("title_disconnected");
        const QString connecting = vorlan::foundation::localized("title_connecting");
        const QString connected = vorlan::foundation::localized("title_connected");
        if (!waitFor([&] { return textOf(window_, "lblSubTitle") == disconnected; }, 20s))
            return stopOr(QStringLiteral("the dashboard did not settle on Disconnected"));
        if (protocol_) {
            // As the user sets it in the protocols pane: automatic off, this one
            // chosen; the dashboard fetches its recommended location anew.
            vorlan::foundation::PreservedPreferences preferences;
            preferences.setAutomaticProtocol(false);
            preferences.setSelectedProtocol(*protocol_);
            say(QStringLiteral("protocol ") + vorlan::foundation::title(*protocol_));
            QTest::qWait(3000);
        }
        QWidget *button = visibleChild(window_, "buttonConnect");
        if (!button) return fail(QStringLiteral("no Connect button"));
        QTest::mouseClick(button, Qt::LeftButton);
        pressedConnect_ = true;
        // Every state the panel passes through, once each time it changes.
        QString shown = disconnected;
        const auto follow = [&] {
            const QString now = textOf(window_, "lblSubTitle");
            if (!now.isEmpty() && now != shown) {
                shown = now;
                say(now == connecting ? QStringLiteral("connecting")
                    : now == connected ? QStringLiteral("connected")
                                       : QStringLiteral("state: ") + now);
            }
            return now == connected;
        };
        if (!waitFor(follow, 90s))
            return stopOr(QStringLiteral("not connected within 90 s (panel: ") + shown + QLatin1Char(')'));
        const QString address = tunnelAddress(lab);
        say(QStringLiteral("tunnel address %1 (namespace %2)")
                .arg(address.isEmpty() ? QStringLiteral("unknown") : address, lab));
        // The tunnel says within a moment whether its DNS servers are in place.
        QTest::qWait(1500);
        const auto *bar = visibleChild<vorlan::shell::NotificationBarController>(window_, "notificationBar");
        if (bar && !bar->barHidden())
            say(QStringLiteral("warning shown: ") + QString(bar->message()).remove(QRegularExpression(QStringLiteral("<[^>]*>"))));
        else
            say(QStringLiteral("DNS protected (no warning shown)"));
        const auto traffic = [&] {
            return QStringLiteral("%1 %2 in, %3 %4 out")
                .arg(textOf(window_, "dataIn"), textOf(window_, "dataInUnit"), textOf(window_, "dataOut"),
                     textOf(window_, "dataOutUnit"));
        };
        const QString before = traffic();
        for (int round = 0; round < 3 && !stopRequested && traffic() == before; ++round) {
            pingThroughTheTunnel(lab);
            waitFor([&] { return traffic() != before; }, 3s);
        }
        say(QStringLiteral("traffic ") + traffic());
        save();
        return -1;
    }

    void save() {
        if (screenshot_.isEmpty()) return;
        QTest::qWait(300); // let the window draw
        QDir().mkpath(QFileInfo(screenshot_).absolutePath());
        if (window_->grab().save(screenshot_))
            say(QStringLiteral("screenshot ") + QFileInfo(screenshot_).absoluteFilePath());
        else
            say(QStringLiteral("could not save the screenshot to ") + screenshot_);
    }

    int idle() {
        say(QStringLiteral("running; Ctrl-C disconnects and stops everything"));
        while (!stopRequested)
            spinUntil([] { return stopRequested.load(); }, 1s);
        return 0;
    }

    // Connected or still connecting: the same button disconnects or cancels.
    void disconnect() {
        if (!pressedConnect_) return;
        pressedConnect_ = false;
        const QString disconnected = vorlan::foundation::localized("title_disconnected");
        if (textOf(window_, "lblSubTitle") != disconnected)
            if (QWidget *button = visibleChild(window_, "buttonConnect")) QTest::mouseClick(button, Qt::LeftButton);
        if (spinUntil([&] { return textOf(window_, "lblSubTitle") == disconnected; }, 30s))
            say(QStringLiteral("disconnected"));
        else
            say(QStringLiteral("did not disconnect within 30 s; the stack's teardown ends the tunnel"));
    }

    int fail(const QString &why) {
        say(why);
        return 1;
    }
    int stopOr(const QString &why) { return stopRequested ? 0 : fail(why); }

    QString screenshot_;
    std::optional<vorlan::foundation::VPNProtocol> protocol_;
    std::shared_ptr<CapturingBrowser> browser_;
    std::unique_ptr<vorlan::shell::Application> application_;
    vorlan::shell::MainWindowController *window_ = nullptr;
    bool pressedConnect_ = false;
};

} // namespace

int main(int argc, char **argv) {
    QString screenshot;
    std::optional<vorlan::foundation::VPNProtocol> protocol;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--screenshot" && i + 1 < argc) {
            screenshot = QString::fromLocal8Bit(argv[++i]);
        } else if (QByteArray(argv[i]) == "--protocol" && i + 1 < argc) {
            QString name = QString::fromLocal8Bit(argv[++i]);
            if (name.compare(QLatin1String("ikev2"), Qt::CaseInsensitive) == 0) name = QStringLiteral("IKEV");
            for (const auto candidate : vorlan::foundation::kAllVPNProtocols)
                if (vorlan::foundation::sdkName(candidate).compare(name, Qt::CaseInsensitive) == 0)
                    protocol = candidate;
            if (!protocol) {
                say(QStringLiteral("unknown protocol %1 (udp, tcp, wireguard, ikev2)").arg(name));
                return 2;
            }
        }
    }
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        std::signal(sig, onSignal);

    vorlan::testing::VirtualDisplay display;
    if (const QString why = display.start(false); !why.isEmpty()) {
        say(QStringLiteral("no virtual display: ") + why);
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", display.display().toLocal8Bit());
    say(QStringLiteral("the app runs on a virtual display (Xvfb %1)").arg(display.display()));
    int status = 0;
    {
        vorlan::support::prepareWebEngine(); // before the application object, as the program does
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("VORLANVPN"));
        QApplication::setQuitOnLastWindowClosed(false);
        status = Demo(screenshot, protocol).run();
    }
    display.stop();
    say(QStringLiteral("stopped"));
    return status;
}
