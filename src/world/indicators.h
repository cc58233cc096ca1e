// What the main window's exits, mood and orientation indicators read from the region: the text
// forms of the region object's "validExits" and "orientation" and the avatar's "mood", as the
// struct commands give them (`@obj 0 validExits` of a four-element array is "{a b c d}").
#pragma once

#include <array>
#include <string_view>

namespace mw {

// The four integers of an exit list, read leniently: braces and blanks are skipped, a missing or
// unreadable entry counts as 0.
std::array<int, 4> parseExitList(std::string_view text);

}  // namespace mw
