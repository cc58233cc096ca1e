// The numbered resource store: data files, index files and the status file in the mag directory,
// the lookup of a resource, the storing of a resource arriving in chunks, and the start-up check.
//
// Every number in these files is big-endian. Every file starts with an 8-byte header:
//   0  u16 magic: 0x644D "dM" data, 0x694D "iM" index, 0x734D "sM" status
//   2  u16 format version, 19
//   4  u16 flags: architecture mask (low bits); 0x1000 file still being created;
//          0x2000 (status file only) an update is in progress
//   6  u16 data files: record descriptors in use (0 to 64); others 0
// Status file (12 bytes): header, then u32 resource level at 8.
// Index file (2056 bytes): header, then 256 slots of 8 bytes, slot n for numbers with low byte n:
//   0 u16 data file number (0x3FFF empty)   2 u16 record index (0xFFFF empty)   4 u32 version
// Data file (at least 1032 bytes): header, 64 descriptors of 16 bytes at 8, then the records:
//   0 u32 id (0x10000000 set: incomplete; 0xFFFFFFFF unused)   4 u32 version (1: interrupted)
//   8 u32 offset of the start marker (0xFFFFFFFF none)         12 u32 data bytes stored
// A record is "sM", the data bytes, "eM".
//
// Sync policy (what keeps the store sound across a power loss, not only a crash):
//  1. The status file's update-in-progress flag is made durable (fdatasync) before any descriptor,
//     slot or record byte of a resource is changed, so that a store whose changes reached the disk
//     is always scanned and repaired by the next rm_check.
//  2. On the last chunk, the data file is made durable before the descriptor that clears the
//     incomplete bit is written: a descriptor never says "complete" over bytes still in flight.
//  3. The data and index files are made durable again before the level is written (which clears
//     the flag), so a clean status file never covers changes that could still be lost.
//  4. rm_check makes its repairs durable before it clears the flag; new files get their directory
//     entry synced by the file layer.
//  5. A new data or index file (and the status file) is made durable before its header drops the
//     "being created" flag. A file found with that flag, or with a header of zeros (its first write
//     lost), never held a record and is deleted.
// That is four syncs per resource, independent of its size: a large update pays almost nothing
// over plain writes, a flood of tiny resources pays per resource (see bench/store).
// Headers, slots and descriptors are written with one call each and never cross a 4096-byte page
// (all lie in the first page of their file), so a crash cannot tear them; record data can be torn,
// and is covered by the incomplete mark.
//
// The login's update can instead run as one batch (rm_begin_batch ... rm_end_batch), which syncs a
// few times per batch instead of four times per resource; resource_batch.cpp explains its order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "store/file_cache.h"
#include "store/resource_types.h"

namespace mw {

class Log;

constexpr uint16_t RM_DATA_MAGIC = 0x644D;
constexpr uint16_t RM_INDEX_MAGIC = 0x694D;
constexpr uint16_t RM_STATUS_MAGIC = 0x734D;
constexpr uint16_t RM_FORMAT_VERSION = 19;
constexpr uint16_t RM_FLAG_CREATING = 0x1000;
constexpr uint16_t RM_FLAG_UPDATING = 0x2000;
constexpr uint16_t RM_RECORD_START = 0x734D;
constexpr uint16_t RM_RECORD_END = 0x654D;
constexpr uint32_t RM_ID_INCOMPLETE = 0x10000000;
constexpr uint32_t RM_ID_UNUSED = 0xFFFFFFFF;
constexpr uint32_t RM_OFFSET_NONE = 0xFFFFFFFF;
constexpr uint16_t RM_SLOT_EMPTY_FILE = 0x3FFF;
constexpr uint16_t RM_SLOT_EMPTY_RECORD = 0xFFFF;
constexpr int RM_RECORDS_PER_FILE = 64;
constexpr uint32_t RM_MAX_DATA_FILES = 16382;
constexpr uint32_t RM_MAX_STORED_TYPE = 254;
constexpr uint32_t RM_HEADER_SIZE = 8;
constexpr uint32_t RM_STATUS_FILE_SIZE = 12;
constexpr uint32_t RM_INDEX_FILE_SIZE = 2056;
constexpr uint32_t RM_DATA_FILE_MIN_SIZE = 1032;
constexpr uint32_t RM_FULL_SIZE_MIDDLE = 0xFFFFFFFF;
// Inside a batch, the store makes its writes durable once this many resource bytes have arrived
// since the last time, or once this many finished resources wait for their descriptors.
constexpr uint32_t RM_BATCH_SYNC_BYTES = 4u << 20;
constexpr uint32_t RM_BATCH_MAX_PENDING = 1024;

struct RmFileHeader {
  uint16_t magic = 0;
  uint16_t version = 0;
  uint16_t flags = 0;
  uint16_t count = 0;
};

struct RmIndexSlot {
  uint16_t fileNumber = RM_SLOT_EMPTY_FILE;
  uint16_t recordIndex = RM_SLOT_EMPTY_RECORD;
  uint32_t version = 0;
  bool empty() const { return fileNumber == RM_SLOT_EMPTY_FILE; }
};

struct RmDescriptor {
  uint32_t id = RM_ID_UNUSED;
  uint32_t version = 0;
  uint32_t offset = RM_OFFSET_NONE;
  uint32_t size = 0;
};

// Letter and header mask of an architecture code; false for a code outside 0 to 3.
bool rmArchInfo(int arch, char* letter, uint16_t* mask);
std::string rmDataFileName(int arch, uint32_t type, uint32_t fileNumber);
std::string rmIndexFileName(int arch, uint32_t type, uint32_t number);
std::string rmStatusFileName(int arch);

// One stored resource as the store tool lists it.
struct RmListEntry {
  ResourceId id = 0;
  uint32_t version = 0;
  uint32_t size = 0;
};

// The file layer and the store files of one client.
class ResourceFiles {
 public:
  explicit ResourceFiles(Log* log = nullptr);
  // An open batch is abandoned (rm_abandon_batch): the store stays marked for the next check.
  ~ResourceFiles();
  ResourceFiles(const ResourceFiles&) = delete;
  ResourceFiles& operator=(const ResourceFiles&) = delete;

  RmFileCache& cache() { return cache_; }
  Log* log() const { return log_; }

  int rm_locate(ResourceLocation* out, ResourceRef* ref, int arch);
  int rm_open_data_file(RmFile* out, uint16_t type, uint16_t fileNumber, int arch);
  int rm_store_chunk(ResourceId id, uint32_t version, const void* data, uint32_t dataSize, uint32_t fullSize);
  int rm_check(uint32_t* level, std::string* message, int arch);
  int rm_status_read(uint32_t* level, int arch);
  int rm_status_set_updating(int arch);
  int rm_status_write_level(int arch, uint32_t level);

  // One update as a batch. While it is open, rm_store_chunk keeps the status file's update flag
  // set and defers its syncs; the store reads as if every chunk were in place. `syncEveryBytes`
  // bounds the resource bytes written between two syncs (RM_BATCH_SYNC_BYTES unless a test wants
  // smaller steps). 0, or 9 when a batch is already open.
  int rm_begin_batch(uint32_t syncEveryBytes = RM_BATCH_SYNC_BYTES);
  // Makes the batch durable and writes the level of its last resource (which clears the flag).
  // 0; 9 when no batch is open; the error that ended the batch early, once, when one did; or the
  // error of the final sync, in which case the flag stays set.
  int rm_end_batch();
  // Ends an open batch without completing it: what is finished is written out (best effort) and
  // the update flag stays set, so the next start checks the store. Harmless without a batch.
  void rm_abandon_batch();
  bool inBatch() const { return batch_.active; }

  // Every resource whose current version can be read, in ascending id order, through rm_locate.
  int listResources(int arch, const std::function<void(const RmListEntry&)>& visit);

 private:
  int readHeader(RmFile f, RmFileHeader* h);
  int writeHeader(RmFile f, const RmFileHeader& h);
  int readSlot(RmFile f, uint32_t n, RmIndexSlot* s);
  int writeSlot(RmFile f, uint32_t n, const RmIndexSlot& s);
  int readDescriptor(RmFile f, uint32_t i, RmDescriptor* d);
  int writeDescriptor(RmFile f, uint32_t i, const RmDescriptor& d);
  int writeSplit(RmFile f, uint32_t offset, const void* data, uint32_t size);

  int openIndexForRead(RmFile* out, ResourceId id, int arch);
  int openDataForSlot(RmFile* out, uint32_t type, uint32_t fileNumber, int arch);
  // Opens a data or index file for reading after checking its size, magic, version and creation
  // flag; a leftover of an interrupted creation is deleted and reported as not found.
  int openStoreFile(RmFile* out, const std::string& name, uint16_t magic, bool (*sizeOk)(uint32_t));
  int createDataFile(RmFile* out, uint32_t type, uint32_t fileNumber, int arch);
  int createIndexFile(RmFile* out, ResourceId id, int arch);
  // Creates a data or index file: the header marked "being created", the initial body, a sync,
  // then the header without the mark. A failed creation leaves no file behind.
  int createStoreFile(RmFile* out, const std::string& name, uint16_t magic, const std::vector<uint8_t>& body, int arch);
  int allocateDescriptor(ResourceId id, uint32_t version, int arch, RmIndexSlot* slot, RmDescriptor* d);
  int storeChunk(ResourceId id, uint32_t version, const uint8_t* data, uint32_t dataSize, uint32_t fullSize);
  int checkScan(int arch, std::string* message, uint32_t* highest, uint32_t* lowestIncomplete,
                uint32_t* incomplete);

  // The slot and descriptor accessors of the storing and lookup paths: inside a batch they see, and
  // keep, the slots and finished descriptors that are not written yet.
  int readSlotOf(RmFile f, uint32_t n, RmIndexSlot* s);
  int putSlot(RmFile f, uint32_t n, const RmIndexSlot& s);
  int readDescriptorOf(RmFile f, uint32_t i, RmDescriptor* d);
  int putDescriptor(RmFile f, uint32_t i, const RmDescriptor& d);
  // Queues the descriptor that marks a record complete (inside a batch).
  void finishRecord(RmFile f, uint32_t i, const RmDescriptor& d, uint32_t version);
  // Writes out what the batch holds back, in the order resource_batch.cpp gives.
  int flushBatch();
  // Ends the batch after an error: flag left set, the code kept for rm_end_batch.
  void abortBatch(int code);

  Log* log_;
  RmFileCache cache_;
  // The resource whose chunks are arriving: later chunks must belong to it and stay within the
  // space its first chunk reserved, so that a wrong size from the server never overwrites the
  // record after it.
  struct Transfer {
    bool active = false;
    ResourceId id = 0;
    uint32_t fullSize = 0;
  } transfer_;
  // Set when a record of this run was left incomplete (a failed or abandoned transfer). Until the
  // next rm_check, level writes keep the update flag set, so that the next start scans the store
  // and repairs that record instead of trusting a level that claims it.
  bool leftIncomplete_ = false;
  bool touchedStore_ = false;  // the current call has begun changing descriptors or slots
  int writeLevel(int arch, uint32_t level);

  using FileSlot = std::pair<std::string, uint32_t>;  // a file name and a slot or record index
  struct Finished {
    FileSlot where;
    RmDescriptor d;
    uint32_t version = 0;
  };
  struct Batch {
    bool active = false;
    bool flagSet = false;       // the update flag has been set (and synced) for this batch
    bool haveLevel = false;
    uint32_t level = 0;         // the level the batch writes at its end
    uint32_t syncEveryBytes = RM_BATCH_SYNC_BYTES;
    uint64_t bytesSinceSync = 0;
    std::map<FileSlot, RmIndexSlot> pendingSlots;  // index slots not written yet (not "slots": Qt defines that word)
    std::vector<Finished> finished;         // complete descriptors not written yet, in arrival order
    std::set<FileSlot> finishedAt;          // where they go
    std::map<uint32_t, uint32_t> fullBelow;  // per type: the data files below this number are full
    uint64_t deletesSeen = 0;                // the file layer's delete count fullBelow relies on
  } batch_;
  int batchEndError_ = RM_OK;  // the error that ended the last batch early, for rm_end_batch
};

// Holds a batch for one scope: begun on construction, abandoned on destruction unless finish()
// ended it.
class ResourceBatch {
 public:
  explicit ResourceBatch(ResourceFiles& files, uint32_t syncEveryBytes = RM_BATCH_SYNC_BYTES)
      : files_(files), result_(files.rm_begin_batch(syncEveryBytes)) {}
  ~ResourceBatch() {
    if (result_ == RM_OK && !done_) files_.rm_abandon_batch();
  }
  ResourceBatch(const ResourceBatch&) = delete;
  ResourceBatch& operator=(const ResourceBatch&) = delete;

  // The result of rm_begin_batch.
  int result() const { return result_; }
  // rm_end_batch once; 9 when the batch never began or was already finished.
  int finish() {
    if (result_ != RM_OK || done_) return RM_ERR_ILLEGAL_PARAMETER;
    done_ = true;
    return files_.rm_end_batch();
  }

 private:
  ResourceFiles& files_;
  int result_;
  bool done_ = false;
};

}  // namespace mw
