// Batched updates: one login's resource update stored with a few syncs per batch instead of four
// per resource.
//
// What must hold after a kill or a power loss at any moment of a batch: the next rm_check repairs
// the store without finding it corrupt, every lookup then gives the new bytes, the old bytes, or
// "missing"/"too old" -- never wrong bytes -- and the level it computes is below the version of
// every resource of the batch that is not stored completely, so the server sends those again.
//
// Model. A kill loses nothing that was written. A power loss keeps everything a sync made durable;
// of what was written to a file after its last sync, any part may be lost, except that a 4096-byte
// page reaches the disk as a whole, as it was at some moment (a prefix of the writes to it). The
// header, the descriptors and the slots of a store file all lie in its first page; record data in
// later pages has no order against them without a sync.
//
// Order. A batch keeps the status file's update flag set from its first change to its end; the
// flag is synced before anything else is written (so a start after any crash scans the store).
// A data or index file made inside the batch is not synced on creation, nor is the directory: its
// header and initial body share its first page, it holds nothing complete before step 1 below
// syncs it and the directory, and a leftover found short, blank or still marked "being created"
// is deleted by the next start.
// For each resource:
//   a. its descriptor is written as incomplete right away (with the data file's in-use count in the
//      same page); its data, markers and growth of the file follow;
//   b. its index slot is NOT written; it is kept in batch_.slots;
//   c. when it ends, the complete descriptor is NOT written either; it is kept in
//      batch_.finished, and the level becomes its version.
//   d. Only when its new bytes go over its old record (a rewrite that fits the old place) the data
//      file is synced between the incomplete descriptor and the data: the old complete descriptor
//      must never stand on disk over half-new bytes.
// Every RM_BATCH_SYNC_BYTES of resource data, every RM_BATCH_MAX_PENDING finished resources, and at
// the end, flushBatch:
//   1. syncs the directory (when a file was made) and every data file written so far: all data,
//      end markers and incomplete descriptors (a new index file needs no sync yet: all of it shares
//      the page its slots go to);
//   2. writes the kept slots;
//   3. syncs again: the slots (and the headers of new index files) are durable;
//   4. writes the kept complete descriptors in the order their resources arrived, and before the
//      first descriptor of a higher version syncs the files that got the lower ones, unless all of
//      them and the next lie in one data file (one page: written in order).
// At the end a last sync makes step 4 durable, and only then is the level written, which clears
// the flag. The syncs of step 4 are the price of a right level after a power loss: none when the
// resources of each type arrive together, one per change of data file when types alternate.
//
// Why that is enough (versions arrive in ascending order, as the server sends them and as the
// level already assumes):
//   - A complete descriptor on disk means its data and end marker are on disk (1 before 4) and its
//     slot, naming this file, record and version, is too (3 before 4): rm_check accepts it and a
//     lookup reads the new bytes.
//   - A new slot on disk means its descriptor is on disk at least as incomplete (1 before 2), so
//     rm_check never meets the old complete descriptor beside a slot of another version; it turns
//     the incomplete one into an interrupted record (version 1) and rewrites the slot.
//   - Until its slot is written, a resource's old slot and old descriptor stay as they were, or the
//     descriptor is incomplete; the old bytes are untouched unless 'd' made the incomplete mark
//     durable first. A lookup gives the old bytes or "too old".
//   - The complete descriptors on disk are those of every version up to some v, possibly with some
//     of version v missing (4 keeps the version order across files; the page keeps it inside one).
//     Every other resource of the batch is on disk as incomplete or not at all, with a version of
//     at least v: rm_check's level (the highest complete version, less one when an incomplete one
//     is not above it) is therefore below every resource that must come again.
//   - The flag is cleared only after the last sync, so a clean status file never covers a change
//     that could still be lost; an error or an abandoned batch leaves it set.
// Inside the running client the kept slots and descriptors are read through (readSlotOf,
// readDescriptorOf), so the store answers as if every chunk had been written through.
// crash_safety_test kills a batch at every write, and builds every disk this model allows after a
// power loss at every point of one, and checks both.
#include <set>
#include <string_view>

#include "store/resource_files.h"

namespace mw {

int ResourceFiles::rm_begin_batch(uint32_t syncEveryBytes) {
  if (batch_.active) return RM_ERR_ILLEGAL_PARAMETER;
  batch_ = Batch{};
  batch_.active = true;
  batch_.syncEveryBytes = syncEveryBytes ? syncEveryBytes : RM_BATCH_SYNC_BYTES;
  batch_.deletesSeen = cache_.deleteCount();
  cache_.setDeferDirectorySync(true);
  batchEndError_ = RM_OK;
  return RM_OK;
}

int ResourceFiles::rm_end_batch() {
  if (!batch_.active) {
    int e = batchEndError_;
    batchEndError_ = RM_OK;
    return e != RM_OK ? e : RM_ERR_ILLEGAL_PARAMETER;
  }
  int r = flushBatch();
  if (r == RM_OK) r = cache_.rm_sync_dirty();
  if (r != RM_OK) {
    abortBatch(r);
    batchEndError_ = RM_OK;  // reported now
    return r;
  }
  const bool haveLevel = batch_.haveLevel;
  const uint32_t level = batch_.level;
  batch_ = Batch{};
  cache_.setDeferDirectorySync(false);
  // A resource still arriving stays incomplete: the flag must outlive this level write.
  if (transfer_.active) leftIncomplete_ = true;
  if (haveLevel) writeLevel(ClientArch, level);  // its result is not checked, as after every resource
  return RM_OK;
}

void ResourceFiles::rm_abandon_batch() {
  if (!batch_.active) return;
  abortBatch(RM_OK);
}

void ResourceFiles::abortBatch(int code) {
  if (!batch_.active) return;
  // What is finished is worth keeping: the next check finds it complete instead of sending it
  // again. A failure here changes nothing; the flag stays set either way.
  flushBatch();
  if (batch_.flagSet) leftIncomplete_ = true;  // no level written in this run may clear the flag
  batch_ = Batch{};
  cache_.setDeferDirectorySync(false);
  batchEndError_ = code;
}

int ResourceFiles::readSlotOf(RmFile f, uint32_t n, RmIndexSlot* s) {
  if (!batch_.pendingSlots.empty()) {
    auto it = batch_.pendingSlots.find(FileSlot{cache_.nameOf(f), n & 0xFF});
    if (it != batch_.pendingSlots.end()) {
      *s = it->second;
      return RM_OK;
    }
  }
  return readSlot(f, n, s);
}

int ResourceFiles::putSlot(RmFile f, uint32_t n, const RmIndexSlot& s) {
  if (!batch_.active) return writeSlot(f, n, s);
  batch_.pendingSlots[FileSlot{cache_.nameOf(f), n & 0xFF}] = s;
  return RM_OK;
}

int ResourceFiles::readDescriptorOf(RmFile f, uint32_t i, RmDescriptor* d) {
  FileSlot key{cache_.nameOf(f), i};
  if (batch_.finishedAt.count(key)) {
    // The latest entry wins; an entry replaced by a later write is dropped from the list.
    for (auto it = batch_.finished.rbegin(); it != batch_.finished.rend(); ++it) {
      if (it->where == key) {
        *d = it->d;
        return RM_OK;
      }
    }
  }
  return readDescriptor(f, i, d);
}

int ResourceFiles::putDescriptor(RmFile f, uint32_t i, const RmDescriptor& d) {
  FileSlot key{cache_.nameOf(f), i};
  if (batch_.finishedAt.erase(key)) {
    // The record is being written again within the batch: its earlier end must not be replayed
    // over the new descriptor.
    std::erase_if(batch_.finished, [&](const Finished& fin) { return fin.where == key; });
  }
  return writeDescriptor(f, i, d);
}

void ResourceFiles::finishRecord(RmFile f, uint32_t i, const RmDescriptor& d, uint32_t version) {
  FileSlot key{cache_.nameOf(f), i};
  batch_.finishedAt.insert(key);
  batch_.finished.push_back(Finished{std::move(key), d, version});
}

int ResourceFiles::flushBatch() {
  if (!batch_.active) return RM_OK;
  // 1. Data, markers and incomplete descriptors are durable.
  int r = cache_.rm_sync_dirty([](std::string_view name) { return !name.ends_with(".idx"); });
  if (r != RM_OK) return r;
  // 2. The slots.
  for (const auto& [where, slot] : batch_.pendingSlots) {
    RmFile f;
    r = cache_.rm_file_open(&f, where.first, false, RM_MAG_DIR);
    if (r != RM_OK) return r;
    r = writeSlot(f, where.second, slot);
    cache_.rm_file_close(f);
    if (r != RM_OK) return r;
  }
  batch_.pendingSlots.clear();
  // 3. The slots are durable.
  r = cache_.rm_sync_dirty();
  if (r != RM_OK) return r;
  // 4. The complete descriptors, in arrival order, a version never durable before a lower one.
  std::set<std::string> unsynced;
  uint32_t groupVersion = 0;
  for (const Finished& fin : batch_.finished) {
    if (!unsynced.empty() && fin.version != groupVersion &&
        !(unsynced.size() == 1 && *unsynced.begin() == fin.where.first)) {
      for (const std::string& name : unsynced) {
        RmFile f;
        r = cache_.rm_file_open(&f, name, false, RM_MAG_DIR);
        if (r == RM_OK) {
          r = cache_.rm_file_sync(f);
          cache_.rm_file_close(f);
        }
        if (r != RM_OK) return r;
      }
      unsynced.clear();
    }
    groupVersion = fin.version;
    RmFile f;
    r = cache_.rm_file_open(&f, fin.where.first, false, RM_MAG_DIR);
    if (r != RM_OK) return r;
    r = writeDescriptor(f, fin.where.second, fin.d);
    cache_.rm_file_close(f);
    if (r != RM_OK) return r;
    unsynced.insert(fin.where.first);
  }
  batch_.finished.clear();
  batch_.finishedAt.clear();
  batch_.bytesSinceSync = 0;
  return RM_OK;
}

}  // namespace mw
