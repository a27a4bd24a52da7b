// Memory of the app's side of a connection over many connect and disconnect
// cycles: the facade, the state listener and the Linux SDK dial the lab's
// OpenVPN server (the tunnel program in the lab's client namespace) and hang
// up, cycle after cycle. After each cycle it prints the resident and
// proportional set, the heap in use (live allocations, mallinfo2), the
// allocator's arenas, the threads, the live QObjects and the open
// descriptors; at the end, the growth per cycle after the warm-up (least
// squares) of each, and the classes of QObjects made after the warm-up that
// are still alive. Heap and QObjects tell live allocations apart from what
// the allocator keeps (fragmentation, arenas of short-lived threads). The
// lab, with its inventory service, runs in a child process, so none of its
// memory is counted. glibc's per-thread caches (tcache) keep freed chunks
// that count as in use and fill over the first few hundred cycles; run with
// GLIBC_TUNABLES=glibc.malloc.tcache_count=0 to see live growth alone.
// MODE: "app" (default) dials through the facade and the state listener as
// above; "sdk" through the SDK alone (its manager, a delegate that counts).
// PROTOCOL: "openvpn" (default) or "ikev2" (the lab's strongSwan responder).
// Root only; not a test.
// Usage: vpn_connect_cycles_bench TUNNEL_PROGRAM [CYCLES] [WARMUP] [RUNS] [MODE] [PROTOCOL]
// With RUNS > 1 each run is a fresh process of its own, and the slopes'
// minimum, median and maximum over the runs end the output.
#include "app/foundation/AppPreferences.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "app/inventory/model/Server.h"
#include "app/vpn/Kyrel.h"
#include "app/vpn/StateListener.h"
#include "platform/Heap.h"
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "sdk/linux/LinuxKyrelManager.h"
#include "testing/TestSupport.h"
#include "testing/vpnlab/LabSdk.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <mutex>
#include <unistd.h>
#include <unordered_set>
#include <vector>

// Qt's hook table: slots 3 and 4 are called as each QObject is made and destroyed.
extern "C" quintptr qtHookData[];

using namespace vorlan;

namespace {

// The SDK's own events, for the runs without the app's layer.
struct SdkEvents : sdk::KyrelManagerDelegate {
    std::atomic<int> connected{0}, disconnected{0}, failed{0};
    void kyrelManagerDidConnect(const std::optional<sdk::KyrelConnectionDetails> &) override { ++connected; }
    void kyrelManagerDidDisconnect(const std::optional<sdk::KyrelConnectionDetails> &) override { ++disconnected; }
    void kyrelManagerDialErrorReceived(const std::optional<Error> &e,
                                       const std::optional<sdk::KyrelConnectionDetails> &) override {
        std::fprintf(stderr, "dial error: %s\n", e ? qPrintable(e->message) : "?");
        ++failed;
    }
};

// --- live QObjects -----------------------------------------------------------------

std::mutex liveMutex;
std::unordered_set<QObject *> live;
std::unordered_set<QObject *> atWarmup;

void objectAdded(QObject *o) {
    std::lock_guard lock(liveMutex);
    live.insert(o);
}
void objectRemoved(QObject *o) {
    std::lock_guard lock(liveMutex);
    live.erase(o);
    atWarmup.erase(o);
}

void watchQObjects() {
    qtHookData[3] = reinterpret_cast<quintptr>(&objectAdded);
    qtHookData[4] = reinterpret_cast<quintptr>(&objectRemoved);
}

long liveQObjects() {
    std::lock_guard lock(liveMutex);
    return long(live.size());
}

void markWarmup() {
    std::lock_guard lock(liveMutex);
    atWarmup = live;
}

// Classes of the QObjects made after the warm-up and alive now (read while
// every thread is idle between cycles).
QMap<QByteArray, int> madeSinceWarmup() {
    std::lock_guard lock(liveMutex);
    QMap<QByteArray, int> classes;
    for (QObject *o : live)
        if (!atWarmup.count(o)) ++classes[o->metaObject()->className()];
    return classes;
}

// --- the process's memory ----------------------------------------------------------

// Arenas the allocator has made (the main one and one per thread it gave one).
long arenas() {
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    if (!out) return -1;
    malloc_info(0, out);
    std::fclose(out);
    const long count = long(QByteArray(text, qsizetype(size)).count("<heap nr="));
    std::free(text);
    return count;
}

// The anonymous resident KiB of the process by kind of mapping: the main arena ([heap]), the other
// threads' malloc arenas (anonymous mappings at a 64 MiB boundary, as glibc reserves them), thread
// stacks (8 MiB mappings, glibc's default, and [stack]) and every other anonymous mapping (large
// allocations, Qt's and the libraries' own).
QMap<QString, long> anonymousByKind() {
    QMap<QString, long> kinds;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly)) return kinds;
    QString kind;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.isEmpty() || fields[0].isEmpty()) continue;
        if (fields[0].contains('-') && !fields[0].endsWith(':')) { // a mapping's first line
            const QList<QByteArray> range = fields[0].split('-');
            const quint64 start = range.value(0).toULongLong(nullptr, 16), end = range.value(1).toULongLong(nullptr, 16);
            const QByteArray name = fields.size() > 5 ? fields[5] : QByteArray();
            if (name == "[heap]")
                kind = QStringLiteral("main arena");
            else if (name == "[stack]" || (name.isEmpty() && (end - start == 8u << 20 || end - start == (8u << 20) - 4096)))
                kind = QStringLiteral("thread stacks");
            else if (name.isEmpty() && (start & ((64u << 20) - 1)) == 0 && end - start <= (64u << 20))
                kind = QStringLiteral("other arenas");
            else
                kind = name.isEmpty() || name.startsWith('[') ? QStringLiteral("other anonymous") : QString();
        } else if (fields[0] == "Anonymous:" && !kind.isEmpty()) {
            kinds[kind] += fields.value(1).toLong();
        }
    }
    return kinds;
}

struct Sample {
    // KiB, or counts. The resident set's anonymous part (heap, arenas, stacks) apart from its pages of
    // files (code and data of the libraries as more of them is run), which are no growth of ours.
    // free: what the allocator holds in its arenas unused (after malloc_trim, its pages may be given back).
    double rss = 0, pss = 0, anon = 0, file = 0, heap = 0, free = 0, arenas = 0, threads = 0, qobjects = 0, fds = 0;
};

long openDescriptors() {
    return long(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

Sample sample() {
    const struct mallinfo2 info = mallinfo2();
    Sample s;
    s.rss = double(testing::procField("/proc/self/status", "VmRSS"));
    s.pss = double(testing::procField("/proc/self/smaps_rollup", "Pss"));
    s.anon = double(testing::procField("/proc/self/status", "RssAnon"));
    s.file = double(testing::procField("/proc/self/status", "RssFile"));
    s.heap = double(info.uordblks + info.hblkhd) / 1024.0;
    s.free = double(info.fordblks) / 1024.0;
    s.arenas = double(arenas());
    s.threads = double(testing::procField("/proc/self/status", "Threads"));
    s.qobjects = double(liveQObjects());
    s.fds = double(openDescriptors());
    return s;
}

// Least-squares slope of `values` from index `first` on.
double slope(const std::vector<Sample> &samples, int first, double Sample::*field) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = std::max(0, first); i < int(samples.size()); ++i) {
        const double y = samples[size_t(i)].*field;
        n += 1;
        sx += i;
        sy += y;
        sxx += double(i) * i;
        sxy += double(i) * y;
    }
    return n > 1 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0;
}

bool spin(const std::function<bool()> &done, int seconds) {
    QDeadlineTimer deadline(seconds * 1000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

struct Slopes {
    const char *name;
    double Sample::*field;
};
const Slopes kSlopes[] = {{"rss", &Sample::rss},         {"pss", &Sample::pss},
                          {"anon", &Sample::anon},       {"file", &Sample::file},
                          {"heap", &Sample::heap},       {"free", &Sample::free},
                          {"arenas", &Sample::arenas},
                          {"threads", &Sample::threads}, {"qobjects", &Sample::qobjects},
                          {"fds", &Sample::fds}};

// Runs the bench `runs` times, each in a process of its own, and summarises
// the slope lines ("slope NAME VALUE") they print.
int repeat(const QStringList &arguments, int runs) {
    QMap<QString, std::vector<double>> slopes;
    for (int run = 1; run <= runs; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), arguments);
        static const QRegularExpression slopeLine(QStringLiteral("^slope (\\S+) (\\S+)$"));
        QByteArray pending;
        while (child.state() != QProcess::NotRunning || child.bytesAvailable()) {
            child.waitForReadyRead(1000);
            pending += child.readAll();
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(pending.left(end));
                pending.remove(0, end + 1);
                std::printf("run %d: %s\n", run, qPrintable(line));
                std::fflush(stdout);
                if (const auto m = slopeLine.match(line); m.hasMatch())
                    slopes[m.captured(1)].push_back(m.captured(2).toDouble());
            }
        }
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            std::fprintf(stderr, "run %d failed\n", run);
            return 1;
        }
    }
    std::printf("over %d runs, growth per cycle after the warm-up (min / median / max):\n", runs);
    for (const Slopes &s : kSlopes) {
        std::vector<double> v = slopes.value(QString::fromLatin1(s.name));
        if (v.empty()) continue;
        std::sort(v.begin(), v.end());
        std::printf("  %-8s %8.2f / %8.2f / %8.2f%s\n", s.name, v.front(), testing::median(v), v.back(),
                    s.field == &Sample::rss || s.field == &Sample::pss || s.field == &Sample::anon ||
                                s.field == &Sample::file || s.field == &Sample::heap || s.field == &Sample::free
                            ? " KiB"
                                                                                                  : "");
    }
    return 0;
}

// The lab (namespaces, servers, the inventory service) runs in a process of
// its own, so that only the app's side is measured: it prints the SDK's
// settings on one line and ends, cleaning up, when its input closes.
int runLab(const QString &tunnelProgram, bool ikev2) {
    testing::LabSdkOptions options;
    options.tunnelProgram = tunnelProgram;
    options.ikev2Server = ikev2;
    auto made = testing::LabSdk::create(options);
    if (!made) {
        std::fprintf(stderr, "no lab: %s\n", qPrintable(made.error().message));
        return 1;
    }
    const sdk::LinuxSdkSettings &settings = made.value()->settings();
    std::printf("lab %s %s %s\n", qPrintable(settings.inventoryURL), settings.inventoryCaPem.toBase64().constData(),
                settings.launcherPrefix.join(QLatin1Char('\n')).toUtf8().toBase64().constData());
    std::fflush(stdout);
    // The event loop runs meanwhile: the lab reads what its servers print.
    return testing::runUntilInputCloses();
}

std::optional<sdk::LinuxSdkSettings> startLab(QProcess &lab, const QString &tunnelProgram, bool ikev2) {
    const QList<QByteArray> fields = testing::startHelperProcess(
        lab, {QStringLiteral("--lab"), tunnelProgram, ikev2 ? QStringLiteral("ikev2") : QStringLiteral("openvpn")},
        "lab");
    if (fields.size() != 3) {
        std::fprintf(stderr, "the lab did not start\n");
        return std::nullopt;
    }
    sdk::LinuxSdkSettings settings;
    settings.inventoryURL = QString::fromUtf8(fields[0]);
    settings.inventoryCaPem = QByteArray::fromBase64(fields[1]);
    settings.launcherPrefix = QString::fromUtf8(QByteArray::fromBase64(fields[2])).split(QLatin1Char('\n'));
    settings.tunnelProgram = tunnelProgram;
    settings.elevate = false;
    settings.openvpnTimeoutSeconds = 15;
    return settings;
}

} // namespace

int main(int argc, char **argv) {
    // The allocator as the app sets it up; VORLAN_BENCH_GLIBC_ARENAS=1 keeps glibc's own arenas, for the
    // run beside it.
    platform::keepLargeBlocksMapped();
    if (!qEnvironmentVariableIsSet("VORLAN_BENCH_GLIBC_ARENAS")) platform::limitArenas();
    watchQObjects();
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--lab") == 0)
        return runLab(QString::fromLocal8Bit(argv[2]), qstrcmp(argv[3], "ikev2") == 0);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TUNNEL_PROGRAM [CYCLES] [WARMUP] [RUNS] [app|sdk] [openvpn|ikev2]\n",
                     argv[0]);
        return 2;
    }
    const int cycles = argc > 2 ? std::atoi(argv[2]) : 300;
    const int warmup = argc > 3 ? std::atoi(argv[3]) : 30;
    const int runs = argc > 4 ? std::atoi(argv[4]) : 1;
    const QString mode = argc > 5 ? QString::fromLocal8Bit(argv[5]) : QStringLiteral("app");
    const QString protocol = argc > 6 ? QString::fromLocal8Bit(argv[6]) : QStringLiteral("openvpn");
    const bool sdkAlone = mode == QLatin1String("sdk"), ikev2 = protocol == QLatin1String("ikev2");
    if ((!sdkAlone && mode != QLatin1String("app")) || (!ikev2 && protocol != QLatin1String("openvpn"))) {
        std::fprintf(stderr, "mode: app or sdk; protocol: openvpn or ikev2\n");
        return 2;
    }
    if (runs > 1)
        return repeat({QString::fromLocal8Bit(argv[1]), QString::number(cycles), QString::number(warmup),
                       QStringLiteral("1"), mode, protocol},
                      runs);
    std::printf("mode %s, protocol %s\n", qPrintable(mode), qPrintable(protocol));

    auto defaults = platform::UserDefaults::inMemory();
    platform::UserDefaults::setStandard(defaults);
    platform::KeychainBackend::setShared(platform::KeychainBackend::inMemory());
    defaults->setString(QString::fromLatin1(foundation::UserKeys::kVpnUsername), QStringLiteral("alice"));
    foundation::User(defaults).setStatus(foundation::User::Status::Active);

    QProcess labProcess;
    const auto lab = startLab(labProcess, QString::fromLocal8Bit(argv[1]), ikev2);
    if (!lab) return 1;
    const auto manager = sdk::LinuxKyrelManager::make(testing::LabSdk::configuration(), *lab);
    manager->setKyrelCredential(
        sdk::KyrelCredential::initWithUsername(testing::LabSdk::kUser, testing::LabSdk::kPassword));
    auto preserved = std::make_shared<foundation::PreservedPreferences>(defaults);
    if (ikev2) {
        preserved->setAutomaticProtocol(false);
        preserved->setSelectedProtocol(foundation::VPNProtocol::IKEv2);
    }
    auto appPreferences = std::make_shared<foundation::AppPreferences>(defaults);
    vpn::VpnSeams seams = vpn::VpnSeams::standard();
    seams.sharedManager = [manager] { return manager; };
    seams.networkReachable = [] { return true; };
    seams.firewall = nullptr;
    seams.fetchRecommendedLocation = [] {};
    seams.addToRecents = [](const inventory::ServerPtr &) {};
    auto listener = std::make_shared<vpn::StateListener>(appPreferences, nullptr, preserved, false,
                                                         &vpn::Kyrel::stateChangeHandler,
                                                         &vpn::StateListener::handlePacketsTransmitted, seams);
    const auto sdkEvents = std::make_shared<SdkEvents>();
    if (sdkAlone) {
        manager->setDelegate(sdkEvents);
    } else {
        manager->setDelegate(listener);
        manager->setStateDidChangedHandler(&vpn::Kyrel::stateChangeHandler);
        manager->setOnPacketsTransmitted(&vpn::StateListener::handlePacketsTransmitted);
    }

    std::atomic<int> connected{0}, disconnected{0}, failed{0};
    const platform::ObserverToken token = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(vpn::notifications::kVPNState), [&](const platform::Notification &n) {
            const auto *info = n.objectAs<vpn::ConnectionInfo>();
            if (!info) return;
            if (info->state == vpn::KyrelConnectionState::Connected) ++connected;
            if (info->state == vpn::KyrelConnectionState::Disconnected) ++disconnected;
            if (info->state == vpn::KyrelConnectionState::UnableToConnect) {
                std::fprintf(stderr, "unable to connect: %lld %s\n", info->error ? (long long)info->error->code : 0LL,
                             info->error ? qPrintable(info->error->message.value_or(QString())) : "");
                ++failed;
            }
        });

    auto germany = inventory::Server::make("DE", inventory::ServerType::Country, "DE", "Germany");
    foundation::LastConnection record;
    record.connectionInitiatedBy = vpn::rawValue(vpn::ConnectionInitiatedBy::User);
    record.server = germany;
    std::vector<Sample> samples;
    QMap<QString, long> anonymousAtWarmup;
    QElapsedTimer clock;
    clock.start();
    std::printf("cycle rss_kib pss_kib anon_kib file_kib heap_kib free_kib arenas threads qobjects fds\n");
    // A dial the loaded machine lets fail is made again; three in a row end the run.
    auto connectOnce = [&] {
        for (int attempt = 1; attempt <= 3; ++attempt) {
            const int up = connected + sdkEvents->connected, down = failed + sdkEvents->failed;
            if (sdkAlone) {
                sdk::KyrelCountry country;
                country.country = QStringLiteral("DE");
                auto properties = sdk::KyrelProperties::initWithCountry(country, std::nullopt);
                properties.setProtocol(sdk::KyrelProtocol::withProtocol(
                    QLatin1String(ikev2 ? sdk::ProtocolText::kIKEv2 : sdk::ProtocolText::kUDP)));
                properties.setEnableProtocolSwitch(false);
                manager->connectWithProperties(properties, nullptr, nullptr);
            } else {
                std::make_shared<vpn::Kyrel>(manager, nullptr, foundation::User(defaults), appPreferences, nullptr,
                                             preserved, nullptr, seams)
                    ->connectToCountry(*germany, record, true, [](std::optional<Error>) {});
            }
            spin([&] { return connected + sdkEvents->connected > up || failed + sdkEvents->failed > down; }, 60);
            if (connected + sdkEvents->connected > up) return true;
            std::fprintf(stderr, "the dial failed (attempt %d)\n", attempt);
            spin([&] { return manager->getCurrentVPNStatus() == sdk::StatusDisconnected; }, 20);
            QDeadlineTimer pause(5000); // what disturbed the lab may pass
            spin([&] { return pause.hasExpired(); }, 6);
        }
        return false;
    };
    bool ok = true;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const int down = disconnected + sdkEvents->disconnected;
        if (!connectOnce()) {
            std::fprintf(stderr, "cycle %d: not connected\n", cycle + 1);
            ok = false;
            break;
        }
        manager->disconnectVPN();
        if (!spin([&] {
                return disconnected + sdkEvents->disconnected > down &&
                       manager->getCurrentVPNStatus() == sdk::StatusDisconnected;
            },
                  20)) {
            std::fprintf(stderr, "cycle %d: not disconnected\n", cycle + 1);
            ok = false;
            break;
        }
        // Replies still on their way and objects deleted later settle first.
        QDeadlineTimer settle(300);
        spin([&] { return settle.hasExpired(); }, 1);
        malloc_trim(0); // what the allocator keeps but no one uses is no growth
        samples.push_back(sample());
        const Sample &s = samples.back();
        std::printf("%d %.0f %.0f %.0f %.0f %.1f %.1f %.0f %.0f %.0f %.0f\n", cycle + 1, s.rss, s.pss, s.anon,
                    s.file, s.heap, s.free, s.arenas, s.threads, s.qobjects, s.fds);
        std::fflush(stdout);
        if (cycle + 1 == warmup) {
            markWarmup();
            anonymousAtWarmup = anonymousByKind();
        }
    }
    auto endLab = [&] {
        manager->setDelegate(nullptr);
        labProcess.closeWriteChannel(); // the lab ends and cleans up
        labProcess.waitForFinished(60000);
    };
    if (!ok || samples.size() < 2) {
        endLab();
        return 1;
    }
    const int first = std::min(warmup, int(samples.size()) - 2);
    std::printf("cycles %d (warm-up %d) in %.0f s; rss after warm-up %.0f KiB, at the end %.0f KiB\n", cycles,
                warmup, clock.elapsed() / 1000.0, samples[size_t(std::max(0, first))].rss, samples.back().rss);
    for (const Slopes &s : kSlopes)
        std::printf("slope %s %.3f\n", s.name, slope(samples, first, s.field));
    const QMap<QString, long> anonymousAtEnd = anonymousByKind();
    for (auto it = anonymousAtEnd.begin(); it != anonymousAtEnd.end(); ++it)
        std::printf("anonymous KiB in %s: %ld after the warm-up, %ld at the end (%+.2f per cycle)\n",
                    qPrintable(it.key()), anonymousAtWarmup.value(it.key()), it.value(),
                    double(it.value() - anonymousAtWarmup.value(it.key())) / std::max(1, cycles - warmup));
    const QMap<QByteArray, int> classes = madeSinceWarmup();
    for (auto it = classes.begin(); it != classes.end(); ++it)
        std::printf("alive since the warm-up: %d %s\n", it.value(), it.key().constData());
    endLab();
    return 0;
}
