// The client's one list type: an intrusive doubly linked list.
//
// Every queued record begins with a QueueElement (derive the record from it, see qEntry below);
// the library never allocates or frees elements, only the head (qCreate) and the flat snapshot
// used by qFlatten. Every operation checks the head's magic value and the element's links and
// reports a failed check as a failed assertion with source file "Queues"; the operation then
// stops where it is and returns its "nothing done" value (nil, or 1 for the link operations that
// have no failure result of their own).
//
// A link word that is nil or holds the fill pattern of fresh uninitialised heap memory counts as
// unset, so records from such an allocator can be queued without clearing them first.
//
// Queues are used only on the GUI thread; re-entrancy during walks is handled by the flat snapshot
// (qFlatten): callbacks may remove any element, including the current one, and append new ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace mw {

class Log;
struct QueueHead;

// The link header every queued record starts with. In-memory only; never written out.
struct QueueElement {
  QueueHead* head = nullptr;     // the queue the element is on, or nil
  QueueElement* prev = nullptr;  // previous element, or nil at the front
  QueueElement* next = nullptr;  // next element, or nil at the end
  uintptr_t data = 0;            // first payload word (a pointer or a number); qFindData compares it
};

constexpr uint32_t headCheese = 0xFFFF5AC3;  // magic of a valid head (the signed value -42301)
constexpr int32_t QUEUE_FLAT_NESTING_MAX = 5;

// Fill patterns of fresh uninitialised heap memory, as 32-bit and as 64-bit words.
constexpr uintptr_t QUEUE_BAD_WORD32 = 0xCDCDCDCDu;
constexpr uint64_t QUEUE_BAD_WORD64 = 0xCDCDCDCDCDCDCDCDull;

inline QueueHead* const nilHead = nullptr;
inline QueueElement* const nilElement = nullptr;

// True for a link word that is nil or holds the uninitialised-memory fill pattern.
inline bool qLinkUnset(const void* p) {
  uintptr_t v = reinterpret_cast<uintptr_t>(p);
  return v == 0 || v == QUEUE_BAD_WORD32 || uint64_t(v) == QUEUE_BAD_WORD64;
}

struct QueueHead {
  uint32_t magic = 0;                // headCheese while the head is valid
  QueueElement* first = nullptr;     // first element, or nil
  QueueElement* last = nullptr;      // last element, or nil
  uint32_t count = 0;                // number of elements linked
  uint32_t flat_length = 0;          // number of entries in flat
  int32_t flat_count = 0;            // nesting depth of flattening; at most 5
  QueueElement** flat = nullptr;     // snapshot taken by flattening, or nil
  Log* log = nullptr;                // where assertion reports and log lines go; may be null
};

// Walk callback of qFlatten: a non-zero result ends the walk and is returned by qFlatten.
using QueueFlattenFn = uintptr_t (*)(QueueHead* head, QueueElement* element, void* user);
// Predicate of qFind, given the element's data word.
using QueueFindFn = int (*)(uintptr_t data, void* user);
// Called by qDestroyAll for every element it unlinks (typically frees the record).
using QueueDestroyFn = void (*)(QueueElement* element, void* user);

// Clears the head and makes it valid. `size` is the caller's sizeof of the head (checked).
QueueHead* qInit(QueueHead* head, size_t size, Log* log = nullptr);
// A new valid head, or nil when memory cannot be had. Release with qDestroy / qDestroyAll.
QueueHead* qCreate(Log* log = nullptr);

int qOnThisList(QueueHead* head, QueueElement* element);
int qAppend(QueueHead* head, QueueElement* element);
int qInsertAfter(QueueHead* head, QueueElement* after, QueueElement* element);
int qInsertBefore(QueueHead* head, QueueElement* before, QueueElement* element);
int qPrepend(QueueHead* head, QueueElement* element);
QueueElement* qRemoveFirst(QueueHead* head);
// Unlinks the element; one that is not on this queue leaves queue and element unchanged.
int qRemove(QueueHead* head, QueueElement* element);
QueueElement* qFindData(QueueHead* head, uintptr_t value);
QueueElement* qFind(QueueHead* head, QueueFindFn predicate, void* user = nullptr);

// The snapshot bracket used by qFlatten; each qBeginFlat must be matched by one qEndFlat.
int qBeginFlat(QueueHead* head);
int qEndFlat(QueueHead* head);
// Calls the callback for every element linked when the walk starts and not removed since;
// returns the first non-zero callback result, or 0. A nil head returns 0 at once.
uintptr_t qFlatten(QueueHead* head, QueueFlattenFn callback, void* user);

// Frees a head made by qCreate; linked elements are neither freed nor unlinked.
int qDestroy(QueueHead* head);
// Unlinks every element (handing each to the callback when there is one), then qDestroy.
void qDestroyAll(QueueHead* head, QueueDestroyFn callback = nullptr, void* user = nullptr);

// --- typed helpers for records that embed the link header ---
//
//   struct Chore : QueueElement { int frame; ... };
//   qAppend(q, chore);                       // derived-to-base, no cast
//   Chore* c = qEntry<Chore>(qRemoveFirst(q));
//
// The record type must derive from QueueElement (so the header is at offset 0) and every element
// of the queue must be of that type.
template <class T>
inline T* qEntry(QueueElement* element) {
  static_assert(std::is_base_of_v<QueueElement, T>, "queued records derive from QueueElement");
  return static_cast<T*>(element);
}

// qFlatten with any callable `uintptr_t f(QueueHead*, QueueElement*)`, e.g. a capturing lambda;
// no allocation, no std::function.
template <class F>
inline uintptr_t qWalk(QueueHead* head, F&& f) {
  using Fn = std::remove_reference_t<F>;
  return qFlatten(
      head,
      [](QueueHead* h, QueueElement* e, void* user) -> uintptr_t {
        return static_cast<uintptr_t>((*static_cast<Fn*>(user))(h, e));
      },
      const_cast<void*>(static_cast<const void*>(&f)));
}

}  // namespace mw
