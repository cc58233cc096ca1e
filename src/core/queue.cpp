/*
 * Keeps doubly linked queues of caller elements under a head that carries a magic value, an
 * element count, an optional log and a snapshot array. Every operation first checks the head (not
 * nil, magic matching) before trusting its log, then checks its own preconditions; a failed check
 * is reported with its expression text, the module name "Queues" and a line, and the operation
 * stops without changing anything. Insertions link an element whose links are unset and record the
 * head in it, and removal unlinks it, nils its slot in any live snapshot and clears its links.
 * Walks run over a snapshot made by beginFlat and freed when qEndFlat brings the nesting level
 * back to zero, so a walk callback may remove elements.
 */
#include "core/queue.h"

#include <cstdlib>
#include <new>

#include "core/log.h"

namespace mw {

namespace {

// Passed as the file argument of every assertion report, so the diagnostics name this module
// rather than a source path.
constexpr const char* kQueuesFile = "Queues";

// Reports a failed check with the exact expression text the diagnostics show; the caller stops.
bool check(const QueueHead* head, bool ok, const char* text, int line) {
  // A passing check has no side effect, so it can guard each step of a chain of early returns.
  if (ok) return true;
  // Without a head there is no log, and the report goes through assertFailedNoLog instead.
  Log* log = head ? head->log : nullptr;
  if (log)
    log->assertFailed(text, kQueuesFile, line);
  else
    assertFailedNoLog(text, kQueuesFile, line);
  return false;
}

// Like check, for calls where the head is known to be invalid or nil and has no usable log.
bool checkNoLog(bool ok, const char* text, int line) { return check(nullptr, ok, text, line); }

// The text is given explicitly rather than stringified from cond, and __LINE__ is the line of the
// Q_CHECK use.
#define Q_CHECK(head, cond, text) check(head, (cond), text, __LINE__)

// The head checks that open almost every operation. The head's own log is trusted only once the
// magic value has been seen.
bool checkHead(QueueHead* head, int line) {
  // Both tests use checkNoLog because head->log may be read only after the magic value has
  // matched; line is the caller's, so the report points at the operation.
  if (!checkNoLog(head != nilHead, "head != nilHead", line)) return false;
  if (!checkNoLog(head->magic == headCheese, "head->magic == headCheese", line)) return false;
  return true;
}

// The element checks shared by the four insertions.
bool checkInsertable(QueueHead* head, QueueElement* element, int line) {
  if (!checkHead(head, line)) return false;
  if (!check(head, element != nilElement, "element != nilElement", line)) return false;
  // An element whose head, prev or next link is still set is refused before any pointer changes,
  // so an element on some queue is never linked into a second one.
  if (!check(head, qLinkUnset(element->head), "element->head == nilHead || element->head == badHead", line))
    return false;
  if (!check(head, qLinkUnset(element->prev), "element->prev == nilElement || element->prev == badElement", line))
    return false;
  if (!check(head, qLinkUnset(element->next), "element->next == nilElement || element->next == badElement", line))
    return false;
  return true;
}

// Links `element` as the only element of an empty queue.
void linkIntoEmpty(QueueHead* head, QueueElement* element) {
  // Neither element->head nor the count is set here; the callers do that after this call returns.
  element->prev = nilElement;
  element->next = nilElement;
  head->first = element;
  head->last = element;
}

// Result of the internal snapshot start: whether the snapshot was made here, or a failed check.
enum class FlatBegin { Made, Shared, Failed };

// Made when no snapshot existed on entry (even if nothing was allocated because the queue was
// empty or memory failed), Shared when one did. Example: a walk nested in another walk gets Shared
// and raises flat_count from 1 to 2.
FlatBegin beginFlat(QueueHead* head) {
  if (!checkHead(head, __LINE__)) return FlatBegin::Failed;
  // Checked before counting the level so that a refused level leaves the bracket balanced.
  if (!Q_CHECK(head, head->flat_count + 1 <= QUEUE_FLAT_NESTING_MAX, "head->flat_count <= 5"))
    return FlatBegin::Failed;
  bool wasNil = head->flat == nullptr;
  if (wasNil && head->count > 0) {
    auto** flat = static_cast<QueueElement**>(std::malloc(sizeof(QueueElement*) * head->count));
    // Without memory the snapshot stays absent and the walk visits nothing.
    if (flat) {
      uint32_t n = 0;
      // The n < count bound stops the copy at count entries even if the chain runs longer.
      for (QueueElement* e = head->first; e != nilElement && n < head->count; e = e->next) flat[n++] = e;
      head->flat = flat;
      head->flat_length = n;
    }
  }
  // Counted even when no array was made, so every successful begin needs exactly one qEndFlat.
  ++head->flat_count;
  return wasNil ? FlatBegin::Made : FlatBegin::Shared;
}

}  // namespace

QueueHead* qInit(QueueHead* head, size_t size, Log* log) {
  if (!checkNoLog(head != nilHead && !qLinkUnset(head), "head != nilHead && head != badHead", __LINE__))
    return nullptr;
  // Guards a caller-supplied buffer that is too small to hold a head.
  if (!check(nullptr, size >= sizeof(struct QueueHead), "size >= sizeof(struct QueueHead)", __LINE__))
    return nullptr;
  *head = QueueHead{};
  // The magic value is set only after the reset, so the head passes checkHead only once qInit has
  // completed.
  head->magic = headCheese;
  head->log = log;
  return head;
}

QueueHead* qCreate(Log* log) {
  auto* head = static_cast<QueueHead*>(std::calloc(1, sizeof(QueueHead)));
  if (!head) return nullptr;
  // The block is later released with std::free in qDestroy, which matches this calloc.
  new (head) QueueHead{};
  return qInit(head, sizeof(QueueHead), log);
}

int qOnThisList(QueueHead* head, QueueElement* element) {
  if (!checkHead(head, __LINE__)) return 0;
  if (!Q_CHECK(head, element != nilElement, "element != nilElement")) return 0;
  // Membership is decided by the element's own head link, without scanning the list.
  return element->head == head ? 1 : 0;
}

int qAppend(QueueHead* head, QueueElement* element) {
  if (!checkInsertable(head, element, __LINE__)) return 1;
  // The count selects the empty case, and first and last are cross-checked against it before
  // anything is linked.
  if (head->count == 0) {
    if (!Q_CHECK(head, head->first == nilElement, "head->first == nilElement")) return 1;
    if (!Q_CHECK(head, head->last == nilElement, "head->last == nilElement")) return 1;
    linkIntoEmpty(head, element);
  } else {
    if (!Q_CHECK(head, head->first != nilElement, "head->first != nilElement")) return 1;
    if (!Q_CHECK(head, head->last != nilElement, "head->last != nilElement")) return 1;
    // A last element with a successor means a damaged list, so nothing is linked onto it.
    if (!Q_CHECK(head, head->last->next == nilElement, "head->last->next == nilElement")) return 1;
    element->prev = head->last;
    element->next = nilElement;
    head->last->next = element;
    head->last = element;
  }
  element->head = head;
  ++head->count;
  return 1;
}

int qPrepend(QueueHead* head, QueueElement* element) {
  if (!checkInsertable(head, element, __LINE__)) return 1;
  if (head->count == 0) {
    if (!Q_CHECK(head, head->first == nilElement, "head->first == nilElement")) return 1;
    if (!Q_CHECK(head, head->last == nilElement, "head->last == nilElement")) return 1;
    linkIntoEmpty(head, element);
  } else {
    if (!Q_CHECK(head, head->first != nilElement, "head->first != nilElement")) return 1;
    if (!Q_CHECK(head, head->last != nilElement, "head->last != nilElement")) return 1;
    if (!Q_CHECK(head, head->first->prev == nilElement, "head->first->prev == nilElement")) return 1;
    element->prev = nilElement;
    element->next = head->first;
    head->first->prev = element;
    head->first = element;
  }
  element->head = head;
  ++head->count;
  return 1;
}

int qInsertAfter(QueueHead* head, QueueElement* after, QueueElement* element) {
  if (!checkInsertable(head, element, __LINE__)) return 1;
  if (!Q_CHECK(head, after != nilElement, "after != nilElement")) return 1;
  // qOnThisList repeats the head checks and also reports a nil element.
  if (!Q_CHECK(head, qOnThisList(head, after), "qOnThisList(head, after)")) return 1;
  // Example: for queue A,B, inserting X after B makes X the last with next nil; inserting after A
  // sets X->next to B and B->prev to X.
  if (after == head->last) {
    if (!Q_CHECK(head, after->next == nilElement, "after->next == nilElement")) return 1;
    element->next = nilElement;
    head->last = element;
  } else {
    if (!Q_CHECK(head, after->next != nilElement, "after->next != nilElement")) return 1;
    if (!Q_CHECK(head, after->next->prev == after, "after->next->prev == after")) return 1;
    element->next = after->next;
    after->next->prev = element;
  }
  element->prev = after;
  after->next = element;
  element->head = head;
  ++head->count;
  return 1;
}

int qInsertBefore(QueueHead* head, QueueElement* before, QueueElement* element) {
  if (!checkInsertable(head, element, __LINE__)) return 1;
  if (!Q_CHECK(head, before != nilElement, "before != nilElement")) return 1;
  if (!Q_CHECK(head, qOnThisList(head, before), "qOnThisList(head, before)")) return 1;
  if (before == head->first) {
    if (!Q_CHECK(head, before->prev == nilElement, "before->prev == nilElement")) return 1;
    element->prev = nilElement;
    head->first = element;
  } else {
    if (!Q_CHECK(head, before->prev != nilElement, "before->prev != nilElement")) return 1;
    if (!Q_CHECK(head, before->prev->next == before, "before->prev->next == before")) return 1;
    element->prev = before->prev;
    before->prev->next = element;
  }
  element->next = before;
  before->prev = element;
  element->head = head;
  ++head->count;
  return 1;
}

QueueElement* qRemoveFirst(QueueHead* head) {
  if (!checkHead(head, __LINE__)) return nilElement;
  // An empty queue yields nilElement, which qDestroyAll uses to stop draining.
  if (head->count == 0) return nilElement;
  QueueElement* element = head->first;
  qRemove(head, element);
  return element;
}

int qRemove(QueueHead* head, QueueElement* element) {
  if (!checkHead(head, __LINE__)) return 1;
  if (!Q_CHECK(head, element != nilElement, "element != nilElement")) return 1;
  // An element of another queue (or of none) is left alone: touching the count, the snapshot or
  // the element's links would corrupt this queue or the other one.
  if (element->head != head) return 1;

  // Four cases: the sole element, the first, the last, or one in the middle whose neighbours are
  // joined.
  if (head->count == 1) {
    if (!Q_CHECK(head, head->first == head->last, "head->first == head->last")) return 1;
    if (!Q_CHECK(head, head->first == element, "head->first == element")) return 1;
    head->first = nilElement;
    head->last = nilElement;
  } else if (element == head->first) {
    head->first = element->next;
    if (head->first) head->first->prev = nilElement;
  } else if (element == head->last) {
    head->last = element->prev;
    if (head->last) head->last->next = nilElement;
  } else {
    element->prev->next = element->next;
    element->next->prev = element->prev;
  }

  // A walk in progress must not visit the element again.
  if (head->flat) {
    // Each element appears at most once in a snapshot, so only the first match is cleared.
    // Example: snapshot [A,B,C], the callback removes B, giving [A,nil,C], and the walk skips
    // index 1.
    for (uint32_t i = 0; i < head->flat_length; ++i) {
      if (head->flat[i] == element) {
        head->flat[i] = nilElement;
        break;
      }
    }
  }
  --head->count;
  // Resetting all three links lets the element pass the insertion checks again.
  element->head = nilHead;
  element->prev = nilElement;
  element->next = nilElement;
  return 1;
}

QueueElement* qFindData(QueueHead* head, uintptr_t value) {
  if (!checkHead(head, __LINE__)) return nilElement;
  for (QueueElement* scanElement = head->first; scanElement; scanElement = scanElement->next) {
    // A visited element that does not name this head ends the search with a report rather than
    // returning a foreign element.
    if (!Q_CHECK(head, scanElement->head == head, "scanElement->head == head")) return nilElement;
    if (scanElement->data == value) return scanElement;
  }
  return nilElement;
}

QueueElement* qFind(QueueHead* head, QueueFindFn predicate, void* user) {
  if (!checkHead(head, __LINE__)) return nilElement;
  // A missing predicate yields nilElement without a report.
  if (!predicate) return nilElement;
  for (QueueElement* scanElement = head->first; scanElement; scanElement = scanElement->next) {
    if (!Q_CHECK(head, scanElement->head == head, "scanElement->head == head")) return nilElement;
    if (predicate(scanElement->data, user)) return scanElement;
  }
  return nilElement;
}

// 1 only when no snapshot existed before this call; a failed check also gives 0.
int qBeginFlat(QueueHead* head) { return beginFlat(head) == FlatBegin::Made ? 1 : 0; }

int qEndFlat(QueueHead* head) {
  if (!checkHead(head, __LINE__)) return 0;
  if (!Q_CHECK(head, (head->flat_length == 0) || (head->flat != (struct QueueElement**)0),
               "(head->flat_length == 0) || (head->flat != (struct QueueElement **)0)"))
    return 0;
  // An unmatched end must not drive the level below zero.
  if (head->flat_count <= 0) return 0;
  // 1 only when the outermost level ends and the snapshot is freed.
  if (--head->flat_count == 0) {
    std::free(head->flat);
    head->flat = nullptr;
    head->flat_length = 0;
    return 1;
  }
  return 0;
}

uintptr_t qFlatten(QueueHead* head, QueueFlattenFn callback, void* user) {
  // A nil head returns 0 silently; only a bad magic value is reported.
  if (head == nilHead) return 0;
  if (!checkNoLog(head->magic == headCheese, "head->magic == headCheese", __LINE__)) return 0;
  FlatBegin begun = beginFlat(head);
  if (begun == FlatBegin::Failed) return 0;
  // A nested walk reuses the outer snapshot, so elements added since the outer begin are not
  // visited.
  if (begun == FlatBegin::Shared && head->log)
    head->log->logMasked(LOG_LIFE, "qFlatten: queue %08lx is already flat (%lu times).\n",
                         static_cast<unsigned long>(reinterpret_cast<uintptr_t>(head)),
                         static_cast<unsigned long>(head->flat_count));
  uintptr_t result = 0;
  if (callback) {
    // The snapshot is re-read on every step: removals made by the callback nil its entries.
    for (uint32_t i = 0; i < head->flat_length; ++i) {
      QueueElement* element = head->flat[i];
      if (element == nilElement) continue;
      result = callback(head, element, user);
      if (result != 0) break;
    }
  }
  // Runs on every path after a successful begin, including a callback stopping early, keeping the
  // nesting level balanced.
  qEndFlat(head);
  return result;
}

int qDestroy(QueueHead* head) {
  if (!checkHead(head, __LINE__)) return 1;
  // Elements still linked are only warned about; their memory stays with the caller.
  if (head->count != 0 && head->log)
    head->log->logMasked(LOG_WARN, "qDestroy: queue %08lx still has %lu elements\n",
                         static_cast<unsigned long>(reinterpret_cast<uintptr_t>(head)),
                         static_cast<unsigned long>(head->count));
  // Frees a snapshot left by unbalanced begins; std::free does nothing when there is none.
  std::free(head->flat);
  // A stale pointer to the freed head must fail the magic check rather than pass it.
  head->magic = 0;
  std::free(head);
  return 1;
}

void qDestroyAll(QueueHead* head, QueueDestroyFn callback, void* user) {
  if (head == nilHead || head->magic != headCheese) {
    // With a bad head, qDestroy fails its checks and returns without freeing anything.
    qDestroy(head);  // reports the bad head
    return;
  }
  while (head->count != 0) {
    QueueElement* element = qRemoveFirst(head);
    // A damaged list could otherwise keep the loop going forever.
    if (element == nilElement) break;
    // Each element is unlinked before the callback sees it, so the callback may free it or link it
    // elsewhere.
    if (callback) callback(element, user);
  }
  qDestroy(head);
}

}  // namespace mw
