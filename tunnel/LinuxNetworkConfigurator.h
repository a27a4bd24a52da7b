#pragma once
// Applies tunnel network settings to the tun interface with ip(8): link up and
// MTU, addresses, routes into the tunnel, host routes for what stays outside
// it (through the gateway the kernel would use before the tunnel's routes),
// and DNS through systemd-resolved when it runs, else in /etc/resolv.conf.
//
// The tunnel's routes live in a routing table of its own, chosen by a policy
// rule for every packet without the tunnel's firewall mark; openvpn marks its
// own socket, so the way to the server is whatever the main table says at that
// moment and survives the link going down and up. Of the main table only the
// local network's own prefixes (the kernel's connected routes) are looked up,
// through a rule each: routes the network pushes cannot take traffic past the
// tunnel, and a pushed route within the local network is refused with a note
// in the log.
// No route of the main table is ever replaced or removed. When a tunnel that
// takes everything carries no IPv6, IPv6 gets the same rules with a default
// that answers unreachable, so no IPv6 leaves by the outer link.
//
// An apply adds what is new before it removes what is no longer wanted, so a
// reconnection that brings the same settings never leaves a gap through which
// traffic could leave outside the tunnel. Absent settings withdraw everything.
#include "resolvconf/ResolvConfFile.h"
#include "tunnel/CommandRunner.h"
#include "tunnel/HelperDns.h"
#include "tunnel/NetworkSettingsApplier.h"
#include "tunnel/TunnelRouting.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>

namespace vorlan::tunnel {

using resolvconf::ResolvConfFile;

class LinuxNetworkConfigurator : public NetworkSettingsApplier {
public:
    static constexpr const char *kErrorDomain = "TunnelNetworkSettings";

    struct Options {
        QString ipPath;                        // default: ip from /usr/sbin, /sbin, /usr/bin, /bin
        QString resolvectlPath;                // default: found the same way
        std::function<bool()> resolvedRunning; // default: systemd-resolved's socket exists
        std::function<void(const QString &)> log;
        // Where DNS goes without systemd-resolved; default: /etc/resolv.conf.
        std::shared_ptr<ResolvConfFile> resolvConf;
        // Whether the kernel has IPv6 at all; default: /proc/net/if_inet6 exists.
        std::function<bool()> ipv6Available;
        // After each apply that brings DNS servers: none when they are in
        // place, else why not (queries then go to the resolver the system had).
        std::function<void(const std::optional<QString> &notApplied)> dnsApplied;
        // Set: DNS goes through it (a tunnel of an ordinary user, whom neither
        // systemd-resolved nor /etc/resolv.conf lets set it).
        std::shared_ptr<DnsDelegate> dnsDelegate;
    };

    LinuxNetworkConfigurator(std::shared_ptr<CommandRunner> runner, Options options);
    void apply(const std::optional<TunnelNetworkSettings> &settings, SettingsCompletion completion) override;
    // Removes everything this configurator added (and a hold); the error names
    // what could not be removed.
    std::optional<Error> withdraw();
    // A start takes over what the tunnel it replaces left: a hold (that one
    // stopped for a redial), or the rules and table of one that died, and the
    // original resolv.conf goes back. Where the dead one took all traffic of a
    // family, that family stays blocked by a hold (`pass` let through it)
    // until settings are applied, withdrawn, or releaseHold() is called; true
    // when a hold is in place.
    bool restoreLeftovers(const QStringList &pass = {});
    void releaseHold();
    bool holding() const;
    // What a tunnel that died left (its rules and table, a hold, resolv.conf)
    // goes, with nothing held: nobody redials.
    void clearLeftovers();
    // While a dead tunnel's block stays for a redial, `pass` (address
    // literals, the client's own services) goes outside it.
    void letThrough(const QStringList &pass);
    // The original resolv.conf goes back when the file is still one a tunnel wrote.
    void putBackResolvConf();
    // Withdraws as withdraw() does, but a family the tunnel took all traffic of
    // (or a hold already kept) stays blocked by a hold, for the tunnel that
    // redials; the local network and `pass` (address literals, the client's
    // own services) are let through it. True when a hold is in place.
    bool withdrawHolding(const QStringList &pass);

private:
    struct Step {
        QStringList add;
        QStringList undo;
        bool clearFirst = false; // not idempotent (ip rule): remove a leftover before adding
    };
    std::optional<Error> plan(const TunnelNetworkSettings &settings, QList<Step> *steps);
    std::optional<Error> withdrawKeepingHold(bool keepHold);
    std::optional<Error> run(const QStringList &args, const QString &program = {});
    std::optional<Error> runArgv(const QStringList &argv);
    std::optional<Error> excludedRouteStep(const IPRoute &route, bool ipv6, Step *step);
    std::optional<Error> applyDns(const TunnelNetworkSettings &settings, const QString &device,
                                  QList<Step> *steps);
    // Deletes every rule of the family at these preferences and empties `table`.
    void clearRules(const QString &family, std::initializer_list<int> preferences, int table);
    // Whether a hold's rule is in place for the family.
    bool holdInPlace(const QString &family);
    // The hold's table: an unreachable default.
    void addHoldRoute(const QString &family);
    void addHold(const QString &family, const QStringList &exceptions);
    // The address literals of `pass` of the family.
    static QStringList ofFamily(const QStringList &pass, bool ipv6);

    std::shared_ptr<CommandRunner> runner_;
    Options options_;
    QString lastInterface_;
    QList<QStringList> undo_; // commands that remove what was added, run in reverse
    bool wroteResolvConf_ = false;
    bool delegatedDns_ = false;
    mutable std::mutex holdMutex_;
    bool holding_ = false;
};

} // namespace vorlan::tunnel
