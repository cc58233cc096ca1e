// The struct commands over the wire library's records, driven through the script host.

#include "script/struct_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "wire/struct_text.h"

namespace mw {
namespace {

// Object records with the noid at byte 60, as the region keeps them.
constexpr const char* OBJECT_DEF = "bc pad, 60; bu2 noid; bc name, 8; bu2 flags;;";
// 60 pad bytes, the 2-byte noid, the 8-byte name and the 2-byte flags add to 72.
constexpr uint32_t OBJECT_SIZE = 72;

// Serves records from two maps keyed by noid and returns pointers into the stored vectors, so
// writes made through the struct commands land in records, where the tests read them directly.
class FakeObjects : public StructObjectSource {
 public:
  FakeObjects() : desc(parseStructDefinition(OBJECT_DEF)), classDesc(parseStructDefinition("bi2 classNumber; bc title, 6;;")) {}
  void add(uint16_t noid, const char* name) {
    auto& r = records[noid];
    // Zero-filled first, so a name shorter than 8 bytes stays terminated inside the name field.
    r.assign(OBJECT_SIZE, 0);
    std::memcpy(r.data() + 60, &noid, 2);
    std::memcpy(r.data() + 62, name, std::strlen(name));
    // Every object also gets a 64-byte class record with classNumber 7 and the title "avatar",
    // which fills the 6-byte title field exactly.
    auto& c = classes[noid];
    c.assign(64, 0);
    int16_t number = 7;
    std::memcpy(c.data(), &number, 2);
    std::memcpy(c.data() + 2, "avatar", 6);
  }
  bool objectRecord(uint16_t noid, uint8_t** data, uint32_t* size, StructDescription* d) override {
    auto it = records.find(noid);
    // An unknown noid returns false; the commands report that as "invalid object_id" or "unknown
    // struct &N".
    if (it == records.end()) return false;
    *data = it->second.data();
    *size = uint32_t(it->second.size());
    *d = desc;
    return true;
  }
  bool classRecord(uint16_t noid, uint8_t** data, uint32_t* size, StructDescription* d) override {
    auto it = classes.find(noid);
    if (it == classes.end()) return false;
    *data = it->second.data();
    *size = uint32_t(it->second.size());
    *d = classDesc;
    return true;
  }
  StructDescription desc;
  StructDescription classDesc;
  std::map<uint16_t, std::vector<uint8_t>> records;
  std::map<uint16_t, std::vector<uint8_t>> classes;
};

// bindr name definition: binds a zeroed record to the calling thread, as bind-message does.
int bindThreadCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* cmds = static_cast<StructCommands*>(data);
  // Needs exactly a name and a definition; any other count, or a definition that fails to parse,
  // returns TCL_ERROR with no result text.
  if (objc != 3) return TCL_ERROR;
  StructDescription desc(parseStructDefinition(Tcl_GetString(objv[2])));
  if (!desc) return TCL_ERROR;
  // The binding is keyed by the calling script thread's id, so only that thread finds it, and it
  // is dropped when the thread ends.
  uint32_t thread = cmds->host().currentThreadId();
  // Eight zero bytes owned by the dictionary serve as the record.
  cmds->dictionary().bindOwned(Tcl_GetString(objv[1]), thread, desc, std::vector<uint8_t>(8, 0));
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// Each test gets a host on a fake clock fixed at 1, struct commands over a fresh heap, objects 12
// "lamp" and 13 "door", and the bindr helper.
class StructCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    timersInit(timers, [this] { return now; });
    host = std::make_unique<ScriptHost>(log, timers);
    host->setErrorOutput([this](std::string_view t) { err += t; });
    cmds = std::make_unique<StructCommands>(*host, heap);
    cmds->setObjectSource(&objects);
    objects.add(12, "lamp");
    objects.add(13, "door");
    Tcl_CreateObjCommand(host->masterInterp(), "bindr", bindThreadCmd, cmds.get(), nullptr);
  }
  void TearDown() override {
    // The commands are released before the host they were built on.
    cmds.reset();
    host.reset();
  }

  // Runs a script; its result (or error text) is returned, the code checked.
  std::string eval(const std::string& script, int expectCode = TCL_OK) {
    std::string r;
    // The failure message carries both the script and its result, so a table case that fails names
    // itself.
    EXPECT_EQ(host->runScript(script, false, &r), expectCode) << script << " -> " << r;
    return r;
  }
  std::string global(const char* name) {
    const char* v = Tcl_GetVar2(host->masterInterp(), name, nullptr, TCL_GLOBAL_ONLY);
    // "<unset>" stands for a missing global, so tests can compare strings even when the thread
    // never set one.
    return v ? v : "<unset>";
  }

  uint32_t now = 1;
  Log log;
  Timers timers{&log};
  StructHeap heap;
  FakeObjects objects;
  std::unique_ptr<ScriptHost> host;
  std::unique_ptr<StructCommands> cmds;
  std::string err;
};

TEST_F(StructCommandsTest, ThreadBindingsAreSeenOnlyByTheirThread) {
  eval(R"(thread {
    bindr r {bi2 a; bi2 b;;}
    @ r a 5
    set ::mine [@ r a]
    set ::bare [catch {@@ r a} ::bareMsg]
    systemtask
    set ::later [@ r a]
  })");
  EXPECT_EQ(global("mine"), "5");
  // Inside the thread, plain @ sees the thread's binding of r, but the @@ form reports it as
  // unknown.
  EXPECT_EQ(global("bare"), "1");
  EXPECT_EQ(global("bareMsg"), "unknown struct r");
  // Top-level scripts run outside that thread, so its binding is invisible here.
  EXPECT_EQ(eval("@ r a", TCL_ERROR), "unknown struct r");  // another thread
  eval("struct r {bi2 a;;}");
  EXPECT_EQ(eval("@ r a"), "256");  // the global record holds 0 to 15: bytes 00 01
  // One scheduler step resumes the thread parked at systemtask; it reads r again and then ends.
  host->scriptStep();
  EXPECT_EQ(global("later"), "5");  // the thread's own binding still comes first
  EXPECT_EQ(cmds->dictionary().size(), 1u);  // the thread's binding went with the thread
}

// A noid with a leading zero is decimal: "&012" is object 12, never octal 10.
TEST_F(StructCommandsTest, NoidsWithALeadingZeroAreDecimal) {
  // Objects 10 and 11 make an octal reading visible: "012" as octal is 10 and would return "bell"
  // instead of "lamp".
  objects.add(10, "bell");
  objects.add(11, "gate");
  struct Case {
    const char* script;
    const char* result;
  } cases[] = {
      {"@ &012 name", "lamp"},  {"@ &013 name", "door"},    {"@ &0x0c name", "lamp"},
      {"@ &10 name", "bell"},   {"@obj 012 name", "lamp"},  {"@obj 0013 name", "door"},
      {"@class 012 title", "avatar"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.script), c.result) << c.script;
  // "09" is read as decimal 9, and no object 9 was added.
  EXPECT_EQ(eval("@ &09 name", TCL_ERROR), "unknown struct &09");  // no object 9
  // "0x" with no digits is rejected as an object id.
  EXPECT_EQ(eval("@obj 0x name", TCL_ERROR), "invalid object_id in @obj command");
}

TEST_F(StructCommandsTest, ObjectRecordsAreReadAndWrittenInPlace) {
  EXPECT_EQ(eval("@obj 12 name"), "lamp");
  // "lantern" is 7 characters and fits the 8-byte field; the next line reads it straight from the
  // record at byte 62.
  eval("@obj 12 name lantern");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(objects.records[12].data() + 62), 7), "lantern");
  EXPECT_EQ(eval("@ &13 name"), "door");
  // 0xd is 13, read back from the noid field at byte 60.
  EXPECT_EQ(eval("@ &0xd noid"), "13");
  EXPECT_EQ(eval("@class 12 title"), "avatar");
  EXPECT_EQ(eval("@obj 99 name", TCL_ERROR), "invalid object_id in @obj command");
  // A non-numeric id gets the same invalid-id text as an unknown one.
  EXPECT_EQ(eval("@class x title", TCL_ERROR), "invalid object_id in @class command");
  EXPECT_EQ(eval("@ &99 name", TCL_ERROR), "unknown struct &99");
}

TEST_F(StructCommandsTest, ObjrefReadsAsANameThatResolvesToTheObject) {
  eval("struct s {bo ref; bo other;;}");
  eval("@ s ref &12");
  std::string ref = eval("@ s ref");
  // An objref reads back as & and eight hex digits; for 12 that is &0x0000000c, which is itself an
  // accepted struct name.
  EXPECT_EQ(ref, "&0x0000000c");
  EXPECT_EQ(eval("@ " + ref + " name"), "lamp");
  // By binding name: the bound record's noid at byte 60.
  eval("struct o {bc pad, 60; bu2 noid;;}");
  eval("@ o noid 13");
  // Writing a binding name to an objref stores the noid held at that record's byte 60, so 13 reads
  // back as &0x0000000d.
  eval("@ s other o");
  EXPECT_EQ(eval("@ s other"), "&0x0000000d");
  EXPECT_EQ(eval("@ s other nobody", TCL_ERROR), "unknown struct nobody");
}

TEST_F(StructCommandsTest, NameValueListsWriteInOrder) {
  eval("struct r {bi2 a; bi2 b;;}");
  // The pairs are written left to right, one field at a time.
  eval("@ r {a 1 b 2}");
  EXPECT_EQ(eval("@ r a"), "1");
  EXPECT_EQ(eval("@ r b"), "2");
  // An odd-length list is refused before any write, so a stays 1.
  EXPECT_EQ(eval("@ r {a 3 b}", TCL_ERROR), "name/value list has odd number of elements");
  EXPECT_EQ(eval("@ r a"), "1");
  // nope is not a field of r; the write fails after a has already become 4.
  EXPECT_EQ(eval("@ r {a 4 nope 5}", TCL_ERROR).empty(), false);
  EXPECT_EQ(eval("@ r a"), "4");  // the first failing write stops the rest, not those before it
}

TEST_F(StructCommandsTest, FieldLineOfDoubleAt) {
  eval("struct r {bi2 a; bu1 list, 3;;}");
  // @@ gives the field name, its C type and its value; with a value it writes first and shows the
  // new one.
  EXPECT_EQ(eval("@@ r a"), "a int16_t: 256");
  EXPECT_EQ(eval("@@ r a 9"), "a int16_t: 9");
  // The global record holds bytes 0 to 15, so the three list bytes at offsets 2 to 4 read 2 3 4.
  EXPECT_EQ(eval("@@ r list"), "list uint8_t[3]: {2 3 4}");
}

TEST_F(StructCommandsTest, HexdumpOfATwentyByteRecord) {
  eval("struct h {bu1 d, 20;;}");
  eval("@ h d(19) 255");  // enlarges the 16-byte record, zero-filled
  // Four-byte groups with a hex offset at each line start; the second line holds bytes 16 to 19,
  // with the 255 written at 19 shown as ff.
  EXPECT_EQ(eval("hexdump h"), "00: 00010203 04050607 08090a0b 0c0d0e0f \n10: 000000ff \n");
}

TEST_F(StructCommandsTest, BadDefinitionLeavesTheBindingInPlace) {
  eval("struct r {bi2 a;;}");
  // Without the closing ";;" the definition does not parse; the old r and its record stay bound.
  EXPECT_EQ(eval("struct r {bi2 a}", TCL_ERROR), "bad struct def");
  EXPECT_EQ(eval("@ r a"), "256");
}

TEST_F(StructCommandsTest, ForgetRemovesOnlyTheCallingThreadsBindings) {
  eval("struct r {bi2 a;;}");
  // forget removes only this thread's r; the unbound name nothing causes no error, and the global
  // r is seen again afterwards.
  eval("thread {bindr r {bi2 a;;}; @ r a 7; set ::before [@ r a]; forget r nothing; set ::after [@ r a]}");
  EXPECT_EQ(global("before"), "7");
  EXPECT_EQ(global("after"), "256");
  EXPECT_EQ(cmds->dictionary().size(), 1u);
  // The thread's owned record is freed, so no heap blocks remain.
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(StructCommandsTest, DefDumpAndEcho) {
  eval("struct r {bi2 a; bs text;;}");
  // def returns describeStruct of the binding found for r under thread 0.
  EXPECT_EQ(eval("def r"), describeStruct(cmds->dictionary().find("r", 0)->desc.get()));
  eval("@ r text hello");
  EXPECT_EQ(eval("dump r"), "a int16_t: 256\ntext string: hello\n");
  EXPECT_EQ(eval("=funky=echo= a {b c} d"), "a {b c} d");
  // The string written to text is the one live heap block.
  EXPECT_EQ(heap.liveBlocks(), 1u);
  eval("struct r {bi2 a;;}");  // replacing frees the old record's string
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(StructCommandsTest, UsageAndUnknownTexts) {
  struct Case {
    const char* script;
    const char* text;
  };
  const Case cases[] = {
      {"@ r", "usage: @ structname fieldname ?value?"},
      {"@class 1", "usage: @class object_id fieldname ?value?"},
      {"@obj 1 a b c", "usage: @obj object_id fieldname ?value?"},
      {"@@ r", "usage: @@ structname fieldname ?value?"},
      {"def", "usage: def structname"},
      {"dump a b", "usage: dump structname"},
      {"hexdump", "usage: hexdump structname"},
      {"struct r", "usage: struct name definition"},
      {"forget", "usage: forget <structname> [<structname>]"},
      {"def nothing", "unknown struct nothing"},
      {"dump nothing", "unknown struct nothing"},
      {"hexdump nothing", "unknown struct nothing"},
      {"@ nothing a", "unknown struct nothing"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.script, TCL_ERROR), c.text) << c.script;
  eval("struct r {bi2 a;;}");
  // An unknown field also fails, with text not pinned down here.
  EXPECT_EQ(eval("@ r nofield", TCL_ERROR).empty(), false);
}

TEST_F(StructCommandsTest, ThreadKeysDoNotCollideWithOtherNames) {
  // "r" of thread 12 and "r1" of thread 2 would both print as "r12".
  StructDescription desc(parseStructDefinition("bi2 a;;"));
  // Keys include the thread, so these three stay distinct.
  cmds->dictionary().bindOwned("r", 12, desc, std::vector<uint8_t>{1, 0});
  cmds->dictionary().bindOwned("r1", 2, desc, std::vector<uint8_t>{2, 0});
  cmds->dictionary().bindOwned("r12", 0, desc, std::vector<uint8_t>{3, 0});
  EXPECT_EQ(cmds->dictionary().size(), 3u);
  // Forgetting thread 12 removes only its r, leaving r1 of thread 2 and r12 of thread 0.
  cmds->dictionary().forgetThreadStructs(12);
  EXPECT_NE(cmds->dictionary().find("r1", 2), nullptr);
  EXPECT_NE(cmds->dictionary().find("r12", 0), nullptr);
  EXPECT_EQ(cmds->dictionary().find("r", 12), nullptr);
}

TEST_F(StructCommandsTest, DictionaryDumps) {
  eval("struct r {bi2 a;;}");
  std::string dump = cmds->dictionary().dumpText();
  // rfind with start 0 returning 0 checks that the dump begins with this prefix.
  EXPECT_EQ(dump.rfind("Dump of TCL StructDictionary Table:\n  Dict: r at ", 0), 0u) << dump;
  EXPECT_NE(dump.find(" - thread: 0 desc: 0x"), std::string::npos);
  // Size 0x10 is the 16-byte global record.
  EXPECT_NE(dump.find("type: 0x0 size: 0x10\n"), std::string::npos);
  EXPECT_EQ(cmds->dictionary().summaryText().rfind("Summary of TCL StructDictionary Table:\n  ", 0), 0u);
}

}  // namespace
}  // namespace mw
