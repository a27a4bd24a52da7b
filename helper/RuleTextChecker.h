#pragma once
// Checks kill-switch rule text before it is loaded as root. Only text that
// our own rule generator (sdk/firewall/KillSwitchRules) makes for some
// server address, protocol and port is accepted: the few parameters are read
// from the text, the rules are made again from them and the two texts must
// be equal byte for byte. A root program does not guess what other spellings
// nft might accept.
#include "platform/Error.h"

#include <QString>
#include <QStringList>

namespace vorlan::helper {

// What the generator is asked for: the server's address (empty: none), the
// SDK's protocol text and the dialled port (0: not in the text).
struct RuleParameters {
    QString address;
    QString protocol;
    int port = 0;
};

class RuleTextChecker {
public:
    static constexpr const char *kErrorDomain = "RuleTextChecker";
    static constexpr qsizetype kMaxLength = 64 * 1024;

    Status check(const QString &text) const;

    // The parameter sets the text could have been made from; empty when it
    // names no server (the generator's rules for an unknown address).
    static QList<RuleParameters> candidates(const QString &text);
    // The generator's text for one parameter set.
    static Result<QString> render(const RuleParameters &parameters);
};

} // namespace vorlan::helper
