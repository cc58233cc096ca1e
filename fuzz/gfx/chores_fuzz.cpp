// Arbitrary bytes as a stored image resource whose chores and chore states drive an object for a
// bounded number of frames, the way the renderer runs them: the default chore when the queue is
// empty, chores queued by number, by name and as concatenations, at the front or the end, now and
// then a clear, then the frame's walk and its movement. Nothing may crash, hang or read outside
// the image's block, and the queue's bookkeeping must stay exact.
//
// Input:
//   0 - 7  one operation per frame, taken round-robin: bits 0-1 what to queue (nothing, by number,
//          by name in the current state, two chores concatenated), bit 2 at the front, bit 3 clear
//          the queue first, bits 4-7 the chore number (or link number for names)
//   8      frames to run (up to 255)
//   9      the object's chore state at the start (255: none); bit 7 of byte 10 makes it the avatar
//   11...  the stored image resource
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/log.h"
#include "gfx/chores.h"
#include "gfx/image.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkQueue(const mw::ChorePlayer& p) {
  size_t steps = 0;
  for (const mw::Chore& c : p.queue) {
    check(c.steps.size() <= mw::CHORE_STEPS_MAX);
    check(c.stepCount == c.steps.size());
    steps += c.steps.size();
  }
  check(steps == p.queuedSteps);
  check(p.queue.size() <= mw::CHORE_QUEUE_MAX);
  check(p.queuedSteps <= mw::CHORE_QUEUE_STEPS_MAX);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size) {
  if (size < 11) return 0;
  std::vector<uint8_t> stored(in + 11, in + size);
  mw::Log log;
  log.logMaskSetTo(0xFFFFFFFFu);
  log.setDebugOutput([](std::string_view) {});
  mw::ImageSetPtr image;
  if (mw::imageCook(stored.data(), stored.size(), &image, &log) != mw::IMAGE_OK) return 0;

  mw::ChorePlayer player;
  mw::ChoreObject object;
  object.choreState = in[9] == 255 ? mw::CHORE_STATE_NONE : in[9];
  object.isPlayer = (in[10] & 0x80) != 0;
  const int frames = in[8];

  // Every lookup by name, on every state and chore name the image has.
  for (uint32_t i = 0; i < image->choreStateCount && i < 64; ++i) {
    mw::ChoreState cs;
    if (!mw::imageChoreState(*image, i, &cs)) continue;
    const uint16_t found = mw::choreStateIndex(image.get(), cs.name);
    check(found != mw::CHORE_INDEX_NONE && found <= i);
    for (const mw::ChoreStateLink& link : cs.links) {
      const std::string_view state = cs.name;
      (void)mw::choreIndex(image.get(), uint16_t(i), &state, link.choreName);
    }
  }

  for (int f = 0; f < frames; ++f) {
    const uint8_t op = in[f % 8];
    const bool atFront = (op & 4) != 0;
    const uint32_t n = op >> 4;
    if (op & 8) {
      mw::choreClear(player);
      object.stepIndex = 0;
    }
    switch (op & 3) {
      case 1:
        (void)mw::queueChoreByIndex(player, object, image.get(), n, atFront, &log);
        break;
      case 2: {
        mw::ChoreState cs;
        if (object.choreState < image->choreStateCount && mw::imageChoreState(*image, object.choreState, &cs) &&
            n < cs.links.size()) {
          (void)mw::queueChoreByName(player, object, image.get(), nullptr, cs.links[n].choreName, atFront, &log);
        }
        break;
      }
      case 3: {
        mw::Chore a, b, cat;
        if (mw::imageChore(*image, n, &a) && mw::imageChore(*image, n + 1, &b) && mw::choreConcat({&a, &b}, &cat)) {
          (void)mw::raQueueThisChore(player, object, &cat, atFront, &log);
        }
        break;
      }
      default:
        break;
    }
    if (player.empty()) (void)mw::raQueueDefaultChore(player, object, image.get(), &log);
    checkQueue(player);
    mw::ChoreFrame frame;
    mw::choreAdvance(player, object, image.get(), frame);
    object.graphicState = int16_t(frame.graphicState);
    object.queueRanEmpty = false;
    checkQueue(player);
    if (!player.empty() && !player.queue.front().steps.empty()) {
      check(mw::choreCurrentStep(player, object) != nullptr);
    }
  }
  return 0;
}
