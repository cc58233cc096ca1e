// Tagged handles: the text by which an engine record (a message, a method entry, a menu, a script
// string, ...) is handed to scripts.
//
// The text is tag, signed decimal value, tag, one lowercase hexadecimal check digit
// ("%s%s%s%1x"), for example "MSG5MSG5". The check digit is the sum of the hexadecimal digits of
// the value's 32-bit two's-complement form, modulo 16 (so -1, 0xffffffff, gives 8).
//
// The value is never an address: records are entered in a per-client HandleTable, which hands
// out small numbers. A number carries a generation, so once its record is removed the number (and
// every text made from it) resolves to nothing, even after the slot is used again. Scripts can
// therefore keep, copy or forge handle texts without ever reaching freed or foreign memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mw {

// Tags of the records handed to scripts.
inline constexpr const char* TAG_MESSAGE = "MSG";
inline constexpr const char* TAG_METHOD = "MTH";
inline constexpr const char* TAG_MENU = "MNU";
inline constexpr const char* TAG_STRING = "STR";
inline constexpr const char* TAG_CONTROL = "CTL";
inline constexpr const char* TAG_CEL = "CEL";
inline constexpr const char* TAG_CHORE = "CHR";
inline constexpr const char* TAG_MAP = "MAP";

// The check digit of a value (0..15).
unsigned taggedHandleCheckDigit(long value);

// "%s%ld%s%1x" of tag, value, tag and the check digit. Values are meant to be 32-bit; a value
// outside that range makes a text that decodes to 0.
std::string makeTaggedHandle(const char* tag, long value);

// The value of a handle text made by makeTaggedHandle with this tag; 0 (invalid) when the tag
// differs, the check digit does not match, the value is not a 32-bit decimal in its plain form
// (no sign other than a leading '-', no leading zeros, no blanks) or anything else is off.
long decodeTaggedHandle(const char* tag, std::string_view text);

// Numbers handed out by a HandleTable: bits 0-19 slot + 1, bits 20-30 the slot's generation
// (1..2047). Always positive, never 0, and below 2^31 so they survive the 32-bit handle form. A
// slot whose last generation is released is retired, so a number is never handed out twice.
class HandleNumbers {
 public:
  static constexpr uint32_t SLOT_BITS = 20;
  static constexpr uint32_t MAX_SLOTS = (1u << SLOT_BITS) - 1;
  static constexpr uint32_t GENERATION_MAX = (1u << 11) - 1;

  // A new number for a slot; 0 when the table is full.
  long allocate();
  // The slot index of a live number, or -1.
  long slotOf(long number) const;
  // Frees the number's slot; false when the number is not live.
  bool release(long number);
  // The live number of a slot, or 0 when the slot is free.
  long numberOfSlot(size_t slot) const;
  size_t live() const { return live_; }

 private:
  struct Slot {
    uint16_t generation = 1;
    bool used = false;
  };
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
  size_t live_ = 0;
};

// Small numbers for records of one kind. The table does not own its targets: whoever owns a
// record removes it from the table before freeing it.
template <class T>
class HandleTable {
 public:
  explicit HandleTable(const char* tag) : tag_(tag) {}
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  const char* tag() const { return tag_; }

  // Enters the record; its number, or 0 when the table is full or the target is null.
  long add(T* target) {
    if (!target) return 0;
    long number = numbers_.allocate();
    if (!number) return 0;
    long slot = numbers_.slotOf(number);
    if (size_t(slot) >= targets_.size()) targets_.resize(size_t(slot) + 1, nullptr);
    targets_[size_t(slot)] = target;
    return number;
  }
  // The record of a live number; null for 0, stale and made-up numbers.
  T* find(long number) const {
    long slot = numbers_.slotOf(number);
    return slot < 0 ? nullptr : targets_[size_t(slot)];
  }
  // The record a handle text of this table's tag names, or null.
  T* resolve(std::string_view text) const { return find(decodeTaggedHandle(tag_, text)); }
  std::string tagged(long number) const { return makeTaggedHandle(tag_, number); }

  // Forgets the number; false when it was not live.
  bool remove(long number) {
    long slot = numbers_.slotOf(number);
    if (slot < 0) return false;
    targets_[size_t(slot)] = nullptr;
    return numbers_.release(number);
  }
  // Forgets every number of the target (before it is freed).
  void removeTarget(const T* target) {
    if (!target) return;
    for (size_t i = 0; i < targets_.size(); ++i) {
      if (targets_[i] != target) continue;
      targets_[i] = nullptr;
      numbers_.release(numbers_.numberOfSlot(i));
    }
  }
  size_t size() const { return numbers_.live(); }

 private:
  const char* tag_;
  HandleNumbers numbers_;
  std::vector<T*> targets_;
};

}  // namespace mw
