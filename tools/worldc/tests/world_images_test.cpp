/*
 * Builds the demo world and checks its stored images two ways: the compiler's own decoder and the
 * client's imageCook must agree on every record count for each demo image. A few images are then
 * checked against the values their descriptions and art should give. The WorldImageErrors fixture
 * copies the demo world into a per-process temporary directory and appends bad image lines to its
 * manifest. Each fault must be reported with a file-and-line prefix inside that copy.
 */
#include "worldc/world_images.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "art/image_preview.h"
#include "gfx/image.h"
#include "worldc/world_compiler.h"

namespace mw::worldc {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Linear search by resource id. Returns nullptr when no resource has that id, which the callers
// assert against.
const WorldResource* find(const std::vector<WorldResource>& all, uint32_t id) {
  for (const WorldResource& r : all)
    if (r.id == id) return &r;
  return nullptr;
}

// The demo world's images are built from its descriptions and art, and read back as stored.
TEST(WorldImages, DemoImagesReadBack) {
  // MEREWYN_DEMO_WORLD is a path to the demo world's source directory, supplied to the build.
  CompileResult r = compileWorld(MEREWYN_DEMO_WORLD);
  ASSERT_TRUE(r.ok) << ::testing::PrintToString(r.errors);
  std::map<uint32_t, DecodedImage> images;
  for (uint32_t n : {5u, 10u, 11u, 12u, 13u, 14u, 15u, 16u}) {
    const WorldResource* res = find(r.resources, resourceId(RT_IMAGE, n));
    ASSERT_NE(res, nullptr) << n;
    // images[n] is default-constructed by operator[] and then filled in by decodeStoredImage.
    ASSERT_EQ(decodeStoredImage(res->bytes, images[n]), SIMG_OK) << n;
    EXPECT_FALSE(images[n].cels.empty()) << n;
    EXPECT_FALSE(images[n].choreStateNames.empty()) << n;
    // The client's own cooking takes it and finds the same records.
    ImageSetPtr cooked;
    ASSERT_EQ(imageCook(res->bytes.data(), res->bytes.size(), &cooked, nullptr), IMAGE_OK) << n;
    EXPECT_EQ(cooked->celCount, images[n].cels.size()) << n;
    EXPECT_EQ(cooked->poseCount, images[n].poses.size()) << n;
    EXPECT_EQ(cooked->viewCount, images[n].views.size()) << n;
    EXPECT_EQ(cooked->stateCount, images[n].states.size()) << n;
    EXPECT_EQ(cooked->choreCount, images[n].chores.size()) << n;
    EXPECT_EQ(cooked->choreStateCount, images[n].choreStateNames.size()) << n;
  }
  // The backdrop covers the view from its bottom-left corner.
  const DecodedImage& plaza = images[10];
  // A single 512x288 cel posed at origin (0, 0).
  ASSERT_EQ(plaza.cels.size(), 1u);
  EXPECT_EQ(plaza.cels[0].width, 512);
  EXPECT_EQ(plaza.cels[0].height, 288);
  ASSERT_EQ(plaza.poses.size(), 1u);
  EXPECT_EQ(plaza.poses[0].originX, 0);
  EXPECT_EQ(plaza.poses[0].originY, 0);
  // The avatar: custom colours with defaults, a hand and a head slot, and its chore states.
  const DecodedImage& avatar = images[11];
  EXPECT_EQ(avatar.choreStateNames, (std::vector<std::string>{"stand", "happy", "sad", "angry"}));
  EXPECT_EQ(avatar.slotFlags[0], 4u);
  EXPECT_EQ(avatar.slotFlags[1], 6u);
  // at() throws if fewer than nine defaults are stored, so a short table fails the test instead of
  // reading past the end.
  for (int k = 0; k <= 8; ++k) EXPECT_GE(avatar.defaultColors.at(size_t(k)), 2) << k;
  bool customUsed = false;
  // Any colour-map entry at 239 or above counts as use of a custom colour.
  for (uint8_t w : avatar.colorMap) customUsed = customUsed || w >= 239;
  EXPECT_TRUE(customUsed);
  for (const DecodedPose& p : avatar.poses) {
    int slots = 0;
    // Each pose must carry exactly two entries with flag 0x8000, one for each of the two slots.
    for (const DecodedPoseEntry& e : p.entries) slots += (e.flags & 0x8000) ? 1 : 0;
    EXPECT_EQ(slots, 2);
  }
}

class WorldImageErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    // Naming the directory after the process id lets concurrent test processes each get their own
    // copy; remove_all clears anything left by an earlier run with the same id.
    dir_ = fs::temp_directory_path() / ("worldc_img_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::copy(MEREWYN_DEMO_WORLD, dir_, fs::copy_options::recursive);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Returns the manifest line number the appended text will get: the newline count plus one. For
  // example, a 20-line manifest ending in a newline holds 20 newlines, so the new line is 21. This
  // assumes the file ends with a newline.
  int append(const std::string& line) {
    std::ifstream in(dir_ / WORLD_MANIFEST);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string all = ss.str();
    int n = int(std::count(all.begin(), all.end(), '\n')) + 1;
    std::ofstream(dir_ / WORLD_MANIFEST, std::ios::app) << line << "\n";
    return n;
  }
  // Prefix match (rfind at position 0): the error must begin with the copied world's path, the
  // file named in want, and the rest of want.
  bool reported(const CompileResult& r, const std::string& want) {
    for (const std::string& e : r.errors)
      if (e.rfind(dir_.generic_string() + "/" + want, 0) == 0) return true;
    return false;
  }
  fs::path dir_;
};

TEST_F(WorldImageErrors, ImageEntriesReportTheirFaults) {
  std::ofstream(dir_ / "images/broken.desc") << "image broken\ncel a ../art/props.png\npose p b\n";
  std::ofstream(dir_ / "images/escape.desc") << "cel a ../../outside.png\n";
  // The trailing "extra" token breaks the four-field usage.
  int usage = append("image 40 600 images/broken.desc extra");
  append("image 41 601 images/broken.desc");
  append("image 42 602 images/escape.desc");
  int missing = append("image 43 603 images/none.desc");
  // Number 5 is already used by a demo image, so this is a duplicate id.
  int clash = append("image 5 604 images/sign.desc");
  CompileResult r = compileWorld(dir_.string());
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(reported(r, "world.manifest:" + std::to_string(usage) + ": usage: image NUMBER VERSION FILE"))
      << ::testing::PrintToString(r.errors);
  EXPECT_TRUE(reported(r, "images/broken.desc:3: no cel \"b\"")) << ::testing::PrintToString(r.errors);
  EXPECT_TRUE(reported(r, "images/escape.desc:1: art file \"../../outside.png\" lies outside"))
      << ::testing::PrintToString(r.errors);
  EXPECT_TRUE(reported(r, "world.manifest:" + std::to_string(missing) + ": cannot read"))
      << ::testing::PrintToString(r.errors);
  EXPECT_TRUE(reported(r, "world.manifest:" + std::to_string(clash) + ": resource 0x00020005 is already defined"))
      << ::testing::PrintToString(r.errors);
}

}  // namespace
}  // namespace mw::worldc
