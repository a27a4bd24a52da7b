#include "tunnel/NetlinkCommandRunner.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <linux/fib_rules.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlan::tunnel {

namespace {

struct Prefix {
    std::array<unsigned char, 16> bytes{};
    int length = 0;     // address bytes: 4 or 16
    int prefixLength = 0;
};

std::optional<Prefix> parsePrefix(const QString &text, int family, bool allowDefault) {
    Prefix prefix;
    prefix.length = family == AF_INET6 ? 16 : 4;
    if (allowDefault && text == QLatin1String("default")) return prefix;
    const int slash = text.indexOf(QLatin1Char('/'));
    const QByteArray address = (slash < 0 ? text : text.left(slash)).toLatin1();
    if (::inet_pton(family, address.constData(), prefix.bytes.data()) != 1) return std::nullopt;
    prefix.prefixLength = prefix.length * 8;
    if (slash >= 0) {
        bool ok = false;
        prefix.prefixLength = text.mid(slash + 1).toInt(&ok);
        if (!ok || prefix.prefixLength < 0 || prefix.prefixLength > prefix.length * 8) return std::nullopt;
    }
    return prefix;
}

std::optional<quint32> parseNumber(const QString &text) {
    bool ok = false;
    const quint32 value = text.startsWith(QLatin1String("0x")) ? text.mid(2).toUInt(&ok, 16) : text.toUInt(&ok);
    return ok ? std::optional<quint32>(value) : std::nullopt;
}

// One rtnetlink request: a header, the family's fixed part, then attributes.
class Message {
public:
    Message(quint16 type, quint16 flags, const void *fixed, std::size_t fixedLength) {
        auto *header = reinterpret_cast<nlmsghdr *>(buffer_.data());
        header->nlmsg_type = type;
        header->nlmsg_flags = quint16(NLM_F_REQUEST | flags);
        header->nlmsg_len = NLMSG_LENGTH(fixedLength);
        std::memcpy(NLMSG_DATA(header), fixed, fixedLength);
    }
    void attribute(quint16 type, const void *data, std::size_t length) {
        auto *header = this->header();
        const std::size_t at = NLMSG_ALIGN(header->nlmsg_len);
        auto *attr = reinterpret_cast<rtattr *>(buffer_.data() + at);
        attr->rta_type = type;
        attr->rta_len = quint16(RTA_LENGTH(length));
        std::memcpy(RTA_DATA(attr), data, length);
        header->nlmsg_len = quint32(at + RTA_ALIGN(attr->rta_len));
    }
    void attribute32(quint16 type, quint32 value) { attribute(type, &value, sizeof value); }
    nlmsghdr *header() { return reinterpret_cast<nlmsghdr *>(buffer_.data()); }

private:
    alignas(nlmsghdr) std::array<char, 512> buffer_{};
};

struct Parsed {
    std::optional<Message> message;
    CommandResult early; // a command ip would refuse before asking the kernel
    bool routeGet = false;
    int family = AF_UNSPEC;
    QString destination;
};

CommandResult failure(const QByteArray &text, int code = 1) {
    CommandResult result;
    result.started = true;
    result.exitCode = code;
    result.output = text + '\n';
    return result;
}

std::optional<int> deviceIndex(const QString &name, Parsed *parsed) {
    const unsigned index = ::if_nametoindex(name.toLocal8Bit().constData());
    if (index == 0) {
        parsed->early = failure("Cannot find device \"" + name.toLocal8Bit() + '"');
        return std::nullopt;
    }
    return int(index);
}

// nullopt: not a form this runner speaks.
std::optional<Parsed> parse(const QStringList &argv) {
    if (argv.isEmpty() || QFileInfo(argv.first()).fileName() != QLatin1String("ip")) return std::nullopt;
    QStringList args = argv.mid(1);
    bool json = false;
    int family = AF_UNSPEC;
    while (!args.isEmpty() && args.first().startsWith(QLatin1Char('-'))) {
        const QString option = args.takeFirst();
        if (option == QLatin1String("-j")) json = true;
        else if (option == QLatin1String("-4")) family = AF_INET;
        else if (option == QLatin1String("-6")) family = AF_INET6;
        else return std::nullopt;
    }
    if (args.size() < 2) return std::nullopt;
    const QString object = args.takeFirst();
    const QString verb = args.takeFirst();
    // The rest as "key value" pairs, in any order, each key once.
    auto takeValue = [&args](const char *key) -> std::optional<QString> {
        const int at = args.indexOf(QLatin1String(key));
        if (at < 0 || at + 1 >= args.size()) return std::nullopt;
        const QString value = args.at(at + 1);
        args.remove(at, 2);
        return value;
    };
    auto takeFlag = [&args](const char *key) { return args.removeOne(QLatin1String(key)); };
    Parsed parsed;
    parsed.family = family;

    if (object == QLatin1String("link") && verb == QLatin1String("set") && family == AF_UNSPEC && !json) {
        const auto device = takeValue("dev");
        const bool up = takeFlag("up");
        const auto mtu = takeValue("mtu");
        if (!device || !up || !args.isEmpty()) return std::nullopt;
        const std::optional<quint32> mtuValue = mtu ? parseNumber(*mtu) : std::optional<quint32>();
        if (mtu && !mtuValue) return std::nullopt;
        const auto index = deviceIndex(*device, &parsed);
        if (!index) return parsed;
        ifinfomsg info{};
        info.ifi_family = AF_UNSPEC;
        info.ifi_index = *index;
        info.ifi_flags = IFF_UP;
        info.ifi_change = IFF_UP;
        parsed.message.emplace(RTM_NEWLINK, NLM_F_ACK, &info, sizeof info);
        if (mtuValue) parsed.message->attribute32(IFLA_MTU, *mtuValue);
        return parsed;
    }
    if (family == AF_UNSPEC) return std::nullopt;
    const bool add = verb == QLatin1String("replace") || verb == QLatin1String("add");
    const bool del = verb == QLatin1String("del");

    if (object == QLatin1String("addr") && (verb == QLatin1String("replace") || del) && !json) {
        const auto device = takeValue("dev");
        const auto peerText = takeValue("peer");
        if (!device || args.size() != 1) return std::nullopt;
        const auto local = parsePrefix(args.first(), family, false);
        const auto peer = peerText ? parsePrefix(*peerText, family, false) : std::nullopt;
        if (!local || (peerText && !peer)) return std::nullopt;
        const auto index = deviceIndex(*device, &parsed);
        if (!index) return parsed;
        ifaddrmsg address{};
        address.ifa_family = quint8(family);
        address.ifa_prefixlen = quint8(peer ? peer->prefixLength : local->prefixLength);
        address.ifa_index = quint32(*index);
        parsed.message.emplace(del ? RTM_DELADDR : RTM_NEWADDR,
                               del ? NLM_F_ACK : (NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE), &address,
                               sizeof address);
        parsed.message->attribute(IFA_LOCAL, local->bytes.data(), std::size_t(local->length));
        const Prefix &remote = peer ? *peer : *local;
        parsed.message->attribute(IFA_ADDRESS, remote.bytes.data(), std::size_t(remote.length));
        return parsed;
    }

    if (object == QLatin1String("route") && verb == QLatin1String("get")) {
        if (!json || args.size() != 1) return std::nullopt;
        const auto destination = parsePrefix(args.first(), family, false);
        if (!destination || args.first().contains(QLatin1Char('/'))) return std::nullopt;
        rtmsg route{};
        route.rtm_family = quint8(family);
        route.rtm_dst_len = quint8(destination->length * 8);
        parsed.message.emplace(RTM_GETROUTE, 0, &route, sizeof route);
        parsed.message->attribute(RTA_DST, destination->bytes.data(), std::size_t(destination->length));
        parsed.routeGet = true;
        parsed.destination = args.first();
        return parsed;
    }

    if (object == QLatin1String("route") && (verb == QLatin1String("replace") || del) && !json) {
        const auto device = takeValue("dev");
        const auto via = takeValue("via");
        const auto table = takeValue("table");
        if (!device || args.size() != 1) return std::nullopt;
        const auto destination = parsePrefix(args.first(), family, true);
        const auto gateway = via ? parsePrefix(*via, family, false) : std::nullopt;
        const auto tableNumber =
            table ? (*table == QLatin1String("main") ? std::optional<quint32>(RT_TABLE_MAIN) : parseNumber(*table))
                  : std::optional<quint32>(RT_TABLE_MAIN);
        if (!destination || (via && !gateway) || !tableNumber) return std::nullopt;
        const auto index = deviceIndex(*device, &parsed);
        if (!index) return parsed;
        rtmsg route{};
        route.rtm_family = quint8(family);
        route.rtm_dst_len = quint8(destination->prefixLength);
        route.rtm_table = *tableNumber < 256 ? quint8(*tableNumber) : quint8(RT_TABLE_UNSPEC);
        if (del) {
            route.rtm_scope = RT_SCOPE_NOWHERE;
        } else {
            route.rtm_protocol = RTPROT_BOOT;
            route.rtm_type = RTN_UNICAST;
            route.rtm_scope = gateway ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
        }
        parsed.message.emplace(del ? RTM_DELROUTE : RTM_NEWROUTE,
                               del ? NLM_F_ACK : (NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE), &route, sizeof route);
        if (*tableNumber >= 256) parsed.message->attribute32(RTA_TABLE, *tableNumber);
        if (destination->prefixLength > 0)
            parsed.message->attribute(RTA_DST, destination->bytes.data(), std::size_t(destination->length));
        if (gateway) parsed.message->attribute(RTA_GATEWAY, gateway->bytes.data(), std::size_t(gateway->length));
        parsed.message->attribute32(RTA_OIF, quint32(*index));
        return parsed;
    }

    if (object == QLatin1String("rule") && (verb == QLatin1String("add") || del) && !json) {
        const auto preference = takeValue("pref");
        const auto table = takeValue("table");
        const auto mark = takeValue("fwmark");
        const auto suppress = takeValue("suppress_prefixlength");
        const bool invert = takeFlag("not");
        if (!preference || !table || !args.isEmpty()) return std::nullopt;
        const auto preferenceNumber = parseNumber(*preference);
        const auto tableNumber =
            *table == QLatin1String("main") ? std::optional<quint32>(RT_TABLE_MAIN) : parseNumber(*table);
        const auto markNumber = mark ? parseNumber(*mark) : std::optional<quint32>();
        const auto suppressNumber = suppress ? parseNumber(*suppress) : std::optional<quint32>();
        if (!preferenceNumber || !tableNumber || (mark && !markNumber) || (suppress && !suppressNumber))
            return std::nullopt;
        fib_rule_hdr rule{};
        rule.family = quint8(family);
        rule.table = *tableNumber < 256 ? quint8(*tableNumber) : quint8(RT_TABLE_UNSPEC);
        if (add) rule.action = FR_ACT_TO_TBL; // a deletion matches any action
        if (invert) rule.flags |= FIB_RULE_INVERT;
        parsed.message.emplace(del ? RTM_DELRULE : RTM_NEWRULE,
                               del ? NLM_F_ACK : (NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL), &rule, sizeof rule);
        parsed.message->attribute32(FRA_PRIORITY, *preferenceNumber);
        if (*tableNumber >= 256) parsed.message->attribute32(FRA_TABLE, *tableNumber);
        if (markNumber) parsed.message->attribute32(FRA_FWMARK, *markNumber);
        if (suppressNumber) parsed.message->attribute32(FRA_SUPPRESS_PREFIXLEN, *suppressNumber);
        return parsed;
    }
    return std::nullopt;
}

QString addressText(int family, const void *data) {
    char text[INET6_ADDRSTRLEN] = {};
    return ::inet_ntop(family, data, text, sizeof text) ? QString::fromLatin1(text) : QString();
}

// The kernel's answer to a route query, as ip -j prints it.
QByteArray routeJson(const Parsed &parsed, const nlmsghdr *answer) {
    QJsonObject route{{QStringLiteral("dst"), parsed.destination}};
    const auto *message = static_cast<const rtmsg *>(NLMSG_DATA(answer));
    int length = int(answer->nlmsg_len) - int(NLMSG_LENGTH(sizeof *message));
    for (const auto *attr = RTM_RTA(message); RTA_OK(attr, length); attr = RTA_NEXT(attr, length)) {
        if (attr->rta_type == RTA_GATEWAY)
            route.insert(QStringLiteral("gateway"), addressText(parsed.family, RTA_DATA(attr)));
        else if (attr->rta_type == RTA_PREFSRC)
            route.insert(QStringLiteral("prefsrc"), addressText(parsed.family, RTA_DATA(attr)));
        else if (attr->rta_type == RTA_OIF) {
            char name[IF_NAMESIZE] = {};
            if (::if_indextoname(*static_cast<const quint32 *>(RTA_DATA(attr)), name))
                route.insert(QStringLiteral("dev"), QString::fromLocal8Bit(name));
        }
    }
    return QJsonDocument(QJsonArray{route}).toJson(QJsonDocument::Compact) + '\n';
}

CommandResult exchange(Parsed &parsed) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return failure("Cannot open netlink socket: " + QByteArray(std::strerror(errno)));
    nlmsghdr *request = parsed.message->header();
    request->nlmsg_seq = 1;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    CommandResult result = failure("RTNETLINK: no answer", 2);
    if (::sendto(fd, request, request->nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0) {
        result = failure("RTNETLINK send: " + QByteArray(std::strerror(errno)), 2);
        ::close(fd);
        return result;
    }
    alignas(nlmsghdr) std::array<char, 16384> buffer{};
    for (bool waiting = true; waiting;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::size_t offset = 0;
        while (waiting && offset + sizeof(nlmsghdr) <= std::size_t(n)) {
            const auto *answer = reinterpret_cast<const nlmsghdr *>(buffer.data() + offset);
            if (answer->nlmsg_len < sizeof(nlmsghdr) || answer->nlmsg_len > std::size_t(n) - offset) break;
            offset += NLMSG_ALIGN(answer->nlmsg_len);
            if (answer->nlmsg_seq != request->nlmsg_seq) continue;
            waiting = false;
            if (answer->nlmsg_type == NLMSG_ERROR) {
                const int error = static_cast<const nlmsgerr *>(NLMSG_DATA(answer))->error;
                result = error == 0 ? CommandResult{true, 0, {}}
                                    : failure("RTNETLINK answers: " + QByteArray(std::strerror(-error)), 2);
            } else if (parsed.routeGet && answer->nlmsg_type == RTM_NEWROUTE) {
                result = CommandResult{true, 0, routeJson(parsed, answer)};
            }
        }
    }
    ::close(fd);
    return result;
}

} // namespace

NetlinkCommandRunner::NetlinkCommandRunner(std::shared_ptr<CommandRunner> fallback)
    : fallback_(std::move(fallback)) {}

CommandResult NetlinkCommandRunner::run(const QStringList &argv) {
    std::optional<Parsed> parsed = parse(argv);
    if (!parsed) return fallback_ ? fallback_->run(argv) : CommandResult{};
    if (!parsed->message) return parsed->early;
    return exchange(*parsed);
}

} // namespace vorlan::tunnel
