// Text forms of described records: how a field's type and value print, and how a field is set
// from text. Used by the struct commands of the script host and by message copies.
//
// Value texts: bool "1"/"0"; char the characters up to the first NUL (a char array is one text);
// signed integers "%d", unsigned "%u", switches "%d"; objref "&0x%08lx" of the 16-bit noid (a
// form that is itself a name resolving to that object); string its text (empty for null); wid
// "%lu"; unknown nothing. An array read whole is "{" + element texts separated by blanks + "}".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/struct.h"

namespace mw {

constexpr const char* STRUCT_FIELD_OUT_OF_RANGE = "field out of range";

// "int16_t", a fixed array "%s[%d]", a dynamic array "%s[[%d]]" with its current length.
std::string fieldTypeText(const ReportTarget& rt, const StructInstance& inst, uint16_t desc);

// The value text of a field or element found by lookupField. 0, or 1 (nothing reported) when it
// lies outside the record: the caller shows STRUCT_FIELD_OUT_OF_RANGE.
int fieldText(const ReportTarget& rt, const StructInstance& inst, const FieldAddress& at, std::string& out);

// One line "%s %s: %s\n" per field walked (name, type text, value text or "field out of range"),
// indented by two blanks per switch level: the record as the script command `dump` prints it.
std::string structDumpText(const ReportTarget& rt, StructInstance& inst);

// Gives the noid of the record bound to a name, for objref values given by name; false when
// there is no such binding.
using ObjrefResolver = std::function<bool(std::string_view name, uint16_t& noid)>;

// Sets "name" or "name(index)" from text. A field past the end of a growable record enlarges it
// (zero-filled); in a fixed record that is "field out of range". 0, or 1 with a report:
// "too many initialization values", "unknown struct %s", "expected integer but got \"%s\"", the
// lookupField texts, or a list syntax error.
int setField(const ReportTarget& rt, StructInstance& inst, std::string_view name, std::string_view text,
             const ObjrefResolver& resolver = {});

// Splits a text as a Tcl list (blanks separate words; braces group verbatim; double quotes and
// backslashes as in Tcl). False with an error text for an unmatched brace or quote.
bool splitList(std::string_view text, std::vector<std::string>& words, std::string* error = nullptr);
// Tcl's integer conversion: optional blanks and sign, decimal, 0x hexadecimal or leading-0 octal.
bool parseInteger(std::string_view text, long& value);

}  // namespace mw
