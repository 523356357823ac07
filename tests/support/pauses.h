// Cuts the module's pauses short from outside, by taking the place of the system's sleep function.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "support/built_module.h"

namespace quorlet::test {

// From now on a pause of this module lasts a millisecond at most. Every Client calls it.
void skipPausesOf(const BuiltModule& module);

// The lengths of the pauses that were cut short since this was last called.
std::vector<std::chrono::milliseconds> takePauses();

// Runs `action` on the pausing thread during each pause that is cut short, until it is replaced.
void duringPauses(std::function<void(std::chrono::milliseconds)> action);

}  // namespace quorlet::test
