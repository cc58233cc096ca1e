/*
 * Exercises the script commands and linked variables that registerResourceCommand,
 * registerEngineCommands, linkEngineVariables and registerEngineLogCommands install on the script
 * host. The fixture sets up methods and classes, puts objects into the region through pack and
 * unpack, and runs scripts in the master interpreter, checking each return code and result text.
 * Seams on EngineCommandContext, such as balloon, readResource, the repaint and reload hooks,
 * clock and lastPager, are replaced with lambdas that record what the commands ask for. The last
 * test builds the engine parts by hand to check the context and interpreter can be destroyed in
 * either order.
 */
#include "world/engine_commands.h"

#include <gtest/gtest.h>

#include <memory>

#include "chat/chat.h"
#include "script/struct_commands.h"
#include "store/resource_types.h"
#include "wire/struct.h"
#include "world/client.h"
#include "world_fixture.h"

namespace mw {
namespace {

using test::ObjectSpec;
using test::packObject;
using test::Wire;
using test::WorldFixture;

// The method id a script sees is the low 16 bits of these resource numbers, so kPokeMethod gives
// 0x11, which is 17.
constexpr uint32_t kInitMethod = 0x00050010;
constexpr uint32_t kPokeMethod = 0x00050011;

class EngineCommandsTest : public WorldFixture {
 protected:
  // Class 30 is the only class given methods: the init method bound to MSG_INIT_OBJECT and the
  // poke method bound to message 300, whose script stores the receiving noid and message number in
  // ::poked. The seams are set before the commands are registered with ctx.
  void SetUp() override {
    putMethod(kInitMethod, MSG_INIT_OBJECT, "init");
    putMethod(kPokeMethod, 300, "set ::poked [list $noid $msgnum]");
    putClass(20, 0, {});
    putClass(21, 0, {});
    putClass(30, 2, {kInitMethod, kPokeMethod});
    putClass(31, 0, {});
    // Balloons are only collected here, so tests can inspect the noid, name, text and type a
    // command produced.
    ctx.balloon = [this](const Balloon& b) { balloons.push_back(b); };
    ctx.readResource = [this](uint32_t id, std::string* bytes) { return rm_read_resource(rm, id, bytes); };
    registerResourceCommand(host, ctx);
    registerEngineCommands(host, ctx);
    linkEngineVariables(host, ctx);
    registerEngineLogCommands(host, ctx);
  }

  // The slot count is 2 only for class 30, matching the 2 passed to putClass for that class; y
  // defaults to 0 and so sorts behind any object with a larger y.
  static ObjectSpec spec(uint16_t cls, uint16_t noid, const std::string& name, int16_t y = 0) {
    ObjectSpec s;
    s.cls = cls;
    s.noid = noid;
    s.name = name;
    s.y = y;
    s.slots = cls == 30 ? 2 : 0;
    return s;
  }

  // Packing and then unpacking runs each object through the same decoding a received object gets.
  // On an unpack failure the test is marked failed and nullptr is returned instead of inserting.
  RegionObject* add(const ObjectSpec& s) {
    std::vector<uint8_t> packed = packObject(s);
    ObjectPtr o = region.unpackObject(packed.data(), packed.size());
    EXPECT_NE(o, nullptr) << s.name;
    return o ? region.insertObject(region.objects(), std::move(o)) : nullptr;
  }

  // The code and result of a script.
  std::pair<int, std::string> run(const std::string& script) {
    // The result is read straight after the Tcl_Eval, before any later script can replace the
    // interpreter result.
    Tcl_Interp* in = host.masterInterp();
    int code = Tcl_Eval(in, script.c_str());
    return {code, Tcl_GetStringResult(in)};
  }

  // Gives the region's object list as space-separated noids in list order, which is how the
  // sorting checks read.
  std::string order() {
    std::string s;
    for (const auto& p : region.objects().items()) s += (s.empty() ? "" : " ") + std::to_string(p->noid());
    return s;
  }

  std::vector<Balloon> balloons;
  // structs is declared before ctx because ctx takes it by reference, and members are built in
  // declaration order.
  StructCommands structs{host, heap};
  EngineCommandContext ctx{classes, region, structs, log};
};

// Each case must fail. Noids above 16 bits such as 70000 or 65540, and negative ones, are reported
// as not found rather than as bad syntax. getDepth with horizon 0 gets the usage text even though
// both arguments are integers.
TEST_F(EngineCommandsTest, UsageAndErrorTexts) {
  add(spec(31, 4, "rock"));
  struct Case {
    const char* script;
    const char* result;
  } cases[] = {
      {"balloon 1", "usage: balloon noid text [type]"},
      {"balloon 1 hi 0 extra", "usage: balloon noid text [type]"},
      {"redraw", "usage: redraw <noid>"},
      {"reload 1 2", "usage: reload <noid>"},
      {"remove x", "remove: <noid> must be an integer"},
      {"redraw 99", "redraw: noid 99 not found"},
      {"reload 70000", "reload: noid 70000 not found"},
      {"refresh now", "usage: refresh"},
      {"isNumber", "usage: isNumber <number>"},
      {"isNumber 1 2", "usage: isNumber <number>"},
      {"getDepth 1", "usage: getDepth horizon z returns y"},
      {"getDepth 0 100", "usage: getDepth horizon z returns y"},
      {"getDepth x 100", "expected integer but got \"x\""},
      {"load-method", "usage: load-method method_tag"},
      {"execute a b", "usage: load-method method_tag"},
      {"load-method MTH1MTH2", "method tag MTH1MTH2 not found"},
      {"execute bogus", "method tag bogus not found"},
      {"method-handle 4", "usage: method-handle <noid> <method_id>"},
      {"unpackContents cv", "usage: unpackContents structname fieldname"},
      {"unpackContents nothing contents", "unknown struct nothing"},
      {"destroy", "usage: destroy <object noid>"},
      {"destroy 99", "object with noid 99 not found"},
      {"destroy 65540", "object with noid 65540 not found"},
      {"destroy -1", "object with noid -1 not found"},
      {"tallyloglevel 1 2", "usage: tallyloglevel <levelno>"},
      {"noidFields", "usage: noidFields <noid>"},
      {"noidFields 99", "noidFields: no class entry for noid"},
  };
  // The single object added first lets the cases show that no failing command changes the region.
  for (const Case& c : cases) {
    auto [code, result] = run(c.script);
    EXPECT_EQ(code, TCL_ERROR) << c.script;
    EXPECT_EQ(result, c.result) << c.script;
  }
  // None of the failures touched the object.
  EXPECT_EQ(order(), "4");
}

// Noid arguments are decimal even with a leading zero ("012" is 12, not octal 10); "0x" makes
// them hexadecimal.
TEST_F(EngineCommandsTest, NoidArgumentsWithALeadingZeroAreDecimal) {
  // Noid 10 has no methods and noid 12 belongs to class 30, so the argument forms can be told
  // apart by what they find.
  add(spec(31, 10, "rock"));
  add(spec(30, 12, "box"));
  EXPECT_EQ(run("method-handle 012 300").second.substr(0, 3), "MTH");
  EXPECT_EQ(run("method-handle 0xc 300").second.substr(0, 3), "MTH");
  // 012 reaches the class 30 object and lists both of its method resources.
  EXPECT_EQ(run("resource list 012"), std::make_pair(TCL_OK, std::string("{0x50010 0xa} {0x50011 0xa}")));
  EXPECT_EQ(run("noidFields 010").first, TCL_OK);
  ASSERT_EQ(run("balloon 012 hello").first, TCL_OK);
  ASSERT_EQ(balloons.size(), 1u);
  EXPECT_EQ(balloons[0].noid, 12);
  EXPECT_EQ(balloons[0].name, "box");
  // Each form names an existing object (10, 12, 12), so success shows the leading zeros were read
  // as decimal.
  for (const char* script : {"redraw 010", "reload 012", "remove 0012"}) {
    EXPECT_EQ(run(script), std::make_pair(TCL_OK, std::string())) << script;
  }
  // "08" would be invalid octal; here it parses as 8 and fails only because no such object exists.
  EXPECT_EQ(run("redraw 08"), std::make_pair(TCL_ERROR, std::string("redraw: noid 8 not found")));
  // Destroying 12 leaves just 10, confirming 012 named the box.
  EXPECT_EQ(run("destroy 012"), std::make_pair(TCL_OK, std::string()));
  EXPECT_EQ(order(), "10");
}

// Class 30 lists its two method resources and class 31 lists none. The stored text is cut at its
// NUL, so the trailing 'x' never shows.
TEST_F(EngineCommandsTest, ResourceListsClassResourcesAndGetsResourceText) {
  add(spec(30, 5, "box"));
  add(spec(31, 6, "rock"));
  const std::string text = "Welcome to the plaza";
  std::vector<uint8_t> stored(text.begin(), text.end());
  stored.push_back(0);
  stored.push_back('x');  // whatever follows the NUL is not part of the text
  // Ids 0x60005, 0x80060005 and 393221 (0x60005 in decimal) all fetch this text, so the top bit of
  // the id does not select a different resource. 0x100000000 is over 32 bits and is rejected as a
  // bad id, while 0x60006 is well formed but was never stored.
  put(0x00060005, stored, 12);
  struct Case {
    const char* script;
    int code;
    const char* result;
  } cases[] = {
      {"resource list 5", TCL_OK, "{0x50010 0xa} {0x50011 0xa}"},
      {"resource list 6", TCL_OK, ""},
      {"resource get 0x60005", TCL_OK, "Welcome to the plaza"},
      {"resource get 0x80060005", TCL_OK, "Welcome to the plaza"},
      {"resource get 393221", TCL_OK, "Welcome to the plaza"},
      {"resource", TCL_ERROR, "usage: resource <cmd> <parms ...>"},
      {"resource list", TCL_ERROR, "usage: resource list <noid>"},
      {"resource list 5 6", TCL_ERROR, "usage: resource list <noid>"},
      {"resource list 99", TCL_ERROR, "no such noid"},
      {"resource list 70000", TCL_ERROR, "no such noid"},
      {"resource get", TCL_ERROR, "usage: resource get <res_id>"},
      {"resource get 1 2", TCL_ERROR, "usage: resource get <res_id>"},
      {"resource get strings", TCL_ERROR, "Error in resource id"},
      {"resource get 0x100000000", TCL_ERROR, "Error in resource id"},
      {"resource get 0x60006", TCL_ERROR, "Error retrieving resource"},
      {"resource put 1", TCL_ERROR, "Unknown option to \"resource\" command"},
  };
  // The pair check compares the return code and the text together for every case.
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.script), std::make_pair(c.code, std::string(c.result))) << c.script;
  }
  // Without a store nothing can be had.
  ctx.readResource = nullptr;
  // A missing reader gives the same message as a missing resource.
  EXPECT_EQ(run("resource get 0x60005"), std::make_pair(TCL_ERROR, std::string("Error retrieving resource")));
}

TEST_F(EngineCommandsTest, LstringKeepsScriptStringsUntilDeleted) {
  // lstring set returns a handle with the STR prefix that decodes under TAG_STRING to a nonzero
  // id.
  auto [code, handle] = run("lstring set {hello world}");
  ASSERT_EQ(code, TCL_OK);
  EXPECT_EQ(handle.substr(0, 3), "STR");
  EXPECT_EQ(decodeTaggedHandle(TAG_STRING, handle) != 0, true);
  EXPECT_EQ(run("lstring get " + handle), std::make_pair(TCL_OK, std::string("hello world")));
  // The message builder sees the text through the same handle.
  std::string text;
  // scriptStringText resolves only handles; plain text that happens to equal a stored string is
  // not found.
  EXPECT_TRUE(ctx.scriptStringText(handle, text));
  EXPECT_EQ(text, "hello world");
  EXPECT_FALSE(ctx.scriptStringText("hello world", text));

  // compare accepts a handle or plain text on either side and yields -1, 0 or 1; a prefix such as
  // ab sorts before abc. lstring var reads both global and proc-local variables, and set with a
  // binding and a field copies that field, so 7 written by @ comes back as text.
  struct Case {
    std::string script;
    int code;
    std::string result;
  } cases[] = {
      {"lstring compare " + handle + " {hello world}", TCL_OK, "0"},
      {"lstring compare {hello world} " + handle, TCL_OK, "0"},
      {"lstring compare abc abd", TCL_OK, "-1"},
      {"lstring compare abd abc", TCL_OK, "1"},
      {"lstring compare ab abc", TCL_OK, "-1"},
      {"set ::v {from a variable}; lstring get [lstring var ::v]", TCL_OK, "from a variable"},
      {"proc p {} {set loc inside; lstring get [lstring var loc]}; p", TCL_OK, "inside"},
      {"struct r {bi2 a; bi2 b;;}; @ r b 7; lstring get [lstring set r b]", TCL_OK, "7"},
      {"lstring", TCL_ERROR, "usage: lstring [set | del | del | get | compare] ..."},
      {"lstring frob", TCL_ERROR, "usage: lstring <parm> ..."},
      {"lstring set", TCL_ERROR, "usage: lstring set { <value> | <binding> <field> }"},
      {"lstring set a b c", TCL_ERROR, "usage: lstring set { <value> | <binding> <field> }"},
      {"lstring set nothing a", TCL_ERROR, "unknown struct nothing"},
      {"lstring set r zz", TCL_ERROR, "unknown field zz of struct r"},
      {"lstring var nope", TCL_ERROR, "invalid variable \"nope\""},
      {"lstring get STR1STR1", TCL_ERROR, "invalid lstring \"STR1STR1\""},
      {"lstring del", TCL_ERROR, "usage: lstring del <lstringid>"},
      {"lstring del bogus", TCL_ERROR, "invalid TAG_STRING id"},
      {"lstring compare a", TCL_ERROR, "usage: lstring compare <str1> <str2>"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.script), std::make_pair(c.code, c.result)) << c.script;

  // Deleting frees exactly one entry. After that the handle fails for get and for a second del,
  // and it no longer resolves.
  const size_t before = ctx.scriptStringCount();
  EXPECT_EQ(run("lstring del " + handle), std::make_pair(TCL_OK, std::string()));
  EXPECT_EQ(ctx.scriptStringCount(), before - 1);
  EXPECT_EQ(run("lstring get " + handle), std::make_pair(TCL_ERROR, "invalid lstring \"" + handle + "\""));
  EXPECT_EQ(run("lstring del " + handle), std::make_pair(TCL_ERROR, std::string("invalid TAG_STRING id")));
  // A deleted handle is plain text to compare.
  EXPECT_EQ(run("lstring compare " + handle + " " + handle), std::make_pair(TCL_OK, std::string("0")));
}

TEST_F(EngineCommandsTest, LstringRefusesStringsBeyondItsBudget) {
  // With a 1000-byte budget the first 501-byte string fits, but a second would bring the total to
  // 1002, so an empty handle is returned.
  ctx.scriptStringBytesMax = 1000;
  const std::string big(501, 'x');
  EXPECT_FALSE(ctx.addScriptString(big).empty());
  EXPECT_TRUE(ctx.addScriptString(big).empty());
  // The same oversized text reached through lstring var fails with the allocation message, and no
  // entry is added.
  Tcl_SetVar2Ex(host.masterInterp(), "big", nullptr, Tcl_NewStringObj(big.data(), int(big.size())), TCL_GLOBAL_ONLY);
  EXPECT_EQ(run("lstring var ::big"), std::make_pair(TCL_ERROR, std::string("failed to allocate large string buffer")));
  EXPECT_EQ(ctx.scriptStringCount(), 1u);
}

TEST_F(EngineCommandsTest, MethodHandleAndLoadMethodRoundTrip) {
  add(spec(30, 5, "box"));
  add(spec(31, 6, "rock"));
  // Message 300 on noid 5 resolves to the poke method, giving an MTH handle. Message 301, the
  // methodless rock and the absent noid 9 all give an empty OK result instead of an error.
  auto [code, handle] = run("method-handle 5 300");
  ASSERT_EQ(code, TCL_OK);
  EXPECT_EQ(handle.substr(0, 3), "MTH");
  // No method for that message, an object without methods, no object: the empty result.
  EXPECT_EQ(run("method-handle 5 301"), std::make_pair(TCL_OK, std::string()));
  EXPECT_EQ(run("method-handle 6 300"), std::make_pair(TCL_OK, std::string()));
  EXPECT_EQ(run("method-handle 9 300"), std::make_pair(TCL_OK, std::string()));

  // load-method and execute behave the same here, both returning the method's script text.
  for (const char* command : {"load-method", "execute"}) {
    auto [c, text] = run(std::string(command) + " " + handle);
    EXPECT_EQ(c, TCL_OK) << command;
    EXPECT_EQ(text, "set ::poked [list $noid $msgnum]") << command;
  }
  // Outside a thread the id is 0; the method id is the resource number's low 16 bits.
  EXPECT_EQ(eval("set ::methodId_0"), "17");
  // The log line carries the same method id in hex.
  EXPECT_TRUE(logged("METH LOAD: 0x11"));

  // Inside a thread the variable carries the thread's id.
  uint32_t id = 0;
  // newThread reports the new thread's id through the out parameter, and load-method names its
  // variable with that id.
  ASSERT_EQ(host.newThread("load-method " + handle, nullptr, &id), TCL_OK);
  EXPECT_EQ(eval("set ::methodId_" + std::to_string(id)), "17");

  // A forged check digit names nothing, and neither does the handle once its class is gone.
  std::string forged = handle;
  // Toggling the last character between '0' and '1' guarantees the forged handle differs from the
  // real one.
  forged.back() = forged.back() == '0' ? '1' : '0';
  EXPECT_EQ(run("load-method " + forged), std::make_pair(TCL_ERROR, "method tag " + forged + " not found"));
  // With the classes cleared, the same valid handle fails, so it is looked up against the current
  // class table each time rather than kept resolved.
  region.clear();
  classes.clear();
  EXPECT_EQ(run("load-method " + handle), std::make_pair(TCL_ERROR, "method tag " + handle + " not found"));
}

TEST_F(EngineCommandsTest, DispatchedMessageRunsItsMethodThroughExecuteMethod) {
  add(spec(30, 5, "box"));
  // The environment's executeMethod, as worlds write it.
  eval("proc executeMethod {x y noid msg mth msgnum wvar} { eval [load-method $mth] }");
  // Delivering message 300 to noid 5 goes through executeMethod, which loads and evaluates the
  // poke script, so ::poked receives the noid and the message number.
  EXPECT_EQ(classes.deliverToObject(5, 300, message(5, 300)), 1);
  EXPECT_EQ(eval("set ::poked"), "5 300");
}

TEST_F(EngineCommandsTest, DestroyNoidsDumplistAndNoidFields) {
  add(spec(20, 0, "Town"));
  add(spec(30, 5, "box", 10));
  // The braces in this name check that each noids element stays a two-word list.
  add(spec(31, 6, "a} 99 {b", 20));
  ObjectSpec hill = spec(31, 9, "hill");
  hill.displayFlags = DISPLAY_BACKGROUND;
  hill.z = 3;
  add(hill);
  ObjectSpec ghost = spec(31, 12, "ghost");
  ghost.displayFlags = DISPLAY_INVISIBLE;
  add(ghost);

  // Every element is a name (between blanks) and a noid; a name with braces stays one word.
  auto [code, noids] = run("noids");
  ASSERT_EQ(code, TCL_OK);
  const std::string plain = " {{ box } 5} {{ Town } 0} {{ hill } 9} {{ ghost } 12}";
  ASSERT_GT(noids.size(), plain.size());
  EXPECT_EQ(noids.substr(noids.size() - plain.size()), plain) << noids;
  EXPECT_EQ(eval("set n {}; foreach e [noids] { lappend n [lindex $e 1] }; set n"), "6 5 0 9 12");
  // Each name is padded with a blank on each side, and the braces come back unchanged.
  EXPECT_EQ(eval("lindex [lindex [noids] 0] 0"), " a} 99 {b ");
  EXPECT_EQ(eval("llength [lindex [noids] 0]"), "2");

  // dumplist writes nothing to its result. Its lines go to the log only with LOG_DUMP enabled,
  // grouped by foreground, background and invisible, each as name (noid): x,y,z.
  log.logMaskSet(LOG_DUMP);
  lines.clear();
  EXPECT_EQ(run("dumplist"), std::make_pair(TCL_OK, std::string()));
  std::string dumped;
  for (const auto& l : lines) dumped += l;
  EXPECT_EQ(dumped,
            "Foreground objects\na} 99 {b (6): 0,20,0\nbox (5): 0,10,0\nTown (0): 0,0,0\n"
            "Background objects\nhill (9): 0,0,3\nInvisible objects\nghost (12): 0,0,0\n");

  auto [fieldsCode, fields] = run("noidFields 5");
  EXPECT_EQ(fieldsCode, TCL_OK);
  // noidFields returns the description of the object's class instance struct, which includes a
  // horizon field.
  EXPECT_EQ(fields, describeStruct(classes.findClass(30)->instanceInfo));
  EXPECT_NE(fields.find("horizon"), std::string::npos);

  // The hill was the only background object, so after it is destroyed the background start is
  // null. Destroying it again fails, and four objects remain.
  EXPECT_EQ(run("destroy 9"), std::make_pair(TCL_OK, std::string()));
  EXPECT_EQ(region.findObject(9), nullptr);
  EXPECT_EQ(region.objects().backgroundStart(), nullptr);
  EXPECT_EQ(run("destroy 9"), std::make_pair(TCL_ERROR, std::string("object with noid 9 not found")));
  EXPECT_EQ(eval("llength [noids]"), "4");
  // No struct heap block is left live after the destroy.
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

// The accepted range is -2147483647 through 2147483646: both 2147483647 and -2147483648 are
// refused, as are blanks, a lone sign, hex and fractions, while a leading + is accepted.
TEST_F(EngineCommandsTest, IsNumberAcceptsOnlyWhole32BitDecimals) {
  struct Case {
    const char* text;
    bool number;
  } cases[] = {
      {"-5", true},   {"0", true},   {"+7", true},          {"2147483646", true},   {"-2147483647", true},
      {"12a", false}, {"", false},   {"2147483647", false}, {"-2147483648", false}, {"99999999999", false},
      {"-", false},   {" 5", false}, {"5 ", false},         {"0x10", false},        {"1.5", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isDecimalInt32(c.text), c.number) << '"' << c.text << '"';
    // Tcl_EvalObjv passes the text as one argument exactly as given, so the empty and blank-padded
    // cases reach isNumber unsplit. The reference counts are raised before the call and dropped
    // afterwards so the objects are freed.
    Tcl_Obj* cmd[2] = {Tcl_NewStringObj("isNumber", -1), Tcl_NewStringObj(c.text, -1)};
    for (Tcl_Obj* o : cmd) Tcl_IncrRefCount(o);
    EXPECT_EQ(Tcl_EvalObjv(host.masterInterp(), 2, cmd, 0), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(host.masterInterp()), c.number ? "1" : "0") << '"' << c.text << '"';
    for (Tcl_Obj* o : cmd) Tcl_DecrRefCount(o);
  }
}

// y is z times 512 divided by the horizon, cut toward zero. 100*512/256 gives 200, 512/3 gives
// 170, -512/3 gives -170, and 2147483647*512 gives 1099511627264, which needs more than 32 bits.
TEST_F(EngineCommandsTest, GetDepthScalesZByTheView) {
  struct Case {
    const char* args;
    const char* y;
  } cases[] = {
      {"256 100", "200"},
      {"3 1", "170"},
      {"-256 100", "-200"},
      {"3 -1", "-170"},
      // z x 512 no longer fits 32 bits here.
      {"1 2147483647", "1099511627264"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(run(std::string("getDepth ") + c.args), std::make_pair(TCL_OK, std::string(c.y))) << c.args;
}

TEST_F(EngineCommandsTest, RedrawReloadRemoveResortAndCallTheirSeams) {
  // List order starts as b (y 20), then a (y 10), then the background hill, since larger y sorts
  // first.
  RegionObject* a = add(spec(31, 1, "a", 10));
  add(spec(31, 2, "b", 20));
  ObjectSpec hill = spec(31, 9, "hill");
  hill.displayFlags = DISPLAY_BACKGROUND;
  add(hill);
  std::vector<std::string> calls;
  ctx.reloadDisplay = [&](RegionObject& o) { calls.push_back("reload " + o.name()); };
  ctx.repaintArea = [&](RegionObject& o) { calls.push_back("area " + o.name()); };
  ctx.repaintBackground = [&] { calls.push_back("background"); };
  ASSERT_EQ(order(), "2 1 9");

  // Without a display state redraw leaves the list as it is; with one it re-sorts.
  a->setU16(OBJ_Y, 30);
  // A's y is raised to 30, but with OBJ_DISPLAY at zero redraw keeps the order. Once OBJ_DISPLAY
  // is nonzero, redraw moves a ahead of b. Redraw itself records no seam call.
  EXPECT_EQ(run("redraw 1").first, TCL_OK);
  EXPECT_EQ(order(), "2 1 9");
  a->setU32(OBJ_DISPLAY, 7);
  EXPECT_EQ(run("redraw 1").first, TCL_OK);
  EXPECT_EQ(order(), "1 2 9");

  // Lowering y to 5 and then reloading re-sorts a behind b and calls reloadDisplay.
  a->setU16(OBJ_Y, 5);
  EXPECT_EQ(run("reload 1").first, TCL_OK);
  EXPECT_EQ(order(), "2 1 9");
  // Removing a, which has display state, repaints its area. Removing the background hill repaints
  // the background.
  EXPECT_EQ(run("remove 1").first, TCL_OK);
  EXPECT_EQ(run("remove 9").first, TCL_OK);  // no display state, and no region object to repaint
  // An object without display state has its container's area repainted.
  add(spec(30, 5, "box", 1))->setU32(OBJ_DISPLAY, 3);
  ObjectSpec coin = spec(31, 8, "coin");
  coin.container = 5;
  add(coin);
  // The coin has no display state, so the area repainted is that of its container, the box, which
  // has display state 3.
  EXPECT_EQ(run("remove 8").first, TCL_OK);
  EXPECT_EQ(calls, (std::vector<std::string>{"reload a", "area a", "background", "area box"}));
}

TEST_F(EngineCommandsTest, RefreshMarksEveryObjectAndTheView) {
  add(spec(31, 1, "a"));
  add(spec(31, 2, "b"));
  std::vector<std::string> marked;
  // Every object is marked through displayChanged in list order (b before a), and the view is
  // repainted last.
  region.displayChanged = [&](RegionObject& o) { marked.push_back(o.name()); };
  ctx.repaintView = [&] { marked.push_back("view"); };
  EXPECT_EQ(run("refresh"), std::make_pair(TCL_OK, std::string()));
  EXPECT_EQ(marked, (std::vector<std::string>{"b", "a", "view"}));
}

TEST_F(EngineCommandsTest, UnpackContentsReplacesObjectsOfTheSameNoid) {
  add(spec(30, 5, "box"));
  add(spec(31, 6, "rock"));
  ObjectSpec coin = spec(31, 8, "coin");
  coin.container = 5;
  coin.x = 1;
  // The vector holds a class 30 object reusing noid 5 under a new name, plus a coin inside it at x
  // 1.
  std::vector<uint8_t> cv = test::contentsVector({packObject(spec(30, 5, "crate")), packObject(coin)});
  // A reply-like record whose dynamic byte array holds the vector, bound as the thread's own.
  std::shared_ptr<const Cutesi> desc(
      parseStructDefinition("bu4 contentsLength; bu1 contents, contentsLength;;"));
  ASSERT_NE(desc, nullptr);
  Wire w;
  // The wire record is a 32-bit length followed by that many bytes, matching the contentsLength
  // and contents fields of desc.
  w.u32(uint32_t(cv.size())).bytes(cv);
  std::vector<uint8_t> block;
  ASSERT_EQ(recvStruct(ReportTarget(), desc.get(), w.b.data(), w.b.size(), heap, block), 0);
  // Thread id 0 binds the record as the current thread's own, since the script runs outside any
  // thread.
  structs.dictionary().bindOwned("cv", 0, desc, std::move(block));

  EXPECT_EQ(run("unpackContents cv nofield"),
            std::make_pair(TCL_ERROR, std::string("unknown field nofield of struct cv")));
  // The crate replaces the box under noid 5 instead of being added beside it, so the region holds
  // three objects: crate, rock and coin.
  EXPECT_EQ(run("unpackContents cv contents"), std::make_pair(TCL_OK, std::string()));
  ASSERT_NE(region.findObject(5), nullptr);
  EXPECT_EQ(region.findObject(5)->name(), "crate");
  EXPECT_EQ(region.objects().size(), 3u);
  // Entered as in a region load: slots, balloon colour, initObject for the class with method 52.
  EXPECT_EQ(region.findObject(5)->slot(1), 8);
  EXPECT_EQ(region.findObject(8)->u16(OBJ_BALLOON_COLOR), BALLOON_COLOR_OBJECT);
  EXPECT_EQ(calls(), "{initObject 5}");
}

// `balloon` through the chat part as the client wires it: the anchor over the speaker (shifted by
// its container's place), the scripts' colours through the world colour map, decoded texts.
TEST_F(EngineCommandsTest, BalloonStandsOverItsObjectInTheScriptsColours) {
  // The mouse at (7, 3) sits inside the crate at (100, 20), so its anchor becomes (107, 23).
  ObjectSpec crate = spec(31, 4, "crate", 20);
  crate.x = 100;
  ObjectSpec mouse = spec(31, 5, "mouse", 3);
  mouse.x = 7;
  mouse.container = 4;
  add(crate);
  add(mouse);
  // The procs give noid 5 back colour 30 and fore colour 40. worldColour adds 100, so the balloon
  // shows 130 and 140.
  eval("proc getBalloonBackColor {noid type} { if {$noid == 5} { return 30 } else { return 0 } }");
  eval("proc getBalloonForeColor {noid type} { if {$noid == 5} { return 40 } else { return 0 } }");
  ChatWorld w;
  // A script failure is reported to the chat part as nullopt rather than as an empty string.
  w.evalScript = [this](const std::string& script) -> std::optional<std::string> {
    std::string result;
    if (host.runScript(script, false, &result) != TCL_OK) return std::nullopt;
    return result;
  };
  w.worldColour = [](int c) { return uint8_t(c + 100); };
  std::vector<Balloon> shown;
  w.addBalloon = [&](const ChatBalloon& b) { shown.push_back(desktopBalloonOf(b)); };
  Chat chat(std::move(w));
  // The balloon seam now converts each balloon for the chat part, and addBalloon converts it back
  // so the fields can be compared.
  ctx.balloon = [&](const Balloon& b) { chat.balloon_colours(chatBalloonOf(b)); };

  struct Case {
    const char* script;
    const char* name;
    const char* text;
    int type;
    bool anchored;
    int x, y;
    int fg, bg;
  } cases[] = {
      {"balloon 5 {`<squeak`>}", "mouse", "[squeak]", 0, true, 107, 23, 140, 130},
      {"balloon 4 hmm 1", "crate", "hmm", 1, true, 100, 20, 101, 102},  // colours 0: black on white
      {"balloon 5 oops 3", "", "oops", 3, false, 0, 0, 140, 130},
      {"balloon 44 nobody", "", "nobody", 0, false, 0, 0, 101, 102},
  };
  // Type 3 and the absent noid 44 both come out unanchored with no name. Type 3 on noid 5 keeps
  // the mouse's script colours.
  for (const Case& c : cases) {
    shown.clear();
    ASSERT_EQ(run(c.script), std::make_pair(TCL_OK, std::string())) << c.script;
    ASSERT_EQ(shown.size(), 1u) << c.script;
    const Balloon& b = shown[0];
    EXPECT_EQ(b.name, c.name) << c.script;
    EXPECT_EQ(b.text, c.text) << c.script;
    EXPECT_EQ(b.type, c.type) << c.script;
    EXPECT_EQ(b.anchored, c.anchored) << c.script;
    EXPECT_EQ(b.anchorX, c.x) << c.script;
    EXPECT_EQ(b.anchorY, c.y) << c.script;
    EXPECT_EQ(b.foreground, c.fg) << c.script;
    EXPECT_EQ(b.background, c.bg) << c.script;
    EXPECT_FALSE(b.system) << c.script;
  }
}

TEST_F(EngineCommandsTest, BalloonLastPagerTimestampLogAndLevel) {
  add(spec(31, 4, "rock"));
  // The type 3 balloon on an existing object still has an empty name. For the absent noid 44 the
  // noid is kept but the name is empty.
  EXPECT_EQ(run("balloon 4 hello").first, TCL_OK);
  EXPECT_EQ(run("balloon 4 {an error} 3").first, TCL_OK);
  EXPECT_EQ(run("balloon 44 nobody 1").first, TCL_OK);
  ASSERT_EQ(balloons.size(), 3u);
  EXPECT_EQ(balloons[0].name, "rock");
  EXPECT_EQ(balloons[0].noid, 4);
  EXPECT_EQ(balloons[1].name, "");
  EXPECT_EQ(balloons[1].text, "an error");
  EXPECT_EQ(balloons[1].type, 3);
  EXPECT_EQ(balloons[2].name, "");
  EXPECT_EQ(balloons[2].noid, 44);

  // Without a lastPager seam the result is empty.
  EXPECT_EQ(run("lastPager"), std::make_pair(TCL_OK, std::string()));
  ctx.lastPager = [] { return std::string("Zed"); };
  EXPECT_EQ(run("lastPager"), std::make_pair(TCL_OK, std::string("Zed")));

  // The first timestamp only records the time and returns empty. Later calls return the ticks
  // since the previous call, 1250 - 1000 = 250.
  uint32_t now = 1000;
  ctx.clock = [&] { return now; };
  EXPECT_EQ(run("timestamp"), std::make_pair(TCL_OK, std::string()));
  now = 1250;
  EXPECT_EQ(run("timestamp"), std::make_pair(TCL_OK, std::string("250")));
  now = 0x10;  // the tick count wrapped
  // The difference is taken modulo 2^32: 0x10 - 0xFFFFFF00 wraps to 0x110, which is 272.
  ctx.lastTimestamp = 0xFFFFFF00u;
  EXPECT_EQ(run("timestamp"), std::make_pair(TCL_OK, std::string("272")));

  // The mask is returned as a signed 32-bit value. Setting 0x80000004 on 0x200 gives 0x80000204,
  // shown as -2147483132, and clearing the top bit leaves 0x204, which is 516.
  log.logMaskSetTo(0x200);
  EXPECT_EQ(run("log"), std::make_pair(TCL_OK, std::string("512")));
  EXPECT_EQ(run("log on 0x80000004"), std::make_pair(TCL_OK, std::string("-2147483132")));
  EXPECT_EQ(run("log off 0x80000000"), std::make_pair(TCL_OK, std::string("516")));
  EXPECT_EQ(log.logMask(), 0x204u);
  EXPECT_EQ(run("log size"), std::make_pair(TCL_OK, std::string("0")));
  EXPECT_EQ(run("log read 0 10"), std::make_pair(TCL_OK, std::string("Log Empty.")));
  EXPECT_EQ(run("log reset"), std::make_pair(TCL_OK, std::string()));
  // log on without a mask, and an unknown subcommand, both fail.
  EXPECT_EQ(run("log on").first, TCL_ERROR);
  EXPECT_EQ(run("log sideways").first, TCL_ERROR);

  // With no argument tallyloglevel reports the debug level, which starts at 3 here; with one
  // argument it sets the level and returns empty.
  EXPECT_EQ(run("tallyloglevel"), std::make_pair(TCL_OK, std::string("3")));
  EXPECT_EQ(run("tallyloglevel 1"), std::make_pair(TCL_OK, std::string()));
  EXPECT_EQ(log.debugLogLevel(), 1);
  EXPECT_EQ(run("tallyloglevel"), std::make_pair(TCL_OK, std::string("1")));
}

TEST_F(EngineCommandsTest, LinkedVariablesReachTheEngineValues) {
  // The variables read the engine values when evaluated, so ClientDebug follows log.clientDebug
  // after it changes.
  EXPECT_EQ(eval("set ClientArch"), std::to_string(ClientArch));
  EXPECT_EQ(eval("set ClientVer"), "325");
  EXPECT_EQ(eval("set EnableFadeOuts"), "1");
  EXPECT_EQ(eval("set EnableFrameSkip"), "0");
  log.clientDebug = 0;
  EXPECT_EQ(eval("set ClientDebug"), "0");
  // A script that writes ClientArch changes its own copy, not the store's architecture.
  eval("set ClientArch 7");
  EXPECT_EQ(ClientArch, 2);
  EXPECT_EQ(run("set ClientVer x").first, TCL_ERROR);
}

// The values can live in the engine; the context can go before or after the interpreter.
TEST(EngineCommandsLifetime, EngineValuesAndEitherOrderOfEnding) {
  // The engine parts outlive both loop passes; only the host, the struct commands and the context
  // are rebuilt on each pass.
  Log log;
  Timers timers{&log};
  StructHeap heap;
  MessageLayer messages{log, heap};
  Dispatcher dispatcher{log, messages};
  ClassTable classes{log, messages};
  Region region{log, dispatcher, messages, heap, classes};
  // These ints stand in for values owned by the engine, which the linked variables read and write
  // through the context pointers.
  int fade = 0, skip = 1, version = 400;
  for (bool hostFirst : {false, true}) {
    auto host = std::make_unique<ScriptHost>(log, timers);
    auto structs = std::make_unique<StructCommands>(*host, heap);
    auto ctx = std::make_unique<EngineCommandContext>(classes, region, *structs, log);
    ctx->enableFadeOuts = &fade;
    ctx->enableFrameSkip = &skip;
    ctx->clientVersion = &version;
    registerEngineCommands(*host, *ctx);
    linkEngineVariables(*host, *ctx);
    registerEngineLogCommands(*host, *ctx);
    Tcl_Interp* in = host->masterInterp();
    // The script writes go through to fade and skip, and ClientVer reads the version from the
    // context, giving 400.
    ASSERT_EQ(Tcl_Eval(in, "set EnableFadeOuts 1; set EnableFrameSkip 0; list $ClientVer"), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(in), "400");
    EXPECT_EQ(fade, 1);
    EXPECT_EQ(skip, 0);
    // The values are restored so the next pass sees its own script writes.
    fade = 0;
    skip = 1;
    // One pass tears down the host before the context and the other does the reverse; neither
    // order may crash.
    if (hostFirst) {
      structs.reset();
      host.reset();
      ctx.reset();
    } else {
      ctx.reset();
      // The commands are gone and the variables no longer follow the engine.
      EXPECT_EQ(Tcl_Eval(in, "info commands load-method"), TCL_OK);
      EXPECT_STREQ(Tcl_GetStringResult(in), "");
      fade = 5;
      ASSERT_EQ(Tcl_Eval(in, "set EnableFadeOuts"), TCL_OK);
      // After the context is gone, the variable no longer reflects the engine's fade value of 5.
      EXPECT_STRNE(Tcl_GetStringResult(in), "5");
      structs.reset();
      host.reset();
    }
  }
}

}  // namespace
}  // namespace mw
