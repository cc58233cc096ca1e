/*
 * Keeps the list of registered program names and turns each text-interface request into either an
 * acknowledgement code or work for the host. Each request checks its conditions in a fixed order,
 * and the first one that fails is answered to the named program through the peers. Accepted work
 * goes to TextApiHost. Notices from the server are passed on to programs through the same peers.
 * Free helpers split request fields, compare names without regard to case, build the Ack, Receive
 * and message-114 bytes, and check bus names. programs_ is the only state; it holds at most
 * TEXTAPI_PROGRAMS_MAX names in registration order.
 */
#include "textapi/text_api.h"

#include <algorithm>
#include <cstdio>

#include "core/bytes.h"
#include "core/text.h"

namespace mw {

namespace {

// Windows-1252 lower case: ASCII letters, the accented capitals 0xC0 to 0xDE (but 0xD7, the
// multiplication sign), and the four capitals of the 0x80 row.
unsigned char foldCase(unsigned char c) {
  // ASCII capitals move up by 32, as 'A' (0x41) becomes 'a' (0x61).
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  // The accented capitals use the same offset, so 0xC0 becomes 0xE0; 0xD7 is left alone because it
  // is not a letter.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
  switch (c) {
    case 0x8A: return 0x9A;  // S caron
    case 0x8C: return 0x9C;  // OE
    case 0x8E: return 0x9E;  // Z caron
    case 0x9F: return 0xFF;  // Y diaeresis
    default: return c;
  }
}

// A text shorter than max is kept whole, since substr clamps to the end.
std::string cut(std::string_view text, size_t max) { return std::string(text.substr(0, max)); }

bool busNameElementChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::vector<std::string_view> splitTextApiFields(std::string_view data) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    // "a\fb\f" gives "a", "b" and an empty last field, and empty data gives one empty field.
    // fields[0] therefore always exists, which send and communicate rely on.
    const size_t sep = data.find(TEXTAPI_FIELD_SEPARATOR, start);
    if (sep == std::string_view::npos) {
      fields.push_back(data.substr(start));
      return fields;
    }
    fields.push_back(data.substr(start, sep - start));
    start = sep + 1;
  }
}

bool textApiSameName(std::string_view a, std::string_view b) {
  // Sizes are compared first, so std::equal never reads past the end of b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return foldCase(static_cast<unsigned char>(x)) == foldCase(static_cast<unsigned char>(y));
         });
}

std::string textApiAckText(uint32_t code) {
  char text[16];
  // Going through int32_t makes 4294967295 print as "-1".
  std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<int32_t>(code)));
  return text;
}

std::vector<uint8_t> textApiReceiveData(std::string_view sender, std::span<const uint8_t> bytes) {
  char length[16];
  // The length text is the number of bytes actually appended: sender "bob" with 3 bytes gives
  // "bob\f3\f", the bytes, then 0.
  std::snprintf(length, sizeof length, "%d", static_cast<int>(bytes.size()));
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.bytes(sender.data(), sender.size());
  w.u8(static_cast<uint8_t>(TEXTAPI_FIELD_SEPARATOR));
  w.bytes(length, std::string_view(length).size());
  w.u8(static_cast<uint8_t>(TEXTAPI_FIELD_SEPARATOR));
  w.bytes(bytes);
  w.u8(0);
  return out;
}

std::vector<uint8_t> packCommunicate(std::string_view program, std::string_view target,
                                     std::span<const uint8_t> data) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  // Both names end in NUL; the length is taken from the span, so it always matches the bytes that
  // follow.
  w.cstring(program);
  w.cstring(target);
  w.u32be(static_cast<uint32_t>(data.size()));
  w.bytes(data);
  return out;
}

bool textApiBusName(std::string_view name) {
  // The 255 limit counts the leading ':' of a unique name, which is removed before the elements
  // are checked.
  if (name.empty() || name.size() > 255) return false;
  const bool unique = name.front() == ':';
  if (unique) name.remove_prefix(1);
  size_t elements = 0;
  size_t start = 0;
  for (;;) {
    const size_t dot = name.find('.', start);
    const std::string_view element = name.substr(start, dot == std::string_view::npos ? name.npos : dot - start);
    // An empty element refuses names such as "a..b", ".a" or "a.".
    if (element.empty() || !std::all_of(element.begin(), element.end(), busNameElementChar)) return false;
    // Only the elements of a unique name may start with a digit.
    if (!unique && element.front() >= '0' && element.front() <= '9') return false;
    ++elements;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // At least two elements are needed: "a" fails, "a.b" and ":1.5" pass, and "1.5" has already
  // failed on its digit.
  return elements >= 2;
}

// Names match without regard to case, so "Foo" finds a registered "foo"; the index is its
// registration position.
int TextApi::find(std::string_view name) const {
  for (size_t i = 0; i < programs_.size(); ++i)
    if (textApiSameName(programs_[i], name)) return static_cast<int>(i);
  return -1;
}

void TextApi::ack(const std::string& program, uint32_t code) { peers_.ack(program, code); }

// Every answer is acked to the named program, even one that is not registered, so it learns why it
// was refused.
TextApiResult TextApi::answer(const std::string& program, uint32_t code, bool acknowledged) {
  ack(program, code);
  return TextApiResult{acknowledged, code};
}

TextApiResult TextApi::registerProgram(std::string_view data) {
  const std::string name = cut(data, TEXTAPI_NAME_MAX);
  // An empty name has no address, so nothing is acked and the result carries neither
  // acknowledgement nor code.
  if (name.empty()) return {};
  // The duplicate test comes before the capacity test, so re-registering with a full list still
  // gets 9, not 8. The name is cut to 50 characters first, so names that differ only beyond that
  // collide.
  if (find(name) >= 0) return answer(name, TEXTAPI_ALREADY_REGISTERED);
  if (programs_.size() >= TEXTAPI_PROGRAMS_MAX) return answer(name, TEXTAPI_LIST_FULL);
  programs_.push_back(name);
  return answer(name, TEXTAPI_DONE, true);
}

TextApiResult TextApi::unregisterProgram(std::string_view data) {
  const std::string name = cut(data, TEXTAPI_NAME_MAX);
  if (name.empty()) return {};
  const int at = find(name);
  if (at < 0) return answer(name, TEXTAPI_NOT_REGISTERED);
  programs_.erase(programs_.begin() + at);
  return answer(name, TEXTAPI_DONE, true);
}

TextApiResult TextApi::send(std::string_view data) {
  const std::vector<std::string_view> fields = splitTextApiFields(data);
  const std::string name = cut(fields[0], TEXTAPI_NAME_MAX);
  if (name.empty()) return {};
  if (find(name) < 0) return answer(name, TEXTAPI_NOT_REGISTERED);
  // The field count is checked only after registration, so an unregistered program gets 10 even
  // when it sends one field.
  if (fields.size() < 4) return answer(name, TEXTAPI_FEW_FIELDS);
  if (!host_.connected()) return answer(name, TEXTAPI_NOT_CONNECTED);

  // A mode other than think or ESP speaks, as the speak command is the window's default.
  const int32_t modeField = parseLeadingDecimal(fields[1]);
  // Any mode value other than 1 or 2, including text that is not a number, speaks.
  const int mode = modeField == TEXTAPI_MODE_THINK || modeField == TEXTAPI_MODE_ESP ? modeField : TEXTAPI_MODE_SPEAK;
  const std::string target = cut(fields[2], TEXTAPI_ESP_TARGET_MAX);
  const std::string text = cut(fields[3], TEXTAPI_TEXT_MAX);
  if (text.empty()) return answer(name, TEXTAPI_EMPTY_TEXT);
  if (mode == TEXTAPI_MODE_ESP && target.empty()) return answer(name, TEXTAPI_NO_ESP_TARGET);
  // The ghost test skips ESP, so a ghost can still use ESP.
  if (mode != TEXTAPI_MODE_ESP && host_.isGhost()) return answer(name, TEXTAPI_GHOST);
  if (host_.inputBlocked()) return answer(name, TEXTAPI_INPUT_BLOCKED);

  // The ESP target goes to the host only in ESP mode; for speak or think it is replaced by an
  // empty string, even when field 2 holds text.
  host_.sendTyped(mode, mode == TEXTAPI_MODE_ESP ? target : std::string(), text);
  return answer(name, TEXTAPI_DONE, true);
}

TextApiResult TextApi::communicate(std::string_view data) {
  const std::vector<std::string_view> fields = splitTextApiFields(data);
  const std::string name = cut(fields[0], TEXTAPI_COMMUNICATE_NAME_MAX);
  if (name.empty()) return {};
  if (find(name) < 0) return answer(name, TEXTAPI_NOT_REGISTERED);
  // Unlike send, this tests the connection before the field count.
  if (!host_.connected()) return answer(name, TEXTAPI_NOT_CONNECTED);
  if (fields.size() < 4) return answer(name, TEXTAPI_FEW_FIELDS);

  const int32_t asked = parseLeadingDecimal(fields[2]);
  if (asked <= 0) return answer(name, TEXTAPI_NO_LENGTH);
  // A length above the cap is lowered to it, so "5000" asks for 4000 bytes. Field 3 then needs at
  // least that many bytes, and anything past the length is dropped.
  const size_t length = std::min<size_t>(static_cast<size_t>(asked), TEXTAPI_DATA_MAX);
  if (fields[3].size() < length) return answer(name, TEXTAPI_SHORT_DATA);
  if (host_.inputBlocked()) return answer(name, TEXTAPI_INPUT_BLOCKED);

  // No code here: the server's answer arrives as notice 115 and is passed on.
  const auto* bytes = reinterpret_cast<const uint8_t*>(fields[3].data());
  host_.sendCommunicate(name, cut(fields[1], TEXTAPI_TARGET_MAX), std::vector<uint8_t>(bytes, bytes + length));
  // The transaction is acknowledged but no code is sent yet.
  return TextApiResult{true, std::nullopt};
}

std::optional<std::string> TextApi::getAllText(std::string_view item) {
  const std::string name = cut(item, TEXTAPI_NAME_MAX);
  if (name.empty()) return std::nullopt;
  if (find(name) < 0) {
    answer(name, TEXTAPI_NOT_REGISTERED);
    return std::nullopt;
  }
  if (!host_.connected()) {
    answer(name, TEXTAPI_NOT_CONNECTED);
    return std::nullopt;
  }
  // A missing balloon list still answers with an empty text and TEXTAPI_DONE rather than nothing.
  std::string text = host_.allText().value_or(std::string());
  ack(name, TEXTAPI_DONE);
  return text;
}

void TextApi::onAckNotice(const std::string& program, uint32_t code) {
  // Registration is not checked here; only an empty name, which has no address, is dropped.
  if (program.empty()) return;
  ack(program, code);
}

void TextApi::onDataNotice(const std::string& program, const std::string& sender, uint32_t length,
                           std::span<const uint8_t> bytes) {
  const int at = find(program);
  if (at < 0) return;
  // The shorter of the two wins, so a notice saying 10 that carries 6 bytes is passed on as length
  // 6.
  const size_t n = std::min<size_t>(length, bytes.size());
  // The data goes to the registered spelling of the name, which may differ in case from the
  // notice's.
  peers_.receive(programs_[static_cast<size_t>(at)], textApiReceiveData(sender, bytes.first(n)));
}

}  // namespace mw
