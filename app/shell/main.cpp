// VORLANVPN: the main application (tray item and windows).
#include "app/foundation/BundleConfig.h"
#include "app/shell/Application.h"

#include <QApplication>
#include <QElapsedTimer>
#include <csignal>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    QElapsedTimer processClock; // started before anything else
    processClock.start();
    // Under a file-size limit a write that passes it fails (and is handled:
    // the old file stays) instead of ending the app.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) { // no display or session needed
        QCoreApplication core(argc, argv);
        std::printf("VORLANVPN %s\n", qPrintable(vorlan::foundation::MainBundle::versionAndBuild()));
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VORLANVPN"));
    QApplication::setQuitOnLastWindowClosed(false);

    vorlan::shell::ApplicationOptions options;
    options.arguments = QApplication::arguments();
    options.now = [&processClock] { return processClock.elapsed() / 1000.0; };
    vorlan::shell::Application application(std::move(options));
    if (!application.launch()) return 0; // handed over to the running instance
    return app.exec();
}
