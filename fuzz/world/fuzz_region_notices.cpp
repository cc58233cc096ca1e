// The noid-0 notice handlers on bytes from the fuzzer. The first byte picks the notice number, the
// second whether the message claims to be script-built (MSG_STRUCT); the rest is the notice data.
// The notice records are described as the handlers read them; the region notice's objects use a
// fixed description.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "wire/cutesi.h"
#include "wire/message.h"
#include "world/classes.h"
#include "world/dispatch.h"
#include "world/notices.h"
#include "world/region.h"

namespace {

// Answers description lookups with compiled struct definitions keyed by MESSAGE_DESCRIPTION_BASE |
// notice number; for notice 70 the key is MESSAGE_DESCRIPTION_BASE | 70. acquire returns nullptr
// for any id not added.
class Descriptions : public mw::DescriptionSource {
 public:
  Descriptions() {
    add(70, "bu2 status; bc pad,2; bs text;;");
    add(110, "bu2 kind; bu2 ignoreTest; bs sender; bs text;;");
    add(111, "bu2 kind; bc pad,2; bs sender; bs text;;");
    add(115, "bs program; bu4 code;;");
    add(116, "bs program; bs sender; bu4 length; bs data;;");
  }
  const mw::Cutesi* acquire(uint32_t id) override {
    auto it = table_.find(id);
    return it == table_.end() ? nullptr : it->second.get();
  }

 private:
  // If a text fails to compile, its entry holds an empty pointer, which acquire returns as nullptr
  // just like an unknown id.
  void add(uint16_t n, const char* text) { table_[mw::MESSAGE_DESCRIPTION_BASE | n] = mw::parseStructDefinition(text); }
  std::map<uint32_t, std::unique_ptr<mw::Cutesi>> table_;
};

// This fixed instance description serves classes 20, 21 and 30 below, each with 2 slots.
const char* const kObject =
    "bu2 classNumber; bc pad0,2; bc name,32; cu4 display; cu4 waiters; bu4 flags; bu2 balloonColor;"
    "bi2 graphicState; bc pad1,4; bu4 displayFlags; bu2 noid; bu2 container_noid; bi2 x; bi2 y; bi2 z;"
    "bu2 facing; bu2 view; bc pad2,2; bc imageName,36; bu4 imageVersion; bu2 imageNumber; bc colors,16;"
    "bc pad3,2; bu2 choreStep; bu2 choreState; bi2 slotsInUse; bc pad4,2; bu2 contents,2;;";

// The first byte picks a notice number modulo the table's 13 entries; a byte of 15 gives index 2,
// which is notice 81.
const uint16_t kNumbers[] = {52, 70, 81, 100, 101, 104, 110, 111, 115, 116, 145, 146, 999};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint16_t number = kNumbers[data[0] % (sizeof kNumbers / sizeof kNumbers[0])];
  // Bit 0 of the second byte sets MSG_STRUCT; bit 1 controls pageDialogsEnabled below.
  const bool scriptBuilt = data[1] & 1;
  // The object description is a constant, so a compile failure here aborts whatever the input was.
  auto object = mw::parseStructDefinition(kObject);
  if (!object) std::abort();

  mw::Log log;
  mw::StructHeap heap;
  Descriptions descriptions;
  {
    // The block ensures every layer is destroyed before return, while log, heap and descriptions,
    // declared outside it, outlive them all.
    mw::MessageLayer messages(log, heap);
    messages.setDescriptions(&descriptions);
    mw::Dispatcher dispatcher(log, messages);
    messages.init();
    dispatcher.init();
    mw::ClassTable classes(log, messages);
    for (uint16_t c : {20, 21, 30}) classes.defineClass(c, object.get(), 2);
    mw::Region region(log, dispatcher, messages, heap, classes);
    mw::RegionNotices notices(log, messages, region, classes);
    // The callbacks capture locals of this block by reference and are cleared when the dispatcher
    // and notices are destroyed within the same block.
    dispatcher.regionNotice = [&](uint16_t noid, uint16_t n, mw::Message* m) { return notices.regionNotice(noid, n, m); };
    dispatcher.objectMessage = [&](uint16_t noid, uint16_t n, mw::Message* m) { return classes.deliverToObject(noid, n, m); };
    region.playerActor = 7;
    notices.pageDialogsEnabled = [&] { return (data[1] & 2) != 0; };
    size_t balloons = 0;
    // Both callbacks read the size of every text or data buffer they receive.
    notices.balloon = [&](const mw::Balloon& b) { balloons += b.text.size(); };
    notices.textInterfaceReceive = [&](const std::string&, const std::string&, uint32_t, const std::vector<uint8_t>& d) {
      balloons += d.size();
    };

    // The message image is an 8-byte header followed by the data. The header holds a 16-bit noid
    // of 0, the 16-bit notice number and a 32-bit data length. A 10-byte input gives 8 data bytes
    // and a 16-byte image.
    std::vector<uint8_t> image(8 + size - 2);
    mw::storeU16(image.data(), 0);
    mw::storeU16(image.data() + 2, number);
    mw::storeU32(image.data() + 4, uint32_t(size - 2));
    std::copy(data + 2, data + size, image.begin() + 8);
    mw::Message* m = mw::rmMessageWrap(std::move(image));
    if (scriptBuilt) mw::rmMessageAddFlags(m, mw::MSG_STRUCT);
    dispatcher.dispatchMessage(m);
    // Teardown order: the region's objects are cleared, then the dispatcher and the message layer
    // are shut down, all before their destructors run.
    region.clear();
    dispatcher.shutdown();
    messages.shutdown();
  }
  return 0;
}
