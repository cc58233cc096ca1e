#include "gfx/palette.h"

#include <gtest/gtest.h>

namespace mw {
namespace {

Rgb rgb(uint32_t v) { return Rgb{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

TEST(WorldPalette, BuiltInColours) {
  const WorldPalette& p = defaultWorldPalette();
  struct Case {
    int index;
    uint32_t rgb;
  } cases[] = {{0, 0xFF0000}, {1, 0x6F008B}, {11, 0xFFF797}, {12, 0xFFF763}, {123, 0x2B0043},
               {160, 0x00005F}, {220, 0x131313}, {234, 0xEBEBEB}, {235, 0xF7F7F7}};
  for (const auto& c : cases) EXPECT_EQ(p[size_t(c.index)], rgb(c.rgb)) << c.index;

  std::vector<uint8_t> components(WORLD_PALETTE_SIZE * 6);
  for (int i = 0; i < WORLD_PALETTE_SIZE; ++i)
    for (int k = 0; k < 3; ++k) {
      const uint8_t v = k == 0 ? p[size_t(i)].r : k == 1 ? p[size_t(i)].g : p[size_t(i)].b;
      components[size_t(6 * i + 2 * k)] = v;
      components[size_t(6 * i + 2 * k + 1)] = v;
    }
  WorldPalette back;
  ASSERT_TRUE(worldPaletteFromComponents(components.data(), components.size(), &back));
  EXPECT_EQ(back, p);
  EXPECT_FALSE(worldPaletteFromComponents(components.data(), components.size() - 1, &back));
}

TEST(MasterPalette, DirectColourDisplay) {
  const DisplayPalette d = afBuildPalette(DisplayMode::Direct, defaultWorldPalette());
  EXPECT_EQ(d.worldMap.count, 239);
  EXPECT_EQ(d.worldMap.map[0], 1);
  EXPECT_EQ(d.worldMap.map[1], 0);
  EXPECT_EQ(d.worldMap.map[2], 255);
  EXPECT_EQ(d.worldMap.map[3], 2);
  EXPECT_EQ(d.worldMap.map[238], 237);
  EXPECT_EQ(d.worldMap.map[239], 0);
  EXPECT_EQ(d.master[0], (Rgb{0, 0, 0}));
  EXPECT_EQ(d.master[1], (Rgb{250, 20, 240}));
  EXPECT_EQ(d.master[2], rgb(0xFF0000));  // world colour 3 shows the first palette colour
  EXPECT_EQ(d.master[9], defaultWorldPalette()[7]);
  EXPECT_EQ(d.master[10], defaultWorldPalette()[8]);
  EXPECT_EQ(d.master[237], defaultWorldPalette()[235]);
  for (int i = 238; i < 255; ++i) EXPECT_EQ(d.master[size_t(i)], (Rgb{255, 127, 192})) << i;
  EXPECT_EQ(d.master[255], (Rgb{255, 255, 255}));
  // Every world colour 3 to 238 shows its palette entry.
  for (int w = 3; w < 239; ++w) EXPECT_EQ(d.master[d.worldMap.map[size_t(w)]], defaultWorldPalette()[size_t(w - 3)]);
  EXPECT_EQ(afBuildPalette(DisplayMode::SixteenColor, defaultWorldPalette()).master, d.master);
}

TEST(MasterPalette, PaletteDisplayKeepsReservedColours) {
  Rgb reserved[20];
  for (int i = 0; i < 20; ++i) reserved[i] = Rgb{uint8_t(i), uint8_t(100 + i), 7};
  const DisplayPalette d = afBuildPalette(DisplayMode::Palette, defaultWorldPalette(), reserved);
  EXPECT_EQ(d.worldMap.map[0], 5);
  EXPECT_EQ(d.worldMap.map[1], 0);
  EXPECT_EQ(d.worldMap.map[2], 255);
  EXPECT_EQ(d.worldMap.map[3], 10);
  EXPECT_EQ(d.worldMap.map[238], 245);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(d.master[size_t(i)], reserved[i]);
    EXPECT_EQ(d.master[size_t(246 + i)], reserved[10 + i]);
    EXPECT_FALSE(d.noCollapse[size_t(i)]);
  }
  EXPECT_EQ(d.master[10], rgb(0xFF0000));
  EXPECT_EQ(d.master[245], rgb(0xF7F7F7));
  EXPECT_TRUE(d.noCollapse[10]);
  EXPECT_TRUE(d.noCollapse[245]);
}

TEST(FadeTables, FollowTheSourceTables) {
  for (DisplayMode mode : {DisplayMode::Direct, DisplayMode::Palette}) {
    const ColorMap map = buildWorldColorMap(mode);
    const FadeTables t = afBuildFadeTables(map);
    const auto m = [&](int w) { return map.map[size_t(w)]; };
    // Palette entry 0 (world colour 3) fades to entry 32 in table A and 34 in table B.
    EXPECT_EQ(t.a[m(3)], m(32 + 3));
    EXPECT_EQ(t.b[m(3)], m(34 + 3));
    // Entry 235 fades to 177 and 233.
    EXPECT_EQ(t.a[m(238)], m(177 + 3));
    EXPECT_EQ(t.b[m(238)], m(233 + 3));
    // Black and white take the entries of colours 223 and 238.
    EXPECT_EQ(t.a[m(1)], t.a[m(223)]);
    EXPECT_EQ(t.b[m(1)], t.b[m(223)]);
    EXPECT_EQ(t.a[m(2)], t.a[m(238)]);
    EXPECT_EQ(t.b[m(2)], t.b[m(238)]);
  }
  // Entries no world colour maps to keep the map of colour 0.
  const ColorMap direct = buildWorldColorMap(DisplayMode::Direct);
  const FadeTables t = afBuildFadeTables(direct);
  EXPECT_EQ(t.a[250], direct.map[0]);
  EXPECT_EQ(t.b[1], direct.map[0]);
}

TEST(FadeTables, CheckerboardCountsRowsFromTheTop) {
  FadeTables t;
  for (int i = 0; i < 256; ++i) {
    t.a[size_t(i)] = 10;
    t.b[size_t(i)] = 20;
  }
  // Three rows of four pixels, bottom row first in memory, stride 5 (one pad byte kept).
  std::vector<uint8_t> px(15, 1);
  fadeFrame(px.data(), 4, 3, 5, t);
  const std::vector<uint8_t> expect = {10, 20, 10, 20, 1,   // bottom row: row 2 from the top, even
                                       20, 10, 20, 10, 1,   // row 1 from the top, odd
                                       10, 20, 10, 20, 1};  // top row
  EXPECT_EQ(px, expect);
}

TEST(PaletteTable, HalfBrightnessAndGrey) {
  const PaletteTable t = buildPaletteTable(defaultWorldPalette());
  EXPECT_TRUE(t.loaded[0]);
  EXPECT_TRUE(t.loaded[1]);
  for (int i = 2; i < PALETTE_TABLE_SIZE; ++i) EXPECT_FALSE(t.loaded[size_t(i)]);
  EXPECT_EQ(t.entries[0][0], (Rgb{127, 0, 0}));
  EXPECT_EQ(t.entries[0][1], (Rgb{0x37, 0, 0x45}));
  struct Case {
    int index;
    uint8_t grey;
  } cases[] = {
      {0, 54},     // 0.2125 × 255 = 54.1875
      {2, 18},     // 0.0721 × 255 = 18.3855
      {4, 236},    // (0.2125 + 0.7154) × 255 = 236.6145
      {177, 251},  // FBFBFF: 0.9279 × 251 + 0.0721 × 255 = 251.288
      {235, 247},  // F7F7F7: exactly 247, which floating point would give as 246.99...
      {6, 15},     // 0F0F0F: exactly 15
  };
  for (const auto& c : cases) EXPECT_EQ(t.entries[1][size_t(c.index)], (Rgb{c.grey, c.grey, c.grey})) << c.index;

  const WorldPalette& def = defaultWorldPalette();
  EXPECT_EQ(&paletteForRegion(t, def, 0), &def);
  EXPECT_EQ(&paletteForRegion(t, def, 1), &t.entries[0]);
  EXPECT_EQ(&paletteForRegion(t, def, 2), &t.entries[1]);
  for (int id = 3; id <= 11; ++id) EXPECT_EQ(&paletteForRegion(t, def, id), &def) << id;
  EXPECT_EQ(&paletteForRegion(t, def, -1), &def);
}

TEST(SixteenColours, DitherTableRowsAndFrame) {
  const DitherTable& d = ditherTable();
  EXPECT_EQ(d[0], (std::array<uint8_t, 4>{9, 9, 9, 9}));
  EXPECT_EQ(d[1], (std::array<uint8_t, 4>{5, 5, 5, 4}));
  EXPECT_EQ(d[3], (std::array<uint8_t, 4>{2, 2, 10, 2}));
  EXPECT_EQ(d[7], (std::array<uint8_t, 4>{15, 15, 15, 15}));
  EXPECT_EQ(d[8], (std::array<uint8_t, 4>{15, 15, 7, 15}));
  EXPECT_EQ(d[230], (std::array<uint8_t, 4>{7, 8, 7, 7}));
  for (int i = 245; i < 256; ++i) EXPECT_EQ(d[size_t(i)], (std::array<uint8_t, 4>{0, 0, 0, 0}));
  for (const auto& row : d)
    for (uint8_t c : row) EXPECT_LT(c, 16);
  EXPECT_EQ(standardColors16()[9], (Rgb{255, 0, 0}));

  // A 512 × 288 frame gives 256 bytes per output row.
  std::vector<uint8_t> frame(512 * 288, 0);
  frame[0] = 1;    // row 0, column 0: top half of index 1's pattern
  frame[1] = 7;    // an odd column: never read
  frame[512] = 8;  // row 1, column 0: bottom half of index 8's pattern
  const auto out = ditherFrame(frame.data(), 512, 288, 512, d);
  ASSERT_EQ(out.size(), 256u * 288u);
  EXPECT_EQ(out[0], 0x55);
  EXPECT_EQ(out[256], 0x7F);
  EXPECT_EQ(out[1], 0x99);
  // An odd last row is dithered from its top half and nothing past the frame is read.
  std::vector<uint8_t> odd(4 * 3, 3);
  const auto o = ditherFrame(odd.data(), 4, 3, 4, d);
  ASSERT_EQ(o.size(), 6u);
  EXPECT_EQ(o[4], 0x22);
}

TEST(DirectColour, FrameToRgbTurnsRowsTopFirst) {
  MasterPalette m{};
  m[1] = Rgb{1, 2, 3};
  m[2] = Rgb{4, 5, 6};
  // Two rows of two pixels, stride 4, bottom row (1, 1) first in memory.
  const uint8_t px[] = {1, 1, 9, 9, 2, 1, 9, 9};
  const auto rgbBytes = frameToRgb(px, 2, 2, 4, m);
  const std::vector<uint8_t> expect = {4, 5, 6, 1, 2, 3, 1, 2, 3, 1, 2, 3};
  EXPECT_EQ(rgbBytes, expect);
}

}  // namespace
}  // namespace mw
