// com.vorlan.vpn.mac.helpertool: the privileged helper of the kill switch.
// Normally started by systemd on the first connection to its socket; the
// options exist so that it can run on a temporary socket with other tools.
#include "helper/Helper.h"
#include "helper/HelperLog.h"
#include "helper/SocketActivation.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

using namespace vorlan::helper;

int main(int argc, char **argv) {
    // Taken before Qt starts and before the options are read, so it is done even when --socket
    // later decides against using the passed socket.
    const auto activationSocket = takeActivationSocket();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(kHelperLabel));
    QCoreApplication::setApplicationVersion(QStringLiteral(VORLAN_HELPER_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The kill switch's privileged helper: loads and lifts the firewall rules the VORLAN VPN "
        "application asks for, and puts an ordinary user's tunnel DNS servers in place. Started "
        "by systemd on the first connection to its socket."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption socketOption(QStringLiteral("socket"), QStringLiteral("Listen on this path."),
                                          QStringLiteral("path"), QString::fromLatin1(kDefaultSocketPath));
    const QCommandLineOption anchorOption(QStringLiteral("anchor-file"), QStringLiteral("The rule file."),
                                          QStringLiteral("path"),
                                          QString::fromLatin1(kDefaultAnchorFilePath));
    const QCommandLineOption keyOption(QStringLiteral("signer-key"),
                                       QStringLiteral("The signer's public key."), QStringLiteral("path"),
                                       QString::fromLatin1(kDefaultSignerKeyPath));
    // Without it nftables is driven through its library, in this process.
    const QCommandLineOption nftOption(QStringLiteral("nft"), QStringLiteral("An nft program to run instead."),
                                       QStringLiteral("path"));
    const QCommandLineOption systemctlOption(QStringLiteral("systemctl"),
                                             QStringLiteral("The systemctl program."), QStringLiteral("path"),
                                             QString::fromLatin1(kDefaultSystemctlPath));
    // The default is read from a fresh DnsSettings, so leaving the option out gives the same path
    // as leaving the field untouched.
    const QCommandLineOption resolvectlOption(QStringLiteral("resolvectl"),
                                              QStringLiteral("The resolvectl program."),
                                              QStringLiteral("path"), DnsSettings{}.resolvectlPath);
    parser.addOptions({socketOption, anchorOption, keyOption, nftOption, systemctlOption, resolvectlOption});
    // Ends the process itself for --help, --version and options it does not know, so nothing below
    // runs and no socket is opened in those cases.
    parser.process(app);

    HelperSettings settings;
    settings.dispatcher.anchorFilePath = parser.value(anchorOption);
    // The one option without a default: the path is empty unless --nft is given.
    settings.dispatcher.nftPath = parser.value(nftOption);
    settings.dispatcher.systemctlPath = parser.value(systemctlOption);
    settings.signerKeyPath = parser.value(keyOption);
    settings.dispatcher.dns.resolvectlPath = parser.value(resolvectlOption);

    // Built after app and therefore destroyed before it, with the settings already complete when
    // they are passed in.
    Helper helper(settings);
    // isSet() is false while only the default applies. Started by systemd without --socket, the
    // helper uses the passed descriptor; with --socket /tmp/s it listens on /tmp/s even though a
    // descriptor came in; with neither it falls back to kDefaultSocketPath.
    const auto listening = activationSocket && !parser.isSet(socketOption)
                               ? helper.listenOnDescriptor(*activationSocket)
                               : helper.listen(parser.value(socketOption));
    if (!listening) {
        // Nothing has been run yet at this point, so a failed start only reports its reason and
        // returns 1.
        std::fprintf(stderr, "%s\n", qPrintable(listening.error().message));
        return 1;
    }
    // Ends the exec() below, so a helper that asks to quit makes the process return 0.
    QObject::connect(&helper, &Helper::quit, &app, [] { QCoreApplication::exit(0); });
    helper.run();
    return app.exec();
}
