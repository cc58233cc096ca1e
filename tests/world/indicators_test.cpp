/*
 * Tests parseExitList, which turns a list text into four exit numbers. It runs once on the text a
 * script reads from the region record through @obj 0, and once on a set of loosely formed texts.
 */
#include "world/indicators.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/log.h"
#include "core/timer.h"
#include "script/script_host.h"
#include "script/struct_commands.h"
#include "wire/cutesi.h"
#include "wire/struct_heap.h"

using namespace mw;

namespace {

// The region object as `@obj 0` sees it: a record with a four-element exit array.
class RegionRecord : public StructObjectSource {
 public:
  // Six 16-bit fields in 12 bytes: classNumber 20, exits 1 0 7 -1 and orientation 3, copied in the
  // host's byte order.
  RegionRecord() : desc(parseStructDefinition("bu2 classNumber; bi2 validExits,4; bi2 orientation;;")) {
    int16_t values[6] = {20, 1, 0, 7, -1, 3};
    std::memcpy(block, values, sizeof values);
  }
  // Only noid 0 exists; the empty deleter leaves the description owned by desc.
  bool objectRecord(uint16_t noid, uint8_t** data, uint32_t* size, StructDescription* d) override {
    if (noid != 0) return false;
    *data = block;
    *size = sizeof block;
    *d = StructDescription(desc.get(), [](const Cutesi*) {});
    return true;
  }
  std::unique_ptr<Cutesi> desc;
  uint8_t block[12];
};

}  // namespace

TEST(Indicators, ExitListOfTheRegionObjectReadsBack) {
  Log log;
  uint32_t now = 1;
  Timers timers(&log);
  timersInit(timers, [&] { return now; });
  StructHeap heap;
  ScriptHost host(log, timers);
  StructCommands structs(host, heap);
  RegionRecord record;
  ASSERT_TRUE(record.desc);
  structs.setObjectSource(&record);
  std::string text;
  ASSERT_EQ(host.runScript("@obj 0 validExits", false, &text), 0) << text;
  EXPECT_EQ(text, "{1 0 7 -1}");
  EXPECT_EQ(parseExitList(text), (std::array<int, 4>{1, 0, 7, -1}));
}

// Missing or non-numeric entries read as 0, entries past the fourth are ignored, and 0x10 reads as
// 16.
TEST(Indicators, ExitListsAreReadLeniently) {
  struct Case {
    const char* text;
    std::array<int, 4> want;
  } cases[] = {
      {"{1 2 3 4}", {1, 2, 3, 4}},
      {"  { 5   6\t7 8 }  ", {5, 6, 7, 8}},
      {"1 2", {1, 2, 0, 0}},
      {"{1 x 3 4}", {1, 0, 3, 4}},
      {"", {0, 0, 0, 0}},
      {"{0x10 2 3 4 5 6}", {16, 2, 3, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseExitList(c.text), c.want) << c.text;
}
