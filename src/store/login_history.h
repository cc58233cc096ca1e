// The login history "worlddb.idx" in the mag directory: who logged in to which world and when.
//
// The file is a sequence of entries: a 32-bit length word L in host order (little-endian on every
// machine the client runs on; bit 31 set = deleted record), then L bytes of record:
//   u32 time (seconds), world\0, user\0 (at most 31 characters used), account\0 (at most 255),
//   extra\0 (at most 63), optional data bytes.
// A record is at most 1020 bytes. New records are appended after the last entry; a torn entry at
// the end (an interrupted write) ends the sequence and is overwritten by the next record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mw {

class RmFileCache;

constexpr uint32_t LOGIN_RECORD_MAX = 1020;
constexpr uint32_t LOGIN_DELETED = 0x80000000u;
constexpr size_t LOGIN_USER_MAX = 31;
constexpr size_t LOGIN_ACCOUNT_MAX = 255;
constexpr size_t LOGIN_EXTRA_MAX = 63;
inline constexpr const char* LOGIN_HISTORY_FILE = "worlddb.idx";

// Stores a login and marks earlier records of the same world, user and account as deleted.
// 0, 9 (record too large), 19 (damaged length word; nothing is written), or an I/O code.
int login_history_write(RmFileCache& cache, std::string_view world, std::string_view user, std::string_view account,
                        std::string_view extra, uint32_t time);

// The user of the newest record of the world; if the world has none, of the newest record of any
// world; empty when the file is empty or missing.
void login_history_last_user(RmFileCache& cache, std::string_view world, std::string* name);

}  // namespace mw
