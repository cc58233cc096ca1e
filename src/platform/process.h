// Process-level facilities: the executable's path and starting a detached program.
#pragma once

#include <string>
#include <vector>

namespace mw {

// Absolute path of the running executable; empty when it cannot be found.
std::string executablePath();
// Directory part of a path, without a trailing separator.
std::string directoryOf(const std::string& path);

// Starts a program detached from us (its own session), with the arguments as separate argument
// vector elements and no shell in between. Returns false when it cannot be started.
bool spawnDetached(const std::string& program, const std::vector<std::string>& args);

// Milliseconds of a monotonic clock, truncated to 32 bits.
unsigned monotonicMillis32();

}  // namespace mw
