#include "sound/aiff.h"

#include <gtest/gtest.h>

#include <vector>

#include "sound_bytes.h"

namespace mw {
namespace {

using namespace soundtest;

std::vector<uint8_t> samplesOf(const std::vector<uint8_t>& stored, AiffStatus* status) {
  std::span<const uint8_t> s;
  *status = aiffParse(stored, &s);
  return {s.begin(), s.end()};
}

TEST(AiffParse, Table) {
  const std::vector<uint8_t> four = {0x00, 0x7F, 0x80, 0xFF};
  struct Case {
    const char* name;
    std::vector<uint8_t> stored;
    AiffStatus status;
    std::vector<uint8_t> samples;
  } cases[] = {
      {"plain sound", form({comm(), ssnd(four)}), AIFF_OK, four},
      {"samples before the description", form({ssnd(four), comm()}), AIFF_OK, four},
      {"other chunks are stepped over", form({{"NAME", {'a', 'b'}}, comm(), {"ANNO", {}}, ssnd(four)}), AIFF_OK,
       four},
      {"not a form", form({comm(), ssnd(four)}, -1, "RIFF"), AIFF_NOT_FORM, {}},
      {"no COMM", form({ssnd(four)}), AIFF_NO_COMM, {}},
      {"no SSND", form({comm()}), AIFF_NO_SSND, {}},
      {"SSND of size 8 holds nothing", form({comm(), ssnd({})}), AIFF_OK, {}},
      {"SSND shorter than its header holds nothing", form({comm(), {"SSND", {0, 0, 0, 0}}}), AIFF_OK, {}},
      // Sizes as stored: a chunk of odd size is followed at once by the next chunk.
      {"odd size, no pad byte", form({{"NAME", {'a', 'b', 'c'}}, comm(), ssnd(four)}), AIFF_OK, four},
      // A writer that pads odd chunks puts the next id one byte later than the walk looks.
      {"a pad byte throws the walk off", form({{"NAME", {'a', 'b', 'c', 0}, 3}, comm(), ssnd(four)}), AIFF_NO_COMM,
       {}},
      // The form size limits stepping over chunks; the id of the chunk reached is still compared.
      {"form ends exactly before SSND", form({comm(), ssnd(four)}, 4 + 26), AIFF_OK, four},
      {"form ends inside COMM", form({comm(), ssnd(four)}, 4 + 25), AIFF_NO_SSND, {}},
      {"form size below 4", form({comm(), ssnd(four)}, 0), AIFF_NO_SSND, {}},
      // A form size beyond the data: the walk ends at the data's end.
      {"form size beyond the data", form({comm()}, 0x7FFFFFFF), AIFF_NO_SSND, {}},
      {"chunk size beyond the data", form({{"NAME", {1, 2}, 0xFFFFFFF0}, comm(), ssnd(four)}, 0xFFFFFFFF),
       AIFF_NO_COMM, {}},
      // An SSND size that runs past the data gives only the samples that are there.
      {"SSND cut short", form({comm(), {"SSND", {0, 0, 0, 0, 0, 0, 0, 0, 9, 8}, 1000}}), AIFF_OK, {9, 8}},
      {"only the header", {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I'}, AIFF_NO_COMM, {}},
      {"empty", {}, AIFF_NOT_FORM, {}},
  };
  for (const Case& c : cases) {
    AiffStatus status = AIFF_OK;
    const std::vector<uint8_t> samples = samplesOf(c.stored, &status);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(samples, c.samples) << c.name;
    EXPECT_EQ(aiffSamples(c.stored).has_value(), c.status == AIFF_OK) << c.name;
  }
}

TEST(AiffParse, ChunkWhereItIs) {
  const std::vector<uint8_t> stored = form({{"NAME", {'a', 'b', 'c'}}, comm(), ssnd({5, 6})});
  const std::optional<AiffChunk> c = aiffFindChunk(stored, AIFF_SSND_ID);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->dataOffset, 12u + 8 + 3 + 8 + 18 + 8);
  EXPECT_EQ(c->storedSize, 10u);
  EXPECT_EQ(c->presentSize, 10u);
}

}  // namespace
}  // namespace mw
