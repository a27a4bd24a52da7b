// Fuzzes the rule-text checker: no crash, no hang, and the same answer twice.
#include "helper/RuleTextChecker.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const vorlan::helper::RuleTextChecker checker(QStringLiteral("inet"),
                                                  QStringLiteral("vorlan_killswitch"));
    const bool accepted = checker.check(text).ok();
    if (accepted && (text.contains(QChar(0)) || text.contains(QLatin1Char('\r')))) std::abort();
    if (checker.check(text).ok() != accepted) std::abort();
    return 0;
}
