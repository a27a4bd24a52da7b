// Preloaded into the installed app by the road test: the app's firewall
// manager sends one kill-switch command from the app's own process (the
// helper checks its caller's executable and that executable's signature),
// then the process ends before the app's main runs. The command comes in
// VORLAN_ROAD_FIREWALL: "enable <address> <protocol> <port>", "disable" or
// "query"; the outcome goes to standard output, the status is 0 when done.
#include "sdk/firewall/FirewallManager.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

namespace {

void report(const vorlan::Status &result) {
    if (result)
        std::printf("done\n");
    else
        std::printf("failed: %s %d %s\n", qUtf8Printable(result.error().domain), result.error().code,
                    qUtf8Printable(result.error().message));
}

__attribute__((constructor)) void runFirewallCommand() {
    const QStringList words = QString::fromUtf8(qgetenv("VORLAN_ROAD_FIREWALL")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty()) return;
    static int argc = 1;
    static char name[] = "VORLANVPN";
    static char *argv[] = {name, nullptr};
    int status = 2;
    {
        QCoreApplication app(argc, argv);
        vorlan::sdk::FirewallManagerSettings settings;
        settings.elevate = false;
        vorlan::sdk::FirewallManager manager(settings);
        bool finished = false;
        auto finish = [&](int code) {
            status = code;
            finished = true;
            QCoreApplication::exit(0);
        };
        auto done = [&](vorlan::Status result) {
            report(result);
            finish(result ? 0 : 1);
        };
        if (words.first() == QLatin1String("enable") && words.size() == 4)
            manager.enableFirewall(words.at(1), words.at(2), words.at(3).toUShort(), done);
        else if (words.first() == QLatin1String("disable"))
            manager.disableFirewall(done);
        else if (words.first() == QLatin1String("query"))
            manager.isAnyFirewallEnabled([&](vorlan::Result<bool> loaded) {
                if (loaded) std::printf("%s\n", loaded.value() ? "loaded" : "not loaded");
                else report(loaded.error());
                finish(loaded ? 0 : 1);
            });
        else
            finish(64);
        if (!finished) app.exec();
    }
    std::fflush(stdout);
    ::_exit(status);
}

} // namespace
