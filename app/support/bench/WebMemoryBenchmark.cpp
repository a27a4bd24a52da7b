// Memory of the Support tab's help pages, given back or not: the tab shown on
// its ticket pane (before), then the FAQ pane with the local help site's page
// loaded (open), then the ticket pane again for HIDDEN seconds (after). Read
// each time: the process's resident set (RSS) and proportional set (PSS), its
// threads, and the PSS of the web engine's processes it started.
//
// Two cases in alternating rounds, each measurement in a fresh process:
//   release  the pane lets its web view go after the release delay (as built);
//   keep     the view is kept for good (the release delay set beyond the run).
// Prints min/median/max over the rounds with the load average. Needs an X
// server; without DISPLAY it runs itself under xvfb-run. Not a test.
//
// Usage: support_web_memory_bench [ROUNDS] [HIDDEN_SECONDS]   (default 3, 60)
#include "app/support/SupportViewController.h"
#include "app/support/WebPages.h"
#include "app/ui/AlertPresenter.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "testing/TestSupport.h"
#include "testing/helpsite/HelpSite.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <unistd.h>
#include <vector>

namespace {

using vorlan::support::SupportViewController1;

long procField(const QString &file, const char *name) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray prefix = QByteArray(name) + ':';
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').first().toLong();
    return 0;
}

// KiB of proportional set of every process below this one (the engine's
// zygotes, page and utility processes).
long descendantsPss() {
    const QString self = QString::number(::getpid());
    std::map<QString, QString> parentOf;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromLatin1(stat.readAll());
        parentOf[pid] = text.mid(text.lastIndexOf(QLatin1Char(')')) + 2).section(QLatin1Char(' '), 1, 1);
    }
    long total = 0;
    for (const auto &[pid, parent] : parentOf) {
        for (QString p = parent; !p.isEmpty() && p != QLatin1String("0"); p = parentOf[p])
            if (p == self) {
                total += procField(QStringLiteral("/proc/%1/smaps_rollup").arg(pid), "Pss");
                break;
            }
    }
    return total;
}

struct Reading {
    long rss, pss, threads, engine;
};

Reading readNow() {
    return {procField(QStringLiteral("/proc/self/status"), "VmRSS"),
            procField(QStringLiteral("/proc/self/smaps_rollup"), "Pss"),
            procField(QStringLiteral("/proc/self/status"), "Threads"), descendantsPss()};
}

int measure(bool release, int hiddenSeconds) {
    QTemporaryDir dir;
    const auto pki = vorlan::testing::makeTestPki(dir.path().toStdString());
    vorlan::testing::HelpSite site;
    if (!pki || !site.start(*pki)) return 1;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(QSslConfiguration::systemCaCertificates() +
                          QSslCertificate::fromData(QByteArray::fromStdString(pki->caPem)));
    QSslConfiguration::setDefaultConfiguration(ssl);
    const QByteArray host = QStringLiteral("127.0.0.1:%1").arg(site.port()).toLatin1();
    qputenv("VORLAN_PRODUCT_WEB_HOST", host);
    qputenv("VORLAN_OPERATOR_WEB_HOST", host);
    vorlan::platform::UserDefaults::setStandard(vorlan::platform::UserDefaults::inMemory());
    vorlan::platform::KeychainBackend::setShared(vorlan::platform::KeychainBackend::inMemory());
    SupportViewController1::setWebViewReleaseDelay(release ? SupportViewController1::webViewReleaseDelay()
                                                           : std::chrono::hours(24));

    vorlan::support::TicketFormEnvironment tickets;
    tickets.alerts = std::make_shared<vorlan::ui::RecordingAlertPresenter>();
    tickets.openURL = [](const QUrl &) { return true; };
    SupportViewController1 tab(tickets, [](const QUrl &) { return true; });
    tab.resize(720, 500);
    tab.selectPane(1);
    tab.show();
    QTest::qWait(2000);
    const Reading before = readNow();

    tab.selectPane(0);
    if (!vorlan::testing::spinUntil([&] { return tab.faqWebView() != nullptr; }, std::chrono::seconds(10))) return 1;
    bool loaded = false;
    QObject::connect(tab.faqWebView(), &QWebEngineView::loadFinished, [&loaded](bool ok) { loaded = ok; });
    if (!vorlan::testing::spinUntil([&] { return loaded; }, std::chrono::seconds(60))) return 1;
    QTest::qWait(3000);
    const Reading open = readNow();

    tab.selectPane(1);
    QTest::qWait(hiddenSeconds * 1000);
    const Reading after = readNow();
    for (const Reading &r : {before, open, after})
        std::cout << r.rss << ' ' << r.pss << ' ' << r.threads << ' ' << r.engine << ' ';
    std::cout << std::endl;
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

QString triple(std::vector<double> v, double scale = 1.0 / 1024) {
    if (v.empty()) return QStringLiteral("-");
    for (double &x : v)
        x *= scale;
    return QStringLiteral("%1 %2 %3")
        .arg(*std::min_element(v.begin(), v.end()), 0, 'f', 0)
        .arg(median(v), 0, 'f', 0)
        .arg(*std::max_element(v.begin(), v.end()), 0, 'f', 0);
}

QString loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2) : QString();
}

int drive(int rounds, int hidden) {
    const QString self = QCoreApplication::applicationFilePath();
    const char *modes[2] = {"release", "keep"};
    // Per mode: 12 numbers per run (before, open, after × rss pss threads engine).
    std::map<QString, std::vector<std::vector<double>>> runs;
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < 2; ++i) {
            const QString mode = QString::fromLatin1(modes[(round + i) % 2]);
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(self, {QStringLiteral("--measure"), mode, QString::number(hidden)});
            child.waitForFinished((hidden + 180) * 1000);
            const QStringList parts =
                QString::fromLatin1(child.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
            if (child.exitCode() != 0 || parts.size() != 12) {
                std::cerr << "round " << round + 1 << ", " << mode.toStdString() << ": FAILED\n";
                ++failed;
                continue;
            }
            std::vector<double> numbers;
            for (const QString &p : parts)
                numbers.push_back(p.toDouble());
            runs[mode].push_back(numbers);
        }
    }
    std::printf("Help pages memory (MiB; threads as counted), %d rounds alternating, %d failed, hidden %d s, "
                "release delay %lld s, load average %s\n",
                rounds, failed, hidden, static_cast<long long>(SupportViewController1::webViewReleaseDelay().count() / 1000),
                qPrintable(loadAverage()));
    const char *stages[3] = {"before", "open", "after"};
    const char *fields[4] = {"app RSS", "app PSS", "threads", "engine PSS"};
    for (const char *mode : modes) {
        const auto &r = runs[QString::fromLatin1(mode)];
        std::printf("%s (min median max):\n", mode);
        for (int f = 0; f < 4; ++f) {
            std::printf("  %-11s", fields[f]);
            for (int s = 0; s < 3; ++s) {
                std::vector<double> v;
                for (const auto &run : r)
                    v.push_back(run[size_t(s * 4 + f)]);
                std::printf("  %-7s %-16s", stages[s], qPrintable(triple(v, f == 2 ? 1.0 : 1.0 / 1024)));
            }
            std::printf("\n");
        }
        // What stays after the pages were hidden: the app's RSS, and with the engine's processes.
        std::vector<double> rssKept, allKept;
        for (const auto &run : r) {
            rssKept.push_back(run[8] - run[0]);
            allKept.push_back(run[9] + run[11] - run[1] - run[3]);
        }
        std::printf("  after - before: app RSS %s, app + engine PSS %s\n", qPrintable(triple(rssKept)),
                    qPrintable(triple(allKept)));
    }
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("VORLAN_BENCH_INNER")) {
        qputenv("VORLAN_BENCH_INNER", "1");
        std::vector<char *> args{const_cast<char *>("xvfb-run"), const_cast<char *>("-a"), const_cast<char *>("-s"),
                                 const_cast<char *>("-screen 0 1280x800x24")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("xvfb-run", args.data());
        std::perror("xvfb-run");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    vorlan::support::prepareWebEngine();
    QApplication app(argc, argv);
    if (argc > 3 && QByteArray(argv[1]) == "--measure")
        return measure(QByteArray(argv[2]) == "release", std::atoi(argv[3]));
    return drive(argc > 1 ? std::max(1, std::atoi(argv[1])) : 3, argc > 2 ? std::max(1, std::atoi(argv[2])) : 60);
}
