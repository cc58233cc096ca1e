/*
 * Tests the struct description language and the packing it drives. parseStructDefinition compiles
 * text into a Cutesi: a 14-byte header, 6-byte field descriptors, 4-byte case headers for
 * switches, then the NUL-terminated names. sendStruct and recvStruct convert between an instance
 * block, which is host order with strings and dynamic arrays stored as 32-bit StructHeap handles,
 * and big-endian wire bytes. They take only the fields present on the chosen side and only the
 * selected switch case. The text helpers then look fields up by name, read and set them as text,
 * and dump whole instances. Reports collects every report text so tests can compare them exactly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/cutesi.h"
#include "wire/struct.h"
#include "wire/struct_text.h"

namespace mw {
namespace {

using Bytes = std::vector<uint8_t>;

// Collects report texts the way a script's result would.
struct Reports {
  std::vector<std::string> texts;
  // A target with no log: every report text goes to the collecting callback.
  ReportTarget target{nullptr, [this](std::string_view t) { texts.emplace_back(t); }};
};

// Returns the result even when compiling failed, so callers can still ASSERT on it after the
// EXPECT has recorded the failure.
std::unique_ptr<Cutesi> compile(const char* text) {
  auto c = parseStructDefinition(text);
  EXPECT_TRUE(c) << text;
  return c;
}

Bytes cutesiBytes(const Cutesi& c) { return Bytes(c.bytes(), c.bytes() + c.size()); }

// Packed bytes after the 8 bytes left for the message header.
Bytes pack(const Cutesi& c, const Bytes& block, StructHeap& heap, int side = SIDE_WIRE) {
  // sendStruct leaves 8 bytes in front for a message header. pack strips them and returns empty if
  // the output is shorter than that.
  Bytes out;
  EXPECT_EQ(sendStruct(ReportTarget(), &c, block.data(), uint32_t(block.size()), heap, out, side), 1);
  if (out.size() < 8) return {};
  return Bytes(out.begin() + 8, out.end());
}

// ---------------------------------------------------------------- the handle table

TEST(StructHeapHandles, NeverZeroAndStaleAfterRelease) {
  StructHeap heap;
  uint32_t first = heap.allocString("abc");
  ASSERT_NE(first, 0u);
  EXPECT_EQ(heap.string(first), "abc");
  EXPECT_EQ(heap.size(first), 4u);
  // Re-using a slot many times never gives back an old handle value for 255 generations, and never 0.
  uint32_t h = first;
  for (int i = 0; i < 254; ++i) {
    heap.release(h);
    uint32_t next = heap.alloc(1);
    ASSERT_NE(next, 0u);
    ASSERT_NE(next, first);
    EXPECT_FALSE(heap.valid(h));
    h = next;
  }
  heap.release(h);
  heap.release(h);  // twice is harmless
  EXPECT_EQ(heap.liveBlocks(), 0u);
  EXPECT_EQ(heap.alloc(StructHeap::MAX_BLOCK + 1), 0u);
  EXPECT_EQ(heap.data(0), nullptr);
  EXPECT_EQ(heap.data(0x12345678), nullptr);

  uint32_t b = heap.alloc(2);
  heap.data(b)[1] = 7;
  ASSERT_TRUE(heap.resize(b, 6));
  EXPECT_EQ(heap.data(b)[1], 7);
  EXPECT_EQ(heap.data(b)[5], 0);
  EXPECT_FALSE(heap.resize(b, StructHeap::MAX_BLOCK + 1));
}

// ---------------------------------------------------------------- compiling

TEST(StructDefinition, WhitespaceAnywhereCompilesTheSame) {
  // Whitespace is dropped even inside names, so "co\tun t" is the name "count". The descriptors
  // sit at 14 and 20, right after the 14-byte header. Text without the final ";" does not compile.
  auto plain = compile("bi4count;bsname;;");
  auto spaced = compile(" b i 4 co\tun t ;\r\n b s na  me ; ; ");
  ASSERT_TRUE(plain && spaced);
  EXPECT_EQ(cutesiBytes(*plain), cutesiBytes(*spaced));
  EXPECT_EQ(plain->fieldCount(), 2);
  EXPECT_EQ(plain->name(14), "count");
  EXPECT_EQ(plain->name(20), "name");
  EXPECT_FALSE(parseStructDefinition("bi4count;bsname"));
}

TEST(StructDefinition, EmptyDefinitionIsFourteenBytes) {
  auto c = compile(";");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->size(), 14);
  EXPECT_EQ(c->fieldCount(), 0);
  // The total size is stored low byte first at offset 0, and the top-level field count is at
  // offset 12.
  EXPECT_EQ(cutesiBytes(*c), Bytes({14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(StructDefinition, ExactBlockLayoutWithSwitchAndCountReference) {
  // 5 descriptors, 2 cases, names "n d s a b" (10 bytes): 14 + 30 + 8 + 10 = 62.
  auto c = compile("bu2n;bu1d,n;bvs,1bi4a;;2bsb;;;;");
  ASSERT_TRUE(c);
  // Names begin after the header (14), five descriptors (30) and two case headers (8), that is at
  // offset 52. A dynamic count is stored as the negative offset of the counting field's name, so
  // -52 appears as 0xFFCC.
  uint16_t names = 14 + 30 + 8;
  Bytes expect = {
      62, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0,                       // header, 3 top-level fields
      0x26, 3, 0, 0, uint8_t(names), 0,                                  // u2 n
      0x16, 3, uint8_t(-names), 0xFF, uint8_t(names + 2), 0,             // u1 d, count -offset(n)
      0x07, 3, 2, 0, uint8_t(names + 4), 0,                              // switch s, 2 cases
      1, 0, 1, 0,                                                        // case 1: one field
      0x33, 3, 0, 0, uint8_t(names + 6), 0,                              //   i4 a
      2, 0, 1, 0,                                                        // case 2: one field
      0x05, 3, 0, 0, uint8_t(names + 8), 0,                              //   s b
      'n', 0, 'd', 0, 's', 0, 'a', 0, 'b', 0};
  EXPECT_EQ(cutesiBytes(*c), expect);
}

TEST(StructDefinition, ScopePlatformAndCountForms) {
  // Scope letters are b, c and s, and an optional platform letter w, m or x follows. A count can
  // be absent (0), a number (3), or "," with nothing after it (-1).
  auto c = compile("cwi x; s m u4 y, 3; b x z w,;;");
  ASSERT_TRUE(c);
  FieldDescriptor x = c->descriptor(14), y = c->descriptor(20), w = c->descriptor(26);
  EXPECT_EQ(x.scope, SCOPE_CLIENT | SCOPE_WINDOWS);
  EXPECT_EQ(x.count, 0);
  EXPECT_EQ(y.scope, SCOPE_SERVER | SCOPE_MAC);
  EXPECT_EQ(y.type, 0x36);
  EXPECT_EQ(y.count, 3);
  EXPECT_EQ(w.scope, SCOPE_BOTH | SCOPE_X11);
  EXPECT_EQ(w.count, -1);
}

TEST(StructDefinition, CountReferenceMatchesWholeEarlierNameOnly) {
  // "ab" must not match inside "xab"; the first whole "ab" (inside a case) is the one used.
  auto c = compile("bu1xab; bv s, 1 bu1 ab;;; bu1 ab; bu1 d, ab;;");
  ASSERT_TRUE(c);
  // Offset 14 is xab. skip jumps over the switch at 20 together with its case, so three skips
  // reach d. The field inside the case is at 14 + 6 + 6 + 4 = 30.
  uint16_t at = c->skip(c->skip(c->skip(14)));
  FieldDescriptor d = c->descriptor(at);
  FieldDescriptor caseField = c->descriptor(14 + 12 + 4);
  EXPECT_EQ(d.count, -int(caseField.nameOffset));
  EXPECT_EQ(c->nameAt(uint16_t(-d.count)), "ab");
}

TEST(StructDefinition, ReadsNothingAfterTheClosingSemicolon) {
  // Parsing stops at the ";" that closes the definition, so anything after it is ignored.
  EXPECT_TRUE(parseStructDefinition("bi x;; this is not read"));
}

TEST(StructDefinition, InvalidFormsAreRejected) {
  // An 80-character name is too long to be a count reference;
  // CountReferenceNameOf79CharactersIsAccepted shows that 79 works.
  std::string longName(80, 'a');
  std::string nested;
  // Switches nested one level deeper than STRUCT_NESTING_MAX.
  for (int i = 0; i <= STRUCT_NESTING_MAX; ++i) nested += "bvs,1";
  nested += "bix;";
  for (int i = 0; i <= STRUCT_NESTING_MAX; ++i) nested += ";;";
  nested += ";";
  const std::string cases[] = {
      "",            // no closing ";"
      "bix",         // field without ";"
      "ix;;",        // no scope
      "bx;;",        // platform without type
      "b9x;;",       // unknown type letter
      "bi;;",        // no name
      "bi3x;;",      // width 3 does not exist, and a name cannot start with a digit
      "bi 4 4x;;",   // name starting with a digit
      "bvs;;",       // switch without ","
      "bvs,x;;;",    // case without a value
      "bvs,1bix;",   // case list never closed
      "bix,y;;",     // count refers to an unknown name
      "bix,x;;",     // a field cannot count itself
      "biy,40000;;", // fixed count above 32767
      "bb2x;;",      // bool has one width
      "bv4s,;;",     // switch has one width
      "bs2x;;",      // string is a 4-byte word
      "bi4x;bix,#;", // junk in the count
      "bi4 " + longName + ";bix," + longName + ";;",
      nested,
  };
  for (const std::string& text : cases) EXPECT_FALSE(parseStructDefinition(text)) << text;
}

TEST(StructDefinition, CountReferenceNameOf79CharactersIsAccepted) {
  std::string name(79, 'q');
  EXPECT_TRUE(parseStructDefinition("bi4 " + name + "; bu1 d," + name + ";;"));
}

TEST(StructDefinition, DescriptionText) {
  // The dump shows each field's index, type byte and scope byte in hex, its name and its count.
  // For a switch the count is its number of cases, and the cases are indented. d's count -52 is
  // the name offset of n.
  EXPECT_EQ(describeStruct(nullptr), "<no struct>");
  auto c = compile("bu2n;bvs,1bi4a;;2bsb;;;cu1d,n;;");
  ASSERT_TRUE(c);
  EXPECT_EQ(describeStruct(c.get()),
            "size: 62\n"
            "fields: 3\n"
            "0: 26 03 'n' [0]\n"
            "1: 07 03 's' [2]\n"
            "  case: 1\n"
            "  fields: 1\n"
            "  0: 33 03 'a' [0]\n"
            "  case: 2\n"
            "  fields: 1\n"
            "  0: 05 03 'b' [0]\n"
            "2: 16 01 'd' [-52]\n");
}

TEST(StructDefinition, WidthsTypeNamesAndSides) {
  // A type without a width digit takes its default width: i is int16_t, o is 2 bytes, and s and z
  // are 4.
  auto c = compile("bbq;bcw;bi1a;bib;bi4c;bod;bse;bu1f;bug;bu4h;bvk,;bzl;;");
  ASSERT_TRUE(c);
  const char* names[] = {"bool", "char", "int8_t", "int16_t", "int32_t", "objref",
                         "string", "uint8_t", "uint16_t", "uint32_t", "switch", "wid"};
  const uint32_t widths[] = {1, 1, 1, 2, 4, 2, 4, 1, 2, 4, 2, 4};
  uint16_t at = 14;
  for (int i = 0; i < 12; ++i, at = c->skip(at)) {
    EXPECT_STREQ(fieldTypeName(c->descriptor(at)), names[i]);
    EXPECT_EQ(fieldWidth(c->descriptor(at)), widths[i]) << names[i];
  }
  struct {
    int side;
    bool c, s, b;
  } sides[] = {{SIDE_CLIENT, 1, 0, 1}, {SIDE_SERVER, 0, 1, 1}, {SIDE_WIRE, 0, 0, 1},
               {SIDE_CLIENT_ONLY, 1, 0, 0}, {SIDE_SERVER_ONLY, 0, 1, 0}};
  for (auto& s : sides) {
    EXPECT_EQ(fieldPresent(s.side, SCOPE_CLIENT | SCOPE_MAC), s.c) << s.side;
    EXPECT_EQ(fieldPresent(s.side, SCOPE_SERVER), s.s) << s.side;
    EXPECT_EQ(fieldPresent(s.side, SCOPE_BOTH), s.b) << s.side;
  }
}

// ---------------------------------------------------------------- packing and unpacking

class StructWire : public ::testing::Test {
 protected:
  StructHeap heap;
  Reports reports;

  // Unpacks into a growable block; expects success.
  Bytes unpack(const Cutesi& c, const Bytes& wire, int side = SIDE_WIRE) {
    Bytes block;
    EXPECT_EQ(recvStruct(reports.target, &c, wire.data(), wire.size(), heap, block, side), 0);
    return block;
  }
  // A growable instance over the vector, so setField and unpacking can extend it.
  StructInstance inst(const Cutesi& c, Bytes& block) { return StructInstance::growable(&c, &heap, block); }
  // Frees the strings and arrays the block's handles point to, which lets tests check that the
  // heap ends with no live blocks.
  void freeAll(const Cutesi& c, Bytes& block) {
    StructInstance i = inst(c, block);
    structFree(reports.target, i, true);
  }
};

TEST_F(StructWire, IntegerAndStringRoundTrip) {
  // Wire values are big-endian and block values are host order. -2 arrives as FF FF FF FE, and the
  // string becomes a handle, so the block is 4 + 4 + 2 = 10 bytes.
  auto c = compile("bi4 n; bs text; bi2 small;;");
  Bytes wire = {0xFF, 0xFF, 0xFF, 0xFE, 'h', 'i', 0, 0x12, 0x34};
  Bytes block = unpack(*c, wire);
  ASSERT_EQ(block.size(), 10u);
  EXPECT_EQ(int32_t(loadU32(block.data())), -2);
  EXPECT_EQ(heap.string(loadU32(block.data() + 4)), "hi");
  EXPECT_EQ(loadU16(block.data() + 8), 0x1234);
  EXPECT_EQ(pack(*c, block, heap), wire);
  freeAll(*c, block);
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(StructWire, NullStringPacksAsOneNul) {
  // A zero handle is a null string, and each one packs as a single NUL.
  auto c = compile("bs a; bs b;;");
  Bytes block(8, 0);
  EXPECT_EQ(pack(*c, block, heap), Bytes({0, 0}));
}

TEST_F(StructWire, DynamicArrayCountedByEarlierField) {
  // n = 3 reads 7, 8, 9 into a heap block whose handle sits at offset 2, followed by tail at
  // offset 6.
  auto c = compile("bu2 n; bu1 d, n; bu1 tail;;");
  Bytes block = unpack(*c, {0, 3, 7, 8, 9, 0x55});
  ASSERT_EQ(block.size(), 2u + 4u + 1u);
  uint32_t h = loadU32(block.data() + 2);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(Bytes(heap.data(h), heap.data(h) + heap.size(h)), Bytes({7, 8, 9}));
  EXPECT_EQ(block[6], 0x55);
  EXPECT_EQ(pack(*c, block, heap), Bytes({0, 3, 7, 8, 9, 0x55}));
  freeAll(*c, block);
  EXPECT_EQ(heap.liveBlocks(), 0u);

  // With the value 0 the handle stays null and nothing is read.
  Bytes empty = unpack(*c, {0, 0, 0x66});
  EXPECT_EQ(loadU32(empty.data() + 2), 0u);
  EXPECT_EQ(empty[6], 0x66);
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

// Three live blocks: the handle array plus one for each of the two strings.
TEST_F(StructWire, DynamicArrayOfStringsIsFreedWithItsStrings) {
  auto c = compile("bu1 n; bs names, n;;");
  Bytes block = unpack(*c, {2, 'a', 0, 'b', 'c', 0});
  EXPECT_EQ(heap.liveBlocks(), 3u);
  EXPECT_EQ(pack(*c, block, heap), Bytes({2, 'a', 0, 'b', 'c', 0}));
  freeAll(*c, block);
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(StructWire, DynamicLengthBeyondTheInputIsRefusedBeforeAllocating) {
  // n = 0x7FFFFFFF four-byte elements cannot fit in the 2 bytes that follow, so unpacking fails
  // without allocating anything.
  auto c = compile("bi4 n; bi4 d, n;;");
  Bytes block;
  EXPECT_EQ(recvStruct(reports.target, c.get(), Bytes({0x7F, 0xFF, 0xFF, 0xFF, 1, 2}).data(), 6, heap, block), -1);
  EXPECT_TRUE(block.empty());
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

// A count name whose earlier field sits in an unselected case must not resolve to a same-named
// field after the array: unpacking saw that field as 0 (not read yet), packing saw its value.
TEST_F(StructWire, DynamicCountIgnoresASameNamedFieldAfterTheArray) {
  // The block holds k (2 bytes), l's handle (4) and the client u4 n (4). With k = 0, no earlier n
  // is in effect, so l gets a null handle and takes no wire bytes. The last four bytes belong to
  // the later n, and packing must not use them as l's count.
  auto c = compile("bv k, 1 bi n;;; bo l, n; cu4 n;;");
  Bytes wire = {0, 0, 0x75, 0, 7, 0};
  Bytes block = unpack(*c, wire, SIDE_CLIENT);
  ASSERT_EQ(block.size(), 2u + 4u + 4u);
  EXPECT_EQ(loadU32(block.data() + 2), 0u);
  EXPECT_EQ(pack(*c, block, heap, SIDE_CLIENT), wire);
  // With the case selected its n counts the array, as before.
  Bytes selected = {0, 1, 0, 2, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 9};
  block = unpack(*c, selected, SIDE_CLIENT);
  EXPECT_EQ(pack(*c, block, heap, SIDE_CLIENT), selected);
  freeAll(*c, block);
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(StructWire, ClientScopedFieldTakesSpaceButNotWireBytes) {
  // Under SIDE_WIRE the client u4 takes 4 zeroed block bytes but no wire bytes. Under SIDE_CLIENT
  // it is carried in both directions.
  auto c = compile("bu1 a; cu4 local; bu1 b;;");
  Bytes block = unpack(*c, {1, 2});
  EXPECT_EQ(block, Bytes({1, 0, 0, 0, 0, 2}));
  storeU32(block.data() + 1, 0xDEADBEEF);
  EXPECT_EQ(pack(*c, block, heap), Bytes({1, 2}));
  // Stored resource records are read for the client side, which includes it.
  EXPECT_EQ(pack(*c, block, heap, SIDE_CLIENT), Bytes({1, 0xDE, 0xAD, 0xBE, 0xEF, 2}));
  EXPECT_EQ(unpack(*c, {1, 0, 0, 0, 9, 2}, SIDE_CLIENT), Bytes({1, 9, 0, 0, 0, 2}));
}

// The block holds only the selected case's fields. Selector 3 has no case, so it gives just the
// selector and `after`, 3 bytes.
TEST_F(StructWire, SwitchPacksOnlyTheSelectedCase) {
  auto c = compile("bv sel, 1 bi4 num;; 2 bs text;;; bu1 after;;");
  struct Case {
    uint16_t selector;
    Bytes wire;
    size_t blockSize;
  } cases[] = {
      {2, {0, 2, 'o', 'k', 0, 9}, 2 + 4 + 1},
      {1, {0, 1, 0, 0, 1, 0, 9}, 2 + 4 + 1},
      {3, {0, 3, 9}, 2 + 1},
  };
  for (const Case& k : cases) {
    Bytes block = unpack(*c, k.wire);
    ASSERT_EQ(block.size(), k.blockSize) << k.selector;
    EXPECT_EQ(loadU16(block.data()), k.selector);
    EXPECT_EQ(block.back(), 9);
    EXPECT_EQ(pack(*c, block, heap), k.wire) << k.selector;
    freeAll(*c, block);
  }
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(StructWire, NestedSwitchInUnselectedCaseIsSkipped) {
  auto c = compile("bv a, 1 bv b, 1 bu1 x;;; bu1 y;; 2 bu1 z;;; bu1 end;;");
  // a = 2 selects z, and the nested switch inside case 1 is not read. a = 1 with b = 1 reads x =
  // 7, y = 8, then end.
  EXPECT_EQ(unpack(*c, {0, 2, 5, 6}), Bytes({2, 0, 5, 6}));
  EXPECT_EQ(unpack(*c, {0, 1, 0, 1, 7, 8, 6}), Bytes({1, 0, 1, 0, 7, 8, 6}));
}

TEST_F(StructWire, WireFormsOfEachType) {
  auto c = compile("bb flag; bc tag, 3; bo ref; bo4 ref4; bz wid; bu4 big; bi1 tiny;;");
  Bytes block(1 + 3 + 2 + 4 + 4 + 4 + 1, 0);
  block[0] = 0x80;  // any non-zero byte is true
  block[1] = 'a';
  block[2] = 'b';
  storeU16(block.data() + 4, 0x1234);
  storeU32(block.data() + 6, 0x01020304);
  storeU32(block.data() + 10, 0xA1B2C3D4);
  storeU32(block.data() + 14, 0x00010000);
  block[18] = 0xFF;
  // bool packs any non-zero byte as 1, and char[3] copies its bytes. A 2-byte objref goes out as 4
  // wire bytes, so 0x1234 becomes 00 00 12 34.
  Bytes wire = pack(*c, block, heap);
  EXPECT_EQ(wire, Bytes({1, 'a', 'b', 0, 0, 0, 0x12, 0x34, 1, 2, 3, 4, 0xA1, 0xB2, 0xC3, 0xD4, 0, 1, 0, 0, 0xFF}));
  // An objref keeps the low bytes of the value that fit its width.
  Bytes back = unpack(*c, {1, 'x', 'y', 'z', 0xAB, 0xCD, 0x12, 0x34, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0x80});
  // Unpacking keeps only the low 2 bytes, so AB CD 12 34 becomes 0x1234.
  EXPECT_EQ(loadU16(back.data() + 4), 0x1234);
  EXPECT_EQ(loadU32(back.data() + 6), 5u);
  EXPECT_EQ(back[18], 0x80);
}

TEST_F(StructWire, FixedBlockOneByteShortFails) {
  auto c = compile("bi4 a; bi2 b;;");
  Bytes wire = {0, 0, 0, 1, 0, 2};
  // The layout needs 6 bytes, so a 5-byte fixed block fails: the size is set to 0 and two texts
  // are reported. With 6 bytes it succeeds, and the size reports the bytes used.
  uint8_t block[5];
  uint32_t size = sizeof block;
  EXPECT_EQ(recvStruct(reports.target, c.get(), wire.data(), wire.size(), heap, block, size), -1);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(reports.texts,
            std::vector<std::string>({"recvFieldAction: field out of range", "unpack_data Error in recvStruct\n"}));

  uint8_t exact[6];
  size = sizeof exact;
  EXPECT_EQ(recvStruct(reports.target, c.get(), wire.data(), wire.size(), heap, exact, size), 0);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(loadU16(exact + 4), 2);
}

TEST_F(StructWire, FailureTexts) {
  struct Case {
    const char* def;
    Bytes wire;
    std::vector<std::string> texts;
  } cases[] = {
      {"bs s;;", {'a', 'b'},
       {"recvFieldAction: EOF reading string data", "eotError: premature end of recv struct stream",
        "unpack_data Error in recvStruct\n"}},
      {"bs s;;", {},
       {"recvFieldAction: EOF reading string data", "eotError: premature end of recv struct stream",
        "unpack_data Error in recvStruct\n"}},
      {"bs s;;", Bytes(STRUCT_STRING_MAX + 2, 'x'),
       {"recvFieldAction: string too long", "eotError: premature end of recv struct stream",
        "unpack_data Error in recvStruct\n"}},
      {"bi4 n;;", {0, 0, 1}, {"unpack_data Error in recvStruct\n"}},
      {"bu1 a, 32767; bu1 b, 32767; bu1 c, 32767;;", Bytes(3 * 32767, 0),
       {"recvFieldAction: realloc() failed", "unpack_data Error in recvStruct\n"}},
  };
  for (Case& k : cases) {
    reports.texts.clear();
    auto c = compile(k.def);
    Bytes block;
    EXPECT_EQ(recvStruct(reports.target, c.get(), k.wire.data(), k.wire.size(), heap, block), -1) << k.def;
    EXPECT_TRUE(block.empty());
    EXPECT_EQ(reports.texts, k.texts) << k.def;
  }
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(StructWire, FailedUnpackReleasesWhatItAllocated) {
  // The string and the two-element list are allocated before the i4 runs out of input. The failure
  // releases all of them.
  auto c = compile("bs a; bu1 n; bs list, n; bi4 missing;;");
  Bytes block;
  Bytes wire = {'x', 0, 2, 'p', 0, 'q', 0, 0};
  EXPECT_EQ(recvStruct(reports.target, c.get(), wire.data(), wire.size(), heap, block), -1);
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(StructWire, PackOfMissingDescriptionFails) {
  Bytes out = {1, 2, 3};
  // Without a description, sendStruct returns 0 and also empties the output it was given.
  EXPECT_EQ(sendStruct(reports.target, nullptr, nullptr, 0, heap, out), 0);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(reports.texts, std::vector<std::string>({"pack_data Error in sendStruct\n"}));
}

TEST_F(StructWire, ShortInstanceBlockPacksMissingFieldsAsZero) {
  // The 2-byte block covers only a, so the string and b pack as a NUL and 00 00.
  auto c = compile("bu2 a; bs s; bu2 b;;");
  EXPECT_EQ(pack(*c, {0x34, 0x12}, heap), Bytes({0x12, 0x34, 0, 0, 0}));
}

TEST_F(StructWire, StaleHandleReadsAsNull) {
  auto c = compile("bs s;;");
  Bytes block(4);
  uint32_t h = heap.allocString("gone");
  storeU32(block.data(), h);
  heap.release(h);
  // The slot is reused with a new generation, so the old handle no longer resolves and packs as a
  // null string.
  heap.allocString("reused slot");  // same slot, new generation
  EXPECT_EQ(pack(*c, block, heap), Bytes({0}));
}

// ---------------------------------------------------------------- lookup and text forms

TEST_F(StructWire, LookupFieldByNameAndIndex) {
  // The block holds a = 1 2 3 4, n = 3, d = 10 20 30, and s = 2, which selects y = 0x77. An index
  // can be written in decimal, hex, or with a leading zero.
  auto c = compile("bu1 a, 4; bu1 n; bu2 d, n; bv s, 1 bu1 x;; 2 bu1 y;;;;");
  Bytes block = unpack(*c, {1, 2, 3, 4, 3, 0, 10, 0, 20, 0, 30, 0, 2, 0x77});
  StructInstance i = inst(*c, block);
  struct Case {
    const char* name;
    uint32_t value;
  } cases[] = {{"a(2)", 3}, {"a(0x3)", 4}, {"a(01)", 2}, {"d(0x2)", 30}, {"d(1)", 20}, {"y", 0x77}};
  for (const Case& k : cases) {
    FieldAddress at;
    ASSERT_EQ(lookupField(reports.target, i, k.name, at), 0) << k.name;
    std::string text;
    ASSERT_EQ(fieldText(reports.target, i, at, text), 0);
    EXPECT_EQ(text, std::to_string(k.value)) << k.name;
  }
  FieldAddress at;
  // A field in an unselected case is unknown, and an index at or past the count is out of bounds;
  // each case reports one text.
  EXPECT_EQ(lookupField(reports.target, i, "x", at), 1);  // case 1 is not selected
  EXPECT_EQ(lookupField(reports.target, i, "a(4)", at), 1);
  EXPECT_EQ(lookupField(reports.target, i, "d(3)", at), 1);
  EXPECT_EQ(reports.texts, std::vector<std::string>({"lookupField: x - unknown field",
                                                     "lookupField: a(4) - array index out bounds",
                                                     "lookupField: d(3) - array index out bounds"}));
  // A negative or missing index means the whole field.
  ASSERT_EQ(lookupField(reports.target, i, "a(-1)", at), 0);
  EXPECT_EQ(at.index, -1);
  freeAll(*c, block);
}

// setField on element 2 of a null dynamic array gives it a block for n = 3 elements, 12 bytes, and
// stores 99 at offset 8.
TEST_F(StructWire, LookupGivesAnElementBlockToANullDynamicArray) {
  auto c = compile("bu1 n; bu4 d, n;;");
  Bytes block = {3, 0, 0, 0, 0};
  StructInstance i = inst(*c, block);
  ASSERT_EQ(setField(reports.target, i, "d(2)", "99"), 0);
  uint32_t h = loadU32(block.data() + 1);
  ASSERT_TRUE(heap.valid(h));
  EXPECT_EQ(heap.size(h), 12u);
  EXPECT_EQ(loadU32(heap.data(h) + 8), 99u);
  EXPECT_EQ(pack(*c, block, heap), Bytes({3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 99}));
  freeAll(*c, block);
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(StructWire, TextFormsOfValues) {
  // Setting fields grows the empty growable block. Values are read back in decimal, so bool 7
  // reads 1 and "010" reads 8. An objref prints as &0x and 8 hex digits. A dynamic array's type
  // shows [[count]] and a fixed one [count]. Lists print in braces, with missing fixed elements
  // shown as 0.
  auto c = compile("bb f; bc name, 6; bi1 a; bi b; bi4 c; bu4 d; bo r; bs s; bz w; bu2 n; bi2 list, n; bu1 fix, 3;;");
  Bytes block;
  StructInstance i = inst(*c, block);
  struct Case {
    const char* field;
    const char* set;
    const char* read;
    const char* type;
  } cases[] = {
      {"f", "7", "1", "bool"},
      {"name", "abc", "abc", "char[6]"},
      {"a", "-3", "-3", "int8_t"},
      {"b", "0x10", "16", "int16_t"},
      {"c", "-100000", "-100000", "int32_t"},
      {"d", "4000000000", "4000000000", "uint32_t"},
      {"r", "&0x12", "&0x00000012", "objref"},
      {"s", "two words", "two words", "string"},
      {"w", "010", "8", "wid"},
      {"n", "2", "2", "uint16_t"},
      {"list", "-1 5", "{-1 5}", "int16_t[[2]]"},
      {"fix", "1 2", "{1 2 0}", "uint8_t[3]"},
  };
  for (const Case& k : cases) ASSERT_EQ(setField(reports.target, i, k.field, k.set), 0) << k.field;
  for (const Case& k : cases) {
    FieldAddress at;
    ASSERT_EQ(lookupField(reports.target, i, k.field, at), 0);
    std::string text;
    ASSERT_EQ(fieldText(reports.target, i, at, text), 0);
    EXPECT_EQ(text, k.read) << k.field;
    EXPECT_EQ(fieldTypeText(reports.target, i, at.desc), k.type) << k.field;
  }
  EXPECT_TRUE(reports.texts.empty());
  freeAll(*c, block);
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(StructWire, SetFieldErrors) {
  auto c = compile("bu1 a, 2; bo r; bu2 x;;");
  Bytes block;
  StructInstance i = inst(*c, block);
  // Resolves only the name "me", to noid 0x4321. Any other name is reported as an unknown struct.
  ObjrefResolver resolver = [](std::string_view name, uint16_t& noid) {
    if (name != "me") return false;
    noid = 0x4321;
    return true;
  };
  EXPECT_EQ(setField(reports.target, i, "a", "1 2 3"), 1);
  EXPECT_EQ(setField(reports.target, i, "r", "nobody", resolver), 1);
  EXPECT_EQ(setField(reports.target, i, "x", "12abc"), 1);
  EXPECT_EQ(setField(reports.target, i, "x", "{1"), 1);
  EXPECT_EQ(setField(reports.target, i, "zz", "1"), 1);
  EXPECT_EQ(reports.texts, std::vector<std::string>({"too many initialization values", "unknown struct nobody",
                                                     "expected integer but got \"12abc\"",
                                                     "unmatched open brace in list", "lookupField: zz - unknown field"}));
  ASSERT_EQ(setField(reports.target, i, "r", "me", resolver), 0);
  EXPECT_EQ(loadU16(block.data() + 2), 0x4321);
  // A noid after "&" is decimal with or without leading zeros; only "0x" selects hexadecimal.
  struct Case {
    const char* text;
    uint16_t noid;
  } noids[] = {{"&010", 10}, {"&10", 10}, {"&0", 0}, {"&0x10", 16}, {"&007", 7}};
  for (const auto& k : noids) {
    ASSERT_EQ(setField(reports.target, i, "r", k.text), 0) << k.text;
    EXPECT_EQ(loadU16(block.data() + 2), k.noid) << k.text;
  }

  // A fixed record never grows.
  uint8_t fixed[2] = {};
  StructInstance f = StructInstance::fixed(c.get(), &heap, fixed, 2);
  reports.texts.clear();
  EXPECT_EQ(setField(reports.target, f, "x", "1"), 1);
  EXPECT_EQ(reports.texts, std::vector<std::string>({"field out of range"}));
  FieldAddress at;
  ASSERT_EQ(lookupField(reports.target, f, "x", at), 0);
  std::string text;
  EXPECT_EQ(fieldText(reports.target, f, at, text), 1);
}

TEST_F(StructWire, CloneCopiesStringsAndArrays) {
  auto c = compile("bs s; bu1 n; bu1 d, n;;");
  Bytes block = unpack(*c, {'h', 'i', 0, 2, 5, 6});
  Bytes copy;
  StructInstance src = inst(*c, block), dst = inst(*c, copy);
  // The clone gets new string and array handles, so it still packs the same after the source is
  // freed.
  structClone(reports.target, src, dst);
  EXPECT_NE(loadU32(copy.data()), loadU32(block.data()));
  freeAll(*c, block);
  EXPECT_EQ(pack(*c, copy, heap), Bytes({'h', 'i', 0, 2, 5, 6}));
  freeAll(*c, copy);
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(StructWire, DumpTextIndentsSwitchCasesAndMarksMissingFields) {
  // The block holds n(1), k(2), name(4), d(4) and tail(4). The 9-byte fixed view stops before
  // tail, which prints as out of range instead of failing the whole dump.
  auto c = compile("bu1 n; bv k, 1 bs name;; ; bu2 d, n; bi4 tail;;");
  Bytes block = unpack(*c, {2, 0, 1, 'z', 0, 0, 5, 0, 6, 0, 0, 0, 9});
  StructInstance i = inst(*c, block);
  EXPECT_EQ(structDumpText(reports.target, i),
            "n uint8_t: 2\n"
            "k switch: 1\n"
            "  name string: z\n"
            "d uint16_t[[2]]: {5 6}\n"
            "tail int32_t: 9\n");
  Bytes shortBlock(block.begin(), block.begin() + 9);
  StructInstance s = StructInstance::fixed(c.get(), &heap, shortBlock.data(), 9);
  std::string text = structDumpText(reports.target, s);
  EXPECT_NE(text.find("tail int32_t: field out of range\n"), std::string::npos);
  freeAll(*c, block);
}

// Found by fuzz_recv_struct: a dynamic array that is not on the wire, counted by a huge value,
// was printed element by element for all 43 million of its zeros.
TEST_F(StructWire, DynamicArrayPrintsOnlyTheElementsItsBlockHolds) {
  // l is client-only and so gets a null handle from the wire. Its count n is the first n, read
  // from the first four bytes as 43444898, which is what the type text reports, while the text
  // lists no elements.
  auto c = compile("bu4 n; bu1 n; bs list; cu4 l, n; cu4 local;;");
  Bytes block = unpack(*c, {0x02, 0x96, 0xea, 0xa2, 0x14, 0xfc, 0x7f, 0x00, 0x61, 0x00});
  StructInstance i = inst(*c, block);
  FieldAddress at;
  ASSERT_EQ(lookupField(reports.target, i, "l", at), 0);
  std::string text;
  ASSERT_EQ(fieldText(reports.target, i, at, text), 0);
  EXPECT_EQ(text, "{}");
  EXPECT_EQ(fieldTypeText(reports.target, i, at.desc), "uint32_t[[43444898]]");
  freeAll(*c, block);
}

TEST(StructTextForms, ListSplittingAndIntegers) {
  std::vector<std::string> w;
  // Braces and quotes group words, a backslash keeps a space, and inner braces stay in the word.
  // An unclosed quote fails.
  ASSERT_TRUE(splitList(" a {b c} \"d e\" f\\ g {x {y}} ", w));
  EXPECT_EQ(w, std::vector<std::string>({"a", "b c", "d e", "f g", "x {y}"}));
  EXPECT_FALSE(splitList("\"open", w));
  struct {
    const char* text;
    bool ok;
    long value;
  } ints[] = {{"12", true, 12}, {" -0x1F ", true, -31}, {"017", true, 15}, {"+4", true, 4},
              {"", false, 0},   {"0x", false, 0},       {"09", false, 0},  {"1 2", false, 0}};
  for (auto& k : ints) {
    long v = 0;
    EXPECT_EQ(parseInteger(k.text, v), k.ok) << k.text;
    if (k.ok) {
      EXPECT_EQ(v, k.value) << k.text;
    }
  }
}

}  // namespace
}  // namespace mw
