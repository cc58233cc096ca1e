// Region contents with a class description from the fuzzer. The input is
// "<instance definition text>\0" then a 16-bit class number, a slot count byte, and a contents
// vector. The vector is unpacked on its own and then loaded as a region (uncompressed), which
// orders the objects into their bands, fills containment slots and sets flags; freeing the region
// leaves no string block behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "wire/cutesi.h"
#include "wire/message.h"
#include "world/classes.h"
#include "world/dispatch.h"
#include "world/region.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const void* nul = std::memchr(data, 0, size);
  if (!nul) return 0;
  const size_t defLength = static_cast<const uint8_t*>(nul) - data;
  auto desc = mw::parseStructDefinition(std::string_view(reinterpret_cast<const char*>(data), defLength));
  if (!desc) return 0;
  const uint8_t* rest = data + defLength + 1;
  size_t restSize = size - defLength - 1;
  if (restSize < 3) return 0;
  const uint16_t cls = uint16_t(rest[0] << 8 | rest[1]);
  const uint8_t slots = rest[2];
  const uint8_t* cv = rest + 3;
  const size_t cvSize = restSize - 3;

  mw::Log log;
  mw::StructHeap heap;
  {
    mw::MessageLayer messages(log, heap);
    mw::Dispatcher dispatcher(log, messages);
    messages.init();
    dispatcher.init();
    mw::ClassTable classes(log, messages);
    classes.defineClass(cls, desc.get(), slots);
    // The region class too, so that the horizon look-up and region entry paths run.
    classes.defineClass(mw::CLASS_REGION, desc.get(), slots);
    mw::Region region(log, dispatcher, messages, heap, classes);

    std::vector<mw::ObjectPtr> list;
    region.unpackContents(cv, cvSize, list);
    mw::ObjectList bands;
    for (auto& o : list) region.insertObject(bands, std::move(o));
    for (const auto& o : bands.items()) {
      if (o->block.size() < mw::OBJ_CONTENTS + 2u * o->slotCount) std::abort();
    }
    while (!bands.empty()) bands.unlink(bands.items().front().get());

    std::vector<uint8_t> body(mw::REGION_HEADER_SIZE, 0);
    body[96] = 0;
    body[97] = 1;  // the user's avatar is noid 1
    body[108] = uint8_t(cvSize >> 24);
    body[109] = uint8_t(cvSize >> 16);
    body[110] = uint8_t(cvSize >> 8);
    body[111] = uint8_t(cvSize);
    body.insert(body.end(), cv, cv + cvSize);
    std::vector<uint8_t> image(8 + body.size());
    mw::storeU16(image.data(), 0);
    mw::storeU16(image.data() + 2, 101);
    mw::storeU32(image.data() + 4, uint32_t(body.size()));
    std::copy(body.begin(), body.end(), image.begin() + 8);
    region.regionNewContents(mw::rmMessageWrap(std::vector<uint8_t>(8, 0)));
    region.uncompressedOnce = true;
    region.regionHereIs(mw::rmMessageWrap(std::move(image)));
    std::vector<uint16_t> noids;
    region.enumerateObjects([&](mw::RegionObject& o) { noids.push_back(o.noid()); return false; }, false);
    for (uint16_t n : noids) {
      if (mw::RegionObject* o = region.findObject(n)) {
        region.setObjectFlags(o, 0x0003);
        for (int s = -1; s <= o->slotCount; ++s) region.objectInSlot(o, s);
        region.resortObject(region.objects(), o);
      }
    }
    if (!noids.empty()) region.removeObject(noids.front());
    region.clear();
  }
  if (heap.liveBlocks() != 0) std::abort();
  return 0;
}
