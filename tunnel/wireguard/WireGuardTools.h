#pragma once
// The kernel's WireGuard, where the kernel has it: the device made with
// ip(8)'s request as wg-quick makes it, sent over netlink by the program
// (where the module is missing the kernel refuses it and wireguard-go runs
// instead), then set and read
// with wireguard-tools' wg over the kernel's netlink family. The private key
// reaches wg on its standard input, never a file or an argument.
#include "tunnel/CommandRunner.h"
#include "tunnel/wireguard/WireGuardConfig.h"

#include <memory>

namespace vorlan::tunnel::wireguard {

// Runs a program (never a shell) with `input` on its standard input.
class ToolRunner {
public:
    virtual ~ToolRunner() = default;
    virtual CommandResult run(const QStringList &argv, const QByteArray &input = {}) = 0;
};

// Each program as runProcess runs it, but ip's commands that the program
// speaks over netlink itself (the device's creation and removal): a process
// each cost milliseconds on the road to connected.
class ProcessToolRunner : public ToolRunner {
public:
    explicit ProcessToolRunner(int timeoutMs = 5000);
    CommandResult run(const QStringList &argv, const QByteArray &input = {}) override;

private:
    int timeoutMs_;
    std::shared_ptr<CommandRunner> withoutInput_;
};

// The commands of the kernel path, for one device; `wg`: the program's path.
QStringList addDeviceCommand(const QString &device);
QStringList deleteDeviceCommand(const QString &device);
QStringList setConfigCommand(const QString &wg, const QString &device); // reads its standard input
QStringList dumpCommand(const QString &wg, const QString &device);

// What `wg setconf` reads: our key, the mark on the tunnel's own sockets and
// the one peer (it replaces whatever the device held).
QByteArray setconfText(const WireGuardConfig &config, quint32 firewallMark);

// Reads `wg show DEVICE dump`: the first peer's figures (the interface's
// line, with its private key, is skipped unread); an error when there is no peer.
Result<PeerStatus> parseDump(const QByteArray &dump);

} // namespace vorlan::tunnel::wireguard
