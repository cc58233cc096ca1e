// A description and instance bytes both from the fuzzer: the input is "<definition text>\0<wire
// bytes>". Unpacking never reads past the input, packing the result back works, and freeing
// leaves no block behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "wire/struct.h"
#include "wire/struct_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const void* nul = std::memchr(data, 0, size);
  if (!nul) return 0;
  size_t defLength = static_cast<const uint8_t*>(nul) - data;
  auto c = mw::parseStructDefinition(std::string_view(reinterpret_cast<const char*>(data), defLength));
  if (!c) return 0;
  const uint8_t* wire = data + defLength + 1;
  size_t wireLength = size - defLength - 1;
  // The first wire byte picks the side (the wire side most of the time).
  int side = mw::SIDE_WIRE;
  if (wireLength > 0 && wire[0] < 5) side = wire[0] + 1;

  mw::StructHeap heap;
  mw::ReportTarget rt;
  std::vector<uint8_t> block;
  if (mw::recvStruct(rt, c.get(), wire, wireLength, heap, block, side) == 0) {
    std::vector<uint8_t> packed;
    if (mw::sendStruct(rt, c.get(), block.data(), uint32_t(block.size()), heap, packed, side) != 1) std::abort();
    mw::StructInstance inst = mw::StructInstance::growable(c.get(), &heap, block);
    // Every top-level name can be looked up and printed.
    uint16_t at = c->firstDescriptor();
    for (unsigned i = 0; i < c->fieldCount(); ++i, at = c->skip(at)) {
      mw::FieldAddress addr;
      std::string text;
      if (mw::lookupField(rt, inst, c->name(at), addr) == 0) mw::fieldText(rt, inst, addr, text);
    }
    mw::structFree(rt, inst, true);
  } else if (!block.empty()) {
    std::abort();
  }
  if (heap.liveBlocks() != 0) std::abort();

  // The same bytes into a small fixed block.
  // Zeroed: fields that are not on the wire keep what the block held, and a caller's block holds
  // no stray handles.
  uint8_t fixed[64] = {};
  uint32_t fixedSize = sizeof fixed;
  if (mw::recvStruct(rt, c.get(), wire, wireLength, heap, fixed, fixedSize, side) == 0) {
    mw::StructInstance inst = mw::StructInstance::fixed(c.get(), &heap, fixed, fixedSize);
    mw::structFree(rt, inst, false);
  }
  if (heap.liveBlocks() != 0) std::abort();
  return 0;
}
