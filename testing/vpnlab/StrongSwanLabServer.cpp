/*
 * Runs strongSwan's charon as a responder in the lab's server namespace and configures it over its
 * VICI socket. start() writes the certificates and strongswan.conf once and hands over to
 * launch(), which starts the daemon, waits until it answers and loads keys, address pool, secrets
 * and connections. charon keeps what it is told over VICI in memory only, so restart() goes
 * through launch() again, and that is also where a changed setPrivateKeyLoaded() takes effect. The
 * lab's authority files must exist before start(), and the lab must outlive this object, which
 * holds a reference to it.
 */
#include "testing/vpnlab/StrongSwanLabServer.h"

#include "tunnel/ikev2/IkeConfig.h"
#include "tunnel/ikev2/Vici.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace vorlan::testing {
namespace {

using tunnel::ikev2::ViciClient;
using tunnel::ikev2::ViciMessage;

Error ikeLabError(const QString &what) {
    return Error{QStringLiteral("StrongSwanLab"), 1, what};
}

// A file that cannot be read gives an empty array, just as an empty file does; the callers put the
// result straight into a VICI message.
QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QString StrongSwanLabServer::unavailableReason() {
    if (const QString why = VpnLab::unavailableReason(); !why.isEmpty()) return why;
    if (!QFileInfo(QStringLiteral("/usr/lib/ipsec/charon")).isExecutable())
        return QStringLiteral("strongSwan's charon is not installed (strongswan-charon)");
    if (!QFileInfo::exists(QStringLiteral("/usr/lib/ipsec/plugins/libstrongswan-kernel-libipsec.so")) ||
        !QFileInfo::exists(QStringLiteral("/usr/lib/ipsec/plugins/libstrongswan-eap-mschapv2.so")) ||
        !QFileInfo::exists(QStringLiteral("/usr/lib/ipsec/plugins/libstrongswan-xauth-generic.so")))
        return QStringLiteral("strongSwan's kernel-libipsec, eap-mschapv2 or xauth-generic plugin is not installed");
    return {};
}

StrongSwanLabServer::StrongSwanLabServer(VpnLab &lab, QMap<QString, QString> users)
    : lab_(lab), users_(std::move(users)), dir_(lab.workDir() + QStringLiteral("/ike")) {}

StrongSwanLabServer::~StrongSwanLabServer() {
    stop();
}

Status StrongSwanLabServer::start() {
    if (!QDir().mkpath(dir_)) return ikeLabError(QStringLiteral("cannot make ") + dir_);
    // This address goes into the certificates as subjectAltName and is also the id of the
    // connections in launch(). The two must agree, because charon uses an id with a certificate
    // only if the certificate confirms it.
    const QString address = QString::fromLatin1(VpnLab::kServerWanAddress);
    const QString ext = dir_ + QStringLiteral("/server.ext");
    QFile extFile(ext);
    if (!extFile.open(QIODevice::WriteOnly) ||
        extFile.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                      "extendedKeyUsage=serverAuth\nsubjectAltName=IP:" +
                      address.toLatin1() + "\n") < 0)
        return ikeLabError(QStringLiteral("cannot write ") + ext);
    // Closing flushes the buffered text to disk; openssl reads the file from another process.
    extFile.close();
    const QString work = lab_.workDir();
    // Two pairs of request and signature, which have to run in this order since each signing reads
    // the request made just before it. The elliptic-curve certificate serves IKEv2 and the RSA one
    // the hybrid IKEv1 connection; both are signed by the lab's authority with the same
    // extensions.
    for (const QStringList &argv :
         {QStringList{"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                      "-keyout", dir_ + "/server.key", "-out", dir_ + "/server.csr", "-subj",
                      "/CN=vorlan-lab-ike"},
          QStringList{"openssl", "x509", "-req", "-in", dir_ + "/server.csr", "-CA", work + "/ca.crt", "-CAkey",
                      work + "/ca.key", "-CAcreateserial", "-out", dir_ + "/server.crt", "-days", "2", "-extfile",
                      ext},
          QStringList{"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", dir_ + "/server-rsa.key",
                      "-out", dir_ + "/server-rsa.csr", "-subj", "/CN=vorlan-lab-ipsec"},
          QStringList{"openssl", "x509", "-req", "-in", dir_ + "/server-rsa.csr", "-CA", work + "/ca.crt", "-CAkey",
                      work + "/ca.key", "-CAcreateserial", "-out", dir_ + "/server-rsa.crt", "-days", "2",
                      "-extfile", ext}})
        if (const auto r = VpnLab::run(argv); !r.ok())
            return ikeLabError(argv.mid(0, 2).join(' ') + ": " + QString::fromUtf8(r.output));
    // The load line replaces charon's default choice of plugins. Its order counts where two offer
    // the same service: kernel-libipsec stands before kernel-netlink, so ESP is handled in user
    // space while netlink still looks after addresses and routes. The VICI socket lies in this
    // server's own directory, apart from that of any other charon.
    const QByteArray settings = "charon {\n"
                                "  load = nonce random openssl kdf pem pkcs1 pkcs8 x509 pubkey constraints "
                                "kernel-libipsec kernel-netlink socket-default vici eap-identity eap-mschapv2 "
                                "eap-md5 xauth-generic\n"
                                "  plugins {\n"
                                "    vici {\n"
                                "      socket = unix://" +
                                QFile::encodeName(dir_) +
                                "/charon.vici\n"
                                "    }\n"
                                "  }\n" +
                                tunnel::ikev2::charonLogSettings() + "}\n";
    QFile file(dir_ + QStringLiteral("/strongswan.conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size())
        return ikeLabError(QStringLiteral("cannot write strongswan.conf"));
    file.close();
    return launch();
}

Status StrongSwanLabServer::launch() {
    // stop() has appended the end of the former run, so clearing here makes log() cover only the
    // current one.
    log_.clear();
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    // Built from nothing instead of inherited; STRONGSWAN_CONF makes charon read the file written
    // by start() and not the system's.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    environment.insert(QStringLiteral("STRONGSWAN_CONF"), dir_ + QStringLiteral("/strongswan.conf"));
    process_->setProcessEnvironment(environment);
    // Private propagation keeps the tmpfs over /run out of the host's mounts. ip, unshare without
    // --fork and the shell's exec all replace themselves, so the process id QProcess knows ends up
    // being charon's, which stop() needs.
    process_->start(QStringLiteral("ip"),
                    {"netns", "exec", lab_.serverNamespace(), "unshare", "--mount", "--propagation", "private", "sh",
                     "-c", "mount -t tmpfs tmpfs /run && exec /usr/lib/ipsec/charon"});
    if (!process_->waitForStarted(5000)) return ikeLabError(QStringLiteral("cannot start charon"));
    const ViciClient vici(dir_ + QStringLiteral("/charon.vici"));
    bool ready = false;
    // The file alone does not prove that charon answers, so a stats request has to succeed too.
    // 100 rounds with pauses of 50 ms allow about 5 s, plus the time of the requests.
    for (int i = 0; i < 100 && !ready; ++i) {
        ready = QFileInfo::exists(dir_ + QStringLiteral("/charon.vici")) && vici.request(QStringLiteral("stats"));
        if (!ready) QThread::msleep(50);
    }
    if (!ready) return ikeLabError(QStringLiteral("charon did not serve VICI: ") + QString::fromUtf8(log()));

    const QByteArray address(VpnLab::kServerWanAddress);
    // Sent one by one in list order after the list is complete; the first one refused ends
    // launch() with its command name and charon's message.
    QList<std::pair<QString, ViciMessage>> requests{
        {"load-pool",
         {{"lab", QVariantMap{{"addrs", QByteArray(kSubnet) + ".0/24"},
                              {"dns", QVariantList{QByteArray(VpnLab::kInternetAddress)}}}}}},
    };
    // Prepending reverses the loop: the RSA key is sent first, then the elliptic-curve key, then
    // the pool. No certificate is named with them, because charon pairs a key with its certificate
    // by the public key.
    if (privateKeyLoaded_)
        for (const char *key : {"/server.key", "/server-rsa.key"})
            requests.prepend({"load-key", {{"type", QByteArrayLiteral("any")}, {"data", readFile(dir_ + key)}}});
    // charon looks secrets up by type, so each user needs the password twice, once for IKEv2's EAP
    // and once for IKEv1's XAuth. Two users make four requests.
    for (auto it = users_.cbegin(); it != users_.cend(); ++it)
        for (const char *type : {"EAP", "XAUTH"})
            requests.append({"load-shared",
                             {{"type", QByteArray(type)},
                              {"data", it.value().toUtf8()},
                              {"owners", QVariantList{it.key().toUtf8()}}}});
    requests.append({"load-shared",
                     {{"type", QByteArrayLiteral("IKE")},
                      {"data", QByteArray(kIpsecPsk)},
                      {"owners", QVariantList{address}}}});
    const QVariantMap connection{
        {"version", QByteArrayLiteral("2")},
        {"local_addrs", QVariantList{address}},
        {"pools", QVariantList{QByteArrayLiteral("lab")}},
        {"send_certreq", QByteArrayLiteral("no")},
        {"send_cert", QByteArrayLiteral("always")},
        {"unique", QByteArrayLiteral("never")},
        {"dpd_delay", QByteArrayLiteral("5s")},
        {"local", QVariantMap{{"auth", QByteArrayLiteral("pubkey")},
                              {"id", address},
                              {"certs", QVariantList{readFile(dir_ + "/server.crt")}}}},
        {"remote", QVariantMap{{"auth", QByteArrayLiteral("eap-mschapv2")}, {"eap_id", QByteArrayLiteral("%any")}}},
        {"children", QVariantMap{{"lab", QVariantMap{{"local_ts", QVariantList{QByteArrayLiteral("0.0.0.0/0")}}}}}},
    };
    requests.append({"load-conn", {{"lab", connection}}});
    // IPSec: IKEv1 in main mode, the user by XAuth after the server's
    // certificate (hybrid) or after the pre-shared key; charon tells the two
    // apart by the authentication method the client proposes.
    QVariantMap hybrid = connection, keyed = connection;
    // Works on the copies, so the IKEv2 request already queued keeps its values. The EAP round has
    // to go, as IKEv1 has no EAP; the XAuth rounds are put in its place below.
    for (QVariantMap *ikev1 : {&hybrid, &keyed}) {
        ikev1->insert("version", QByteArrayLiteral("1"));
        ikev1->remove("remote");
        ikev1->insert("children", QVariantMap{{"lab-ipsec", QVariantMap{{"local_ts", QVariantList{QByteArrayLiteral("0.0.0.0/0")}}}}});
    }
    hybrid.insert("local", QVariantMap{{"auth", QByteArrayLiteral("pubkey")},
                                       {"id", address},
                                       {"certs", QVariantList{readFile(dir_ + "/server-rsa.crt")}}});
    hybrid.insert("remote", QVariantMap{{"auth", QByteArrayLiteral("xauth")}});
    keyed.insert("local", QVariantMap{{"auth", QByteArrayLiteral("psk")}, {"id", address}});
    // Each section whose name starts with remote is an authentication round. The map sorts its
    // keys, so remote-1, the shared key, is sent before remote-2, the user's password.
    keyed.insert("remote-1", QVariantMap{{"auth", QByteArrayLiteral("psk")}});
    keyed.insert("remote-2", QVariantMap{{"auth", QByteArrayLiteral("xauth")}});
    requests.append({"load-conn", {{"lab-ipsec-certificate", hybrid}}});
    requests.append({"load-conn", {{"lab-ipsec-key", keyed}}});
    for (const auto &[command, message] : requests)
        if (const auto answer = vici.request(command, message); !answer)
            return ikeLabError(command + ": " + answer.error().message);
    return Ok{};
}

void StrongSwanLabServer::stop() {
    if (!process_) return;
    // SIGKILL leaves charon no chance to tell its clients goodbye, so to them the server simply
    // falls silent.
    process_->kill(); // ip netns exec became charon
    process_->waitForFinished(3000);
    // The remaining output has to be fetched before the process object goes.
    log_ += process_->readAll();
    process_.reset();
}

Status StrongSwanLabServer::restart() {
    stop();
    // The tun device goes with the process; wait until it has.
    for (int i = 0; i < 50 && lab_.runIn(lab_.serverNamespace(), {"ip", "link", "show", "ipsec0"}).ok(); ++i)
        QThread::msleep(50);
    // A killed charon leaves its socket file behind; without it, launch() finds the path only once
    // the new daemon has made its own.
    QFile::remove(dir_ + QStringLiteral("/charon.vici"));
    return launch();
}

QByteArray StrongSwanLabServer::log() const {
    // Moves the output that has arrived since the last call into log_, so repeated calls return
    // the whole run and not only the newest part.
    if (process_) log_ += process_->readAll();
    return log_;
}

} // namespace vorlan::testing
