// The art kept in the repository is what the generator draws: running it again gives the same
// pictures and descriptions, so the art can always be rebuilt from the code. The client's
// interface art is also checked for the layout the client relies on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "art/png_io.h"

namespace mw {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ArtGenerator, RepositoryArtIsWhatTheGeneratorDraws) {
  fs::path out = fs::temp_directory_path() / ("artgen_" + std::to_string(::getpid()));
  fs::remove_all(out);
  std::string cmd = std::string(MEREWYN_ARTGEN_BIN) + " " + out.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const fs::path world = MEREWYN_DEMO_WORLD;
  int pictures = 0, descriptions = 0;
  for (const auto& e : fs::directory_iterator(out / "art")) {
    PngImage fresh, kept;
    ASSERT_EQ(readPng(e.path().string(), fresh), PNGIO_OK);
    ASSERT_EQ(readPng((world / "art" / e.path().filename()).string(), kept), PNGIO_OK) << e.path().filename();
    EXPECT_EQ(fresh.width, kept.width) << e.path().filename();
    EXPECT_EQ(fresh.height, kept.height) << e.path().filename();
    // Pixels, not bytes: another zlib may compress the same picture differently.
    EXPECT_TRUE(fresh.rgba == kept.rgba) << e.path().filename() << " differs: run merewyn-artgen world/demo";
    ++pictures;
  }
  for (const auto& e : fs::directory_iterator(out / "images")) {
    EXPECT_EQ(readText(e.path()), readText(world / "images" / e.path().filename()))
        << e.path().filename() << " differs: run merewyn-artgen world/demo";
    ++descriptions;
  }
  EXPECT_GT(pictures, 0);
  EXPECT_GT(descriptions, 0);
  fs::remove_all(out);
}

// ---------------------------------------------------------------------------------------------
// The client's interface art (merewyn-artgen --client, kept in src/qt/art).

const fs::path CLIENT_ART = MEREWYN_CLIENT_ART;

struct ArtFile {
  const char* name;
  int width, height;
};
const ArtFile CLIENT_PICTURES[] = {
    {"buttons-local.png", 232, 84},  {"buttons-tool.png", 174, 588}, {"cursor-15395.png", 32, 32},
    {"cursor-15397.png", 32, 32},    {"cursor-15398.png", 32, 32},   {"cursor-15399.png", 32, 32},
    {"merewyn-icon.png", 64, 64},
};

PngImage kept(const char* name) {
  PngImage img;
  EXPECT_EQ(readPng((CLIENT_ART / name).string(), img), PNGIO_OK) << name;
  return img;
}

using Rgba = std::array<uint8_t, 4>;
Rgba pixel(const PngImage& img, int x, int y) {
  if (x < 0 || y < 0 || x >= img.width || y >= img.height) return {0, 0, 0, 0};
  const uint8_t* p = img.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}
constexpr Rgba WHITE = {255, 255, 255, 255}, BLACK = {0, 0, 0, 255}, FACE = {192, 192, 192, 255},
               SHADOW = {128, 128, 128, 255};

TEST(ClientArt, RepositoryArtIsWhatTheGeneratorDraws) {
  fs::path out = fs::temp_directory_path() / ("artgen_client_" + std::to_string(::getpid()));
  fs::remove_all(out);
  std::string cmd = std::string(MEREWYN_ARTGEN_BIN) + " --client " + out.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const ArtFile& f : CLIENT_PICTURES) {
    PngImage fresh;
    ASSERT_EQ(readPng((out / f.name).string(), fresh), PNGIO_OK) << f.name;
    EXPECT_EQ(fresh.width, f.width) << f.name;
    EXPECT_EQ(fresh.height, f.height) << f.name;
    PngImage k = kept(f.name);
    EXPECT_EQ(k.width, fresh.width) << f.name;
    EXPECT_EQ(k.height, fresh.height) << f.name;
    EXPECT_TRUE(k.rgba == fresh.rgba) << f.name << " differs: run merewyn-artgen --client src/qt/art";
  }
  EXPECT_EQ(readText(out / "cursors.txt"), readText(CLIENT_ART / "cursors.txt"))
      << "cursors.txt differs: run merewyn-artgen --client src/qt/art";
  fs::remove_all(out);
}

// Every cell of both strips shows the state its column stands for: raised or sunken edges, the
// focus rectangle, the checked dither, the icon moved when down and greyed when unavailable.
TEST(ClientArt, ButtonCellsShowTheirColumnsState) {
  constexpr int W = 29, H = 28, PRESSED = 1, FOCUSED = 2, CHECKED = 4;
  struct Strip {
    const char* name;
    int rows;
    std::vector<int> columnState;
    bool greyWhenChecked;
  };
  const Strip strips[] = {
      {"buttons-local.png", 3, {0, 1, 2, 3, 4, 5, 6, 7}, false},
      {"buttons-tool.png", 21, {0, PRESSED, FOCUSED, PRESSED | FOCUSED, CHECKED, CHECKED | FOCUSED}, true},
  };
  for (const Strip& s : strips) {
    PngImage img = kept(s.name);
    ASSERT_EQ(img.width, W * int(s.columnState.size())) << s.name;
    ASSERT_EQ(img.height, H * s.rows) << s.name;
    std::set<std::vector<uint8_t>> plainIcons;
    for (int row = 0; row < s.rows; ++row)
      for (size_t col = 0; col < s.columnState.size(); ++col) {
        const int state = s.columnState[col], x0 = int(col) * W, y0 = row * H;
        const bool checked = state & CHECKED, down = checked || (state & PRESSED);
        auto at = [&](int x, int y) { return pixel(img, x0 + x, y0 + y); };
        SCOPED_TRACE(std::string(s.name) + " row " + std::to_string(row) + " column " + std::to_string(col));
        EXPECT_EQ(at(0, 0), down ? SHADOW : WHITE);
        EXPECT_EQ(at(W - 1, H - 1), down ? WHITE : BLACK);
        EXPECT_EQ(at(W - 2, H / 2) == SHADOW, !down);
        // The dotted focus rectangle three pixels inside the edge (x 3 to 25, y 3 to 24), every
        // other pixel black on all four sides.
        bool dotted = true;
        for (int x = 3; x <= W - 4; ++x)
          for (int y : {3, H - 4})
            if ((x + y) % 2 == 0) dotted = dotted && at(x, y) == BLACK;
        for (int y = 3; y <= H - 4; ++y)
          for (int x : {3, W - 4})
            if ((x + y) % 2 == 0) dotted = dotted && at(x, y) == BLACK;
        EXPECT_EQ(dotted, bool(state & FOCUSED));
        // A checker of white and light grey in the corner the icon leaves free.
        EXPECT_EQ(at(4, 4), FACE);
        EXPECT_EQ(at(5, 4), checked ? WHITE : FACE);
        // The icon: 18 x 18 in the middle, one pixel down and right when the button is down.
        const int ix = 5 + (down ? 1 : 0), iy = 5 + (down ? 1 : 0);
        std::vector<uint8_t> icon;
        bool drawn = false, coloured = false;
        for (int y = iy; y < iy + 18; ++y)
          for (int x = ix; x < ix + 18; ++x) {
            Rgba p = at(x, y);
            icon.insert(icon.end(), p.begin(), p.end());
            drawn = drawn || (p != FACE && p != WHITE);
            coloured = coloured || p[0] != p[1] || p[1] != p[2];
          }
        EXPECT_TRUE(drawn);
        if (s.greyWhenChecked) {
          EXPECT_EQ(coloured, !checked);
        }
        if (!checked) {
          if (state == 0) plainIcons.insert(icon);
          // Pressed or not, the icon is the plain face's, moved.
          bool same = true;
          for (int y = 0; y < 18; ++y)
            for (int x = 0; x < 18; ++x) same = same && at(ix + x, iy + y) == pixel(img, 5 + x, y0 + 5 + y);
          EXPECT_TRUE(same) << "the icon is not the plain face's moved by " << ix - 5;
        }
      }
    EXPECT_EQ(int(plainIcons.size()), s.rows) << s.name << ": every row has an icon of its own";
  }
}

// The block cursors and the window icon are shapes on a clear ground, ringed in black so that
// they show on any colour; each cursor's hot spot is listed.
TEST(ClientArt, CursorsAreOutlinedShapesWithListedHotSpots) {
  for (const char* name : {"cursor-15395.png", "cursor-15397.png", "cursor-15398.png", "cursor-15399.png"}) {
    SCOPED_TRACE(name);
    PngImage img = kept(name);
    ASSERT_EQ(img.width, 32);
    ASSERT_EQ(img.height, 32);
    bool white = false;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        Rgba p = pixel(img, x, y);
        ASSERT_TRUE(p[3] == 0 || p[3] == 255) << x << "," << y;
        if (p[3] == 0) continue;
        white = white || p == WHITE;
        bool edge = pixel(img, x - 1, y)[3] == 0 || pixel(img, x + 1, y)[3] == 0 || pixel(img, x, y - 1)[3] == 0 ||
                    pixel(img, x, y + 1)[3] == 0;
        if (edge) {
          EXPECT_EQ(p, BLACK) << "unringed pixel at " << x << "," << y;
        }
      }
    EXPECT_TRUE(white);
  }
  std::istringstream lines(readText(CLIENT_ART / "cursors.txt"));
  std::set<int> ids;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    int id = 0, x = -1, y = -1;
    ASSERT_TRUE(words >> id >> x >> y) << line;
    EXPECT_EQ(x, 16) << line;
    EXPECT_EQ(y, 16) << line;
    ids.insert(id);
  }
  EXPECT_EQ(ids, (std::set<int>{15395, 15397, 15398, 15399}));
  PngImage icon = kept("merewyn-icon.png");
  ASSERT_EQ(icon.width, 64);
  EXPECT_EQ(pixel(icon, 0, 0)[3], 0);
  EXPECT_EQ(pixel(icon, 63, 0)[3], 0);
  EXPECT_EQ(pixel(icon, 32, 28)[3], 255);
}

}  // namespace
}  // namespace mw
