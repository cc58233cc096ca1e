// The cooking chain: stages that pull bytes from the stage before them, turning the stored bytes of
// a resource into its in-memory form. Stage 0 is the source (the stored record); up to five
// further stages follow (a struct stage, a type stage). The same chain serves the image loader.
//
// Pull protocol of a stage's read (stage index, chain, in/out pointer, in/out length):
//  - on entry the pointer is null (the stage allocates or hands out the bytes) or names the
//    caller's buffer; the length is that buffer's size, or 0 or 0xFFFFFFFF for "as much as there is";
//  - on return the pointer names the bytes and the length says how many there are;
//  - 0: bytes delivered, more may follow; 1: bytes delivered and this was the end; other: error.
// Byte buffers handed out with a null pointer come from std::malloc and belong to the caller.
// A piece may instead hold one object (a compiled description, an unpacked struct): it is handed
// out whole, once, to a null-pointer request, and is otherwise destroyed with the chain.
#pragma once

#include <cstdint>
#include <memory>

namespace mw {

class Log;
class ResourceManager;
struct CookChain;

using CookReadFn = int (*)(int stage, CookChain* chain, void** ptr, uint32_t* length);
using CookReleaseFn = void (*)(int stage, CookChain* chain);
// The bytes the stage's next read can give; the result is 1 when the stage itself holds them, 0
// when the answer came from an earlier stage.
using CookSizeFn = int (*)(int stage, CookChain* chain, uint32_t* size);

constexpr int COOK_MAX_FURTHER_STAGES = 5;
constexpr uint32_t COOK_ALL = 0xFFFFFFFF;
constexpr int COOK_MORE = 0;
constexpr int COOK_END = 1;
constexpr int COOK_FAILED = 2;

// A stage's output buffer. Lengths are 32-bit: images and scripts exceed 64 KB.
struct CookPiece {
  uint8_t* start = nullptr;
  uint32_t pos = 0;
  uint32_t length = 0;
  bool handedOut = false;
  // Set for a piece that holds one object instead of bytes; `destroy` frees it.
  void* object = nullptr;
  void (*destroy)(void* object) = nullptr;
  bool empty() const { return start == nullptr && object == nullptr; }
};

struct CookStage {
  CookReadFn read = nullptr;
  CookReleaseFn release = nullptr;
  uint32_t value = 0;
  uint32_t position = 0;
  void* context = nullptr;
  CookPiece piece;
};

struct CookChain {
  CookStage stages[1 + COOK_MAX_FURTHER_STAGES];
  int further = 0;
  CookSizeFn sourceSize = nullptr;
  // The manager a stage reaches the store and the struct descriptions through.
  ResourceManager* manager = nullptr;
};

CookChain* cook_chain_new(CookReadFn sourceRead, CookReleaseFn sourceRelease, CookSizeFn sizeQuery, void* context);
int cook_chain_add(CookChain* chain, CookReadFn read, CookReleaseFn release, uint32_t value, void* context);
int cook_chain_read(int stage, CookChain* chain, void** ptr, uint32_t* length);
void cook_chain_free(CookChain* chain);

struct CookChainFree {
  void operator()(CookChain* c) const { cook_chain_free(c); }
};
using CookChainPtr = std::unique_ptr<CookChain, CookChainFree>;

// Building blocks for stages (also for the class and image stages registered later).
// Serves the stage's piece to a read; the end of every stage's read.
int cook_serve_piece(int stage, CookChain* chain, void** ptr, uint32_t* length);
// Reads everything the stage before `stage` gives into one std::malloc'd buffer (null when empty).
int cook_pull_all(int stage, CookChain* chain, uint8_t** bytes, uint32_t* length);
// The common size query and stage release.
int cook_stage_size(int stage, CookChain* chain, uint32_t* size);
void cook_stage_release(int stage, CookChain* chain);
// Puts bytes (std::malloc'd, taken over) or one object into the stage's piece.
void cook_piece_set_bytes(CookChain* chain, int stage, uint8_t* bytes, uint32_t length);
void cook_piece_set_object(CookChain* chain, int stage, void* object, uint32_t length, void (*destroy)(void*));

}  // namespace mw
