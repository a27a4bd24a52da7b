/*
 * Builds two linked network namespaces, one for servers and one for clients, and runs OpenVPN
 * servers in the first. create() calls build(), which makes the work directory, the namespaces and
 * their link, a firewall rule, the certificates and a password check. startServer() then writes a
 * configuration, starts the server and, if asked, a relay beside it; clientProfile() derives the
 * client's side from the same two structs, so both calls need equal values. build() and
 * startServer() record what they make in members as they go, which lets the destructor undo a lab
 * that was only half built.
 */
#include "testing/vpnlab/VpnLab.h"
#include "testing/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace vorlan::testing {

namespace {

// Joins what failed with the command's trimmed output after a colon; without output the text
// stands alone.
Error labError(const QString &what, const LabCommandResult &result = {}) {
    return Error{QStringLiteral("VpnLab"), result.exitCode,
                 what + (result.output.isEmpty()
                             ? QString()
                             : QStringLiteral(": ") + QString::fromUtf8(result.output).trimmed())};
}

// True only when all bytes were taken and the permissions are set. The file is closed, and so
// flushed, on return, which matters because other programs read it next.
bool writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size() &&
           file.setPermissions(permissions);
}

} // namespace

// Runs argv directly, without a shell, so words need no quoting; argv must not be empty. The limit
// counts separately for the start and for the run, and a process that has to be killed gets one
// more second. Standard error is merged into the output, where it serves as the error text.
LabCommandResult VpnLab::run(const QStringList &argv, std::chrono::milliseconds timeout) {
    LabCommandResult result;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(argv.first(), argv.mid(1));
    if (!process.waitForStarted(int(timeout.count()))) {
        result.output = "cannot start " + argv.first().toUtf8();
        return result;
    }
    if (!process.waitForFinished(int(timeout.count()))) {
        process.kill();
        process.waitForFinished(1000);
        result.output = "timed out: " + argv.join(' ').toUtf8();
        return result;
    }
    result.output = process.readAll();
    // exitCode() means something only after a normal exit, so a process ended by a signal is
    // reported as -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

QString VpnLab::unavailableReason() {
    if (const QString why = namespaceSkipReason(); !why.isEmpty()) return why;
    // The directories are named outright because the sbin ones are often absent from an ordinary
    // user's PATH.
    for (const char *tool : {"openvpn", "openssl", "nft", "ping"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool),
                                           {"/usr/sbin", "/sbin", "/usr/bin", "/bin"})
                .isEmpty())
            return QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
    return {};
}

Result<std::unique_ptr<VpnLab>> VpnLab::create(const QMap<QString, QString> &users) {
    std::unique_ptr<VpnLab> lab(new VpnLab);
    if (Status built = lab->build(users); !built) return built.error(); // the destructor cleans up
    return lab;
}

LabCommandResult VpnLab::runIn(const QString &ns, const QStringList &argv,
                               std::chrono::milliseconds timeout) const {
    // ip replaces itself with the command, so the exit code and the output are the command's own.
    return run(QStringList{"ip", "netns", "exec", ns} + argv, timeout);
}

bool VpnLab::ping(const QString &ns, const QString &address) const {
    // One echo request with one second for the reply, and no name lookups; true only if the reply
    // came.
    return runIn(ns, {"ping", "-n", "-q", "-c", "1", "-W", "1", address}).ok();
}

bool VpnLab::pingWithin(const QString &ns, const QString &address, std::chrono::milliseconds timeout) const {
    // The deadline is checked after each try, so even a zero timeout pings once, and the last try
    // may run past the deadline by about a second.
    QDeadlineTimer deadline(timeout);
    do {
        if (ping(ns, address)) return true;
    } while (!deadline.hasExpired());
    return false;
}

Status VpnLab::build(const QMap<QString, QString> &users) {
    // The remainder keeps the tag to five digits, since Linux allows an interface name 15
    // characters. Process 1234567 gives the tag 34567, the namespace vl34567s and the device
    // vl34567s0, which has nine. Different tags let labs of several processes stand side by side.
    tag_ = QString::number(::getpid() % 100000);
    serverNs_ = QStringLiteral("vl%1s").arg(tag_);
    clientNs_ = QStringLiteral("vl%1c").arg(tag_);
    serverVeth_ = serverNs_ + QStringLiteral("0");
    clientVeth_ = clientNs_ + QStringLiteral("0");

    QByteArray dirTemplate = QDir::tempPath().toLocal8Bit() + "/vorlan-vpnlab-XXXXXX";
    // mkdtemp replaces the X's in the buffer itself, so afterwards dirTemplate holds the real
    // path; the directory is open to its owner only.
    if (!::mkdtemp(dirTemplate.data())) return labError(QStringLiteral("cannot make a work directory"));
    dir_ = QString::fromLocal8Bit(dirTemplate);

    for (const QString &ns : {serverNs_, clientNs_}) {
        run({"ip", "netns", "del", ns}); // a leftover of a crashed run with the same tag
        if (auto r = run({"ip", "netns", "add", ns}); !r.ok()) return labError("ip netns add " + ns, r);
        // Noted as soon as it exists, so if a later step fails the destructor still removes it.
        namespacesMade_ << ns;
    }
    const QList<QStringList> commands = {
        // The veth pair is made inside the namespaces, never in the host's.
        {"ip", "-n", serverNs_, "link", "add", serverVeth_, "type", "veth", "peer", "name", clientVeth_,
         "netns", clientNs_},
        {"ip", "-n", serverNs_, "link", "set", "lo", "up"},
        {"ip", "-n", serverNs_, "addr", "add", "198.18.0.1/30", "dev", serverVeth_},
        {"ip", "-n", serverNs_, "link", "set", serverVeth_, "up"},
        // Local addresses of the server namespace, reached by routing, not on the veth's subnet.
        {"ip", "-n", serverNs_, "addr", "add", QString::fromLatin1(kServerWanAddress) + "/32", "dev", "lo"},
        {"ip", "-n", serverNs_, "addr", "add", QString::fromLatin1(kInternetAddress) + "/32", "dev", "lo"},
        {"ip", "-n", clientNs_, "link", "set", "lo", "up"},
        {"ip", "-n", clientNs_, "addr", "add", "198.18.0.2/30", "dev", clientVeth_},
        {"ip", "-n", clientNs_, "link", "set", clientVeth_, "up"},
        {"ip", "-n", clientNs_, "route", "add", "default", "via", "198.18.0.1"},
    };
    for (const QStringList &command : commands)
        if (auto r = run(command); !r.ok()) return labError(command.join(' '), r);

    const QString rules = dir_ + QStringLiteral("/server.nft");
    const QByteArray ruleText = "table inet vorlanlab {\n"
                                "  chain input {\n"
                                "    type filter hook input priority 0; policy accept;\n"
                                "    iifname \"" +
                                serverVeth_.toUtf8() +
                                "\" ip daddr 10.0.0.0/8 drop\n"
                                "  }\n"
                                "}\n";
    if (!writeFile(rules, ruleText, QFile::ReadOwner | QFile::WriteOwner))
        return labError("cannot write " + rules);
    if (auto r = runIn(serverNs_, {"nft", "-f", rules}); !r.ok()) return labError("nft -f", r);

    // Must come before any server starts: the server configurations and StrongSwanLabServer name
    // these files by path.
    if (Status pki = makePki(); !pki) return pki;

    // One name:password line for each user, the form the script below puts together from OpenVPN's
    // file and compares as a whole line.
    QByteArray userLines;
    for (auto it = users.begin(); it != users.end(); ++it)
        userLines += it.key().toUtf8() + ':' + it.value().toUtf8() + '\n';
    if (!writeFile(dir_ + "/users", userLines, QFile::ReadOwner | QFile::WriteOwner))
        return labError(QStringLiteral("cannot write the user list"));
    // OpenVPN runs this with the path of a temporary file, as startServer() asks for with
    // via-file. Exit status 0 admits the user and 1 refuses. IFS= and read -r keep blanks and
    // backslashes in a line as they are, so such passwords still match.
    const QByteArray script = "#!/bin/sh\n"
                              "# $1 names a file with the user name and the password on two lines.\n"
                              "user=$(sed -n 1p \"$1\")\n"
                              "pass=$(sed -n 2p \"$1\")\n"
                              "while IFS= read -r line; do\n"
                              "  [ \"$line\" = \"$user:$pass\" ] && exit 0\n"
                              "done < '" +
                              dir_.toUtf8() +
                              "/users'\n"
                              "exit 1\n";
    if (!writeFile(dir_ + "/verify.sh", script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return labError(QStringLiteral("cannot write the verify script"));
    return Ok{};
}

// Makes the lab's authority and, signed by it, a server and a client certificate, all with
// elliptic-curve keys without a passphrase, so that nothing waits for input. The authority's key
// stays in the work directory, where StrongSwanLabServer signs its own certificates with it.
Status VpnLab::makePki() {
    const QString ext = dir_ + "/server.ext";
    if (!writeFile(ext,
                   "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyAgreement\n"
                   "extendedKeyUsage=serverAuth\n",
                   QFile::ReadOwner | QFile::WriteOwner))
        return labError("cannot write " + ext);
    // Each command reads what the ones before it wrote: the authority first, then the server's
    // request, then its signature. -CAcreateserial makes the serial number file if there is none
    // yet.
    const QList<QStringList> commands = {
        {"openssl",
         "req",
         "-x509",
         "-newkey",
         "ec",
         "-pkeyopt",
         "ec_paramgen_curve:prime256v1",
         "-nodes",
         "-keyout",
         dir_ + "/ca.key",
         "-out",
         dir_ + "/ca.crt",
         "-days",
         "2",
         "-subj",
         "/CN=vorlan-lab-ca",
         "-addext",
         "basicConstraints=critical,CA:TRUE",
         "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"},
        {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         dir_ + "/server.key", "-out", dir_ + "/server.csr", "-subj", "/CN=vorlan-lab-server"},
        {"openssl", "x509", "-req", "-in", dir_ + "/server.csr", "-CA", dir_ + "/ca.crt", "-CAkey",
         dir_ + "/ca.key", "-CAcreateserial", "-out", dir_ + "/server.crt", "-days", "2", "-extfile", ext},
    };
    for (const QStringList &command : commands)
        if (auto r = run(command); !r.ok()) return labError(command.mid(0, 2).join(' '), r);
    // A client certificate for servers that ask for one, and the control-channel keys.
    const QString clientExt = dir_ + "/client.ext";
    // clientAuth instead of serverAuth: a client that demands remote-cert-tls server, as
    // clientProfile() does, would refuse this certificate on a server.
    if (!writeFile(
            clientExt,
            "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=clientAuth\n",
            QFile::ReadOwner | QFile::WriteOwner))
        return labError("cannot write " + clientExt);
    // The two secrets are static keys for the control channel: tc.key goes with tls-crypt and
    // ta.key with tls-auth, on both the server's and the client's side.
    const QList<QStringList> more = {
        {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         dir_ + "/client.key", "-out", dir_ + "/client.csr", "-subj", "/CN=vorlan-lab-client"},
        {"openssl", "x509", "-req", "-in", dir_ + "/client.csr", "-CA", dir_ + "/ca.crt", "-CAkey",
         dir_ + "/ca.key", "-CAcreateserial", "-out", dir_ + "/client.crt", "-days", "2", "-extfile",
         clientExt},
        {"openvpn", "--genkey", "secret", dir_ + "/tc.key"},
        {"openvpn", "--genkey", "secret", dir_ + "/ta.key"},
    };
    // The first three words are enough to tell the commands apart, as in "openvpn --genkey
    // secret".
    for (const QStringList &command : more)
        if (auto r = run(command); !r.ok()) return labError(command.mid(0, 3).join(' '), r);
    return Ok{};
}

// The name is relative to the work directory. A missing file gives an empty array, the same as an
// empty file.
QByteArray VpnLab::readWorkFile(const QString &name) const {
    QFile file(dir_ + "/" + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns once the server has reported that it is up, and the relay too if there is one. The port
// names the configuration file, as in server-1194.conf, so each server of a lab needs a port
// number of its own, even when one runs over TCP and another over UDP.
Status VpnLab::startServer(const VpnLabServer &server, const VpnLabTransport &transport) {
    const QString name = QStringLiteral("server-%1").arg(server.port);
    QByteArray config = "dev tun\ntopology subnet\nproto " +
                        QByteArray(transport.tcp ? "tcp-server" : "udp") +
                        "\n"
                        "local " +
                        QByteArray(kServerWanAddress) + "\nport " + QByteArray::number(server.port) +
                        "\n"
                        "server " +
                        server.subnet.toUtf8() +
                        ".0 255.255.255.0\n"
                        "ca " +
                        dir_.toUtf8() + "/ca.crt\ncert " + dir_.toUtf8() +
                        "/server.crt\n"
                        "key " +
                        dir_.toUtf8() +
                        "/server.key\ndh none\n"
                        "tmp-dir " +
                        dir_.toUtf8() +
                        "\n"
                        "push \"dhcp-option DNS " +
                        server.tunnelAddress().toUtf8() +
                        "\"\n"
                        "keepalive 2 10\ndisable-dco\nverb 3\n";
    if (server.redirectGateway) config += "push \"redirect-gateway def1\"\n";
    // OpenVPN demands a client certificate unless told otherwise.
    if (!server.clientCertificate) config += "verify-client-cert none\n";
    // A client without a certificate has no common name, so the user name stands in for it.
    // OpenVPN runs a user's own script only from script-security 2 up.
    if (server.passwords)
        config += "username-as-common-name\nscript-security 2\nauth-user-pass-verify " + dir_.toUtf8() +
                  "/verify.sh via-file\n";
    if (server.controlKey == VpnLabControlKey::TlsCrypt) config += "tls-crypt " + dir_.toUtf8() + "/tc.key\n";
    // The direction 0 here pairs with key-direction 1 in clientProfile(). The two sides must
    // differ, or each would check packets with the wrong half of the key.
    if (server.controlKey == VpnLabControlKey::TlsAuth) config += "tls-auth " + dir_.toUtf8() + "/ta.key 0\n";
    // Each route is passed on as written, in OpenVPN's own form of network and netmask.
    for (const QString &route : server.pushedRoutes)
        config += "push \"route " + route.toUtf8() + "\"\n";
    const QString path = dir_ + "/" + name + ".conf";
    if (!writeFile(path, config, QFile::ReadOwner | QFile::WriteOwner))
        return labError("cannot write " + path);

    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(QStringLiteral("ip"), {"netns", "exec", serverNs_, "openvpn", "--config", path});
    // Handed to servers_ before the first wait, so the destructor ends the process whichever way
    // this function returns. The plain pointer stays good, because moving a unique_ptr leaves the
    // object where it is.
    QProcess *p = process.get();
    servers_.push_back(std::move(process));
    if (!p->waitForStarted(3000)) return labError(QStringLiteral("cannot start the server"));
    QByteArray output;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        p->waitForReadyRead(100);
        // Collected over all reads, since the line waited for can arrive in two pieces.
        output += p->readAll();
        if (output.contains("Initialization Sequence Completed")) return startRelay(server, transport);
        // A server that refuses its configuration quits at once; leaving here reports its output
        // without sitting out the 10 s.
        if (p->state() == QProcess::NotRunning) break;
    }
    // Only the last 2000 bytes go into the message, as the reason for a failed start stands near
    // the end.
    return labError(QStringLiteral("the server did not start"), LabCommandResult{-1, output.right(2000)});
}

Status VpnLab::startRelay(const VpnLabServer &server, const VpnLabTransport &transport) {
    // Port 0 means that no relay is wanted, and clientProfile() then points the client at the
    // server's own port.
    if (!transport.relayPort) return Ok{};
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    // The first address and port are the relay's side towards the client, the second pair the
    // server's, followed by the protocol and the scramble arguments. Both use the same address, so
    // relayPort has to differ from the server's port.
    process->start(QStringLiteral("ip"),
                   QStringList{"netns", "exec", serverNs_, transport.relayProgram, kServerWanAddress,
                               QString::number(transport.relayPort), kServerWanAddress,
                               QString::number(server.port), transport.tcp ? "tcp" : "udp"} +
                       transport.scramble);
    QProcess *p = process.get();
    servers_.push_back(std::move(process));
    if (!p->waitForStarted(3000)) return labError(QStringLiteral("cannot start the scramble relay"));
    QByteArray output;
    QDeadlineTimer deadline(5000);
    // The same wait as for the server, with 5 s and the word "ready" as the sign.
    while (!deadline.hasExpired()) {
        p->waitForReadyRead(100);
        output += p->readAll();
        if (output.contains("ready")) return Ok{};
        if (p->state() == QProcess::NotRunning) break;
    }
    return labError(QStringLiteral("the scramble relay did not start"),
                    LabCommandResult{-1, output.right(2000)});
}

// Pure text: nothing here checks that the server runs. The name in verify-x509-name has to match
// the common name makePki() gives the server, and remote-cert-tls is met by the serverAuth
// extension there. With a server on 1194 and a relay port of 2000, the remote line names 2000;
// without a relay it names 1194.
QByteArray VpnLab::clientProfile(const VpnLabServer &server, const VpnLabTransport &transport) const {
    QByteArray profile = "client\ndev tun\nproto " + QByteArray(transport.tcp ? "tcp-client" : "udp") +
                         "\n"
                         "remote " +
                         QByteArray(kServerWanAddress) + " " +
                         QByteArray::number(transport.relayPort ? transport.relayPort : server.port) +
                         "\n"
                         "nobind\n" +
                         QByteArray(server.passwords ? "auth-user-pass\n" : "") +
                         "remote-cert-tls server\nverify-x509-name vorlan-lab-server name\n"
                         "<ca>\n" +
                         caCertificate() + "</ca>\n";
    // Keys and certificates are written into the profile itself, so the client needs no access to
    // the work directory.
    if (server.clientCertificate)
        profile += "<cert>\n" + clientCertificate() + "</cert>\n<key>\n" + clientKey() + "</key>\n";
    if (server.controlKey == VpnLabControlKey::TlsCrypt)
        profile += "<tls-crypt>\n" + tlsCryptKey() + "</tls-crypt>\n";
    if (server.controlKey == VpnLabControlKey::TlsAuth)
        profile += "<tls-auth>\n" + tlsAuthKey() + "</tls-auth>\nkey-direction 1\n";
    return profile;
}

// Ends the servers first, then whatever else is left in the namespaces, and removes the work
// directory last, because the running processes use files in it. Also works after a build() that
// stopped halfway.
VpnLab::~VpnLab() {
    for (auto &server : servers_) {
        if (server->state() == QProcess::NotRunning) continue;
        // ip has become openvpn, so SIGTERM reaches the server itself and lets it close its tunnel
        // before the harder way is taken.
        server->terminate();
        if (!server->waitForFinished(2000)) {
            server->kill();
            server->waitForFinished(1000);
        }
    }
    for (const QString &ns : std::as_const(namespacesMade_)) {
        // Whatever still runs in our namespaces is ours (a tunnel a failed test left).
        const LabCommandResult pids = run({"ip", "netns", "pids", ns});
        // The output ends in a newline, so the last piece is empty and converts to 0. kill with 0
        // would hit our own process group, hence the lower bound. The killing comes before the
        // deletion, since a namespace lives on without its name while a process is still in it.
        for (const QByteArray &pid : pids.output.split('\n'))
            if (const int id = pid.trimmed().toInt(); id > 1) ::kill(id, SIGKILL);
        run({"ip", "netns", "del", ns});
    }
    // dir_ is empty if mkdtemp failed, and QDir takes an empty path as the current directory,
    // which must not be removed.
    if (!dir_.isEmpty()) QDir(dir_).removeRecursively();
}

// Linux lists children by the thread that forked them, so the lists of all the process's threads
// are put together. Only direct children are found, not their own children. A process that has
// ended has no task directory and gives an empty list.
QList<qint64> childProcesses(qint64 pid) {
    QList<qint64> children;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task + QStringLiteral("/children")));
        if (!file.open(QIODevice::ReadOnly)) continue;
        // The kernel puts a space after each id, so the last piece is empty, converts to 0 and is
        // left out.
        for (const QByteArray &child : file.readAll().split(' '))
            if (const qint64 id = child.trimmed().toLongLong(); id > 0) children << id;
    }
    return children;
}

// Returns the first process in ip's order whose name matches exactly, or 0 if there is none. The
// kernel cuts the name in comm to 15 characters, so a longer name given here finds nothing.
qint64 processInNamespace(const QString &ns, const QByteArray &name) {
    const QByteArray pids = VpnLab::run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("pids"), ns}).output;
    for (const QByteArray &pid : pids.split('\n')) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid.trimmed())));
        // A process may end between the listing and this read; its file then does not open and the
        // search goes on. The empty piece after the last newline is passed over in the same way.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) return pid.trimmed().toLongLong();
    }
    return 0;
}

} // namespace vorlan::testing
