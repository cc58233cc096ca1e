// How scripts write a noid.
//
// A noid is decimal, or hexadecimal after "0x". A leading zero is only a zero: "&010" and
// "redraw 010" name object 10. Tcl 8.6 would read "010" as octal 8, which no world script means
// and which would reach a different object without any error, so every noid argument of every
// script command and every "&" name is read here instead of by Tcl's integer conversion.
#pragma once

#include <tcl.h>

#include <string_view>

namespace mw {

// Optional blanks around the number, an optional sign, then decimal digits or "0x"/"0X" and
// hexadecimal digits. False for anything else, and for a value that does not fit a long. The
// value is not checked against the noid range: callers decide what an out-of-range number means.
bool parseNoidText(std::string_view text, long& value);

// The same for a command argument. On failure the interpreter's result (when one is given) is
// the text of Tcl's integer conversion, "expected integer but got \"%s\"", and TCL_ERROR is
// returned.
int noidFromObj(Tcl_Interp* interp, Tcl_Obj* arg, long* value);

}  // namespace mw
