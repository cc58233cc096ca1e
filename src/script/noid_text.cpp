/*
 * Reads script noid text as a long without Tcl's octal rule: parseNoidText trims blanks, takes one
 * sign and an optional "0x" prefix, then converts the rest with from_chars; noidFromObj runs it on
 * a Tcl argument and leaves Tcl's integer error text on failure.
 */
#include "script/noid_text.h"

#include <charconv>

namespace mw {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

bool parseNoidText(std::string_view text, long& value) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // The size test keeps a bare "0x" out: it stays base 10, from_chars stops at "x", and the end
  // check rejects it.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // from_chars takes no sign and no prefix of its own, so what is left must be digits only.
  if (text.empty()) return false;
  unsigned long magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  constexpr unsigned long LONG_MAX_MAGNITUDE = static_cast<unsigned long>(~0ul >> 1);
  // A negative value may reach one past LONG_MAX, so the most negative long is accepted.
  if (magnitude > LONG_MAX_MAGNITUDE + (negative ? 1ul : 0ul)) return false;
  // Unsigned negation wraps, giving the two's-complement bits of minus the magnitude.
  value = negative ? static_cast<long>(0ul - magnitude) : static_cast<long>(magnitude);
  return true;
}

int noidFromObj(Tcl_Interp* interp, Tcl_Obj* arg, long* value) {
  int length = 0;
  const char* text = Tcl_GetStringFromObj(arg, &length);
  long v = 0;
  if (!parseNoidText(std::string_view(text, size_t(length)), v)) {
    if (interp) Tcl_SetObjResult(interp, Tcl_ObjPrintf("expected integer but got \"%s\"", text));
    return TCL_ERROR;
  }
  if (value) *value = v;
  return TCL_OK;
}

}  // namespace mw
