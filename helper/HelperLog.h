#pragma once
// The helper's own log: one line per entry on standard error, which systemd
// puts in the journal under the helper's unit.
namespace vorlan::helper {

void helperLog(const char *line);

} // namespace vorlan::helper
