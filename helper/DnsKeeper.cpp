/*
 * Puts a tunnel's DNS servers in place for one client at a time and undoes that on request or when
 * the client's connection ends. Setting either queues resolvectl commands or rewrites resolv.conf
 * directly, and owner_ remembers which way was taken, so the undo follows the same way even if the
 * system has changed since. On the file path the Done callback runs before the call returns; on
 * the resolvectl path it comes from the runner's completion.
 */
#include "helper/DnsKeeper.h"

#include "helper/HelperConstants.h"
#include "helper/ToolRunner.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <memory>

namespace vorlan::helper {

DnsKeeper::DnsKeeper(DnsSettings settings, ToolRunner &runner)
    : settings_(std::move(settings)), runner_(runner) {}

bool DnsKeeper::resolvedServesResolvConf() const {
    if (!QFileInfo::exists(settings_.resolvectlPath)) return false;
    // Its stub (or its own list) is what the system's resolver reads.
    if (QFileInfo(settings_.resolvConf.resolvConf)
            .canonicalFilePath()
            .startsWith(QLatin1String("/run/systemd/resolve/")))
        return true;
    QFile file(settings_.resolvConf.resolvConf);
    if (!file.open(QIODevice::ReadOnly)) return false;
    static const QRegularExpression stub(QStringLiteral("^nameserver\\s+127\\.0\\.0\\.53\\s*$"),
                                         QRegularExpression::MultilineOption);
    return stub.match(QString::fromLatin1(file.read(64 * 1024))).hasMatch();
}

// The kernel provides tun_flags for tun and tap devices, so a network card fails this test, as
// does an interface that no longer exists.
bool DnsKeeper::isTunnelLink(const QString &device) const {
    return QFileInfo::exists(settings_.interfaces + QLatin1Char('/') + device + QStringLiteral("/tun_flags"));
}

void DnsKeeper::set(const void *client, uid_t caller, const QString &device, const QStringList &servers,
                    const QStringList &domains, Done done) {
    static const QRegularExpression interfaceName(QStringLiteral("^[A-Za-z0-9_.-]{1,15}$"));
    const QStringList addresses = resolvconf::ResolvConfFile::addressesOf(servers);
    if (!interfaceName.match(device).hasMatch() || addresses.isEmpty()) return done(kReplyBadRequest, {});
    // A second connection of the same user may take over, another user may not: with uid 1000 in
    // place, 1001 is refused, and so is root.
    if (owner_ && owner_->client != client && owner_->uid != caller)
        return done(kReplyNotYours, QStringLiteral("another user's VPN has its DNS servers in place"));

    const bool resolved = resolvedServesResolvConf();
    if (resolved) {
        if (!isTunnelLink(device)) return done(kReplyBadRequest, device + QStringLiteral(" is no tunnel"));
        // Recorded before the commands run, so that a failure halfway or a client that leaves
        // early still has an owner entry to take back.
        owner_ = Owner{client, caller, device, true};
        const QStringList search = resolvconf::ResolvConfFile::plainNamesOf(domains);
        runResolvectl({QStringList{QStringLiteral("dns"), device} + addresses,
                       QStringList{QStringLiteral("domain"), device, QStringLiteral("~.")} + search,
                       {QStringLiteral("default-route"), device, QStringLiteral("yes")}},
                      std::move(done));
        return;
    }
    resolvconf::ResolvConfFile file(settings_.resolvConf);
    if (auto error = file.write(addresses, domains)) return done(1, error->message);
    // The same user's next tunnel (a redial) takes it over; the file stays the tunnel's.
    owner_ = Owner{client, caller, device, false};
    done(0, {});
}

// Each completion queues the rest of the list, so three commands run as three, two, one, and the
// empty list reports success. A failure drops the remaining commands and reports the failed one
// with its output.
void DnsKeeper::runResolvectl(QList<QStringList> commands, Done done) {
    if (commands.isEmpty()) return done(0, {});
    const QStringList arguments = commands.takeFirst();
    auto output = std::make_shared<QByteArray>();
    runner_.enqueue(
        {settings_.resolvectlPath,
         arguments,
         {},
         [output](const QByteArray &chunk) { output->append(chunk.left(4096)); },
         [this, arguments, output, commands = std::move(commands), done = std::move(done)](int status) {
             if (status != 0)
                 return done(1, QStringLiteral("resolvectl ") + arguments.join(QLatin1Char(' ')) +
                                    QStringLiteral(": status %1 ").arg(status) +
                                    QString::fromUtf8(*output).trimmed());
             runResolvectl(commands, done);
         },
         {}});
}

void DnsKeeper::revert(const void *client, const QString &device, Done done) {
    if (owner_ && owner_->client == client) return takeBack(std::move(done));
    if (owner_) return done(0, {}); // another client's: nothing of this one's
    // Set through a helper that has ended since: what it left is taken back as its owner would.
    const bool resolved = resolvedServesResolvConf();
    if (resolved && !isTunnelLink(device)) return done(0, {});
    // A temporary owner, so takeBack() can do the work; its uid 0 is not compared with anyone, as
    // takeBack() clears the entry first.
    owner_ = Owner{client, 0, device, resolved};
    takeBack(std::move(done));
}

void DnsKeeper::clientGone(const void *client) {
    if (owner_ && owner_->client == client) takeBack([](int, const QString &) {});
}

// Needs owner_ to be set, which its callers test or arrange. The entry is copied and cleared
// before the undo starts, so a clientGone() that follows a revert() finds nothing left to undo.
void DnsKeeper::takeBack(Done done) {
    const Owner owner = *owner_;
    owner_.reset();
    if (owner.resolved) {
        // A link that went with its tunnel took its settings along.
        runner_.enqueue({settings_.resolvectlPath,
                         {QStringLiteral("revert"), owner.device},
                         {},
                         [](const QByteArray &) {},
                         [done = std::move(done)](int) { done(0, {}); },
                         {}});
        return;
    }
    if (auto error = resolvconf::ResolvConfFile(settings_.resolvConf).restore())
        return done(1, error->message);
    done(0, {});
}

} // namespace vorlan::helper
