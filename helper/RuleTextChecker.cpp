#include "helper/RuleTextChecker.h"

#include "sdk/firewall/KillSwitchRules.h"

namespace vorlan::helper {
namespace {

Error refused(const QString &why) {
    return Error{RuleTextChecker::kErrorDomain, 1, why};
}

// The protocols whose rules differ; the others render as one of these.
const QStringList kProtocols{QStringLiteral("UDP"), QStringLiteral("TCP"), QStringLiteral("IKEV")};

} // namespace

Result<QString> RuleTextChecker::render(const RuleParameters &parameters) {
    // The one call into the generator: only its output is ever loaded.
    return sdk::KillSwitchRules::build(parameters.address, parameters.protocol, quint16(parameters.port));
}

QList<RuleParameters> RuleTextChecker::candidates(const QString &text) {
    // The server rule of the output chain names the address, and the port
    // when the generator matches one: "ip daddr <address> … dport <port> …".
    QString address;
    int port = 0;
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        const QList<QStringView> words = line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() < 3 || (words[0] != QLatin1String("ip") && words[0] != QLatin1String("ip6")) ||
            words[1] != QLatin1String("daddr"))
            continue;
        address = words[2].toString();
        for (qsizetype i = 3; i + 1 < words.size(); ++i) {
            if (words[i] != QLatin1String("dport")) continue;
            bool ok = false;
            const int number = words[i + 1].toInt(&ok);
            if (ok && number > 0 && number <= 65535) port = number;
            break;
        }
        break;
    }
    QList<RuleParameters> sets;
    for (const QString &protocol : kProtocols) {
        sets.append({address, protocol, port});
        if (address.isEmpty()) break; // without a server the protocol changes nothing
    }
    return sets;
}

Status RuleTextChecker::check(const QString &text) const {
    if (text.size() > kMaxLength) return refused(QStringLiteral("rule text longer than 64 KiB"));
    for (const RuleParameters &parameters : candidates(text)) {
        const auto rendered = render(parameters);
        if (rendered && rendered.value() == text) return Ok{};
    }
    return refused(QStringLiteral("not rule text this client makes"));
}

} // namespace vorlan::helper
