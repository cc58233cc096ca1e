// The world compiler: turns a world source directory (a manifest plus plain-text and Tcl files,
// see README.md) into the resources a client's store holds. Every problem is reported as
// "FILE:LINE: text"; the compiler goes on after an error to report as many as it can, but
// produces no resources when there was one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "worldc/world_pack.h"

namespace mw::worldc {

constexpr const char* WORLD_MANIFEST = "world.manifest";

// Resource types and the fixed numbers the client relies on.
constexpr uint32_t RT_CLASS = 0x01;
constexpr uint32_t RT_MESSAGE_DESC = 0x04;
constexpr uint32_t RT_METHOD = 0x05;
constexpr uint32_t RT_STRING = 0x06;
constexpr uint32_t RT_STRUCT_DESC = 0x0A;
// The environment scripts are method-layout resources 0x00050001 and 0x00050002 (the client
// locks them cooked, 0x80050001 and 0x80050002).
constexpr uint32_t ENV_SCRIPT_FIRST = 1;
constexpr uint32_t ENV_SCRIPT_LAST = 2;
// Size of the class definition record the client copies.
constexpr uint32_t CLASS_RECORD_SIZE = 64;

inline uint32_t resourceId(uint32_t type, uint32_t number) {
  return (type << 16) | (number & 0xFFFF);
}

struct CompileResult {
  bool ok = false;
  std::vector<WorldResource> resources;  // sorted by id; empty unless ok
  std::vector<std::string> errors;       // "FILE:LINE: text", FILE being SRC_DIR/relative path
};

// Compiles the world whose manifest is SRC_DIR/world.manifest.
CompileResult compileWorld(const std::string& srcDir);

}  // namespace mw::worldc
