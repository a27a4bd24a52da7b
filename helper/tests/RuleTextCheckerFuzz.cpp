// Fuzzes the rule-text checker: no crash, no hang, the same answer twice, and
// whatever it accepts is exactly a text the generator makes.
#include "helper/RuleTextChecker.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using vorlan::helper::RuleTextChecker;
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const RuleTextChecker checker;
    const bool accepted = checker.check(text).ok();
    if (checker.check(text).ok() != accepted) std::abort();
    if (!accepted) return 0;
    const auto endpoints = RuleTextChecker::endpoints(text);
    if (!endpoints || endpoints->size() > vorlan::killswitch::KillSwitchRules::kMaxEndpoints) std::abort();
    const auto rendered = RuleTextChecker::render(*endpoints);
    if (!rendered || rendered.value() != text) std::abort();
    // Nothing the generator makes rewrites, diverts or reaches beyond our table.
    for (const char *word : {" set ", "dnat", "snat", "masquerade", "redirect", "dup ", "fwd ", "queue",
                             "include", "define", "ruleset", "\r"})
        if (text.contains(QLatin1String(word))) std::abort();
    return 0;
}
