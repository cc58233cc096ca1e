/*
 * Compiles the demo world into a WorldPack and uses the compiler's ObjectPacker to pack region
 * objects and single objects. The results are read back with the client's struct machinery:
 * recvStruct, lookupField and fieldText. Instance descriptions come from the pack as
 * NUL-terminated text parsed into Cutesi objects. Field values are compared as text or read at
 * fixed offsets within the unpacked block. The last test checks that readRegionObjects reports
 * each bad line of a region file by its line number.
 */
#include "worldc/world_objects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <utility>

#include "core/bytes.h"
#include "wire/cutesi.h"
#include "wire/struct.h"
#include "wire/struct_heap.h"
#include "wire/struct_text.h"
#include "worldc/world_compiler.h"

namespace mw::worldc {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class DemoObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    CompileResult r = compileWorld(MEREWYN_DEMO_WORLD);
    ASSERT_TRUE(r.ok) << ::testing::PrintToString(r.errors);
    // Loading from the compiled resources applies the same table checks as encoding a pack.
    auto load = WorldPack::fromResources(r.resources);
    ASSERT_EQ(load.result, WP_OK);
    pack_ = std::move(load.pack);
  }
  // The stored description is text, possibly followed by a NUL; only the part before the first NUL
  // is parsed.
  std::unique_ptr<Cutesi> desc(uint32_t id) {
    std::string t(pack_.find(id)->bytes.begin(), pack_.find(id)->bytes.end());
    return parseStructDefinition(t.substr(0, t.find('\0')));
  }
  // The text of a field of a record unpacked as the client does.
  std::string field(const Cutesi& c, std::vector<uint8_t>& block, const char* name) {
    // Wraps the block in a growable instance backed by heap_, so fields that live on the heap
    // resolve as they do in the client.
    StructInstance inst = StructInstance::growable(&c, &heap_, block);
    FieldAddress a;
    std::string out;
    // Both a missing field and a failed conversion yield "?", so a mismatch shows up in the
    // assertion message instead of ending the test.
    if (lookupField(ReportTarget(), inst, name, a) != 0 || fieldText(ReportTarget(), inst, a, out) != 0)
      return "?";
    return out;
  }

  WorldPack pack_;
  // Shared by every unpacked record in a test; records are released with structFree before the
  // test ends.
  StructHeap heap_;
};

TEST_F(DemoObjects, TheDemoRegionPacksIntoAContentsVectorTheClientUnpacks) {
  RegionObjects region = readRegionObjects(std::string(MEREWYN_DEMO_WORLD) + "/region.objects");
  ASSERT_TRUE(region.ok) << ::testing::PrintToString(region.errors);
  ASSERT_GE(region.objects.size(), 3u);
  ObjectPacker packer(pack_);
  std::vector<uint8_t> cv;
  std::string error;
  ASSERT_EQ(packer.contentsVector(region.objects, cv, error), 0) << error;

  // Walk it the way the client does: size, then the object, which starts with its class.
  // Each class's instance description (struct 256 + the class's place in the demo's list).
  std::map<uint16_t, std::unique_ptr<Cutesi>> descs;
  const std::pair<uint16_t, uint32_t> classStructs[] = {
      {20, 0x000A0100}, {21, 0x000A0101}, {30, 0x000A0102}, {31, 0x000A0103}, {32, 0x000A0104},
      {39, 0x000A0103}};  // the elevator is laid out as a thing
  for (const auto& [cls, id] : classStructs) descs[cls] = desc(id);
  const Cutesi* regionDesc = descs[20].get();
  const Cutesi* signDesc = descs[30].get();
  ByteReader in(cv);
  std::vector<std::vector<uint8_t>> records;
  while (!in.atEnd()) {
    // Each entry is a big-endian u16 length followed by that many bytes. A short read clears
    // in.ok(), which the assertion catches.
    uint16_t size = in.u16be();
    auto bytes = in.bytes(size);
    ASSERT_TRUE(in.ok());
    ByteReader obj(bytes);
    uint16_t cls = obj.u16be();
    ASSERT_TRUE(descs.count(cls)) << "class " << cls;
    const Cutesi* c = descs[cls].get();
    std::vector<uint8_t> block;
    ASSERT_EQ(recvStruct(ReportTarget(), c, bytes.data(), bytes.size(), heap_, block), 0);
    // The unpacked block keeps the class number in its first two bytes.
    EXPECT_EQ(loadU16(block.data()), cls);
    records.push_back(std::move(block));
  }
  ASSERT_EQ(records.size(), region.objects.size());
  EXPECT_EQ(field(*regionDesc, records[0], "name"), "Demo Plaza");
  // Offset 60 holds the noid in every record checked here.
  EXPECT_EQ(loadU16(records[0].data() + 60), 0) << "the region object is noid 0";
  EXPECT_EQ(field(*regionDesc, records[0], "horizon"), "256");
  EXPECT_EQ(field(*regionDesc, records[0], "validExits"), "{0 1 0 1}");
  EXPECT_EQ(loadU16(records[1].data() + 60), 5);
  EXPECT_EQ(loadU16(records[1].data() + 64), 120) << "x";
  EXPECT_EQ(loadU16(records[1].data() + 138), 0xFFFF) << "no chore state";
  EXPECT_EQ(field(*signDesc, records[1], "signText"), "Poke me to ask the server something.");
  // The plaza's backdrop is a background object (display flags bit 2) showing image 10 at (0, 0).
  bool backdrop = false;
  for (auto& r : records)
    if (loadU32(r.data() + 56) & 4) backdrop = loadU16(r.data() + 116) == 10 && loadU16(r.data() + 64) == 0;
  EXPECT_TRUE(backdrop);
  for (auto& r : records) {
    // Frees heap data owned by each record using its own class's description. An empty record has
    // no class to read, so class 20's description is used instead.
    StructInstance inst = StructInstance::growable(descs[r.size() ? loadU16(r.data()) : 20].get(), &heap_, r);
    structFree(ReportTarget(), inst, true);
  }
}

TEST_F(DemoObjects, AnAvatarIsPackedWithTheNameAndNoidTheServerGives) {
  ObjectPacker packer(pack_);
  std::vector<uint8_t> out;
  std::string error;
  // Class 21 is the avatar. Its description is struct 0x000A0101, which desc reads below, and the
  // given noid 100 must land at offset 60.
  ASSERT_EQ(packer.pack(21, {{"noid", "100"}, {"name", "Alice"}, {"mood", "2"}}, out, error), 0) << error;
  auto avatarDesc = desc(0x000A0101);
  std::vector<uint8_t> block;
  ASSERT_EQ(recvStruct(ReportTarget(), avatarDesc.get(), out.data(), out.size(), heap_, block), 0);
  EXPECT_EQ(field(*avatarDesc, block, "name"), "Alice");
  EXPECT_EQ(field(*avatarDesc, block, "mood"), "2");
  EXPECT_EQ(loadU16(block.data() + 60), 100);
}

TEST_F(DemoObjects, PackingRefusesWhatTheWorldDoesNotDescribe) {
  ObjectPacker packer(pack_);
  std::vector<uint8_t> out;
  std::string error;
  // Each refusal returns 1 and describes the fault in error.
  EXPECT_EQ(packer.pack(99, {}, out, error), 1);
  EXPECT_THAT(error, HasSubstr("class 99 is not in the world"));
  EXPECT_EQ(packer.pack(30, {{"colour", "3"}}, out, error), 1);
  EXPECT_THAT(error, HasSubstr("cannot set colour"));
  // The demo region stores four exits ("{0 1 0 1}"), so a five-element value cannot be set.
  EXPECT_EQ(packer.pack(20, {{"validExits", "{1 2 3 4 5}"}}, out, error), 1);
  EXPECT_THAT(error, HasSubstr("cannot set validExits"));
  // Failed packs leave no partial output behind.
  EXPECT_TRUE(out.empty());
}

TEST(RegionObjectFile, ErrorsNameTheLine) {
  fs::path p = fs::temp_directory_path() / ("worldc_region_" + std::to_string(::getpid()) + ".objects");
  std::ofstream(p) << "# comment\n"
                      "object 30 noid 5\n"
                      "thing 30 noid 6\n"
                      "object 70000 noid 7\n"
                      "object 30 noid\n"
                      "object 30 name {unbalanced\n";
  RegionObjects r = readRegionObjects(p.string());
  fs::remove(p);
  EXPECT_FALSE(r.ok);
  // The good line is kept even though the file as a whole fails.
  ASSERT_EQ(r.objects.size(), 1u);
  EXPECT_EQ(r.objects[0].line, 2);
  ASSERT_EQ(r.errors.size(), 4u);
  EXPECT_THAT(r.errors[0], HasSubstr(":3: usage: object CLASS"));
  EXPECT_THAT(r.errors[1], HasSubstr(":4: class \"70000\""));
  EXPECT_THAT(r.errors[2], HasSubstr(":5: usage: object CLASS"));
  EXPECT_THAT(r.errors[3], HasSubstr(":6: unbalanced"));
  EXPECT_THAT(readRegionObjects("/nonexistent/region.objects").errors.at(0), HasSubstr("cannot read"));
}

}  // namespace
}  // namespace mw::worldc
