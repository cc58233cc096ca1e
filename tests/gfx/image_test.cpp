/*
 * Builds stored image blocks from an ImageSpec with the test fixture, then checks that cooking
 * reads every section back into an ImageSet, with poses, views, states, chores and cels fetched
 * through the accessor functions. It also covers handler choice by the first table word,
 * byte-order conversion, realignment of misaligned sections, and refusal of hostile or truncated
 * blocks. Cel buffers, row byte widths, copies, pixel tests and colour maps are exercised
 * directly. The last group stores blocks in a temporary resource store and checks cooking through
 * the registered stage and checkImage logging.
 */
#include "gfx/image.h"

#include <gtest/gtest.h>

#include <cstring>

#include "../store/store_test_util.h"
#include "core/bytes.h"
#include "core/log.h"
#include "gfx/cel.h"
#include "image_fixture.h"
#include "store/resource_manager.h"

namespace mw {
namespace {

using test::buildStoredImage;
using test::ImageSpec;
using test::Picture;

// Fills a w × h picture whose pixel values cycle through 1 to 5 by row and column, so no two
// neighbouring rows match; for example row 1, column 0 holds 1 + 7 % 5 = 3.
Picture checker(int w, int h) {
  Picture p{w, h, std::vector<uint8_t>(size_t(w) * size_t(h))};
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) p.px[size_t(r) * size_t(w) + size_t(c)] = uint8_t(1 + (r * 7 + c) % 5);
  return p;
}

// An image with every section filled in.
ImageSpec fullSpec() {
  ImageSpec s;
  // Six entries, so the cooked image reports a colour count of 6 and map[5] = 239.
  s.colorMap = {0, 3, 4, 5, 6, 239};
  s.hasDefaults = true;
  s.defaults = {10, 11, 12};
  s.hasSlotFlags = true;
  // Only slots 3 and 15 carry flags; every other slot, such as 16, is expected to read back as 0.
  s.slotFlags[3] = 2;
  s.slotFlags[15] = 6;
  Picture a = checker(5, 3);
  Picture b = checker(13, 2);
  // The three cels cover the stored kinds: raw 8-bit, run-length, and coded with the table built
  // from picture a.
  s.cels.push_back({5, 3, CELFLG_8BIT, test::rawPixels(a)});
  s.cels.push_back({13, 2, CELFLG_8BIT | CELFLG_RLE, test::rlePixels(b)});
  CodecTable table;
  const CelPicture pics[] = {test::celPicture(a)};
  // The code table is built from picture a alone, and the same table is packed as the code section
  // and used to encode cel 2, so the cooked table can be compared with it.
  EXPECT_EQ(celBuildCodeTable(pics, table), CELENC_OK);
  s.codeSection = codecPackSection(table);
  std::vector<uint8_t> coded;
  EXPECT_EQ(celEncode(table, test::celPicture(a), coded), CELENC_OK);
  s.cels.push_back({5, 3, CELFLG_8BIT | CELFLG_CODED, coded});
  // The third entry's value 0x8000 | 3 reads back as a slot entry for slot 3, and the second keeps
  // its DRAW_MIRROR flag.
  s.poses.push_back({20, 30, 4, -2, {{0, 1, 2, 0}, {1, -3, 4, DRAW_MIRROR}, {0, 7, 8, 0x8000 | 3}}});
  s.poses.push_back({5, 3, 0, 0, {{2, 0, 0, 0}}});
  s.views.push_back({0, 1, 0, 1});
  s.views.push_back({1, 1, 1, 1});
  s.states.push_back({0, 1});
  s.states.push_back({1});
  // The 0xFFFF option in the second step reads back as -1.
  s.chores.push_back({"walk", "stand", "idle", 0x0102, {{1, 0, 2, 3, 0, 0}, {2, 1, 0xFFFF, 0, 0, 0}}});
  // The second link names chore "stand" and reads back with chore index 1.
  s.choreStates.push_back({"idle", 7, {{"walking", "walk", 0}, {"idle", "stand", 1}}});
  return s;
}

TEST(ImageCook, EverySectionReadsBack) {
  const ImageSpec spec = fullSpec();
  const auto stored = buildStoredImage(spec);
  ImageSetPtr image;
  // Cooking takes no log here; the counts below match the records pushed in fullSpec.
  ASSERT_EQ(imageCook(stored.data(), stored.size(), &image, nullptr), IMAGE_OK);
  EXPECT_EQ(image->celCount, 3u);
  EXPECT_EQ(image->poseCount, 2u);
  EXPECT_EQ(image->viewCount, 2u);
  EXPECT_EQ(image->stateCount, 2u);
  EXPECT_EQ(image->choreCount, 1u);
  EXPECT_EQ(image->choreStateCount, 1u);
  EXPECT_EQ(image->imageColors.count, 6);
  EXPECT_EQ(image->imageColors.map[5], 239);
  EXPECT_EQ(image->defaultColorCount(), 3);
  EXPECT_EQ(image->defaultColorBytes()[2], 12);
  EXPECT_EQ(image->slotFlag(3), 2u);
  EXPECT_EQ(image->slotFlag(15), 6u);
  EXPECT_EQ(image->slotFlag(16), 0u);

  Pose pose;
  ASSERT_TRUE(imagePose(*image, 0, &pose));
  EXPECT_EQ(pose.count, 3);
  EXPECT_EQ(pose.width, 20);
  EXPECT_EQ(pose.height, 30);
  EXPECT_EQ(pose.originX, 4);
  EXPECT_EQ(pose.originY, -2);
  EXPECT_EQ(pose.entry(1).x, -3);
  EXPECT_EQ(pose.entry(1).drawFlags(), DRAW_MIRROR);
  EXPECT_TRUE(pose.entry(2).isSlot());
  EXPECT_EQ(pose.entry(2).slot(), 3);
  // Pose 2 does not exist, so the lookup reports failure.
  EXPECT_FALSE(imagePose(*image, 2, &pose));

  EXPECT_EQ(imageViewPose(*image, 0, 1), 1);
  // Facing 6 & 3 = 2 selects the third entry of view 0, {0, 1, 0, 1}, which is 0.
  EXPECT_EQ(imageViewPose(*image, 0, 6), 0);  // facing uses its low two bits
  // View 2 is past the two stored views, so the result is -1.
  EXPECT_EQ(imageViewPose(*image, 2, 0), -1);
  EXPECT_EQ(imageStateViews(*image, 0), (std::vector<uint16_t>{0, 1}));
  EXPECT_EQ(imageStateView(*image, 0, 1), 1);
  EXPECT_EQ(imageStateView(*image, 0, 5), 0);  // a variant beyond the list takes the first entry
  // State 2 is past the two stored states, so the lookup gives -1.
  EXPECT_EQ(imageStateView(*image, 2, 0), -1);

  Chore chore;
  ASSERT_TRUE(imageChore(*image, 0, &chore));
  EXPECT_EQ(chore.name, "walk");
  EXPECT_EQ(chore.endChoreName, "stand");
  EXPECT_EQ(chore.endState, "idle");
  EXPECT_EQ(chore.flags, 0x0102);
  ASSERT_EQ(chore.steps.size(), 2u);
  EXPECT_EQ(chore.steps[1].type, CHORE_LOOP);
  EXPECT_EQ(chore.steps[1].options[0], -1);
  ChoreState cs;
  ASSERT_TRUE(imageChoreState(*image, 0, &cs));
  EXPECT_EQ(cs.name, "idle");
  EXPECT_EQ(cs.word, 7);
  ASSERT_EQ(cs.links.size(), 2u);
  EXPECT_EQ(cs.links[1].choreName, "stand");
  EXPECT_EQ(cs.links[1].chore, 1);

  // The code table is the one the cels were coded with.
  CodecTable expected;
  ASSERT_EQ(codecParseSection(spec.codeSection.data(), spec.codeSection.size(), expected), CODEC_OK);
  for (int v = 0; v < 256; ++v) {
    // Every one of the 256 values must map to the same first and second words as the parsed
    // section.
    ASSERT_EQ(image->codeTable.firstWord(v), expected.firstWord(v));
    ASSERT_EQ(image->codeTable.secondWord(v), expected.secondWord(v));
  }

  // The 32 leading bytes of a view stay as stored.
  EXPECT_EQ(*image->at(image->views[1]), 0xA0);
  // The first and last of the 32 leading bytes are checked against the fixture's pattern.
  EXPECT_EQ(*image->at(image->views[1] + 31), 0xA0 + 31);
}

TEST(ImageCook, CelsAreBuiltLazilyWithBottomRowFirst) {
  const auto stored = buildStoredImage(fullSpec());
  ImageSetPtr image;
  ASSERT_EQ(imageCook(stored.data(), stored.size(), &image, nullptr), IMAGE_OK);
  // No cel is built at cook time; the slot stays null until imageGetCel asks for it.
  EXPECT_EQ(image->cels[0], nullptr);
  CelAccess* cel = imageGetCel(*image, 0);
  ASSERT_NE(cel, nullptr);
  // A second request returns the same CelAccess, so a built cel is kept and reused.
  EXPECT_EQ(imageGetCel(*image, 0), cel);
  // Index 3 is past the three cels, so no cel is returned.
  EXPECT_EQ(imageGetCel(*image, 3), nullptr);
  EXPECT_EQ(cel->cel->width, 5);
  // A width of 5 at 8 bits is 5 bytes, rounded up to a row width of 8.
  EXPECT_EQ(cel->cel->rowBytes, 8);
  EXPECT_TRUE(cel->cel->flags & CELFLG_BOTTOMUP);
  // rows[0] is the last stored row.
  const Picture a = checker(5, 3);
  for (int c = 0; c < 5; ++c) EXPECT_EQ(cel->rows[0][c], a.at(c, 2));
  CelAccess* coded = imageGetCel(*image, 2);
  ASSERT_NE(coded, nullptr);
  // A coded cel gets no row table, unlike the raw cel above.
  EXPECT_TRUE(coded->rows.empty());
}

TEST(ImageCook, HandlerIsChosenByTheFirstWord) {
  auto stored = buildStoredImage(fullSpec());
  // Only the first four bytes decide the handler, so a 4-byte prefix picks the same one as the
  // whole block.
  EXPECT_EQ(imageHandlerFor(stored.data(), stored.size()), imageHandlerFor(stored.data(), 4));
  EXPECT_NE(dynamic_cast<const CRImageV1*>(imageHandlerFor(stored.data(), stored.size())), nullptr);
  EXPECT_EQ(dynamic_cast<const CRImageV1*>(imageHandlerFor(nullptr, 0)), nullptr);
  // Changing the first table word to 41 means no handler accepts the block.
  stored[3] = 41;
  EXPECT_EQ(dynamic_cast<const CRImageV1*>(imageHandlerFor(stored.data(), stored.size())), nullptr);
  ImageSetPtr image;
  EXPECT_EQ(imageCook(stored.data(), stored.size(), &image, nullptr), IMAGE_NO_HANDLER);
  EXPECT_EQ(image, nullptr);
  // A null block with size 0 is also refused as having no handler rather than as malformed.
  EXPECT_EQ(imageCook(nullptr, 0, &image, nullptr), IMAGE_NO_HANDLER);
}

TEST(ImageCook, NoSectionNineLeavesStoredOrderAndIsRefused) {
  ImageSpec spec = fullSpec();
  auto stored = buildStoredImage(spec);
  // Zeroing the tenth table entry removes section 9.
  std::memset(stored.data() + 36, 0, 4);
  auto copy = stored;
  EXPECT_EQ(imageConvertByteOrder(copy.data(), copy.size()), 1);
  // Conversion still reports success, but the block is left byte for byte as stored.
  EXPECT_EQ(copy, stored);
  ImageSetPtr image;
  EXPECT_EQ(imageCook(stored.data(), stored.size(), &image, nullptr), IMAGE_MALFORMED);
}

TEST(ImageCook, ConversionTouchesOnlyTheListedNumbers) {
  ImageSpec spec;
  spec.colorMap = {0, 0x12};
  spec.cels.push_back({1, 1, CELFLG_8BIT, {0x34, 0x56, 0x78, 0x9A}});
  spec.views.push_back({0x0102, 0x0304, 0x0506, 0x0708});
  auto stored = buildStoredImage(spec);
  auto block = stored;
  ASSERT_EQ(imageConvertByteOrder(block.data(), block.size()), 1);
  for (int k = 0; k < 10; ++k) {
    // After conversion each of the ten table words reads natively as the value test::be32 reads
    // from the stored copy.
    EXPECT_EQ(loadU32(block.data() + 4 * k), test::be32(stored, size_t(4 * k)));
  }
  const uint32_t cels = loadU32(block.data() + 16);
  EXPECT_EQ(loadU32(block.data() + cels), 1u);
  // The cel record's first two words are converted, while its pixel bytes from offset 16 on are
  // not.
  EXPECT_EQ(loadU32(block.data() + cels + 4), 12u);
  // Pixels stay as stored.
  EXPECT_EQ(0, std::memcmp(block.data() + cels + 16, stored.data() + cels + 16, 4));
  const uint32_t views = loadU32(block.data() + 24);
  // The view record keeps its 32 leading bytes as stored; only the four 16-bit entries after them
  // are converted, such as 0x0708 at +6.
  EXPECT_EQ(0, std::memcmp(block.data() + views + 4, stored.data() + views + 4, 32));
  EXPECT_EQ(loadU16(block.data() + views + 4 + 32 + 6), 0x0708);
  const uint32_t map = loadU32(block.data());
  // The colour map count converts to 2, and its single-byte entries, such as 0x12, stay in place.
  EXPECT_EQ(loadU16(block.data() + map), 2);
  EXPECT_EQ(block[map + 3], 0x12);
}

// Sections at odd offsets and in any order end up 4-byte aligned with their records intact.
TEST(ImageCook, MisalignedAndReorderedSectionsAreRealigned) {
  // Each case gives the order sections are laid out in and the padding bytes before each, so their
  // offsets fall off 4-byte boundaries.
  struct Case {
    const char* name;
    std::array<int, 10> order;
    std::array<int, 10> pad;
  } cases[] = {
      {"odd offsets", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 3, 2, 1, 1, 3, 1, 2, 3}},
      {"descending", {0, 9, 8, 7, 6, 5, 4, 3, 2, 1}, {0, 3, 1, 2, 1, 3, 1, 1, 1, 1}},
      {"shuffled", {0, 4, 2, 7, 1, 9, 3, 6, 5, 8}, {0, 1, 1, 1, 3, 2, 1, 3, 2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImageSpec spec = fullSpec();
    spec.order = c.order;
    spec.padBefore = c.pad;
    const auto stored = buildStoredImage(spec);
    ImageSetPtr image;
    ASSERT_EQ(imageCook(stored.data(), stored.size(), &image, nullptr), IMAGE_OK);
    uint32_t misaligned = 0;
    for (int k = 0; k < 10; ++k) {
      // A zero stored offset marks an absent section, which is skipped.
      if (!image->storedOffsets[k]) continue;
      EXPECT_EQ(image->sectionOffsets[k] % 4, 0u) << "section " << k;
      // Realignment only moves sections forward, never below their stored offset.
      EXPECT_GE(image->sectionOffsets[k], image->storedOffsets[k]);
      if (image->storedOffsets[k] % 4) ++misaligned;
    }
    // The padding must have left at least one section misaligned, or the case checks nothing.
    EXPECT_GT(misaligned, 0u);
    // Every moved section costs 1 to 3 bytes of the spare room.
    uint32_t shift = 0;
    // The largest forward shift of any section is the total room used, since each move pushes
    // every later section by the same amount.
    for (int k = 0; k < 10; ++k) shift = std::max(shift, image->sectionOffsets[k] - image->storedOffsets[k]);
    EXPECT_LE(shift, 3 * misaligned);
    EXPECT_LE(shift, IMAGE_REALIGN_ROOM);

    // The records read back the same as from the aligned image.
    const auto plain = buildStoredImage(fullSpec());
    ImageSetPtr ref;
    ASSERT_EQ(imageCook(plain.data(), plain.size(), &ref, nullptr), IMAGE_OK);
    for (uint32_t i = 0; i < 3; ++i) {
      CelAccess* a = imageGetCel(*image, i);
      CelAccess* b = imageGetCel(*ref, i);
      ASSERT_TRUE(a && b);
      ASSERT_EQ(a->cel->bitsSize, b->cel->bitsSize);
      // Each cel's pixel bytes must match the reference exactly, which shows the moved sections
      // kept their contents.
      EXPECT_EQ(0, std::memcmp(a->cel->bits, b->cel->bits, a->cel->bitsSize));
    }
    Chore ca, cb;
    ASSERT_TRUE(imageChore(*image, 0, &ca));
    ASSERT_TRUE(imageChore(*ref, 0, &cb));
    EXPECT_EQ(ca.name, cb.name);
    EXPECT_EQ(ca.steps[0].options[0], cb.steps[0].options[0]);
    EXPECT_EQ(image->slotFlag(15), 6u);
    EXPECT_EQ(image->defaultColorBytes()[0], 10);
    EXPECT_EQ(image->codeTable.firstWord(0), ref->codeTable.firstWord(0));
    Pose pa;
    ASSERT_TRUE(imagePose(*image, 0, &pa));
    // Pose 0's slot entry still reads y = 8 after the move.
    EXPECT_EQ(pa.entry(2).y, 8);
  }
}

TEST(ImageRealign, MovesTailsInAscendingOrder) {
  // Data of 20 bytes in a block of 32; sections at 9 (number 1) and 5 (number 0).
  std::vector<uint8_t> block(32, 0);
  for (int i = 0; i < 20; ++i) block[size_t(i)] = uint8_t(100 + i);
  std::array<uint32_t, IMAGE_SECTION_COUNT> offsets{};
  offsets[1] = 9;
  offsets[0] = 5;
  // Sections are processed from the lowest offset: section 0 at 5 moves to 8, shifting the 15
  // bytes behind it by 3, which puts section 1 at 12.
  ASSERT_EQ(imageRealign(block.data(), 20, block.size(), offsets, nullptr), 1);
  EXPECT_EQ(offsets[0], 8u);   // 5 moved up by 3
  EXPECT_EQ(offsets[1], 12u);  // 9 + 3 = 12: already aligned after the first move
  EXPECT_EQ(block[8], 105);
  EXPECT_EQ(block[12], 109);
  // Original byte 19 (value 119) ends at 22, so the 20 bytes of data now take 23.
  EXPECT_EQ(block[22], 119);

  // Data that would not fit the block is a failed assumption.
  Log log;
  std::array<uint32_t, IMAGE_SECTION_COUNT> tight{};
  tight[0] = 5;
  std::vector<uint8_t> small(21, 0);
  // A 21-byte block cannot hold 20 bytes plus the 3 needed to move section 0 from 5 to 8, so
  // realignment fails and logs one assertion.
  EXPECT_EQ(imageRealign(small.data(), 20, small.size(), tight, &log), 0);
  EXPECT_EQ(log.assertCount(), 1u);
  EXPECT_NE(log.lastAssertText().find("endOfBlock"), std::string::npos);
}

// Hostile blocks are refused at cooking; every truncation of a valid block is refused or cooked
// without reading outside it (the sanitizer build checks the latter).
TEST(ImageCook, HostileBlocksAreRefused) {
  struct Case {
    const char* name;
    void (*edit)(ImageSpec&);
    int expect;
  } cases[] = {
      {"cel size below its header", [](ImageSpec& s) { s.cels[0].overrideSize = true, s.cels[0].size = 7; },
       IMAGE_MALFORMED},
      {"cel size past the block", [](ImageSpec& s) { s.cels[2].overrideSize = true, s.cels[2].size = 0x7FFFFFFF; },
       IMAGE_MALFORMED},
      {"raw rows past the cel", [](ImageSpec& s) { s.cels[0].height = 4; }, IMAGE_MALFORMED},
      {"run-length rows past the cel", [](ImageSpec& s) { s.cels[1].width = 17; }, IMAGE_MALFORMED},
      {"colour count past the block",
       [](ImageSpec& s) {
         // Alone with empty sections behind it, so that 250 bytes reach past the end.
         s = ImageSpec{};
         // A count of 250 against 100 stored entries makes the map reach past the end of the
         // block.
         s.overrideColorCount = true, s.colorCount = 250;
         s.colorMap.resize(100, 3);
       },
       IMAGE_MALFORMED},
      {"negative colour count reads as none", [](ImageSpec& s) { s.overrideColorCount = true, s.colorCount = 0x8000; },
       IMAGE_OK},
      {"default count past the block",
       [](ImageSpec& s) {
         // With defaults moved last, the count reaches past the end of the block.
         s.overrideDefaultCount = true, s.defaultCount = 0x7FFF;  // read as 256
         s.order = {0, 2, 3, 4, 5, 6, 7, 8, 9, 1};
         s.defaults.resize(255, 1);
       },
       IMAGE_MALFORMED},
      {"coded cel with a short stream cooks", [](ImageSpec& s) { s.cels[2].pixels.resize(1); }, IMAGE_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImageSpec spec = fullSpec();
    // Cels come last so an overridden cel size can point past the end of the block.
    spec.order = {0, 1, 2, 3, 5, 6, 7, 8, 9, 4};  // cels last, so their sizes can reach the end
    c.edit(spec);
    // Forces section 0 back to the front of the order after any edit.
    spec.order[0] = 0;
    const auto stored = buildStoredImage(spec);
    ImageSetPtr image;
    EXPECT_EQ(imageCook(stored.data(), stored.size(), &image, nullptr), c.expect);
    // An image is handed back only when cooking succeeds.
    EXPECT_EQ(image != nullptr, c.expect == IMAGE_OK);
  }
}

TEST(ImageCook, HostileCountsAndOffsetsAreRefused) {
  const auto good = buildStoredImage(fullSpec());
  struct Case {
    const char* name;
    size_t at;
    std::vector<uint8_t> bytes;
    int expect = IMAGE_MALFORMED;
  } cases[] = {
      {"offset 0 not 40: no handler", 0, {0, 0, 0, 44}, IMAGE_NO_HANDLER},
      {"offset inside the table", 4 * 5, {0, 0, 0, 8}},
      {"offset past the block", 4 * 6, {0, 0x10, 0, 0}},
      {"huge cel count", 0, {}},
      {"huge pose count", 0, {}},
  };
  // Each case is taken by value so the count cases can fill in their offset and bytes below.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    auto stored = good;
    if (std::string(c.name) == "huge cel count") {
      // The cel section's offset comes from table entry 4, and its first word is overwritten with
      // a huge count.
      c.at = test::be32(good, 16);
      c.bytes = {0xFF, 0xFF, 0xFF, 0xF0};
    } else if (std::string(c.name) == "huge pose count") {
      // The pose section's offset comes from table entry 5 at byte 20.
      c.at = test::be32(good, 20);
      c.bytes = {0x00, 0x01, 0x00, 0x00};
    }
    std::copy(c.bytes.begin(), c.bytes.end(), stored.begin() + long(c.at));
    ImageSetPtr image;
    EXPECT_EQ(imageCook(stored.data(), stored.size(), &image, nullptr), c.expect);
  }
}

TEST(ImageCook, EveryTruncationIsSafe) {
  ImageSpec spec = fullSpec();
  // Padding makes sections misaligned, so each prefix also goes through realignment.
  spec.padBefore = {0, 1, 2, 3, 1, 2, 3, 1, 2, 3};
  const auto stored = buildStoredImage(spec);
  int cooked = 0;
  // Tries every prefix length from 0 up to the whole block, the last of which must cook.
  for (size_t n = 0; n <= stored.size(); ++n) {
    std::vector<uint8_t> part(stored.begin(), stored.begin() + long(n));
    ImageSetPtr image;
    if (imageCook(part.data(), part.size(), &image, nullptr) != IMAGE_OK) continue;
    ++cooked;
    // Building each cel of a cooked prefix checks that lazy building stays within the truncated
    // data.
    for (uint32_t i = 0; i < image->celCount; ++i) imageGetCel(*image, i);
  }
  EXPECT_GE(cooked, 1);
}

TEST(Cels, RowBytes) {
  struct Case {
    uint16_t width, flags, expect;
  } cases[] = {
      {13, CELFLG_8BIT, 16}, {13, CELFLG_1BIT, 4}, {0, CELFLG_8BIT, 0},   {4, CELFLG_8BIT, 4},
      {7, CELFLG_4BIT, 4},   {9, CELFLG_4BIT, 8},  {33, CELFLG_1BIT, 8},  // 33 bits need 5 bytes
      {32, CELFLG_1BIT, 4},  {16, CELFLG_2BIT, 4}, {17, CELFLG_2BIT, 8},
  };
  // Rows are rounded up to 4 bytes: 13 pixels at 1 bit need 2 bytes, giving 4, and 17 pixels at 2
  // bits need 34 bits or 5 bytes, giving 8.
  for (const auto& c : cases) EXPECT_EQ(rowBytes(c.width, c.flags), c.expect) << c.width << " " << c.flags;
}

TEST(Cels, NewBufferTables) {
  // This rectangle makes a cel 13 pixels wide and 3 high; at 4 bits a row needs 7 bytes, rounded
  // to 8.
  CelPtr buf = celNew(Rect{3, 10, 0, 23}, CELFLG_4BIT, false);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(buf->cel->width, 13);
  EXPECT_EQ(buf->cel->height, 3);
  EXPECT_EQ(buf->cel->rowBytes, 8);
  EXPECT_TRUE(buf->cel->flags & CELFLG_BOTTOMUP);
  // With three 8-byte rows stored bottom-up, row 0 starts at 2 × 8 = 16.
  EXPECT_EQ(buf->rows[0], buf->cel->bits + 16);  // the bottom row is the last in memory
  // Pixel 5 lies in byte 5 / 2 = 2, in the low nibble, so it needs no shift.
  EXPECT_EQ(buf->colByte[5], 2);
  EXPECT_EQ(buf->shift[5], 0);
  // Even pixel 4 takes the high nibble, so its mask is 0xF0 and the clearing mask 0x0F.
  EXPECT_EQ(buf->mask[4], 0xF0);
  EXPECT_EQ(buf->unmask[4], 0x0F);
  // The fill for 0x1A keeps its low nibble A repeated in both nibbles.
  EXPECT_EQ(buf->fill[0x1A], 0xAA);

  // A cel created with the last argument true gets CELFLG_USERDATA and is not bottom-up, so row 0
  // is the first row in memory.
  CelPtr view = celNew(Rect{2, 0, 0, 5}, CELFLG_8BIT, true);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->cel->flags & CELFLG_USERDATA);
  EXPECT_FALSE(view->cel->flags & CELFLG_BOTTOMUP);
  EXPECT_EQ(view->rows[0], view->cel->bits);  // display memory holds the bottom row first

  CelPtr one = celNew(Rect{1, 0, 0, 8}, CELFLG_1BIT, false);
  // At one bit per pixel, value 1 fills every bit and pixel 0 is the top bit.
  EXPECT_EQ(one->fill[1], 0xFF);
  EXPECT_EQ(one->mask[0], 0x80);
  // This rectangle yields no cel.
  EXPECT_EQ(celNew(Rect{0, 5, 1, 6}, CELFLG_8BIT, false), nullptr);

  // A size below what the rows need is raised, never trusted.
  CelPtr small = celNew(Rect{4, 0, 0, 4}, CELFLG_8BIT, false, 3);
  // A requested size of 3 is raised to the 16 bytes that four 4-byte rows need.
  EXPECT_EQ(small->cel->bitsSize, 16u);

  Log log;
  // Freeing a null access logs one assertion naming the failed condition.
  celFree(&log, nullptr);
  EXPECT_EQ(log.assertCount(), 1u);
  EXPECT_NE(log.lastAssertText().find("access != NULL"), std::string::npos);
  celFree(&log, celNew(Rect{1, 0, 0, 1}, CELFLG_8BIT, false).release());
  // Freeing a real cel adds no assertion.
  EXPECT_EQ(log.assertCount(), 1u);
}

TEST(Cels, CopyByMoveRowsOrPixels) {
  CelPtr a = celNew(Rect{3, 0, 0, 6}, CELFLG_8BIT, false);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 6; ++c) a->rows[r][c] = uint8_t(r * 16 + c);
  // Same stride and order: one move.
  CelPtr b = celNew(Rect{3, 0, 0, 5}, CELFLG_8BIT, false);
  // Widths 6 and 5 both round to 8-byte rows, so the whole 24-byte buffer is copied at once.
  celCopy(a.get(), b.get());
  EXPECT_EQ(0, std::memcmp(a->cel->bits, b->cel->bits, 24));
  // Different order: row by row, picture rows kept in place.
  CelPtr c = celNew(Rect{2, 0, 0, 6}, CELFLG_8BIT, true);
  // The destination holds only 2 rows and stores them in the other order, so rows are matched by
  // index.
  celCopy(a.get(), c.get());
  for (int r = 0; r < 2; ++r)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(c->rows[r][x], a->rows[r][x]);
  // 8-bit to 4-bit: pixel by pixel, each value cut to its 4 bits.
  CelPtr d = celNew(Rect{3, 0, 0, 6}, CELFLG_4BIT, false);
  celCopy(a.get(), d.get());
  for (int r = 0; r < 3; ++r)
    for (int x = 0; x < 6; ++x) {
      // Reads each 4-bit pixel from its byte through the cel's mask and shift tables.
      const int v = (d->rows[r][d->colByte[x]] & d->mask[x]) >> d->shift[x];
      EXPECT_EQ(v, (r * 16 + x) & 15);
    }
}

TEST(Cels, PixelClearThroughTheColourMap) {
  ImageSpec spec = fullSpec();
  const auto stored = buildStoredImage(spec);
  ImageSetPtr image;
  ASSERT_EQ(imageCook(stored.data(), stored.size(), &image, nullptr), IMAGE_OK);
  const CelAccess* raw = imageGetCel(*image, 0);
  ColorMap map = colorMapNew(6);
  // Only image colour 3 maps to 0 in this map; every other colour stays non-zero.
  map.map[3] = 0;  // image colour 3 maps to transparent
  const Picture a = checker(5, 3);
  for (uint16_t flags : {uint16_t(0), DRAW_MIRROR, DRAW_FLIP, uint16_t(DRAW_MIRROR | DRAW_FLIP)}) {
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        const int col = (flags & DRAW_MIRROR) ? 4 - x : x;
        // Row y counts from the bottom of the cel unless DRAW_FLIP is set, and DRAW_MIRROR
        // reverses the column.
        const int rowFromTop = (flags & DRAW_FLIP) ? y : 2 - y;
        const int expect = a.at(col, rowFromTop) == 3 ? 1 : 0;
        EXPECT_EQ(celPixelClear(image.get(), raw, &map, celPoint(x, y), flags), expect) << x << "," << y;
      }
  }
  EXPECT_EQ(celPixelClear(image.get(), raw, &map, celPoint(-1, 0), 0), 1);
  // Points outside the cel's box count as clear.
  EXPECT_EQ(celPixelClear(image.get(), raw, &map, celPoint(5, 0), 0), 1);
  EXPECT_EQ(celPixelClear(image.get(), raw, nullptr, celPoint(0, 0), 0), 0);
  // A missing colour map or cel reports the pixel as not clear.
  EXPECT_EQ(celPixelClear(image.get(), nullptr, &map, celPoint(0, 0), 0), 0);
  // Run-length cels are solid everywhere in their box.
  EXPECT_EQ(celPixelClear(image.get(), imageGetCel(*image, 1), &map, celPoint(0, 0), 0), 0);
}

TEST(ColorMaps, Counts) {
  EXPECT_EQ(colorMapNew(3).count, 3);
  EXPECT_EQ(colorMapNew(3).map[2], 2);
  // A new map holds the identity for its count and zero beyond it.
  EXPECT_EQ(colorMapNew(3).map[3], 0);
  // Counts above 256 are capped at 256.
  EXPECT_EQ(colorMapNew(400).count, 256);
  struct Case {
    uint16_t count;
    size_t bytes;
    int expect;
  } cases[] = {{2, 2, 2}, {0xFFFF, 10, 0}, {300, 300, 256}, {10, 4, 4}};
  for (const auto& c : cases) {
    std::vector<uint8_t> rec(2 + c.bytes, 9);
    storeU16(rec.data(), c.count);
    EXPECT_EQ(colorMapFromRecord(rec.data(), rec.size()).count, c.expect) << c.count;
  }
}

// ---- through the store ----

class ImageStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the store at the temporary directory and turns off syncing before the manager starts.
    files.cache().rm_set_paths(dir.path().c_str(), nullptr, nullptr);
    files.cache().setSyncEnabled(false);
    ASSERT_EQ(rm.rm_init(), RM_OK);
    uint32_t level;
    std::string msg;
    ASSERT_EQ(files.rm_check(&level, &msg, ClientArch), RM_OK);
    log.setDebugOutput([this](std::string_view line) { lines.emplace_back(line); });
    // Debug output is gathered in lines, and only LOG_BAD_IMAGE messages are enabled.
    log.logMaskSetTo(LOG_BAD_IMAGE);
  }
  void put(ResourceId id, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(files.rm_store_chunk(id, 3, bytes.data(), uint32_t(bytes.size()), uint32_t(bytes.size())), RM_OK);
  }

  test::TempDir dir;
  std::vector<std::string> lines;
  Log log;
  ResourceFiles files{&log};
  ResourceManager rm{files, &log};
};

TEST_F(ImageStoreTest, CookedThroughTheRegisteredStage) {
  imageRegisterCookStage(rm);
  put(0x00020005, buildStoredImage(fullSpec()));
  {
    // The id requested with the high bit set reaches the block stored under 0x00020005.
    ResourceLock lock(rm, ResourceRef{0x80020005, RM_VERSION_CURRENT});
    ASSERT_TRUE(lock);
    auto* image = static_cast<ImageSet*>(lock.data());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->celCount, 3u);
    EXPECT_NE(imageGetCel(*image, 1), nullptr);
  }
  auto bad = buildStoredImage(fullSpec());
  // A first table word of 44 means no handler, so locking the data fails with a cooking error.
  bad[3] = 44;
  put(0x00020006, bad);
  ResourceHandle* h = nullptr;
  ASSERT_EQ(rm.rm_get_handle(ResourceRef{0x80020006, RM_VERSION_CURRENT}, &h), RM_OK);
  EXPECT_EQ(rm.rm_lock_data(h), RM_ERR_COOKING);
  // The handle is released even though locking failed.
  rm.rm_release_handle(h);
}

TEST_F(ImageStoreTest, CheckImageReadsTheSectionTable) {
  put(0x00020005, buildStoredImage(fullSpec()));
  auto bad = buildStoredImage(fullSpec());
  // Zeroing the tenth table entry removes section 9, which the check refuses.
  std::memset(bad.data() + 36, 0, 4);
  put(0x00020007, bad);
  std::unordered_set<uint32_t> checked;
  EXPECT_EQ(checkImage(files, 0x80020005, &log, &checked), 1);
  // Checking 0x80020005 records the id without its high bit.
  EXPECT_EQ(checked.count(0x00020005), 1u);
  EXPECT_EQ(checkImage(files, 0x00020007, &log, &checked), 0);
  ASSERT_FALSE(lines.empty());
  // The log line gives the id in hex and decimal; 0x00020007 is 131079.
  EXPECT_NE(lines.back().find("bad image 0x00020007 (131079) [type 2"), std::string::npos) << lines.back();
  // An id with no stored block also fails the check.
  EXPECT_EQ(checkImage(files, 0x00020008, &log, &checked), 0);  // not in the store
  // A checked id is accepted again without reading.
  EXPECT_EQ(checkImage(files, 0x00020005, &log, &checked), 1);
}

}  // namespace
}  // namespace mw
