/*
 * Carries out a set of `ip` commands by speaking rtnetlink to the kernel, without starting a
 * program. parse() turns the words into a Parsed with one of three outcomes: no value, which sends
 * the command to the fallback; a ready failure without a message; or a request that exchange()
 * sends. exchange() opens a socket for the one command, lets request() collect the answers,
 * filters them and prints them in ip's text or JSON form. Nothing is kept from one command to the
 * next but the fallback.
 */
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
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <optional>
#include <string_view>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlan::tunnel {

namespace {

// The bytes are in network order, and IPv4 uses the first four of them. A default-made value is
// the zero address with prefix length 0, which stands for the default route.
struct Prefix {
    std::array<unsigned char, 16> bytes{};
    int length = 0;     // address bytes: 4 or 16
    int prefixLength = 0;
};

// The family decides what is accepted: an IPv6 address under AF_INET gives no value. Without a
// slash the prefix is a single host, 32 or 128; "/24" gives 24, while "/33" is refused for IPv4.
std::optional<Prefix> parsePrefix(const QString &text, int family, bool allowDefault) {
    Prefix prefix;
    prefix.length = family == AF_INET6 ? 16 : 4;
    // Returned with prefix length 0 and all bytes zero. Only the route commands allow this word;
    // for addresses, gateways and rules it is refused.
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

// Takes decimal, or hexadecimal after "0x": "16" and "0x10" are the same number. Text that is no
// number or exceeds 32 bits gives no value, and parse() then leaves the command to the fallback.
std::optional<quint32> parseNumber(const QString &text) {
    bool ok = false;
    const quint32 value = text.startsWith(QLatin1String("0x")) ? text.mid(2).toUInt(&ok, 16) : text.toUInt(&ok);
    return ok ? std::optional<quint32>(value) : std::nullopt;
}

// One rtnetlink request: a header, the family's fixed part, then attributes.
class Message {
public:
    // nlmsg_len always tells how far the buffer is filled; attribute() continues from there. Each
    // request carries NLM_F_REQUEST, so callers pass only what comes on top.
    Message(quint16 type, quint16 flags, const void *fixed, std::size_t fixedLength) {
        auto *header = reinterpret_cast<nlmsghdr *>(buffer_.data());
        header->nlmsg_type = type;
        header->nlmsg_flags = quint16(NLM_F_REQUEST | flags);
        header->nlmsg_len = NLMSG_LENGTH(fixedLength);
        std::memcpy(NLMSG_DATA(header), fixed, fixedLength);
    }
    // rta_len holds the true length, while the message grows by the padded one, so that the next
    // attribute starts on a 4-byte boundary. Six bytes of data give an rta_len of 10 and add 12 to
    // the message.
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
    // A request has to fit in here with its padding; attribute() relies on that. The fullest one,
    // an IPv6 route with table, gateway, device and metric, takes 92 bytes. The array starts
    // zeroed, so padding and unset fields go out as 0, and the alignment lets the header be laid
    // over it.
    alignas(nlmsghdr) std::array<char, 512> buffer_{};
};

// What is asked: a change (answered by an acknowledgement), one route, or a dump of routes or rules
// that is printed or, for a flush, deleted.
enum class Kind { Change, RouteGet, RouteShow, RuleShow, RouteFlush };

struct Parsed {
    // Unset when the command was understood but failed beforehand; `early` then holds the result.
    std::optional<Message> message;
    CommandResult early; // a command ip would refuse before asking the kernel
    Kind kind = Kind::Change;
    bool json = false;
    int family = AF_UNSPEC;
    // The address of a route query as it was written, repeated in the answer.
    QString destination;
    // Filters of a dump.
    std::optional<quint32> table, protocol, preference;
};

// `started` is set although no program runs, so that the result reads like that of an `ip` that
// ran and failed. Code 1 is for what fails before the kernel is asked, 2 for what comes of asking
// it.
CommandResult failure(const QByteArray &text, int code = 1) {
    CommandResult result;
    result.started = true;
    result.exitCode = code;
    result.output = text + '\n';
    return result;
}

// A missing device is a real failure, not an unknown form: the caller returns `parsed` without a
// message, so run() reports the error and does not turn to the fallback.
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
    // Only the last part of the program's path counts, so a full path to ip is recognised as well.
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
        // Each pair found is removed from `args`, and what is left over at the end is a word this
        // runner does not know. The checks on `args` below rest on that: an option not taken makes
        // the command go to the fallback instead of being ignored. A key without a value after it
        // stays in the list and is caught the same way.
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
        // The device is looked up last, once the form is accepted. Done earlier, a command meant
        // for the fallback could end in a missing device error.
        const auto index = deviceIndex(*device, &parsed);
        if (!index) return parsed;
        ifinfomsg info{};
        info.ifi_family = AF_UNSPEC;
        info.ifi_index = *index;
        info.ifi_flags = IFF_UP;
        // ifi_change names the flags to alter; with IFF_UP alone, the device's other flags stay as
        // they are.
        info.ifi_change = IFF_UP;
        parsed.message.emplace(RTM_NEWLINK, NLM_F_ACK, &info, sizeof info);
        // The MTU travels in the same request as the up flag, so one acknowledgement covers both.
        if (mtuValue) parsed.message->attribute32(IFLA_MTU, *mtuValue);
        return parsed;
    }
    // WireGuard's kernel device, made and removed as wg-quick does it.
    if (object == QLatin1String("link") && (verb == QLatin1String("add") || verb == QLatin1String("del")) &&
        family == AF_UNSPEC && !json) {
        const auto device = takeValue("dev");
        // For a deletion "type" is not taken, so giving one leaves words over and the form is
        // refused. For an addition any kind but wireguard, or none, is refused.
        const auto type = verb == QLatin1String("add") ? takeValue("type") : std::nullopt;
        const QByteArray name = device ? device->toLocal8Bit() : QByteArray();
        // IF_NAMESIZE includes the terminating NUL, so 15 bytes are the longest name.
        if (!device || name.isEmpty() || name.size() >= IF_NAMESIZE || !args.isEmpty() ||
            (verb == QLatin1String("add") && type != QLatin1String("wireguard")))
            return std::nullopt;
        ifinfomsg info{};
        info.ifi_family = AF_UNSPEC;
        // An addition without a type was refused above, so a missing type means a deletion here.
        if (!type) {
            const auto index = deviceIndex(*device, &parsed);
            if (!index) return parsed;
            info.ifi_index = *index;
            parsed.message.emplace(RTM_DELLINK, NLM_F_ACK, &info, sizeof info);
            return parsed;
        }
        // NLM_F_EXCL makes the kernel refuse a name that is already taken; without it the request
        // could alter the existing device.
        parsed.message.emplace(RTM_NEWLINK, NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL, &info, sizeof info);
        // The extra byte is the terminating NUL, which QByteArray keeps behind its data.
        parsed.message->attribute(IFLA_IFNAME, name.constData(), std::size_t(name.size()) + 1);
        // IFLA_LINKINFO holds one attribute: the kind.
        const QByteArray kind = type->toLatin1();
        // The inner attribute is built apart and then wrapped as the data of IFLA_LINKINFO.
        // "wireguard" has 9 letters, so its rta_len is 13 and the padded 16 bytes are handed on;
        // the array has room for 20.
        std::array<char, RTA_SPACE(16)> linkInfo{};
        auto *kindAttribute = reinterpret_cast<rtattr *>(linkInfo.data());
        kindAttribute->rta_type = IFLA_INFO_KIND;
        kindAttribute->rta_len = quint16(RTA_LENGTH(kind.size()));
        std::memcpy(RTA_DATA(kindAttribute), kind.constData(), std::size_t(kind.size()));
        parsed.message->attribute(IFLA_LINKINFO, linkInfo.data(), RTA_ALIGN(kindAttribute->rta_len));
        return parsed;
    }
    // Addresses, routes and rules need -4 or -6: the family decides how their text is read, and it
    // is not guessed from the address.
    if (family == AF_UNSPEC) return std::nullopt;
    const bool add = verb == QLatin1String("replace") || verb == QLatin1String("add");
    const bool del = verb == QLatin1String("del");

    if (object == QLatin1String("addr") && (verb == QLatin1String("replace") || del) && !json) {
        const auto device = takeValue("dev");
        const auto peerText = takeValue("peer");
        // With the pairs gone, exactly one word may be left: the address.
        if (!device || args.size() != 1) return std::nullopt;
        const auto local = parsePrefix(args.first(), family, false);
        const auto peer = peerText ? parsePrefix(*peerText, family, false) : std::nullopt;
        if (!local || (peerText && !peer)) return std::nullopt;
        const auto index = deviceIndex(*device, &parsed);
        if (!index) return parsed;
        ifaddrmsg address{};
        address.ifa_family = quint8(family);
        // With a peer the prefix length belongs to the peer's network, and that of the local
        // address is not used.
        address.ifa_prefixlen = quint8(peer ? peer->prefixLength : local->prefixLength);
        address.ifa_index = quint32(*index);
        parsed.message.emplace(del ? RTM_DELADDR : RTM_NEWADDR,
                               del ? NLM_F_ACK : (NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE), &address,
                               sizeof address);
        parsed.message->attribute(IFA_LOCAL, local->bytes.data(), std::size_t(local->length));
        // IFA_ADDRESS is the far end of a point-to-point link; without a peer it repeats the local
        // address.
        const Prefix &remote = peer ? *peer : *local;
        parsed.message->attribute(IFA_ADDRESS, remote.bytes.data(), std::size_t(remote.length));
        return parsed;
    }

    // Only the JSON form for one host is answered here. An address with a slash goes to the
    // fallback, even with the full prefix length.
    if (object == QLatin1String("route") && verb == QLatin1String("get")) {
        const auto mark = takeValue("mark");
        const auto markNumber = mark ? parseNumber(*mark) : std::optional<quint32>();
        if (!json || args.size() != 1 || (mark && !markNumber)) return std::nullopt;
        const auto destination = parsePrefix(args.first(), family, false);
        if (!destination || args.first().contains(QLatin1Char('/'))) return std::nullopt;
        rtmsg route{};
        route.rtm_family = quint8(family);
        route.rtm_dst_len = quint8(destination->length * 8);
        // No acknowledgement is asked for: the route itself is the answer, and request() stops at
        // the first message.
        parsed.message.emplace(RTM_GETROUTE, 0, &route, sizeof route);
        parsed.message->attribute(RTA_DST, destination->bytes.data(), std::size_t(destination->length));
        if (markNumber) parsed.message->attribute32(RTA_MARK, *markNumber);
        parsed.kind = Kind::RouteGet;
        parsed.destination = args.first();
        return parsed;
    }

    // Dumps, filtered here: ip's own filters, not the kernel's strict checking, which may be off.
    if ((object == QLatin1String("route") && (verb == QLatin1String("show") || verb == QLatin1String("flush"))) ||
        (object == QLatin1String("rule") && verb == QLatin1String("show"))) {
        const bool rule = object == QLatin1String("rule");
        const bool flush = verb == QLatin1String("flush");
        const auto table = takeValue("table");
        const auto protocol = rule ? std::nullopt : takeValue("proto");
        const auto preference = rule ? takeValue("pref") : std::nullopt;
        // A flush has to name its table, so that it does not fall back to main and empty that. Of
        // the protocols only "kernel" is known here.
        if (!args.isEmpty() || (flush && (json || !table)) || (rule && (json || !preference)) ||
            (protocol && *protocol != QLatin1String("kernel")))
            return std::nullopt;
        if (table) {
            parsed.table = *table == QLatin1String("main") ? std::optional<quint32>(RT_TABLE_MAIN) : parseNumber(*table);
            if (!parsed.table) return std::nullopt;
        }
        if (protocol) parsed.protocol = RTPROT_KERNEL;
        if (preference && !(parsed.preference = parseNumber(*preference))) return std::nullopt;
        parsed.kind = rule ? Kind::RuleShow : flush ? Kind::RouteFlush : Kind::RouteShow;
        parsed.json = json;
        if (rule) {
            // The request carries only the family; the preference is compared in exchange() once
            // the rules have arrived.
            fib_rule_hdr header{};
            header.family = quint8(family);
            parsed.message.emplace(RTM_GETRULE, NLM_F_DUMP, &header, sizeof header);
        } else {
            rtmsg header{};
            header.rtm_family = quint8(family);
            parsed.message.emplace(RTM_GETROUTE, NLM_F_DUMP, &header, sizeof header);
        }
        return parsed;
    }

    if (object == QLatin1String("route") && (verb == QLatin1String("replace") || del) && !json) {
        const auto device = takeValue("dev");
        const auto via = takeValue("via");
        const auto table = takeValue("table");
        const auto metric = takeValue("metric");
        // The word is accepted only in front of the destination, and only after the pairs are
        // gone.
        const bool unreachable = !args.isEmpty() && args.first() == QLatin1String("unreachable");
        if (unreachable) args.removeFirst();
        const auto metricNumber = metric ? parseNumber(*metric) : std::optional<quint32>();
        // An unreachable route has no device or gateway; a metric is only given to those here.
        if ((unreachable ? (device || via) : (!device || metric)) || args.size() != 1 || (metric && !metricNumber))
            return std::nullopt;
        // This is where "default" is allowed. It gives prefix length 0, for which no RTA_DST is
        // added below.
        const auto destination = parsePrefix(args.first(), family, true);
        const auto gateway = via ? parsePrefix(*via, family, false) : std::nullopt;
        const auto tableNumber =
            table ? (*table == QLatin1String("main") ? std::optional<quint32>(RT_TABLE_MAIN) : parseNumber(*table))
                  : std::optional<quint32>(RT_TABLE_MAIN);
        if (!destination || (via && !gateway) || !tableNumber) return std::nullopt;
        std::optional<int> index;
        // An unreachable route skips the lookup and leaves `index` empty, so no RTA_OIF is added
        // for it.
        if (device && !(index = deviceIndex(*device, &parsed))) return parsed;
        rtmsg route{};
        route.rtm_family = quint8(family);
        route.rtm_dst_len = quint8(destination->prefixLength);
        // The header has one byte for the table. Table 100 goes there; table 1000 does not fit, so
        // the field says unspecified and the number follows in RTA_TABLE.
        route.rtm_table = *tableNumber < 256 ? quint8(*tableNumber) : quint8(RT_TABLE_UNSPEC);
        if (del) {
            // In a deletion RT_SCOPE_NOWHERE matches a route of any scope, and a type left at 0
            // matches any type. The caller need not know how the route was made.
            route.rtm_scope = RT_SCOPE_NOWHERE;
            if (unreachable) route.rtm_type = RTN_UNREACHABLE;
        } else {
            route.rtm_protocol = RTPROT_BOOT;
            route.rtm_type = unreachable ? RTN_UNREACHABLE : RTN_UNICAST;
            // A destination without a gateway is directly on the link; one behind a gateway, or
            // unreachable, has universe scope.
            route.rtm_scope = gateway || unreachable ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
        }
        parsed.message.emplace(del ? RTM_DELROUTE : RTM_NEWROUTE,
                               del ? NLM_F_ACK : (NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE), &route, sizeof route);
        if (*tableNumber >= 256) parsed.message->attribute32(RTA_TABLE, *tableNumber);
        // The kernel takes a route without RTA_DST, with length 0, as the default route.
        if (destination->prefixLength > 0)
            parsed.message->attribute(RTA_DST, destination->bytes.data(), std::size_t(destination->length));
        if (gateway) parsed.message->attribute(RTA_GATEWAY, gateway->bytes.data(), std::size_t(gateway->length));
        if (index) parsed.message->attribute32(RTA_OIF, quint32(*index));
        if (metricNumber) parsed.message->attribute32(RTA_PRIORITY, *metricNumber);
        return parsed;
    }

    if (object == QLatin1String("rule") && (verb == QLatin1String("add") || del) && !json) {
        const auto preference = takeValue("pref");
        const auto table = takeValue("table");
        const auto mark = takeValue("fwmark");
        const auto suppress = takeValue("suppress_prefixlength");
        const auto to = takeValue("to"); // the local networks' rules
        const bool invert = takeFlag("not");
        // A deletion by preference alone takes the first rule of that preference, whatever it does.
        if (!preference || (!table && (add || mark || suppress || invert || to)) || !args.isEmpty())
            return std::nullopt;
        const auto destination = to ? parsePrefix(*to, family, false) : std::nullopt;
        if (to && !destination) return std::nullopt;
        const auto preferenceNumber = parseNumber(*preference);
        // Only a deletion gets this far without a table; the unspecified value then keeps the
        // table out of the comparison.
        const auto tableNumber = !table ? std::optional<quint32>(RT_TABLE_UNSPEC)
                                 : *table == QLatin1String("main") ? std::optional<quint32>(RT_TABLE_MAIN)
                                                                   : parseNumber(*table);
        const auto markNumber = mark ? parseNumber(*mark) : std::optional<quint32>();
        const auto suppressNumber = suppress ? parseNumber(*suppress) : std::optional<quint32>();
        if (!preferenceNumber || !tableNumber || (mark && !markNumber) || (suppress && !suppressNumber))
            return std::nullopt;
        fib_rule_hdr rule{};
        rule.family = quint8(family);
        // Split in the same way as for routes: numbers from 256 on go into FRA_TABLE instead of
        // this byte.
        rule.table = *tableNumber < 256 ? quint8(*tableNumber) : quint8(RT_TABLE_UNSPEC);
        if (add) rule.action = FR_ACT_TO_TBL; // a deletion matches any action
        if (invert) rule.flags |= FIB_RULE_INVERT;
        if (destination) rule.dst_len = quint8(destination->prefixLength);
        // With NLM_F_EXCL an identical rule is refused with an error instead of being added twice.
        parsed.message.emplace(del ? RTM_DELRULE : RTM_NEWRULE,
                               del ? NLM_F_ACK : (NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL), &rule, sizeof rule);
        parsed.message->attribute32(FRA_PRIORITY, *preferenceNumber);
        // A destination of length 0 covers all addresses and is left out, just like no destination
        // at all.
        if (destination && destination->prefixLength > 0)
            parsed.message->attribute(FRA_DST, destination->bytes.data(), std::size_t(destination->length));
        if (*tableNumber >= 256) parsed.message->attribute32(FRA_TABLE, *tableNumber);
        if (markNumber) parsed.message->attribute32(FRA_FWMARK, *markNumber);
        if (suppressNumber) parsed.message->attribute32(FRA_SUPPRESS_PREFIXLEN, *suppressNumber);
        return parsed;
    }
    // What no branch above knows goes to the fallback.
    return std::nullopt;
}

QString addressText(int family, const void *data) {
    char text[INET6_ADDRSTRLEN] = {};
    return ::inet_ntop(family, data, text, sizeof text) ? QString::fromLatin1(text) : QString();
}

// A device that has gone since the answer was made shows up as its number.
QString deviceName(quint32 index) {
    char name[IF_NAMESIZE] = {};
    return ::if_indextoname(index, name) ? QString::fromLocal8Bit(name) : QString::number(index);
}

// A prefix as ip prints it: "default" (routes only) or "all" (rules) for length 0, no length for a host.
QString prefixText(int family, const rtattr *address, int length, const char *whenEmpty) {
    if (!address || length == 0) return QLatin1String(whenEmpty);
    const QString text = addressText(family, RTA_DATA(address));
    return length == (family == AF_INET6 ? 128 : 32) ? text : text + QLatin1Char('/') + QString::number(length);
}

// These tables have names of their own; others are printed as numbers, without a look at the
// system's table of names.
QString tableName(quint32 table) {
    switch (table) {
    case RT_TABLE_MAIN: return QStringLiteral("main");
    case RT_TABLE_LOCAL: return QStringLiteral("local");
    case RT_TABLE_DEFAULT: return QStringLiteral("default");
    default: return QString::number(table);
    }
}

// Unicast has no word here, because routeObject() leaves the type out for it. ruleLine() uses the
// same words for rule actions.
QString routeTypeName(unsigned type) {
    switch (type) {
    case RTN_UNREACHABLE: return QStringLiteral("unreachable");
    case RTN_PROHIBIT: return QStringLiteral("prohibit");
    case RTN_BLACKHOLE: return QStringLiteral("blackhole");
    case RTN_LOCAL: return QStringLiteral("local");
    case RTN_BROADCAST: return QStringLiteral("broadcast");
    case RTN_ANYCAST: return QStringLiteral("anycast");
    case RTN_MULTICAST: return QStringLiteral("multicast");
    case RTN_THROW: return QStringLiteral("throw");
    default: return QString::number(type);
    }
}

// The attributes of one answer, by type (the last of each).
template <class Fixed> std::array<const rtattr *, 64> attributesOf(const nlmsghdr *answer, const Fixed *fixed,
                                                                  const rtattr *first) {
    // The result points into the answer and is valid only as long as its bytes are. A type that is
    // not present is a null pointer, and types from 64 on are left out.
    std::array<const rtattr *, 64> found{};
    // What remains after the header and the fixed part. RTA_OK ends the walk when no whole
    // attribute fits into the rest.
    int length = int(answer->nlmsg_len) - int(NLMSG_LENGTH(sizeof *fixed));
    for (const auto *attr = first; RTA_OK(attr, length); attr = RTA_NEXT(attr, length))
        if (attr->rta_type < found.size()) found[attr->rta_type] = attr;
    return found;
}

// A missing or too short attribute reads as 0. Where 0 would be a value of its own, the caller
// looks at the pointer first.
quint32 value32(const rtattr *attr) {
    quint32 value = 0;
    if (attr && RTA_PAYLOAD(attr) >= sizeof value) std::memcpy(&value, RTA_DATA(attr), sizeof value);
    return value;
}

// The kernel's answer to a route query, as ip -j prints it.
QJsonObject routeObject(int family, const nlmsghdr *answer, const QString &destination) {
    const auto *message = static_cast<const rtmsg *>(NLMSG_DATA(answer));
    const auto attrs = attributesOf(answer, message, RTM_RTA(message));
    QJsonObject route;
    if (message->rtm_type != RTN_UNICAST) route.insert(QStringLiteral("type"), routeTypeName(message->rtm_type));
    // A query repeats the address it was asked for. A dump passes an empty text and gets the
    // prefix from the answer, or "default" for length 0.
    route.insert(QStringLiteral("dst"), destination.isEmpty()
                                            ? prefixText(family, attrs[RTA_DST], message->rtm_dst_len, "default")
                                            : destination);
    if (attrs[RTA_GATEWAY]) route.insert(QStringLiteral("gateway"), addressText(family, RTA_DATA(attrs[RTA_GATEWAY])));
    if (attrs[RTA_OIF]) route.insert(QStringLiteral("dev"), deviceName(value32(attrs[RTA_OIF])));
    if (attrs[RTA_PREFSRC]) route.insert(QStringLiteral("prefsrc"), addressText(family, RTA_DATA(attrs[RTA_PREFSRC])));
    return route;
}

// A dumped route the command's filters keep.
bool routeWanted(const Parsed &parsed, const nlmsghdr *answer) {
    if (answer->nlmsg_type != RTM_NEWROUTE) return false;
    const auto *message = static_cast<const rtmsg *>(NLMSG_DATA(answer));
    // Cloned entries are cached results of lookups, not configured routes; a flush must not try to
    // delete them.
    if (message->rtm_family != parsed.family || (message->rtm_flags & RTM_F_CLONED)) return false;
    const auto attrs = attributesOf(answer, message, RTM_RTA(message));
    // RTA_TABLE holds the full number, whereas the header's byte cannot hold one of 256 or more.
    const quint32 table = attrs[RTA_TABLE] ? value32(attrs[RTA_TABLE]) : message->rtm_table;
    if (table != parsed.table.value_or(RT_TABLE_MAIN)) return false;
    return !parsed.protocol || message->rtm_protocol == *parsed.protocol;
}

// One rule as ip prints it, for the selectors the configurator sets.
QByteArray ruleLine(int family, const nlmsghdr *answer) {
    const auto *rule = static_cast<const fib_rule_hdr *>(NLMSG_DATA(answer));
    const auto attrs = attributesOf(answer, rule, reinterpret_cast<const rtattr *>(
                                                      reinterpret_cast<const char *>(rule) + NLMSG_ALIGN(sizeof *rule)));
    QString line = QString::number(value32(attrs[FRA_PRIORITY])) + QStringLiteral(":\t");
    if (rule->flags & FIB_RULE_INVERT) line += QStringLiteral("not ");
    line += QStringLiteral("from ") + prefixText(family, attrs[FRA_SRC], rule->src_len, "all");
    if (attrs[FRA_DST]) line += QStringLiteral(" to ") + prefixText(family, attrs[FRA_DST], rule->dst_len, "all");
    if (attrs[FRA_FWMARK]) line += QStringLiteral(" fwmark 0x") + QString::number(value32(attrs[FRA_FWMARK]), 16);
    if (rule->action == FR_ACT_TO_TBL)
        line += QStringLiteral(" lookup ") + tableName(attrs[FRA_TABLE] ? value32(attrs[FRA_TABLE]) : rule->table);
    else
        line += QLatin1Char(' ') + routeTypeName(rule->action == FR_ACT_UNREACHABLE ? RTN_UNREACHABLE
                                                  : rule->action == FR_ACT_PROHIBIT  ? RTN_PROHIBIT
                                                  : rule->action == FR_ACT_BLACKHOLE ? RTN_BLACKHOLE
                                                                                     : rule->action);
    // All bits set means that no length is suppressed. The pointer is tested as well, since
    // value32() returns 0 for a missing attribute and 0 is a length that can be set.
    const quint32 suppress = value32(attrs[FRA_SUPPRESS_PREFIXLEN]);
    if (attrs[FRA_SUPPRESS_PREFIXLEN] && suppress != 0xFFFFFFFF)
        line += QStringLiteral(" suppress_prefixlength ") + QString::number(suppress);
    return line.toLocal8Bit() + '\n';
}

// One request and its answers: the acknowledgement's status (0 or -errno) and, for a query or a dump,
// the messages it brought. Each request has its own sequence number on the socket.
struct Answer {
    // Stays in place when receiving ends without an answer; exchange() reports that as "no
    // answer".
    int error = -ENODATA;
    std::vector<QByteArray> messages;
};

// Sends one message and receives until its acknowledgement, its single answer or the end of its
// dump. The socket is blocking, so the call returns only then or when sending or receiving fails.
Answer request(int fd, nlmsghdr *message, quint32 sequence) {
    Answer answer;
    message->nlmsg_seq = sequence;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, message, message->nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0) {
        answer.error = -errno;
        return answer;
    }
    // NLM_F_DUMP is made of two bits, and NLM_F_REPLACE and NLM_F_EXCL share them, so this can
    // also be true for a change. That has no effect: a change is ended by its acknowledgement,
    // which is handled before `dump` is looked at.
    const bool dump = message->nlmsg_flags & NLM_F_DUMP;
    std::vector<char> buffer(65536);
    for (bool waiting = true; waiting;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::size_t offset = 0;
        while (waiting && offset + sizeof(nlmsghdr) <= std::size_t(n)) {
            const auto *part = reinterpret_cast<const nlmsghdr *>(buffer.data() + offset);
            // A length shorter than a header or beyond what was received ends the work on this
            // buffer; the outer loop then receives again.
            if (part->nlmsg_len < sizeof(nlmsghdr) || part->nlmsg_len > std::size_t(n) - offset) break;
            offset += NLMSG_ALIGN(part->nlmsg_len);
            // Answers that belong to another request on the socket are skipped.
            if (part->nlmsg_seq != sequence) continue;
            if (part->nlmsg_type == NLMSG_ERROR) {
                // An acknowledgement has the same type as an error and carries 0 here; a refusal
                // carries a negative errno.
                answer.error = static_cast<const nlmsgerr *>(NLMSG_DATA(part))->error;
                waiting = false;
            } else if (part->nlmsg_type == NLMSG_DONE) {
                // A dump comes in many messages, often over several receives, and only this one
                // says that it is complete.
                answer.error = 0;
                waiting = false;
            } else {
                // Copied out, because the next receive overwrites the buffer.
                answer.messages.emplace_back(reinterpret_cast<const char *>(part), qsizetype(part->nlmsg_len));
                if (!dump) { // a query's one answer
                    answer.error = 0;
                    waiting = false;
                }
            }
        }
    }
    return answer;
}

// The error arrives negative, as the kernel gives it, and is turned round for strerror.
CommandResult kernelFailure(int error) {
    return failure("RTNETLINK answers: " + QByteArray(std::strerror(-error)), 2);
}

CommandResult exchange(Parsed &parsed) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return failure("Cannot open netlink socket: " + QByteArray(std::strerror(errno)));
    quint32 sequence = 1;
    // A flush sends further requests over the same socket, so each takes the next number.
    const Answer answer = request(fd, parsed.message->header(), sequence++);
    CommandResult result{true, 0, {}};
    if (answer.error == -ENODATA)
        result = failure("RTNETLINK: no answer", 2);
    else if (answer.error != 0)
        result = kernelFailure(answer.error);
    else if (parsed.kind == Kind::RouteGet) {
        const auto *route = answer.messages.empty()
                                ? nullptr
                                : reinterpret_cast<const nlmsghdr *>(answer.messages.front().constData());
        // An answer of another type is treated like none, rather than read as a route.
        result = route && route->nlmsg_type == RTM_NEWROUTE
                     ? CommandResult{true, 0,
                                     QJsonDocument(QJsonArray{routeObject(parsed.family, route, parsed.destination)})
                                             .toJson(QJsonDocument::Compact) +
                                         '\n'}
                     : failure("RTNETLINK: no answer", 2);
    } else if (parsed.kind == Kind::RouteShow || parsed.kind == Kind::RouteFlush) {
        QJsonArray routes;
        // The dump has been received to its end before this loop starts, so the socket is free for
        // the deletions.
        for (const QByteArray &bytes : answer.messages) {
            auto *route = reinterpret_cast<nlmsghdr *>(const_cast<char *>(bytes.constData()));
            if (!routeWanted(parsed, route)) continue;
            if (parsed.kind == Kind::RouteFlush) {
                // The dumped message becomes its own deletion: only type and flags change, so its
                // table, destination and other attributes name exactly this route. request() sets
                // the new sequence number.
                route->nlmsg_type = RTM_DELROUTE;
                route->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
                const int error = request(fd, route, sequence++).error;
                // ESRCH means the route is already gone, for instance together with another, which
                // is what a flush wants. Any other error ends the flush, and the routes not yet
                // reached stay.
                if (error != 0 && error != -ESRCH) {
                    result = kernelFailure(error);
                    break;
                }
            } else if (parsed.json) {
                routes.append(routeObject(parsed.family, route, {}));
            } else { // type, destination, gateway and device, in ip's words and order
                // The text form is made from the JSON object, so both forms show the same fields.
                const QJsonObject o = routeObject(parsed.family, route, {});
                QStringList words;
                if (o.contains(QStringLiteral("type"))) words << o.value(QStringLiteral("type")).toString();
                words << o.value(QStringLiteral("dst")).toString();
                for (const char *key : {"gateway", "dev"})
                    if (o.contains(QLatin1String(key)))
                        words << QLatin1String(key == std::string_view("gateway") ? "via" : key)
                              << o.value(QLatin1String(key)).toString();
                result.output += words.join(QLatin1Char(' ')).toLocal8Bit() + '\n';
            }
        }
        // With no matching route this prints an empty array, which a caller can still parse.
        if (parsed.json) result.output = QJsonDocument(routes).toJson(QJsonDocument::Compact) + '\n';
    } else if (parsed.kind == Kind::RuleShow) {
        for (const QByteArray &bytes : answer.messages) {
            const auto *rule = reinterpret_cast<const nlmsghdr *>(bytes.constData());
            const auto *header = static_cast<const fib_rule_hdr *>(NLMSG_DATA(rule));
            // The family is checked again, as the dump is not relied on to hold only the one asked
            // for.
            if (rule->nlmsg_type != RTM_NEWRULE || header->family != parsed.family) continue;
            const auto attrs = attributesOf(rule, header, reinterpret_cast<const rtattr *>(
                                                              reinterpret_cast<const char *>(header) +
                                                              NLMSG_ALIGN(sizeof *header)));
            // A rule without FRA_PRIORITY reads as 0 and so is found under preference 0. Several
            // rules may share a preference; each gets its line.
            if (value32(attrs[FRA_PRIORITY]) == parsed.preference) result.output += ruleLine(parsed.family, rule);
        }
    }
    ::close(fd);
    return result;
}

} // namespace

NetlinkCommandRunner::NetlinkCommandRunner(std::shared_ptr<CommandRunner> fallback)
    : fallback_(std::move(fallback)) {}

// The fallback is asked only for forms parse() does not speak. A command that was understood and
// failed, in parse() or in the kernel, is not tried a second time there.
CommandResult NetlinkCommandRunner::run(const QStringList &argv) {
    std::optional<Parsed> parsed = parse(argv);
    if (!parsed) return fallback_ ? fallback_->run(argv) : CommandResult{};
    if (!parsed->message) return parsed->early;
    return exchange(*parsed);
}

} // namespace vorlan::tunnel
