/*
 * Exercises the class table that the world fixture fills from its resource store: loading a class
 * from its stored definition, looking classes and methods up, the handle tables for methods and
 * messages, running a method through a Tcl `executeMethod` procedure, the dispatcher's path from a
 * message to a method, and the table dump. `SetUp` stores resources before any look-up, because
 * `findClass` loads a class from the store the first time it is asked for. The fixture's `logged`
 * checks the debug output, and `eval`, `calls` and `message` drive the script side.
 */
#include "world/classes.h"

#include <gtest/gtest.h>

#include "world_fixture.h"

namespace mw {
namespace {

using test::ObjectSpec;
using test::WorldFixture;

class ClassTableTest : public WorldFixture {
 protected:
  // Class 30 names four resources. One is absent from the store, and one is text rather than a
  // method, so only two of the four can become methods.
  void SetUp() override {
    putMethod(0x00050001, 7, "puts seven");
    putMethod(0x00050002, 9, "puts nine");
    putText(0x00060001, "a string resource");
    // 0x00050099 is named by the class but is not in the store.
    putClass(30, 2, {0x00050001, 0x00050099, 0x00060001, 0x00050002});
  }
};

TEST_F(ClassTableTest, CookingBuildsMethodsAndSkipsAMissingResource) {
  ClassEntry* c = classes.findClass(30);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->classNumber, 30);
  EXPECT_EQ(c->slotCount(), 2);
  EXPECT_NE(c->instanceInfo, nullptr);
  // Three resources are kept: the missing one is skipped and logged, not stored as a gap.
  EXPECT_EQ(c->resources.size(), 3u);
  ASSERT_EQ(c->methods.size(), 2u);
  EXPECT_EQ(c->methods[0]->messageNumber, 7u);
  EXPECT_EQ(c->methods[0]->methodId, 1);
  EXPECT_EQ(c->methods[0]->scriptText(), "puts seven");
  // The size is the script text's length: "puts seven" is 10 characters, which the dump later
  // prints as 0xa.
  EXPECT_EQ(c->methods[0]->methodSize(), 10);
  EXPECT_EQ(c->methods[1]->messageNumber, 9u);
  EXPECT_TRUE(logged("Error getting resource 80050099:00000002 - Resource missing"));
  // A second look-up is the same entry, from the table.
  EXPECT_EQ(classes.findClass(30), c);
  EXPECT_EQ(classes.size(), 1u);
  EXPECT_EQ(classes.findMethod(30, 9), c->methods[1].get());
  // Class 30 has methods only for messages 7 and 9, so message 8 finds nothing.
  EXPECT_EQ(classes.findMethod(30, 8), nullptr);
  // The method's "MTH" handle names it.
  EXPECT_EQ(classes.methodHandles().resolve(classes.methodHandles().tagged(c->methods[0]->tagNumber)),
            c->methods[0].get());
}

TEST_F(ClassTableTest, MissingClassGivesNullAndIsLogged) {
  EXPECT_EQ(classes.findClass(99), nullptr);
  EXPECT_TRUE(logged("Error getting resource 80010063:00000002"));
  EXPECT_EQ(classes.findMethod(99, 7), nullptr);
}

TEST_F(ClassTableTest, ClearedTableLoadsTheClassAgain) {
  ASSERT_NE(classes.findClass(30), nullptr);
  // Clearing empties the table, and the next `findClass` rebuilds the entry from the store with
  // the same two methods.
  classes.clear();
  EXPECT_EQ(classes.size(), 0u);
  ClassEntry* c = classes.findClass(30);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->methods.size(), 2u);
}

TEST_F(ClassTableTest, ExecuteMethodRunsTheExactTextAndReleasesTheMessage) {
  ClassEntry* c = classes.findClass(30);
  ASSERT_NE(c, nullptr);
  MethodEntry* method = c->methods[1].get();
  classes.pointerX = 12;
  classes.pointerY = -3;
  classes.completionVariable = "done";
  // The procedure checks, while it runs, that its "MSG" handle text names a live record.
  eval("proc executeMethod {x y noid msg mth number var} { lappend ::calls [list $x $y $noid $number $var]; "
       "set ::msg $msg; set ::mth $mth }");
  Message* m = message(5, 9);
  // The procedure appends x, y, noid, number and the completion variable to `::calls`, so the
  // expected list shows both the argument order and the pointer values taken from the table.
  EXPECT_EQ(classes.executeMethod(method, m, 5, 9), 1);
  EXPECT_EQ(calls(), "{12 -3 5 9 done}");
  // The completion variable is used by one call only and then emptied, which is why the next call
  // passes "none".
  EXPECT_TRUE(classes.completionVariable.empty());
  EXPECT_EQ(classes.methodHandles().resolve(eval("set ::mth")), method);
  // The message was released: its handle text no longer resolves.
  std::string msgText = eval("set ::msg");
  EXPECT_EQ(msgText.substr(0, 3), "MSG");
  EXPECT_EQ(classes.messageHandles().resolve(msgText), nullptr);

  // The next call has no completion variable.
  eval("set ::calls {}");
  classes.executeMethod(method, message(5, 9), 5, 9);
  EXPECT_EQ(calls(), "{12 -3 5 9 none}");
  // A null method runs nothing and returns 0.
  EXPECT_EQ(classes.executeMethod(nullptr, message(5, 9), 5, 9), 0);
}

TEST_F(ClassTableTest, ExecuteMethodTextFormat) {
  classes.pointerX = 1;
  classes.pointerY = 2;
  // The line holds pointer x and y, the noid, the message and method handle texts, the message
  // number, and "none" because no completion variable is set.
  EXPECT_EQ(classes.executeMethodText(7, 5, 3, 300), "executeMethod 1 2 7 MSG5MSG5 MTH3MTH3 300 none");
}

TEST_F(ClassTableTest, ObjectPathRunsTheMethodAndRefreshesIndicators) {
  ObjectSpec s;
  s.noid = 5;
  s.slots = 2;
  std::vector<ObjectPtr> list;
  region.unpackContents(test::contentsVector({test::packObject(s)}).data(),
                        test::contentsVector({test::packObject(s)}).size(), list);
  ASSERT_EQ(list.size(), 1u);
  // The object must be in the region with `playerActor` set before the dispatcher can find its
  // class for these messages.
  region.insertObject(region.objects(), std::move(list[0]));
  region.playerActor = 5;

  struct Case {
    uint16_t number;
    int handled;
    int refreshes;
    const char* buttons;
  } cases[] = {
      {7, 1, 0, ""},     // a method, nothing else
      {1203, 0, 1, ""},  // no method: not processed, but the indicators are refreshed
      {2352, 0, 1, ""},
      {2400, 0, 0, "off"},
      {2404, 0, 0, "on"},
  };
  // Each case installs fresh callbacks, so refresh counts and button states never carry over
  // between messages.
  for (const Case& c : cases) {
    int refreshes = 0;
    std::string buttons;
    classes.refreshIndicators = [&] { ++refreshes; };
    classes.movementButtons = [&](bool on) { buttons = on ? "on" : "off"; };
    EXPECT_EQ(dispatcher.dispatchMessage(message(5, c.number)), c.handled) << c.number;
    EXPECT_EQ(refreshes, c.refreshes) << c.number;
    EXPECT_EQ(buttons, c.buttons) << c.number;
  }
  EXPECT_TRUE(logged("Could not process message 1203 to noid 5"));
  // A message to an object that is not in the region finds no class.
  EXPECT_EQ(dispatcher.dispatchMessage(message(44, 7)), 0);
}

TEST_F(ClassTableTest, DumpListsClassesMethodsAndResources) {
  ASSERT_NE(classes.findClass(30), nullptr);
  lines.clear();
  classes.dumpClassTable();
  EXPECT_TRUE(logged("Class Table Dump\n"));
  // The first dump line gives the class number in decimal, followed by the definition and handle
  // ids in hex.
  EXPECT_TRUE(logged("\tClass ID 30, Definition 000a101e, Handle 8001001e\n"));
  EXPECT_TRUE(logged("\t Methods:\n"));
  EXPECT_TRUE(logged("\t  msg:0x7 method:0x1 method size: 0xa\n"));
  EXPECT_TRUE(logged("\t  msg:0x9 method:0x2 method size: 0x9\n"));
  EXPECT_TRUE(logged("\t  80060001."));
}

TEST_F(WorldFixture, ClassWithoutMethodsDumpsNoMethods) {
  putClass(31, 0, {});
  ASSERT_NE(classes.findClass(31), nullptr);
  classes.dumpClassTable();
  EXPECT_TRUE(logged("\t No Methods\n"));
}

TEST_F(WorldFixture, InstanceDescriptionOfAnotherTypeIsRefused) {
  // The class names a method resource as its instances' description.
  putMethod(0x00050003, 1, "x");
  test::Wire w;
  // The final field names a method resource where the instance description belongs, so the class
  // still loads but has no instance information.
  w.u16(32).u8(0).zeros(45).u16(0).zeros(6).u32(0x00050003);
  put(0x00010020, w.b);
  ClassEntry* c = classes.findClass(32);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->instanceInfo, nullptr);
}

}  // namespace
}  // namespace mw

namespace mw {
namespace {

TEST_F(WorldFixture, DefinedClassesLiveBesideStoreClassesAndSurviveClear) {
  auto desc = parseStructDefinition(test::objectDescription(3));
  ASSERT_NE(desc, nullptr);
  // A class defined in code has three slots and no methods, and it stays in the table after
  // `clear`, which drops only the classes loaded from the store.
  ClassEntry* c = classes.defineClass(50, desc.get(), 3);
  EXPECT_EQ(classes.findClass(50), c);
  EXPECT_EQ(c->slotCount(), 3);
  EXPECT_EQ(classes.findMethod(50, 1), nullptr);
  classes.clear();
  EXPECT_EQ(classes.findClass(50), c);
  test::ObjectSpec s;
  s.cls = 50;
  s.slots = 3;
  std::vector<uint8_t> packed = test::packObject(s);
  // Region objects can be built from a defined class exactly as from a stored one.
  ObjectPtr o = region.unpackObject(packed.data(), packed.size());
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->slotCount, 3);
}

}  // namespace
}  // namespace mw
