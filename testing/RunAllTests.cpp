/*
 * Runs the registered GoogleTest tests and tells a run in which every test was skipped from one
 * that passed. GoogleTest returns 0 for both, so the counts are compared afterwards; the distinct
 * reasons then go to standard output and kAllSkippedExitCode is returned. A failed, empty or
 * partly skipped run keeps GoogleTest's own status.
 */
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <string>

namespace vorlan::testing {

int runAllTests() {
    const int status = RUN_ALL_TESTS();
    const ::testing::UnitTest &unit = *::testing::UnitTest::GetInstance();
    if (status != 0 || unit.test_to_run_count() == 0 || unit.skipped_test_count() != unit.test_to_run_count())
        return status;
    // Every test skipped: the reasons, one line each, for scripts/skip-reasons.sh.
    std::set<std::string> reasons;
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const ::testing::TestSuite &suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const ::testing::TestResult &result = *suite.GetTestInfo(t)->result();
            for (int p = 0; p < result.total_part_count(); ++p)
                if (result.GetTestPartResult(p).skipped()) {
                    std::string reason = result.GetTestPartResult(p).message();
                    // Only the first line of a message is kept, and the set prints a reason shared
                    // by many tests once.
                    if (const auto end = reason.find('\n'); end != std::string::npos) reason.resize(end);
                    if (!reason.empty()) reasons.insert(reason);
                }
        }
    }
    for (const std::string &reason : reasons)
        std::cout << "SKIPPED: " << reason << '\n';
    return kAllSkippedExitCode;
}

} // namespace vorlan::testing
