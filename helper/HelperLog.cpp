/*
 * Writes the line and a newline to stderr, then flushes at once.
 */
#include "helper/HelperLog.h"

#include <cstdio>

namespace vorlan::helper {

void helperLog(const char *line) {
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
}

} // namespace vorlan::helper
