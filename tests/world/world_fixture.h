// A small world for the class, region and notice tests: a scratch resource store holding struct
// descriptions, classes and methods in their stored (wire) form, a script host whose procedures
// record their calls, and the dispatcher, class table, region and notices of one client.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/timer.h"
#include "script/script_host.h"
#include "store/resource_manager.h"
#include "wire/cutesi.h"
#include "wire/message.h"
#include "wire/struct_heap.h"
#include "world/classes.h"
#include "world/dispatch.h"
#include "world/notices.h"
#include "world/region.h"

namespace mw::test {

// Big-endian writer for wire images.
struct Wire {
  // The image being built. Every writer appends its value most significant byte first, so
  // u16(0x1234) appends 0x12 and then 0x34.
  std::vector<uint8_t> b;
  Wire& u8(uint8_t v) { b.push_back(v); return *this; }
  Wire& u16(uint16_t v) { b.push_back(uint8_t(v >> 8)); b.push_back(uint8_t(v)); return *this; }
  // Writes the upper half and then the lower half, so u32(0x000A0001) appends 00 0A 00 01.
  Wire& u32(uint32_t v) { u16(uint16_t(v >> 16)); return u16(uint16_t(v)); }
  Wire& zeros(size_t n) { b.insert(b.end(), n, 0); return *this; }
  // Cuts s to n bytes and pads the rest with zeros. For example, text("thing", 32) writes 5
  // characters and then 27 zeros. A string of n or more bytes gets no terminating zero.
  Wire& text(const std::string& s, size_t n) {
    std::string t = s.substr(0, n);
    b.insert(b.end(), t.begin(), t.end());
    return zeros(n - t.size());
  }
  // Unlike text, this writes the whole string followed by a single zero, so the field has no fixed
  // width.
  Wire& cstr(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); b.push_back(0); return *this; }
  Wire& bytes(const std::vector<uint8_t>& v) { b.insert(b.end(), v.begin(), v.end()); return *this; }
};

// The common object header, then `slots` containment slots and a "horizon" field.
inline std::string objectDescription(int slots) {
  // Uses the same text form that putText stores for the class and method descriptions. Fields are
  // separated by ";" and the list ends with ";;".
  std::string d =
      "bu2 classNumber; bc pad0,2; bc name,32; cu4 display; cu4 waiters; bu4 flags; bu2 balloonColor;"
      "bi2 graphicState; bc pad1,4; bu4 displayFlags; bu2 noid; bu2 container_noid; bi2 x; bi2 y; bi2 z;"
      "bu2 facing; bu2 view; bc pad2,2; bc imageName,36; bu4 imageVersion; bu2 imageNumber; bc colors,16;"
      "bc pad3,2; bu2 choreStep; bu2 choreState; bi2 slotsInUse; bc pad4,2;";
  // With no slots the contents field is left out and the horizon follows pad4 directly.
  // objectDescription(2) ends "bu2 contents,2;bi2 horizon;;".
  if (slots > 0) d += "bu2 contents," + std::to_string(slots) + ";";
  return d + "bi2 horizon;;";
}

// With the defaults, the spec is a class-30 object named "thing" with noid 1 at the origin and
// container noid 0.
struct ObjectSpec {
  uint16_t cls = 30;
  std::string name = "thing";
  uint16_t noid = 1;
  uint16_t container = 0;
  int16_t x = 0, y = 0, z = 0;
  uint32_t flags = 0;
  uint32_t displayFlags = 0;
  uint16_t image = 0;
  int slots = 0;  // must match the class's description
};

// The packed record of an object (as the contents vector carries it).
inline std::vector<uint8_t> packObject(const ObjectSpec& s) {
  // Writes the fields in the order of objectDescription(s.slots). The two cu4 fields of that
  // description get no bytes here.
  Wire w;
  // Writes the class number, two pad bytes, the 32-byte name, the flags, a zero balloon colour and
  // graphic state, four pad bytes and the display flags.
  w.u16(s.cls).zeros(2).text(s.name, 32).u32(s.flags).u16(0).u16(0).zeros(4).u32(s.displayFlags);
  // Coordinates are signed, but they are written through uint16_t, so x = -3 goes out as 0xFFFD.
  // Facing and view are written as zero.
  w.u16(s.noid).u16(s.container).u16(uint16_t(s.x)).u16(uint16_t(s.y)).u16(uint16_t(s.z)).u16(0).u16(0).zeros(2);
  // Writes the image name and version as zeros, the image number, 16 zero colour bytes, a zero
  // chore step, chore state 0xFFFF and slotsInUse set to the slot count.
  w.zeros(36).u32(0).u16(s.image).zeros(16).zeros(2).u16(0).u16(0xFFFF).u16(uint16_t(s.slots)).zeros(2);
  // Every containment slot is written empty (zero).
  for (int i = 0; i < s.slots; ++i) w.u16(0);
  // The horizon field is written as 77 for every object.
  w.u16(77);
  return w.b;
}

// A contents vector: each element its 16-bit size, then the packed object.
inline std::vector<uint8_t> contentsVector(const std::vector<std::vector<uint8_t>>& objects) {
  Wire w;
  // Each element is prefixed by its byte count cut to 16 bits. A 120-byte record gives 00 78
  // followed by the record.
  for (const auto& o : objects) w.u16(uint16_t(o.size())).bytes(o);
  return w.b;
}

// A map from description id to parsed description. add files text under MESSAGE_DESCRIPTION_BASE |
// number. acquire hands out a pointer that the table keeps owning, and returns null for an id that
// was never added.
class DescriptionTable : public DescriptionSource {
 public:
  const Cutesi* acquire(uint32_t id) override {
    auto it = table.find(id);
    return it == table.end() ? nullptr : it->second.get();
  }
  void add(uint16_t number, const std::string& text) {
    // Adding the same number again replaces the earlier parse and destroys it.
    table[MESSAGE_DESCRIPTION_BASE | number] = parseStructDefinition(text);
  }
  std::map<uint32_t, std::unique_ptr<Cutesi>> table;
};

class WorldFixture : public ::testing::Test {
 protected:
  // kClassDesc and kMethodDesc are the store ids of the descriptions written below for class and
  // method records.
  static constexpr uint32_t kClassDesc = 0x000A0001;
  static constexpr uint32_t kMethodDesc = 0x000A0005;
  // Width of the method record's text field. putMethod cuts or pads every script to this many
  // bytes.
  static constexpr uint32_t kMethodText = 120;

  WorldFixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mwworld-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in tmpl's own buffer, so on success tmpl names the directory it
    // created. On failure dir_ is empty and the store is pointed at an empty path.
    dir_ = ::mkdtemp(tmpl.data()) ? tmpl + "/" : std::string();
    // Both the debug and the error output are collected in lines, where logged() and the
    // destructor can read them.
    log.setDebugOutput([this](std::string_view line) { lines.emplace_back(line); });
    log.setErrorConsole([this](std::string_view line) { lines.emplace_back(line); });
    log.logMaskSetTo(LOG_REGION | LOG_UNPACK | LOG_WARN | LOG_METH_LOAD);
    files.cache().rm_set_paths(dir_.c_str(), nullptr, nullptr);
    files.cache().setSyncEnabled(false);
    EXPECT_EQ(rm.rm_init(), RM_OK);
    uint32_t level;
    std::string msg;
    EXPECT_EQ(files.rm_check(&level, &msg, ClientArch), RM_OK);
    // Matches the bytes putClass writes: class number, a one-byte slot count, 45 pad bytes, the
    // resource count, 6 pad bytes, that many 32-bit resource ids, and the id of the instance
    // description.
    putText(kClassDesc,
            "bu2 classNumber; bu1 slots; bc pad1,45; bu2 resourceCount; bc pad2,6; bu4 resources,resourceCount;"
            "bu4 instanceInfo;;");
    // Matches putMethod: message number, an unused 16-bit field, the script size, and the text
    // field of kMethodText bytes.
    putText(kMethodDesc, "bu4 message; bu2 unused; bu2 size; bc text," + std::to_string(kMethodText) + ";;");
    messages.setDescriptions(&descriptions);
    messages.init();
    dispatcher.init();
    classes.setStore(&rm);
    classes.setScriptHost(&host);
    region.setScriptHost(&host);
    notices.setScriptHost(&host);
    // The class table learns an object's class only from the region, so any noid the region does
    // not hold yields nullopt.
    classes.objectClass = [this](uint16_t noid) -> std::optional<uint16_t> {
      if (const RegionObject* o = region.findObject(noid)) return o->classNumber();
      return std::nullopt;
    };
    classes.avatarKnown = [this] { return region.avatarKnown(); };
    // These callbacks capture this, which ties the dispatcher to the classes, notices and region
    // of this fixture.
    dispatcher.objectMessage = [this](uint16_t noid, uint16_t number, Message* m) {
      return classes.deliverToObject(noid, number, m);
    };
    dispatcher.regionNotice = [this](uint16_t noid, uint16_t number, Message* m) {
      return notices.regionNotice(noid, number, m);
    };
    dispatcher.objectBusy = [this](uint16_t noid) { return region.objectBusy(noid); };
    dispatcher.avatarWaiting = [this] { return region.avatarWaiting(); };
    host.setHooks(&hooks);
    // Every procedure the client calls records its call in the global list "calls".
    eval("set calls {}");
    // Each stub appends its own name and its arguments to ::calls. A call "initObject 5 7" adds
    // the element "initObject 5 7", and calls() returns the whole list.
    for (const char* p : {"executeMethod", "initObject", "assignAvatarBalloonColor", "pageAlert", "espSound",
                          "eraseQuip", "dialogKill"})
      eval(std::string("proc ") + p + " {args} { lappend ::calls [concat " + p + " $args] }");
  }

  ~WorldFixture() override {
    // The captured log is printed only when the test has already failed.
    if (HasFailure())
      for (const auto& l : lines) std::fprintf(stderr, "log: %s", l.c_str());
    // Teardown runs roughly in the reverse of setup: objects and classes are dropped before the
    // dispatcher and message layer shut down, and the store goes last.
    region.clear();
    classes.clear();
    dispatcher.shutdown();
    messages.shutdown();
    rm.rm_shutdown();
    std::error_code ec;
    // The error_code overload keeps remove_all from throwing inside the destructor.
    std::filesystem::remove_all(dir_, ec);
  }

  void put(uint32_t id, const std::vector<uint8_t>& bytes, uint32_t version = 10) {
    // The chunk length is passed twice, once as each of the two size arguments. ASSERT_EQ in a
    // void helper returns only from put, so the calling test keeps running after a failed store.
    ASSERT_EQ(files.rm_store_chunk(id, version, bytes.data(), uint32_t(bytes.size()), uint32_t(bytes.size())), RM_OK);
  }
  void putText(uint32_t id, const std::string& text) { put(id, std::vector<uint8_t>(text.begin(), text.end())); }

  // A class whose instances are described by `objectDescription(slots)` (stored as 0x000A1000 +
  // class number) and whose resource list is `resources`.
  void putClass(uint16_t cls, int slots, const std::vector<uint32_t>& resources) {
    // For class 30 the description is stored at 0x000A101E and the class record at 0x0001001E.
    const uint32_t desc = 0x000A1000u + cls;
    putText(desc, objectDescription(slots));
    Wire w;
    // The slot count is stored in one byte, so a count above 255 wraps.
    w.u16(cls).u8(uint8_t(slots)).zeros(45).u16(uint16_t(resources.size())).zeros(6);
    for (uint32_t r : resources) w.u32(r);
    w.u32(desc);
    put(0x00010000u + cls, w.b);
  }
  void putMethod(uint32_t id, uint32_t messageNumber, const std::string& script) {
    Wire w;
    // The size field holds the full script length even when the text field cuts the script at
    // kMethodText bytes.
    w.u32(messageNumber).u16(0).u16(uint16_t(script.size())).text(script, kMethodText);
    put(id, w.b);
  }

  std::string eval(const std::string& script) {
    Tcl_Interp* in = host.masterInterp();
    // The return code of Tcl_Eval is ignored, so after an error the returned string is the error
    // message.
    Tcl_Eval(in, script.c_str());
    return Tcl_GetStringResult(in);
  }
  std::string calls() { return eval("set ::calls"); }

  Message* message(uint16_t noid, uint16_t number, const std::vector<uint8_t>& data = {}) {
    // The image is an 8-byte header (noid, number, 32-bit data length) followed by the data.
    // message(5, 2, {1,2,3}) builds 11 bytes whose length field is 3.
    std::vector<uint8_t> image(8 + data.size());
    storeU16(image.data(), noid);
    storeU16(image.data() + 2, number);
    storeU32(image.data() + 4, uint32_t(data.size()));
    std::copy(data.begin(), data.end(), image.begin() + 8);
    return rmMessageWrap(std::move(image));
  }

  // Matches any substring in any captured line.
  bool logged(std::string_view needle) const {
    for (const auto& l : lines)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }

  // Members are built in declaration order and later ones take references to earlier ones. For
  // example, rm needs files and storeHeap, and region needs dispatcher, messages, heap and
  // classes. Reordering these lines breaks construction.
  std::string dir_;
  std::vector<std::string> lines;
  Log log;
  StructHeap storeHeap;
  ResourceFiles files{&log};
  ResourceManager rm{files, &log, &storeHeap};
  StructHeap heap;
  DescriptionTable descriptions;
  MessageLayer messages{log, heap};
  Dispatcher dispatcher{log, messages};
  Timers timers{&log};
  ScriptHost host{log, timers};
  ClassTable classes{log, messages};
  Region region{log, dispatcher, messages, heap, classes};
  RegionNotices notices{log, messages, region, classes};
  RegionScriptHooks hooks{region};
};

}  // namespace mw::test
