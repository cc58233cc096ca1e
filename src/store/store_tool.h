// The store tool for users and support: `merewyn-store MAGDIR check|ls|cat ID|stats`.
// It opens the store through the same objects the client uses (ResourceFiles, ResourceManager).
#pragma once

#include <cstdio>

namespace mw {

// Exit code for a malformed command line (kept apart from the store's result codes).
constexpr int STORE_TOOL_USAGE = 64;

// check: prints "level N" and the check's message; exits with the check's result.
// ls:    one line "%8.8lx %8.8lx %lu" (id, version, size) per readable resource, ascending ids.
// cat:   the raw bytes of the current version of ID (hexadecimal, "0x" optional) to `out`; exit 1
//        with the error text on `err` when it cannot.
// stats: the level and state of the status file and resource counts per type.
int storeToolMain(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace mw
