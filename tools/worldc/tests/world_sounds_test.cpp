/*
 * Checks that sound entries compile into resources holding a two-byte zero prefix followed by the
 * AIFF file byte for byte, first with the demo world's own sounds and then with hand-built AIFF
 * files. The fixture gives each test a copy of the demo world in its own temporary directory; a
 * test writes a sound file there, appends a manifest line and compiles the copy. The helpers build
 * AIFF containers big-endian: a chunk is an id, a 32-bit size and the data, and a form wraps
 * chunks behind a magic and a size. A failing entry must yield exactly one error naming its
 * manifest line, and no resources.
 */
#include "worldc/world_sounds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "sound/aiff.h"
#include "worldc/world_compiler.h"

namespace mw::worldc {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Linear search returning the first resource with that id, or nullptr, which callers assert on
// before dereferencing.
const WorldResource* find(const std::vector<WorldResource>& all, uint32_t id) {
  for (const WorldResource& r : all)
    if (r.id == id) return &r;
  return nullptr;
}

// The demo world's sounds: the prefix the client skips, then the file as it is, and from byte 2
// on a sound the client's reader finds samples in.
TEST(WorldSounds, DemoSoundsAreStoredBehindTheTwoBytePrefix) {
  const CompileResult r = compileWorld(MEREWYN_DEMO_WORLD);
  ASSERT_TRUE(r.ok) << ::testing::PrintToString(r.errors);
  struct Expected {
    uint32_t number;
    uint32_t version;
    const char* file;
  } sounds[] = {{74, 600, "sounds/chime.aiff"}, {10, 601, "sounds/door.aiff"}, {11, 602, "sounds/footstep.aiff"}};
  for (const Expected& e : sounds) {
    // A sound numbered N is expected at id 0x00030000 plus N; chime, number 74, gives 0x0003004A.
    const WorldResource* res = find(r.resources, 0x00030000u + e.number);
    ASSERT_NE(res, nullptr) << e.file;
    EXPECT_EQ(res->version, e.version) << e.file;
    const std::string file = readFile(fs::path(MEREWYN_DEMO_WORLD) / e.file);
    ASSERT_EQ(res->bytes.size(), file.size() + SOUND_PREFIX_SIZE) << e.file;
    EXPECT_EQ(res->bytes[0], 0) << e.file;
    EXPECT_EQ(res->bytes[1], 0) << e.file;
    // Each char is converted to uint8_t before comparing, so bytes above 0x7F match whatever the
    // signedness of char.
    EXPECT_TRUE(std::equal(file.begin(), file.end(), res->bytes.begin() + SOUND_PREFIX_SIZE,
                           [](char a, uint8_t b) { return uint8_t(a) == b; }))
        << e.file;
    // Only the bytes after the prefix are handed to the AIFF reader; more than 1000 samples shows
    // real audio was found.
    const auto samples = aiffSamples(std::span<const uint8_t>(res->bytes).subspan(SOUND_PREFIX_SIZE));
    ASSERT_TRUE(samples.has_value()) << e.file;
    EXPECT_GT(samples->size(), 1000u) << e.file;
  }
}

void put32(std::string& s, uint32_t v) {
  // Big-endian: 300 (0x12C) becomes the bytes 00 00 01 2C.
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(char(v >> shift));
}

// No pad byte is added after odd-sized data, which the odd-chunk test depends on.
std::string chunk(const std::string& id, const std::string& data) {
  std::string s = id;
  put32(s, uint32_t(data.size()));
  return s + data;
}

std::string form(const std::string& chunks, const std::string& magic = "FORM") {
  std::string s = magic;
  // The size counts the four-byte "AIFF" type as well as the chunks; the magic can be swapped for
  // "RIFF" to build a non-form file.
  put32(s, uint32_t(4 + chunks.size()));
  return s + "AIFF" + chunks;
}

const std::string COMM = chunk("COMM", std::string(18, '\0'));
// The SSND data is eight zero bytes and then three sample bytes; the "no samples" case keeps the
// eight bytes and drops the three.
const std::string SSND = chunk("SSND", std::string(8, '\0') + "\x01\x02\x03");

class WorldSoundEntries : public ::testing::Test {
 public:
  void SetUp() override { fresh(); }
  // A fresh copy of the demo world.
  void fresh() {
    // The process id and test name make the directory unique, and remove_all clears anything left
    // by an earlier run.
    dir_ = fs::temp_directory_path() / ("worldc_snd_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // fresh() can be called again within a test, which the fault loop does so that each case
    // starts from an unchanged manifest.
    fs::copy(MEREWYN_DEMO_WORLD, dir_, fs::copy_options::recursive);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& rel, const std::string& content) {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel, std::ios::binary | std::ios::trunc) << content;
  }
  // Appends a manifest line and gives its line number.
  int append(const std::string& line) {
    std::string all = readFile(dir_ / WORLD_MANIFEST);
    if (!all.empty() && all.back() != '\n') all += '\n';
    const int n = int(std::count(all.begin(), all.end(), '\n')) + 1;
    write(WORLD_MANIFEST, all + line + "\n");
    return n;
  }
  fs::path dir_;
};

TEST_F(WorldSoundEntries, OddChunksAreStoredAsTheyAre) {
  // Chunk sizes count as stored: an odd-sized chunk with no pad byte is what the client reads.
  const std::string file = form(chunk("NAME", "abc") + COMM + SSND);
  write("sounds/odd.aiff", file);
  append("sound 300 900 sounds/odd.aiff");
  const CompileResult r = compileWorld(dir_.string());
  ASSERT_TRUE(r.ok) << ::testing::PrintToString(r.errors);
  // 0x00030000 plus 300 (0x12C).
  const WorldResource* res = find(r.resources, 0x0003012C);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(std::string(res->bytes.begin(), res->bytes.end()), std::string(2, '\0') + file);
}

TEST_F(WorldSoundEntries, FaultsNameTheManifestLine) {
  struct Case {
    const char* name;
    std::string file;  // written as sounds/bad.aiff
    std::string entry;
    std::string text;
  } cases[] = {
      {"not a form", form(COMM + SSND, "RIFF"), "sound 300 900 sounds/bad.aiff", "does not begin with \"FORM\""},
      {"no COMM", form(SSND), "sound 300 900 sounds/bad.aiff", "has no \"COMM\" chunk"},
      {"no SSND", form(COMM), "sound 300 900 sounds/bad.aiff", "has no \"SSND\" chunk"},
      {"a pad byte hides the chunks", form(chunk("NAME", "abc") + '\0' + COMM + SSND),
       "sound 300 900 sounds/bad.aiff", "has no \"COMM\" chunk"},
      {"no samples", form(COMM + chunk("SSND", std::string(8, '\0'))), "sound 300 900 sounds/bad.aiff",
       "has no samples"},
      {"usage", form(COMM + SSND), "sound 300 900", "usage: sound NUMBER VERSION FILE"},
      {"missing file", form(COMM + SSND), "sound 300 900 sounds/none.aiff", "cannot read"},
      {"number out of range", form(COMM + SSND), "sound 70000 900 sounds/bad.aiff", "number \"70000\""},
      {"id defined twice", form(COMM + SSND), "sound 74 900 sounds/bad.aiff", "is already defined at"},
  };
  // Case "a pad byte hides the chunks": the compiler reads chunk sizes as stored, so the extra
  // byte shifts every following chunk header and COMM is not found. Number 74 collides with the
  // demo's chime, and 70000 is above 65535.
  for (const Case& c : cases) {
    fresh();
    write("sounds/bad.aiff", c.file);
    const int line = append(c.entry);
    const CompileResult r = compileWorld(dir_.string());
    EXPECT_FALSE(r.ok) << c.name;
    ASSERT_EQ(r.errors.size(), 1u) << c.name << ": " << ::testing::PrintToString(r.errors);
    EXPECT_THAT(r.errors[0], HasSubstr("world.manifest:" + std::to_string(line) + ": ")) << c.name;
    EXPECT_THAT(r.errors[0], HasSubstr(c.text)) << c.name;
    EXPECT_TRUE(r.resources.empty()) << c.name;
  }
}

}  // namespace
}  // namespace mw::worldc
