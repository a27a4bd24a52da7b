#pragma once
// The whole application composed from its parts: the core set-up, the
// account and dashboard screens, the main window, the tray item, the
// single-instance guard and the delegate's launch sequence. The program's
// main() builds one; so do tests that take the user's road in-process.
#include "platform/LogindAddress.h"

#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace vorlan::account {
class URLOpener;
}

namespace vorlan::shell {

class MainWindowController;

struct ApplicationOptions {
    // The program's arguments ("dalvex:" addresses from the scheme handler).
    QStringList arguments;
    // Opens web addresses (the sign-in page, support pages); the desktop's
    // browser when empty.
    std::shared_ptr<account::URLOpener> browser;
    // One instance per user through the per-user socket; off for a second
    // application in the same session (tests).
    bool singleInstance = true;
    // Seconds since the process started, for the launch-time event.
    std::function<double()> now;
    // SIGTERM quits as Quit does, lifting the kill switch; off for a program
    // that handles its own signals around the application (the demo).
    bool handleTermination = true;
    // Ends the program once the delegate lets a quit through (Quit in the
    // menus); QCoreApplication::quit when empty.
    std::function<void()> quit;
    // Where logind announces sleep and wake (the system bus by default).
    platform::LogindAddress logind;
};

class Application {
public:
    explicit Application(ApplicationOptions options);
    ~Application();
    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;

    // Shows the splash and runs the launch sequence. False when a running
    // instance took this start over (its redirect went there); then nothing
    // was shown and the program ends.
    bool launch();

    MainWindowController *window() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace vorlan::shell
