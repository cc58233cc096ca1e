#include "world/handles.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>

namespace mw {

unsigned taggedHandleCheckDigit(long value) {
  // The digits of the 32-bit form: handles are 32-bit values wherever the engine stores them.
  uint32_t bits = static_cast<uint32_t>(static_cast<unsigned long>(value));
  unsigned sum = 0;
  for (; bits; bits >>= 4) sum += bits & 0xF;
  return sum % 16;
}

std::string makeTaggedHandle(const char* tag, long value) {
  if (!tag) tag = "";
  char text[64];
  std::snprintf(text, sizeof text, "%s%ld%s%1x", tag, value, tag, taggedHandleCheckDigit(value));
  return text;
}

long decodeTaggedHandle(const char* tag, std::string_view text) {
  if (!tag || !*tag) return 0;
  std::string_view t(tag);
  // tag, at least one digit, tag, the check digit
  if (text.size() < 2 * t.size() + 2) return 0;
  if (text.substr(0, t.size()) != t) return 0;
  size_t trailer = text.size() - 1 - t.size();
  if (text.substr(trailer, t.size()) != t) return 0;
  std::string_view digits = text.substr(t.size(), trailer - t.size());
  long long value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  if (value < INT32_MIN || value > INT32_MAX) return 0;
  // Only the plain form is accepted ("-0", "007" and the like are not handles we made).
  if (makeTaggedHandle(tag, long(value)) != text) return 0;
  return long(value);
}

long HandleNumbers::allocate() {
  uint32_t slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    if (slots_.size() >= MAX_SLOTS) return 0;
    slot = uint32_t(slots_.size());
    slots_.emplace_back();
  }
  slots_[slot].used = true;
  ++live_;
  return long(uint32_t(slots_[slot].generation) << SLOT_BITS | (slot + 1));
}

long HandleNumbers::slotOf(long number) const {
  if (number <= 0 || number > long(INT32_MAX)) return -1;
  uint32_t n = uint32_t(number);
  uint32_t slot = (n & MAX_SLOTS);
  uint32_t generation = n >> SLOT_BITS;
  if (slot == 0 || slot > slots_.size()) return -1;
  const Slot& s = slots_[slot - 1];
  if (!s.used || s.generation != generation) return -1;
  return long(slot - 1);
}

bool HandleNumbers::release(long number) {
  long slot = slotOf(number);
  if (slot < 0) return false;
  Slot& s = slots_[size_t(slot)];
  s.used = false;
  --live_;
  // A new generation makes every text of the old number stale. A slot whose generations are used
  // up is retired rather than wrapped, so that no old text can ever name a new record.
  if (s.generation >= GENERATION_MAX) return true;
  ++s.generation;
  free_.push_back(uint32_t(slot));
  return true;
}

long HandleNumbers::numberOfSlot(size_t slot) const {
  if (slot >= slots_.size() || !slots_[slot].used) return 0;
  return long(uint32_t(slots_[slot].generation) << SLOT_BITS | uint32_t(slot + 1));
}

}  // namespace mw
