/*
 * Builds and runs the cooking chain that turns a stored resource record into its loaded form.
 * ResourceManager::cook sets stage 0 to read the record at the handle's location, adds a struct
 * stage when the type has RTF_STRUCT, and adds the type's own stage after it. It then pulls
 * everything from the last stage with a null pointer, and that result becomes the handle's data.
 * Each stage builds its piece once from cook_pull_all of the stage before it and serves it with
 * cook_serve_piece; pieces not handed out are freed with the chain.
 */
#include "store/cook.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "core/log.h"
#include "store/resource_manager.h"
#include "wire/cutesi.h"
#include "wire/struct.h"

namespace mw {

namespace {

// Any stage index is pulled into 0..further, so with two further stages a request for stage 5
// reads stage 2 and stage -1 reads the source; cook_pull_all relies on this when it reads stage -
// 1.
int clampStage(const CookChain* chain, int stage) {
  if (stage < 0) return 0;
  if (stage > chain->further) return chain->further;
  return stage;
}

// Once a piece is handed out, its bytes or object belong to the caller, so only the descriptor is
// cleared; otherwise the object is destroyed and the byte buffer freed here. Either way the piece
// ends empty, with pos 0 and handedOut false.
void freePiece(CookPiece& p) {
  if (!p.handedOut) {
    if (p.object && p.destroy) p.destroy(p.object);
    std::free(p.start);
  }
  p = CookPiece{};
}

}  // namespace

// ---- The chain ----

CookChain* cook_chain_new(CookReadFn sourceRead, CookReleaseFn sourceRelease, CookSizeFn sizeQuery, void* context) {
  // Stage 0 is the source, and further stays 0 until cook_chain_add appends stages, so a fresh
  // chain reads straight from the record.
  auto* chain = new (std::nothrow) CookChain();
  if (!chain) return nullptr;
  chain->stages[0].read = sourceRead;
  chain->stages[0].release = sourceRelease;
  chain->stages[0].context = context;
  chain->sourceSize = sizeQuery;
  return chain;
}

int cook_chain_add(CookChain* chain, CookReadFn read, CookReleaseFn release, uint32_t value, void* context) {
  // Stages 1 to COOK_MAX_FURTHER_STAGES are filled in order; once all are used, an add is refused
  // and the chain is left as it was.
  if (!chain || chain->further >= COOK_MAX_FURTHER_STAGES) return RM_ERR_TOO_NEW;  // 3
  CookStage& s = chain->stages[++chain->further];
  s = CookStage{};
  s.read = read;
  s.release = release;
  s.value = value;
  s.context = context;
  return RM_OK;
}

int cook_chain_read(int stage, CookChain* chain, void** ptr, uint32_t* length) {
  if (!chain) return COOK_FAILED;
  stage = clampStage(chain, stage);
  CookReadFn read = chain->stages[stage].read;
  if (!read) return COOK_FAILED;
  return read(stage, chain, ptr, length);
}

void cook_chain_free(CookChain* chain) {
  if (!chain) return;
  // Releases run from the source forward, and each stage's piece is freed after its release;
  // freePiece leaves handed-out pieces to their owners.
  for (int i = 0; i <= chain->further; ++i) {
    if (chain->stages[i].release) chain->stages[i].release(i, chain);
    // A stage without a release of its own still must not leak an unclaimed piece.
    freePiece(chain->stages[i].piece);
  }
  delete chain;
}

// ---- Stage building blocks ----

void cook_piece_set_bytes(CookChain* chain, int stage, uint8_t* bytes, uint32_t length) {
  // Whatever the stage held before is freed first, and freePiece resets pos and handedOut, so the
  // new bytes are served from their start.
  CookPiece& p = chain->stages[stage].piece;
  freePiece(p);
  p.start = bytes;
  p.length = length;
}

void cook_piece_set_object(CookChain* chain, int stage, void* object, uint32_t length, void (*destroy)(void*)) {
  CookPiece& p = chain->stages[stage].piece;
  freePiece(p);
  p.object = object;
  p.destroy = destroy;
  p.length = length;
}

int cook_serve_piece(int stage, CookChain* chain, void** ptr, uint32_t* length) {
  CookStage& s = chain->stages[stage];
  CookPiece& p = s.piece;
  // A stage whose piece is gone or was handed out answers END with zero bytes, which is how
  // cook_pull_all and later reads learn the stage is exhausted.
  if (p.empty() || p.handedOut) {
    *length = 0;
    return COOK_END;
  }
  if (p.object) {
    // An object goes out whole, once, to a caller that takes what it is given.
    if (*ptr != nullptr) return COOK_FAILED;
    *ptr = p.object;
    *length = p.length;
    // pos and position advance as if every byte had been read, so a later read of this piece ends
    // at once.
    p.handedOut = true;
    p.pos = p.length;
    s.position += p.length;
    return COOK_END;
  }
  uint32_t left = p.length - p.pos;
  uint32_t n = left;
  int result = COOK_END;
  // Only a caller buffer with a real size smaller than what is left gets a partial copy and MORE:
  // with 100 bytes left and a 30-byte buffer, 30 are copied and the next read starts at 30. A null
  // pointer, 0 or COOK_ALL takes everything left.
  if (*ptr != nullptr && *length != 0 && *length != COOK_ALL && *length < left) {
    n = *length;
    result = COOK_MORE;
  }
  if (*ptr != nullptr) {
    std::memcpy(*ptr, p.start + p.pos, n);
    p.pos += n;
    // After the last bytes are copied out the piece is freed, so the next read answers END with
    // none.
    if (result == COOK_END) freePiece(p);
  } else if (p.pos == 0) {
    *ptr = p.start;
    p.handedOut = true;
    p.pos = p.length;
  } else {
    // A piece already partly read into caller buffers is finished with a fresh std::malloc copy of
    // the rest, at least 1 byte so a pointer always comes back; in the 100-byte example the copy
    // holds the last 70.
    void* copy = std::malloc(n ? n : 1);
    if (!copy) return COOK_FAILED;
    std::memcpy(copy, p.start + p.pos, n);
    *ptr = copy;
    p.pos += n;
  }
  *length = n;
  s.position += n;
  return result;
}

int cook_pull_all(int stage, CookChain* chain, uint8_t** bytes, uint32_t* length) {
  *bytes = nullptr;
  *length = 0;
  uint8_t* all = nullptr;
  uint64_t total = 0;
  for (;;) {
    void* p = nullptr;
    uint32_t n = COOK_ALL;
    // Every read asks the previous stage for everything through a null pointer, so each returned
    // buffer is std::malloc'd and owned here; any result other than MORE or END is passed back
    // after freeing what was gathered.
    int r = cook_chain_read(stage - 1, chain, &p, &n);
    if (r != COOK_MORE && r != COOK_END) {
      std::free(all);
      return r;
    }
    if (n > 0) {
      if (!all && r == COOK_END) {
        all = static_cast<uint8_t*>(p);  // the usual case: one whole buffer, taken without a copy
        total = n;
      } else {
        // The total is kept in 64 bits so the 32-bit limit can be checked before realloc:
        // 0xFFFFFFF0 bytes gathered plus 0x20 more fails instead of wrapping.
        if (total + n > 0xFFFFFFFFu) {
          std::free(p);
          std::free(all);
          return COOK_FAILED;
        }
        auto* grown = static_cast<uint8_t*>(std::realloc(all, size_t(total + n)));
        if (!grown) {
          std::free(p);
          std::free(all);
          return COOK_FAILED;
        }
        std::memcpy(grown + total, p, n);
        std::free(p);
        all = grown;
        total += n;
      }
    } else {
      // A zero-length answer can still carry the 1-byte allocation made by the source read or
      // cook_serve_piece, so it is freed.
      std::free(p);
    }
    if (r == COOK_END) break;
    if (n == 0) break;  // a stage that says "more" but gives nothing would loop forever
  }
  *bytes = all;
  *length = uint32_t(total);
  return COOK_END;
}

int cook_stage_size(int stage, CookChain* chain, uint32_t* size) {
  stage = clampStage(chain, stage);
  const CookPiece& p = chain->stages[stage].piece;
  // Answers 1 only when this stage holds unserved bytes, giving length minus pos; otherwise it
  // asks the stage before it, down to the source's size query, and answers 0. A struct stage not
  // yet built thus reports the record bytes still unread.
  if (!p.empty() && !p.handedOut) {
    *size = p.length - p.pos;
    return 1;
  }
  if (stage == 0) {
    if (chain->sourceSize) chain->sourceSize(0, chain, size);
    else *size = 0;
    return 0;
  }
  cook_stage_size(stage - 1, chain, size);
  return 0;
}

void cook_stage_release(int stage, CookChain* chain) { freePiece(chain->stages[stage].piece); }

// ---- The stages of the client's types ----

namespace {

// Source: the stored record at the handle's location.
int sourceRead(int stage, CookChain* chain, void** ptr, uint32_t* length) {
  CookStage& s = chain->stages[stage];
  // The file is opened and closed on every read, and the read offset comes from the stage's own
  // position, which each delivered count advances.
  auto* loc = static_cast<ResourceLocation*>(s.context);
  ResourceFiles& files = chain->manager->files();
  RmFile f;
  if (files.rm_open_data_file(&f, loc->type, loc->fileNumber, ClientArch) != RM_OK) return COOK_FAILED;
  // Counted from the bytes not yet delivered, so that a reader pulling in pieces never reads
  // beyond the record.
  uint32_t remaining = loc->size - (s.position < loc->size ? s.position : loc->size);
  uint32_t asked = (*length == 0) ? COOK_ALL : *length;
  // With a caller buffer it gives the lesser of asked and remaining; with a null pointer it gives
  // everything left. A 1000-byte record read with a 400-byte buffer answers 400 MORE, 400 MORE,
  // 200 END; had 800 bytes been left, a third read would give 0 bytes and END.
  uint32_t count = (*ptr != nullptr && remaining >= asked) ? asked : remaining;
  // Only a buffer allocated here is freed when the file read fails; a caller's buffer is left as
  // it was.
  bool allocated = false;
  if (*ptr == nullptr) {
    *ptr = std::malloc(count ? count : 1);
    if (!*ptr) {
      files.cache().rm_file_close(f);
      return COOK_FAILED;
    }
    allocated = true;
  }
  int r = count ? files.cache().rm_file_read(f, loc->offset + s.position, count, *ptr) : RM_OK;
  files.cache().rm_file_close(f);
  if (r != RM_OK) {
    if (allocated) {
      std::free(*ptr);
      *ptr = nullptr;
    }
    return COOK_FAILED;
  }
  s.position += count;
  *length = count;
  // END once fewer than asked were given, so a null-pointer read, which asks for COOK_ALL, ends at
  // its first answer.
  return count < asked ? COOK_END : COOK_MORE;
}

int sourceSize(int, CookChain* chain, uint32_t* size) {
  CookStage& s = chain->stages[0];
  auto* loc = static_cast<ResourceLocation*>(s.context);
  *size = s.position < loc->size ? loc->size - s.position : 0;
  return 0;
}

void destroyCookedStruct(void* p) { delete static_cast<CookedStruct*>(p); }
void destroyCutesi(void* p) { delete static_cast<Cutesi*>(p); }

// Struct stage: unpacks one record with the CUTESI of the type. The struct library's receiver
// takes its whole input at once, so the previous stage is pulled to the end first.
int structStageRead(int stage, CookChain* chain, void** ptr, uint32_t* length) {
  CookStage& s = chain->stages[stage];
  auto* info = static_cast<ResourceTypeInfo*>(s.context);
  ResourceManager* rm = chain->manager;
  Log* log = rm->log();
  // The struct is built only on the first read; after that the piece is served, or, once handed
  // out, reads answer END with nothing.
  if (s.piece.empty() && !s.piece.handedOut) {
    // The CUTESI is taken before the input is pulled, so a missing description fails without
    // reading the record.
    Cutesi* cutesi = rm->rm_get_cutesi(info->type);
    if (!cutesi) {
      if (log) log->reportError("Invalid CUTESI for resource type %8.8lx\n", static_cast<unsigned long>(info->type));
      return COOK_FAILED;
    }
    uint8_t* bytes = nullptr;
    uint32_t n = 0;
    int r = cook_pull_all(stage, chain, &bytes, &n);
    auto* cooked = new (std::nothrow) CookedStruct();
    // Unpacking needs the whole record, a new CookedStruct and the manager's heap; a failed pull,
    // allocation or missing heap takes the same error path as a failing recvStruct.
    if (r == COOK_END && cooked && rm->heap()) {
      cooked->type = info->type;
      // Stored records carry the fields the client keeps (scope "c" and "b"); messages and region
      // contents are the ones walked for the wire.
      r = recvStruct(ReportTarget(log), cutesi, bytes, n, *rm->heap(), cooked->block, SIDE_CLIENT) == 0 ? COOK_END : -1;
    } else {
      r = -1;
    }
    std::free(bytes);
    // The raw bytes are freed and the previous stage's piece is released before the result is
    // checked, so neither stays held on success or failure; the CUTESI is given back on both paths
    // too.
    cook_stage_release(stage - 1, chain);
    rm->rm_release_cutesi(cutesi);
    if (r != COOK_END) {
      if (log) log->reportError("Error in recvStruct, resource type %8.8lx\n", static_cast<unsigned long>(info->type));
      delete cooked;
      return COOK_FAILED;
    }
    // The object's reported length is the size of the unpacked block.
    cook_piece_set_object(chain, stage, cooked, uint32_t(cooked->block.size()), destroyCookedStruct);
  }
  return cook_serve_piece(stage, chain, ptr, length);
}

// Type stage of struct descriptions (0x0A and 0x04): compiles the stored definition text. The text
// is accepted with or without a trailing NUL.
int cutesiStageRead(int stage, CookChain* chain, void** ptr, uint32_t* length) {
  CookStage& s = chain->stages[stage];
  // Built on the first read like the struct stage. An empty input fails, and all trailing NULs are
  // dropped before parsing, so text ending in two NULs parses without either.
  if (s.piece.empty() && !s.piece.handedOut) {
    uint8_t* bytes = nullptr;
    uint32_t n = 0;
    int r = cook_pull_all(stage, chain, &bytes, &n);
    if (r != COOK_MORE && r != COOK_END) return r;
    if (n == 0) {
      std::free(bytes);
      return COOK_FAILED;
    }
    std::string_view text(reinterpret_cast<const char*>(bytes), n);
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    std::unique_ptr<Cutesi> cutesi = parseStructDefinition(text);
    std::free(bytes);
    if (!cutesi) return COOK_FAILED;
    cook_piece_set_object(chain, stage, cutesi.release(), 20, destroyCutesi);
  }
  return cook_serve_piece(stage, chain, ptr, length);
}

void releaseCutesiData(void* data, ResourceTypeInfo*) { delete static_cast<Cutesi*>(data); }

// Methods: the unpacked struct's strings and arrays, then the block.
void releaseStructData(void* data, ResourceTypeInfo* info) {
  auto* cs = static_cast<CookedStruct*>(data);
  ResourceManager* rm = info->manager;
  // Freeing the nested strings and arrays needs the type's CUTESI and the heap; without them only
  // the CookedStruct itself is deleted.
  Cutesi* cutesi = rm ? rm->rm_get_cutesi(info->type) : nullptr;
  if (cutesi && rm->heap()) {
    StructInstance inst = StructInstance::growable(cutesi, rm->heap(), cs->block);
    structFree(ReportTarget(rm->log()), inst, true);
  }
  if (cutesi) rm->rm_release_cutesi(cutesi);
  delete cs;
}

ResourceTypeInfo* makeType(uint32_t type, uint16_t flags, CookReadFn stage,
                           void (*releaseCooked)(void*, ResourceTypeInfo*)) {
  auto* t = new ResourceTypeInfo();
  t->type = type;
  t->flags = flags;
  t->cookStage = stage;
  // The common size and release functions are set only for a type that brings a stage; a null
  // stage leaves all three empty.
  t->cookStageSize = stage ? cook_stage_size : nullptr;
  t->cookStageRelease = stage ? cook_stage_release : nullptr;
  t->releaseCooked = releaseCooked;
  return t;
}

}  // namespace

int ResourceManager::cook(ResourceHandle* h, ResourceTypeInfo* info) {
  // Stage 0 releases with cook_stage_release, so its piece is freed when the next stage is done
  // with it or when the chain goes.
  CookChainPtr chain(cook_chain_new(sourceRead, cook_stage_release, sourceSize, &h->location));
  if (!chain) return RM_ERR_COOKING;
  chain->manager = this;
  // The order is fixed: source, then struct unpacking, then the type's own stage, which therefore
  // reads from the struct stage when both are present.
  if (info->flags & RTF_STRUCT) {
    if (cook_chain_add(chain.get(), structStageRead, cook_stage_release, 0, info) != RM_OK) return RM_ERR_COOKING;
  }
  // A type flagged RTF_COOK_STAGE without a stage function is cooked as if it had no flag.
  if ((info->flags & RTF_COOK_STAGE) && info->cookStage) {
    if (cook_chain_add(chain.get(), info->cookStage, info->cookStageRelease, 0, info) != RM_OK) return RM_ERR_COOKING;
  }
  void* ptr = nullptr;
  uint32_t length = COOK_ALL;
  // A null pointer and COOK_ALL ask the last stage for its whole result in one answer, which the
  // handle then owns: either a handed-out object or a std::malloc'd buffer.
  int r = cook_chain_read(chain->further, chain.get(), &ptr, &length);
  // The chain is freed before the result is checked. Pieces already handed out survive; on
  // failure, every built piece goes with the chain.
  chain.reset();
  if (r != COOK_MORE && r != COOK_END) return RM_ERR_COOKING;
  h->data = ptr;
  h->loadedSize = int32_t(length);
  return RM_OK;
}

void rmRegisterClientTypes(ResourceManager& rm) {
  // 0x0A and 0x04 both compile definitions. 0x01 and 0x02 are flagged for a type stage but have
  // none here, so 0x01 cooks through the struct stage only and 0x02 as raw record bytes.
  rm.rm_register_type(makeType(0x0A, RTF_COOK_STAGE, cutesiStageRead, releaseCutesiData));
  // Classes and images: their stages and releases come with the class table and the image codec.
  rm.rm_register_type(makeType(0x01, RTF_COOK_STAGE | RTF_STRUCT, nullptr, nullptr));
  rm.rm_register_type(makeType(0x05, RTF_STRUCT, nullptr, releaseStructData));
  rm.rm_register_type(makeType(0x02, RTF_COOK_STAGE, nullptr, nullptr));
  rm.rm_register_type(makeType(0x04, RTF_COOK_STAGE, cutesiStageRead, releaseCutesiData));
}

}  // namespace mw
