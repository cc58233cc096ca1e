/*
 * Tests for building an image resource from a text description plus PNG art: parsing, art trimming
 * and colour mapping, cel storage and deduplication, pose, view, state and chore encoding, error
 * reporting, and confining art to a root directory. The ImageBuilder fixture gives each test a
 * fresh temporary directory. Its helpers write art with png() and description files with desc(),
 * and build() runs buildImageFromFile on a description. Most tests then compare the built
 * BuiltImage with what decodeStoredImage reads back from the built block.
 */
#include "art/image_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "art/image_preview.h"
#include "art/png_io.h"
#include "art/world_colours.h"
#include "gfx/cel.h"

namespace mw {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// With all bits set, png() writes this pixel with alpha 0; its RGB bytes are written too but a
// transparent pixel ignores them.
constexpr uint32_t CLEAR = 0xFFFFFFFFu;
// Markers run from 0xFF00F0 for custom colour 0 to 0xFF00FF for custom colour 15, matching what
// imageCustomSlotOfRgb accepts in MapsArtColoursAndKeepsCustomColours.
constexpr uint32_t marker(int k) { return 0xFF00F0u + uint32_t(k); }

class ImageBuilder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps two test processes running at once out of each other's
    // files; "art" exists because descriptions refer to their art under it.
    dir_ = fs::temp_directory_path() / ("art_builder_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "art");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes a PNG from rows of pixels given as 0xRRGGBB, CLEAR for transparent.
  void png(const std::string& name, const std::vector<std::vector<uint32_t>>& rows) {
    // Size is taken from the first row, so rows must be non-empty and all of the same length.
    int h = int(rows.size()), w = int(rows[0].size());
    std::vector<uint8_t> rgba;
    for (const auto& row : rows)
      for (uint32_t c : row) {
        rgba.push_back(uint8_t(c >> 16));
        rgba.push_back(uint8_t(c >> 8));
        rgba.push_back(uint8_t(c));
        rgba.push_back(c == CLEAR ? 0 : 255);
      }
    // ASSERT_EQ inside a helper returns only from png(); the calling test records the fatal
    // failure but keeps running.
    ASSERT_EQ(writePngRgba((dir_ / name).string(), w, h, rgba.data()), PNGIO_OK);
  }
  // Overwrites the file on each call and returns its full path, which is also the prefix every
  // build error must start with.
  std::string desc(const std::string& text, const std::string& name = "image.desc") {
    std::ofstream((dir_ / name).string()) << text;
    return (dir_ / name).string();
  }
  // Every call writes to the same "image.desc", replacing the previous description.
  int build(const std::string& text, BuiltImage& out, const ImageBuildOptions& options = {}) {
    return buildImageFromFile(desc(text), options, out);
  }

  fs::path dir_;
};

// Big-endian read of four bytes, the byte order the header checks assume for the block's offset
// table.
uint32_t u32at(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// A figure with a transparent border, two custom colours and palette colours; a pose that places
// it twice (once mirrored) with a slot marker; a chore that expands and moves.
TEST_F(ImageBuilder, BuildsAResourceThatReadsBackAsDescribed) {
  const uint32_t red = 0xFF0000, white = 0xFFFFFF;
  png("art/man.png", {{CLEAR, CLEAR, CLEAR, CLEAR, CLEAR},
                      {CLEAR, marker(0), marker(0), CLEAR, CLEAR},
                      {CLEAR, marker(4), red, white, CLEAR},
                      {CLEAR, marker(4), marker(4), CLEAR, CLEAR}});
  BuiltImage img;
  ASSERT_EQ(build("image man\n"
                  "custom 0 #F3C7A3 skin\n"
                  "custom 4 200 shirt\n"
                  "slotflags 0 4\n"
                  "cel man art/man.png anchor 2 4\n"
                  "pose pair\n"
                  "  cel man -3 0\n"
                  "  slot 0 1 2\n"
                  "  cel man 3 1 mirror\n"
                  "end\n"
                  "pose single man\n"
                  "view front pair single pair single\n"
                  "view one single\n"
                  "state stand front one\n"
                  "chore walk endstate stand flags 9\n"
                  "  play stand times 3 move 4 -1 0\n"
                  "  play 0\n"
                  "  loop 1\n"
                  "end\n"
                  "chorestate stand walk\n",
                  img),
            IMGB_OK)
      << ::testing::PrintToString(img.errors);

  // Header: section 0 right after the table, every section on a multiple of 4.
  ASSERT_GE(img.block.size(), 40u);
  // The table holds ten 4-byte offsets, so section 0 starts at byte 40.
  EXPECT_EQ(u32at(img.block, 0), 40u);
  for (int k = 0; k < 10; ++k) {
    uint32_t o = u32at(img.block, size_t(4 * k));
    EXPECT_NE(o, 0u) << k;
    EXPECT_EQ(o % 4, 0u) << k;
  }

  DecodedImage d;
  ASSERT_EQ(decodeStoredImage(img.block, d), SIMG_OK);
  // The border is trimmed: 3 x 3 pixels remain, stored once.
  ASSERT_EQ(d.cels.size(), 1u);
  // The art is 5 x 4; row 0 and columns 0 and 4 are fully transparent, so columns 1 to 3 of rows 1
  // to 3 remain.
  EXPECT_EQ(d.cels[0].width, 3);
  EXPECT_EQ(d.cels[0].height, 3);
  EXPECT_EQ(d.cels[0].pixels, img.cels[0].pixels);
  // Colour map: transparent, the two custom colours, then the palette colours in order.
  EXPECT_EQ(d.colorMap, (std::vector<uint8_t>{0, 239, 243, 2, 3}));
  EXPECT_EQ(d.defaultColors.size(), 16u);
  // A custom default given as "#RRGGBB" is stored as its nearest world colour; one given as a
  // number (200) is kept as is.
  EXPECT_EQ(d.defaultColors[0], artNearestWorldColour(0xF3, 0xC7, 0xA3));
  EXPECT_EQ(d.defaultColors[4], 200);
  EXPECT_EQ(d.slotFlags[0], 4u);
  // Top row of the trimmed cel: skin, skin, transparent.
  EXPECT_EQ(d.cels[0].pixels, (std::vector<uint8_t>{1, 1, 0, 2, 4, 3, 2, 2, 0}));

  // The pose: the anchor (column 2 of the art, 1 of the trimmed cel; its bottom edge) lands at
  // (-3, 0) and, mirrored, at (3, 1). Box from x = -4 to 4 and y = 0 to 4.
  ASSERT_EQ(d.poses.size(), 2u);
  const DecodedPose& p = d.poses[0];
  // Anchor column 1 at x = -3 puts the first cel over -4 to -1; the mirrored one covers 1 to 4.
  // The box spans -4 to 4, 8 wide, and originX 4 shifts every x so -4 becomes 0.
  EXPECT_EQ(p.width, 8);
  EXPECT_EQ(p.height, 4);
  EXPECT_EQ(p.originX, 4);
  EXPECT_EQ(p.originY, 0);
  ASSERT_EQ(p.entries.size(), 3u);
  EXPECT_EQ(p.entries[0].cel, 0);
  EXPECT_EQ(p.entries[0].x, 0);
  EXPECT_EQ(p.entries[0].y, 0);
  EXPECT_EQ(p.entries[0].flags, 0);
  // The "slot 0 1 2" line becomes an entry flagged 0x8000, with x = 1 + 4 and y = 2.
  EXPECT_EQ(p.entries[1].flags, 0x8000);
  EXPECT_EQ(p.entries[1].x, 5);
  EXPECT_EQ(p.entries[1].y, 2);
  EXPECT_EQ(p.entries[2].x, 5);  // mirrored: 3 - (3 - 1) = 1, plus the origin 4
  EXPECT_EQ(p.entries[2].y, 1);
  EXPECT_EQ(p.entries[2].flags, DRAW_MIRROR);

  ASSERT_EQ(d.views.size(), 2u);
  EXPECT_EQ(d.viewNames[0], "front");
  // "front" names four poses: pair, single, pair, single.
  EXPECT_EQ(d.views[0], (std::array<uint16_t, 4>{0, 1, 0, 1}));
  // "one" names a single pose, and that pose fills all four places.
  EXPECT_EQ(d.views[1], (std::array<uint16_t, 4>{1, 1, 1, 1}));
  ASSERT_EQ(d.states.size(), 1u);
  // "stand" lists its views by index: front is 0, one is 1.
  EXPECT_EQ(d.states[0], (std::vector<uint16_t>{0, 1}));

  ASSERT_EQ(d.chores.size(), 1u);
  EXPECT_EQ(d.chores[0].name, "walk");
  EXPECT_EQ(d.chores[0].endState, "stand");
  EXPECT_EQ(d.chores[0].flags, 9);
  ASSERT_EQ(d.chores[0].steps.size(), 5u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(d.chores[0].steps[size_t(i)], (std::array<uint16_t, 6>{1, 0, 4, 0xFFFF, 0, 0}));
  // "loop 1" becomes kind 2 aimed at step 1; step 3, from "play 0", is not checked here.
  EXPECT_EQ(d.chores[0].steps[4], (std::array<uint16_t, 6>{2, 1, 0, 0, 0, 0}));
  ASSERT_EQ(d.choreStateNames, (std::vector<std::string>{"stand"}));
  ASSERT_EQ(d.choreStateLinks[0].size(), 1u);
  EXPECT_EQ(d.choreStateLinks[0][0].chore, "walk");
  EXPECT_EQ(d.choreStateLinks[0][0].endState, "stand");
  EXPECT_EQ(d.choreStateLinks[0][0].number, 0);
}

// Art colours go to the nearest palette colour, but the custom-colour markers stay custom
// colours, and black never becomes world colour 1 (which the display draws as transparent).
TEST_F(ImageBuilder, MapsArtColoursAndKeepsCustomColours) {
  // Each palette colour must map back to itself, starting at 3, the first palette entry.
  for (int w = 3; w < ART_WORLD_COLOUR_COUNT; ++w) {
    uint32_t c = artWorldColourRgb(w);
    EXPECT_EQ(artWorldColourRgb(artNearestWorldColour(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c))), c) << w;
  }
  // Black has to land on a palette near-black; world colour 1 is never chosen.
  EXPECT_NE(artNearestWorldColour(0, 0, 0), 1);
  EXPECT_EQ(artNearestWorldColour(255, 255, 255), 2);

  std::vector<uint32_t> row;
  for (int k = 0; k < 16; ++k) row.push_back(marker(k));
  row.push_back(0x000000);
  // One unit off 0xFF00F3 (marker 3) in each channel, so it must not be read as a marker.
  row.push_back(0xFE01F3);  // close to a marker, but an ordinary colour
  png("art/all.png", {row});
  std::string text;
  for (int k = 0; k < 16; ++k) text += "custom " + std::to_string(k) + " " + std::to_string(10 + k) + "\n";
  BuiltImage img;
  ASSERT_EQ(build(text + "cel all art/all.png\n", img), IMGB_OK) << ::testing::PrintToString(img.errors);
  ASSERT_EQ(img.cels.size(), 1u);
  // The row has no transparent pixel, so nothing is trimmed: 16 markers plus 2 ordinary colours.
  ASSERT_EQ(img.cels[0].pixels.size(), 18u);
  // Marker k becomes custom colour k, world colour 239 + k.
  for (int k = 0; k < 16; ++k) EXPECT_EQ(img.colorMap[img.cels[0].pixels[size_t(k)]], 239 + k) << k;
  for (int k = 16; k < 18; ++k) {
    uint8_t world = img.colorMap[img.cels[0].pixels[size_t(k)]];
    EXPECT_GE(world, 2) << k;
    EXPECT_LT(world, 239) << k;
  }
  for (int k = 0; k < 16; ++k) EXPECT_EQ(img.defaultColors[size_t(k)], 10 + k);
  // 0xFF00EF lies just below the marker range, so it is no custom slot.
  EXPECT_EQ(imageCustomSlotOfRgb(255, 0, 239), -1);
  EXPECT_EQ(imageCustomSlotOfRgb(255, 0, 255), 15);
}

// Each cel takes the smaller form; identical cels (after trimming) are stored once; cel 0 is the
// first cel the description names.
TEST_F(ImageBuilder, ChoosesTheSmallerFormAndStoresDuplicatesOnce) {
  // 400 pixels of one colour, which the coded form stores in under 100 bytes.
  std::vector<std::vector<uint32_t>> flat(20, std::vector<uint32_t>(20, 0x4F87B7));
  // Four columns of noise: plain rows need no padding there, and no code beats a byte a pixel.
  std::vector<std::vector<uint32_t>> noisy(20, std::vector<uint32_t>(4));
  uint32_t s = 12345;
  for (auto& r : noisy)
    for (uint32_t& c : r) {
      // A fixed-seed linear congruential sequence, so the noise is the same on every run.
      s = s * 1103515245u + 12345u;
      // Picks a palette colour from 3 to 238, so every pixel stays an ordinary colour with no
      // transparency or custom colour.
      c = artWorldColourRgb(3 + int((s >> 16) % 236));
    }
  png("art/flat.png", flat);
  png("art/noisy.png", noisy);
  // As a 3 x 1 sheet of 1 x 1 cells: red, transparent, red.
  png("art/sheet.png", {{0xFF0000, CLEAR, 0xFF0000}});
  BuiltImage img;
  ASSERT_EQ(build("cel noisy art/noisy.png\n"
                  "cel flat art/flat.png\n"
                  "sheet s art/sheet.png 1 1\n"
                  "pose a s(0,0)\n"
                  "pose b s(2,0)\n"
                  "pose c s(1,0)\n",
                  img),
            IMGB_OK)
      << ::testing::PrintToString(img.errors);
  // Noisy, flat, the shared red cell and the transparent cell.
  ASSERT_EQ(img.cels.size(), 4u);
  EXPECT_EQ(img.cels[0].name, "noisy");
  EXPECT_EQ(img.cels[0].flags, CELFLG_8BIT) << "noise does not compress";
  // 4 x 20 pixels at one byte each, with no coding.
  EXPECT_EQ(img.cels[0].storedBytes, 80u);
  EXPECT_EQ(img.cels[1].flags, CELFLG_8BIT | CELFLG_CODED);
  EXPECT_LT(img.cels[1].storedBytes, 100u);
  // The sheet's two red cells are one cel; the empty cell is one transparent pixel.
  EXPECT_EQ(img.poses[0].entries[0].cel, img.poses[1].entries[0].cel);
  // A fully transparent cell trims down to one transparent pixel and is not dropped.
  EXPECT_EQ(img.cels[3].width, 1);
  EXPECT_EQ(img.cels[3].pixels, (std::vector<uint8_t>{0}));
  DecodedImage d;
  ASSERT_EQ(decodeStoredImage(img.block, d), SIMG_OK);
  for (size_t i = 0; i < img.cels.size(); ++i) EXPECT_EQ(d.cels[i].pixels, img.cels[i].pixels) << i;
}

// Every refusal names the description file and the line at fault.
TEST_F(ImageBuilder, RefusesBadDescriptionsNamingFileAndLine) {
  png("art/dot.png", {{0xFF0000, marker(3)}});
  fs::create_directories(dir_ / "world" / "images");
  png("outside.png", {{0xFF0000}});
  const std::string good = "custom 3 100\ncel dot art/dot.png\npose p dot\nview v p\nstate s v\n";
  struct Case {
    const char* name;
    std::string text;
    int line;
    const char* message;
  };
  const Case cases[] = {
      {"unknown directive", "cel dot art/dot.png\nsprite x\n", 2, "unknown directive \"sprite\""},
      {"block not closed", "pose p\n  cel dot\n", 1, "block not closed with \"end\""},
      {"end outside a block", "end\n", 1, "\"end\" outside a pose or chore block"},
      {"unknown cel", good + "pose q nothing\n", 6, "no cel \"nothing\""},
      {"unknown sheet", good + "pose q sh(0,0)\n", 6, "no sheet \"sh\""},
      {"sheet cell outside", good + "sheet sh art/dot.png 1 1\npose q sh(2,0)\n", 7, "lies outside sheet \"sh\""},
      {"custom colour without default", "cel dot art/dot.png\n", 1, "art uses custom colour 3"},
      {"black custom default", "custom 3 1\n", 1, "bad world colour \"1\""},
      {"custom slot twice", "custom 3 100\ncustom 3 101\n", 2, "custom colour 3 already given on line 1"},
      {"rectangle outside the art", "custom 3 100\ncel dot art/dot.png 1 0 2 1\npose p dot\n", 2,
       "lies outside the 2 x 1 art"},
      {"missing art", "cel gone art/gone.png\n", 1, "art file \"art/gone.png\": cannot open the file"},
      {"duplicate cel", good + "cel dot art/dot.png\n", 6, "cel \"dot\" already defined on line 2"},
      {"view of two poses", good + "view w p p\n", 6, "usage: view NAME POSE"},
      {"unknown pose", good + "view w nopose\n", 6, "no pose \"nopose\""},
      {"unknown view", good + "state t noview\n", 6, "no view \"noview\""},
      {"unknown graphic state", good + "chore c\n  play fly\nend\n", 7, "no graphic state \"fly\""},
      {"unknown end state", good + "chore c endstate gone\n  play s\nend\n", 6, "no chore state \"gone\""},
      {"loop past the end", good + "chore c\n  play s\n  loop 1\nend\n", 8, "past the chore's last step"},
      {"chore without steps", good + "chore c\nend\n", 6, "chore \"c\" has no steps"},
      {"unknown step", good + "chore c\n  dance\nend\n", 7, "unknown chore step \"dance\""},
      {"long chore state name", good + "chore c\n  play s\nend\nchorestate standing2 c\n", 9,
       "chore state name \"standing2\" must have 1 to 8 characters"},
      {"unknown chore in a chore state", good + "chorestate st nochore\n", 6, "no chore \"nochore\""},
      {"slot number too large", good + "pose q\n  slot 16 0 0\nend\n", 7, "bad slot \"16\""},
      {"bad number", good + "pose q dot x 3\n", 6, "bad x offset \"x\""},
      {"times on a loop step", good + "chore c\n  play s\n  play s\n  loop 0 times 2\nend\n", 9,
       "unexpected \"times\""},
  };
  for (const Case& c : cases) {
    BuiltImage img;
    std::string path = desc(c.text);
    EXPECT_NE(buildImageFromFile(path, {}, img), IMGB_OK) << c.name;
    // A refused build leaves no block behind.
    EXPECT_TRUE(img.block.empty()) << c.name;
    const std::string want = path + ":" + std::to_string(c.line) + ": ";
    bool found = false;
    // rfind(want, 0) == 0 tests that the error starts with "path:line: ".
    for (const std::string& e : img.errors) found = found || (e.rfind(want, 0) == 0 && e.find(c.message) != e.npos);
    EXPECT_TRUE(found) << c.name << "\nwanted: " << want << c.message << "\ngot: " << ::testing::PrintToString(img.errors);
  }
}

// With rootDir set, art paths resolve against the description's directory and must stay under the
// root.
TEST_F(ImageBuilder, ArtMustLieInsideTheRootWhenOneIsGiven) {
  png("outside.png", {{0xFF0000}});
  fs::create_directories(dir_ / "world" / "images");
  fs::create_directories(dir_ / "world" / "art");
  png("world/art/inside.png", {{0xFF0000}});
  ImageBuildOptions options;
  options.rootDir = (dir_ / "world").string();
  BuiltImage img;
  // From world/images, "../art/inside.png" is world/art/inside.png, inside the root.
  std::string in = desc("cel a ../art/inside.png\n", "world/images/in.desc");
  EXPECT_EQ(buildImageFromFile(in, options, img), IMGB_OK) << ::testing::PrintToString(img.errors);
  // "../../outside.png" climbs out of world to the temporary directory itself.
  std::string out = desc("cel a ../../outside.png\n", "world/images/out.desc");
  EXPECT_EQ(buildImageFromFile(out, options, img), IMGB_ERR_ART);
  ASSERT_EQ(img.errors.size(), 1u);
  EXPECT_THAT(img.errors[0], HasSubstr(out + ":1: art file \"../../outside.png\" lies outside"));
  // Without a root the same file is fine.
  EXPECT_EQ(buildImageFromFile(out, {}, img), IMGB_OK);
  // A missing description file is a read error, not a parse error.
  EXPECT_EQ(buildImageFromFile((dir_ / "none.desc").string(), {}, img), IMGB_ERR_READ);
}

}  // namespace
}  // namespace mw
