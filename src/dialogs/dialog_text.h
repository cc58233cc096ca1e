// Small text rules of the dialog builder: how script words are read as numbers and lists, and how
// values are cleaned before a script sees them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mw {

// An integer word as the script language reads one: blanks around it, an optional sign, then
// decimal digits, or "0x" hexadecimal, "0o" or a leading 0 octal, "0b" binary. Values up to
// 2^32 - 1 in magnitude are taken and wrap to 32 bits; anything else is nullopt.
std::optional<long> parseDialogInt(std::string_view word);

// The elements of a list word: separated by blanks; an element in braces (nested braces kept) or
// in double quotes may hold blanks; a backslash keeps the next character. Nullopt when a brace
// or quote is not closed.
std::optional<std::vector<std::string>> splitDialogList(std::string_view list);

// A value read from a control other than a text edit loses the characters ", $, [, \, ], `, {
// and }, so that a script can use it safely.
std::string cleanControlValue(std::string_view value);
// A text edit's value keeps carriage returns but loses every other control character, so that
// its line ends come back as carriage returns.
std::string cleanTextEditValue(std::string_view value);
// Every carriage return followed by a line feed, as a text edit wants its line ends.
std::string withLineFeeds(std::string_view text);

}  // namespace mw
