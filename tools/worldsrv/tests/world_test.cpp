// The served world without sockets: chunking, the rules file, the region notice and the checks
// that refuse a world at load.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/compress.h"
#include "wire/struct.h"
#include "wire/struct_text.h"
#include "worldc/world_compiler.h"
#include "worldsrv/served_world.h"
#include "worldsrv/world_messages.h"
#include "worldsrv/world_rules.h"

namespace mw::worldsrv {
namespace {

// Compiles the demo world directory and loads its resources into a pack. It uses EXPECT rather
// than ASSERT because gtest's ASSERT macros cannot return from a function with a value, so a
// failure is recorded and the pack is still returned.
worldc::WorldPack demoPack() {
  worldc::CompileResult compiled = worldc::compileWorld(MEREWYN_DEMO_WORLD);
  EXPECT_TRUE(compiled.ok);
  worldc::WorldPack::Load load = worldc::WorldPack::fromResources(std::move(compiled.resources));
  EXPECT_EQ(load.result, worldc::WP_OK);
  return std::move(load.pack);
}

// Reads the demo region's object list. On a failed read it records the failure and returns
// whatever objects the result holds.
std::vector<worldc::ObjectSpec> demoRegion() {
  worldc::RegionObjects r = worldc::readRegionObjects(std::string(MEREWYN_DEMO_WORLD) + "/region.objects");
  EXPECT_TRUE(r.ok);
  return r.objects;
}

// On a parse failure the first error message is shown, or an empty string when the error list is
// empty.
WorldRules rulesFrom(const std::string& text) {
  WorldRules rules;
  std::vector<std::string> errors;
  EXPECT_TRUE(parseWorldRules(text, "test.rules", rules, errors)) << (errors.empty() ? "" : errors[0]);
  return rules;
}

// A field of a packed object read back through its class's instance description.
std::string objectField(const worldc::WorldPack& pack, uint32_t structNumber, const std::vector<uint8_t>& packed,
                        const std::string& name) {
  // Finds the class's instance description, unpacks the packed bytes into a block with recvStruct,
  // looks the field up by name and formats it as text. It returns "?" when the description is
  // absent, does not parse, the bytes do not unpack, or the field is unknown.
  const worldc::WorldResource* r = pack.find(worldc::resourceId(worldc::RT_STRUCT_DESC, structNumber));
  if (!r) return "?";
  std::string text(r->bytes.begin(), r->bytes.end());
  // The description resource ends at its first NUL, so only the text before it is parsed.
  std::unique_ptr<Cutesi> desc = parseStructDefinition(text.substr(0, text.find('\0')));
  StructHeap heap;
  std::vector<uint8_t> block;
  if (!desc || recvStruct(ReportTarget(), desc.get(), packed.data(), packed.size(), heap, block) != 0) return "?";
  StructInstance inst = StructInstance::growable(desc.get(), &heap, block);
  FieldAddress at;
  std::string value = "?";
  if (lookupField(ReportTarget(), inst, name, at) == 0) fieldText(ReportTarget(), inst, at, value);
  structFree(ReportTarget(), inst, true);
  return value;
}

// Each span is offset, length and fullSize. A resource that fits one chunk gets fullSize equal to
// its length; otherwise the first chunk carries the whole size, middle chunks carry
// UPDATE_MIDDLE_CHUNK and the last carries 0. For example, 16384 bytes in chunks of 5000 gives
// 5000, 5000, 5000 and 1384, and an empty resource gives no spans.
TEST(WorldsrvChunks, CutsResourcesByTheFullSizeRules) {
  constexpr uint32_t M = UPDATE_MIDDLE_CHUNK;
  struct Case {
    uint32_t size, chunk;
    std::vector<ChunkSpan> want;
  } cases[] = {
      {1, 16000, {{0, 1, 1}}},
      {16000, 16000, {{0, 16000, 16000}}},           // exactly one chunk: fullSize == dataSize
      {16001, 16000, {{0, 16000, 16001}, {16000, 1, 0}}},
      {16384, 5000, {{0, 5000, 16384}, {5000, 5000, M}, {10000, 5000, M}, {15000, 1384, 0}}},
      {10000, 5000, {{0, 5000, 10000}, {5000, 5000, 0}}},  // the last chunk may be full
      {0, 16000, {}},
  };
  for (const Case& c : cases) {
    std::vector<ChunkSpan> got = chunkResource(c.size, c.chunk);
    // The counts are compared first so that the indexing below stays within both vectors.
    ASSERT_EQ(got.size(), c.want.size()) << c.size << "/" << c.chunk;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].offset, c.want[i].offset) << c.size << " chunk " << i;
      EXPECT_EQ(got[i].length, c.want[i].length) << c.size << " chunk " << i;
      EXPECT_EQ(got[i].fullSize, c.want[i].fullSize) << c.size << " chunk " << i;
    }
  }
}

TEST(WorldsrvMessages, UpdateNoticesAndRegionHeaderReadBack) {
  uint32_t count = 0, bytes = 0;
  // Eight bytes are just room for the two 32-bit counts.
  EXPECT_EQ(buildUpdateStart(3, 10000).size(), 8u);
  EXPECT_TRUE(parseUpdateStart(buildUpdateStart(3, 10000), count, bytes));
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(bytes, 10000u);

  const std::vector<uint8_t> data = {1, 2, 3};
  // Three data bytes make a 19-byte chunk notice, so the header before the data is 16 bytes; 60 is
  // the version and 5000 the fullSize.
  std::vector<uint8_t> chunk = buildUpdateChunk(0x00050014, 60, 5000, data);
  ASSERT_EQ(chunk.size(), 19u);
  UpdateChunk uc;
  ASSERT_TRUE(parseUpdateChunk(chunk, uc));
  EXPECT_EQ(uc.id, 0x00050014u);
  EXPECT_EQ(uc.fullSize, 5000u);
  EXPECT_EQ(uc.data, data);
  chunk.pop_back();  // shorter than 16 + dataSize
  // With one byte gone, the stated data length exceeds what is left, so the chunk is refused.
  EXPECT_FALSE(parseUpdateChunk(chunk, uc));

  RegionHere r;
  // The helper name is longer than its field, and it reads back cut to its first 31 characters.
  r.helper = "A helper whose name is far longer than the field";
  r.avatarNoid = 100;
  r.paletteId = 3;
  r.permFlags = 0x01020304;
  r.contents = {0, 4, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
  std::vector<uint8_t> notice = buildRegionHere(r);
  // Bytes 96 and 97 hold the avatar noid high byte first. Byte 103 holds the palette's low byte,
  // and byte 104 holds the top byte of permFlags 0x01020304.
  EXPECT_EQ(notice[96], 0);
  EXPECT_EQ(notice[97], 100);
  EXPECT_EQ(notice[103], 3);
  EXPECT_EQ(notice[104], 1);
  // The length field counts the compressed vector after the 112-byte header.
  const uint32_t length = uint32_t(notice[108]) << 24 | notice[109] << 16 | notice[110] << 8 | notice[111];
  EXPECT_EQ(length, notice.size() - REGION_HEADER_SIZE);
  std::vector<uint8_t> plain;
  ASSERT_EQ(decompress(std::span<const uint8_t>(notice).subspan(REGION_HEADER_SIZE), plain), DecompressResult::Ok);
  EXPECT_EQ(plain, r.contents);
  RegionHere back;
  ASSERT_TRUE(parseRegionHere(notice, back));
  EXPECT_EQ(back.helper, r.helper.substr(0, 31));
  EXPECT_EQ(back.permFlags, r.permFlags);
}

TEST(WorldsrvRules, ParsesEveryStatement) {
  // Each statement appears once, so every field of WorldRules can be checked against one known
  // value.
  WorldRules r = rulesFrom(
      "# comment\n"
      "helper {Hal the Helper}\n"
      "perm-flags 0x80000001\n"
      "palette 3\n"
      "avatar-noid 200\n"
      "avatar x 10 mood 2\n"
      "send 5 300 {text {Hello there}}\n"
      "send avatar 2000 {mood 3} after 250\n"
      "on 5 301 reply 302 {text {You asked: $question}}\n"
      "on avatar 301 silent\n"
      "on * 301 fail 2 {No one answers.}\n"
      "request 400\n");
  EXPECT_EQ(r.helper, "Hal the Helper");
  EXPECT_EQ(r.permFlags, 0x80000001u);
  EXPECT_EQ(r.palette, 3);
  EXPECT_EQ(r.avatarNoid, 200);
  EXPECT_EQ(r.avatarLine, 6);
  ASSERT_EQ(r.sends.size(), 2u);
  EXPECT_EQ(r.sends[0].fields, (FieldValues{{"text", "Hello there"}}));
  // The "avatar" target resolves to whatever avatar noid is passed in, here 200.
  EXPECT_EQ(r.sends[1].target.resolve(200), 200);
  EXPECT_EQ(r.sends[1].delayMs, 250u);
  // Rules match in file order; "*" catches what the earlier ones leave.
  EXPECT_EQ(r.findAnswer(5, 301, 200)->kind, AnswerKind::Reply);
  // Noid 200 is the avatar noid, so "on avatar 301 silent" matches before the "*" rule is reached.
  EXPECT_EQ(r.findAnswer(200, 301, 200)->kind, AnswerKind::Silent);
  EXPECT_EQ(r.findAnswer(6, 301, 200)->text, "No one answers.");
  EXPECT_EQ(r.findAnswer(5, 302, 200), nullptr);
  // 301 counts as a request because `on` rules answer it, 400 only through the request statement,
  // and 303 is named by neither.
  EXPECT_TRUE(r.isRequest(301));
  EXPECT_TRUE(r.isRequest(400));
  EXPECT_FALSE(r.isRequest(303));
}

// Each bad line follows a comment line, so every error must begin with "w.rules:2: ". The rfind at
// position 0 tests for that prefix.
TEST(WorldsrvRules, ReportsTheLineOfEveryMistake) {
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"bogus 1", "unknown statement \"bogus\""},
      {"helper {a b", "unbalanced braces"},
      {"helper {Thirty-two characters long, too long}", "longer than 31"},
      {"palette 65536", "not a number from 0 to 65535"},
      {"avatar-noid 10", "other than 10"},
      {"avatar-noid 65535", "other than 10"},
      {"avatar name Bob", "the server sets \"name\""},
      {"avatar x", "usage: avatar"},
      {"send * 300", "is not a noid"},
      {"send 5 300 {text}", "odd number of words"},
      {"send 5 300 {} after 70000", "not a delay"},
      {"send 5 300 {} later 5", "usage: send"},
      {"on 5 301 reply", "usage: on"},
      {"on 5 301 fail x text", "not a status"},
      {"on 5 301 shout", "unknown action \"shout\""},
      {"on 5 70000 silent", "not a message number"},
  };
  for (const Case& c : cases) {
    WorldRules rules;
    std::vector<std::string> errors;
    EXPECT_FALSE(parseWorldRules(std::string("# first\n") + c.line + "\n", "w.rules", rules, errors)) << c.line;
    ASSERT_EQ(errors.size(), 1u) << c.line;
    EXPECT_EQ(errors[0].rfind("w.rules:2: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(c.error), std::string::npos) << c.line << " -> " << errors[0];
  }
}

// A $name is replaced by the request field of that name, "$$" gives one literal "$", and an
// unknown name or a trailing "$" is left as written.
TEST(WorldsrvRules, SubstitutesFieldsOfTheRequest) {
  const FieldValues asked = {{"question", "Why?"}, {"n", "7"}};
  struct Case {
    const char* value;
    const char* want;
  } cases[] = {
      {"You asked: $question", "You asked: Why?"},
      {"$n$n", "77"},
      {"costs $$5", "costs $5"},
      {"$nothing here", "$nothing here"},
      {"ends with $", "ends with $"},
  };
  for (const Case& c : cases) EXPECT_EQ(substituteFields(c.value, asked), c.want) << c.value;
  std::vector<std::string> missing;
  // Names with no request field are collected when a vector is passed. "question" exists, so only
  // "nothing" is missing.
  substituteFields("$nothing and $question", asked, &missing);
  EXPECT_EQ(missing, std::vector<std::string>{"nothing"});
}

class WorldsrvServedWorld : public ::testing::Test {
 protected:
  // The pack is compiled once for the whole suite and freed in TearDownTestSuite.
  static void SetUpTestSuite() { pack_ = new worldc::WorldPack(demoPack()); }
  static void TearDownTestSuite() { delete pack_; }

  // A rules parse failure returns null with the first parse error. Otherwise ServedWorld::make
  // checks the world, and its error names "test.objects" or "test.rules". The region argument
  // defaults to a fresh read of the demo region on each call.
  std::shared_ptr<const ServedWorld> make(const std::string& rules, std::string* error = nullptr,
                                          std::vector<worldc::ObjectSpec> region = demoRegion()) {
    WorldRules r;
    std::vector<std::string> errors;
    if (!parseWorldRules(rules, "test.rules", r, errors)) {
      if (error) *error = errors[0];
      return nullptr;
    }
    std::string err;
    auto w = ServedWorld::make(*pack_, std::move(region), std::move(r), err, "test.objects", "test.rules");
    if (error) *error = err;
    return w;
  }

  static worldc::WorldPack* pack_;
};
worldc::WorldPack* WorldsrvServedWorld::pack_ = nullptr;

TEST_F(WorldsrvServedWorld, RegionHoldsTheObjectsAndTheUsersAvatar) {
  auto w = make("helper Hal\navatar-noid 120\navatar x 33 mood 2\nuser-flags 5\n");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->regionName(), "Demo Plaza");
  std::vector<uint8_t> notice;
  std::string error;
  // regionHere returns 0 on success and puts the whole region notice, header and compressed
  // contents, into notice.
  ASSERT_EQ(w->regionHere("Alice the Second", notice, error), 0) << error;
  RegionHere r;
  ASSERT_TRUE(parseRegionHere(notice, r));
  EXPECT_EQ(r.helper, "Hal");
  EXPECT_EQ(r.avatarNoid, 120);
  EXPECT_EQ(r.userFlags, 5);
  std::vector<ContentsElement> objects;
  ASSERT_TRUE(splitContents(r.contents, objects));
  // The region's own objects, then the user's avatar.
  ASSERT_EQ(objects.size(), demoRegion().size() + 1);
  EXPECT_EQ(objects[0].classNumber, 20);
  // Description 256 reads the class 20 region object, 258 reads the class 30 object and 257 reads
  // the avatar.
  EXPECT_EQ(objectField(*pack_, 256, objects[0].bytes, "name"), "Demo Plaza");
  EXPECT_EQ(objectField(*pack_, 256, objects[0].bytes, "horizon"), "256");
  EXPECT_EQ(objects[1].classNumber, 30);
  EXPECT_EQ(objectField(*pack_, 258, objects[1].bytes, "noid"), "5");
  const ContentsElement& avatar = objects.back();
  EXPECT_EQ(avatar.classNumber, WORLDSRV_AVATAR_CLASS);
  EXPECT_EQ(objectField(*pack_, 257, avatar.bytes, "noid"), "120");
  // The name comes from the argument to regionHere, x and mood from the avatar rule, and the noid
  // from avatar-noid.
  EXPECT_EQ(objectField(*pack_, 257, avatar.bytes, "name"), "Alice the Second");
  EXPECT_EQ(objectField(*pack_, 257, avatar.bytes, "x"), "33");
  EXPECT_EQ(objectField(*pack_, 257, avatar.bytes, "mood"), "2");
}

TEST_F(WorldsrvServedWorld, MessagesPackAndUnpackByTheWorldsDescriptions) {
  auto w = make("");
  ASSERT_TRUE(w);
  std::vector<uint8_t> data;
  std::string error;
  // packMessage returns 0 on success. The text value holds braces and "$" to show that they travel
  // unchanged.
  ASSERT_EQ(w->packMessage(302, {{"success", "1"}, {"text", "Yes {braces} and $"}, {"count", "-5"}}, data, error), 0)
      << error;
  FieldValues back;
  ASSERT_TRUE(w->unpackMessage(302, data, back));
  // The client-only field of the description does not travel.
  EXPECT_EQ(back, (FieldValues{{"success", "1"}, {"text", "Yes {braces} and $"}, {"count", "-5"}}));
  EXPECT_FALSE(w->unpackMessage(302, std::vector<uint8_t>{0}, back));  // cut short
  EXPECT_FALSE(w->unpackMessage(9999, data, back));                    // not described
  // An unknown field or an undescribed message makes packMessage return 1.
  EXPECT_EQ(w->packMessage(302, {{"nosuch", "1"}}, data, error), 1);
  EXPECT_EQ(w->packMessage(9999, {}, data, error), 1);

  // The failure notice: status at 0, the text from offset 2 with its NUL.
  std::vector<uint8_t> failure = w->failureNotice(3, "No.");
  EXPECT_EQ(failure, (std::vector<uint8_t>{0, 3, 'N', 'o', '.', 0}));
}

TEST_F(WorldsrvServedWorld, RefusesAWorldItCannotServe) {
  // The first member of each ObjectSpec is the line reported in the error, so {7, 30, ...} yields
  // "test.objects:7:". The second member is the class number.
  struct Case {
    const char* rules;
    std::vector<worldc::ObjectSpec> region;
    const char* error;
  } cases[] = {
      {"send 5 9999 {}\n", demoRegion(), "test.rules:1: the world has no description of message 9999"},
      {"send 5 300 {nosuch 1}\n", demoRegion(), "test.rules:1: message 300: cannot set nosuch"},
      {"on 5 301 reply 302 {text $answer}\n", demoRegion(), "test.rules:1: message 301 has no field \"answer\""},
      {"on 5 301 reply 302 {count {not a number}}\n", demoRegion(), "test.rules:1: message 302: cannot set count"},
      {"\navatar nosuch 1\n", demoRegion(), "test.rules:2: avatar: cannot set nosuch"},
      {"avatar-noid 5\n", demoRegion(), "avatar noid 5 is used by an object of the region"},
      {"", {{7, 30, {{"noid", "9"}, {"nosuch", "1"}}}}, "test.objects:7: cannot set nosuch"},
      {"", {{3, 30, {{"name", "x"}}}}, "test.objects:3: every object needs a noid"},
      {"", {{2, 99, {{"noid", "9"}}}}, "test.objects:2: class 99 is not in the world"},
      {"", {{1, 30, {{"noid", "9"}}}}, "test.objects: no region object (noid 0)"},
  };
  // Every case must be refused, and its error must contain the expected text, including the file
  // and line where one applies.
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(make(c.rules, &error, c.region)) << c.rules;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.rules << " -> " << error;
  }
}

// load takes the pack, objects and rules paths in that order, and each failure names the file at
// fault.
TEST_F(WorldsrvServedWorld, LoadNamesTheFileThatIsWrong) {
  const std::string dir = ::testing::TempDir();
  std::ofstream(dir + "worldsrv_bad.mwp", std::ios::binary) << "This is not a pack at all";
  std::string error;
  EXPECT_FALSE(ServedWorld::load({dir + "worldsrv_bad.mwp", "", ""}, error));
  EXPECT_NE(error.find("worldsrv_bad.mwp: not a world pack"), std::string::npos) << error;
  EXPECT_FALSE(ServedWorld::load({dir + "worldsrv_missing.mwp", "", ""}, error));
  EXPECT_NE(error.find("worldsrv_missing.mwp: cannot read"), std::string::npos) << error;

  // The demo pack is saved to a real file so that only the rules file or the objects file is wrong
  // in the next loads.
  ASSERT_EQ(worldc::WorldPack::save(dir + "worldsrv_demo.mwp", pack_->resources()), worldc::WP_OK);
  std::ofstream(dir + "worldsrv_bad.rules") << "helper Hal\non 5 301 reply\n";
  EXPECT_FALSE(ServedWorld::load({dir + "worldsrv_demo.mwp", "", dir + "worldsrv_bad.rules"}, error));
  EXPECT_NE(error.find("worldsrv_bad.rules:2: usage: on"), std::string::npos) << error;
  std::ofstream(dir + "worldsrv_bad.objects") << "object 30 noid 9\nthing\n";
  EXPECT_FALSE(ServedWorld::load({dir + "worldsrv_demo.mwp", dir + "worldsrv_bad.objects", ""}, error));
  EXPECT_NE(error.find("worldsrv_bad.objects:2: usage: object"), std::string::npos) << error;

  // With the demo's own objects and rules files, load succeeds, has a region and keeps every
  // resource of the pack.
  auto w = ServedWorld::load({dir + "worldsrv_demo.mwp", std::string(MEREWYN_DEMO_WORLD) + "/region.objects",
                              std::string(MEREWYN_DEMO_WORLD) + "/server.rules"},
                             error);
  ASSERT_TRUE(w) << error;
  EXPECT_TRUE(w->hasRegion());
  EXPECT_EQ(w->pack().resources().size(), pack_->resources().size());
}

}  // namespace
}  // namespace mw::worldsrv
