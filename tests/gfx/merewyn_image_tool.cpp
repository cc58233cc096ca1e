// Runs the merewyn-image program on images and scenes built here.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gfx/palette.h"
#include "image_fixture.h"

namespace mw {
namespace {

using test::ImageSpec;
using test::Picture;

struct ToolRun {
  int status = -1;
  std::string out;
  // Drops trailing newlines, then returns the text after the last remaining newline, or all of it
  // if there is none.
  std::string lastLine() const {
    std::string s = out;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    const size_t nl = s.rfind('\n');
    return nl == std::string::npos ? s : s.substr(nl + 1);
  }
};

class ImageToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mwimage-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the template's own buffer is passed and then used
    // as the directory.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl + "/";
  }
  void TearDown() override {
    std::error_code ec;
    // Errors are ignored so a missing directory does not fail teardown.
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return dir_ + name; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  void write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
  }
  std::vector<uint8_t> read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  ToolRun run(const std::string& args) const {
    ToolRun r;
    // Standard error goes to stderr.txt in the test directory, where err() reads it back.
    const std::string cmd = std::string(MEREWYN_IMAGE_TOOL) + " " + args + " 2>" + path("stderr.txt");
    FILE* p = ::popen(cmd.c_str(), "r");
    // If the process cannot be started, status stays -1 and output stays empty.
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = ::pclose(p);
    // A run that does not exit normally also reports -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }
  std::string err() const {
    auto b = read("stderr.txt");
    return std::string(b.begin(), b.end());
  }

  std::string dir_;
};

// A 4 × 3 cel of image colour 1 with a transparent top-left pixel (cel 0), and an avatar pose
// that draws it with its origin at (1, 0) and holds slot 2 at (3, 1).
ImageSpec sceneImage() {
  ImageSpec s;
  s.colorMap = {0, 50, 239};
  s.hasDefaults = true;
  s.defaults = {60};
  Picture p{4, 3, std::vector<uint8_t>(12, 1)};
  p.px[0] = 0;
  p.px[11] = 2;  // the bottom-right pixel shows custom colour 0
  s.cels.push_back({4, 3, CELFLG_8BIT, test::rawPixels(p)});
  // The second entry's value 0x8000 | 2 is a slot entry: slot 2 at (3, 1).
  s.poses.push_back({4, 3, 1, 0, {{0, 0, 0, 0}, {0, 3, 1, 0x8000 | 2}}});
  s.views.push_back({0, 0, 0, 0});
  s.states.push_back({0});
  return s;
}

TEST_F(ImageToolTest, RenderWritesTheFrameAndAnswersProbes) {
  write("a.img", test::buildStoredImage(sceneImage()));
  const std::string img = path("a.img");
  write("scene.json", std::string(R"({
    "background": 230,
    "draws": [
      {"image": ")") + img + R"(", "cel": 0, "x": 10, "y": 20, "drawFlags": 16, "customColors": [70]},
      {"image": ")" + img + R"(", "object": {"x": 100, "y": 50, "graphicState": 0,
        "held": [{"slot": 2, "image": ")" + img + R"(", "graphicState": 0}]}}
    ],
    "pixelTests": [{"draw": 0, "x": 3, "y": 2}, {"draw": 0, "x": 0, "y": 2}, {"draw": 0, "x": 9, "y": 0}],
    "hitTests": [{"draw": 1, "x": 99, "y": 52}, {"draw": 1, "x": 99, "y": 50}, {"draw": 1, "x": 103, "y": 52},
                 {"draw": 1, "x": 0, "y": 0}]
  })");
  // The tool writes the frame both as raw bytes and as a PNG, and prints the probe results as its
  // last line.
  const ToolRun r = run("render " + path("scene.json") + " --raw " + path("out.raw") + " --png " + path("out.png"));
  ASSERT_EQ(r.status, 0) << err();
  // Pixel tests are in cel coordinates with the draw's flags: (3, 2) lands on the transparent
  // pixel, (0, 2) on colour 1, and (9, 0) lies outside the 4 × 3 cel, so it counts as clear.
  EXPECT_EQ(r.lastLine(), R"({"pixelTests": [1, 0, 1], "hitTests": [null, "object", "held:2", null]})");
  const auto raw = read("out.raw");
  // The raw frame holds one byte per pixel in rows of 512.
  ASSERT_EQ(raw.size(), 147456u);
  const ColorMap map = buildWorldColorMap(DisplayMode::Direct);
  auto at = [&](int x, int y) { return raw[size_t(y) * 512 + size_t(x)]; };
  // Values are compared through the world colour map, so a scene colour c appears as map.map[c].
  EXPECT_EQ(at(0, 0), map.map[230]);
  // The mirrored cel: its transparent top-left pixel shows at the top right.
  EXPECT_EQ(at(13, 22), map.map[230]);
  EXPECT_EQ(at(10, 22), map.map[50]);
  EXPECT_EQ(at(10, 20), map.map[70]);  // custom colour 0 as given, mirrored to the left
  // The object at (100, 50) minus origin (1, 0), its default custom colour 60.
  EXPECT_EQ(at(99, 51), map.map[50]);
  EXPECT_EQ(at(102, 50), map.map[60]);
  // Only the PNG's presence and a size above 8 bytes are checked here.
  EXPECT_GT(read("out.png").size(), 8u);

  // The raw frame turns into the same PNG.
  const ToolRun t = run("topng " + path("out.raw") + " " + path("again.png"));
  ASSERT_EQ(t.status, 0) << err();
  // Converting the raw frame must give the same PNG bytes the render wrote.
  EXPECT_EQ(read("again.png"), read("out.png"));
}

TEST_F(ImageToolTest, ClipLimitsTheDraws) {
  write("a.img", test::buildStoredImage(sceneImage()));
  // The clip covers the single pixel at x = 11, y = 20.
  write("scene.json", R"({"background": 2, "clip": {"top": 21, "left": 11, "bottom": 20, "right": 12},
    "draws": [{"image": ")" + path("a.img") + R"(", "cel": 0, "x": 10, "y": 20}]})");
  const ToolRun r = run("render " + path("scene.json") + " --raw " + path("out.raw"));
  ASSERT_EQ(r.status, 0) << err();
  // A scene with no probes still prints both result lists, empty.
  EXPECT_EQ(r.lastLine(), R"({"pixelTests": [], "hitTests": []})");
  const auto raw = read("out.raw");
  const ColorMap map = buildWorldColorMap(DisplayMode::Direct);
  size_t drawn = 0;
  for (uint8_t v : raw) drawn += v != map.map[2];
  // Exactly one byte of the frame differs from the background.
  EXPECT_EQ(drawn, 1u);
  EXPECT_EQ(raw[20 * 512 + 11], map.map[50]);
}

TEST_F(ImageToolTest, BadScenesAndImagesFail) {
  write("a.img", test::buildStoredImage(sceneImage()));
  auto broken = test::buildStoredImage(sceneImage());
  // Dropping the last 3 bytes is expected to make the image fail to load as malformed.
  broken.resize(broken.size() - 3);
  write("broken.img", broken);
  const std::string img = path("a.img");
  struct Case {
    const char* name;
    std::string scene;
    const char* message;
  } cases[] = {
      {"not JSON", "{\"draws\": [", "unexpected end"},
      {"missing image file", R"({"draws": [{"image": ")" + path("none.img") + R"(", "cel": 0, "x": 0, "y": 0}]})",
       "cannot open"},
      {"truncated image", R"({"draws": [{"image": ")" + path("broken.img") + R"(", "cel": 0, "x": 0, "y": 0}]})",
       "malformed image"},
      {"no such cel", R"({"draws": [{"image": ")" + img + R"(", "cel": 4, "x": 0, "y": 0}]})", "no cel 4"},
      {"background out of range", R"({"background": 239})", "background"},
      {"probe of a missing draw", R"({"pixelTests": [{"draw": 0, "x": 0, "y": 0}]})", "\"draw\""},
      {"hit test on a cel draw",
       R"({"draws": [{"image": ")" + img + R"(", "cel": 0, "x": 0, "y": 0}], "hitTests": [{"draw": 0, "x": 0, "y": 0}]})",
       "not an object draw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("scene.json", c.scene);
    const ToolRun r = run("render " + path("scene.json") + " --raw " + path("out.raw"));
    // Each bad scene or image ends with status 1 and a message naming the problem on standard
    // error.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(err().find(c.message), std::string::npos) << err();
  }
  // Without --raw, and for an unknown command, the tool exits with status 2 instead.
  EXPECT_EQ(run("render " + path("scene.json")).status, 2);
  EXPECT_EQ(run("bogus").status, 2);
  write("short.raw", std::vector<uint8_t>(100));
  // A 100-byte file is far short of a full frame, so topng fails with status 1.
  EXPECT_EQ(run("topng " + path("short.raw") + " " + path("x.png")).status, 1);
}

TEST_F(ImageToolTest, InfoShowsSectionsAndRecords) {
  ImageSpec spec = sceneImage();
  // One byte of padding puts the cel section off alignment, so it moves forward by 3 when
  // realigned.
  spec.padBefore[4] = 1;  // the cel section moves up by 3 in the realignment
  spec.chores.push_back({"wave", "", "up", 0, {{1, 0, 0, 0, 0, 0}}});
  spec.choreStates.push_back({"up", 0, {{"up", "wave", 0}}});
  const auto stored = test::buildStoredImage(spec);
  write("a.img", stored);
  const ToolRun r = run("info " + path("a.img"));
  ASSERT_EQ(r.status, 0) << err();
  const uint32_t cels = test::storedU32(stored, 16);
  // The cel section line shows its stored offset, an arrow, and the realigned offset 3 bytes
  // later.
  EXPECT_NE(r.out.find("4 cels            " + std::to_string(cels) + " -> " + std::to_string(cels + 3)),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("cel 0 raw 4x3"), std::string::npos);
  EXPECT_NE(r.out.find("pose 0 4x3 origin (1,0): cel0@(0,0) slot2@(3,1)"), std::string::npos);
  EXPECT_NE(r.out.find("chore 0 \"wave\""), std::string::npos);
  EXPECT_NE(r.out.find("chore state 0 \"up\": \"up\"->\"wave\"(0)"), std::string::npos);
}

}  // namespace
}  // namespace mw
