// VORLANVPN: the main application (tray item and windows).
#include "app/foundation/BundleConfig.h"
#include "app/shell/Application.h"
#include "platform/Heap.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <csignal>
#include <cstring>

namespace {

// --help and --version need no display or session: answered before the GUI
// starts (QApplication aborts without a display).
bool asksForHelpOrVersion(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        for (const char *option : {"-h", "--help", "--help-all", "-v", "--version"})
            if (std::strcmp(argv[i], option) == 0) return true;
    return false;
}

int answerHelpOrVersion(int argc, char **argv) {
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VORLANVPN"));
    QCoreApplication::setApplicationVersion(vorlan::foundation::MainBundle::versionAndBuild());
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "VORLAN VPN: a tray item and a window to sign in, pick a location and connect. A second start hands "
        "its addresses to the running one and brings its window forward."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("address"),
                                 QStringLiteral("A \"dalvex:\" sign-in address, as the browser hands it over."),
                                 QStringLiteral("[address...]"));
    parser.process(core); // prints and exits
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    QElapsedTimer processClock; // started before anything else
    processClock.start();
    // Under a file-size limit a write that passes it fails (and is handled:
    // the old file stays) instead of ending the app.
    std::signal(SIGXFSZ, SIG_IGN);
    vorlan::platform::keepLargeBlocksMapped();
    vorlan::platform::limitArenas(); // before any thread starts
    if (asksForHelpOrVersion(argc, argv)) return answerHelpOrVersion(argc, argv);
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
