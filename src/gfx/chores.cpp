/*
 * Keeps a queue of chores (lists of steps) for each object and walks it once per frame to choose a
 * graphic state. Chores are copied and normalized as they enter the queue. The player's
 * queuedSteps holds the sum of their step counts, so enqueue and popFront can bound the total.
 * Lookups resolve state and chore names through an ImageSet, comparing them as fixed-size,
 * NUL-padded fields. Each frame, choreAdvance calls choreWalk, which steps the front chore, pops
 * chores that run past their last step and sets the object's chore state from the ended chore's
 * end state; it then reads the movement offsets of the step that is now current.
 */
#include "gfx/chores.h"

#include <algorithm>
#include <string>

#include "core/log.h"

namespace mw {

namespace {

// Cuts the name at its first NUL, then to at most `size` characters; "ab\0cd" with size 1 becomes
// "a".
void clampName(std::string& name, size_t size) {
  size_t end = name.find('\0');
  if (end != std::string::npos) name.resize(end);
  if (name.size() > size) name.resize(size);
}

// Appends a copy of `chore` to the queue (front or back) when the queue has room.
bool enqueue(ChorePlayer& player, const Chore& chore, bool atFront) {
  // Steps are counted before normalizing. Since more than CHORE_STEPS_MAX is refused here,
  // normalizing cannot truncate, and queuedSteps stays equal to the sum of the queued step counts.
  const size_t steps = chore.steps.size();
  if (steps > CHORE_STEPS_MAX) return false;
  if (player.queue.size() >= CHORE_QUEUE_MAX) return false;
  if (player.queuedSteps + steps > CHORE_QUEUE_STEPS_MAX) return false;
  Chore copy = chore;
  choreNormalize(copy);
  if (atFront) {
    player.queue.push_front(std::move(copy));
  } else {
    player.queue.push_back(std::move(copy));
  }
  player.queuedSteps += steps;
  return true;
}

void popFront(ChorePlayer& player) {
  if (player.queue.empty()) return;
  const size_t steps = player.queue.front().steps.size();
  // Subtracting with a floor of 0 keeps queuedSteps from wrapping if it were ever below the front
  // chore's count.
  player.queuedSteps = player.queuedSteps >= steps ? player.queuedSteps - steps : 0;
  player.queue.pop_front();
}

}  // namespace

// ---- chores as values ----

bool choreNew(uint32_t n, Chore* out) {
  if (!out || n > CHORE_STEPS_MAX) return false;
  *out = Chore{};
  out->steps.resize(n);
  out->stepCount = uint16_t(n);
  return true;
}

bool choreCopy(const Chore& chore, uint32_t extra, Chore* out) {
  if (!out) return false;
  // Summed in 64 bits so a huge `extra` cannot wrap past the limit check; the added steps are
  // default-constructed.
  const uint64_t total = uint64_t(chore.steps.size()) + extra;
  if (total > CHORE_STEPS_MAX) return false;
  Chore copy = chore;
  copy.steps.resize(size_t(total));
  choreNormalize(copy);
  *out = std::move(copy);
  return true;
}

bool choreConcat(const std::vector<const Chore*>& chores, Chore* out) {
  if (!out) return false;
  uint64_t total = 0;
  for (const Chore* c : chores) {
    // A null entry fails the whole call and leaves `out` untouched.
    if (!c) return false;
    total += c->steps.size();
  }
  if (total > CHORE_STEPS_MAX) return false;
  // The result keeps default names and is not normalized; only its steps and stepCount are set.
  Chore result;
  result.steps.reserve(size_t(total));
  for (const Chore* c : chores) result.steps.insert(result.steps.end(), c->steps.begin(), c->steps.end());
  result.stepCount = uint16_t(total);
  *out = std::move(result);
  return true;
}

void choreNormalize(Chore& chore) {
  clampName(chore.name, CHORE_NAME_SIZE);
  clampName(chore.endChoreName, CHORE_NAME_SIZE);
  clampName(chore.endState, CHORE_STATE_NAME_SIZE);
  if (chore.steps.size() > CHORE_STEPS_MAX) chore.steps.resize(CHORE_STEPS_MAX);
  chore.stepCount = uint16_t(chore.steps.size());
}

// Compares fixed fields of n characters, reading past the end of a view as NUL. The names are
// equal once both reach NUL at the same place, or after n equal characters, so with n of 4 "walk"
// equals "walking".
bool choreNamesEqual(std::string_view a, std::string_view b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const char ca = i < a.size() ? a[i] : '\0';
    const char cb = i < b.size() ? b[i] : '\0';
    if (ca != cb) return false;
    if (ca == '\0') return true;
  }
  return true;
}

// ---- lookups ----

uint16_t choreStateIndex(const ImageSet* image, std::string_view name) {
  if (!image) return CHORE_INDEX_NONE;
  // Indexes are 16-bit with 0xFFFF meaning none, so only the first 0xFFFF states can be named.
  // Only the names are read (cooking has checked that every record lies inside the block), so a
  // lookup costs no more than a pass over the state headers, however many links they have.
  const uint32_t count =
      std::min<uint32_t>({image->choreStateCount, uint32_t(image->choreStates.size()), uint32_t(CHORE_INDEX_NONE)});
  // A linear scan; when names are duplicated, the lowest index wins.
  for (uint32_t i = 0; i < count; ++i) {
    const char* stored = reinterpret_cast<const char*>(image->at(image->choreStates[i]));
    if (choreNamesEqual(std::string_view(stored, CHORE_STATE_NAME_SIZE), name, CHORE_STATE_NAME_SIZE)) {
      return uint16_t(i);
    }
  }
  return CHORE_INDEX_NONE;
}

uint16_t choreIndex(const ImageSet* image, uint16_t currentState, const std::string_view* stateName,
                    std::string_view choreName) {
  if (!image) return CHORE_INDEX_NONE;
  uint16_t index = currentState;
  // A named state replaces the current one only when it is found; an unknown name falls back to
  // currentState instead of failing.
  if (stateName) {
    const uint16_t named = choreStateIndex(image, *stateName);
    if (named != CHORE_INDEX_NONE) index = named;
  }
  ChoreState state;
  if (index >= image->choreStateCount || !imageChoreState(*image, index, &state)) return CHORE_INDEX_NONE;
  // The first link whose chore name matches gives the chore index.
  for (const ChoreStateLink& link : state.links) {
    if (choreNamesEqual(link.choreName, choreName, CHORE_NAME_SIZE)) return link.chore;
  }
  return CHORE_INDEX_NONE;
}

// ---- the queue ----

int raQueueThisChore(ChorePlayer& player, ChoreObject& object, const Chore* chore, bool atFront, Log* log) {
  if (!chore) return 0;
  // Decided before enqueue, which would make the queue non-empty; a chore put at the front or into
  // an empty queue is the one choreWalk steps next.
  const bool first = atFront || player.queue.empty();
  if (!enqueue(player, *chore, atFront)) return 0;
  // The step index belongs to the first chore: a chore that becomes first starts at its step 0.
  if (first) object.stepIndex = 0;
  if (object.isPlayer) {
    if (!(object.flags & CHORE_USER_WAIT_BIT) && log) {
      log->logMasked(LOG_CHORE_USER_WAIT, "USER_WAIT_BIT set by raQueueThisChore");
    }
    object.flags |= CHORE_USER_WAIT_BIT;
    // Restarts the count of default chores that raQueueDefaultChore uses to decide when to clear
    // the wait bit.
    player.avatarDefaults = 0;
  }
  return 1;
}

int raQueueDefaultChore(ChorePlayer& player, ChoreObject& object, const ImageSet* image, Log* log) {
  int queued = 0;
  if (image) {
    // An object with no state yet starts in state 0; the default chore is the first link of the
    // current state, queued at the front.
    if (object.choreState == CHORE_STATE_NONE) object.choreState = 0;
    ChoreState state;
    Chore chore;
    if (object.choreState < image->choreStateCount && imageChoreState(*image, object.choreState, &state) &&
        !state.links.empty() && imageChore(*image, state.links.front().chore, &chore)) {
      queued = enqueue(player, chore, true) ? 1 : 0;
      if (queued) object.stepIndex = 0;
    }
  }
  // Runs whether or not a chore was queued. The wait bit is cleared only after
  // CHORE_AVATAR_DEFAULTS_KEEP_WAIT default calls in a row since the last raQueueThisChore.
  if (object.isPlayer) {
    if (player.avatarDefaults < CHORE_AVATAR_DEFAULTS_KEEP_WAIT) {
      ++player.avatarDefaults;
    } else {
      if ((object.flags & CHORE_USER_WAIT_BIT) && log) {
        log->logMasked(LOG_CHORE_USER_WAIT, "USER_WAIT_BIT cleared by raQueueDefaultChore");
      }
      object.flags &= ~CHORE_USER_WAIT_BIT;
    }
  }
  return queued;
}

int queueChoreByIndex(ChorePlayer& player, ChoreObject& object, const ImageSet* image, uint32_t index, bool atFront,
                      Log* log) {
  Chore chore;
  if (!image || !imageChore(*image, index, &chore)) return 0;
  return raQueueThisChore(player, object, &chore, atFront, log);
}

int queueChoreByName(ChorePlayer& player, ChoreObject& object, const ImageSet* image, const std::string_view* stateName,
                     std::string_view choreName, bool atFront, Log* log) {
  const uint16_t index = choreIndex(image, object.choreState, stateName, choreName);
  if (index == CHORE_INDEX_NONE) return 0;
  return queueChoreByIndex(player, object, image, index, atFront, log);
}

void choreClear(ChorePlayer& player) {
  player.queue.clear();
  player.queuedSteps = 0;
}

// ---- the frame ----

namespace {

int choreWalk(ChorePlayer& player, ChoreObject& object, const ImageSet* image, bool* chosenOut) {
  *chosenOut = false;
  if (player.queue.empty()) return object.choreState;
  bool memoValid = false;
  std::string memoName;
  uint16_t memoIndex = CHORE_INDEX_NONE;
  // Bounded by CHORE_WALK_MAX so that steps which choose nothing, such as a lone restart step,
  // cannot loop without end in one frame.
  for (int walked = 0; walked < CHORE_WALK_MAX && !player.queue.empty(); ++walked) {
    Chore& chore = player.queue.front();
    const size_t count = chore.steps.size();
    bool chosen = false;
    int state = 0;
    if (count == 0) {
      // A chore without steps ends as soon as it is stepped.
      object.stepIndex = 0;
    } else {
      // An index left out of range, for example after another chore was put at the front, is
      // pulled back to the last step.
      if (object.stepIndex >= count) object.stepIndex = uint16_t(count - 1);
      const ChoreStep& step = chore.steps[object.stepIndex];
      switch (step.type) {
        case CHORE_PLAY:
          if (step.arg != CHORE_NO_STATE) {
            chosen = true;
            state = step.arg;
          }
          ++object.stepIndex;
          break;
        case CHORE_LOOP:
          // Jump to the step after the one the argument names; a jump to the last step or beyond
          // ends the chore.
          {
            // With 5 steps, arg 2 moves to step 3, while arg 4 gives 5 and the chore ends below.
            const uint32_t next = uint32_t(step.arg) + 1;
            object.stepIndex = next >= count ? uint16_t(count) : uint16_t(next);
          }
          break;
        case CHORE_RESTART:
          object.stepIndex = 0;
          break;
        default:
          chosen = true;
          state = object.graphicState;
          ++object.stepIndex;
          break;
      }
    }
    // The chore's end state becomes the object's chore state, or CHORE_INDEX_NONE when the name is
    // unknown. A chore whose last step chose a state still ends before that state is returned.
    if (object.stepIndex >= count) {
      // A walk may end many chores; most end in the same state, so the last lookup is kept.
      if (!memoValid || memoName != chore.endState) {
        memoName = chore.endState;
        memoIndex = choreStateIndex(image, chore.endState);
        memoValid = true;
      }
      object.choreState = memoIndex;
      popFront(player);
      object.stepIndex = 0;
      if (player.queue.empty()) object.queueRanEmpty = true;
    }
    if (chosen) {
      *chosenOut = true;
      return state;
    }
  }
  // Reached when the walk limit is hit or the queue empties without a choice; when the queue was
  // empty from the start, the early return above gives choreState instead.
  return object.graphicState;
}

}  // namespace

int choreStep(ChorePlayer& player, ChoreObject& object, const ImageSet* image) {
  bool chosen = false;
  return choreWalk(player, object, image, &chosen);
}

const ChoreStep* choreCurrentStep(const ChorePlayer& player, const ChoreObject& object) {
  if (player.queue.empty()) return nullptr;
  const Chore& chore = player.queue.front();
  if (chore.steps.empty()) return nullptr;
  // The returned pointer lives in the front chore and stays valid only until the queue changes.
  const size_t index = std::min<size_t>(object.stepIndex, chore.steps.size() - 1);
  return &chore.steps[index];
}

void choreAdvance(ChorePlayer& player, ChoreObject& object, const ImageSet* image, ChoreFrame& out) {
  out = ChoreFrame{};
  const int before = object.graphicState;
  const size_t queuedBefore = player.queue.size();
  const bool hadEmpty = object.queueRanEmpty;
  // Cleared so that the walk's own report can be read, then or-ed back so the object's flag stays
  // set until something else clears it.
  object.queueRanEmpty = false;
  out.graphicState = choreWalk(player, object, image, &out.chosen);
  out.queueRanEmpty = object.queueRanEmpty;
  object.queueRanEmpty = object.queueRanEmpty || hadEmpty;
  // The walk only removes chores, so a shorter queue means at least one chore ended this frame.
  out.choreEnded = player.queue.size() < queuedBefore;
  out.changed = out.graphicState != before;
  // The offsets come from the step that is current after the walk, that is, the next one to run,
  // not the one just stepped.
  if (const ChoreStep* step = choreCurrentStep(player, object)) {
    out.dx = step->options[0];
    out.dy = step->options[1];
    out.dz = step->options[2];
  }
}

}  // namespace mw
