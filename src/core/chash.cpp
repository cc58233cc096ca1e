#include "core/chash.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/crc.h"
#include "core/log.h"

namespace mw {

// --- node pool ---

struct CListNodePool::Block {
  Block* next;
  CListNode nodes[CLIST_POOL_BLOCK_NODES];
};

bool CListNodePool::grow() {
  auto* block = static_cast<Block*>(std::malloc(sizeof(Block)));
  if (!block) return false;
  // The fill makes a node that is used after its release easy to recognise.
  std::memset(static_cast<void*>(block), CLIST_POOL_FILL, sizeof(Block));
  block->next = blocks_;
  blocks_ = block;
  ++blockCount_;
  for (CListNode& node : block->nodes) {
    node.next = free_;
    free_ = &node;
  }
  freeCount_ += CLIST_POOL_BLOCK_NODES;
  return true;
}

CListNode* CListNodePool::take() {
  if (!free_ && !grow()) return nullptr;
  CListNode* node = free_;
  free_ = node->next;
  --freeCount_;
  std::memset(static_cast<void*>(node), 0, sizeof(CListNode));
  return node;
}

void CListNodePool::give(CListNode* node) {
  if (!node) return;
  std::memset(static_cast<void*>(&node->key), CLIST_POOL_FILL, sizeof(node->key));
  std::memset(static_cast<void*>(&node->value), CLIST_POOL_FILL, sizeof(node->value));
  node->next = free_;
  free_ = node;
  ++freeCount_;
}

void CListNodePool::release() {
  while (blocks_) {
    Block* next = blocks_->next;
    std::free(blocks_);
    blocks_ = next;
  }
  free_ = nullptr;
  blockCount_ = 0;
  freeCount_ = 0;
}

// --- CList ---

namespace {

bool sameKey(const char* a, const char* b) { return a == b || (a && b && std::strcmp(a, b) == 0); }

}  // namespace

CList::~CList() {
  while (head_) {
    CListNode* node = head_;
    head_ = node->next;
    release(node);
  }
  count_ = 0;
}

void CList::release(CListNode* node) {
  if (valueFree_) valueFree_(node->value);
  if (keyFree_) keyFree_(node->key);
  pool_.give(node);
}

bool CList::add(void* value, const char* key) {
  CListNode* node = pool_.take();
  if (!node) return false;
  node->key = key;
  node->value = value;
  node->next = head_;
  head_ = node;
  ++count_;
  return true;
}

bool CList::addLast(void* value, const char* key) {
  CListNode* node = pool_.take();
  if (!node) return false;
  node->key = key;
  node->value = value;
  CListNode** link = &head_;
  while (*link) link = &(*link)->next;
  *link = node;
  ++count_;
  return true;
}

bool CList::remove(const char* key) {
  for (CListNode** link = &head_; *link; link = &(*link)->next) {
    CListNode* node = *link;
    if (sameKey(node->key, key)) {
      *link = node->next;
      --count_;
      release(node);
      return true;
    }
  }
  return false;
}

uint32_t CList::removeIf(Predicate predicate, void* user) {
  if (!predicate) return 0;
  uint32_t removed = 0;
  CListNode** link = &head_;
  while (*link) {
    CListNode* node = *link;
    if (predicate(user, node->value, node->key)) {
      *link = node->next;  // the search goes on with the node that followed
      --count_;
      ++removed;
      release(node);
    } else {
      link = &node->next;
    }
  }
  return removed;
}

void* CList::find(const char* key) const {
  for (CListNode* node = head_; node; node = node->next)
    if (sameKey(node->key, key)) return node->value;
  return nullptr;
}

void* CList::findNext(const char* key, const void* previous) const {
  CListNode* node = head_;
  if (previous) {
    while (node && node->value != previous) node = node->next;
    if (!node) return nullptr;
    node = node->next;
  }
  for (; node; node = node->next)
    if (sameKey(node->key, key)) return node->value;
  return nullptr;
}

CListNode* CList::moveToFront(const char* key) {
  for (CListNode** link = &head_; *link; link = &(*link)->next) {
    CListNode* node = *link;
    if (sameKey(node->key, key)) {
      *link = node->next;
      node->next = head_;
      head_ = node;
      return node;
    }
  }
  return nullptr;
}

void CList::forEach(Visit fn, void* user) const {
  if (!fn) return;
  for (CListNode* node = head_; node;) {
    CListNode* next = node->next;
    fn(user, node->value, node->key);
    node = next;
  }
}

// --- CHash ---

namespace {

// Reports an operation on a table whose bucket array is missing (it could not be allocated).
bool checkTable(Log* log, bool ok, int line) {
  if (ok) return true;
  if (log)
    log->assertFailed("table != NULL", "chash", line);
  else
    assertFailedNoLog("table != NULL", "chash", line);
  return false;
}

uint32_t roundUpPow2(uint32_t n) {
  uint32_t p = 1;
  while (p < n && p < 0x80000000u) p <<= 1;
  return p;
}

}  // namespace

CHash::CHash(CListNodePool& pool, Release release, uint32_t buckets, Log* log)
    : pool_(pool), release_(release), log_(log) {
  buckets_ = roundUpPow2(buckets);
  mask_ = buckets_ - 1;
  threshold_ = 3 * buckets_;
  table = static_cast<CList**>(std::calloc(buckets_, sizeof(CList*)));
}

CHash::~CHash() {
  if (!checkTable(log_, table != NULL, __LINE__)) return;
  for (uint32_t b = 0; b < buckets_; ++b) {
    CList* chain = table[b];
    if (!chain) continue;
    if (release_)
      for (const CListNode* node = chain->first(); node; node = node->next) release_(this, node->value, node->key);
    delete chain;
  }
  std::free(table);
  table = nullptr;
  count_ = 0;
}

uint32_t CHash::bucketOf(const char* key) const {
  return crc32_block(key, key ? std::strlen(key) : 0) & mask_;
}

CList* CHash::chainFor(const char* key, bool create) {
  CList*& chain = table[bucketOf(key)];
  if (!chain && create) chain = new (std::nothrow) CList(pool_);
  return chain;
}

void CHash::insert(void* value, const char* key) {
  if (!checkTable(log_, table != NULL, __LINE__)) return;
  CList* chain = chainFor(key, true);
  // No test for an equal key: the newest of equal keys is found first.
  if (!chain || !chain->add(value, key)) return;
  ++count_;
  if (count_ > threshold_) grow();
}

void CHash::grow() {
  uint32_t newBuckets = buckets_ * 2;
  auto** newTable = static_cast<CList**>(std::calloc(newBuckets, sizeof(CList*)));
  if (!newTable) return;  // stays at the old size; the chains just get longer
  CList** oldTable = table;
  uint32_t oldBuckets = buckets_;
  table = newTable;
  buckets_ = newBuckets;
  mask_ = newBuckets - 1;
  threshold_ = 3 * newBuckets;
  count_ = 0;
  // Old chains are taken bucket by bucket from bucket 0, each in list order. Every entry goes to
  // the end of its new chain: entries that share a chain keep their order, so the newest of equal
  // keys is still the one found first.
  for (uint32_t b = 0; b < oldBuckets; ++b) {
    CList* chain = oldTable[b];
    if (!chain) continue;
    for (const CListNode* node = chain->first(); node; node = node->next) {
      CList* to = chainFor(node->key, true);
      if (to && to->addLast(node->value, node->key)) ++count_;
    }
    delete chain;  // no release callbacks: the values and keys live on in the new chains
  }
  std::free(oldTable);
}

void* CHash::find(const char* key) const {
  if (!checkTable(log_, table != NULL, __LINE__)) return nullptr;
  const CList* chain = table[bucketOf(key)];
  return chain ? chain->find(key) : nullptr;
}

void CHash::remove(const char* key) {
  if (!checkTable(log_, table != NULL, __LINE__)) return;
  CList* chain = table[bucketOf(key)];
  // The chain has no release callbacks: the caller releases the value and the key.
  if (chain && chain->remove(key)) --count_;
}

void CHash::forEach(Visit fn, void* user) const {
  if (!checkTable(log_, table != NULL, __LINE__)) return;
  if (!fn) return;
  for (uint32_t b = 0; b < buckets_; ++b)
    if (table[b]) table[b]->forEach(fn, user);
}

}  // namespace mw
