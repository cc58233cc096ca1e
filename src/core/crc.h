// The 32-bit checksum stored with every named resource and used as the string hash of the keyed
// tables. It is a reflected CRC that starts from 0 and is not inverted at the end; one of its two
// folding constants differs from the usual CRC-32, so it is not the standard CRC-32:
// "123456789" gives 0xFC7D2128, "abc" gives 0xCA6598D0, no bytes give 0. Stored index files hold
// values computed this way, so the arithmetic must not change.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mw {

// Table-driven; equal to crc32_block_bitwise for every input.
uint32_t crc32_block(const void* data, size_t len);

// The byte-at-a-time form without a table, step for step as the stored values were made; kept as
// the reference the table is checked against.
uint32_t crc32_block_bitwise(const void* data, size_t len);

}  // namespace mw
