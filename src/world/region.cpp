/*
 * Turns region notices into object records and keeps them in the banded object list.
 * regionNewContents moves the current list aside as the previous one. regionHereIs then reads the
 * header, decompresses and unpacks the contents vector, and frees the previous objects, keeping
 * images the entering objects share. enterObjects inserts the new objects, fills container slots
 * from each child's x and finally runs scripts, which may change the list. Flag waiters are 8-byte
 * records in the region's own heap, named by a handle in each object; setObjectFlags wakes them
 * through the script host.
 */
#include "world/region.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/bytes.h"
#include "core/compress.h"
#include "core/log.h"
#include "script/script_host.h"
#include "wire/message.h"
#include "wire/struct.h"
#include "world/classes.h"
#include "world/dispatch.h"

namespace mw {

namespace {

// Size of one flag waiter record: u16 awaited bits, u16 zero, u32 thread id.
constexpr uint32_t WAITER_RECORD = 8;

// Ends at the first NUL or after n bytes, so a 32-byte name with no NUL gives all 32 characters.
std::string fixedText(const uint8_t* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
}

// State shared with checkHeaderField during one structWalk: the header's byte length and whether
// it has stayed free of owned blocks.
struct HeaderCheck {
  uint32_t headerEnd = 0;
  bool plain = true;
};

// The client writes header fields (display and waiter handles, flags, balloon colour, slots) in
// place. That is only sound when no string, array block, switch selector or array count lies
// there: the record is later freed field by field, and a write there would lose or misname a
// block.
int checkHeaderField(const ReportTarget& rt, void* context, int, StructInstance& inst, uint16_t desc,
                     uint32_t& cursor) {
  // cursor is the byte offset of this field within the record; fieldAdvance moves it past the
  // field.
  auto* check = static_cast<HeaderCheck*>(context);
  const FieldDescriptor d = inst.desc->descriptor(desc);
  // A string, dynamic array or switch starting before headerEnd fails the check, and the callback
  // returns 1.
  if (cursor < check->headerEnd && (d.typeCode() == FT_STRING || d.isDynamic() || d.isSwitch())) {
    check->plain = false;
    return 1;
  }
  // The count of a dynamic array is named by the negated descriptor count; if that count field
  // lies inside the header, the check fails too, even when the array itself lies beyond it.
  if (d.isDynamic()) {
    FieldAddress count;
    StructInstance probe = inst;
    if (lookupField(ReportTarget(), probe, inst.desc->nameAt(uint16_t(-d.count)), count) == 0 &&
        count.offset < check->headerEnd) {
      check->plain = false;
      return 1;
    }
  }
  cursor = fieldAdvance(rt, inst, desc, cursor);
  return 0;
}

// Walks every top-level field of a freshly unpacked record and returns false when any field from
// the header rules above lies inside the first headerEnd bytes.
bool headerIsPlain(const Cutesi* desc, StructHeap& heap, std::vector<uint8_t>& block, uint32_t headerEnd) {
  HeaderCheck check;
  check.headerEnd = headerEnd;
  StructInstance inst = StructInstance::growable(desc, &heap, block);
  uint32_t cursor = 0;
  structWalk(ReportTarget(), inst, &check, checkHeaderField, desc->fieldCount(), desc->firstDescriptor(), cursor, 0);
  return check.plain;
}

}  // namespace

// ---- RegionObject ----

RegionObject::~RegionObject() {
  // A record without a description, heap or bytes names no strings or arrays, so nothing is freed.
  if (!heap || !desc || block.empty()) return;
  StructInstance inst = StructInstance::growable(desc, heap, block);
  structFree(ReportTarget(), inst, true);
}

// Reads and writes past the block end are ignored: at = size - 1 gives 0 for u16 because at + 2
// exceeds the size.
uint16_t RegionObject::u16(uint32_t at) const {
  return size_t(at) + 2 <= block.size() ? loadU16(block.data() + at) : 0;
}
uint32_t RegionObject::u32(uint32_t at) const {
  return size_t(at) + 4 <= block.size() ? loadU32(block.data() + at) : 0;
}
void RegionObject::setU16(uint32_t at, uint16_t v) {
  if (size_t(at) + 2 <= block.size()) storeU16(block.data() + at, v);
}
void RegionObject::setU32(uint32_t at, uint32_t v) {
  if (size_t(at) + 4 <= block.size()) storeU32(block.data() + at, v);
}

std::string RegionObject::name() const {
  if (block.size() < OBJ_NAME + OBJ_NAME_SIZE) return {};
  return fixedText(block.data() + OBJ_NAME, OBJ_NAME_SIZE);
}

uint16_t RegionObject::slot(int index) const {
  // An index outside 0 .. slotCount-1 reads as SLOT_EMPTY instead of touching the block.
  if (index < 0 || index >= slotCount) return SLOT_EMPTY;
  return u16(OBJ_CONTENTS + 2 * uint32_t(index));
}

void RegionObject::setSlot(int index, uint16_t noid) {
  if (index < 0 || index >= slotCount) return;
  setU16(OBJ_CONTENTS + 2 * uint32_t(index), noid);
}

// ---- ObjectList ----

ObjectList& ObjectList::operator=(ObjectList&& o) noexcept {
  if (this == &o) return *this;
  // Element iterators survive a list move; the end iterator does not.
  const bool bgNull = o.bg_ == o.items_.end();
  const bool invNull = o.inv_ == o.items_.end();
  iterator bg = o.bg_, inv = o.inv_;
  items_ = std::move(o.items_);
  bg_ = bgNull ? items_.end() : bg;
  inv_ = invNull ? items_.end() : inv;
  // Leaves the source empty with both markers at its own end, so it is a valid empty list.
  o.items_.clear();
  o.bg_ = o.inv_ = o.items_.end();
  return *this;
}

ObjectList::iterator ObjectList::sortedInsert(iterator from, iterator stop, ObjectPtr p, bool byZ) {
  // Both bands run from the highest key down; the loop stops at the first element with a smaller
  // key or an equal key and smaller noid. Example: y keys 9, 5(noid 4), 3 and a new y 5 noid 7 go
  // in before the noid 4 element.
  const int key = byZ ? p->z() : p->y();
  const uint16_t noid = p->noid();
  iterator it = from;
  for (; it != stop; ++it) {
    const int k = byZ ? (*it)->z() : (*it)->y();
    if (k < key || (k == key && (*it)->noid() < noid)) break;
  }
  return items_.insert(it, std::move(p));
}

RegionObject* ObjectList::insert(ObjectPtr p) {
  if (!p) return nullptr;
  RegionObject* o = p.get();
  const uint32_t df = o->displayFlags();
  // Invisible objects are appended in arrival order; the marker is set only by the first one.
  if (df & DISPLAY_INVISIBLE) {
    iterator it = items_.insert(items_.end(), std::move(p));
    if (inv_ == items_.end()) inv_ = it;
  } else if (df & DISPLAY_BACKGROUND) {
    // Background insert searches only between bg_ and inv_; if the new element lands right before
    // the old head, it becomes the band's new head.
    if (bg_ != items_.end()) {
      iterator old = bg_;
      iterator it = sortedInsert(bg_, inv_, std::move(p), true);
      if (std::next(it) == old) bg_ = it;
    } else {
      // First background element: it goes just before the invisible band (or at the end) and
      // becomes the marker.
      bg_ = items_.insert(inv_, std::move(p));
    }
  } else {
    // Foreground elements are sorted only up to the first background or invisible element, so they
    // never cross into another band.
    iterator stop = bg_ != items_.end() ? bg_ : inv_;
    sortedInsert(items_.begin(), stop, std::move(p), false);
  }
  return o;
}

ObjectPtr ObjectList::unlink(const RegionObject* o) {
  for (iterator it = items_.begin(); it != items_.end(); ++it) {
    if (it->get() != o) continue;
    iterator next = std::next(it);
    // Removing the background head moves bg_ to the next element, unless that is the invisible
    // head, which means the background band is now empty.
    if (it == bg_) bg_ = next == inv_ ? items_.end() : next;
    if (it == inv_) inv_ = next;
    ObjectPtr p = std::move(*it);
    items_.erase(it);
    return p;
  }
  return nullptr;
}

// inBackground is true only for a match between the background marker and the invisible marker; a
// miss reports false.
RegionObject* ObjectList::find(uint16_t noid, bool* inBackground) const {
  bool background = false;
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it == bg_) background = true;
    if (it == inv_) background = false;
    if ((*it)->noid() == noid) {
      if (inBackground) *inBackground = background;
      return it->get();
    }
  }
  if (inBackground) *inBackground = false;
  return nullptr;
}

RegionObject* ObjectList::findSerial(uint64_t serial) const {
  for (const auto& p : items_)
    if (p->serial == serial) return p.get();
  return nullptr;
}

ObjectList::Items ObjectList::takeAll() {
  // Ownership of every element leaves with the returned list; the markers are reset so the empty
  // list stays consistent.
  Items all = std::move(items_);
  items_.clear();
  bg_ = inv_ = items_.end();
  return all;
}

// ---- the header ----

bool readRegionHeader(const uint8_t* data, size_t size, RegionHeader& out) {
  ByteReader r(data, size);
  // Layout: three 32-byte names at 0, 32 and 64, then from 96 four big-endian u16 fields and two
  // u32 fields, ending at 96 + 8 + 8 = 112.
  if (!r.need(REGION_HEADER_SIZE)) return false;
  out.helper = fixedText(data, 32);
  out.guide = fixedText(data + 32, 32);
  out.wizard = fixedText(data + 64, 32);
  r.seek(96);
  out.avatarNoid = r.u16be();
  out.userFlags = r.u16be();
  out.permLevel = r.u16be();
  out.paletteId = r.u16be();
  out.permFlags = r.u32be();
  out.contentsLength = r.u32be();
  // The announced contents length may not exceed the bytes after the 112-byte header; for a
  // 200-byte notice that allows at most 88.
  if (!r.ok() || out.contentsLength > r.remaining()) return false;
  out.contents = data + REGION_HEADER_SIZE;
  return true;
}

// ---- Region ----

Region::Region(Log& log, Dispatcher& dispatcher, MessageLayer& messages, StructHeap& heap, ClassTable& classes)
    : log_(log), dispatcher_(dispatcher), messages_(messages), heap_(heap), classes_(classes) {}

// Frees both lists' objects, with their strings and flag waiters, before the members go.
Region::~Region() { clear(); }

void Region::releaseMessage(Message* m) { rmMessageRelease(&messages_, m); }

void Region::runScript(const std::string& text) {
  if (host_) host_->runScript(text, false, nullptr);
}

// The record begins with its big-endian class number; an unknown class is logged and the object is
// rejected.
ObjectPtr Region::unpackObject(const uint8_t* bytes, size_t size) {
  ByteReader r(bytes, size);
  const uint16_t cls = r.u16be();
  ClassEntry* c = r.ok() ? classes_.findClass(cls) : nullptr;
  if (r.ok() && !c) log_.logMasked(LOG_UNPACK | LOG_WARN, "Error Resource not found %hd...\n", int16_t(cls));
  std::vector<uint8_t> block;
  bool ok = c && c->instanceInfo &&
            recvStruct(ReportTarget(&log_), c->instanceInfo, bytes, size, heap_, block) == 0;
  // Every record must at least hold the common header and its slots: they are read and written
  // at fixed offsets.
  const uint32_t headerEnd = OBJ_CONTENTS + 2u * (c ? c->slotCount() : 0);
  if (ok && (block.size() < headerEnd || !headerIsPlain(c->instanceInfo, heap_, block, headerEnd))) {
    StructInstance inst = StructInstance::growable(c->instanceInfo, &heap_, block);
    structFree(ReportTarget(&log_), inst, true);
    ok = false;
  }
  if (!ok) {
    log_.reportError("Error unpacking object: class %d at %p\n", int(cls), static_cast<const void*>(bytes));
    log_.logMasked(LOG_UNPACK, "failed unpacking c: %hd, sz: %d\n", int16_t(cls), int(size));
    return nullptr;
  }
  auto o = std::make_unique<RegionObject>();
  o->block = std::move(block);
  o->desc = c->instanceInfo;
  o->heap = &heap_;
  o->slotCount = c->slotCount();
  // Serials only grow, so a serial never names two objects, even after the one that had it is
  // freed.
  o->serial = nextSerial_++;
  // The client fills these; whatever came over the wire is no handle of ours.
  o->setU32(OBJ_DISPLAY, 0);
  o->setU32(OBJ_FLAG_WAITERS, 0);
  log_.logMasked(LOG_UNPACK, "unpacked n: %hd, cn: %hd, nm: %s, c: %hd\n", int16_t(o->noid()),
                 int16_t(o->container()), o->name().c_str(), int16_t(o->classNumber()));
  return o;
}

// Each element is a big-endian u16 length followed by that many bytes. A bad object is skipped and
// the loop goes on; a length running past the end stops the loop.
size_t Region::unpackContents(const uint8_t* bytes, size_t size, std::vector<ObjectPtr>& list) {
  ByteReader r(bytes, size);
  size_t added = 0;
  while (r.remaining() > 0) {
    const uint16_t s = r.u16be();
    if (!r.ok() || s > r.remaining()) {
      log_.logMasked(LOG_UNPACK | LOG_WARN, "CV element size larger than size\n");
      break;
    }
    const uint8_t* element = bytes + r.pos();
    r.skip(s);
    if (ObjectPtr o = unpackObject(element, s)) {
      list.push_back(std::move(o));
      ++added;
    }
  }
  return added;
}

RegionObject* Region::findObject(uint16_t noid, bool* inBackground) const {
  return current_.find(noid, inBackground);
}

RegionObject* Region::insertObject(ObjectList& list, ObjectPtr p) {
  RegionObject* o = list.insert(std::move(p));
  // displayChanged sees each inserted object, including each one re-sorted by resortObject.
  if (o && displayChanged) displayChanged(*o);
  return o;
}

void Region::resortObject(ObjectList& list, RegionObject* object) {
  // Unlinking and inserting again puts an object whose y, z or display flags changed into its
  // right band and place.
  if (ObjectPtr p = list.unlink(object)) insertObject(list, std::move(p));
}

bool Region::removeObject(uint16_t noid) {
  RegionObject* o = findObject(noid);
  if (!o) return false;
  freeObject(current_.unlink(o), false);
  return true;
}

void Region::freeObject(ObjectPtr p, bool keepImage) {
  if (!p) return;
  // The image is kept when asked, for the user's avatar, or for an object whose non-zero container
  // is the user's avatar.
  const bool keep = keepImage || p->isAvatar() || (avatarKnown() && p->container() == uint16_t(playerActor) && p->container() != 0);
  if (displayRelease) displayRelease(*p, keep);
  // The waiter list is released before the record's strings are freed, and its handle is zeroed.
  waiters_.release(p->u32(OBJ_FLAG_WAITERS));
  p->setU32(OBJ_FLAG_WAITERS, 0);
  if (p->desc) {
    StructInstance inst = StructInstance::growable(p->desc, &heap_, p->block);
    structFree(ReportTarget(&log_), inst, true);
  }
}

void Region::freeList(ObjectList& list, const std::vector<uint16_t>* sharedImages) {
  for (ObjectPtr& p : list.takeAll()) {
    // An object whose image number an entering object also uses is freed with its image kept.
    bool shared = sharedImages && std::find(sharedImages->begin(), sharedImages->end(), p->imageNumber()) !=
                                      sharedImages->end();
    freeObject(std::move(p), shared);
  }
}

void Region::clear() {
  freeList(current_, nullptr);
  if (previous_) freeList(*previous_, nullptr);
  previous_.reset();
}

void Region::enumerateObjects(const ObjectCallback& callback, bool stopOnTrue) {
  // A snapshot of serials: the callback may remove objects.
  std::vector<uint64_t> serials;
  // Snapshot taken first; each serial is looked up again, so objects removed by an earlier
  // callback are skipped.
  for (const auto& p : current_.items()) serials.push_back(p->serial);
  for (uint64_t s : serials) {
    RegionObject* o = current_.findSerial(s);
    if (!o) continue;
    if (callback(*o) && stopOnTrue) return;
  }
}

RegionObject* Region::objectInSlot(const RegionObject* container, int slot) const {
  if (!container || slot < 0) return nullptr;
  // For slots 0-15 the display's own slot table, when it answers with a noid, is used in place of
  // the record's slots.
  if (displaySlotNoid && slot < 16) {
    int noid = displaySlotNoid(*container, slot);
    if (noid >= 0) return findObject(uint16_t(noid));
  }
  if (container->slotCount == 0 || slot >= container->slotCount) return nullptr;
  // Slots at or past the signed slots-in-use count give null, so a negative count gives null for
  // every slot.
  if (slot >= int16_t(container->u16(OBJ_SLOTS_IN_USE))) return nullptr;
  if (imageContentsSlot && !imageContentsSlot(*container, slot)) return nullptr;
  uint16_t noid = container->slot(slot);
  return noid == SLOT_EMPTY ? nullptr : findObject(noid);
}

// ---- flags and flag waiters ----

uint16_t Region::objectFlags(uint16_t noid) const {
  const RegionObject* o = findObject(noid);
  // Only the 16 state bits are returned; the hold and wait bits 30 and 31 are left out.
  return o ? uint16_t(o->flags() & 0xFFFF) : 0;
}

void Region::addFlagWaiter(uint16_t noid, uint16_t bits, uint32_t threadId) {
  RegionObject* o = findObject(noid);
  if (!o) return;
  uint32_t h = o->u32(OBJ_FLAG_WAITERS);
  // An object without a list gets an 8-byte block; otherwise the block grows by 8 and the record
  // goes at its old end, e.g. 16 bytes become 24 with the record at 16. When alloc or resize
  // fails, no waiter is added.
  size_t used = waiters_.size(h);
  if (!waiters_.valid(h)) {
    h = waiters_.alloc(WAITER_RECORD);
    if (!h) return;
    used = 0;
    o->setU32(OBJ_FLAG_WAITERS, h);
  } else if (!waiters_.resize(h, used + WAITER_RECORD)) {
    return;
  }
  uint8_t* rec = waiters_.data(h) + used;
  storeU16(rec, bits);
  storeU16(rec + 2, 0);
  storeU32(rec + 4, threadId);
}

void Region::removeFlagWaiters(uint32_t threadId) {
  auto strip = [&](ObjectList& list) {
    for (auto& p : list.items()) {
      uint32_t h = p->u32(OBJ_FLAG_WAITERS);
      uint8_t* d = waiters_.data(h);
      if (!d) continue;
      // Keeps every record of another thread, packed to the front; a list left empty is released
      // and its handle zeroed, and a list that lost records shrinks to the kept size.
      size_t n = waiters_.size(h) / WAITER_RECORD, kept = 0;
      for (size_t i = 0; i < n; ++i) {
        if (loadU32(d + i * WAITER_RECORD + 4) == threadId) continue;
        std::memmove(d + kept * WAITER_RECORD, d + i * WAITER_RECORD, WAITER_RECORD);
        ++kept;
      }
      if (kept == 0) {
        waiters_.release(h);
        p->setU32(OBJ_FLAG_WAITERS, 0);
      } else if (kept != n) {
        waiters_.resize(h, kept * WAITER_RECORD);
      }
    }
  };
  strip(current_);
  if (previous_) strip(*previous_);
}

size_t Region::flagWaiterCount(const RegionObject* object) const {
  return object ? waiters_.size(object->u32(OBJ_FLAG_WAITERS)) / WAITER_RECORD : 0;
}

void Region::setObjectFlags(RegionObject* object, uint16_t bits) {
  if (!object) return;
  // Bits are only ever ORed in here; none is cleared.
  const uint32_t flags = object->flags() | bits;
  object->setU32(OBJ_FLAGS, flags);
  const uint16_t state = uint16_t(flags & 0xFFFF);
  // Take the satisfied waiters off the object first: a woken thread runs scripts that may change
  // this object's waiters or free the object.
  std::vector<uint32_t> ready;
  uint32_t h = object->u32(OBJ_FLAG_WAITERS);
  if (uint8_t* d = waiters_.data(h)) {
    size_t n = waiters_.size(h) / WAITER_RECORD, kept = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* rec = d + i * WAITER_RECORD;
      const uint16_t want = loadU16(rec);
      // A waiter is ready when all its awaited bits are set: want 0x5 with state 0x7 wakes, with
      // state 0x6 stays.
      if ((state & want) == want) {
        ready.push_back(loadU32(rec + 4));
        continue;
      }
      std::memmove(d + kept * WAITER_RECORD, rec, WAITER_RECORD);
      ++kept;
    }
    if (kept == 0) {
      waiters_.release(h);
      object->setU32(OBJ_FLAG_WAITERS, 0);
    } else if (kept != n) {
      waiters_.resize(h, kept * WAITER_RECORD);
    }
  }
  // Threads are woken in record order, each with the 16-bit state after the OR.
  for (uint32_t thread : ready)
    if (host_) host_->flagsReached(thread, state);
}

// ---- dispatch rules ----

bool Region::objectBusy(uint16_t noid) const {
  const RegionObject* o = findObject(noid);
  return o && (o->flags() & OBJECT_FLAG_HOLD);
}

bool Region::avatarWaiting() const {
  if (!avatarKnown()) return false;
  const RegionObject* o = findObject(uint16_t(playerActor));
  return o && (o->flags() & USER_WAIT_BIT);
}

std::string Region::avatarName() const {
  const RegionObject* o = avatarKnown() ? findObject(uint16_t(playerActor)) : nullptr;
  return o ? o->name() : std::string();
}

// ---- region change ----

void Region::lookUpHorizon() {
  // Set first, so the lookup is tried once even when it fails.
  horizonLooked_ = true;
  ClassEntry* c = classes_.findClass(CLASS_REGION);
  if (c && c->instanceInfo) {
    std::vector<uint8_t> empty;
    // An empty instance of the region class is enough to find the field's offset; it is freed on
    // both paths.
    StructInstance inst = StructInstance::growable(c->instanceInfo, &heap_, empty);
    FieldAddress at;
    if (lookupField(ReportTarget(), inst, "horizon", at) == 0) {
      horizonOffset = at.offset;
      structFree(ReportTarget(), inst, true);
      return;
    }
    structFree(ReportTarget(), inst, true);
  }
  log_.logMasked(LOG_WARN, "No regionHorizonOffset\n");
}

int Region::regionNewContents(Message* m) {
  log_.logMasked(LOG_REGION, "MESSAGE_regionNewCV_notice\n");
  if (regionChangeStarts) regionChangeStarts();
  // The region-change block bit is set before the view and local queue are torn down.
  dispatcher_.setBlockBits(BLOCK_REGION_CHANGE);
  if (setUserState) setUserState(true);
  if (!horizonLooked_) lookUpHorizon();

  // The old objects stay until the next contents arrive, so that images both regions use are not
  // loaded twice.
  if (previous_) freeList(*previous_, nullptr);
  // An older previous list that was still waiting is freed first, so at most one previous list
  // exists.
  previous_.emplace(std::move(current_));
  current_ = ObjectList();
  if (leaveView) leaveView();

  if (QueueHead* local = dispatcher_.local()) {
    while (QueueElement* e = qRemoveFirst(local)) releaseMessage(static_cast<Message*>(e));
  }
  // The reply waiter is not woken: it sleeps, and is killed below with the other sleepers (which
  // ends its reply wait and clears the block bit).
  if (killModalDialog) killModalDialog();
  if (refreshMainWindow) refreshMainWindow();
  if (host_) host_->killAllSleepers();
  // Cleared after the sleepers are killed.
  dispatcher_.clearBlockBits(BLOCK_REPLY_AWAITED);
  releaseMessage(m);
  return 1;
}

int Region::regionHereIs(Message* m) {
  log_.logMasked(LOG_REGION, "MESSAGE_regionHereIs_notice\n");
  if (stopFrameTimer) stopFrameTimer();
  dispatcher_.setBlockBits(BLOCK_REGION_LOADING);
  // Captured before anything is entered; playPendingSound runs only when the current list was
  // empty on arrival.
  const bool wasEmpty = current_.empty();

  RegionHeader hdr;
  std::vector<ObjectPtr> entering;
  const bool headerOk = readRegionHeader(rmMessageGetData(m), rmMessageGetDataSize(m), hdr);
  // A bad header still runs the rest: the previous list is freed, no objects enter, and the block
  // bits are settled.
  if (!headerOk) {
    log_.reportError("Region notice of %u bytes is shorter than its header or contents\n",
                     unsigned(rmMessageGetDataSize(m)));
  } else {
    // 0xFFFF in the header leaves the known avatar and user values as they were.
    if (hdr.avatarNoid != 0xFFFF) {
      playerActor = hdr.avatarNoid;
      const bool flagsChanged = playerFlags != hdr.userFlags;
      playerFlags = hdr.userFlags;
      playerPermLevel = hdr.permLevel;
      playerPermFlags = hdr.permFlags;
      if (flagsChanged && refreshEspNames) refreshEspNames();
      if (playerValuesChanged) playerValuesChanged();
    }
    log_.logMasked(LOG_REGION, "Region paletteID %d\n", int(hdr.paletteId));

    std::vector<uint8_t> plain;
    const uint8_t* cv = hdr.contents;
    size_t cvSize = hdr.contentsLength;
    // The one-shot mark makes this contents vector be used as sent, and clears the mark.
    if (uncompressedOnce) {
      uncompressedOnce = false;
    } else if (cvSize > 0) {
      DecompressResult dr = decompress(std::span<const uint8_t>(cv, cvSize), plain);
      if (dr != DecompressResult::Ok) {
        log_.reportError("Region contents do not decompress (%d)\n", int(dr));
        // A vector that fails to decompress is treated as empty, so no objects are unpacked.
        plain.clear();
      }
      cv = plain.data();
      cvSize = plain.size();
    }
    if (cvSize > 0) unpackContents(cv, cvSize, entering);

    // Palette: ids 1-10 name table entries 0-9, 0 the default palette; 11 and up keep the current.
    if (hdr.paletteId <= PALETTE_COUNT && int(hdr.paletteId) != paletteIndex + 1) {
      paletteIndex = int(hdr.paletteId) - 1;
      if (paletteIndex != PALETTE_NONE && !(paletteLoaded && paletteLoaded(paletteIndex))) paletteIndex = PALETTE_NONE;
      if (applyPalette) applyPalette(paletteIndex);
    }
    helperName = hdr.helper;
    guideName = hdr.guide;
    wizardName = hdr.wizard;
    if (setGuideHelperText) setGuideHelperText(helperName, guideName, wizardName);
  }

  if (previous_) {
    std::vector<uint16_t> images;
    for (const auto& o : entering) images.push_back(o->imageNumber());
    // Freed only now, after unpacking, so images shared with entering objects are kept.
    freeList(*previous_, &images);
    previous_.reset();
  }
  log_.logMasked(LOG_REGION, "Object count to load %d\n", int(entering.size()));

  enterObjects(entering);

  dispatcher_.clearBlockBits(BLOCK_REGION_LOADING);
  // Clears every bit in the 0xFFFF mask, so earlier block bits such as region change are dropped
  // before BLOCK_REGION_LOADED is set.
  dispatcher_.clearBlockBits(0xFFFF);
  dispatcher_.setBlockBits(BLOCK_REGION_LOADED);
  if (enterView) enterView();
  if (wasEmpty && playPendingSound) playPendingSound();
  if (setUserState) setUserState(false);
  if (avatarKnown() && refreshIndicators) refreshIndicators();
  releaseMessage(m);
  return 1;
}

// Three passes: display set-up and insertion, then containment slots, then scripts. Slots are
// filled only after every object is in the list, so children arriving before their container still
// find it.
void Region::enterObjects(std::vector<ObjectPtr>& entering) {
  std::vector<uint64_t> entered;
  entered.reserve(entering.size());
  for (ObjectPtr& p : entering) {
    if (displaySetUp) displaySetUp(*p);
    // Slots from the wire are cleared; the second pass fills them from the children's own x
    // values.
    for (int i = 0; i < p->slotCount; ++i) p->setSlot(i, SLOT_EMPTY);
    RegionObject* o = insertObject(current_, std::move(p));
    entered.push_back(o->serial);
    // The object with noid 0 triggers the locale balloon; snprintf cuts the text to 63 characters.
    if (o->noid() == 0 && balloon) {
      char text[64];
      std::snprintf(text, sizeof text, "Entering Locale: %s", o->name().c_str());
      Balloon b;
      b.text = text;
      b.type = BALLOON_SYSTEM_TYPE;
      b.system = true;
      balloon(b);
    }
    // Every avatar except the user's own is offered to addStranger.
    if (o->isAvatar() && int(o->noid()) != playerActor && addStranger) addStranger(o->name());
    if (drawFrameAndTimers) drawFrameAndTimers();
  }
  entering.clear();

  for (const auto& p : current_.items()) {
    const uint16_t container = p->container();
    // Objects standing in the region (container 0) are in no slot.
    if (container == 0) continue;
    RegionObject* c = findObject(container);
    if (!c) {
      log_.reportError("Cannot find parent noid %d for noid %d\n", int(container), int(p->noid()));
      continue;
    }
    // The slot number comes from the server: a slot the container does not have stays unrecorded.
    if (p->x() < 0 || p->x() >= c->slotCount) {
      log_.reportError("Slot %d of parent noid %d for noid %d does not exist\n", int(p->x()), int(container),
                       int(p->noid()));
      continue;
    }
    // If two children name the same slot, the later one in list order wins.
    c->setSlot(p->x(), p->noid());
  }

  // Scripts run from here on and may remove or move any object: each is looked up again.
  for (uint64_t serial : entered) {
    RegionObject* o = current_.findSerial(serial);
    if (!o) continue;
    const uint16_t noid = o->noid();
    const uint16_t cls = o->classNumber();
    char text[48];
    if (o->isAvatar()) {
      std::snprintf(text, sizeof text, "assignAvatarBalloonColor %d", int(noid));
      runScript(text);
    } else {
      // Non-avatars get the fixed object balloon colour; avatars get theirs from the
      // assignAvatarBalloonColor script.
      o->setU16(OBJ_BALLOON_COLOR, BALLOON_COLOR_OBJECT);
    }
    // initObject runs only for classes that have the MSG_INIT_OBJECT method.
    if (classes_.findMethod(cls, MSG_INIT_OBJECT)) {
      std::snprintf(text, sizeof text, "initObject %d", int(noid));
      runScript(text);
    }
    if (drawFrameAndTimers) drawFrameAndTimers();
  }
}

}  // namespace mw
