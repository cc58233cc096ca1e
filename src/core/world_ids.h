// Numbers every layer of the client shares: the special noids and the bits of the engine's
// 16-bit block-state word (which holds back delivery and input, and selects the pointer shape).
#pragma once

#include <cstdint>

namespace mw {

constexpr uint16_t NOID_REGION = 0;       // the region object; receives region notices
constexpr uint16_t NOID_CONNECTION = 10;  // connection notices
constexpr uint16_t NOID_LOCAL = 11;       // client-local messages
constexpr uint16_t NOID_NONE = 0xFFFF;    // no object

constexpr uint16_t BLOCK_REPLY_AWAITED = 0x0001;
constexpr uint16_t BLOCK_LOCAL_PENDING = 0x0002;
constexpr uint16_t BLOCK_REGION_CHANGE = 0x0004;
constexpr uint16_t BLOCK_SCRIPT = 0x0008;
constexpr uint16_t BLOCK_DIALOG = 0x0020;
constexpr uint16_t BLOCK_REGION_LOADED = 0x0040;
constexpr uint16_t BLOCK_REGION_LOADING = 0x0080;

}  // namespace mw
