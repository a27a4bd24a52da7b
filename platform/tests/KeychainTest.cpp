/*
 * Exercises secret storage at two levels: backends, which store by service and account, and the
 * Keychain wrapper, which puts a prefix before the name and passes the call on. One shared routine
 * takes an item through its whole life and runs against both the in-memory store and the real
 * Secret Service. A failing stub together with a log capture shows what the wrapper reports and
 * logs on errors. The case without a session bus needs a changed environment, so the test binary
 * starts itself again as a child and the parent reads the child's printed result and searches its
 * home directory for files.
 */
#include "platform/Keychain.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using vorlan::platform::Keychain;
using vorlan::platform::KeychainBackend;
using vorlan::platform::KeychainError;
using vorlan::platform::KeychainResult;
using Code = KeychainError::Code;

namespace {

// Turns a missing error into "ok" and a present one into its code's name. The child probe prints
// these words and the parent test searches for them literally, so a changed spelling has to be
// changed in both places.
const char *codeName(const std::optional<KeychainError> &error) {
    if (!error) return "ok";
    switch (error->code) {
    case Code::NotFound:
        return "NotFound";
    case Code::NoBackend:
        return "NoBackend";
    case Code::AccessDenied:
        return "AccessDenied";
    // Leaves the switch for the return below, which also catches a value outside the enum. Without
    // a default label, compilers that check enum switches can warn when a new code is not handled
    // here.
    case Code::Other:
        break;
    }
    return "Other";
}

// Account names of our own, so runs never meet each other's items.
QString uniqueAccount(const char *what) {
    // Atomic because the worker threads below call this at the same time. Process id and time keep
    // runs apart; the counter keeps apart two calls that fall in the same millisecond.
    static std::atomic<int> counter{0};
    return QStringLiteral("test.%1.%2.%3.%4")
        .arg(QLatin1String(what))
        .arg(QCoreApplication::applicationPid())
        .arg(QDateTime::currentMSecsSinceEpoch())
        .arg(counter++);
}

// Returns the reason instead of skipping here, because GTEST_SKIP returns from the function it
// stands in and would leave the calling test running. An empty result means the test may go on.
QString secretServiceSkipReason() {
    if (qEnvironmentVariableIsEmpty("VORLAN_SECRET_SERVICE"))
        return QStringLiteral(
            "needs the gnome-keyring session of scripts/with-session.sh (VORLAN_SECRET_SERVICE unset)");
    return QString();
}

// Write, read, overwrite, delete, read again: the whole life of one item.
void exerciseItem(KeychainBackend &backend, const QString &account) {
    // The item must not exist yet, so callers pass a fresh store or a unique account.
    auto absent = backend.read(QString(), account);
    // A failed ASSERT leaves this helper but not the test that called it; the caller carries on
    // with its next line.
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error->code, Code::NotFound) << absent.error->message.toStdString();

    // Characters outside ASCII show that the text survives the backend's encoding, and the account
    // inside it makes the secret differ from item to item.
    const QString secret = QStringLiteral("pässwörd ✓ %1").arg(account);
    auto written = backend.write(QString(), account, secret);
    ASSERT_TRUE(written.ok()) << written.error->message.toStdString();
    auto read = backend.read(QString(), account);
    ASSERT_TRUE(read.ok()) << read.error->message.toStdString();
    EXPECT_EQ(read.value, secret);

    // A second write to the same account must replace the value, not fail as a duplicate.
    ASSERT_TRUE(backend.write(QString(), account, QStringLiteral("second")).ok());
    EXPECT_EQ(backend.read(QString(), account).value, QStringLiteral("second"));

    ASSERT_TRUE(backend.remove(QString(), account).ok());
    auto gone = backend.read(QString(), account);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error->code, Code::NotFound);
    EXPECT_TRUE(backend.remove(QString(), account).ok()) << "deleting an absent item succeeds";
}

// Fails every call, as a locked or broken keychain would.
class BrokenBackend final : public KeychainBackend {
public:
    KeychainResult<QString> read(const QString &, const QString &) override {
        return {std::nullopt, failure()};
    }
    KeychainResult<bool> write(const QString &, const QString &, const QString &) override {
        return {std::nullopt, failure()};
    }
    KeychainResult<bool> remove(const QString &, const QString &) override {
        return {std::nullopt, failure()};
    }

private:
    // The log test looks for this message text, so the two must change together.
    static KeychainError failure() { return {Code::AccessDenied, QStringLiteral("collection is locked")}; }
};

// Collects log lines while alive.
class LogCapture {
public:
    // The list is static and outlives each capture, so lines left by an earlier one are dropped
    // before the handler goes in.
    LogCapture() {
        lines().clear();
        // Qt takes a plain function pointer here, so the lambda cannot capture this object; that
        // is why the list and its mutex are static. The previous handler is not called, so
        // captured messages do not reach the usual output.
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
            // Qt calls the handler on whichever thread logs, so the append needs the lock.
            std::lock_guard lock(mutex());
            lines().append(message);
        });
    }
    // Puts back the handler that was active at construction. Captures that overlap must therefore
    // end in reverse order, or a finished one's handler comes back.
    ~LogCapture() { qInstallMessageHandler(previous_); }
    QString text() const {
        std::lock_guard lock(mutex());
        return lines().join(QLatin1Char('\n'));
    }

private:
    static QStringList &lines() {
        static QStringList all;
        return all;
    }
    static std::mutex &mutex() {
        static std::mutex m;
        return m;
    }
    QtMessageHandler previous_;
};

} // namespace

TEST(MemoryKeychain, StoresItemsPerServiceAndAccount) {
    auto backend = KeychainBackend::inMemory();
    exerciseItem(*backend, QStringLiteral("account"));

    ASSERT_TRUE(backend->write(QStringLiteral("other"), QStringLiteral("a"), QStringLiteral("1")).ok());
    EXPECT_EQ(backend->read(QStringLiteral("other"), QStringLiteral("a")).value, QStringLiteral("1"));
    // The service is part of the key: account "a" stored under "other" is not found under the
    // default service.
    EXPECT_EQ(backend->read(QString(), QStringLiteral("a")).error->code, Code::NotFound);
    // The default service is "VORLANVPN", whether named or not.
    ASSERT_TRUE(backend->write(QStringLiteral("VORLANVPN"), QStringLiteral("b"), QStringLiteral("2")).ok());
    EXPECT_EQ(backend->read(QString(), QStringLiteral("b")).value, QStringLiteral("2"));
}

TEST(KeychainWrapper, NamesItemsWithItsPrefix) {
    auto backend = KeychainBackend::inMemory();
    // Both wrappers share one store and differ just in the prefix, so the name "token" becomes two
    // items, "UserPreferences.token" and "AppPreferences.token". The checks below would see one
    // value overwrite the other if the prefix were lost.
    Keychain user(QStringLiteral("UserPreferences"), backend);
    Keychain app(QStringLiteral("AppPreferences"), backend);
    EXPECT_EQ(user.itemName(QStringLiteral("com.vorlan.vpn.vpnPassword")),
              QStringLiteral("UserPreferences.com.vorlan.vpn.vpnPassword"));

    EXPECT_FALSE(user.string(QStringLiteral("token")).has_value());
    ASSERT_TRUE(user.set(QStringLiteral("user-secret"), QStringLiteral("token")));
    ASSERT_TRUE(app.set(QStringLiteral("app-secret"), QStringLiteral("token")));
    EXPECT_EQ(backend->read(QString(), QStringLiteral("UserPreferences.token")).value,
              QStringLiteral("user-secret"));
    EXPECT_EQ(user.string(QStringLiteral("token")), QStringLiteral("user-secret"));
    EXPECT_EQ(app.string(QStringLiteral("token")), QStringLiteral("app-secret"));

    ASSERT_TRUE(user.remove(QStringLiteral("token")));
    EXPECT_FALSE(user.string(QStringLiteral("token")).has_value());
    // string() turns a failure into an empty optional; read() is the call that still tells which
    // error it was.
    EXPECT_EQ(user.read(QStringLiteral("token")).error->code, Code::NotFound);
    EXPECT_EQ(app.string(QStringLiteral("token")), QStringLiteral("app-secret"));
    // Removing the item a second time still counts as success, as it does in the backend.
    EXPECT_TRUE(user.remove(QStringLiteral("token")));
}

TEST(KeychainWrapper, ReportsFailuresWithoutLoggingTheSecret) {
    Keychain keychain(QStringLiteral("UserPreferences"), std::make_shared<BrokenBackend>());
    // Has to exist before the failing calls, since it sees just the messages logged during its
    // lifetime.
    LogCapture log;
    EXPECT_FALSE(keychain.set(QStringLiteral("hunter2-secret"), QStringLiteral("vpnPassword")));
    EXPECT_FALSE(keychain.string(QStringLiteral("vpnPassword")).has_value());
    EXPECT_FALSE(keychain.remove(QStringLiteral("vpnPassword")));
    EXPECT_EQ(keychain.read(QStringLiteral("vpnPassword")).error->code, Code::AccessDenied);
    const QString text = log.text();
    EXPECT_TRUE(text.contains(QLatin1String("UserPreferences.vpnPassword"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("collection is locked"))) << text.toStdString();
    // Searches for the first part of "hunter2-secret", so a shortened copy of the secret in the
    // log fails the test too.
    EXPECT_FALSE(text.contains(QLatin1String("hunter2"))) << text.toStdString();

    // A wrapper with a null backend must answer with an error of its own instead of calling
    // through the pointer.
    Keychain without(QStringLiteral("X"), nullptr);
    EXPECT_FALSE(without.set(QStringLiteral("v"), QStringLiteral("n")));
    EXPECT_EQ(without.read(QStringLiteral("n")).error->code, Code::NoBackend);
}

TEST(KeychainWrapper, SharedBackendCanBeReplaced) {
    auto memory = KeychainBackend::inMemory();
    // The shared backend is state of the whole process, and a Keychain built without a backend
    // argument uses it, as the read through `memory` below confirms.
    KeychainBackend::setShared(memory);
    EXPECT_EQ(KeychainBackend::shared(), memory);
    Keychain keychain(QStringLiteral("AppPreferences"));
    ASSERT_TRUE(keychain.set(QStringLiteral("v"), QStringLiteral("n")));
    EXPECT_EQ(memory->read(QString(), QStringLiteral("AppPreferences.n")).value, QStringLiteral("v"));
    // Null does not leave the process without a backend: shared() then returns another, non-null
    // one. It also keeps this test's store from reaching later tests.
    KeychainBackend::setShared(nullptr);
    EXPECT_NE(KeychainBackend::shared(), memory);
    EXPECT_NE(KeychainBackend::shared(), nullptr);
}

TEST(SecretServiceKeychain, RoundTripsThroughGnomeKeyring) {
    if (const QString reason = secretServiceSkipReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    auto backend = KeychainBackend::secretService();
    const QString account = uniqueAccount("roundtrip");
    exerciseItem(*backend, account);

    // The item really is in the Secret Service, under our service name: ask it with another client.
    ASSERT_TRUE(backend->write(QString(), account, QStringLiteral("seen-by-secret-tool")).ok());
    // The lookup goes by the attributes "server" and "user", so it succeeds only if the backend
    // stored the service and the account under these names.
    QProcess lookup;
    lookup.start(QStringLiteral("secret-tool"),
                 {QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("VORLANVPN"),
                  QStringLiteral("user"), account});
    // False covers a tool that could not be started as well as one still running after 10 seconds;
    // both end in the failure branch.
    if (lookup.waitForFinished(10000) && lookup.exitStatus() == QProcess::NormalExit)
        EXPECT_EQ(QString::fromUtf8(lookup.readAllStandardOutput()).trimmed(),
                  QStringLiteral("seen-by-secret-tool"));
    else
        ADD_FAILURE() << "secret-tool did not run: " << lookup.errorString().toStdString();
    // Takes the item out of the real keyring, which outlives this test.
    EXPECT_TRUE(backend->remove(QString(), account).ok());
}

TEST(SecretServiceKeychain, WorksFromWorkerThreadsWhileTheMainThreadWaits) {
    if (const QString reason = secretServiceSkipReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    auto backend = KeychainBackend::secretService();
    // Plain threads without an event loop of their own, and the main thread blocked in join():
    // the calls may depend on neither.
    std::vector<std::thread> workers;
    // One slot for each thread, created before any of them starts. Each thread writes its own
    // element, so no lock is needed, and the main thread reads them after join().
    std::vector<std::string> failures(4);
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs. The other captures are references, which hold because join() comes before the end
        // of the test.
        workers.emplace_back([&, i] {
            const QString account = uniqueAccount("thread");
            const QString secret = QStringLiteral("secret-%1").arg(i);
            if (!backend->write(QString(), account, secret).ok())
                failures[i] = "write failed";
            else if (backend->read(QString(), account).value != secret)
                failures[i] = "read back something else";
            else if (!backend->remove(QString(), account).ok())
                failures[i] = "remove failed";
            else if (backend->read(QString(), account).error.value_or(KeychainError{}).code != Code::NotFound)
                failures[i] = "still there after remove";
        });
    }
    for (auto &worker : workers)
        worker.join();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(failures[i], "") << "thread " << i;

    // A QThread running its own event loop, then the main thread again.
    std::optional<KeychainError> threadError;
    std::unique_ptr<QThread> qthread(QThread::create([&] {
        const QString account = uniqueAccount("qthread");
        threadError = backend->write(QString(), account, QStringLiteral("x")).error;
        backend->remove(QString(), account);
    }));
    qthread->start();
    // A finished wait() also makes it valid to read threadError here without a lock.
    if (!qthread->wait(QDeadlineTimer(60000))) {
        (void)qthread.release(); // destroying a running QThread would abort the whole run
        FAIL() << "the keychain call on a QThread did not return";
    }
    EXPECT_FALSE(threadError.has_value()) << threadError->message.toStdString();
    // The same backend object has now served other threads and must still work on this one.
    exerciseItem(*backend, uniqueAccount("main"));
}

// Runs in a child process (see the next test) with no session bus at all.
TEST(SecretServiceKeychain, DISABLED_ProbeWithoutSessionBus) {
    // A manual run with disabled tests switched on would otherwise start the probe in a normal
    // session and write to the user's real keyring.
    if (qEnvironmentVariableIsEmpty("VORLAN_KEYCHAIN_PROBE")) GTEST_SKIP() << "runs only as a child process";
    auto backend = KeychainBackend::secretService();
    const QString account = QStringLiteral("probe");
    const auto written = backend->write(QString(), account, QStringLiteral("probe-secret"));
    const auto read = backend->read(QString(), account);
    const auto removed = backend->remove(QString(), account);
    // The parent test searches for this line word by word, so its format is part of the contract
    // between the two.
    std::printf("probe write=%s read=%s remove=%s\n", codeName(written.error), codeName(read.error),
                codeName(removed.error));
    if (written.error) std::printf("probe message=%s\n", qPrintable(written.error->message));
    std::fflush(stdout);
}

TEST(SecretServiceKeychain, FailsWithNoBackendAndNoPlainTextFileWithoutSecretService) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VORLAN_KEYCHAIN_PROBE"), QStringLiteral("1"));
    // Names a socket inside the fresh temporary directory that nothing creates, so connecting to
    // the bus must fail.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=%1/no-bus").arg(home.path()));
    // The home and XDG directories all point below the temporary directory, so a file written
    // through them lands where the search at the end looks.
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/run"));
    // These variables describe the desktop or choose a keychain backend. Left in place, they could
    // steer the child to another store than the one under test.
    for (const char *name :
         {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
          "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID", "QTKEYCHAIN_BACKEND"})
        env.remove(QString::fromLatin1(name));

    QProcess child;
    child.setProcessEnvironment(env);
    // Runs this same binary. Both flags are needed: the filter picks the probe, and without the
    // other one Google Test leaves DISABLED_ tests out.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=SecretServiceKeychain.DISABLED_ProbeWithoutSessionBus")});
    ASSERT_TRUE(child.waitForFinished(90000)) << "probe did not finish";
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString() << child.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("probe write=NoBackend read=NoBackend remove=NoBackend")))
        << out.toStdString();
    // The printed message must name what is missing, not merely fail with the right code.
    EXPECT_TRUE(out.contains(QLatin1String("Secret Service"))) << out.toStdString();

    QStringList files;
    // Hidden files are included because a fallback store could use a dot file. Directories do not
    // count, so empty ones created by the child are accepted.
    QDirIterator it(home.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    EXPECT_TRUE(files.isEmpty()) << "files written without a secret service: "
                                 << files.join(u' ').toStdString();
}
