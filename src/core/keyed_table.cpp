#include "core/keyed_table.h"

#include <cstdlib>
#include <new>

namespace mw {

namespace {

void releaseEntry(KeyedTable* table, KeyedEntry* entry) {
  if (table->freeFn)
    table->freeFn(entry);
  else
    std::free(entry);
}

void unlink(KeyedTable* table, KeyedEntry* entry) {
  if (entry->prev)
    entry->prev->next = entry->next;
  else
    table->buckets[entry->key % table->bucketCount] = entry->next;
  if (entry->next) entry->next->prev = entry->prev;
  entry->prev = nullptr;
  entry->next = nullptr;
}

}  // namespace

KeyedTable* keyedTableNew(uint32_t n) {
  if (n == 0) return nullptr;  // no bucket to put a key in
  auto* table = static_cast<KeyedTable*>(std::calloc(1, sizeof(KeyedTable)));
  if (!table) return nullptr;
  new (table) KeyedTable{};
  table->buckets = static_cast<KeyedEntry**>(std::calloc(n, sizeof(KeyedEntry*)));
  if (!table->buckets) {
    std::free(table);
    return nullptr;
  }
  table->bucketCount = n;
  return table;
}

int keyedTableFree(KeyedTable* table) {
  if (!table) return 0;
  for (uint32_t b = 0; b < table->bucketCount; ++b) {
    KeyedEntry* e = table->buckets[b];
    while (e) {
      KeyedEntry* next = e->next;  // read before the entry is released
      releaseEntry(table, e);
      e = next;
    }
    table->buckets[b] = nullptr;
  }
  std::free(table->buckets);
  std::free(table);
  return 1;
}

int keyedTableInsert(KeyedTable* table, KeyedEntry* entry) {
  if (!table || !entry) return 0;
  KeyedEntry** slot = &table->buckets[entry->key % table->bucketCount];
  KeyedEntry* prev = nullptr;
  KeyedEntry* at = *slot;
  while (at && at->key < entry->key) {
    prev = at;
    at = at->next;
  }
  if (at && at->key == entry->key) return 0;
  entry->prev = prev;
  entry->next = at;
  if (prev)
    prev->next = entry;
  else
    *slot = entry;
  if (at) at->prev = entry;
  return 1;
}

KeyedEntry* keyedTableFind(KeyedTable* table, uint32_t key) {
  if (!table) return nullptr;
  for (KeyedEntry* e = table->buckets[key % table->bucketCount]; e; e = e->next) {
    if (e->key == key) return e;
    if (e->key > key) break;
  }
  return nullptr;
}

int keyedTableRemove(KeyedTable* table, uint32_t key) {
  KeyedEntry* entry = keyedTableFind(table, key);
  if (!entry) return 0;
  unlink(table, entry);
  releaseEntry(table, entry);
  return 1;
}

int keyedTableWalk(KeyedTable* table, KeyedWalkFn fn, void* user) {
  if (!table || !fn) return 0;
  // The bucket counts in use are small; only larger tables need the heap for their cursors.
  constexpr uint32_t kInline = 32;
  KeyedEntry* inlineCursors[kInline];
  KeyedEntry** cursors = inlineCursors;
  if (table->bucketCount > kInline) {
    cursors = static_cast<KeyedEntry**>(std::malloc(sizeof(KeyedEntry*) * table->bucketCount));
    if (!cursors) return 0;
  }
  for (uint32_t b = 0; b < table->bucketCount; ++b) cursors[b] = table->buckets[b];

  int result = 0;
  for (;;) {
    // The smallest key among the cursors; the first bucket wins ties. No sentinel key is used, so
    // an entry with key 0xFFFFFFFF is chosen like any other (once, last) and the walk ends.
    uint32_t best = table->bucketCount;
    for (uint32_t b = 0; b < table->bucketCount; ++b) {
      if (cursors[b] && (best == table->bucketCount || cursors[b]->key < cursors[best]->key)) best = b;
    }
    if (best == table->bucketCount) break;
    KeyedEntry* entry = cursors[best];
    cursors[best] = entry->next;  // moved on first: fn may release the entry
    result = fn(entry, user);
    if (result != 0) break;
  }
  if (cursors != inlineCursors) std::free(cursors);
  return result;
}

}  // namespace mw
