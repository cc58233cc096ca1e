// Builds stored image resources (big-endian, as the store holds them) for the image and drawing
// tests, the image fuzz seeds, the drawing benchmark and the image tool's test.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gfx/cel.h"
#include "gfx/cel_encoder.h"
#include "gfx/codec.h"

namespace mw::test {

struct StoredCelSpec {
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t flags = CELFLG_8BIT;
  std::vector<uint8_t> pixels;  // as stored, top row first
  uint16_t reserved = 0;
  // When set, the size field says this instead of the real byte count.
  bool overrideSize = false;
  uint32_t size = 0;
};

struct PoseEntrySpec {
  uint16_t cel = 0;
  int16_t x = 0;
  int16_t y = 0;
  uint16_t flags = 0;
};

struct PoseSpec {
  uint16_t width = 0;
  uint16_t height = 0;
  int16_t originX = 0;
  int16_t originY = 0;
  std::vector<PoseEntrySpec> entries;
};

struct ChoreSpec {
  std::string name;
  std::string endChore;
  std::string endState;
  uint16_t flags = 0;
  std::vector<std::array<uint16_t, 6>> steps;
};

struct ChoreStateSpec {
  std::string name;
  uint16_t word = 0;
  struct Link {
    std::string endState;
    std::string chore;
    uint16_t number = 0;
  };
  std::vector<Link> links;
};

struct ImageSpec {
  bool hasColorMap = true;
  std::vector<uint8_t> colorMap;  // image colour i -> world colour
  bool overrideColorCount = false;
  uint16_t colorCount = 0;
  bool hasDefaults = false;
  std::vector<uint8_t> defaults;
  bool overrideDefaultCount = false;
  uint16_t defaultCount = 0;
  bool hasSlotFlags = false;
  std::array<uint32_t, 16> slotFlags{};
  std::vector<uint8_t> codeSection;  // a whole section 3; empty leaves the section out
  std::vector<StoredCelSpec> cels;
  std::vector<PoseSpec> poses;
  std::vector<std::array<uint16_t, 4>> views;
  std::vector<std::vector<uint16_t>> states;
  std::vector<ChoreSpec> chores;
  std::vector<ChoreStateSpec> choreStates;
  // The order the sections are written in, and padding bytes written before each section (by
  // section number), to place sections at any offset.
  std::array<int, 10> order{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::array<int, 10> padBefore{};
};

inline void putU16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(uint8_t(x >> 8));
  v.push_back(uint8_t(x));
}
inline void putU32(std::vector<uint8_t>& v, uint32_t x) {
  putU16(v, uint16_t(x >> 16));
  putU16(v, uint16_t(x));
}
inline void putName(std::vector<uint8_t>& v, const std::string& s, size_t n) {
  for (size_t i = 0; i < n; ++i) v.push_back(i < s.size() ? uint8_t(s[i]) : 0);
}

// A big-endian 32-bit number of a stored block.
inline uint32_t storedU32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 | b.at(at + 3);
}

inline std::vector<uint8_t> sectionBytes(const ImageSpec& s, int k) {
  std::vector<uint8_t> v;
  switch (k) {
    case 0:
      putU16(v, s.overrideColorCount ? s.colorCount : uint16_t(s.colorMap.size()));
      v.insert(v.end(), s.colorMap.begin(), s.colorMap.end());
      break;
    case 1:
      putU16(v, s.overrideDefaultCount ? s.defaultCount : uint16_t(s.defaults.size()));
      v.insert(v.end(), s.defaults.begin(), s.defaults.end());
      break;
    case 2:
      for (uint32_t f : s.slotFlags) putU32(v, f);
      break;
    case 3:
      v = s.codeSection;
      break;
    case 4:
      putU32(v, uint32_t(s.cels.size()));
      for (const auto& c : s.cels) {
        putU32(v, c.overrideSize ? c.size : uint32_t(8 + c.pixels.size()));
        putU16(v, c.width);
        putU16(v, c.height);
        putU16(v, c.reserved);
        putU16(v, c.flags);
        v.insert(v.end(), c.pixels.begin(), c.pixels.end());
      }
      break;
    case 5:
      putU32(v, uint32_t(s.poses.size()));
      for (const auto& p : s.poses) {
        putU16(v, uint16_t(p.entries.size()));
        putU16(v, p.width);
        putU16(v, p.height);
        putU16(v, 0);
        putU16(v, uint16_t(p.originX));
        putU16(v, uint16_t(p.originY));
        putU16(v, 0);
        for (const auto& e : p.entries) {
          putU16(v, e.cel);
          putU16(v, uint16_t(e.x));
          putU16(v, uint16_t(e.y));
          putU16(v, e.flags);
        }
      }
      break;
    case 6:
      putU32(v, uint32_t(s.views.size()));
      for (const auto& view : s.views) {
        for (int i = 0; i < 32; ++i) v.push_back(uint8_t(0xA0 + i));
        for (uint16_t p : view) putU16(v, p);
      }
      break;
    case 7:
      putU32(v, uint32_t(s.states.size()));
      for (const auto& st : s.states) {
        putU16(v, uint16_t(st.size()));
        for (uint16_t view : st) putU16(v, view);
      }
      break;
    case 8:
      putU32(v, uint32_t(s.chores.size()));
      for (const auto& c : s.chores) {
        putName(v, c.name, 32);
        putName(v, c.endChore, 32);
        putName(v, c.endState, 8);
        putU16(v, uint16_t(c.steps.size()));
        putU16(v, c.flags);
        for (const auto& step : c.steps)
          for (uint16_t w : step) putU16(v, w);
      }
      break;
    case 9:
      putU32(v, uint32_t(s.choreStates.size()));
      for (const auto& cs : s.choreStates) {
        putName(v, cs.name, 8);
        putU16(v, cs.word);
        putU16(v, uint16_t(cs.links.size()));
        for (const auto& l : cs.links) {
          putName(v, l.endState, 8);
          putName(v, l.chore, 32);
          putU16(v, l.number);
        }
      }
      break;
    default:
      break;
  }
  return v;
}

inline bool sectionPresent(const ImageSpec& s, int k) {
  switch (k) {
    case 0: return s.hasColorMap;
    case 1: return s.hasDefaults;
    case 2: return s.hasSlotFlags;
    case 3: return !s.codeSection.empty();
    default: return true;
  }
}

// The stored block. Section 0 must come first for the block to be valid (its offset is 40); the
// tests that move it on purpose build invalid blocks.
inline std::vector<uint8_t> buildStoredImage(const ImageSpec& s) {
  std::vector<uint8_t> out(40, 0);
  uint32_t offsets[10] = {};
  for (int k : s.order) {
    if (!sectionPresent(s, k)) continue;
    out.insert(out.end(), size_t(s.padBefore[k]), uint8_t(0xEE));
    offsets[k] = uint32_t(out.size());
    auto bytes = sectionBytes(s, k);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  for (int k = 0; k < 10; ++k) {
    out[4 * k] = uint8_t(offsets[k] >> 24);
    out[4 * k + 1] = uint8_t(offsets[k] >> 16);
    out[4 * k + 2] = uint8_t(offsets[k] >> 8);
    out[4 * k + 3] = uint8_t(offsets[k]);
  }
  return out;
}

// A picture of image colours, row 0 the top row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> px;
  uint8_t at(int col, int rowFromTop) const { return px[size_t(rowFromTop) * size_t(width) + size_t(col)]; }
};

// Uncompressed rows of (width + 3) AND NOT 3 bytes, top row first; the padding bytes are 0xDD so a
// reader that strays into them shows.
inline std::vector<uint8_t> rawPixels(const Picture& p) {
  const int stride = (p.width + 3) & ~3;
  std::vector<uint8_t> v(size_t(stride) * size_t(p.height), 0xDD);
  for (int r = 0; r < p.height; ++r)
    for (int c = 0; c < p.width; ++c) v[size_t(r) * size_t(stride) + size_t(c)] = p.at(c, r);
  return v;
}

// Run-length rows in fixed strides of (width + 3) AND NOT 3 bytes. Runs of two or more equal
// pixels become run packets, the rest literal packets. A row whose packets do not fit its stride
// cannot be stored this way: the result is empty then.
inline std::vector<uint8_t> rlePixels(const Picture& p) {
  const int stride = (p.width + 3) & ~3;
  std::vector<uint8_t> v(size_t(stride) * size_t(p.height), 0xDD);
  for (int r = 0; r < p.height; ++r) {
    std::vector<uint8_t> row;
    int c = 0;
    while (c < p.width) {
      int run = 1;
      while (c + run < p.width && run < 128 && p.at(c + run, r) == p.at(c, r)) ++run;
      if (run >= 2) {
        row.push_back(uint8_t(run - 1));
        row.push_back(p.at(c, r));
        c += run;
        continue;
      }
      int lit = 1;
      while (c + lit < p.width && lit < 128 && !(c + lit + 1 < p.width && p.at(c + lit, r) == p.at(c + lit + 1, r)))
        ++lit;
      row.push_back(uint8_t(0x80 | (lit - 1)));
      for (int i = 0; i < lit; ++i) row.push_back(p.at(c + i, r));
      c += lit;
    }
    if (row.size() > size_t(stride)) return {};
    std::copy(row.begin(), row.end(), v.begin() + long(r) * stride);
  }
  return v;
}

inline CelPicture celPicture(const Picture& p) {
  CelPicture c;
  c.pixels = p.px.data();
  c.width = p.width;
  c.height = p.height;
  c.stride = p.width;
  return c;
}

}  // namespace mw::test
