// Preloaded into the installed app by the road test: the app's firewall
// manager sends one kill-switch command from the app's own process (the
// helper checks its caller's executable and that executable's signature),
// then the process ends before the app's main runs. The command comes in
// VORLAN_ROAD_FIREWALL: "enable <address> <protocol> <port>", "disable" or
// "query"; the outcome goes to standard output, the status is 0 when done.
// "dns <interface> <server>" sends the helper a setDNS of its own and prints
// "status " and the helper's answer.
#include "platform/KeyedArchive.h"
#include "platform/ServiceFrame.h"
#include "sdk/firewall/FirewallManager.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <cstdio>
#include <unistd.h>

namespace {

// One setDNS on the helper's socket, as the tunnel program sends it.
int sendSetDns(const QString &device, const QString &server) {
    QLocalSocket socket;
    socket.connectToServer(QStringLiteral("/run/com.vorlan.vpn.mac.helpertool.sock"));
    if (!socket.waitForConnected(5000)) return std::printf("not connected\n"), 1;
    const auto archive = vorlan::platform::KeyedArchive::archive(
        QVariantList{QStringLiteral("setDNS"), device, server, QString()});
    if (!archive) return 1;
    socket.write(vorlan::platform::encodeServiceFrame({vorlan::platform::ServiceFrameKind::Request, 1, {}, archive.value()}));
    vorlan::platform::ServiceFrameReader reader;
    while (socket.waitForReadyRead(15000)) {
        reader.append(socket.readAll());
        for (auto frame = reader.next(); frame && frame.value(); frame = reader.next()) {
            if (frame.value()->kind != vorlan::platform::ServiceFrameKind::Reply) continue;
            const auto value = vorlan::platform::KeyedArchive::unarchive(
                frame.value()->payload, {QStringLiteral("NSArray"), QStringLiteral("NSNumber"), QStringLiteral("NSString")});
            if (!value || value.value().toList().size() != 1) return 1;
            std::printf("status %lld\n", value.value().toList().front().toLongLong());
            return 0;
        }
    }
    std::printf("no answer\n");
    return 1;
}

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
        else if (words.first() == QLatin1String("dns") && words.size() == 3)
            finish(sendSetDns(words.at(1), words.at(2)));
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
