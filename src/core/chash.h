// String-keyed containers of the resource store: CList, a singly linked chain of (key, value)
// pairs, and CHash, a table of CList chains bucketed by crc32_block of the key.
//
// Neither container copies keys or values. Keys are NUL-terminated texts compared byte for byte
// (case-sensitive). Chain nodes never come from the allocator one by one: they are taken from a
// CListNodePool, which hands them out from blocks of 512 and takes them back without freeing. The
// pool is owned by the named-resource layer of one client context and must outlive every CList
// and CHash made with it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mw {

class Log;

// One chain node (three words: next, key, value). A node on the pool's free list holds the byte
// pattern 0xA5 in its key and value words.
struct CListNode {
  CListNode* next;
  const char* key;
  void* value;
};

constexpr uint8_t CLIST_POOL_FILL = 0xA5;
constexpr size_t CLIST_POOL_BLOCK_NODES = 512;

class CListNodePool {
 public:
  CListNodePool() = default;
  ~CListNodePool() { release(); }
  CListNodePool(const CListNodePool&) = delete;
  CListNodePool& operator=(const CListNodePool&) = delete;

  // A zeroed node, or null when no block can be had.
  CListNode* take();
  // Back on the free list, with key and value overwritten by the fill pattern.
  void give(CListNode* node);
  // Frees every block at once; only when no list uses a node any more.
  void release();

  size_t blockCount() const { return blockCount_; }
  size_t freeCount() const { return freeCount_; }

 private:
  struct Block;
  bool grow();

  CListNode* free_ = nullptr;
  Block* blocks_ = nullptr;
  size_t blockCount_ = 0;
  size_t freeCount_ = 0;
};

class CList {
 public:
  using ValueFree = void (*)(void* value);
  using KeyFree = void (*)(const char* key);
  // Entry callbacks: (user, value, key).
  using Predicate = int (*)(void* user, void* value, const char* key);
  using Visit = void (*)(void* user, void* value, const char* key);

  explicit CList(CListNodePool& pool, ValueFree valueFree = nullptr, KeyFree keyFree = nullptr)
      : pool_(pool), valueFree_(valueFree), keyFree_(keyFree) {}
  // Releases every entry in list order.
  virtual ~CList();
  CList(const CList&) = delete;
  CList& operator=(const CList&) = delete;

  // The entry becomes the first. False (nothing added) only when the pool has no memory.
  virtual bool add(void* value, const char* key);
  // Releases the first entry with the key, if any; true when one was released.
  virtual bool remove(const char* key);
  // Releases every entry for which the predicate is non-zero; the number released.
  virtual uint32_t removeIf(Predicate predicate, void* user);

  void* find(const char* key) const;
  // The value of the first entry with the key after the entry holding `previous` (from the front
  // when `previous` is null); null when none follows or no entry holds `previous`.
  void* findNext(const char* key, const void* previous) const;
  // Moves the first entry with the key to the front and returns it, or null.
  CListNode* moveToFront(const char* key);
  void forEach(Visit fn, void* user) const;
  uint32_t count() const { return count_; }
  const CListNode* first() const { return head_; }

 private:
  friend class CHash;
  // Links at the end; used when a growing table keeps the order of a chain.
  bool addLast(void* value, const char* key);
  void release(CListNode* node);

  CListNodePool& pool_;
  ValueFree valueFree_;
  KeyFree keyFree_;
  CListNode* head_ = nullptr;
  uint32_t count_ = 0;
};

class CHash {
 public:
  // Called for every entry when the table is destroyed: (table, value, key).
  using Release = void (*)(CHash* table, void* value, const char* key);
  // Entry callback of forEach: (user, value, key).
  using Visit = CList::Visit;

  // `buckets` is rounded up to a power of two (at least 1).
  CHash(CListNodePool& pool, Release release, uint32_t buckets, Log* log = nullptr);
  virtual ~CHash();
  CHash(const CHash&) = delete;
  CHash& operator=(const CHash&) = delete;

  void insert(void* value, const char* key);
  void* find(const char* key) const;
  void remove(const char* key);
  // Every entry, bucket by bucket from bucket 0, each chain in list order.
  void forEach(Visit fn, void* user) const;

  uint32_t count() const { return count_; }
  uint32_t buckets() const { return buckets_; }
  uint32_t threshold() const { return threshold_; }
  uint32_t bucketOf(const char* key) const;

 private:
  CList* chainFor(const char* key, bool create);
  void grow();

  CListNodePool& pool_;
  Release release_;
  Log* log_;
  uint32_t count_ = 0;
  uint32_t threshold_ = 0;
  uint32_t buckets_ = 0;
  uint32_t mask_ = 0;
  CList** table = nullptr;  // buckets_ chains, each made on first use
};

}  // namespace mw
