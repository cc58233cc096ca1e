/*
 * Implements described records over one flat block: structWalk steps through a Cutesi's
 * descriptors, moves a byte cursor and calls a per-field callback with a context, and packing,
 * unpacking, freeing, lookup and cloning are each such a callback. Packing reads the block and
 * appends big-endian wire bytes after an 8-byte gap. Unpacking reads a ByteReader and stores
 * host-order values, growing a vector-backed block as fields arrive. Freeing and cloning release
 * or duplicate the StructHeap blocks named by string and dynamic-array handles. A dynamic array's
 * length comes from fieldCount, which runs a nested lookup walk from the record's start to find
 * the count field.
 */
#include "wire/struct.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"

namespace mw {

// Formats into a 1024-byte buffer, so vsnprintf cuts longer text; the sink is used in preference
// to the log, and with neither set nothing is formatted.
void ReportTarget::report(const char* fmt, ...) const {
  if (!sink_ && !log_) return;
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (sink_)
    sink_(text);
  else
    log_->reportError("%s", text);
}

// --- instances ---

StructInstance StructInstance::fixed(const Cutesi* desc, StructHeap* heap, uint8_t* data, uint32_t size) {
  StructInstance i;
  i.desc = desc;
  i.heap = heap;
  i.data = data;
  // A caller buffer larger than 65535 bytes is used only up to that limit.
  i.size = size > STRUCT_INSTANCE_MAX ? STRUCT_INSTANCE_MAX : size;
  // Marks the block as fixed, so ensure never enlarges it.
  i.fixedSize = 1;
  return i;
}

StructInstance StructInstance::growable(const Cutesi* desc, StructHeap* heap, std::vector<uint8_t>& store) {
  StructInstance i;
  i.desc = desc;
  i.heap = heap;
  i.store = &store;
  // The pointer is cached from the vector and must be reloaded after any resize, which may move
  // the bytes.
  i.data = store.data();
  i.size = uint32_t(store.size());
  return i;
}

// Example: with size 10 and end 14, a growable block is resized to 14 bytes with four new zero
// bytes, while a fixed block gives GROW_OUT_OF_RANGE and stays unchanged; GROW_FAILED means 65535
// would be passed.
StructInstance::Grow StructInstance::ensure(uint32_t end) {
  if (end <= size) return GROW_OK;
  if (fixedSize || !store) return GROW_OUT_OF_RANGE;
  if (end > STRUCT_INSTANCE_MAX) return GROW_FAILED;
  store->resize(end, 0);
  // resize may have moved the vector's storage.
  data = store->data();
  size = end;
  return GROW_OK;
}

uint32_t StructInstance::load(uint32_t at, uint32_t width) const {
  // The 64-bit sum keeps an offset near 4 GiB from wrapping past the check; widths other than 1, 2
  // and 4 read as 0.
  if (!data || uint64_t(at) + width > size) return 0;
  switch (width) {
    case 1: return data[at];
    case 2: return loadU16(data + at);
    case 4: return loadU32(data + at);
    default: return 0;
  }
}

// --- the walker ---

uint16_t structWalk(const ReportTarget& rt, StructInstance& inst, void* context, FieldCallback callback,
                    unsigned count, uint16_t first, uint32_t& cursor, int depth) {
  // No description is treated like a stopped walk.
  if (!inst.desc) return 0;
  const Cutesi& c = *inst.desc;
  uint16_t at = first;
  for (unsigned i = 0; i < count; ++i) {
    FieldDescriptor d = c.descriptor(at);
    // Saved before the callback moves the cursor: a switch's selector sits at the field's own
    // start.
    uint32_t fieldAt = cursor;
    // A negative depth marks an unselected case: no callback runs and the cursor does not move, so
    // the case takes no space.
    if (depth >= 0 && callback(rt, context, depth, inst, at, cursor) != 0) return 0;
    // The descriptor offset advances by the fixed size whatever the callback did.
    at = uint16_t(at + FIELD_DESCRIPTOR_SIZE);
    if (!d.isSwitch()) continue;
    // The selector is read after the callback, which has just stored it when unpacking.
    uint16_t selector = depth >= 0 ? uint16_t(inst.load(fieldAt, 2)) : 0;
    // For a switch, d.count is its number of cases; unselected cases are still walked so that the
    // offset of the next descriptor after them is found.
    for (int k = 0; k < d.count; ++k) {
      CaseHeader h = c.caseHeader(at);
      at = uint16_t(at + CASE_HEADER_SIZE);
      // Example: selector 3 with cases 1 and 3 walks case 1 at depth -1 (skipped) and case 3 at
      // depth + 1; any case whose value matches is selected, so two cases with the same value both
      // take space.
      int caseDepth = (depth >= 0 && uint16_t(h.value) == selector) ? depth + 1 : -1;
      at = structWalk(rt, inst, context, callback, h.fieldCount, at, cursor, caseDepth);
      // A stop inside a case is passed up so the outermost caller sees 0.
      if (at == 0) return 0;
    }
  }
  return at;
}

uint32_t fieldWidth(const Cutesi& c, uint16_t desc) { return fieldWidth(c.descriptor(desc)); }

namespace {

// The value of a field used as a count: 1- and 2-byte fields unsigned, 4-byte fields signed
// (negative counts as 0); strings, dynamic arrays and switch-less nonsense count 0.
uint32_t countValue(const StructInstance& inst, const FieldAddress& a) {
  // outside means the count field runs past the block, so it counts 0 instead of reading partial
  // bytes.
  FieldDescriptor d = inst.desc->descriptor(a.desc);
  if (a.outside || d.typeCode() == FT_STRING || d.isDynamic() || d.typeCode() == FT_UNKNOWN) return 0;
  uint32_t w = fieldWidth(d);
  uint32_t v = inst.load(a.offset, w);
  // Example: a 4-byte field holding 0xFFFFFFFF is -1 as int32 and counts 0, while a 2-byte field
  // holding 0xFFFF counts 65535.
  if (w == 4 && int32_t(v) < 0) return 0;
  return v;
}

// State of one lookup walk: the name sought, an optional descriptor to stop at, and the descriptor
// and block offset of the first match.
struct LookupContext {
  std::string_view name;
  uint16_t stopAt = 0;  // non-zero: search only the fields walked before this descriptor
  bool found = false;
  uint16_t desc = 0;
  uint32_t offset = 0;
};

// Returns 1 to stop the walk at stopAt or at the first matching name, leaving the cursor at that
// field's offset; otherwise it advances past the field so later offsets stay right. Fields of
// unselected cases are never visited, so their names are not found.
int lookupStep(const ReportTarget& rt, void* context, int, StructInstance& inst, uint16_t desc, uint32_t& cursor) {
  LookupContext& l = *static_cast<LookupContext*>(context);
  if (desc == l.stopAt) return 1;
  if (inst.desc->name(desc) == l.name) {
    l.found = true;
    l.desc = desc;
    l.offset = cursor;
    return 1;
  }
  // fieldAdvance may call fieldCount, which nests another lookup walk.
  cursor = fieldAdvance(rt, inst, desc, cursor);
  return 0;
}

}  // namespace

uint32_t fieldCount(const ReportTarget& rt, const StructInstance& inst, uint16_t desc) {
  FieldDescriptor d = inst.desc->descriptor(desc);
  // Switches, count 0 and count -1 all count as one element.
  if (d.isSwitch() || d.count == 0 || d.count == -1) return 1;
  if (d.count > 0) return uint32_t(d.count);
  // A negative count is the offset of the count field's name, e.g. count -12 takes the name at
  // offset 12.
  std::string_view countName = inst.desc->nameAt(uint16_t(-int32_t(d.count)));
  // The count is a field before the array. A same-named field after it (possible when the named
  // one sits in a case that is not selected) is not: unpacking reaches the array before that
  // field is read, so its value would count the elements differently for each walk.
  LookupContext l{countName, desc};
  // The lookup starts from the record's first descriptor, so the cursor starts at 0.
  uint32_t cursor = 0;
  // The lookup walk only moves the cursor; it writes nothing to the instance.
  structWalk(rt, const_cast<StructInstance&>(inst), &l, lookupStep, inst.desc->fieldCount(),
             inst.desc->firstDescriptor(), cursor, 0);
  if (!l.found) {
    rt.report("lookupField: %s - unknown field", std::string(countName).c_str());
    return 0;
  }
  FieldDescriptor found = inst.desc->descriptor(l.desc);
  FieldAddress a;
  a.desc = l.desc;
  a.offset = l.offset;
  // A dynamic count field is measured by its 4-byte handle word only; the extent keeps countValue
  // from reading past the block.
  uint32_t bytes = found.isDynamic() ? 4 : fieldWidth(found) * fieldCount(rt, inst, l.desc);
  a.outside = uint64_t(l.offset) + bytes > inst.size;
  return countValue(inst, a);
}

// Example: a 2-byte field with a fixed count of 5 moves the cursor by 10; a dynamic array always
// moves it by its 4-byte handle word.
uint32_t fieldAdvance(const ReportTarget& rt, const StructInstance& inst, uint16_t desc, uint32_t cursor) {
  FieldDescriptor d = inst.desc->descriptor(desc);
  if (d.isDynamic()) return cursor + 4;
  return cursor + fieldWidth(d) * fieldCount(rt, inst, desc);
}

// --- packing ---

namespace {

// side decides which fields are written; out is the image being built; overflow, once set, makes
// packField stop the walk.
struct PackContext {
  int side;
  std::vector<uint8_t>* out;
  bool overflow = false;
};

// An element's bytes read from a source of `avail` bytes; missing bytes read as 0.
uint32_t elementValue(const uint8_t* src, size_t avail, size_t offset, uint32_t width) {
  if (!src || offset + width > avail) return 0;
  switch (width) {
    case 1: return src[offset];
    case 2: return loadU16(src + offset);
    case 4: return loadU32(src + offset);
    default: return 0;
  }
}

// Appends the low 2 bytes, or all 4, most significant first: 0x01020304 with bytes 2 gives 03 04.
void putBe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  if (bytes == 4) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
  }
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

void packElements(PackContext& p, const StructHeap& heap, const FieldDescriptor& d, const uint8_t* src, size_t avail,
                  uint32_t count) {
  std::vector<uint8_t>& out = *p.out;
  uint32_t w = fieldWidth(d);
  uint8_t t = d.typeCode();
  // Every element packs to at least one byte but strings; a count that cannot fit is refused
  // before anything is written.
  if (t != FT_UNKNOWN && uint64_t(count) + out.size() > STRUCT_PACKED_MAX) {
    p.overflow = true;
    return;
  }
  // Byte-wide types are copied in one run and padded with zeros: count 8 with 5 bytes available
  // writes 5 source bytes then 3 zeros.
  if (t == FT_CHAR || ((t == FT_INT || t == FT_UINT) && w == 1)) {
    size_t have = avail < count ? avail : count;
    if (src && have) out.insert(out.end(), src, src + have);
    out.resize(out.size() + (count - have), 0);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    size_t off = size_t(i) * w;
    switch (t) {
      // Any non-zero byte packs as 1.
      case FT_BOOL: out.push_back(elementValue(src, avail, off, 1) != 0 ? 1 : 0); break;
      case FT_INT:
      case FT_UINT:
      // Any width other than 4 packs as 2 bytes.
      case FT_SWITCH: putBe(out, elementValue(src, avail, off, w), w == 4 ? 4 : 2); break;
      case FT_WID:
      // Always 4 wire bytes whatever the field's width.
      case FT_OBJREF: putBe(out, elementValue(src, avail, off, w), 4); break;
      case FT_STRING: {
        // Each element is a handle; 0 or a stale handle gives an empty view, so only the NUL is
        // written.
        std::string_view s = heap.string(elementValue(src, avail, off, 4));
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
        break;
      }
      default: break;
    }
    // Checked after each element because string lengths make the final size unknown beforehand.
    if (out.size() > STRUCT_PACKED_MAX) {
      p.overflow = true;
      return;
    }
  }
}

// Fields absent for this side write nothing but still move the cursor, so later fields keep their
// block offsets.
int packField(const ReportTarget& rt, void* context, int, StructInstance& inst, uint16_t desc, uint32_t& cursor) {
  PackContext& p = *static_cast<PackContext*>(context);
  FieldDescriptor d = inst.desc->descriptor(desc);
  bool present = fieldPresent(p.side, d.scope);
  if (d.isDynamic()) {
    if (present) {
      uint32_t n = fieldCount(rt, inst, desc);
      // A handle word past the block reads 0; 0 or a stale handle gives null data and size 0, so
      // every element packs as zero or an empty string.
      uint32_t h = inst.loadHandle(cursor);
      packElements(p, *inst.heap, d, inst.heap->data(h), inst.heap->size(h), n);
    }
    cursor += 4;
  } else {
    // The count is needed even for an absent field, to move the cursor.
    uint32_t n = fieldCount(rt, inst, desc);
    if (present) {
      // A field starting at or past the block end packs as zeros.
      const uint8_t* src = cursor < inst.size ? inst.data + cursor : nullptr;
      size_t avail = cursor < inst.size ? inst.size - cursor : 0;
      packElements(p, *inst.heap, d, src, avail, n);
    }
    cursor += fieldWidth(d) * n;
  }
  return p.overflow ? 1 : 0;
}

}  // namespace

int sendStruct(const ReportTarget& rt, const Cutesi* desc, const uint8_t* data, uint32_t size, StructHeap& heap,
               std::vector<uint8_t>& out, int side) {
  out.clear();
  if (!desc) {
    rt.report("pack_data Error in sendStruct\n");
    return 0;
  }
  // The first 8 bytes stay zero for the caller's header.
  out.assign(8, 0);
  out.reserve(size_t(size) + 8);
  // The cast only satisfies StructInstance; packing reads the block and never writes it.
  StructInstance inst = StructInstance::fixed(desc, &heap, const_cast<uint8_t*>(data), data ? size : 0);
  PackContext p{side, &out};
  uint32_t cursor = 0;
  // With a description present, only packField's overflow stop makes the walk return 0.
  if (structWalk(rt, inst, &p, packField, desc->fieldCount(), desc->firstDescriptor(), cursor, 0) == 0) {
    rt.report("pack_data Error in sendStruct\n");
    out.clear();
    out.shrink_to_fit();
    return 0;
  }
  out.shrink_to_fit();
  return 1;
}

// --- unpacking ---

namespace {

// side selects the fields read; allocated lists every heap block made during the walk.
struct UnpackContext {
  int side;
  ByteReader* in;
  std::vector<uint32_t> allocated;  // released again when the walk fails
};

// Smallest number of wire bytes one element can take.
uint32_t wireElementMin(const FieldDescriptor& d) {
  switch (d.typeCode()) {
    case FT_OBJREF:
    case FT_WID: return 4;
    case FT_INT:
    case FT_UINT:
    case FT_SWITCH: return fieldWidth(d) == 4 ? 4 : fieldWidth(d);
    case FT_UNKNOWN: return 0;
    default: return 1;
  }
}

void eotError(const ReportTarget& rt) { rt.report("eotError: premature end of recv struct stream"); }

// Reads `count` elements of the field into dest (which holds width x count bytes). 0, or 1 when
// the input failed (reported where the failure has a text).
int unpackElements(const ReportTarget& rt, UnpackContext& u, StructHeap& heap, const FieldDescriptor& d,
                   uint8_t* dest, uint32_t count) {
  ByteReader& in = *u.in;
  uint32_t w = fieldWidth(d);
  uint8_t t = d.typeCode();
  // Byte-wide types are copied straight; copy fails when the input is short.
  if (t == FT_BOOL || t == FT_CHAR || ((t == FT_INT || t == FT_UINT) && w == 1)) return in.copy(dest, count) ? 0 : 1;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* e = dest + size_t(i) * w;
    switch (t) {
      case FT_INT:
      case FT_UINT:
      case FT_SWITCH:
        // Wire values are big-endian and stored in host order.
        if (w == 4)
          storeU32(e, in.u32be());
        else
          storeU16(e, in.u16be());
        break;
      case FT_WID: storeU32(e, in.u32be()); break;
      case FT_OBJREF: {
        // Always 4 wire bytes, narrowed to the field's width when stored.
        uint32_t v = in.u32be();
        if (w == 1)
          *e = uint8_t(v);
        else if (w == 2)
          storeU16(e, uint16_t(v));
        else
          storeU32(e, v);
        break;
      }
      case FT_STRING: {
        if (!in.ok() || in.atEnd()) {
          rt.report("recvFieldAction: EOF reading string data");
          eotError(rt);
          return 1;
        }
        size_t avail = in.remaining();
        // The NUL search is bounded at STRUCT_STRING_MAX + 1 bytes; finding none when the bound
        // was reached means too long, otherwise the input ended first.
        size_t limit = avail < STRUCT_STRING_MAX + 1 ? avail : STRUCT_STRING_MAX + 1;
        const uint8_t* p = in.data() + in.pos();
        const void* nul = std::memchr(p, 0, limit);
        if (!nul) {
          rt.report(limit > STRUCT_STRING_MAX ? "recvFieldAction: string too long"
                                              : "recvFieldAction: EOF reading string data");
          eotError(rt);
          in.fail();
          return 1;
        }
        size_t len = static_cast<const uint8_t*>(nul) - p;
        // The copy excludes the NUL; allocString adds its own.
        uint32_t h = heap.allocString(std::string_view(reinterpret_cast<const char*>(p), len));
        if (!h) {
          rt.report("recvFieldAction: realloc() failed");
          return 1;
        }
        // Recorded so a failed walk releases it.
        u.allocated.push_back(h);
        // Moves past the text and its NUL.
        in.skip(len + 1);
        storeU32(e, h);
        break;
      }
      default: break;
    }
    // A short read is noticed here, after its value was stored, and fails the element.
    if (!in.ok()) return 1;
  }
  return 0;
}

// Always 1, so a callback can return its result to stop the walk.
int reportGrow(const ReportTarget& rt, StructInstance::Grow g) {
  rt.report(g == StructInstance::GROW_OUT_OF_RANGE ? "recvFieldAction: field out of range"
                                                   : "recvFieldAction: realloc() failed");
  return 1;
}

int recvFieldAction(const ReportTarget& rt, void* context, int, StructInstance& inst, uint16_t desc,
                    uint32_t& cursor) {
  UnpackContext& u = *static_cast<UnpackContext*>(context);
  FieldDescriptor d = inst.desc->descriptor(desc);
  bool present = fieldPresent(u.side, d.scope);
  uint32_t w = fieldWidth(d);
  if (d.isDynamic()) {
    // The handle word is reserved even for absent fields; new bytes of a growable block are zero,
    // so an absent or empty array keeps handle 0.
    if (auto g = inst.ensure(cursor + 4); g != StructInstance::GROW_OK) return reportGrow(rt, g);
    if (present) {
      uint32_t n = fieldCount(rt, inst, desc);
      if (n > 0) {
        // Check the length against the input before allocating anything for it.
        if (uint64_t(n) * wireElementMin(d) > u.in->remaining()) {
          u.in->fail();
          return 1;
        }
        // Example: 5,000,000 elements of width 4 is 20,000,000 bytes, over MAX_BLOCK (16,777,216),
        // so it reports a failed allocation without trying.
        uint64_t bytes = uint64_t(n) * w;
        uint32_t h = bytes <= StructHeap::MAX_BLOCK ? inst.heap->alloc(size_t(bytes)) : 0;
        if (!h) {
          rt.report("recvFieldAction: realloc() failed");
          return 1;
        }
        // Pushed before the elements are read so a failure inside them still releases the block.
        u.allocated.push_back(h);
        if (unpackElements(rt, u, *inst.heap, d, inst.heap->data(h), n) != 0) return 1;
        // The handle is written only once all elements were read; data is valid after the ensure
        // above.
        storeU32(inst.data + cursor, h);
      }
    }
    cursor += 4;
    return 0;
  }
  uint32_t n = fieldCount(rt, inst, desc);
  uint64_t need = uint64_t(w) * n;
  // The 64-bit check comes before ensure so cursor + need cannot wrap to a small uint32 that
  // passes; fixed blocks report out of range, growable ones a failed allocation.
  if (uint64_t(cursor) + need > STRUCT_INSTANCE_MAX) return reportGrow(rt, inst.fixedSize ? StructInstance::GROW_OUT_OF_RANGE : StructInstance::GROW_FAILED);
  if (auto g = inst.ensure(uint32_t(cursor + need)); g != StructInstance::GROW_OK) return reportGrow(rt, g);
  // Absent fields keep their space but read nothing.
  if (present && unpackElements(rt, u, *inst.heap, d, inst.data + cursor, n) != 0) return 1;
  cursor += uint32_t(need);
  return 0;
}

}  // namespace

int unpackInto(const ReportTarget& rt, StructInstance& inst, ByteReader& in, int side, const char* failText) {
  UnpackContext u{side, &in, {}};
  uint32_t cursor = 0;
  // Success means every field of the selected cases was read; leftover input is not checked.
  bool ok = inst.desc && structWalk(rt, inst, &u, recvFieldAction, inst.desc->fieldCount(),
                                    inst.desc->firstDescriptor(), cursor, 0) != 0;
  if (ok) return 0;
  // Releases every string and element block made during this walk.
  for (uint32_t h : u.allocated) inst.heap->release(h);
  rt.report("%s", failText);
  // A growable block is emptied; a fixed block keeps its partly written bytes but its size becomes
  // 0.
  if (inst.store) {
    inst.store->clear();
    inst.data = inst.store->data();
  }
  inst.size = 0;
  return -1;
}

int recvStruct(const ReportTarget& rt, const Cutesi* desc, const uint8_t* in, size_t length, StructHeap& heap,
               std::vector<uint8_t>& block, int side) {
  // Starting empty makes every field grow the block from zero bytes.
  block.clear();
  StructInstance inst = StructInstance::growable(desc, &heap, block);
  // Null input reads as empty.
  ByteReader reader(in, in ? length : 0);
  return unpackInto(rt, inst, reader, side, "unpack_data Error in recvStruct\n");
}

int recvStruct(const ReportTarget& rt, const Cutesi* desc, const uint8_t* in, size_t length, StructHeap& heap,
               uint8_t* data, uint32_t& size, int side) {
  StructInstance inst = StructInstance::fixed(desc, &heap, data, data ? size : 0);
  ByteReader reader(in, in ? length : 0);
  int r = unpackInto(rt, inst, reader, side, "unpack_data Error in recvStruct\n");
  if (r != 0) size = 0;
  return r;
}

// --- freeing ---

namespace {

// Treats each whole 4-byte word as a handle, releases it and zeroes the word; a trailing part word
// is skipped.
void releaseStrings(StructHeap& heap, uint8_t* elements, size_t bytes) {
  for (size_t off = 0; off + 4 <= bytes; off += 4) {
    heap.release(loadU32(elements + off));
    storeU32(elements + off, 0);
  }
}

int freeField(const ReportTarget& rt, void*, int, StructInstance& inst, uint16_t desc, uint32_t& cursor) {
  FieldDescriptor d = inst.desc->descriptor(desc);
  if (d.isDynamic()) {
    // A handle word past the block end is skipped.
    if (uint64_t(cursor) + 4 <= inst.size) {
      uint32_t h = loadU32(inst.data + cursor);
      // Strings held in an element block belong to the record too.
      if (d.typeCode() == FT_STRING && inst.heap->data(h)) releaseStrings(*inst.heap, inst.heap->data(h), inst.heap->size(h));
      inst.heap->release(h);
      storeU32(inst.data + cursor, 0);
    }
    cursor += 4;
    return 0;
  }
  // Only string fields hold handles in the block; other fixed fields are just stepped over.
  uint32_t next = fieldAdvance(rt, inst, desc, cursor);
  if (d.typeCode() == FT_STRING && cursor < inst.size) {
    // Clipped so no handle is read past the block.
    uint32_t end = next < inst.size ? next : inst.size;
    releaseStrings(*inst.heap, inst.data + cursor, end - cursor);
  }
  cursor = next;
  return 0;
}

}  // namespace

void structFree(const ReportTarget& rt, StructInstance& inst, bool freeBlock) {
  if (!inst.desc || !inst.heap) return;
  uint32_t cursor = 0;
  // Only fields of selected cases are reached.
  structWalk(rt, inst, nullptr, freeField, inst.desc->fieldCount(), inst.desc->firstDescriptor(), cursor, 0);
  // A fixed block is left in place.
  if (freeBlock && inst.store) {
    inst.store->clear();
    inst.store->shrink_to_fit();
    inst.data = inst.store->data();
    inst.size = 0;
  }
}

// --- finding a field ---

namespace {

// "(index)": decimal, 0x hexadecimal or leading-0 octal; -1 for a missing or negative number.
long parseIndex(std::string_view text) {
  // strtol needs a NUL-terminated copy; base 0 picks decimal, hex or octal and stops at the ')'.
  std::string s(text);
  const char* p = s.c_str();
  char* end = nullptr;
  long v = std::strtol(p, &end, 0);
  if (end == p || v < 0) return -1;
  // Example: "0x1F)" gives 31; values above the int32 range are clamped.
  return v > 0x7FFFFFFF ? 0x7FFFFFFF : v;
}

}  // namespace

int lookupField(const ReportTarget& rt, StructInstance& inst, std::string_view name, FieldAddress& out) {
  out = FieldAddress{};
  long index = -1;
  // Example: "list(3)" looks up "list" with index 3.
  if (size_t paren = name.find('('); paren != std::string_view::npos) {
    index = parseIndex(name.substr(paren + 1));
    name = name.substr(0, paren);
  }
  // Only error reports need the name as a C string.
  auto shownName = [&] { return std::string(name); };
  if (!inst.desc) {
    rt.report("lookupField: %s - unknown field", shownName().c_str());
    return 1;
  }
  LookupContext l{name};
  uint32_t cursor = 0;
  structWalk(rt, inst, &l, lookupStep, inst.desc->fieldCount(), inst.desc->firstDescriptor(), cursor, 0);
  if (!l.found) {
    rt.report("lookupField: %s - unknown field", shownName().c_str());
    return 1;
  }
  FieldDescriptor d = inst.desc->descriptor(l.desc);
  out.desc = l.desc;
  out.offset = l.offset;
  uint32_t w = fieldWidth(d);
  // No index asks for the whole field.
  if (index < 0) {
    out.outside = uint64_t(l.offset) + (d.isDynamic() ? 4 : w * fieldCount(rt, inst, l.desc)) > inst.size;
    return 0;
  }
  uint32_t n = fieldCount(rt, inst, l.desc);
  // A count of 0 makes every index out of bounds.
  if (uint64_t(index) >= n) {
    rt.report("lookupField: %s(%d) - array index out bounds", shownName().c_str(), int(index));
    return 1;
  }
  out.index = int32_t(index);
  if (!d.isDynamic()) {
    // Example: width 4, index 3 is 12 bytes past the field's start.
    out.offset = l.offset + uint32_t(index) * w;
    out.outside = uint64_t(out.offset) + w > inst.size;
    return 0;
  }
  // A handle word past the block gives an address marked outside.
  if (uint64_t(l.offset) + 4 > inst.size || !inst.heap) {
    out.outside = true;
    return 0;
  }
  size_t bytes = size_t(w) * n;
  uint32_t h = loadU32(inst.data + l.offset);
  // 0 or a stale handle gets a new zeroed block of the full length; resize keeps existing
  // elements.
  if (!inst.heap->valid(h)) {
    h = inst.heap->alloc(bytes);
    if (!h) {
      rt.report("lookupField: %s(%d) - array index out bounds", shownName().c_str(), int(index));
      return 1;
    }
    storeU32(inst.data + l.offset, h);
  } else if (inst.heap->size(h) < bytes && !inst.heap->resize(h, bytes)) {
    // The count has grown since the block was made; without room the element does not exist.
    rt.report("lookupField: %s(%d) - array index out bounds", shownName().c_str(), int(index));
    return 1;
  }
  out.block = h;
  out.blockOffset = uint32_t(index) * w;
  return 0;
}

// --- copying ---

namespace {

// Replaces each 4-byte handle with a fresh copy of its string; an invalid handle, or a failed
// allocation, becomes 0.
void copyStrings(StructHeap& heap, uint8_t* elements, size_t bytes) {
  for (size_t off = 0; off + 4 <= bytes; off += 4) {
    uint32_t h = loadU32(elements + off);
    storeU32(elements + off, heap.valid(h) ? heap.allocString(heap.string(h)) : 0);
  }
}

// Gives a dynamic array a copy of its element block and each string its own copy; an invalid
// handle or failed allocation leaves 0.
int cloneField(const ReportTarget& rt, void*, int, StructInstance& inst, uint16_t desc, uint32_t& cursor) {
  FieldDescriptor d = inst.desc->descriptor(desc);
  StructHeap& heap = *inst.heap;
  if (d.isDynamic()) {
    if (uint64_t(cursor) + 4 <= inst.size) {
      uint32_t h = loadU32(inst.data + cursor);
      uint32_t copy = 0;
      if (heap.valid(h)) {
        size_t n = heap.size(h);
        copy = heap.alloc(n);
        if (copy) {
          if (n) std::memcpy(heap.data(copy), heap.data(h), n);
          // String arrays also copy every string their elements name.
          if (d.typeCode() == FT_STRING) copyStrings(heap, heap.data(copy), n);
        }
      }
      storeU32(inst.data + cursor, copy);
    }
    cursor += 4;
    return 0;
  }
  uint32_t next = fieldAdvance(rt, inst, desc, cursor);
  if (d.typeCode() == FT_STRING && cursor < inst.size) {
    uint32_t end = next < inst.size ? next : inst.size;
    copyStrings(heap, inst.data + cursor, end - cursor);
  }
  cursor = next;
  return 0;
}

}  // namespace

void structClone(const ReportTarget& rt, const StructInstance& src, StructInstance& dst) {
  dst.desc = src.desc;
  dst.heap = src.heap;
  // A growable destination takes the source's size; a fixed one copies up to its own size and
  // zero-fills the rest, dropping any source bytes beyond it.
  if (dst.store) {
    dst.store->assign(src.data, src.data + src.size);
    dst.data = dst.store->data();
    dst.size = src.size;
  } else {
    uint32_t n = src.size < dst.size ? src.size : dst.size;
    if (n) std::memcpy(dst.data, src.data, n);
    if (dst.size > n) std::memset(dst.data + n, 0, dst.size - n);
  }
  if (!dst.desc || !dst.heap) return;
  uint32_t cursor = 0;
  // The walk runs over the destination, replacing each handle it reaches with a copy so those
  // fields no longer name the source's blocks.
  structWalk(rt, dst, nullptr, cloneField, dst.desc->fieldCount(), dst.desc->firstDescriptor(), cursor, 0);
}

}  // namespace mw
