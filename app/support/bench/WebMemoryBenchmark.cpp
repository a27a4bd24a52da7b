// Memory of the Support tab's help pages, given back or not: the tab shown on
// its ticket pane (before), then the FAQ pane with the local help site's page
// loaded (open), then the ticket pane again for HIDDEN seconds (after). Read
// each time: the process's resident set (RSS) and proportional set (PSS), its
// threads, and the PSS of the processes it started (the help pages' program,
// the web engine's processes).
//
// Cases in alternating rounds, each measurement in a fresh process:
//   release    the page shown by the help pages' program, which ends after
//              the release delay (as built on X11);
//   keep       the same, kept for good (the release delay set beyond the run);
//   inprocess  the page's web view in this process, let go after the delay
//              (as built where the display cannot embed another program; the
//              pane hands glibc's free memory back a few seconds after).
// VORLAN_BENCH_BREAKDOWN=1 prints on stderr what each run keeps, by kind of
// mapping, and the threads it added.
// Prints min/median/max over the rounds with the load average. Needs an X
// server; without DISPLAY it runs itself under xvfb-run. Not a test.
//
// Usage: support_web_memory_bench [ROUNDS] [HIDDEN_SECONDS] [MODES]
//        (default 3, 60, release,keep,inprocess)
#include "app/support/HostedPage.h"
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
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <map>
#include <malloc.h>
#include <unistd.h>
#include <vector>

namespace {

using vorlan::testing::loadAverage;
using vorlan::testing::median;

using vorlan::support::SupportViewController1;

// As the shared reader, but 0 for a process that is gone, so sums stay sums.
long procField(const QString &file, const char *name) { return std::max(0L, vorlan::testing::procField(file, name)); }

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

// Where the process's proportional set lies (KiB by kind of mapping): the
// main heap, glibc's thread arenas (64 MiB aligned), thread stacks (behind a
// guard page), other anonymous memory (the engine's allocators, caches),
// shared memory, and file-backed pages by file.
std::map<QString, long> pssByKind() {
    std::map<QString, long> kinds;
    QFile f(QStringLiteral("/proc/self/smaps"));
    if (!f.open(QIODevice::ReadOnly)) return kinds;
    QString kind;
    quint64 previousEnd = 0;
    bool previousGuard = false;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.isEmpty()) continue;
        if (!line.at(0) || !std::isupper(static_cast<unsigned char>(line.at(0)))) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            const QList<QByteArray> range = fields.value(0).split('-');
            const quint64 start = range.value(0).toULongLong(nullptr, 16), end = range.value(1).toULongLong(nullptr, 16);
            const QByteArray perms = fields.value(1);
            const QString path = fields.size() > 5 ? QString::fromLocal8Bit(fields.mid(5).join(' ')) : QString();
            if (path == QLatin1String("[heap]"))
                kind = QStringLiteral("heap");
            else if (path == QLatin1String("[stack]"))
                kind = QStringLiteral("stack (main)");
            else if (path.startsWith(QLatin1String("/dev/shm")) || path.startsWith(QLatin1String("/memfd:")))
                kind = QStringLiteral("shared memory");
            else if (path.startsWith(QLatin1Char('/')))
                kind = QStringLiteral("file ") + path.section(QLatin1Char('/'), -1);
            else if (!path.isEmpty())
                kind = path;
            else if (perms.startsWith("rw") && start % (64 << 20) == 0)
                kind = QStringLiteral("glibc arenas");
            else if (perms.startsWith("rw") && previousGuard && previousEnd == start)
                kind = QStringLiteral("thread stacks");
            else
                kind = QStringLiteral("anonymous");
            previousGuard = perms.startsWith("---") && path.isEmpty() && end - start <= (64 << 10);
            previousEnd = end;
        } else if (line.startsWith("Pss:")) {
            kinds[kind] += line.mid(4).trimmed().split(' ').first().toLong();
        }
    }
    return kinds;
}

QStringList threadNames() {
    QStringList names;
    for (const QString &tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        if (comm.open(QIODevice::ReadOnly)) names << QString::fromLocal8Bit(comm.readAll().trimmed());
    }
    names.sort();
    return names;
}

// On stderr: what the process holds after the pages were hidden beyond what
// it held before they were shown, by kind (KiB of PSS), and the threads added.
void printBreakdown(const std::map<QString, long> &before, const QStringList &threadsBefore) {
    const auto after = pssByKind();
    std::vector<std::pair<long, QString>> grown;
    std::map<QString, long> all = before;
    for (const auto &[k, v] : after)
        all[k];
    for (const auto &[k, v] : all) {
        const long was = before.count(k) ? before.at(k) : 0, now = after.count(k) ? after.at(k) : 0;
        if (std::abs(now - was) >= 512) grown.emplace_back(now - was, k);
    }
    std::sort(grown.rbegin(), grown.rend());
    for (const auto &[delta, k] : grown)
        std::fprintf(stderr, "breakdown %+8ld KiB  %s\n", delta, qPrintable(k));
    const struct mallinfo2 heap = ::mallinfo2();
    std::fprintf(stderr, "breakdown malloc: arena %zu KiB, mmapped %zu KiB, in use %zu KiB, free %zu KiB, arenas' top %zu KiB\n",
                 heap.arena >> 10, heap.hblkhd >> 10, heap.uordblks >> 10, heap.fordblks >> 10, heap.keepcost >> 10);
    QStringList added = threadNames();
    for (const QString &name : threadsBefore)
        added.removeOne(name);
    std::fprintf(stderr, "breakdown threads added (%lld): %s\n", static_cast<long long>(added.size()),
                 qPrintable(added.join(QStringLiteral(", "))));
}

Reading readNow() {
    return {procField(QStringLiteral("/proc/self/status"), "VmRSS"),
            procField(QStringLiteral("/proc/self/smaps_rollup"), "Pss"),
            procField(QStringLiteral("/proc/self/status"), "Threads"), descendantsPss()};
}

int measure(const QByteArray &mode, int hiddenSeconds) {
    const bool release = mode != "keep";
    SupportViewController1::setPagesOutOfProcess(mode == "release" || mode == "keep");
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
    const auto kindsBefore = pssByKind();
    const QStringList threadsBefore = threadNames();

    tab.selectPane(0);
    if (!vorlan::testing::spinUntil([&] { return tab.faqWebView() || tab.hostedFaqView(); }, std::chrono::seconds(10)))
        return 1;
    bool loaded = false;
    if (tab.faqWebView())
        QObject::connect(tab.faqWebView(), &QWebEngineView::loadFinished, [&loaded](bool ok) { loaded = ok; });
    else
        QObject::connect(tab.hostedFaqView(), &vorlan::support::HostedFaqView::loadFinished,
                         [&loaded](bool ok) { loaded = ok; });
    if (!vorlan::testing::spinUntil([&] { return loaded; }, std::chrono::seconds(60))) return 1;
    QTest::qWait(3000);
    const Reading open = readNow();

    tab.selectPane(1);
    QTest::qWait(hiddenSeconds * 1000);
    const Reading after = readNow();
    if (qEnvironmentVariableIsSet("VORLAN_BENCH_BREAKDOWN")) printBreakdown(kindsBefore, threadsBefore);
    for (const Reading &r : {before, open, after})
        std::cout << r.rss << ' ' << r.pss << ' ' << r.threads << ' ' << r.engine << ' ';
    std::cout << std::endl;
    return 0;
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


int drive(int rounds, int hidden, const QStringList &modes) {
    const QString self = QCoreApplication::applicationFilePath();
    // Per mode: 12 numbers per run (before, open, after × rss pss threads engine).
    std::map<QString, std::vector<std::vector<double>>> runs;
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < modes.size(); ++i) {
            const QString mode = modes[(round + i) % modes.size()];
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
    for (const QString &mode : modes) {
        const auto &r = runs[mode];
        std::printf("%s (min median max):\n", qPrintable(mode));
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
    if (qEnvironmentVariableIsEmpty("VORLAN_BUILD_DIR")) qputenv("VORLAN_BUILD_DIR", VORLAN_BINARY_DIR); // the pages' program
    vorlan::support::prepareWebEngine();
    QApplication app(argc, argv);
    if (argc > 3 && QByteArray(argv[1]) == "--measure")
        return measure(QByteArray(argv[2]), std::atoi(argv[3]));
    return drive(argc > 1 ? std::max(1, std::atoi(argv[1])) : 3, argc > 2 ? std::max(1, std::atoi(argv[2])) : 60,
                 QString::fromLatin1(argc > 3 ? argv[3] : "release,keep,inprocess").split(QLatin1Char(',')));
}
