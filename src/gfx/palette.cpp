/*
 * Builds the display's colour tables from a built-in 236-entry world palette. It produces a master
 * palette and a world colour map for each display mode, fade tables, a palette table of derived
 * palettes, and conversions of finished 8-bit frames into dithered 4-bit or RGB output. The world
 * colour map must be built first, because the fade tables are indexed through it. The dither table
 * is computed from the direct-mode master palette. The default palette and the dither table are
 * each built once, on first use, and shared by reference.
 */
#include "gfx/palette.h"

#include <algorithm>

namespace mw {

namespace {

// Packed 0xRRGGBB colours, one per world palette entry, in world palette order; makeDefaultPalette
// unpacks them.
constexpr uint32_t DEFAULT_PALETTE_RGB[WORLD_PALETTE_SIZE] = {
  0xFF0000, 0x6F008B, 0x0000FF, 0x009F00, 0xFFFF00, 0xFF6F00,
  0x0F0F0F, 0xFFFFEB, 0xFFFFD7, 0xFFFBC3, 0xFFFBAF, 0xFFF797,
  0xFFF763, 0xFFF32F, 0xFFDF2B, 0xFFCF2B, 0xFFBF27, 0xFFAF27,
  0xFF931F, 0xFF7717, 0xFF5B13, 0xFF3F0B, 0xFF1F07, 0xFFDBDB,
  0xFFC7C7, 0xFFB3B3, 0xFFA3A3, 0xFF8F8F, 0xFF7F7F, 0xFF6B6B,
  0xFF5B5B, 0xF73B3B, 0xF31B1B, 0xEF0000, 0xDF0000, 0xCB0000,
  0xB70000, 0xA30000, 0x8F0000, 0x7B0000, 0x630000, 0x4B0000,
  0x330000, 0x530B00, 0x631700, 0x732307, 0x833307, 0x8F4313,
  0x9F5323, 0xAF6733, 0xBF7B4B, 0xC3875B, 0xCB936B, 0xD3A37B,
  0xDBB38F, 0xE3BFA3, 0xEBCFB7, 0xF3DFCB, 0xFBEFE3, 0xFFF7F3,
  0xFFEFE7, 0xFBE7D7, 0xFBDFCB, 0xFBDBBF, 0xFBD3B3, 0xFBCBA7,
  0xFBC39B, 0xFFBB8F, 0xFFB383, 0xFF9F63, 0xEB8B4F, 0xDB7B3F,
  0xCB6F2F, 0xB75F1F, 0xA75313, 0x97470B, 0x83330B, 0x6F230F,
  0x9B1F07, 0xBF3F0F, 0xDF5B13, 0xFF7717, 0xCB5723, 0xD36737,
  0xE38F5F, 0xEBA377, 0xDB8F6B, 0xCB7F5F, 0xBB6F4F, 0xAF5F43,
  0x9F4B37, 0x8F3B2B, 0x7F2B1F, 0x731713, 0x772323, 0x872F2F,
  0x973F3F, 0xAB4F4F, 0xBB5F5F, 0xCB7373, 0xDB8B8B, 0xE38F8B,
  0xDB6F7B, 0xD35777, 0xCB3F7B, 0xFF979F, 0xEF7387, 0xDF4B6F,
  0xCF2757, 0xBF003F, 0x830087, 0x9B139B, 0xAF2FAF, 0xC353C3,
  0xD77BD7, 0xEBA7EB, 0xF3D3FB, 0xCFABD7, 0xBB8BD3, 0x9B6BB3,
  0x7F4F97, 0x63377B, 0x471B5F, 0x2B0043, 0x272B47, 0x373B5F,
  0x474B6F, 0x535B7B, 0x636B87, 0x777B93, 0x8F8B9F, 0xA39BA7,
  0xB7ABB3, 0xCFBBBF, 0xCF9F9F, 0xAF7F7F, 0x8F5F5F, 0x774B4B,
  0x5F3B3B, 0x63270F, 0x83532F, 0x836F23, 0x938B37, 0x9FA34F,
  0xA7B367, 0xAFC387, 0xC3D7AB, 0xAB7B43, 0xA7974B, 0x9F9F63,
  0xB7A75B, 0xBFB763, 0xD7CF7B, 0xEBE79F, 0xF7F397, 0xEBD373,
  0xDBB34F, 0xCF932B, 0xBF7B23, 0xB3671B, 0x00005F, 0x070787,
  0x0B0BAF, 0x1B1BDB, 0x272FDB, 0x3743DF, 0x4753E3, 0x5767E7,
  0x677BE7, 0x778BEB, 0x879BEF, 0x97ABF3, 0xA7BFF3, 0xBBCBF7,
  0xCBDBFB, 0xDFEBFF, 0xE7F3FF, 0xFBFBFF, 0xDBFFFF, 0xA3EFEF,
  0x73DFDF, 0x47D3D3, 0x1FC3C3, 0x00B7B7, 0x0B0B6B, 0x1B1F7F,
  0x2B3393, 0x1F477F, 0x2F436F, 0x173347, 0x1B3F47, 0x1B4743,
  0x2B573F, 0x2F674B, 0x337B53, 0x4F875F, 0x639B6F, 0x5BA77B,
  0x6FAF87, 0x9FC373, 0x7FAB43, 0x63971B, 0x4FA71F, 0x3BB723,
  0x2BC733, 0x57D333, 0x8BE33F, 0xC3EF4B, 0xEBFF6B, 0xA3F32B,
  0x6BE71B, 0x37DB0B, 0x00CF00, 0x07BB00, 0x07A700, 0x079300,
  0x077F00, 0x076B00, 0x075700, 0x074300, 0x131313, 0x1F1F1F,
  0x2F2F2F, 0x3F3F3F, 0x4F4F4F, 0x5F5F5F, 0x6F6F6F, 0x7F7F7F,
  0x8F8F8F, 0x9F9F9F, 0xAFAFAF, 0xBFBFBF, 0xCFCFCF, 0xDFDFDF,
  0xEBEBEB, 0xF7F7F7,
};

// Fade sources: world palette entry i fades to entry FADE_A[i] (table A) or FADE_B[i] (table B).
constexpr uint8_t FADE_A[WORLD_PALETTE_SIZE] = {
  32, 110, 163, 214, 13, 19, 221, 177, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
  19, 20, 21, 61, 62, 24, 25, 105, 27, 28, 29, 30, 31, 32, 32, 32, 35, 78, 78, 92,
  93, 139, 43, 139, 92, 92, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 63, 62, 60, 177,
  59, 58, 61, 62, 63, 64, 65, 66, 67, 68, 84, 70, 71, 72, 49, 48, 91, 95, 91, 82,
  83, 18, 83, 71, 85, 68, 53, 52, 87, 88, 89, 90, 91, 95, 95, 96, 97, 98, 99, 100,
  101, 134, 100, 102, 103, 26, 27, 103, 107, 108, 111, 112, 113, 114, 117, 116, 175, 232, 117, 118,
  119, 120, 121, 122, 125, 126, 127, 128, 129, 130, 131, 230, 231, 232, 55, 100, 135, 136, 137, 92,
  136, 142, 148, 144, 145, 146, 232, 51, 150, 144, 151, 152, 155, 154, 11, 153, 155, 156, 157, 158,
  185, 185, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175, 176, 235, 177, 235, 174,
  179, 180, 181, 182, 185, 186, 127, 127, 127, 125, 125, 193, 193, 194, 195, 196, 198, 198, 229, 145,
  143, 200, 200, 205, 205, 206, 209, 208, 12, 207, 206, 205, 204, 204, 203, 214, 215, 216, 217, 218,
  222, 222, 223, 224, 225, 226, 227, 228, 229, 230, 132, 133, 233, 234, 58, 177,
};

// Values here and in FADE_A are world palette entries, not world colours or master indices:
// afBuildFadeTables adds 3 to both sides and maps them through the world colour map.
constexpr uint8_t FADE_B[WORLD_PALETTE_SIZE] = {
  34, 122, 162, 215, 15, 80, 6, 233, 57, 153, 153, 155, 155, 14, 15, 16, 17, 157, 19, 80,
  80, 22, 34, 56, 55, 134, 101, 101, 102, 30, 107, 108, 34, 34, 35, 36, 37, 38, 39, 40,
  43, 42, 6, 41, 43, 44, 45, 76, 47, 48, 147, 147, 51, 52, 53, 54, 55, 56, 57, 233,
  57, 56, 56, 55, 55, 54, 54, 85, 85, 84, 71, 72, 49, 48, 75, 47, 45, 139, 46, 75,
  82, 80, 73, 49, 87, 86, 87, 88, 89, 90, 91, 95, 94, 44, 93, 94, 95, 96, 97, 98,
  99, 99, 99, 98, 108, 101, 102, 104, 109, 37, 1, 110, 111, 112, 113, 117, 117, 132, 119, 120,
  121, 126, 124, 221, 189, 124, 125, 126, 127, 128, 129, 228, 131, 132, 135, 136, 137, 138, 223, 44,
  91, 140, 141, 142, 149, 199, 145, 49, 142, 143, 148, 150, 151, 152, 152, 151, 150, 158, 159, 74,
  221, 184, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 233, 233, 174, 180,
  181, 182, 183, 194, 160, 184, 185, 188, 125, 222, 189, 190, 191, 192, 193, 194, 195, 196, 196, 149,
  142, 194, 194, 214, 203, 203, 200, 206, 207, 206, 205, 203, 213, 214, 215, 216, 217, 218, 219, 220,
  6, 220, 221, 222, 223, 224, 225, 226, 227, 228, 229, 230, 231, 232, 232, 233,
};

// Colours that must stand out on direct-colour displays: never used by world art.
constexpr Rgb DIRECT_MARKER{250, 20, 240};
// Fills direct-mode master entries 238 to 254, past the last world palette entry at master 237.
constexpr Rgb DIRECT_UNUSED{255, 127, 192};

WorldPalette makeDefaultPalette() {
  WorldPalette p;
  for (int i = 0; i < WORLD_PALETTE_SIZE; ++i) {
    const uint32_t v = DEFAULT_PALETTE_RGB[i];
    // Red is the top byte and blue the low byte: 0x123456 becomes {0x12, 0x34, 0x56}.
    p[i] = Rgb{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  }
  return p;
}

}  // namespace

const WorldPalette& defaultWorldPalette() {
  // A function-local static is initialised once, on the first call, and every caller gets a
  // reference to that same array.
  static const WorldPalette palette = makeDefaultPalette();
  return palette;
}

bool worldPaletteFromComponents(const uint8_t* bytes, size_t size, WorldPalette* out) {
  // Each colour takes 6 bytes, so at least 236 × 6 = 1416 are needed; extra bytes are ignored, and
  // on failure `out` is left untouched.
  if (!bytes || !out || size < size_t(WORLD_PALETTE_SIZE) * 6) return false;
  for (int i = 0; i < WORLD_PALETTE_SIZE; ++i) {
    // Bytes 0, 2 and 4 are the high bytes of the big-endian red, green and blue components.
    const uint8_t* c = bytes + 6 * i;
    (*out)[i] = Rgb{c[0], c[2], c[4]};
  }
  return true;
}

ColorMap buildWorldColorMap(DisplayMode mode) {
  ColorMap map;
  map.count = WORLD_COLOR_COUNT;
  const bool palette = mode == DisplayMode::Palette;
  // World colour 0 goes to master 5 on a palette display (a reserved entry) and to master 1
  // (DIRECT_MARKER) otherwise; world colours 1 and 2 go to the ends of the master palette.
  map.map[0] = palette ? 5 : 1;
  map.map[1] = 0;
  map.map[2] = 255;
  // World colour 3 is world palette entry 0, which afBuildPalette places at master 10 on a palette
  // display and at master 2 otherwise; world colour 238 then lands at 245 or 237, the last world
  // entry in each layout.
  for (int w = 3; w < WORLD_COLOR_COUNT; ++w) map.map[w] = uint8_t(palette ? w + 7 : w - 1);
  return map;
}

DisplayPalette afBuildPalette(DisplayMode mode, const WorldPalette& worldPalette, const Rgb* reserved) {
  DisplayPalette d;
  if (mode == DisplayMode::Palette) {
    // Reserved colours 0 to 9 fill master 0 to 9 and reserved 10 to 19 fill master 246 to 255;
    // with no `reserved` array they stay black.
    for (int i = 0; i < 10; ++i) {
      d.master[i] = reserved ? reserved[i] : Rgb{};
      d.master[246 + i] = reserved ? reserved[10 + i] : Rgb{};
    }
    for (int i = 0; i < WORLD_PALETTE_SIZE; ++i) {
      d.master[10 + i] = worldPalette[i];
      // Only the 236 world entries, master 10 to 245, are flagged; reserved entries keep false.
      d.noCollapse[10 + i] = true;
    }
  } else {
    d.master[0] = Rgb{0, 0, 0};
    // Master 0 and 255 are black and white, and master 1 is the marker that world colour 0 maps
    // to.
    d.master[1] = DIRECT_MARKER;
    // World palette entry k lands at master k + 2 throughout: entries 2-9 and 10-237.
    for (int i = 0; i < WORLD_PALETTE_SIZE; ++i) d.master[2 + i] = worldPalette[i];
    for (int i = 238; i < 255; ++i) d.master[i] = DIRECT_UNUSED;
    d.master[255] = Rgb{255, 255, 255};
  }
  d.worldMap = buildWorldColorMap(mode);
  return d;
}

FadeTables afBuildFadeTables(const ColorMap& worldMap) {
  FadeTables t;
  const auto& m = worldMap.map;
  // Any master index that is not the image of a world palette entry fades to world colour 0.
  t.a.fill(m[0]);
  t.b.fill(m[0]);
  for (int i = 0; i < WORLD_PALETTE_SIZE; ++i) {
    // Both sides are mapped: in direct mode world palette entry 0 sits at master 2, so t.a[2]
    // becomes the master index of entry FADE_A[0].
    t.a[m[i + 3]] = m[FADE_A[i] + 3];
    t.b[m[i + 3]] = m[FADE_B[i] + 3];
  }
  // World colours 1 and 2 borrow the fading of world colours 223 and 238; this must come after the
  // loop, which is what fills those source rows.
  t.a[m[1]] = t.a[m[223]];
  t.b[m[1]] = t.b[m[223]];
  t.a[m[2]] = t.a[m[238]];
  t.b[m[2]] = t.b[m[238]];
  return t;
}

PaletteTable buildPaletteTable(const WorldPalette& defaultPalette) {
  PaletteTable t;
  for (int i = 0; i < WORLD_PALETTE_SIZE; ++i) {
    const Rgb c = defaultPalette[i];
    // A right shift halves each channel and rounds down, so 255 becomes 127.
    t.entries[0][i] = Rgb{uint8_t(c.r >> 1), uint8_t(c.g >> 1), uint8_t(c.b >> 1)};
    // L = 0.2125 R + 0.7154 G + 0.0721 B, in exact integer arithmetic and then truncated: a
    // floating-point sum would fall just short of whole values (white would come out as 254).
    const uint32_t l = (2125u * c.r + 7154u * c.g + 721u * c.b) / 10000u;
    t.entries[1][i] = Rgb{uint8_t(l), uint8_t(l), uint8_t(l)};
  }
  t.loaded[0] = true;
  t.loaded[1] = true;
  return t;
}

const WorldPalette& paletteForRegion(const PaletteTable& table, const WorldPalette& defaultPalette, int paletteId) {
  // A region palette id is one-based: id 1 reads entries[0], and ids 3 to 10 fall back to the
  // default because only entries 0 and 1 are ever marked loaded.
  if (paletteId >= 1 && paletteId <= PALETTE_TABLE_SIZE && table.loaded[paletteId - 1]) return table.entries[paletteId - 1];
  return defaultPalette;
}

void fadeFrame(uint8_t* pixels, int width, int height, int stride, const FadeTables& tables) {
  if (!pixels || width <= 0 || height <= 0) return;
  for (int m = 0; m < height; ++m) {
    uint8_t* row = pixels + size_t(m) * size_t(stride);
    // Memory row 0 is the bottom line, so parity is counted from the top: with height 4, memory
    // row 3 is top row 0 and takes table A on even columns.
    const bool evenFromTop = ((height - 1 - m) & 1) == 0;
    const auto& even = evenFromTop ? tables.a : tables.b;
    const auto& odd = evenFromTop ? tables.b : tables.a;
    for (int x = 0; x < width; ++x) row[x] = (x & 1) ? odd[row[x]] : even[row[x]];
  }
}

const std::array<Rgb, 16>& standardColors16() {
  static const std::array<Rgb, 16> colors = {{{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                              {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                              {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                              {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}}};
  return colors;
}

namespace {

// The 2 × 2 pattern of two standard colours whose mix comes nearest to a colour.
std::array<uint8_t, 4> nearestPattern(Rgb c) {
  // Distances are compared at four times scale: the mix of four cells is 4a − k·a + k·b against
  // 4c, which avoids any division.
  const auto& s = standardColors16();
  long best = -1;
  std::array<uint8_t, 4> pattern{};
  for (int p = 0; p < 16; ++p) {
    for (int q = p; q < 16; ++q) {
      for (int k = 0; k <= 2; ++k) {  // k cells of q, 4 - k of p (and the reverse through p > q)
        for (int swap = 0; swap < 2; ++swap) {
          const Rgb a = s[swap ? q : p];
          const Rgb b = s[swap ? p : q];
          // For c = {64, 0, 0}, black with k = 2 cells of {128, 0, 0} gives 0 + 256 − 256 = 0, so
          // the pattern is {black, dark red, dark red, black}.
          const long dr = long(a.r) * (4 - k) + long(b.r) * k - 4L * c.r;
          const long dg = long(a.g) * (4 - k) + long(b.g) * k - 4L * c.g;
          const long db = long(a.b) * (4 - k) + long(b.b) * k - 4L * c.b;
          const long d = dr * dr + dg * dg + db * db;
          // A strict comparison keeps the first pattern found on ties, so lower colour numbers and
          // fewer odd cells win.
          if (best < 0 || d < best) {
            best = d;
            const uint8_t pa = uint8_t(swap ? q : p);
            const uint8_t pb = uint8_t(swap ? p : q);
            // One odd cell sits at the bottom right; two sit on a diagonal.
            pattern = k == 0 ? std::array<uint8_t, 4>{pa, pa, pa, pa}
                      : k == 1 ? std::array<uint8_t, 4>{pa, pa, pa, pb}
                               : std::array<uint8_t, 4>{pa, pb, pb, pa};
          }
        }
      }
    }
  }
  return pattern;
}

DitherTable makeDitherTable() {
  DitherTable t{};
  const DisplayPalette direct = afBuildPalette(DisplayMode::Direct, defaultWorldPalette());
  // The 16-colour mode dithers direct-mode master indices, so the direct palette supplies the
  // colour to match for each index.
  for (int i = 0; i < 245; ++i) t[i] = nearestPattern(direct.master[i]);
  // The rows the client has always shipped with; they take precedence over the computed ones.
  t[0] = {9, 9, 9, 9};
  t[1] = {5, 5, 5, 4};
  t[3] = {2, 2, 10, 2};
  t[7] = {15, 15, 15, 15};
  t[8] = {15, 15, 7, 15};
  t[230] = {7, 8, 7, 7};
  // Indices 245 and up are set to colour 0 in all four cells.
  for (int i = 245; i < 256; ++i) t[i] = {0, 0, 0, 0};
  return t;
}

}  // namespace

const DitherTable& ditherTable() {
  static const DitherTable table = makeDitherTable();
  return table;
}

std::vector<uint8_t> ditherFrame(const uint8_t* pixels, int width, int height, int stride, const DitherTable& table) {
  std::vector<uint8_t> out;
  if (!pixels || width <= 0 || height <= 0) return out;
  // An odd width drops the last column: width 5 gives 2 bytes per row, covering columns 0 and 2.
  const size_t outStride = size_t(width / 2);
  out.assign(outStride * size_t(height), 0);
  for (int r = 0; r < height; r += 2) {
    const uint8_t* lo = pixels + size_t(r) * size_t(stride);
    // A last unpaired row gets only its top half, and the matching output row stays zero if the
    // height is odd.
    const uint8_t* hi = r + 1 < height ? lo + stride : nullptr;
    for (int x = 0; x + 1 < width; x += 2) {
      const auto& p = table[lo[x]];
      // The left cell goes in the high nibble and the right cell in the low nibble; row r uses its
      // pixel's top half (cells 0, 1).
      out[size_t(r) * outStride + size_t(x / 2)] = uint8_t(p[0] << 4 | p[1]);
      if (hi) {
        const auto& q = table[hi[x]];
        // Row r + 1 takes the bottom half (cells 2, 3) of the pattern of its own pixel at the same
        // column.
        out[size_t(r + 1) * outStride + size_t(x / 2)] = uint8_t(q[2] << 4 | q[3]);
      }
    }
  }
  return out;
}

std::vector<uint8_t> frameToRgb(const uint8_t* pixels, int width, int height, int stride, const MasterPalette& master) {
  std::vector<uint8_t> out;
  if (!pixels || width <= 0 || height <= 0) return out;
  out.resize(size_t(width) * size_t(height) * 3);
  for (int t = 0; t < height; ++t) {
    // Rows are flipped: with height 3, output row 0 comes from memory row 2, the top line.
    const uint8_t* row = pixels + size_t(height - 1 - t) * size_t(stride);
    uint8_t* o = out.data() + size_t(t) * size_t(width) * 3;
    for (int x = 0; x < width; ++x) {
      const Rgb c = master[row[x]];
      o[3 * x] = c.r;
      o[3 * x + 1] = c.g;
      o[3 * x + 2] = c.b;
    }
  }
  return out;
}

}  // namespace mw
