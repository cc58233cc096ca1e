// The demo art kept in the repository is what the generator draws: running it again gives the
// same pictures and descriptions, so the art can always be rebuilt from the code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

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

}  // namespace
}  // namespace mw
