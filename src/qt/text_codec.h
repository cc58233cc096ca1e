// Text crosses between the engine and Qt here. The engine, the wire and the store keep text as
// single-byte Windows-1252; Qt keeps it as QString.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace mw {

// Windows-1252 bytes to a QString. The five bytes the code page leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) become the control characters of the same value, so that no byte is lost.
QString fromWire(std::string_view bytes);

// A QString to Windows-1252 bytes; a character the code page cannot hold becomes "?" (a pair of
// surrogates counts as one character).
std::string toWire(const QString& text);

}  // namespace mw
