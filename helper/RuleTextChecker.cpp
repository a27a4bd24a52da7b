#include "helper/RuleTextChecker.h"

namespace vorlan::helper {
namespace {

Error refused(const QString &why) {
    return Error{RuleTextChecker::kErrorDomain, 1, why};
}

} // namespace

Result<QString> RuleTextChecker::render(const QList<killswitch::KillSwitchEndpoint> &endpoints,
                                        const QStringList &dhcpServers) {
    // The one call into the generator: only its output is ever loaded.
    return killswitch::KillSwitchRules::build(endpoints, dhcpServers);
}

QStringList RuleTextChecker::dhcpServers(const QString &text) {
    // "udp sport 68 udp dport 67 ip daddr { <a>, <b> } accept"; whatever else
    // the line holds, the text made again from it will differ.
    static const QString start = QStringLiteral("udp sport 68 udp dport 67 ip daddr { ");
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        const QStringView rule = line.trimmed();
        if (!rule.startsWith(start)) continue;
        const qsizetype end = rule.indexOf(QLatin1String(" }"), start.size());
        if (end < 0) return {};
        QStringList servers;
        for (const QStringView server : rule.mid(start.size(), end - start.size()).split(u", "))
            servers << server.toString();
        return servers.mid(0, killswitch::KillSwitchRules::kMaxDhcpServers + 1);
    }
    return {};
}

std::optional<QList<killswitch::KillSwitchEndpoint>> RuleTextChecker::endpoints(const QString &text) {
    // Each endpoint has its output rule "ip|ip6 daddr <address> udp|tcp dport
    // <port> accept"; IKEv2 and IPSec have "… udp dport { 500, 4500 } accept"
    // followed by their ESP rule "… meta l4proto esp accept"; a dialled
    // server's echo rule "… icmp|icmpv6 type echo-request accept" follows its
    // own. UDP stands for WireGuard and IKEV for IPSEC: they render the same.
    QList<killswitch::KillSwitchEndpoint> found;
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        const QList<QStringView> words = line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() < 3 || (words[0] != QLatin1String("ip") && words[0] != QLatin1String("ip6")) ||
            words[1] != QLatin1String("daddr"))
            continue;
        if (words.size() >= 4 && words[3] == QLatin1String("meta"))
            continue; // the ESP rule of the one before
        if (words.size() >= 4 && (words[3] == QLatin1String("icmp") || words[3] == QLatin1String("icmpv6"))) {
            // The echo rule of the endpoint before ("… icmp type echo-request accept").
            if (found.isEmpty() || found.last().address != words[2]) return std::nullopt;
            found.last().echo = true;
            continue;
        }
        if (words.size() < 6 || (words[3] != QLatin1String("udp") && words[3] != QLatin1String("tcp")) ||
            words[4] != QLatin1String("dport"))
            return std::nullopt;
        killswitch::KillSwitchEndpoint endpoint;
        endpoint.address = words[2].toString();
        if (words[5] == QLatin1String("{")) {
            endpoint.protocol = QStringLiteral("IKEV");
        } else {
            bool ok = false;
            const int number = words[5].toInt(&ok);
            if (!ok || number <= 0 || number > 65535) return std::nullopt;
            endpoint.protocol =
                words[3] == QLatin1String("udp") ? QStringLiteral("UDP") : QStringLiteral("TCP");
            endpoint.port = quint16(number);
        }
        found.append(endpoint);
        if (found.size() > killswitch::KillSwitchRules::kMaxEndpoints) return std::nullopt;
    }
    return found;
}

Status RuleTextChecker::check(const QString &text) const {
    if (text.size() > kMaxLength) return refused(QStringLiteral("rule text longer than 64 KiB"));
    const auto named = endpoints(text);
    if (!named) return refused(QStringLiteral("not rule text this client makes"));
    const auto rendered = render(*named, dhcpServers(text));
    if (rendered && rendered.value() == text) return Ok{};
    return refused(QStringLiteral("not rule text this client makes"));
}

} // namespace vorlan::helper
