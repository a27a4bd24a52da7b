#pragma once
// Checks kill-switch rule text before it is loaded as root. The text may only
// create, delete or flush our own table and define filter chains with rules
// inside it. Rules may match packets and accept, drop, reject, count, log or
// jump; they may not rewrite, copy, queue or redirect packets.
#include "platform/Error.h"

#include <QString>

namespace vorlan::helper {

class RuleTextChecker {
public:
    static constexpr const char *kErrorDomain = "RuleTextChecker";
    static constexpr qsizetype kMaxLength = 64 * 1024;

    RuleTextChecker(QString family, QString table);

    Status check(const QString &text) const;

private:
    QString family_;
    QString table_;
};

} // namespace vorlan::helper
