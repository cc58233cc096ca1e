/*
 * Exercises three containers through their public calls: KeyedTable, an intrusive table of
 * KeyedEntry chains, CList with its shared CListNodePool, and CHash, which spreads list entries
 * over buckets chosen by a CRC-32 of the key. Helpers read a table's chains directly, so each test
 * checks both the order of the chains and their back links. Release callbacks are plain function
 * pointers, so tests reach their own tallies through static pointers set just before the callback
 * can run. Each test builds its own pool and tables, so no state passes from one test to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/chash.h"
#include "core/crc.h"
#include "core/keyed_table.h"
#include "core/log.h"

namespace mw {
namespace {

// --- KeyedTable ---

struct Entry : KeyedEntry {
  int tag = 0;
};

// Entries from the allocator the table frees with when it has no callback.
Entry* newEntry(uint32_t key) {
  // Raw calloc storage holds no object yet; placement new builds the Entry there, so the block is
  // both the object and memory from the allocator the table's default release expects.
  auto* e = static_cast<Entry*>(std::calloc(1, sizeof(Entry)));
  new (e) Entry{};
  e->key = key;
  return e;
}

// Walks one bucket from its head and checks on each step that prev points at the entry just
// visited, so a broken back link fails at the exact step where it breaks. An empty bucket gives an
// empty vector.
std::vector<uint32_t> chainKeys(KeyedTable* t, uint32_t bucket) {
  std::vector<uint32_t> keys;
  KeyedEntry* prev = nullptr;
  for (KeyedEntry* e = t->buckets[bucket]; e; e = e->next) {
    EXPECT_EQ(e->prev, prev);
    keys.push_back(e->key);
    prev = e;
  }
  return keys;
}

// State shared with walkStep: the keys seen so far, the key at which to stop and the value to
// return there, and optionally a table from which each visited entry is removed during the walk.
struct WalkLog {
  std::vector<uint32_t> keys;
  uint32_t stopAt = 0;
  int stopWith = 0;
  KeyedTable* removeFrom = nullptr;
};

// Callback for keyedTableWalk; a nonzero return stops the walk and becomes the walk's result. With
// stopAt 0 and stopWith 0 the walk never stops early, even when key 0 is visited, because 0 is
// returned either way.
int walkStep(KeyedEntry* e, void* user) {
  auto* w = static_cast<WalkLog*>(user);
  // Read before the removal below, since removing the entry may release it through the table's
  // free callback.
  uint32_t key = e->key;
  w->keys.push_back(key);
  if (w->removeFrom) keyedTableRemove(w->removeFrom, key);  // the entry it was given
  return key == w->stopAt ? w->stopWith : 0;
}

// With 2 buckets the test expects keys 7, 3 and 5 all in bucket 1 and none in bucket 0, so that
// one chain shows sorted insertion: the keys arrive as 7, 3, 5 and are stored as 3, 5, 7.
TEST(KeyedTable, ChainsStayInAscendingOrderAndRefuseDuplicates) {
  KeyedTable* t = keyedTableNew(2);
  ASSERT_NE(t, nullptr);
  for (uint32_t k : {7u, 3u, 5u}) EXPECT_EQ(keyedTableInsert(t, newEntry(k)), 1);
  EXPECT_EQ(chainKeys(t, 1), (std::vector<uint32_t>{3, 5, 7}));
  EXPECT_EQ(chainKeys(t, 0), std::vector<uint32_t>{});
  Entry* dup = newEntry(5);
  EXPECT_EQ(keyedTableInsert(t, dup), 0);
  EXPECT_EQ(dup->next, nullptr);  // not linked: still the caller's
  std::free(dup);
  EXPECT_EQ(keyedTableFind(t, 5)->key, 5u);
  // 4 lies between stored keys and 9 lies past the largest one, which covers both ways a lookup in
  // a sorted chain can miss.
  EXPECT_EQ(keyedTableFind(t, 4), nullptr);
  EXPECT_EQ(keyedTableFind(t, 9), nullptr);
  EXPECT_EQ(keyedTableRemove(t, 5), 1);
  EXPECT_EQ(keyedTableRemove(t, 5), 0);
  EXPECT_EQ(chainKeys(t, 1), (std::vector<uint32_t>{3, 7}));
  EXPECT_EQ(keyedTableRemove(t, 3), 1);  // the chain head
  EXPECT_EQ(chainKeys(t, 1), (std::vector<uint32_t>{7}));
  // keyedTableFree reports 1 for a real table and 0 for null, and keyedTableNew refuses a bucket
  // count of zero by returning null.
  EXPECT_EQ(keyedTableFree(t), 1);
  EXPECT_EQ(keyedTableFree(nullptr), 0);
  EXPECT_EQ(keyedTableNew(0), nullptr);
}

// Keys go in scrambled, and the walk must visit them in ascending order across all buckets rather
// than bucket by bucket. In 'early stop', key 9 returns 5, so 12 is never visited and 5 is what
// the walk returns. The 0xFFFFFFFF case requires the largest uint32_t to be visited exactly once,
// after every other key.
TEST(KeyedTable, WalkVisitsAscendingKeysAcrossBuckets) {
  struct Case {
    const char* name;
    std::vector<uint32_t> keys;
    uint32_t buckets, stopAt;
    int stopWith, result;
    std::vector<uint32_t> visited;
  } cases[] = {
      {"all", {12, 4, 9, 1}, 3, 0, 0, 0, {1, 4, 9, 12}},
      {"early stop", {12, 4, 9, 1}, 3, 9, 5, 5, {1, 4, 9}},
      {"largest key once, last", {0xFFFFFFFFu, 0, 7, 0xFFFFFFFEu}, 9, 0, 0, 0, {0, 7, 0xFFFFFFFEu, 0xFFFFFFFFu}},
      {"empty", {}, 10, 0, 0, 0, {}},
      {"many buckets", {40, 2, 39}, 40, 0, 0, 0, {2, 39, 40}},
  };
  for (const Case& c : cases) {
    KeyedTable* t = keyedTableNew(c.buckets);
    for (uint32_t k : c.keys) keyedTableInsert(t, newEntry(k));
    WalkLog w;
    w.stopAt = c.stopAt;
    w.stopWith = c.stopWith;
    EXPECT_EQ(keyedTableWalk(t, walkStep, &w), c.result) << c.name;
    EXPECT_EQ(w.keys, c.visited) << c.name;
    keyedTableFree(t);
  }
}

// A captureless lambda converts to the plain function pointer that freeFn holds. walkStep removes
// each entry it visits, so four releases happen during the walk, which must still reach all four
// keys; the entry added afterwards is released by keyedTableFree, which brings the tally to 5.
TEST(KeyedTable, WalkFunctionMayReleaseItsEntryAndFreeCallbackIsUsed) {
  static int released;  // a test-local tally for the plain function pointer
  released = 0;
  KeyedTable* t = keyedTableNew(3);
  t->freeFn = [](KeyedEntry* e) {
    ++released;
    std::free(e);
  };
  for (uint32_t k : {6u, 3u, 0u, 1u}) keyedTableInsert(t, newEntry(k));
  WalkLog w;
  w.removeFrom = t;
  EXPECT_EQ(keyedTableWalk(t, walkStep, &w), 0);
  EXPECT_EQ(w.keys, (std::vector<uint32_t>{0, 1, 3, 6}));
  EXPECT_EQ(released, 4);
  keyedTableInsert(t, newEntry(2));
  keyedTableFree(t);
  EXPECT_EQ(released, 5);
}

// --- CList / CHash ---

struct Released {
  std::vector<std::string> events;
};

// add puts each new entry at the front, so the newest entry for a key is found first. findNext
// with null starts at the front; given a value, it resumes after the entry that holds it, and a
// value that is not in the list yields null.
TEST(CList, FindNextWalksEqualKeysFromTheFront) {
  CListNodePool pool;
  CList list(pool);
  int a = 1, b = 2, c = 3, other = 4;
  list.add(&a, "k");
  list.add(&other, "x");
  list.add(&b, "k");
  list.add(&c, "k");  // order: c b x a
  EXPECT_EQ(list.find("k"), &c);
  EXPECT_EQ(list.findNext("k", nullptr), &c);
  EXPECT_EQ(list.findNext("k", &c), &b);
  EXPECT_EQ(list.findNext("k", &b), &a);
  EXPECT_EQ(list.findNext("k", &a), nullptr);
  EXPECT_EQ(list.findNext("x", &other), nullptr);  // the only entry of its key
  int stranger = 9;
  EXPECT_EQ(list.findNext("k", &stranger), nullptr);
  EXPECT_EQ(list.find("K"), nullptr);  // keys are case-sensitive
  // moveToFront returns the node it moved, which then heads the list; an absent key gives null and
  // the count is unchanged.
  EXPECT_EQ(list.moveToFront("x")->value, &other);
  EXPECT_EQ(list.first()->value, &other);
  EXPECT_EQ(list.moveToFront("nope"), nullptr);
  EXPECT_EQ(list.count(), 4u);
}

// Every entry is released value first, then key, however it leaves the list. Entry 4 goes through
// remove; 3, 2 and 0 go through removeIf in list order; 5 and 1 go last, when the list's
// destructor runs at the closing brace.
TEST(CList, ReleasesValueThenKeyForEveryRemovalPath) {
  CListNodePool pool;
  Released rel;
  static Released* sink;  // the release callbacks are plain functions without a user value
  sink = &rel;
  {
    CList list(
        pool, [](void* v) { sink->events.push_back("v" + std::to_string(*static_cast<int*>(v))); },
        [](const char* k) { sink->events.push_back(std::string("k") + k); });
    int v[6] = {0, 1, 2, 3, 4, 5};
    const char* keys[6] = {"0", "1", "2", "3", "4", "5"};
    for (int i = 0; i < 6; ++i) list.add(&v[i], keys[i]);  // order: 5 4 3 2 1 0
    EXPECT_TRUE(list.remove("4"));
    EXPECT_FALSE(list.remove("4"));
    // Two adjacent entries (3 and 2) and the last one (0).
    EXPECT_EQ(list.removeIf([](void*, void* val, const char*) { return *static_cast<int*>(val) % 3 == 0 ||
                                                                    *static_cast<int*>(val) == 2 ? 1 : 0; },
                            nullptr),
              3u);
    // forEach hands its user pointer to the callback unchanged; here that pointer is the vector
    // that collects the surviving values in list order.
    std::vector<int> left;
    list.forEach([](void* user, void* val, const char*) {
      static_cast<std::vector<int>*>(user)->push_back(*static_cast<int*>(val)); }, &left);
    EXPECT_EQ(left, (std::vector<int>{5, 1}));
    EXPECT_EQ(list.count(), 2u);
  }
  EXPECT_EQ(rel.events, (std::vector<std::string>{"v4", "k4", "v3", "k3", "v2", "k2", "v0", "k0", "v5", "k5",
                                                  "v1", "k1"}));
}

// After remove, the node's key and value are read through a pointer that still points into pool
// memory, and every byte is expected to be 0xA5. The most recently released node is handed out
// first and comes back cleared to nulls. One block holds CLIST_POOL_BLOCK_NODES nodes, so one more
// live node than that forces a second block.
TEST(CListNodePool, ReleasedNodesCarryTheFillPatternAndComeBackZeroed) {
  CListNodePool pool;
  CList list(pool);
  int v = 1;
  list.add(&v, "a");
  const CListNode* node = list.first();
  EXPECT_EQ(pool.blockCount(), 1u);
  EXPECT_EQ(pool.freeCount(), CLIST_POOL_BLOCK_NODES - 1);
  list.remove("a");
  unsigned char pattern[sizeof(void*)];
  std::memset(pattern, 0xA5, sizeof pattern);
  EXPECT_EQ(std::memcmp(&node->key, pattern, sizeof pattern), 0);
  EXPECT_EQ(std::memcmp(&node->value, pattern, sizeof pattern), 0);
  EXPECT_EQ(pool.freeCount(), CLIST_POOL_BLOCK_NODES);
  // The released node is the next one handed out, cleared.
  CListNode* again = pool.take();
  EXPECT_EQ(again, node);
  EXPECT_EQ(again->key, nullptr);
  EXPECT_EQ(again->value, nullptr);
  pool.give(again);
  // The 513th live node needs a second block.
  for (size_t i = 0; i <= CLIST_POOL_BLOCK_NODES; ++i) list.add(&v, "n");
  EXPECT_EQ(pool.blockCount(), 2u);
}

// Builds n distinct keys of the form image<i>.gif; the strings stay owned by the returned vector.
std::vector<std::string> makeKeys(int n) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) keys.push_back("image" + std::to_string(i) + ".gif");
  return keys;
}

// With 16 buckets the hash holds 48 entries, three per bucket, without growing. The 49th entry
// doubles the table to 32 buckets and raises the threshold to 32 × 3 = 96, and every entry must
// still be found after the rehash.
TEST(CHash, GrowsPastThreeEntriesPerBucketAndKeepsEveryEntry) {
  CListNodePool pool;
  CHash hash(pool, nullptr, 16);
  auto keys = makeKeys(49);
  std::vector<int> values(49);
  for (int i = 0; i < 48; ++i) hash.insert(&values[i], keys[i].c_str());
  EXPECT_EQ(hash.buckets(), 16u);
  hash.insert(&values[48], keys[48].c_str());
  EXPECT_EQ(hash.buckets(), 32u);
  EXPECT_EQ(hash.threshold(), 96u);
  EXPECT_EQ(hash.count(), 49u);
  for (int i = 0; i < 49; ++i) EXPECT_EQ(hash.find(keys[i].c_str()), &values[i]) << keys[i];
  // forEach goes bucket by bucket: the buckets seen never go down.
  std::vector<uint32_t> buckets;
  // Bundles the hash and the output vector, because forEach passes only one user pointer.
  struct Ctx {
    CHash* h;
    std::vector<uint32_t>* b;
  } ctx{&hash, &buckets};
  hash.forEach([](void* user, void*, const char* key) {
    auto* c = static_cast<Ctx*>(user);
    c->b->push_back(c->h->bucketOf(key)); }, &ctx);
  EXPECT_EQ(buckets.size(), 49u);
  EXPECT_TRUE(std::is_sorted(buckets.begin(), buckets.end()));
}

// Rehashing must keep equal keys newest first. Each remove takes only the newest matching entry,
// so the older 'same' surfaces after the first remove and goes with the second.
TEST(CHash, NewestOfEqualKeysIsFoundFirstAlsoAfterGrowth) {
  CListNodePool pool;
  CHash hash(pool, nullptr, 1);
  int older = 1, newer = 2, filler = 0;
  hash.insert(&older, "same");
  hash.insert(&newer, "same");
  EXPECT_EQ(hash.find("same"), &newer);
  hash.insert(&filler, "f1");
  hash.insert(&filler, "f2");  // the fourth entry grows 1 -> 2 buckets
  EXPECT_EQ(hash.buckets(), 2u);
  EXPECT_EQ(hash.find("same"), &newer);
  hash.remove("same");
  EXPECT_EQ(hash.count(), 3u);
  EXPECT_EQ(hash.find("same"), &older);
  hash.remove("same");
  hash.remove("same");  // a missing key changes nothing
  EXPECT_EQ(hash.count(), 2u);
  EXPECT_EQ(hash.find("same"), nullptr);
}

// For 256 buckets the expected bucket is the CRC-32 of the nine key bytes masked to its low 8
// bits. A requested count of 100 becomes 128 buckets.
TEST(CHash, BucketIsTheChecksumOfTheKeyBytes) {
  CListNodePool pool;
  CHash hash(pool, nullptr, 256);
  EXPECT_EQ(hash.bucketOf("123456789"), crc32_block("123456789", 9) & 255u);
  CHash odd(pool, nullptr, 100);  // rounded up to a power of two
  EXPECT_EQ(odd.buckets(), 128u);
}

// The destructor passes every entry still in the table to the callback; 'c' was removed earlier
// and is not passed. Calls follow bucket order rather than insertion order, so the keys are sorted
// before comparing. Afterwards the free count equals the capacity of all blocks.
TEST(CHash, DestructorHandsEveryEntryToTheReleaseCallback) {
  CListNodePool pool;
  static std::vector<std::string>* seen;
  std::vector<std::string> got;
  seen = &got;
  {
    CHash hash(pool, [](CHash*, void*, const char* key) { seen->push_back(key); }, 4);
    int v = 0;
    for (const char* k : {"a", "b", "c", "d", "e"}) hash.insert(&v, k);
    hash.remove("c");  // removed entries are the caller's to release
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "d", "e"}));
  EXPECT_EQ(pool.freeCount(), pool.blockCount() * CLIST_POOL_BLOCK_NODES);  // every node is back
}

// Both tables draw nodes from one pool, yet the same key in each still maps to that table's own
// value.
TEST(CHash, TwoTablesMayShareOnePool) {
  CListNodePool pool;
  CHash one(pool, nullptr, 16), two(pool, nullptr, 16);
  int a = 1, b = 2;
  one.insert(&a, "k");
  two.insert(&b, "k");
  EXPECT_EQ(one.find("k"), &a);
  EXPECT_EQ(two.find("k"), &b);
}

}  // namespace
}  // namespace mw
