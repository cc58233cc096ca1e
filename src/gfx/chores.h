// Animation chores: the per-object chore queue and its frame-by-frame walk.
//
// A chore is a short program of steps (the layout of image section 8, see image.h): each step
// names a graphic state to show for one frame (PLAY), keeps the current one (NOOP), or jumps
// (LOOP to the step after its argument, RESTART to step 0), and carries the per-frame movement of
// the object in its options 1 to 3 (option 4 is kept for scripts). Every object with a display
// state owns a ChorePlayer: its queue of chore copies. Each frame the renderer
//   1. queues the default chore (raQueueDefaultChore) when the queue is empty,
//   2. asks choreStep (or choreAdvance) for the graphic state to show,
//   3. for foreground objects adds the options of choreCurrentStep to x, y and z: the step that
//      will be shown next, so movement runs one step ahead of the pictures.
//
// The chore fields that live in the object record (chore step index, chore state index, graphic
// state, flags) are handed in through a ChoreObject, which the caller loads from the record and
// stores back afterwards; this module never sees the record itself.
//
// Chores come from server images and scripts and may be hostile: loops that never reach a PLAY or
// NOOP step, jumps past the end, chores without steps, end states that name nothing. The walk of
// one frame is bounded (CHORE_WALK_MAX steps); when nothing was chosen the object keeps its
// current graphic state and the walk goes on from where it stopped at the next frame. Queues are
// bounded too (CHORE_QUEUE_MAX chores, CHORE_QUEUE_STEPS_MAX steps in all).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "gfx/image.h"

namespace mw {

class Log;

constexpr uint16_t CHORE_STATE_NONE = 0xFFFF;   // chore state index: none
constexpr uint16_t CHORE_INDEX_NONE = 0xFFFF;   // choreIndex / choreStateIndex: not found
constexpr uint16_t CHORE_NO_STATE = 0xFFFF;     // a PLAY step with this argument chooses nothing
constexpr uint32_t CHORE_STEPS_MAX = 0xFFFF;    // the step count is a 16-bit number
constexpr size_t CHORE_NAME_SIZE = 32;          // chore name and end chore name
constexpr size_t CHORE_STATE_NAME_SIZE = 8;     // end state and chore state names
// Steps walked per frame at most, across every chore the walk ends.
constexpr int CHORE_WALK_MAX = 256;
// Most chores and most steps (over all its chores) one object's queue holds.
constexpr size_t CHORE_QUEUE_MAX = 1024;
constexpr size_t CHORE_QUEUE_STEPS_MAX = size_t(1) << 18;

// Object flag bits that chores touch (the same values as the object record's flags word).
constexpr uint16_t CHORE_FLAG_QUEUE_EMPTY = 2;      // the chore queue has run empty
constexpr uint32_t CHORE_USER_WAIT_BIT = 1u << 31;  // USER_WAIT_BIT of the user's avatar
// Log mask of the USER_WAIT_BIT traces.
constexpr uint32_t LOG_CHORE_USER_WAIT = 0x20000000;

// Avatar default chores after the last other chore that still keep USER_WAIT_BIT set; the next
// one clears it.
constexpr uint8_t CHORE_AVATAR_DEFAULTS_KEEP_WAIT = 3;

// The chore fields of an object record, loaded by the caller before a call and stored back after.
struct ChoreObject {
  uint16_t stepIndex = 0;                  // chore step index (into the first queued chore)
  uint16_t choreState = CHORE_STATE_NONE;  // chore state index
  int16_t graphicState = 0;                // the state shown now (NOOP steps keep it)
  uint32_t flags = 0;                      // the object's flags word (USER_WAIT_BIT)
  bool isPlayer = false;                   // the object is the user's avatar
  // Set by choreStep when its walk left the queue empty; the caller then sets flag value 2 on the
  // object (which wakes scripts waiting for it) and clears this.
  bool queueRanEmpty = false;
};

// One object's chore queue. Plain data, movable; owned by the object's display state.
struct ChorePlayer {
  std::deque<Chore> queue;   // the first chore is the one running
  size_t queuedSteps = 0;    // steps of all queued chores
  // Default chores queued for the user's avatar since its last other chore (kept per player; only
  // the avatar's counts).
  uint8_t avatarDefaults = 0;

  bool empty() const { return queue.empty(); }
  size_t size() const { return queue.size(); }
};

// What one frame of an object's chores gives (choreAdvance).
struct ChoreFrame {
  int graphicState = 0;   // the state to show
  bool chosen = false;    // a step chose it (else it is the object's current state or chore state)
  bool changed = false;   // it differs from the object's graphic state before the frame
  bool choreEnded = false;     // at least one chore ended in this frame
  bool queueRanEmpty = false;  // the walk left the queue empty
  // Options 1 to 3 of choreCurrentStep after the walk (0 when nothing is queued): the movement in
  // x, y and z for this frame.
  int16_t dx = 0, dy = 0, dz = 0;
};

// ---- chores as values ----

// A chore's step count as the record has it (the number of steps held).
inline uint16_t choreLength(const Chore& chore) { return uint16_t(chore.steps.size()); }
// A zeroed chore of n steps; false when n is above CHORE_STEPS_MAX.
bool choreNew(uint32_t n, Chore* out);
// A copy of the chore with `extra` more zeroed steps; false when the total is above CHORE_STEPS_MAX.
bool choreCopy(const Chore& chore, uint32_t extra, Chore* out);
// A chore whose steps are the steps of the given chores in order, with an empty header; false when
// the total is above CHORE_STEPS_MAX.
bool choreConcat(const std::vector<const Chore*>& chores, Chore* out);
// Keeps names within their record sizes (32, 32 and 8 bytes) and stepCount equal to the steps held.
void choreNormalize(Chore& chore);

// Whether two names are equal in their first `n` characters, a NUL ending either (strncmp).
bool choreNamesEqual(std::string_view a, std::string_view b, size_t n);

// ---- lookups in an image (null image: not found) ----

// The index of the chore state named `name` (first 8 characters compared); CHORE_INDEX_NONE when
// there is no image or no state matches.
uint16_t choreStateIndex(const ImageSet* image, std::string_view name);
// The chore number of the link named `choreName` (32 characters compared) in the chore state named
// `stateName`, or in `currentState` when `stateName` is null or names no state; CHORE_INDEX_NONE
// when not found or the state index is out of range.
uint16_t choreIndex(const ImageSet* image, uint16_t currentState, const std::string_view* stateName,
                    std::string_view choreName);

// ---- the queue ----

// Queues a copy of the chore, at the front with `atFront`, else at the end. A chore that becomes
// the first one starts at step 0 (the step index is set to 0). For the user's avatar
// it sets USER_WAIT_BIT in object.flags (traced when it was clear) and resets the default count.
// 1 on success; 0 when no chore is given or the queue is full.
int raQueueThisChore(ChorePlayer& player, ChoreObject& object, const Chore* chore, bool atFront, Log* log = nullptr);
// Queues the default chore at the front (its step 0 next): the chore of the first link of the
// object's chore state (a chore state index of CHORE_STATE_NONE becomes 0 first). For the user's avatar, the fourth
// default chore after its last other chore clears USER_WAIT_BIT. 1 when a chore was queued.
int raQueueDefaultChore(ChorePlayer& player, ChoreObject& object, const ImageSet* image, Log* log = nullptr);
// Look the chore up in the image and queue it; 0 when not found.
int queueChoreByIndex(ChorePlayer& player, ChoreObject& object, const ImageSet* image, uint32_t index, bool atFront,
                      Log* log = nullptr);
int queueChoreByName(ChorePlayer& player, ChoreObject& object, const ImageSet* image, const std::string_view* stateName,
                     std::string_view choreName, bool atFront, Log* log = nullptr);
// Removes every queued chore (the step index is the caller's: set it to 0).
void choreClear(ChorePlayer& player);

// ---- the frame ----

// Advances the first chore by one frame and returns the graphic state to show. Without a queued
// chore: the object's chore state index. A chore whose walk passes its last step ends: the object's
// chore state becomes the chore's end state (looked up in `image`), the chore is removed, the step
// index becomes 0, and when the queue is now empty object.queueRanEmpty is set. The walk goes on to
// the next chore until a step chooses a state, for at most CHORE_WALK_MAX steps; when nothing was
// chosen the result is the object's current graphic state.
int choreStep(ChorePlayer& player, ChoreObject& object, const ImageSet* image);
// The step at the object's step index in the first chore (the index limited to the last step), or
// null without a queued chore or when the first chore has no steps.
const ChoreStep* choreCurrentStep(const ChorePlayer& player, const ChoreObject& object);
// choreStep plus what the frame needs around it (see ChoreFrame).
void choreAdvance(ChorePlayer& player, ChoreObject& object, const ImageSet* image, ChoreFrame& out);

}  // namespace mw
