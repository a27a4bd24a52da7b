#pragma once
// Checks kill-switch rule text before it is loaded as root. Only text that
// our own rule generator (killswitch/KillSwitchRules) makes for a short
// list of endpoints (address literal, protocol, port) is accepted: the
// endpoints are read from the text, the rules are made again from them and
// the two texts must be equal byte for byte. A root program does not guess
// what other spellings nft might accept.
#include "killswitch/KillSwitchRules.h"
#include "platform/Error.h"

#include <QList>
#include <QString>
#include <optional>

namespace vorlan::helper {

class RuleTextChecker {
public:
    static constexpr const char *kErrorDomain = "RuleTextChecker";
    static constexpr qsizetype kMaxLength = 64 * 1024;

    Status check(const QString &text) const;

    // The endpoints the text could have been made from, in its order (empty
    // when it names none: the generator's rules without a server); nothing
    // when a destination line is not one the generator writes.
    static std::optional<QList<killswitch::KillSwitchEndpoint>> endpoints(const QString &text);
    // The DHCP servers the text lets renewals go to, in its order.
    static QStringList dhcpServers(const QString &text);
    // The generator's text for those endpoints and DHCP servers.
    static Result<QString> render(const QList<killswitch::KillSwitchEndpoint> &endpoints,
                                  const QStringList &dhcpServers = {});
};

} // namespace vorlan::helper
