// Any bytes as a client's message to an object of the demo world: the first two bytes pick the
// message number, the rest is its data. Unpacking it by the world's description, taking its
// fields into a reply and packing that reply must never crash or read past the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "worldc/world_compiler.h"
#include "worldsrv/served_world.h"

namespace {

std::shared_ptr<const mw::worldsrv::ServedWorld> demoWorld() {
  using namespace mw;
  worldc::CompileResult compiled = worldc::compileWorld(MEREWYN_DEMO_WORLD);
  if (!compiled.ok) std::abort();
  worldc::WorldPack::Load load = worldc::WorldPack::fromResources(std::move(compiled.resources));
  worldsrv::WorldRules rules;
  std::vector<std::string> errors;
  if (!worldsrv::parseWorldRules("on * 301 reply 302 {text {$question}}\n", "fuzz", rules, errors)) std::abort();
  std::string error;
  auto w = worldsrv::ServedWorld::make(std::move(load.pack), std::nullopt, std::move(rules), error);
  if (!w) std::abort();
  return w;
}

// Compiling the demo world (its images are encoded from their art) takes far longer than one input
// may, so it is done once before the first input is timed.
std::shared_ptr<const mw::worldsrv::ServedWorld>& theWorld() {
  static std::shared_ptr<const mw::worldsrv::ServedWorld> world;
  return world;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  theWorld() = demoWorld();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mw::worldsrv;
  const std::shared_ptr<const ServedWorld>& world = theWorld();
  if (size < 2) return 0;
  // Only the numbers the world describes are interesting; fold the rest onto them.
  static const uint16_t described[] = {15, 52, 70, 71, 100, 101, 102, 103, 105, 109, 110, 111, 115, 116, 145, 146,
                                       300, 301, 302, 303, 310, 311, 2000};
  const uint16_t number = described[(data[0] << 8 | data[1]) % std::size(described)];
  std::span<const uint8_t> body(data + 2, size - 2);
  FieldValues fields;
  if (!world->unpackMessage(number, body, fields)) return 0;
  FieldValues reply;
  for (const auto& [name, value] : world->rules().answers[0].fields) reply.emplace_back(name, substituteFields(value, fields));
  std::vector<uint8_t> out;
  std::string error;
  world->packMessage(302, reply, out, error);
  return 0;
}
