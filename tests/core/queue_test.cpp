/*
 * Exercises the intrusive doubly linked queue through a fixture that creates one head per test and
 * captures the Log's debug lines into lines. Records derive from QueueElement, so the queue links
 * them in place, and qEntry<Rec> turns a link back into its record. ids() walks first to last and
 * checks every back link, head pointer, the last pointer and the count. expectAssert compares the
 * Log's assert counter with the last value it saw, so each failed check has to be consumed before
 * the next one. The tests cover insertion points, removal, damaged and foreign links, invalid
 * heads, searching, the flatten snapshot and its nesting limit, and destruction.
 */
#include "core/queue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/log.h"

namespace mw {
namespace {

// A test record whose id tells which record a link points to.
struct Rec : QueueElement {
  int id = 0;
};

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mask limits what reaches lines, and two destroy tests count those lines exactly.
    log.logMaskSetTo(LOG_LIFE | LOG_WARN);
    log.setDebugOutput([this](std::string_view line) { lines.emplace_back(line); });
    q = qCreate(&log);
    ASSERT_NE(q, nullptr);
    // recs[i].id is i, so every id vector compared below is a list of indexes into recs.
    for (int i = 0; i < 8; ++i) recs[i].id = i;
  }
  // Tests that destroy q themselves set it to nullptr, so it is not destroyed a second time here.
  void TearDown() override {
    // Not qDestroyAll: some tests link records of their own that are gone by now.
    if (q) qDestroy(q);
  }

  // The ids front to back, after checking every invariant of a valid head.
  std::vector<int> ids() {
    std::vector<int> out;
    QueueElement* prev = nullptr;
    for (QueueElement* e = q->first; e; e = e->next) {
      EXPECT_EQ(e->head, q);
      // Each element's prev must be the element visited just before it, and nullptr for the first,
      // so a broken back link shows up at the element after the break.
      EXPECT_EQ(e->prev, prev);
      out.push_back(qEntry<Rec>(e)->id);
      prev = e;
    }
    EXPECT_EQ(q->last, prev);
    EXPECT_EQ(q->count, out.size());
    // An empty queue must have both ends null; a head with only one null end fails here.
    EXPECT_EQ(q->first == nullptr, q->last == nullptr);
    return out;
  }

  // Expects exactly one failed check since the last call, with this expression text.
  void expectAssert(const std::string& expr) {
    EXPECT_EQ(log.assertCount(), assertsSeen + 1) << expr;
    // The text must contain the expression followed by ", file Queues", so the match is on the
    // exact check the queue module made.
    EXPECT_NE(log.lastAssertText().find(expr + ", file Queues"), std::string::npos) << log.lastAssertText();
    // Storing the count makes the next call expect exactly one more failure, so an action that
    // trips two checks fails its test.
    assertsSeen = log.assertCount();
  }

  Log log;
  std::vector<std::string> lines;
  QueueHead* q = nullptr;
  Rec recs[8];
  unsigned assertsSeen = 0;
};

TEST_F(QueueTest, InsertionsLinkAtTheNamedPlace) {
  qAppend(q, &recs[2]);
  qPrepend(q, &recs[0]);                // before first: moves first
  qInsertAfter(q, &recs[2], &recs[4]);  // after last: moves last
  qInsertAfter(q, &recs[0], &recs[1]);  // in the middle
  qInsertBefore(q, &recs[4], &recs[3]);
  qInsertBefore(q, &recs[0], &recs[5]);
  // Traced: 2; prepend 0 gives 0,2; 4 after 2 gives 0,2,4; 1 after 0 gives 0,1,2,4; 3 before 4
  // gives 0,1,2,3,4; 5 before 0 puts 5 in front.
  EXPECT_EQ(ids(), (std::vector<int>{5, 0, 1, 2, 3, 4}));
  EXPECT_EQ(log.assertCount(), 0u);
}

TEST_F(QueueTest, RemoveKeepsLinksConsistentAtEveryPosition) {
  for (int i = 0; i < 5; ++i) qAppend(q, &recs[i]);
  qRemove(q, &recs[2]);  // middle
  qRemove(q, &recs[0]);  // first
  qRemove(q, &recs[4]);  // last
  EXPECT_EQ(ids(), (std::vector<int>{1, 3}));
  // A removed element has all three links cleared, which the insertion checks in a later test
  // require of a new element.
  for (int i : {0, 2, 4}) {
    EXPECT_EQ(recs[i].head, nullptr);
    EXPECT_EQ(recs[i].prev, nullptr);
    EXPECT_EQ(recs[i].next, nullptr);
  }
  EXPECT_EQ(qRemoveFirst(q), &recs[1]);
  EXPECT_EQ(qRemoveFirst(q), &recs[3]);  // the only element
  EXPECT_EQ(q->first, nullptr);
  EXPECT_EQ(q->last, nullptr);
  EXPECT_EQ(q->count, 0u);
  EXPECT_EQ(qRemoveFirst(q), nullptr);  // empty: nil, nothing changes
  EXPECT_EQ(q->count, 0u);
  EXPECT_EQ(log.assertCount(), 0u);
}

TEST_F(QueueTest, RemovingAnElementOfAnotherQueueChangesNeither) {
  QueueHead* other = qCreate(&log);
  qAppend(q, &recs[0]);
  qAppend(other, &recs[1]);
  qAppend(other, &recs[2]);
  // recs[1].head is other, not q, so qRemove returns 1 and leaves both queues and the element's
  // links unchanged.
  EXPECT_EQ(qRemove(q, &recs[1]), 1);
  EXPECT_EQ(ids(), (std::vector<int>{0}));
  EXPECT_EQ(other->count, 2u);
  EXPECT_EQ(recs[1].head, other);
  EXPECT_EQ(recs[1].next, &recs[2]);
  EXPECT_EQ(qOnThisList(q, &recs[1]), 0);
  EXPECT_EQ(qOnThisList(other, &recs[1]), 1);
  qDestroyAll(other);
}

TEST_F(QueueTest, UninitialisedFillPatternCountsAsUnlinked) {
  // Both widths of the pattern: a 32-bit word and a whole 64-bit pointer filled byte by byte.
  Rec filled;
  // The whole record, links included, is filled byte by byte, and id is set afterwards so the
  // record can still be recognised.
  std::memset(static_cast<void*>(&filled), 0xCD, sizeof filled);
  filled.id = 7;
  Rec narrow;
  narrow.id = 6;
  // All three links hold QUEUE_BAD_WORD32, and no assert is logged below, so the queue treats this
  // record as unlinked too.
  narrow.head = reinterpret_cast<QueueHead*>(QUEUE_BAD_WORD32);
  narrow.prev = reinterpret_cast<QueueElement*>(QUEUE_BAD_WORD32);
  narrow.next = reinterpret_cast<QueueElement*>(QUEUE_BAD_WORD32);
  qAppend(q, &filled);
  qPrepend(q, &narrow);
  EXPECT_EQ(ids(), (std::vector<int>{6, 7}));
  EXPECT_EQ(log.assertCount(), 0u);
}

TEST_F(QueueTest, FailedInsertionChecksReportTheExpressionAndLinkNothing) {
  QueueHead* other = qCreate(&log);
  qAppend(q, &recs[0]);
  qAppend(other, &recs[7]);
  struct Case {
    const char* expr;
    std::function<void()> run;
  };
  // Each record has exactly one stray link, so the prev check and the next check are each hit on
  // their own.
  Rec linkedPrev, linkedNext;
  linkedPrev.prev = &recs[0];
  linkedNext.next = &recs[0];
  // Each case trips exactly one check; afterwards q must still hold only recs[0] and recs[1] must
  // still be unlinked, so a failed check links nothing.
  const Case cases[] = {
      {"element != nilElement", [&] { qAppend(q, nullptr); }},
      {"element->head == nilHead || element->head == badHead", [&] { qAppend(q, &recs[7]); }},
      {"element->prev == nilElement || element->prev == badElement", [&] { qPrepend(q, &linkedPrev); }},
      {"element->next == nilElement || element->next == badElement", [&] { qAppend(q, &linkedNext); }},
      {"after != nilElement", [&] { qInsertAfter(q, nullptr, &recs[1]); }},
      {"qOnThisList(head, after)", [&] { qInsertAfter(q, &recs[7], &recs[1]); }},
      {"before != nilElement", [&] { qInsertBefore(q, nullptr, &recs[1]); }},
      {"qOnThisList(head, before)", [&] { qInsertBefore(q, &recs[7], &recs[1]); }},
  };
  for (const Case& c : cases) {
    c.run();
    expectAssert(c.expr);
    EXPECT_EQ(ids(), (std::vector<int>{0})) << c.expr;
    EXPECT_EQ(recs[1].head, nullptr) << c.expr;
  }
  // recs[7] was offered to q once as the new element and twice as the anchor, and it is still on
  // other.
  EXPECT_EQ(recs[7].head, other);
  qDestroyAll(other);
}

TEST_F(QueueTest, DamagedListIsReportedAndLeftAlone) {
  qAppend(q, &recs[0]);
  qAppend(q, &recs[1]);
  // recs[1] is the last element, so the append below sees a last element with a next link and
  // refuses.
  recs[1].next = &recs[2];  // a stray link behind the last element
  qAppend(q, &recs[3]);
  expectAssert("head->last->next == nilElement");
  recs[1].next = nullptr;
  // The prepend checks the first element's prev in the same way.
  recs[0].prev = &recs[2];
  qPrepend(q, &recs[3]);
  expectAssert("head->first->prev == nilElement");
  recs[0].prev = nullptr;
  // The scan in qFindData meets an element whose head is not q, reports the mismatch and returns
  // nullptr.
  recs[0].head = reinterpret_cast<QueueHead*>(&recs[5]);  // a scan meets an element of another queue
  EXPECT_EQ(qFindData(q, 99), nullptr);
  expectAssert("scanElement->head == head");
  recs[0].head = q;
  // With the links restored, only recs[0] and recs[1] are linked: the refused appends and the
  // refused prepend changed nothing.
  EXPECT_EQ(ids(), (std::vector<int>{0, 1}));
}

TEST_F(QueueTest, InvalidHeadsStopEveryOperation) {
  QueueHead stale{};  // never initialised: magic is 0
  stale.log = &log;
  // The head's magic is not headCheese, so qAppend returns 1 and leaves the element unlinked.
  EXPECT_EQ(qAppend(&stale, &recs[0]), 1);
  EXPECT_EQ(recs[0].head, nullptr);
  EXPECT_EQ(qRemoveFirst(nullptr), nullptr);
  EXPECT_EQ(qFindData(&stale, 0), nullptr);
  EXPECT_EQ(qFlatten(nullptr, nullptr, nullptr), 0u);  // the one tolerated nil
  // qInit refuses a null address and a size smaller than QueueHead; it returns nullptr and leaves
  // magic unset.
  EXPECT_EQ(qInit(nullptr, sizeof(QueueHead)), nullptr);
  EXPECT_EQ(qInit(&stale, 4), nullptr);
  EXPECT_NE(stale.magic, headCheese);
  // With the full size, qInit sets magic and stores the log given as its third argument.
  EXPECT_EQ(qInit(&stale, sizeof(QueueHead), &log), &stale);
  EXPECT_EQ(stale.magic, headCheese);
  EXPECT_EQ(stale.log, &log);
}

TEST_F(QueueTest, FindByDataOrPredicateReturnsTheFirstMatch) {
  for (int i = 0; i < 4; ++i) {
    // The data values alternate 10, 11, 10, 11, so 11 first appears at recs[1] and 12 never
    // appears.
    recs[i].data = uintptr_t(10 + i % 2);
    qAppend(q, &recs[i]);
  }
  EXPECT_EQ(qFindData(q, 11), &recs[1]);
  EXPECT_EQ(qFindData(q, 12), nullptr);
  int limit = 10;
  // With limit 10, the first data value above it is 11 at recs[1]; with limit 11, no value is
  // above it.
  auto above = [](uintptr_t data, void* user) { return int(data) > *static_cast<int*>(user) ? 1 : 0; };
  EXPECT_EQ(qFind(q, above, &limit), &recs[1]);
  limit = 11;
  EXPECT_EQ(qFind(q, above, &limit), nullptr);
}

// Collects the walk and applies a per-id action before answering.
struct Walk {
  QueueHead* q;
  std::vector<int> seen;
  std::function<uintptr_t(Rec*)> action;
};

// Callback for qFlatten: it records the id and returns the action's result, or 0 when there is no
// action; 0 lets the walk go on.
uintptr_t walkStep(QueueHead*, QueueElement* e, void* user) {
  auto* w = static_cast<Walk*>(user);
  Rec* r = qEntry<Rec>(e);
  w->seen.push_back(r->id);
  return w->action ? w->action(r) : 0;
}

TEST_F(QueueTest, FlattenSeesRemovalsButNotAdditions) {
  for (int i = 0; i < 5; ++i) qAppend(q, &recs[i]);
  Walk w{q, {}, nullptr};
  w.action = [&](Rec* r) -> uintptr_t {
    if (r->id == 0) qRemove(q, &recs[1]);  // next, not yet visited: skipped
    if (r->id == 2) qRemove(q, r);         // the current one
    if (r->id == 3) qAppend(q, &recs[5]);  // added: not visited
    return 0;
  };
  EXPECT_EQ(qFlatten(q, walkStep, &w), 0u);
  // The walk visits 0, 2, 3 and 4: recs[1] was removed before its turn, recs[2] was visited and
  // then removed, and recs[5] was appended during the walk.
  EXPECT_EQ(w.seen, (std::vector<int>{0, 2, 3, 4}));
  EXPECT_EQ(ids(), (std::vector<int>{0, 3, 4, 5}));
  // After the walk, the snapshot array, its nesting count and its length are all cleared.
  EXPECT_EQ(q->flat, nullptr);
  EXPECT_EQ(q->flat_count, 0);
  EXPECT_EQ(q->flat_length, 0u);
}

TEST_F(QueueTest, FlattenStopsAtTheFirstNonZeroResult) {
  for (int i = 0; i < 4; ++i) qAppend(q, &recs[i]);
  // On a 64-bit build this result uses the upper half of the word, so a result cut to 32 bits
  // would fail the comparison.
  Walk w{q, {}, [](Rec* r) -> uintptr_t { return r->id == 1 ? uintptr_t(0xFFFFFFFF00000001ull) : 0; }};
  EXPECT_EQ(qFlatten(q, walkStep, &w), uintptr_t(0xFFFFFFFF00000001ull));
  EXPECT_EQ(w.seen, (std::vector<int>{0, 1}));

  QueueHead* empty = qCreate(&log);
  Walk none{empty, {}, nullptr};
  // An empty queue visits nothing, returns 0 and leaves no snapshot behind.
  EXPECT_EQ(qFlatten(empty, walkStep, &none), 0u);
  EXPECT_TRUE(none.seen.empty());
  EXPECT_EQ(empty->flat, nullptr);
  qDestroy(empty);
}

TEST_F(QueueTest, NestedFlattenSharesOneSnapshotUpToFiveLevels) {
  qAppend(q, &recs[0]);
  qAppend(q, &recs[1]);
  std::vector<QueueElement**> snapshots;
  int depth = 0;
  std::function<uintptr_t()> nest = [&]() -> uintptr_t {
    return qWalk(q, [&](QueueHead* h, QueueElement* e) -> uintptr_t {
      if (e != &recs[0]) return 0;
      // Every level records the snapshot it sees, and all five must be the same pointer, so the
      // nested walks reuse the outer level's array.
      snapshots.push_back(h->flat);
      ++depth;
      // Levels 1 to 5 are walks; the sixth is refused before it visits anything.
      if (depth <= 5) nest();
      return 0;
    });
  };
  nest();
  ASSERT_EQ(snapshots.size(), 5u);
  for (auto* s : snapshots) EXPECT_EQ(s, snapshots[0]);
  // The sixth call trips the flat_count check once.
  expectAssert("head->flat_count <= 5");
  // The bracket is balanced again and the shared snapshot is gone.
  EXPECT_EQ(q->flat_count, 0);
  EXPECT_EQ(q->flat, nullptr);
  std::vector<std::string> nested;
  for (const auto& l : lines)
    if (l.rfind("qFlatten:", 0) == 0) nested.push_back(l);
  ASSERT_EQ(nested.size(), 4u);  // levels 2 to 5 announce the nesting
  char expect[96];
  // The first nesting message comes from level 2, so it says 2 times and prints the head's address
  // as at least eight zero-padded hex digits.
  std::snprintf(expect, sizeof expect, "qFlatten: queue %08lx is already flat (2 times).\n",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(q)));
  EXPECT_EQ(nested[0], expect);
}

TEST_F(QueueTest, FlatBracketReportsWhoMadeAndReleasedTheSnapshot) {
  qAppend(q, &recs[0]);
  // qBeginFlat returns 1 only for the call that builds the snapshot, with flat_length set to the
  // element count; the nested call returns 0.
  EXPECT_EQ(qBeginFlat(q), 1);
  EXPECT_EQ(q->flat_length, 1u);
  EXPECT_EQ(qBeginFlat(q), 0);
  // qEndFlat returns 1 only for the call that releases the snapshot, so the inner end keeps the
  // array.
  EXPECT_EQ(qEndFlat(q), 0);
  EXPECT_NE(q->flat, nullptr);
  EXPECT_EQ(qEndFlat(q), 1);
  EXPECT_EQ(q->flat, nullptr);
  q->flat_length = 3;  // a length without an array
  EXPECT_EQ(qEndFlat(q), 0);
  // qEndFlat reports the mismatch and returns 0.
  expectAssert("(head->flat_length == 0) || (head->flat != (struct QueueElement **)0)");
  q->flat_length = 0;
}

TEST_F(QueueTest, DestroyLeavesElementsAlone) {
  qAppend(q, &recs[0]);
  qAppend(q, &recs[1]);
  QueueHead* gone = q;
  // qDestroy frees only the head: the elements keep their links to it, and one captured line
  // reports how many were still linked.
  EXPECT_EQ(qDestroy(q), 1);
  q = nullptr;
  EXPECT_EQ(recs[0].head, gone);
  EXPECT_EQ(recs[0].next, &recs[1]);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("still has 2 elements"), std::string::npos);
}

TEST_F(QueueTest, DestroyAllHandsOverEveryElementInOrder) {
  for (int i = 0; i < 3; ++i) qAppend(q, &recs[i]);
  std::vector<int> got;
  // qDestroyAll takes the elements first to last, unlinks each one before handing it to the
  // callback with the user pointer, and writes no line once it has emptied the queue.
  qDestroyAll(
      q,
      [](QueueElement* e, void* user) {
        EXPECT_EQ(e->head, nullptr);  // unlinked before it is handed over
        static_cast<std::vector<int>*>(user)->push_back(qEntry<Rec>(e)->id);
      },
      &got);
  // The head is gone, so q is cleared and TearDown does nothing.
  q = nullptr;
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace mw
