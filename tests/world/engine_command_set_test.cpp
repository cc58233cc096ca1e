// The engine's script commands as the assembled client has them: every command called wrongly
// answers with its exact text, sounds reach the player, the Help menu's page names reach the
// desktop, addresses reach the browser only when they are web addresses, and the linked
// variables show the engine's values.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/headless.h"
#include "store/resource_types.h"
#include "world/client.h"
#include "world/media_commands.h"
#include "world/system_commands.h"

namespace fs = std::filesystem;

namespace mw {
namespace {

// A client with its store open and its scripts started, in a program directory of its own.
class CommandSetTest : public ::testing::Test {
 protected:
  // Each test gets its own home directory, named from the process id and the test name, and
  // MEREWYN_HOME points at it. The client is not made here: tests call start so they can choose
  // its settings first.
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("mw-cmdset-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    setenv("MEREWYN_HOME", home_.c_str(), 1);
    oldCwd_ = fs::current_path();
  }
  // client_ is checked because a test might never call start. The saved working directory is put
  // back so a change made during the test does not reach the next one.
  void TearDown() override {
    if (client_) client_->clientShutdown();
    client_.reset();
    fs::current_path(oldCwd_);
    fs::remove_all(home_);
    unsetenv("MEREWYN_HOME");
  }

  // Starts the client with these settings ("vmcl.ini").
  Client& start(const std::string& settings = "") {
    // The settings file is written before the Client is made, so it is in place when clientInit
    // runs. An empty string still writes an empty file.
    std::ofstream(home_ / "vmcl.ini") << settings;
    const std::string connect = (home_ / "connect.txt").string();
    // The connect file gives a Connect message for world Plaza. clientInit must return 1 for the
    // scripts to start.
    std::ofstream(connect) << "[Message]\nmessagetype=Connect\n[Connect Info]\nworldname=Plaza\n";
    client_ = std::make_unique<Client>(desk_, "/nonexistent/merewyn");
    EXPECT_EQ(client_->clientInit(connect), 1);
    client_->scripts().start();
    EXPECT_NE(client_->scripts().host(), nullptr);
    return *client_;
  }

  // Stores a resource chunk under the id, passing the byte count as both sizes. A failed store
  // ends the test at once.
  void store(uint32_t id, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(client_->resourceFiles().rm_store_chunk(ResourceId(id), 10, bytes.data(), uint32_t(bytes.size()),
                                                      uint32_t(bytes.size())),
              RM_OK);
  }
  // A NUL byte is appended, so the stored text ends in a terminator.
  void storeText(uint32_t id, const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    store(id, bytes);
  }

  // Code and result of a script on the client's master interpreter.
  std::pair<int, std::string> run(const std::string& script) {
    // The script is evaluated straight on the master interpreter, and the pair holds Tcl's return
    // code and its result string.
    Tcl_Interp* in = client_->scripts().host()->masterInterp();
    const int code = Tcl_Eval(in, script.c_str());
    return {code, Tcl_GetStringResult(in)};
  }

  // The region-here-is notice: the three page names, the user's avatar and permission level, no
  // objects.
  static Message* hereIs(uint16_t permLevel) {
    // The notice body is three 32-byte, NUL-padded names, then 16 bytes. The names come in the
    // order helper, guide, wizard, as the Help menu test shows.
    std::string body;
    for (const char* name : {"Hedda", "Gunnar", "Wanda"}) {
      std::string field(name);
      field.resize(32, '\0');
      body += field;
    }
    // Bytes 0–1 give avatar noid 7, which is why $PlayerActor reads 7. Bytes 4–5 hold the
    // permission level, high byte first: 1000 becomes 0x03, 0xE8.
    const uint8_t rest[16] = {0, 7, 0, 0, uint8_t(permLevel >> 8), uint8_t(permLevel), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    body.append(reinterpret_cast<const char*>(rest), sizeof rest);
    Message* m = rmMessageNew(uint32_t(body.size()));
    rmMessageSetNoid(m, 0);
    rmMessageSetNumber(m, 101);
    rmMessageAppend(m, body.data(), uint32_t(body.size()));
    return m;
  }
  // Message 100 starts a new region and the here-is notice ends it. Between the two the user
  // counts as waiting, and pended sounds play after the second.
  void changeRegion(uint16_t permLevel = 0) {
    Message* m = rmMessageNew(0);
    rmMessageSetNoid(m, 0);
    rmMessageSetNumber(m, 100);
    client_->region().regionNewContents(m);
    client_->region().regionHereIs(hereIs(permLevel));
  }

  fs::path home_;
  fs::path oldCwd_;
  HeadlessDesktop desk_;
  std::unique_ptr<Client> client_;
};

// Every command of the engine's command set, called wrongly. Commands without a usage text take
// any arguments; their answer is listed as it is.
TEST_F(CommandSetTest, EveryCommandCalledWronglyAnswersWithItsText) {
  // An empty settings file, so no preference changes the answers in the table.
  start();
  struct Case {
    const char* script;
    int code;
    const char* result;
  } cases[] = {
      // The thread commands.
      {"thread a b c", TCL_ERROR, "wrong # args: should be \"thread ?script? ?varName?\""},
      {"kill 1 2", TCL_ERROR, "wrong # args: should be \"kill ?threadId?\""},
      {"thread_id 1", TCL_ERROR, "wrong # args: should be \"thread_id\""},
      // Before the environment scripts.
      {"funkey 1 2 3", TCL_ERROR, "usage: funkey noid funkey_index message_id { <value pairs> }"},
      {"funkey x 2 3 {}", TCL_ERROR, "usage: funkey noid funkey_index message_id { <value pairs> }"},
      {"resource", TCL_ERROR, "usage: resource <cmd> <parms ...>"},
      {"resource list", TCL_ERROR, "usage: resource list <noid>"},
      {"resource list 99", TCL_ERROR, "no such noid"},
      {"resource get", TCL_ERROR, "usage: resource get <res_id>"},
      {"resource get zz", TCL_ERROR, "Error in resource id"},
      {"resource get 0x60999", TCL_ERROR, "Error retrieving resource"},
      {"resource drop 1", TCL_ERROR, "Unknown option to \"resource\" command"},
      // After them.
      {"menu", TCL_ERROR, "must have at least one args"},
      {"menu add x", TCL_ERROR, "first argument must be a menu id"},
      {"menu add [menu new T] 1",
       TCL_ERROR,
       "usage: menu add <menu id> <entry string id> <noid> <message number> <list of message value pairs>"},
      {"menu add [menu new T] 1 2 3 {a b c}", TCL_ERROR, "name/value list has odd number of elements\n"},
      {"menu link [menu new T] x", TCL_ERROR, "usage: menu link <menu id> <entry string> <pullright id>"},
      {"menu pop [menu new T] 1", TCL_ERROR, "usage: menu pop <menu id> <x location> <y location>"},
      {"menu spin [menu new T]", TCL_ERROR, "unknown menu command"},
      {"systemtask a b", TCL_ERROR, "wrong # args: should be \"systemtask ?varName?\""},
      {"delay", TCL_ERROR, "usage: delay value"},
      {"delay soon", TCL_ERROR, "delay value must be an integer"},
      {"block now", TCL_ERROR, "usage: block"},
      {"unblock now", TCL_ERROR, "usage: unblock"},
      {"blockstat now", TCL_ERROR, "usage: blockstat"},
      {"request 1 2 {}", TCL_ERROR, "usage: request target_noid message_id { params } replymsg ?replyname?"},
      {"notice 1 2", TCL_ERROR, "usage: notice target_noid message_id { params }"},
      {"command 1 2", TCL_ERROR, "usage: command target_noid message_id { <value pairs> }"},
      {"message 1 2", TCL_ERROR, "usage: command target_noid message_id { <value pairs> }"},
      {"queue-msg 1 2", TCL_ERROR, "usage: command target_noid message_id { <value pairs> }"},
      {"bind-message m", TCL_ERROR, "usage: bind-message msgparam structname"},
      {"balloon 1", TCL_ERROR, "usage: balloon noid text [type]"},
      {"redraw", TCL_ERROR, "usage: redraw <noid>"},
      {"reload x", TCL_ERROR, "reload: <noid> must be an integer"},
      {"remove 99", TCL_ERROR, "remove: noid 99 not found"},
      {"refresh now", TCL_ERROR, "usage: refresh"},
      {"playSound 0 loud", TCL_OK, ""},
      {"robotSaying", TCL_ERROR, "usage: robotSaying saying"},
      {"robotSaying x", TCL_ERROR, "expected integer but got \"x\""},
      {"displayEnquiries 1 2", TCL_ERROR, "usage: displayText <text#> <rent#> <rooms>"},
      {"displayEnquiries 1 2 x", TCL_ERROR, "expected integer but got \"x\""},
      {"imageCel 12", TCL_ERROR, "usage: imageCel imageNumber cel"},
      {"imageCel 12 70000", TCL_ERROR, "usage: imageCel imageNumber cel"},
      {"imageCel x 0", TCL_ERROR, "expected integer but got \"x\""},
      {"isNumber", TCL_ERROR, "usage: isNumber <number>"},
      {"getDepth 0 100", TCL_ERROR, "usage: getDepth horizon z returns y"},
      {"execute", TCL_ERROR, "usage: load-method method_tag"},
      {"load-method MTH1", TCL_ERROR, "method tag MTH1 not found"},
      {"method-handle 1", TCL_ERROR, "usage: method-handle <noid> <method_id>"},
      {"unpackContents cv", TCL_ERROR, "usage: unpackContents structname fieldname"},
      {"unpackContents cv contents", TCL_ERROR, "unknown struct cv"},
      {"lstring", TCL_ERROR, "usage: lstring [set | del | del | get | compare] ..."},
      {"lstring trim x", TCL_ERROR, "usage: lstring <parm> ..."},
      {"lstring set", TCL_ERROR, "usage: lstring set { <value> | <binding> <field> }"},
      {"lstring set nobody field", TCL_ERROR, "unknown struct nobody"},
      {"lstring var nothing", TCL_ERROR, "invalid variable \"nothing\""},
      {"lstring get STR1", TCL_ERROR, "invalid lstring \"STR1\""},
      {"lstring del", TCL_ERROR, "usage: lstring del <lstringid>"},
      {"lstring del STR1", TCL_ERROR, "invalid TAG_STRING id"},
      {"lstring compare a", TCL_ERROR, "usage: lstring compare <str1> <str2>"},
      {"destroy", TCL_ERROR, "usage: destroy <object noid>"},
      {"destroy 99", TCL_ERROR, "object with noid 99 not found"},
      {"free-message", TCL_ERROR, "usage: free-message msgparam"},
      {"waitBits 1", TCL_ERROR, "waitBits <noid> <flags> [<millisecond timeout>]"},
      {"waitBits 99 1", TCL_OK, "Unknown noid: 99\n"},
      {"lastPager me", TCL_OK, ""},
      // The last step.
      {"timestamp now", TCL_OK, ""},
      {"probe", TCL_ERROR, "usage: probe <probe_id>"},
      {"probe x", TCL_ERROR, "expected integer but got \"x\""},
      {"dumplist all", TCL_OK, ""},
      {"celstats all", TCL_OK, ""},
      {"tallyloglevel 1 2", TCL_ERROR, "usage: tallyloglevel <levelno>"},
      {"setuserstate idle now", TCL_ERROR, "usage: setuserstate [idle | waiting]"},
      {"setuserstate busy", TCL_ERROR, "unknown user state"},
      {"noids all", TCL_OK, ""},
      {"noidFields", TCL_ERROR, "usage: noidFields <noid>"},
      {"noidFields 99", TCL_ERROR, "noidFields: no class entry for noid"},
      {"setGuideHelperText Wanda Gunnar", TCL_ERROR, "usage: setGuideHelperText wizardName guideName helperName"},
      {"turfNotify", TCL_ERROR, "usage: turfNotify turfname [isFavorite]"},
      {"turfNotify Docks 1 2", TCL_ERROR, "usage: turfNotify turfname [isFavorite]"},
      {"turfNotify Docks yes", TCL_ERROR, "expected integer but got \"yes\""},
      {"getTurfList all", TCL_OK, ""},
      {"openTurfList 1 2", TCL_ERROR, "usage: openTurfList [elevatorNoid]"},
      {"openTurfList lift", TCL_ERROR, "usage: openTurfList [elevatorNoid]"},
      {"openURL http://a.test", TCL_ERROR, "usage: openURL url mode [wid]"},
      {"openURL http://a.test 0 1 2", TCL_ERROR, "usage: openURL url mode [wid]"},
      {"openURL http://a.test new", TCL_ERROR, "invalid mode"},
      {"openURL http://a.test 0 w", TCL_ERROR, "invalid wid"},
      {"openFile", TCL_ERROR, "usage: openFile filename wid"},
      {"openFile http://a.test 1 2", TCL_ERROR, "usage: openFile filename wid"},
      {"openFile http://a.test w", TCL_ERROR, "invalid wid"},
  };
  // Each script goes into the failure message, so a broken case shows which command it was.
  for (const Case& c : cases) {
    const auto [code, result] = run(c.script);
    EXPECT_EQ(code, c.code) << c.script;
    EXPECT_EQ(result, c.result) << c.script;
  }
  // None of the wrong calls had an effect outside the scripts.
  EXPECT_TRUE(desk_.urls.empty());
  EXPECT_TRUE(desk_.sounds.played.empty());
  EXPECT_TRUE(desk_.guideHelperTexts.empty());
  EXPECT_TRUE(desk_.balloons.empty());
  EXPECT_TRUE(client_->turfs().visited().empty());
  EXPECT_EQ(client_->dispatcher().blockState() & BLOCK_SCRIPT, 0);
}

// A stored sound: the 2-byte prefix, then the bytes the player is handed.
const std::vector<uint8_t> kChime = {0xAB, 0xCD, 'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F', 'F'};
// kClick has a zero prefix and eight bytes for the player; it is stored as sound 4, the fallback.
const std::vector<uint8_t> kClick = {0, 0, 'F', 'O', 'R', 'M', 0, 0, 0, 0};

TEST_F(CommandSetTest, PlaySoundHandsTheStoredSoundToThePlayer) {
  start();
  store(0x00030007, kChime);
  store(0x00030004, kClick);
  // The calls take noid, sound number, volume and an optional mode: "loop" repeats, "pend" waits
  // for the next region, and any other word plays nothing.
  EXPECT_EQ(run("playSound 0 7 50"), std::make_pair(TCL_OK, std::string()));
  // Sound 9 is not stored, so sound 4 plays instead at volume 0. Calls with no number or with
  // -65536 fall back the same way.
  EXPECT_EQ(run("playSound 0 9"), std::make_pair(TCL_OK, std::string()));  // missing: sound 4
  EXPECT_EQ(run("playSound"), std::make_pair(TCL_OK, std::string()));      // no number: sound 4
  EXPECT_EQ(run("playSound 0 7 10 loop"), std::make_pair(TCL_OK, std::string()));
  EXPECT_EQ(run("playSound 0 7 10 twice"), std::make_pair(TCL_OK, std::string()));  // plays nothing
  EXPECT_EQ(run("playSound 0 -65536"), std::make_pair(TCL_OK, std::string()));      // no sound: sound 4
  // The player is handed the stored bytes without their 2-byte prefix. The clip's id is the stored
  // id with the top bit set: 0x00030007 becomes 0x80030007.
  const std::vector<uint8_t> chime(kChime.begin() + 2, kChime.end());
  const std::vector<uint8_t> click(kClick.begin() + 2, kClick.end());
  struct Want {
    uint32_t id;
    const std::vector<uint8_t>& samples;
    int volume;
    bool repeat;
  } want[] = {{0x80030007, chime, 50, false},
              {0x80030004, click, 0, false},
              {0x80030004, click, 0, false},
              {0x80030007, chime, 10, true},
              {0x80030004, click, 0, false}};
  // Six calls give five clips, because the "twice" call plays nothing.
  ASSERT_EQ(desk_.sounds.played.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const SoundClip& c = desk_.sounds.played[i];
    EXPECT_EQ(c.resourceId, want[i].id) << i;
    EXPECT_EQ(c.samples, want[i].samples) << i;
    EXPECT_EQ(c.volume, want[i].volume) << i;
    EXPECT_EQ(c.repeat, want[i].repeat) << i;
  }
}

TEST_F(CommandSetTest, NoSoundWhileSoundIsDisabled) {
  // With SoundEnabled=0, no mode plays anything, and that includes a pended sound once the next
  // region has loaded.
  start("[User Preferences]\nSoundEnabled=0\n");
  store(0x00030007, kChime);
  store(0x00030004, kClick);
  for (const char* script : {"playSound 0 7 50", "playSound 0 7 50 loop", "playSound 0 7 50 pend"})
    EXPECT_EQ(run(script), std::make_pair(TCL_OK, std::string())) << script;
  changeRegion();
  EXPECT_TRUE(desk_.sounds.played.empty());
}

TEST_F(CommandSetTest, PendedSoundPlaysOnceAfterTheNextRegionHasLoaded) {
  start();
  store(0x00030007, kChime);
  // The pended sound waits through the call and plays on the first changeRegion only. The second
  // change adds no clip.
  EXPECT_EQ(run("playSound 0 7 20 pend"), std::make_pair(TCL_OK, std::string()));
  EXPECT_TRUE(desk_.sounds.played.empty());
  changeRegion();
  ASSERT_EQ(desk_.sounds.played.size(), 1u);
  EXPECT_EQ(desk_.sounds.played[0].resourceId, 0x80030007u);
  EXPECT_EQ(desk_.sounds.played[0].volume, 20);
  EXPECT_FALSE(desk_.sounds.played[0].repeat);
  changeRegion();
  EXPECT_EQ(desk_.sounds.played.size(), 1u);
}

TEST_F(CommandSetTest, PageNamesReachTheHelpMenuFromTheRegionAndFromScripts) {
  Client& client = start();
  // Level 1000 in the here-is notice reaches the desktop along with the three names, and the chat
  // keeps the helper name.
  changeRegion(1000);
  ASSERT_EQ(desk_.guideHelperTexts.size(), 1u);
  const auto& entry = desk_.guideHelperTexts[0];
  EXPECT_EQ(entry.wizard, "Wanda");
  EXPECT_EQ(entry.guide, "Gunnar");
  EXPECT_EQ(entry.helper, "Hedda");
  EXPECT_EQ(entry.permissionLevel, 1000);
  EXPECT_EQ(client.chat().helper(), "Hedda");

  // setGuideHelperText replaces the three names, but the permission level stays the one the region
  // gave: 1000.
  EXPECT_EQ(run("setGuideHelperText Wiz Gid Hal"), std::make_pair(TCL_OK, std::string()));
  ASSERT_EQ(desk_.guideHelperTexts.size(), 2u);
  const auto& set = desk_.guideHelperTexts[1];
  EXPECT_EQ(set.wizard, "Wiz");
  EXPECT_EQ(set.guide, "Gid");
  EXPECT_EQ(set.helper, "Hal");
  EXPECT_EQ(set.permissionLevel, 1000);
  EXPECT_EQ(client.chat().helper(), "Hal");
  EXPECT_EQ(client.chat().wizard(), "Wiz");
}

// Only plain web addresses reach the browser; anything a script could use to open a local file or
// start a program is refused. The result is the window id, -1 without one.
TEST_F(CommandSetTest, OnlyWebAddressesReachTheBrowser) {
  // The result is the window id given, or -1 without one. A refused address still returns the id,
  // as "openFile ../../bin/sh 1" answers 1 while reaching no browser.
  start();
  struct Case {
    const char* script;
    const char* result;
  } cases[] = {
      {"openURL http://plaza.test/map 0", "-1"},
      {"openURL https://plaza.test/help 1 42", "42"},
      {"openURL HTTP://plaza.test 0", "-1"},
      {"openURL httpfoo 0", "-1"},
      {"openURL {http://a.test/x y} 0", "-1"},
      {"openURL file:///etc/passwd 0", "-1"},
      {"openURL ftp://plaza.test 0", "-1"},
      {"openFile https://plaza.test/readme.txt 3", "3"},
      {"openFile /etc/passwd", "-1"},
      {"openFile ../../bin/sh 1", "1"},
      {"openFile mag/resource.dat", "-1"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.script), std::make_pair(TCL_OK, std::string(c.result))) << c.script;
  EXPECT_EQ(desk_.urls, (std::vector<std::string>{"http://plaza.test/map", "https://plaza.test/help",
                                                  "https://plaza.test/readme.txt"}));
}

TEST_F(CommandSetTest, LinkedVariablesShowTheEngineValuesAndIgnoreScopeIsReadOnly) {
  Client& client = start();
  changeRegion(1000);
  // PlayerActor 7 and PlayerPermLevel 1000 come from the here-is notice that changeRegion sends.
  EXPECT_EQ(run("list $PlayerActor $PlayerFlags $PlayerPermLevel $PlayerPermFlags $IgnoreScope"),
            std::make_pair(TCL_OK, std::string("7 0 1000 0 0")));
  // The name of the last variable itself begins with "$", so it is written ${$TclDebugOn}.
  // ClientVer reads 325 and ClientDebug reads 1.
  EXPECT_EQ(run("list $EnableFadeOuts $EnableFrameSkip $ClientArch $ClientVer $ClientDebug ${$TclDebugOn}"),
            std::make_pair(TCL_OK, "1 0 " + std::to_string(ClientArch) + " 325 1 0"));
  // Writing the read-only IgnoreScope fails with Tcl's linked-variable error, and the value stays
  // 0.
  EXPECT_EQ(run("set IgnoreScope 4"),
            std::make_pair(TCL_ERROR, std::string("can't set \"IgnoreScope\": linked variable is read-only")));
  EXPECT_EQ(run("set IgnoreScope"), std::make_pair(TCL_OK, std::string("0")));
  // The writable ones reach the engine.
  EXPECT_EQ(run("set PlayerPermLevel 2000; set {$TclDebugOn} 1").first, TCL_OK);
  EXPECT_EQ(client.region().playerPermLevel, 2000);
  EXPECT_EQ(run("set {$TclDebugOn}"), std::make_pair(TCL_OK, std::string("1")));
}

TEST_F(CommandSetTest, TurfsAreNotedOnceAndFavouritesAreKept) {
  // Five numbered keys are given, but key 2 is empty, so getTurfList lists four favourites. A name
  // with a space comes back braced as a list element.
  Client& client = start("[Turfs]\ncTurfs=5\n1=Docks\n2=\n3=Market\n4=Old Mill\n5=Bridge\n");
  EXPECT_EQ(run("getTurfList"), std::make_pair(TCL_OK, std::string("Docks Market {Old Mill} Bridge")));
  // Names match without regard to case. "harbour" adds nothing after "Harbour", and "DOCKS 1" adds
  // no second Docks. A name noted as a favourite goes to the favourites and not to the visited
  // list.
  for (const char* script : {"turfNotify Harbour", "turfNotify harbour", "turfNotify DOCKS 1", "turfNotify Garden 1"})
    EXPECT_EQ(run(script), std::make_pair(TCL_OK, std::string())) << script;
  EXPECT_EQ(client.turfs().visited(), std::vector<std::string>{"Harbour"});
  EXPECT_EQ(run("getTurfList"), std::make_pair(TCL_OK, std::string("Docks Market {Old Mill} Bridge Garden")));
  // A new favourite is saved at once.
  Turfs reread(client.settings(), TurfsSeams{});
  reread.turfs_load();
  EXPECT_EQ(reread.favourites(), (std::vector<std::string>{"Docks", "Market", "Old Mill", "Bridge", "Garden"}));
  EXPECT_EQ(client.settings().readInt("Turfs", "cTurfs", 0), 5);
  // Saving a shorter list deletes the keys the longer one left.
  Turfs two(client.settings(), TurfsSeams{});
  two.turf_note("North", true);
  EXPECT_EQ(client.settings().readInt("Turfs", "cTurfs", 0), 1);
  EXPECT_EQ(client.settings().readString("Turfs", "1", "", 64), "North");
  EXPECT_EQ(client.settings().readString("Turfs", "2", "gone", 64), "gone");
  EXPECT_EQ(client.settings().readString("Turfs", "5", "gone", 64), "gone");
}

// Each dump is logged in full, whatever the log mask, and the mask is put back afterwards.
TEST_F(CommandSetTest, ProbeDumpsWithTheLogMaskOpenedWide) {
  Client& client = start();
  std::string logged;
  // Log lines are collected in a string. The mask is set to 0 so that any dump text found can only
  // come from the probes opening it.
  client.log().setDebugOutput([&logged](std::string_view line) { logged.append(line); });
  client.log().logMaskSetTo(0);
  for (const char* script : {"probe 1", "probe 2", "probe 3", "probe 4", "probe 5", "probe 6"})
    EXPECT_EQ(run(script), std::make_pair(TCL_OK, std::string())) << script;
  for (const char* title : {"Dump of TCL StructDictionary Table:\n", "Summary of TCL StructDictionary Table:\n",
                            "Class Table Dump\n", "Resource Manager Hash Table\n",
                            "Probe of Message Block Handle Queue\n"})
    EXPECT_NE(logged.find(title), std::string::npos) << title;
  // After the six probes the mask is back at the 0 it was set to.
  EXPECT_EQ(client.log().logMask(), 0u);
}

// formatEnquiryText is called with the numbers 120 and 3. Each integer conversion takes the next
// number, and any later one gets 0: "%x %X %o %u" gives 78 (120 in hex), 3, 0, 0. %s and %n stay
// as text, and %% becomes %.
TEST(EnquiryText, OnlyIntegerConversionsTakeTheNumbers) {
  struct Case {
    const char* format;
    const char* text;
  } cases[] = {
      {"Rent is %d a week for %d rooms.", "Rent is 120 a week for 3 rooms."},
      {"%5ld|%-4d|%03d", "  120|3   |000"},
      {"%x %X %o %u", "78 3 0 0"},
      {"100%% sure: %s %n %d", "100% sure: %s %n 120"},
      {"trailing %", "trailing %"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatEnquiryText(c.format, 120, 3), c.text) << c.format;
  // A width from the world cannot ask for more than 64 characters.
  EXPECT_EQ(formatEnquiryText("%99999999d", 120, 3), std::string(61, ' ') + "120");
}

TEST_F(CommandSetTest, SayingsAndEnquiriesComeFromTextResources) {
  start();
  // Id 0x000B0002 is robot saying 2 and id 0x000D0001 is enquiry text 1. Both are stored with
  // their ending NUL.
  storeText(0x000B0002, "Beep boop.");
  storeText(0x000D0001, "Rooms: %d for %d");
  EXPECT_EQ(run("robotSaying 2"), std::make_pair(TCL_OK, std::string("Beep boop.")));
  // A missing saying returns an empty result, not an error. A missing enquiry text shows no
  // balloon, which is why only one balloon appears.
  EXPECT_EQ(run("robotSaying 3"), std::make_pair(TCL_OK, std::string()));
  EXPECT_EQ(run("displayEnquiries 1 250 4"), std::make_pair(TCL_OK, std::string()));
  EXPECT_EQ(run("displayEnquiries 9 250 4"), std::make_pair(TCL_OK, std::string()));
  ASSERT_EQ(desk_.balloons.size(), 1u);
  // The enquiry text is filled with 250 and 4 and shown as a type-3 system balloon.
  EXPECT_EQ(desk_.balloons[0].text, "Rooms: 250 for 4");
  EXPECT_EQ(desk_.balloons[0].type, 3);
  EXPECT_TRUE(desk_.balloons[0].system);
}

TEST_F(CommandSetTest, UserStateFollowsRegionChangesAndScripts) {
  Client& client = start();
  // "setuserstate" with no argument clears waiting, just as idle would.
  EXPECT_EQ(run("setuserstate waiting"), std::make_pair(TCL_OK, std::string()));
  EXPECT_TRUE(client.userWaiting());
  EXPECT_EQ(run("setuserstate"), std::make_pair(TCL_OK, std::string()));
  EXPECT_FALSE(client.userWaiting());
  Message* m = rmMessageNew(0);
  rmMessageSetNoid(m, 0);
  rmMessageSetNumber(m, 100);
  // Message 100 alone sets the user waiting, and the here-is notice that follows clears it.
  client.region().regionNewContents(m);
  EXPECT_TRUE(client.userWaiting());
  client.region().regionHereIs(hereIs(0));
  EXPECT_FALSE(client.userWaiting());
}

}  // namespace
}  // namespace mw
