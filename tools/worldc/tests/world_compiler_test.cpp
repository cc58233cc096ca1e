/*
 * Checks the world compiler two ways: through the demo world, compiled once and read back from a
 * saved pack, and through copies of that world seeded with single faults. DemoWorld saves the
 * resources to a temporary pack, loads it, and examines what the client would: ids, versions,
 * description text, methods and class records. It unpacks records with the same recvStruct call,
 * for the client's side, that the client's store uses. WorldErrors copies the demo world into a
 * fresh folder, changes one file or appends one manifest line, and expects an error that begins
 * with the file and line at fault. The command-line program is run as well, to check its exit
 * codes and that a failed compile writes no pack.
 */
#include "worldc/world_compiler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "core/bytes.h"
#include "wire/cutesi.h"
#include "wire/struct.h"
#include "wire/struct_heap.h"

namespace mw::worldc {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The bit that marks a cooked resource id inside records unpacked for the client. Ids stored in
// the pack never carry it.
constexpr uint32_t COOKED = 0x80000000u;

// The bytes up to the first NUL, or all of them when there is none.
std::string text(const WorldResource& r) {
  std::string s(r.bytes.begin(), r.bytes.end());
  return s.substr(0, s.find('\0'));
}

// The script text of a method-layout resource: from offset 8 up to its NUL.
std::string scriptOf(const WorldResource& r) {
  // A resource shorter than its 8-byte header has no script.
  if (r.bytes.size() < 8) return {};
  std::string s(r.bytes.begin() + 8, r.bytes.end());
  return s.substr(0, s.find('\0'));
}

// The demo world, compiled once and read back through a pack file.
class DemoWorld : public ::testing::Test {
 protected:
  // Runs once for the whole suite. The results live in static heap objects shared by all tests,
  // and SetUp checks them, so a compile failure shows in every test. The pack file is removed as
  // soon as it has been loaded.
  static void SetUpTestSuite() {
    CompileResult r = compileWorld(MEREWYN_DEMO_WORLD);
    errors_ = new std::vector<std::string>(r.errors);
    compiled_ = new std::vector<WorldResource>(r.resources);
    fs::path p = fs::temp_directory_path() / ("worldc_demo_" + std::to_string(::getpid()) + ".mwp");
    // When compiling fails nothing is saved, saved_ stays WP_ERR_IO, and every test fails in
    // SetUp.
    if (r.ok) saved_ = WorldPack::save(p.string(), r.resources);
    load_ = new WorldPack::Load(WorldPack::load(p.string()));
    fs::remove(p);
  }
  static void TearDownTestSuite() {
    delete errors_;
    delete compiled_;
    delete load_;
  }
  void SetUp() override {
    ASSERT_TRUE(errors_->empty()) << ::testing::PrintToString(*errors_);
    ASSERT_EQ(saved_, WP_OK);
    ASSERT_EQ(load_->result, WP_OK);
  }
  const WorldPack& pack() { return load_->pack; }
  // A missing id fails the check but returns an empty resource, so the caller can go on without a
  // null pointer.
  const WorldResource& get(uint32_t id) {
    const WorldResource* r = pack().find(id);
    EXPECT_NE(r, nullptr) << std::hex << id;
    static const WorldResource none;
    return r ? *r : none;
  }
  // Parses a description resource's text. A null result means it did not parse.
  std::unique_ptr<Cutesi> desc(uint32_t id) { return parseStructDefinition(text(get(id))); }
  // Unpacks a record with a description, the way the client's store does.
  // Stored records are read for the client's side, as the client's store cooks them (the demo's
  // class and method descriptions hold client-only fields).
  std::vector<uint8_t> unpack(const Cutesi& c, const WorldResource& r) {
    std::vector<uint8_t> block;
    // SIDE_CLIENT unpacks the client's view, including client-only fields.
    EXPECT_EQ(recvStruct(ReportTarget(), &c, r.bytes.data(), r.bytes.size(), heap_, block, SIDE_CLIENT), 0);
    return block;
  }
  // The byte offset of a field in the record a description lays out (zeros unpacked), or -1.
  long offsetOf(const Cutesi& c, const char* name) {
    // A field's offset comes from the layout and not from the data, so unpacking zeros is enough
    // to find where each field sits.
    std::vector<uint8_t> zeros(70000, 0), block;
    if (recvStruct(ReportTarget(), &c, zeros.data(), zeros.size(), heap_, block) != 0) return -1;
    // The instance works over heap_ and block. structFree releases what unpacking placed on heap_
    // before returning.
    StructInstance inst = StructInstance::growable(&c, &heap_, block);
    FieldAddress a;
    long at = lookupField(ReportTarget(), inst, name, a) == 0 ? long(a.offset) : -1;
    structFree(ReportTarget(), inst, true);
    return at;
  }

  static inline std::vector<std::string>* errors_ = nullptr;
  static inline std::vector<WorldResource>* compiled_ = nullptr;
  static inline int saved_ = WP_ERR_IO;
  static inline WorldPack::Load* load_ = nullptr;
  // A per-test heap that unpacking fills. ClassesUnpackThroughTheClassDescription resolves the
  // class record's method list through it.
  StructHeap heap_;
};

TEST_F(DemoWorld, EveryCompiledResourceReadsBackWithItsVersion) {
  // The pack holds exactly the compiled resources, and each one reads back with the same version
  // and bytes.
  ASSERT_EQ(pack().resources().size(), compiled_->size());
  for (const WorldResource& c : *compiled_) {
    const WorldResource& r = get(c.id);
    EXPECT_EQ(r.version, c.version) << std::hex << c.id;
    EXPECT_EQ(r.bytes, c.bytes) << std::hex << c.id;
  }
  // Versions are distinct, so the resource update's level never skips one.
  std::set<uint32_t> versions;
  for (const WorldResource& r : pack().resources()) versions.insert(r.version);
  EXPECT_EQ(versions.size(), pack().resources().size());
}

TEST_F(DemoWorld, HoldsWhatTheClientAsksFor) {
  // An id keeps its type in bits 16 to 23 and its number in the low 16 bits. For example,
  // 0x0001001E is type 1, number 0x1E = 30.
  const uint32_t ids[] = {
      0x000A0001, 0x000A0005,                          // class and method descriptions
      0x00050001, 0x00050002,                          // environment scripts
      0x00010014, 0x00010015, 0x0001001E,              // classes 20, 21, 30
      0x0004000F, 0x00040046, 0x00040064, 0x00040065,  // notices 15, 70, 100, 101
      0x0004006E, 0x0004006F, 0x00040073, 0x00040074,  // 110, 111, 115, 116
      0x00040091, 0x00040092, 0x00040047, 0x00040066,  // 145, 146, 71, 102
      0x0004006D, 0x00060001,                          // 109, the welcome text
  };
  for (uint32_t id : ids) EXPECT_NE(pack().find(id), nullptr) << std::hex << id;
  // The whole top byte is checked, which also covers the COOKED bit.
  for (const WorldResource& r : pack().resources())
    EXPECT_EQ(r.id & 0xFF000000u, 0u) << "stored ids carry no cooked bit";
}

TEST_F(DemoWorld, DescriptionsAreStoredAsTextThatCompiles) {
  int count = 0;
  for (const WorldResource& r : pack().resources()) {
    // Bits 16 to 23 hold the type, as the ids above show.
    uint32_t type = (r.id >> 16) & 0xFF;
    if (type != RT_STRUCT_DESC && type != RT_MESSAGE_DESC) continue;
    ++count;
    ASSERT_FALSE(r.bytes.empty());
    // Description text is stored with a closing NUL.
    EXPECT_EQ(r.bytes.back(), 0) << std::hex << r.id;
    EXPECT_NE(parseStructDefinition(text(r)), nullptr) << std::hex << r.id << ": " << text(r);
    EXPECT_EQ(text(r).find('#'), std::string::npos) << "comments are not stored";
  }
  EXPECT_GE(count, 20);
}

TEST_F(DemoWorld, NoticeRecordsHaveTheFixedOffsetsTheHandlersRead) {
  struct Case {
    uint32_t message;
    const char* field;
    long offset;
  } cases[] = {
      {70, "status", 0},      {70, "text", 4},         {110, "kind", 0},
      {110, "ignoreTest", 2}, {110, "sender", 4},      {110, "text", 8},
      {111, "kind", 0},       {111, "sender", 4},      {111, "text", 8},
      {115, "program", 0},    {115, "code", 4},        {116, "sender", 4},
      {116, "length", 8},     {116, "data", 12},       {15, "text", 0},
      {101, "avatar", 96},    {101, "permFlags", 104}, {101, "contentsLength", 108},
      {302, "success", 0},
  };
  for (const Case& c : cases) {
    // A message's description id is type 4 with the message number. For example, 302 is
    // 0x0004012E.
    auto d = desc(0x00040000 | c.message);
    ASSERT_NE(d, nullptr) << c.message;
    EXPECT_EQ(offsetOf(*d, c.field), c.offset) << c.message << " " << c.field;
  }
}

TEST_F(DemoWorld, MethodsHoldTheirScriptInlineFromOffsetEight) {
  auto methodDesc = desc(0x000A0005);
  ASSERT_NE(methodDesc, nullptr);
  int count = 0;
  for (const WorldResource& r : pack().resources()) {
    if ((r.id >> 16) != RT_METHOD) continue;
    ++count;
    // Method layout: a u32 message number, a u16 that must be 0, a u16 script length, then the
    // script from offset 8.
    ByteReader in(r.bytes);
    uint32_t message = in.u32be();
    uint16_t unused = in.u16be();
    uint16_t size = in.u16be();
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(unused, 0);
    std::string script = scriptOf(r);
    EXPECT_EQ(size, script.size()) << std::hex << r.id;
    // Every method is 8 + 16376 bytes whatever its script's length, because the whole text array
    // is stored.
    EXPECT_EQ(r.bytes.size(), 8u + 16376u) << "the whole char array is stored";
    // Numbers 1 and 2 are the environment scripts, which answer no message.
    if ((r.id & 0xFFFF) <= 2) {
      EXPECT_EQ(message, 0u) << "environment scripts";
    }
    // And the same seen through the method description, as the store cooks it.
    auto block = unpack(*methodDesc, r);
    // The block must hold the 8-byte header, the script and its closing NUL.
    ASSERT_GE(block.size(), 8u + size + 1);
    EXPECT_EQ(loadU32(block.data()), message);
    EXPECT_EQ(loadU16(block.data() + 6), size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data() + 8)), script);
  }
  // The demo holds 16 method resources, the two environment scripts included.
  EXPECT_EQ(count, 16);
}

TEST_F(DemoWorld, EnvironmentScriptsDefineTheProceduresTheClientCalls) {
  // The client's procedures may be defined in either environment script, so both are searched.
  std::string env = scriptOf(get(0x00050001)) + scriptOf(get(0x00050002));
  for (const char* proc :
       {"executeMethod", "pointAt", "canDrag", "dragTo", "initObject", "assignAvatarBalloonColor",
        "getBalloonBackColor", "getBalloonForeColor", "pageAlert", "espSound", "eraseQuip"})
    EXPECT_THAT(env, HasSubstr(std::string("proc ") + proc + " {")) << proc;
  // redraw must stay the engine's command; a script proc of that name would hide it.
  EXPECT_THAT(env, ::testing::Not(HasSubstr("proc redraw"))) << "redraw is the engine's command";
}

TEST_F(DemoWorld, ClassesUnpackThroughTheClassDescription) {
  auto classDesc = desc(0x000A0001);
  ASSERT_NE(classDesc, nullptr);
  struct Case {
    uint32_t number;
    uint8_t slots;
    std::vector<const char*> fields;  // fields the client or the demo scripts ask for by name
    std::vector<uint32_t> messages;   // messages the class has methods for
  } cases[] = {
      {20, 0, {"horizon", "validExits", "orientation", "name"}, {52, 102, 103, 105}},
      {21, 2, {"mood", "contents", "container_noid", "classNumber"}, {71, 2000, 99, 1918, 1919}},
      {30, 0, {"signText", "balloonColor"}, {52, 300}},
  };
  for (const Case& c : cases) {
    // A class record's id is type 1 with the class number.
    auto block = unpack(*classDesc, get(0x00010000 | c.number));
    ASSERT_GE(block.size(), size_t(CLASS_RECORD_SIZE)) << c.number;
    // Class record layout as read here: class number (u16) at 0, slot count at byte 2, method
    // count (u16) at 48, a heap handle to the method list at 56, and the instance description id
    // at 60.
    EXPECT_EQ(loadU16(block.data()), c.number);
    EXPECT_EQ(block[2], c.slots) << c.number;
    uint16_t n = loadU16(block.data() + 48);
    // The method list is an array of u32 resource ids, each read from the front of a method's
    // bytes.
    const uint8_t* list = heap_.data(loadU32(block.data() + 56));
    ASSERT_NE(list, nullptr);
    std::vector<uint32_t> messages;
    for (uint16_t i = 0; i < n; ++i) {
      const WorldResource& m = get(loadU32(list + 4 * i));
      EXPECT_EQ(m.id >> 16, RT_METHOD);
      ByteReader in(m.bytes);
      messages.push_back(in.u32be());
    }
    EXPECT_EQ(messages, c.messages) << c.number;
    uint32_t instanceId = loadU32(block.data() + 60);
    EXPECT_EQ(instanceId & 0xFFFF0000u, COOKED | 0x000A0000u) << "cooked id of a struct description";
    // The cooked bit is cleared first, because ids in the pack never carry it.
    auto inst = desc(instanceId & ~COOKED);
    ASSERT_NE(inst, nullptr);
    // These offsets are fixed for every class, whatever its instance description.
    EXPECT_EQ(offsetOf(*inst, "classNumber"), 0);
    EXPECT_EQ(offsetOf(*inst, "noid"), 60);
    EXPECT_EQ(offsetOf(*inst, "container_noid"), 62);
    EXPECT_EQ(offsetOf(*inst, "slotsInUse"), 140);
    for (const char* f : c.fields) EXPECT_GE(offsetOf(*inst, f), 0) << c.number << " " << f;
    // Frees what unpacking the class record placed on heap_.
    StructInstance si = StructInstance::growable(classDesc.get(), &heap_, block);
    structFree(ReportTarget(), si, true);
  }
}

TEST_F(DemoWorld, ThePokeMethodSendsARequestAndReadsTheReply) {
  std::string poke;
  for (const WorldResource& r : pack().resources())
    if ((r.id >> 16) == RT_METHOD && ByteReader(r.bytes).u32be() == 300) poke = scriptOf(r);
  EXPECT_THAT(poke, HasSubstr("request $noid 301"));
  EXPECT_THAT(poke, HasSubstr("302 answer"));
  EXPECT_THAT(poke, HasSubstr("[@ answer text]"));
}

// --- errors name the file and the line ---

class WorldErrors : public ::testing::Test {
 public:
  // The folder name includes the process id and the test name, so concurrent runs do not collide.
  // The demo world is copied fresh every time.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("worldc_err_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::copy(MEREWYN_DEMO_WORLD, dir_, fs::copy_options::recursive);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& rel, const std::string& content) {
    // Creates any missing folders, so a fault can go into a new file anywhere in the world.
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel, std::ios::binary | std::ios::trunc) << content;
  }
  // Appends a manifest line and gives its line number.
  int append(const std::string& line) {
    std::ifstream in(dir_ / WORLD_MANIFEST);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string all = ss.str();
    // A missing final newline is added first, so the appended text starts its own line.
    if (!all.empty() && all.back() != '\n') all += '\n';
    int n = int(std::count(all.begin(), all.end(), '\n')) + 1;
    write(WORLD_MANIFEST, all + line + "\n");
    return n;
  }
  // The 1-based number of the first line containing needle, or 0 if no line does.
  int lineOf(const std::string& rel, const std::string& needle) {
    std::ifstream in(dir_ / rel);
    int n = 0;
    for (std::string l; std::getline(in, l);) {
      ++n;
      if (l.find(needle) != std::string::npos) return n;
    }
    return 0;
  }
  fs::path dir_;
};

TEST_F(WorldErrors, DemoCopyCompiles) {
  CompileResult r = compileWorld(dir_.string());
  EXPECT_TRUE(r.ok) << ::testing::PrintToString(r.errors);
}

TEST_F(WorldErrors, EachFaultNamesItsFileAndLine) {
  struct Case {
    const char* name;
    std::function<std::string(WorldErrors&)> make;  // sets the fault up, gives "file:line: text"
  } cases[] = {
      {"unknown entry",
       [](WorldErrors& t) {
         // "widget" is no entry kind the manifest knows.
         return "world.manifest:" + std::to_string(t.append("widget 1 200 x")) + ": unknown entry";
       }},
      {"number that is no number",
       [](WorldErrors& t) {
         return "world.manifest:" + std::to_string(t.append("string abc 200 strings/welcome.txt")) +
                ": number \"abc\"";
       }},
      {"version the store reserves",
       [](WorldErrors& t) {
         // Versions below 3 are reserved for the store.
         return "world.manifest:" + std::to_string(t.append("string 2 2 strings/welcome.txt")) +
                ": version must be 3 or more";
       }},
      {"id defined twice",
       [](WorldErrors& t) {
         // String 1 is already the welcome text (0x00060001).
         return "world.manifest:" + std::to_string(t.append("string 1 200 strings/welcome.txt")) +
                ": resource 0x00060001 is already defined at";
       }},
      {"version used twice",
       [](WorldErrors& t) {
         // Another entry in the demo manifest already uses version 80.
         return "world.manifest:" + std::to_string(t.append("string 2 80 strings/welcome.txt")) +
                ": version 80 is already used at";
       }},
      {"missing file",
       [](WorldErrors& t) {
         return "world.manifest:" + std::to_string(t.append("string 2 200 strings/none.txt")) +
                ": cannot read";
       }},
      {"path out of the world",
       [](WorldErrors& t) {
         return "world.manifest:" + std::to_string(t.append("string 2 200 ../demo/strings/welcome.txt")) +
                ": file name";
       }},
      {"absolute path",
       [](WorldErrors& t) {
         return "world.manifest:" + std::to_string(t.append("string 2 200 /etc/hostname")) + ": file name";
       }},
      {"link out of the world",
       [](WorldErrors& t) {
         // The link lies inside the world but points outside it, and that is refused like a path
         // going out.
         fs::create_symlink("/etc/hostname", t.dir_ / "strings/link.txt");
         return "world.manifest:" + std::to_string(t.append("string 2 200 strings/link.txt")) +
                ": file name \"strings/link.txt\" leads out";
       }},
      {"unbalanced brace in the manifest",
       [](WorldErrors& t) {
         return "world.manifest:" + std::to_string(t.append("class 40 200 instance 258 methods {40")) +
                ": unbalanced";
       }},
      {"invalid description",
       [](WorldErrors& t) {
         t.write("messages/bad.def", "# bad\nbu2 a;\nbx b;\n;\n");
         t.append("message 400 200 messages/bad.def");
         return std::string("messages/bad.def:3: invalid struct description");
       }},
      {"invalid description inside a switch",
       [](WorldErrors& t) {
         t.write("messages/bad.def", "bv sel,\n 1 bi4 a; ;\n 2 bs t; bq u; ;\n;\n;\n");
         t.append("message 400 200 messages/bad.def");
         return std::string("messages/bad.def:3: invalid struct description");
       }},
      {"text after the description",
       [](WorldErrors& t) {
         t.write("messages/bad.def", "bu2 a;\n;\nbu2 b;\n");
         t.append("message 400 200 messages/bad.def");
         return std::string("messages/bad.def:3: text after the end");
       }},
      {"unfinished Tcl",
       [](WorldErrors& t) {
         t.write("methods/bad.tcl", "set a 1\nif {$a} {\n    set b 2\n");
         t.append("method 50 200 52 methods/bad.tcl");
         return std::string("methods/bad.tcl:2: unfinished Tcl command");
       }},
      {"method longer than the text field",
       [](WorldErrors& t) {
         t.write("methods/big.tcl", "set a {" + std::string(17000, 'x') + "}\n");
         t.append("method 50 200 52 methods/big.tcl");
         // The script is 7 + 17000 + 2 = 17009 bytes, more than the 16376-byte text field.
         return std::string("methods/big.tcl:1: script of 17009 bytes does not fit");
       }},
      {"environment script number 3",
       [](WorldErrors& t) {
         return "world.manifest:" + std::to_string(t.append("env 3 200 env/chat.tcl")) +
                ": environment scripts are numbers 1 and 2";
       }},
      {"method number of an environment script",
       [](WorldErrors& t) {
         // Methods share resource type 5 with environment scripts, so method 2 would be
         // 0x00050002, environment script 2's id.
         return "world.manifest:" + std::to_string(t.append("method 2 200 52 methods/sign_init.tcl")) +
                ": resource 0x00050002 is already defined";
       }},
      {"class with an unknown method",
       [](WorldErrors& t) {
         return "world.manifest:" + std::to_string(t.append("class 40 200 instance 258 methods {99}")) +
                ": method 99 is not defined";
       }},
      {"class with two methods for one message",
       [](WorldErrors& t) {
         return "world.manifest:" + std::to_string(t.append("class 40 200 instance 258 methods {40 20}")) +
                ": methods 40 and 20 both handle message 52";
       }},
      {"class without an instance description",
       [](WorldErrors& t) {
         return "world.manifest:" + std::to_string(t.append("class 40 200 slotCount 0")) + ": class 40 needs";
       }},
      {"class field the description lacks",
       [](WorldErrors& t) {
         return "world.manifest:" + std::to_string(t.append("class 40 200 instance 258 colour 3")) +
                ": cannot set colour";
       }},
      {"class field the compiler fills",
       [](WorldErrors& t) {
         return "world.manifest:" + std::to_string(t.append("class 40 200 instance 258 resourceCount 3")) +
                ": \"resourceCount\" is filled";
       }},
      {"object header field moved",
       [](WorldErrors& t) {
         std::ifstream in(t.dir_ / "struct/sign.def");
         std::stringstream ss;
         ss << in.rdbuf();
         std::string s = ss.str();
         // Making x a 4-byte integer breaks the object header's fixed layout. The error names the
         // line where the field now stands.
         s.replace(s.find("bi2 x;"), 6, "bi4 x;");
         t.write("struct/sign.def", s);
         return "struct/sign.def:" + std::to_string(t.lineOf("struct/sign.def", "bi4 x;")) +
                ": field \"x\" must be 2-byte integer at offset 64";
       }},
      {"slot count without room in the record",
       [](WorldErrors& t) {
         t.append("class 40 200 instance 257 slotCount 3");
         // Three slots need a "contents" field of three 2-byte entries, and avatar.def does not
         // have room for it.
         return "struct/avatar.def:" + std::to_string(t.lineOf("struct/avatar.def", "contents")) +
                ": field \"contents\" must be 3 x 2-byte";
       }},
      {"method description of another shape",
       [](WorldErrors& t) {
         t.write("struct/method.def", "bu4 message;\nbs text;\n;\n");
         return std::string("struct/method.def:1: the method description must be");
       }},
      {"class description without the resource list",
       [](WorldErrors& t) {
         t.write("struct/class.def", "bu2 classNumber;\nbu1 slotCount;\nbc rest, 61;\n;\n");
         return std::string(
             "struct/class.def:1: the class definition description has no field \"resourceCount\"");
       }},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so earlier faults never carry over.
    TearDown();
    SetUp();
    std::string want = c.make(*this);
    CompileResult r = compileWorld(dir_.string());
    EXPECT_FALSE(r.ok) << c.name;
    // A failed compile returns no resources at all, not a partial set.
    EXPECT_TRUE(r.resources.empty()) << c.name;
    bool found = false;
    // The error must start with the folder, written with forward slashes, followed by the expected
    // "file:line: text".
    for (const std::string& e : r.errors) found = found || e.find(dir_.generic_string() + "/" + want) == 0;
    EXPECT_TRUE(found) << c.name << "\nwanted: " << want << "\ngot: " << ::testing::PrintToString(r.errors);
  }
}

// The program: errors on standard error, exit status 1, no pack; a good world gives a pack.
TEST_F(WorldErrors, ProgramExitsNonZeroAndWritesNothingOnError) {
  auto run = [](const std::string& args, std::string& output) {
    // Standard error is merged into the captured text, where the tool prints its errors.
    std::string cmd = std::string(MEREWYN_WORLDC_BIN) + " " + args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) output.append(buf, n);
    int status = ::pclose(p);
    // A run ended by a signal counts as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  fs::path out = dir_ / "out.mwp";
  std::string text;
  EXPECT_EQ(run(dir_.string() + " " + out.string(), text), 0) << text;
  EXPECT_EQ(WorldPack::load(out.string()).result, WP_OK);
  fs::remove(out);
  int line = append("string 2 2 strings/welcome.txt");
  text.clear();
  EXPECT_EQ(run(dir_.string() + " " + out.string(), text), 1);
  EXPECT_THAT(text, HasSubstr("world.manifest:" + std::to_string(line) + ": version must be 3 or more"));
  // A failed compile leaves no pack, not even an empty file.
  EXPECT_FALSE(fs::exists(out));
  text.clear();
  // With no arguments at all, the program answers with its usage line and status 2.
  EXPECT_EQ(run("", text), 2);
  EXPECT_THAT(text, HasSubstr("usage: merewyn-worldc SRC_DIR OUT"));
}

TEST_F(WorldErrors, MissingManifestIsReported) {
  fs::remove(dir_ / WORLD_MANIFEST);
  CompileResult r = compileWorld(dir_.string());
  ASSERT_FALSE(r.ok);
  // The first error names the manifest that could not be read.
  EXPECT_THAT(r.errors.at(0), HasSubstr("world.manifest"));
}

}  // namespace
}  // namespace mw::worldc
