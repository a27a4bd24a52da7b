#pragma once
// Small helpers shared by tests.
#include <QString>
#include <chrono>
#include <functional>

namespace vorlan::testing {

// Runs the Qt event loop until `done` returns true or `timeout` passes.
// Returns the last value of `done`.
bool spinUntil(const std::function<bool()> &done,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The source tree (for fixtures) and the build tree.
QString sourceDir();
QString buildDir();

// Why a test that needs root cannot run here, or empty when it can.
QString rootSkipReason();

} // namespace vorlan::testing
