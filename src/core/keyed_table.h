// An integer-keyed table of caller records, kept in chains of strictly ascending key order (bucket
// = key modulo the bucket count) and walkable in ascending key order across all buckets. Used for
// the resource manager's handle table and type table.
//
// The table never copies entries: a record that begins with a KeyedEntry is linked in place. A key
// occurs at most once per table. Released entries (keyedTableRemove, keyedTableFree) go to the
// free callback when one is set, otherwise to std::free, so records without a callback must come
// from std::malloc/std::calloc.
#pragma once

#include <cstdint>
#include <type_traits>

namespace mw {

// The header every entry starts with. In-memory only.
struct KeyedEntry {
  uintptr_t reserved = 0;       // first word; the table does not use it
  KeyedEntry* prev = nullptr;   // previous entry of the bucket chain
  KeyedEntry* next = nullptr;   // next entry of the bucket chain
  uint32_t key = 0;
};

using KeyedFreeFn = void (*)(KeyedEntry* entry);
// Walk function: a non-zero result ends the walk and is returned by keyedTableWalk.
using KeyedWalkFn = int (*)(KeyedEntry* entry, void* user);

struct KeyedTable {
  uint32_t bucketCount = 0;
  KeyedEntry** buckets = nullptr;  // bucketCount chain heads
  KeyedFreeFn freeFn = nullptr;    // set by the owner directly after creation; may stay null
};

// A table of n buckets without a free callback, or null when memory cannot be had or n is 0.
KeyedTable* keyedTableNew(uint32_t n);
// Releases every entry, then the table. 1, or 0 for a null table.
int keyedTableFree(KeyedTable* table);
// 1 when linked, 0 when the key is already present (the entry is then not linked and stays the
// caller's) or for a null table or entry.
int keyedTableInsert(KeyedTable* table, KeyedEntry* entry);
KeyedEntry* keyedTableFind(KeyedTable* table, uint32_t key);
// 1 when an entry with the key was unlinked and released, else 0.
int keyedTableRemove(KeyedTable* table, uint32_t key);
// Calls fn for every entry in ascending key order; 0 when all were visited, else the first
// non-zero result. fn may release the entry it is given (and only that one).
int keyedTableWalk(KeyedTable* table, KeyedWalkFn fn, void* user);

// For records derived from KeyedEntry: struct Handle : KeyedEntry { ... };
template <class T>
inline T* keyedEntry(KeyedEntry* entry) {
  static_assert(std::is_base_of_v<KeyedEntry, T>, "table records derive from KeyedEntry");
  return static_cast<T*>(entry);
}

}  // namespace mw
