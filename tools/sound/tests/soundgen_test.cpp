// The demo world's sounds are what merewyn-soundgen makes: running it again gives the same bytes,
// so the sounds can always be rebuilt from the code. Each one is a sound the client plays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/bytes.h"
#include "sound/aiff.h"

namespace mw {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SoundGenerator, RepositorySoundsAreWhatTheGeneratorMakes) {
  const fs::path out = fs::temp_directory_path() / ("soundgen_" + std::to_string(::getpid()));
  fs::remove_all(out);
  const std::string cmd = std::string(MEREWYN_SOUNDGEN_BIN) + " " + out.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const fs::path kept = fs::path(MEREWYN_DEMO_WORLD) / "sounds";
  for (const char* name : {"chime.aiff", "door.aiff", "footstep.aiff"}) {
    const std::vector<uint8_t> fresh = readBytes(out / name);
    ASSERT_FALSE(fresh.empty()) << name;
    EXPECT_TRUE(fresh == readBytes(kept / name)) << name << " differs: run merewyn-soundgen world/demo/sounds";
  }
  fs::remove_all(out);
}

TEST(SoundGenerator, EverySoundIsEightBitMonoAt11025) {
  const fs::path kept = fs::path(MEREWYN_DEMO_WORLD) / "sounds";
  for (const char* name : {"chime.aiff", "door.aiff", "footstep.aiff"}) {
    const std::vector<uint8_t> bytes = readBytes(kept / name);
    std::span<const uint8_t> samples;
    ASSERT_EQ(aiffParse(bytes, &samples), AIFF_OK) << name;
    // Between a tenth of a second and a second, and not silent.
    EXPECT_GE(samples.size(), size_t(1102)) << name;
    EXPECT_LE(samples.size(), size_t(11025)) << name;
    int peak = 0;
    for (uint8_t s : samples) peak = std::max(peak, std::abs(int(int8_t(s))));
    EXPECT_GT(peak, 40) << name;
    // What other players read from "COMM": 1 channel, the frame count, 8 bits, 11025 per second.
    const std::optional<AiffChunk> comm = aiffFindChunk(bytes, AIFF_COMM_ID);
    ASSERT_TRUE(comm.has_value()) << name;
    ASSERT_EQ(comm->storedSize, 18u) << name;
    ByteReader r(bytes.data() + comm->dataOffset, comm->presentSize);
    EXPECT_EQ(r.u16be(), 1) << name;
    EXPECT_EQ(r.u32be(), samples.size()) << name;
    EXPECT_EQ(r.u16be(), 8) << name;
    const uint16_t exponent = r.u16be();
    const uint32_t mantissa = r.u32be();
    ASSERT_TRUE(r.ok()) << name;
    EXPECT_EQ(mantissa >> (31 - (exponent - 16383)), 11025u) << name;
    // The form size counts every byte after it: no trailing pad byte, nothing missing.
    ByteReader head(bytes.data(), bytes.size());
    head.skip(4);
    EXPECT_EQ(head.u32be(), bytes.size() - 8) << name;
  }
}

}  // namespace
}  // namespace mw
