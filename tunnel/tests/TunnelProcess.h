#pragma once
// The tunnel program run the way its client runs it: in a network namespace,
// with one end of a socket pair as its control channel. Every wait is bounded.
#include "testing/vpnlab/PacketCapture.h"
#include "tunnel/ControlProtocol.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <deque>
#include <sys/types.h>
#include <optional>

namespace vorlan::tunnel::testing {

class TunnelProcess {
public:
    TunnelProcess() = default;
    ~TunnelProcess();
    TunnelProcess(const TunnelProcess &) = delete;
    TunnelProcess &operator=(const TunnelProcess &) = delete;

    // Starts `program` inside `ns` (or here when ns is empty); `wrapper` (argv,
    // no shell of ours) runs first inside the namespace and ends by running
    // the arguments it is given, e.g. `unshare -m sh -c '…; exec "$@"' sh`.
    // `arguments` follow the program's "--control-fd 3".
    bool start(const QString &ns, const QString &program, const QStringList &wrapper = {},
               const QStringList &arguments = {});
    // The program's process id (the wrapper execs it, so the id stays).
    qint64 pid() const { return process_.processId(); }
    bool send(const QJsonObject &message);
    // The next frame of `type`, waiting at most `timeout`.
    std::optional<QJsonObject> waitFor(const QString &type, std::chrono::milliseconds timeout);
    // Sends an app message and returns the reply text.
    std::optional<QString> appMessage(const QByteArray &json,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5));
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    // The client is gone (quit or killed): its end of the channel closes.
    void closeChannel();
    // Log lines from the channel and the program's own output.
    QString allLogs();

public:
    // The program's own temporary folder (its TMPDIR).
    QString tempDir() const { return tmp_.path(); }

private:
    void pump();

    QTemporaryDir tmp_; // the program's TMPDIR, so its files are told apart from other runs'
    QProcess process_;
    int fd_ = -1;
    control::FrameDecoder decoder_;
    std::deque<QJsonObject> received_;
    QStringList logs_;
    QByteArray output_;
    int nextId_ = 1;
    QElapsedTimer clock_; // log lines carry the time since start
};

using vorlan::testing::PacketCapture;

// The installed form in `dir`: a copy of `program` holding CAP_NET_ADMIN as
// a file capability, run by `user` (nobody, 65534) in a mount namespace of its
// own where /dev/net/tun is a node open to every user, as desktops have it.
// `environment` ("NAME=value") is what nobody's shell hands the program.
// Returns the wrapper to give TunnelProcess::start as its program, or an
// error text. Needs root, setcap and setpriv.
struct InstalledTunnel {
    QString wrapper;
    QString error;
};
// The copy's file name: the installed program's, which the helper asks of the
// one caller whose DNS servers it puts in place.
inline constexpr const char *kInstalledTunnelName = "com.vorlan.vpn.mac.packet-tunnel";
InstalledTunnel makeInstalledTunnel(const QString &program, const QString &dir,
                                    const QStringList &environment = {}, uid_t user = 65534);
inline constexpr uid_t kNobody = 65534;

// A wrapper for TunnelProcess::start: the program in a mount namespace of its
// own where these stand over /etc/resolv.conf, /run and /var/lib, so its
// writes there never reach the machine's files.
QStringList privateFilesWrapper(const QString &resolvConf, const QString &run, const QString &varLib);

// A name lookup through the system's resolver, from inside the namespaces of
// the process `pid` (bounded in time; its answer does not matter).
void lookUpFrom(qint64 pid);
// With `outside` capturing the outer link since a lookup before the tunnel
// came up (`seenBefore`: the DNS packets of that one), two lookups more now;
// stops the capture and returns the DNS packets it saw beyond the first ones.
QStringList lookupsLeavingOutside(PacketCapture &outside, qint64 pid, qsizetype *seenBefore);

// A provider configuration as its client sends it.
QJsonObject startMessage(const QByteArray &profile, const QString &username, const QString &password,
                         int timeoutSeconds = 15);
// The same for another protocol: `key` "wireguard" or "ikev2" names what `profile` holds.
QJsonObject startMessage(const QString &key, const QByteArray &profile, const QString &username,
                         const QString &password, int timeoutSeconds = 15);

} // namespace vorlan::tunnel::testing
