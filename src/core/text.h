// Small text helpers shared by the settings readers.
#pragma once

#include <cstdint>
#include <string_view>

namespace mw {

// The number formed by the leading decimal digits of `text`, after optional blanks and one
// optional sign; 0 when no digit follows. Values that fit in 32 bits, signed or unsigned, come back
// as their 32-bit pattern (so "4294967295" written for -1 reads back as -1); longer numbers stop
// at INT32_MAX or INT32_MIN.
int32_t parseLeadingDecimal(std::string_view text);

// ASCII-only case-insensitive comparison, as settings section and key names are matched.
bool equalsNoCase(std::string_view a, std::string_view b);

// `text` without blanks (space, tab, CR, LF, VT, FF) at either end.
std::string_view trimBlanks(std::string_view text);

}  // namespace mw
