// The app under a file-size limit smaller than its settings: every write of
// them fails, the app goes on running, and the settings on disk stay whole.
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

using namespace std::chrono_literals;

TEST(FileSizeLimitTest, TheAppOutlivesWritesPastTheLimitAndKeepsItsSettings) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString defaults = home.filePath(QStringLiteral("config/VORLANVPN/defaults.json"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(defaults).absolutePath()));
    // Settings larger than the limit, so that any write of them passes it.
    QJsonObject values;
    for (int i = 0; i < 40; ++i)
        values.insert(QStringLiteral("padding.%1").arg(i),
                      QJsonObject{{QStringLiteral("text"), QString(64, u'x')}});
    const QByteArray original =
        QJsonDocument(QJsonObject{{QStringLiteral("format"), 1}, {QStringLiteral("values"), values}}).toJson();
    {
        QFile file(defaults);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(original);
    }

    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("TMPDIR"), home.path());
    environment.insert(QStringLiteral("VORLAN_DEFAULTS_PATH"), defaults);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.setChildProcessModifier([] {
        const rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_DFL); // as a shell would start it
    });
    app.start(QStringLiteral(VORLAN_APP_PROGRAM), {});
    ASSERT_TRUE(app.waitForStarted(5000));
    // Its start writes the settings (launch records) more than once.
    EXPECT_FALSE(vorlan::testing::spinUntil([&] { return app.state() == QProcess::NotRunning; }, 6s))
        << "the app ended: exit " << app.exitCode() << " status " << int(app.exitStatus()) << "\n"
        << app.readAll().right(2000).toStdString();
    const QByteArray said = app.readAll();
    app.terminate();
    if (!app.waitForFinished(10000)) {
        app.kill();
        app.waitForFinished(3000);
    }
    EXPECT_TRUE(said.contains("cannot write")) << "no write passed the limit, so this shows nothing\n"
                                               << said.right(2000).toStdString();
    QFile file(defaults);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject kept = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(kept.value(QStringLiteral("values")).toObject().value(QStringLiteral("padding.0")),
              values.value(QStringLiteral("padding.0")))
        << "the settings on disk were damaged";
    // No temporary file left beside the settings and their durable copy.
    QStringList left = QDir(QFileInfo(defaults).absolutePath()).entryList(QDir::Files | QDir::Hidden);
    left.removeAll(QFileInfo(defaults).fileName() + QStringLiteral(".durable"));
    EXPECT_EQ(left, QStringList{QFileInfo(defaults).fileName()}) << left.join(',').toStdString();
}

} // namespace
