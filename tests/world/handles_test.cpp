// Tagged handle texts and the per-client handle tables behind them.

#include "world/handles.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace mw {
namespace {

struct Encoded {
  const char* name;
  const char* tag;
  long value;
  const char* text;
};

// The check digit is the sum of the hexadecimal digits of the 32-bit value, modulo 16.
const Encoded ENCODED[] = {
    {"small", "MSG", 5, "MSG5MSG5"},
    {"two_digits_sum_past_15", "MTH", 255, "MTH255MTHe"},       // f + f = 30 -> e
    {"digit_sum_wraps_to_0", "MNU", 0x88, "MNU136MNU0"},        // 8 + 8 = 16 -> 0
    {"all_nibbles", "CEL", 0x12345678, "CEL305419896CEL4"},     // 36 -> 4
    {"minus_one", "STR", -1, "STR-1STR8"},                      // ffffffff: 120 -> 8
    {"most_negative", "CTL", -2147483648L, "CTL-2147483648CTL8"},  // 80000000
    {"largest", "CHR", 2147483647L, "CHR2147483647CHR0"},       // 7fffffff: 7 + 7 x 15 = 112 -> 0
    {"ten", "MAP", 10, "MAP10MAPa"},
};

TEST(TaggedHandle, EncodesTagValueTagCheckDigit) {
  for (const Encoded& e : ENCODED) {
    SCOPED_TRACE(e.name);
    // The text is the tag, the value in signed decimal, the tag again and one lowercase hex check
    // digit: 10 gives "MAP10MAPa".
    EXPECT_EQ(makeTaggedHandle(e.tag, e.value), e.text);
    EXPECT_EQ(decodeTaggedHandle(e.tag, e.text), e.value);
  }
}

TEST(TaggedHandle, RoundTripsAcrossTheRange) {
  // Values on both sides of hex-digit boundaries and near both ends of the 32-bit range must
  // survive a round trip.
  for (long v : {1L, 2L, 15L, 16L, 17L, 1000L, 65535L, 1048577L, -2L, -16L, -65536L, 2147483646L, -2147483647L}) {
    SCOPED_TRACE(v);
    std::string text = makeTaggedHandle("MSG", v);
    EXPECT_EQ(decodeTaggedHandle("MSG", text), v);
  }
}

struct Rejected {
  const char* name;
  const char* tag;
  const char* text;
};

// Each text here must decode to 0, which means no handle: a wrong or lowercase tag, an uppercase,
// missing or doubled check digit, a leading zero, sign or blank, a value outside 32 bits, or the
// value zero itself.
const Rejected REJECTED[] = {
    {"other_tag", "MSG", "MTH5MTH5"},
    {"trailing_tag_differs", "MSG", "MSG5MTH5"},
    {"wrong_check_digit", "MSG", "MSG5MSG6"},
    {"uppercase_check_digit", "MTH", "MTH255MTHE"},
    {"lowercase_tag", "MSG", "msg5msg5"},
    {"no_check_digit", "MSG", "MSG5MSG"},
    {"two_check_digits", "MSG", "MSG5MSG55"},
    {"no_trailing_tag", "MSG", "MSG55"},
    {"no_digits", "MSG", "MSGMSG0"},
    {"leading_zero", "MSG", "MSG05MSG5"},
    {"plus_sign", "MSG", "MSG+5MSG5"},
    {"negative_zero", "MSG", "MSG-0MSG0"},
    {"blank_inside", "MSG", "MSG 5MSG5"},
    {"leading_blank", "MSG", " MSG5MSG5"},
    {"hex_digits", "MSG", "MSG0x5MSG5"},
    {"beyond_32_bits", "MSG", "MSG4294967296MSG1"},
    {"beyond_32_bits_negative", "MSG", "MSG-2147483649MSG0"},
    {"empty", "MSG", ""},
    {"bare_number", "MSG", "5"},
    {"zero_is_no_handle", "MSG", "MSG0MSG0"},
    {"empty_tag", "", "550"},
};

TEST(TaggedHandle, DecodesToZeroWhenAnythingIsOff) {
  for (const Rejected& r : REJECTED) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(decodeTaggedHandle(r.tag, r.text), 0);
  }
  // A null tag is refused too.
  EXPECT_EQ(decodeTaggedHandle(nullptr, "MSG5MSG5"), 0);
}

struct Record {
  int id;
};

// Numbers are positive and distinct while live; find takes a number, resolve takes the tagged
// text, and only this table's tag resolves.
TEST(HandleTable, NumbersResolveUntilRemoved) {
  HandleTable<Record> table(TAG_MESSAGE);
  Record a{1}, b{2};
  long na = table.add(&a);
  long nb = table.add(&b);
  ASSERT_GT(na, 0);
  ASSERT_GT(nb, 0);
  EXPECT_NE(na, nb);
  EXPECT_EQ(table.find(na), &a);
  EXPECT_EQ(table.resolve(table.tagged(nb)), &b);
  // The text of another table's tag names nothing here.
  EXPECT_EQ(table.resolve(makeTaggedHandle(TAG_METHOD, nb)), nullptr);
  EXPECT_EQ(table.size(), 2u);

  // A number can be removed once; the second remove returns false and the other entry stays.
  EXPECT_TRUE(table.remove(na));
  EXPECT_FALSE(table.remove(na));
  EXPECT_EQ(table.find(na), nullptr);
  EXPECT_EQ(table.find(nb), &b);
  EXPECT_EQ(table.size(), 1u);
  // A null record gets no number, only 0.
  EXPECT_EQ(table.add(nullptr), 0);
  // Numbers never handed out, including the live number plus one and the largest 32-bit value,
  // resolve to nothing.
  for (long bogus : {0L, -1L, nb + 1, nb + (1L << 20), 2147483647L}) EXPECT_EQ(table.find(bogus), nullptr) << bogus;
}

// The fresh number differs from the removed one, so neither the old number nor its saved text
// reaches the record now in that slot.
TEST(HandleTable, StaleNumberNeverNamesTheSlotsNextRecord) {
  HandleTable<Record> table(TAG_MESSAGE);
  Record a{1}, b{2};
  long old = table.add(&a);
  std::string oldText = table.tagged(old);
  table.remove(old);
  long fresh = table.add(&b);
  EXPECT_NE(fresh, old);
  EXPECT_EQ(table.find(old), nullptr);
  EXPECT_EQ(table.resolve(oldText), nullptr);
  EXPECT_EQ(table.find(fresh), &b);
}

TEST(HandleTable, SlotWithItsGenerationsUsedUpIsRetired) {
  HandleTable<Record> table(TAG_MESSAGE);
  Record r{1};
  std::set<long> seen;
  // Every number handed out for one record over and over is new.
  for (uint32_t i = 0; i < HandleNumbers::GENERATION_MAX + 3; ++i) {
    // Runs GENERATION_MAX + 3 add and remove cycles of one record, more than the generations of
    // one slot; every number must be new and lie between 1 and 2147483647.
    long n = table.add(&r);
    ASSERT_GT(n, 0);
    ASSERT_LE(n, 2147483647L);
    ASSERT_TRUE(seen.insert(n).second) << "number " << n << " handed out twice";
    table.remove(n);
  }
}

// One record added twice holds two numbers; removeTarget drops both and keeps the other record's.
TEST(HandleTable, RemoveTargetDropsEveryNumberOfTheRecord) {
  HandleTable<Record> table(TAG_METHOD);
  Record a{1}, b{2};
  long n1 = table.add(&a);
  long n2 = table.add(&b);
  long n3 = table.add(&a);
  table.removeTarget(&a);
  EXPECT_EQ(table.find(n1), nullptr);
  EXPECT_EQ(table.find(n3), nullptr);
  EXPECT_EQ(table.find(n2), &b);
  EXPECT_EQ(table.size(), 1u);
}

TEST(HandleTable, TwoClientsKeepSeparateTables) {
  HandleTable<Record> first(TAG_MESSAGE), second(TAG_MESSAGE);
  Record a{1}, b{2};
  long na = first.add(&a);
  long nb = second.add(&b);
  // Numbering is per table, so both tables hand out the same first number.
  EXPECT_EQ(na, nb);  // the same small number in each client...
  EXPECT_EQ(first.find(na), &a);  // ...names each client's own record
  EXPECT_EQ(second.find(nb), &b);
}

}  // namespace
}  // namespace mw
