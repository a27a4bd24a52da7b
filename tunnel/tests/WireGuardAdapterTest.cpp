// Which device carries WireGuard: the kernel's where ip can make one (then
// wg sets and reads it, the key on its input), wireguard-go where it cannot;
// the kernel path's commands, its failures and its teardown, against
// scripted ip and wg answers.
#include "tunnel/wireguard/WireGuardAdapter.h"
#include "tunnel/wireguard/WireGuardTools.h"

#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlan::tunnel::wireguard {
namespace {

// Each key is 32 raw bytes of one letter, so the two cannot be mistaken for each other. In base64
// each takes 44 characters, the form the configuration, the setconf text and the dump use.
const QByteArray kOurKey = QByteArray(32, 'a'), kServerKey = QByteArray(32, 'b');
const QString kWg = QStringLiteral("/usr/bin/wg");

// Answers each program by its first words; records every call with its input.
class ScriptedTools : public ToolRunner {
public:
    // The call is recorded before an answer is looked up, so a command scripted to fail still
    // shows in calls. A command that matches no prefix succeeds with exit code 0 and empty output,
    // so a test scripts only the answers it cares about.
    CommandResult run(const QStringList &argv, const QByteArray &input) override {
        calls.push_back({argv, input});
        // For ip the first three words name the action, as in "ip link add". For wg the third word
        // is the device, whose name the adapter picks, so scripts give just the start, such as
        // "/usr/bin/wg show", and startsWith does the matching.
        const QString words = argv.mid(0, 3).join(QLatin1Char(' '));
        for (const auto &[prefix, answer] : answers)
            if (words.startsWith(prefix)) return answer;
        return {true, 0, {}};
    }
    struct Call {
        QStringList argv;
        QByteArray input;
    };
    std::vector<Call> calls;
    // Searched from the front, and the first prefix that matches wins, so a narrower prefix has to
    // stand before a wider one.
    std::vector<std::pair<QString, CommandResult>> answers;
    // Cutting each call to three words leaves the device name out of the ip commands, so tests can
    // compare them with fixed text such as "ip link del". A wg command keeps its device name here.
    QStringList programs() const {
        QStringList out;
        for (const Call &c : calls)
            out << c.argv.mid(0, 3).join(QLatin1Char(' '));
        return out;
    }
};

class Recorder : public OpenVPNClientDelegate {
public:
    // The completion runs before this method returns and carries no error. The connection can
    // therefore finish inside connect(), and the tests check events and errors right after that
    // call without running an event loop.
    void configureTunnel(const std::optional<TunnelNetworkSettings> &settings,
                         SettingsCompletion completion) override {
        configured = settings;
        completion(std::nullopt);
    }
    void handleError(const ProviderError &error) override { errors.push_back(error); }
    void handleEvent(const QString &event, const QString &) override { events << event; }
    void handleClockTick() override {}
    void handleLogMessage(const QString &line) override { logs << line; }

    // Stays empty until the adapter asks for settings, which lets a test tell a tunnel that was
    // configured from one that was not.
    std::optional<TunnelNetworkSettings> configured;
    std::vector<ProviderError> errors;
    QStringList events, logs;
};

// The text holds an IPv4 address only, though the allowed IPs cover both families, and it names
// neither a mark nor a keepalive. Those two must therefore come from the adapter wherever they
// turn up. The endpoint can be swapped to try an IPv6 one.
OpenVPNConfiguration configuration(const QByteArray &endpoint = "198.19.0.1:51820") {
    OpenVPNConfiguration c;
    c.fileContent = "[Interface]\nPrivateKey = " + kOurKey.toBase64() +
                    "\nAddress = 10.94.0.2/32\nDNS = 10.94.0.1\n" +
                    "[Peer]\nPublicKey = " + kServerKey.toBase64() + "\nEndpoint = " + endpoint +
                    "\nAllowedIPs = 0.0.0.0/0, ::/0\n";
    return c;
}

// A peer that has shaken hands: the interface's line, then the peer's.
const QByteArray kDumpConnected = kOurKey.toBase64() + '\t' + kServerKey.toBase64() + "\t40000\t0x564c\n" +
                                  kServerKey.toBase64() +
                                  "\t(none)\t198.19.0.1:51820\t0.0.0.0/0,::/0\t1700000000\t92\t148\t25\n";

// The adapter holds a plain pointer to the recorder. Members are destroyed in reverse order, so
// with the adapter declared last it goes first, while the recorder and the tools it may still call
// are alive. Keep this order.
struct AdapterRun {
    std::shared_ptr<ScriptedTools> tools = std::make_shared<ScriptedTools>();
    Recorder recorder;
    std::unique_ptr<WireGuardAdapter> adapter;

    // The default wireguard-go path names no program, so a run that falls back to userspace ends
    // in an error instead of starting a real process. An empty wg path stands for a system without
    // wg.
    explicit AdapterRun(QString wg = kWg, QString wireguardGo = QStringLiteral("/nonexistent/wireguard-go")) {
        adapter = std::make_unique<WireGuardAdapter>(WireGuardAdapter::Options{
            std::move(wireguardGo), std::move(wg), tools, std::chrono::milliseconds(1000)});
        adapter->setDelegate(&recorder);
    }
};

TEST(WireGuardAdapterPath, TheKernelsDeviceWhereIpMakesOneSetByWgFromItsInputAndDeletedAtTheEnd) {
    AdapterRun run;
    // Only the dump needs a scripted answer, since ip link add and wg setconf succeed by default.
    // Its peer line has a handshake time other than 0, which is what lets this connection reach
    // CONNECTED.
    run.tools->answers = {{kWg + " show", {true, 0, kDumpConnected}}};
    ASSERT_FALSE(run.adapter->applyConfiguration(configuration()));
    run.adapter->connect();
    ASSERT_TRUE(run.recorder.errors.empty()) << run.recorder.errors.front().error.message.toStdString();
    EXPECT_TRUE(run.adapter->inKernel());
    const QString device = run.adapter->device();
    EXPECT_TRUE(device.startsWith("tunwg"));
    // One call each to make the device, set it and read it. The calls are checked by index below,
    // so the size has to be asserted first.
    ASSERT_EQ(run.tools->calls.size(), 3u);
    EXPECT_EQ(run.tools->calls[0].argv,
              (QStringList{"ip", "link", "add", "dev", device, "type", "wireguard"}));
    // wg reads its configuration from a file path. Naming /dev/stdin lets the private key travel
    // on the input, with no file on disk and no key among the arguments.
    EXPECT_EQ(run.tools->calls[1].argv, (QStringList{kWg, "setconf", device, "/dev/stdin"}));
    // The whole text is compared. Address and DNS are left out, as wg setconf does not take them;
    // they reach the delegate as network settings instead. FwMark and PersistentKeepalive are
    // added although the configuration has neither. The mark 22092 is the 0x564c of the scripted
    // dump, in decimal.
    EXPECT_EQ(run.tools->calls[1].input,
              "[Interface]\nPrivateKey = " + kOurKey.toBase64() +
                  "\nFwMark = 22092\n\n[Peer]\nPublicKey = " + kServerKey.toBase64() +
                  "\nEndpoint = 198.19.0.1:51820\nPersistentKeepalive = 25\n"
                  "AllowedIPs = 0.0.0.0/0, ::/0\n");
    // Command lines can be read by other users of the machine through the process list, so no
    // argument of any call may hold the key.
    for (const auto &call : run.tools->calls)
        EXPECT_FALSE(call.argv.join(' ').contains(kOurKey.toBase64())) << "the key on a command line";
    EXPECT_EQ(run.tools->calls[2].argv, (QStringList{kWg, "show", device, "dump"}));
    EXPECT_EQ(run.recorder.events, (QStringList{"CONNECTING", "CONNECTED"}));
    ASSERT_TRUE(run.recorder.configured);
    // The settings must name the very device the adapter made, or addresses and routes would go to
    // another interface.
    EXPECT_EQ(run.recorder.configured->interfaceName, device);

    run.adapter->disconnect();
    EXPECT_EQ(run.tools->calls.back().argv, (QStringList{"ip", "link", "del", "dev", device}));
    EXPECT_EQ(run.recorder.events.last(), "DISCONNECTED");
    EXPECT_FALSE(run.adapter->inKernel());
    // disconnect() has already deleted the device. The destructor must see that and run nothing
    // more, so the count taken here has to hold after the reset.
    const size_t calls = run.tools->calls.size();
    run.adapter.reset();
    EXPECT_EQ(run.tools->calls.size(), calls) << "the device was deleted twice";
}

// The program makes the device before its start request is read; the
// connection takes it on, and a try ahead that failed is made again and told.
TEST(WireGuardAdapterPath, ADeviceMadeAheadIsTakenOnByTheConnection) {
    for (const bool kernel : {true, false}) {
        SCOPED_TRACE(kernel ? "the kernel's device" : "no kernel WireGuard, no wireguard-go");
        AdapterRun run;
        // prestart() has to work with no delegate set, since it runs before there is anyone to
        // report to.
        run.adapter->setDelegate(nullptr); // none listens yet
        if (kernel)
            run.tools->answers = {{kWg + " show", {true, 0, kDumpConnected}}};
        else
            run.tools->answers = {{"ip link add", {true, 2, "Error: Unknown device type.\n"}}};
        run.adapter->prestart();
        // Making the device needs no configuration, so nothing but ip link add may run yet; keys
        // and peer are unknown at this point.
        EXPECT_EQ(run.tools->programs(), QStringList{"ip link add"});
        run.adapter->setDelegate(&run.recorder);
        ASSERT_FALSE(run.adapter->applyConfiguration(configuration()));
        run.adapter->connect();
        if (kernel) {
            EXPECT_TRUE(run.recorder.errors.empty());
            // The three are the add from prestart(), then setconf and show from connect(). A
            // second add would make it four.
            EXPECT_EQ(run.tools->calls.size(), 3u) << "the device was made twice";
            EXPECT_EQ(run.recorder.events, (QStringList{"CONNECTING", "CONNECTED"}));
        } else {
            // A failed try is not remembered as final: connect() runs ip link add once more before
            // it turns to wireguard-go.
            EXPECT_EQ(run.tools->programs(), (QStringList{"ip link add", "ip link add"}));
            // Exactly one line, because the first failure happened with no delegate to hear it and
            // the second must be told. The tool's message is quoted without its closing newline.
            EXPECT_EQ(run.recorder.logs.count(
                          "No kernel WireGuard device (Error: Unknown device type.): wireguard-go runs it"),
                      1)
                << run.recorder.logs.join('\n').toStdString();
            ASSERT_EQ(run.recorder.errors.size(), 1u);
        }
    }
}

TEST(WireGuardAdapterPath, WireguardGoWhereTheKernelHasNoWireGuardOrWgIsMissing) {
    for (const bool wgMissing : {false, true}) {
        SCOPED_TRACE(wgMissing ? "no wg" : "ip: Unknown device type");
        // Without wg a kernel device could not be given its key, so the adapter must not even try
        // to make one: the list of programs expected below is empty in that case.
        AdapterRun run(wgMissing ? QString() : kWg);
        run.tools->answers = {{"ip link add", {true, 2, "Error: Unknown device type.\n"}}};
        ASSERT_FALSE(run.adapter->applyConfiguration(configuration()));
        run.adapter->connect();
        EXPECT_FALSE(run.adapter->inKernel());
        EXPECT_EQ(run.tools->programs(), wgMissing ? QStringList{} : QStringList{"ip link add"});
        if (!wgMissing)
            EXPECT_TRUE(run.recorder.logs.contains(
                "No kernel WireGuard device (Error: Unknown device type.): wireguard-go runs it"))
                << run.recorder.logs.join('\n').toStdString();
        // Here wireguard-go cannot start (or its socket folder is root's): the
        // failure is the userspace path's, nothing of the kernel's is undone.
        ASSERT_EQ(run.recorder.errors.size(), 1u);
        const QString detail =
            run.recorder.errors[0].userInfo.value(kOpenVPNAdapterErrorMessageKey).toString();
        EXPECT_TRUE(detail.contains("wireguard-go") || detail.contains(kSocketDirectory))
            << detail.toStdString();
        EXPECT_FALSE(run.tools->programs().contains("ip link del"));
    }
}

TEST(WireGuardAdapterPath, KernelPathFailuresAreFatalNeverQuoteTheKeyAndDeleteTheDevice) {
    struct Case {
        const char *what;
        // The start of the one command that fails. All others get the default success, so the
        // device exists by then and each case breaks at a single step.
        QString failing;
        CommandResult answer;
        WireGuardAdapterError code;
        QStringList events;
    };
    // The first answer repeats the private key in its error text, to prove that the adapter keeps
    // it out of its report. The last one exits with 0 but lists no peer, so a dump that cannot be
    // used counts as a failure just like a command that fails.
    const Case cases[] = {
        {"wg refuses the configuration",
         kWg + " setconf",
         {true, 1, "Key is not the correct length or format: `" + kOurKey.toBase64() + "'\n"},
         WireGuardAdapterError::TunnelSetupFailed,
         {"CONNECTING"}},
        {"the device goes while connecting",
         kWg + " show",
         {true, 1, "Unable to access interface: No such device\n"},
         WireGuardAdapterError::ClientStopped,
         {"CONNECTING"}},
        {"no peer in the dump",
         kWg + " show",
         {true, 0, kOurKey.toBase64() + "\tx\t0\toff\n"},
         WireGuardAdapterError::ClientStopped,
         {"CONNECTING"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AdapterRun run;
        run.tools->answers = {{c.failing, c.answer}};
        ASSERT_FALSE(run.adapter->applyConfiguration(configuration()));
        run.adapter->connect();
        ASSERT_EQ(run.recorder.errors.size(), 1u);
        EXPECT_EQ(run.recorder.errors[0].error.code, int(c.code));
        EXPECT_TRUE(run.recorder.errors[0].userInfo.value(kOpenVPNAdapterErrorFatalKey).toBool());
        const QString detail =
            run.recorder.errors[0].userInfo.value(kOpenVPNAdapterErrorMessageKey).toString();
        // The tool's output may be passed on in the detail, but not with the key in it.
        EXPECT_FALSE(detail.contains(kOurKey.toBase64())) << detail.toStdString();
        EXPECT_EQ(run.recorder.events, c.events);
        // The adapter is still alive here, so the deletion belongs to the failure itself and does
        // not wait for the destructor. It must be the last command and happen once.
        EXPECT_EQ(run.tools->programs().last(), "ip link del");
        EXPECT_EQ(run.tools->programs().count("ip link del"), 1);
    }
}

TEST(WireGuardTools, SetconfCarriesAnIPv6EndpointAndTheDumpGivesTheFirstPeersFigures) {
    const auto parsed = parseWireGuardConfig(configuration("[2001:db8::1]:443").fileContent);
    ASSERT_TRUE(parsed);
    // A mark of 7 instead of the usual 22092 shows that the argument is what gets written.
    EXPECT_TRUE(setconfText(parsed.value(), 7).contains("\nFwMark = 7\n"));
    EXPECT_TRUE(setconfText(parsed.value(), 7).contains("\nEndpoint = [2001:db8::1]:443\n"));

    // A second peer with figures 5 and 6 follows the first. The result must stay 92 and 148,
    // neither overwritten nor summed to 97 and 154.
    const auto status =
        parseDump(kDumpConnected + kOurKey.toBase64() + "\t(none)\t(none)\t(none)\t0\t5\t6\toff\n");
    ASSERT_TRUE(status) << status.error().message.toStdString();
    EXPECT_EQ(status.value().lastHandshakeSeconds, 1700000000);
    EXPECT_EQ(status.value().rxBytes, 92u);
    EXPECT_EQ(status.value().txBytes, 148u);
    // A peer that has not shaken hands yet has time 0 while bytes have already gone out. That is a
    // valid dump to keep polling on, not an error.
    const QByteArray fresh = kOurKey.toBase64() + "\t" + kServerKey.toBase64() + "\t0\toff\n" +
                             kServerKey.toBase64() + "\t(none)\t198.19.0.1:51820\t0.0.0.0/0\t0\t0\t296\t25\n";
    ASSERT_TRUE(parseDump(fresh));
    EXPECT_EQ(parseDump(fresh).value().lastHandshakeSeconds, 0);
    EXPECT_FALSE(parseDump({}));
    EXPECT_FALSE(parseDump(kOurKey.toBase64() + "\tx\t0\toff\n")) << "no peer";
    // replace() changes the array it is called on, so it works on a copy of the shared constant.
    EXPECT_FALSE(parseDump(QByteArray(kDumpConnected).replace("\t92\t", "\tmany\t")))
        << "a figure that is none";
}

} // namespace
} // namespace vorlan::tunnel::wireguard

namespace vorlan::tunnel::wireguard {
namespace {

// The folder every tunnel's socket is bound in: one a user made or may write
// would let her end, answer or read another user's tunnel.
TEST(WireGuardSocketFolder, OnlyARootFolderNoOneElseWritesIsUsedAndOnlyRootMakesAMissingOne) {
    // Handing a folder to user 1000 takes root, and so does making one that belongs to root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folders their owners";
    struct Case {
        const char *name;
        std::function<void(const char *)> make; // empty: missing
        bool mayCreate;
        const char *problem; // a part of the refusal, or nullptr
    };
    // Returns the maker for later use, so mode and owner are captured by value; references to the
    // parameters would dangle by the time a case runs it.
    auto folderOf = [](mode_t mode, uid_t owner) {
        return [mode, owner](const char *p) {
            ASSERT_EQ(::mkdir(p, 0700), 0);
            // mkdir() masks its mode: under a umask of 022, asking for 0775 would give 0755 and
            // the group-writable case would test nothing. chmod() sets the bits exactly.
            ASSERT_EQ(::chmod(p, mode), 0); // past the umask
            ASSERT_EQ(::chown(p, owner, owner), 0);
        };
    };
    // mayCreate covers a missing folder only. The folder of user 1000 and the link are refused
    // even with it set, so an existing path is not taken over or mended. The sticky bit does not
    // help either: 01777 still lets others write.
    const Case cases[] = {
        {"root's, 0755", folderOf(0755, 0), false, nullptr},
        {"root's, 0700", folderOf(0700, 0), false, nullptr},
        {"missing, for a user", {}, false, "is missing"},
        {"missing, for root", {}, true, nullptr},
        {"made by user 1000", folderOf(0755, 1000), true, "belongs to user 1000"},
        {"root's, writable by its group", folderOf(0775, 0), false, "written by others"},
        {"root's, sticky and writable by all", folderOf(01777, 0), false, "written by others"},
        {"a link to root's folder", [](const char *p) { ASSERT_EQ(::symlink("/", p), 0); }, true, "not a folder"},
        {"a file", [](const char *p) { ::close(::open(p, O_CREAT | O_WRONLY, 0644)); }, false, "not a folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so that "missing" is really missing and no earlier folder
        // is left in the way.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("wireguard"));
        if (c.make) c.make(QFile::encodeName(folder).constData());
        const auto problem = socketFolderProblem(folder, c.mayCreate);
        if (!c.problem) {
            EXPECT_FALSE(problem) << problem->toStdString();
            // An accepted folder must exist afterwards, which for the missing one proves that it
            // was made. lstat() looks at the path itself rather than at a link's target.
            struct stat info {};
            ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
            EXPECT_EQ(info.st_uid, 0u);
            // 022 holds the write bits of group and others: 0755 leaves 0, while 0775 would leave
            // 020.
            EXPECT_FALSE(info.st_mode & 022);
        } else {
            ASSERT_TRUE(problem);
            EXPECT_TRUE(problem->contains(QLatin1String(c.problem))) << problem->toStdString();
        }
    }
}

} // namespace
} // namespace vorlan::tunnel::wireguard
