#include "store/resource_files.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/bytes.h"
#include "core/log.h"

namespace mw {

namespace {

// Closes a cached file when the scope ends. Close it explicitly before deleting its file: the
// delete frees the cache entry, which another open may then reuse.
class FileGuard {
 public:
  explicit FileGuard(RmFileCache& cache) : cache_(cache) {}
  ~FileGuard() { close(); }
  FileGuard(const FileGuard&) = delete;
  FileGuard& operator=(const FileGuard&) = delete;
  RmFile* out() { return &f_; }
  RmFile get() const { return f_; }
  bool isOpen() const { return f_ != RM_NO_FILE; }
  void close() {
    if (f_ != RM_NO_FILE) cache_.rm_file_close(f_);
    f_ = RM_NO_FILE;
  }

 private:
  RmFileCache& cache_;
  RmFile f_ = RM_NO_FILE;
};

std::string format(const char* fmt, ...) MW_PRINTF(1, 2);
std::string format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

const char kCleanMessage[] = "rm_check: resources clean";

// A header of zeros is a file whose creation never got its first write onto the disk (a power loss
// right after the file was made); like a file still flagged as being created, it holds nothing.
bool blankHeader(const RmFileHeader& h) { return h.magic == 0 && h.version == 0 && h.flags == 0 && h.count == 0; }

}  // namespace

bool rmArchInfo(int arch, char* letter, uint16_t* mask) {
  static constexpr char kLetters[4] = {'c', 'm', 'w', 'x'};
  static constexpr uint16_t kMasks[4] = {7, 2, 1, 4};
  if (arch < 0 || arch > 3) return false;
  if (letter) *letter = kLetters[arch];
  if (mask) *mask = kMasks[arch];
  return true;
}

std::string rmDataFileName(int arch, uint32_t type, uint32_t fileNumber) {
  char letter = '?';
  rmArchInfo(arch, &letter, nullptr);
  return format("%c%s%2.2hx%4.4hx%s", letter, "d", static_cast<unsigned short>(type),
                static_cast<unsigned short>(fileNumber), ".dat");
}

std::string rmIndexFileName(int arch, uint32_t type, uint32_t number) {
  char letter = '?';
  rmArchInfo(arch, &letter, nullptr);
  return format("%c%s%2.2hx%2.2hx%s", letter, "idx", static_cast<unsigned short>(type),
                static_cast<unsigned short>((number & 0xFFFF) / 256), ".idx");
}

std::string rmStatusFileName(int arch) {
  char letter = '?';
  rmArchInfo(arch, &letter, nullptr);
  return format("%c%s%s", letter, "_status", ".dat");
}

ResourceFiles::ResourceFiles(Log* log) : log_(log), cache_(log) {}

ResourceFiles::~ResourceFiles() { rm_abandon_batch(); }

// ---- Fixed-layout accessors ----

int ResourceFiles::readHeader(RmFile f, RmFileHeader* h) {
  uint8_t b[RM_HEADER_SIZE];
  if (cache_.rm_file_read(f, 0, sizeof b, b) != RM_OK) return RM_ERR_IO;
  ByteReader r(b, sizeof b);
  h->magic = r.u16be();
  h->version = r.u16be();
  h->flags = r.u16be();
  h->count = r.u16be();
  return RM_OK;
}

int ResourceFiles::writeHeader(RmFile f, const RmFileHeader& h) {
  uint8_t b[RM_HEADER_SIZE];
  ByteWriter w(b, sizeof b);
  w.u16be(h.magic);
  w.u16be(h.version);
  w.u16be(h.flags);
  w.u16be(h.count);
  return cache_.rm_file_write(f, 0, sizeof b, b);
}

int ResourceFiles::readSlot(RmFile f, uint32_t n, RmIndexSlot* s) {
  uint8_t b[8];
  int r = cache_.rm_file_read(f, RM_HEADER_SIZE + 8 * (n & 0xFF), sizeof b, b);
  if (r != RM_OK) return r;
  ByteReader rd(b, sizeof b);
  s->fileNumber = rd.u16be();
  s->recordIndex = rd.u16be();
  s->version = rd.u32be();
  return RM_OK;
}

int ResourceFiles::writeSlot(RmFile f, uint32_t n, const RmIndexSlot& s) {
  uint8_t b[8];
  ByteWriter w(b, sizeof b);
  w.u16be(s.fileNumber);
  w.u16be(s.recordIndex);
  w.u32be(s.version);
  return cache_.rm_file_write(f, RM_HEADER_SIZE + 8 * (n & 0xFF), sizeof b, b);
}

int ResourceFiles::readDescriptor(RmFile f, uint32_t i, RmDescriptor* d) {
  if (i >= RM_RECORDS_PER_FILE) return RM_ERR_INDEXING;
  uint8_t b[16];
  int r = cache_.rm_file_read(f, RM_HEADER_SIZE + 16 * i, sizeof b, b);
  if (r != RM_OK) return r;
  ByteReader rd(b, sizeof b);
  d->id = rd.u32be();
  d->version = rd.u32be();
  d->offset = rd.u32be();
  d->size = rd.u32be();
  return RM_OK;
}

int ResourceFiles::writeDescriptor(RmFile f, uint32_t i, const RmDescriptor& d) {
  uint8_t b[16];
  ByteWriter w(b, sizeof b);
  w.u32be(d.id);
  w.u32be(d.version);
  w.u32be(d.offset);
  w.u32be(d.size);
  return cache_.rm_file_write(f, RM_HEADER_SIZE + 16 * i, sizeof b, b);
}

int ResourceFiles::writeSplit(RmFile f, uint32_t offset, const void* data, uint32_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    uint32_t n = size < RM_MAX_WRITE ? size : RM_MAX_WRITE;
    int r = cache_.rm_file_write(f, offset, n, p);
    if (r != RM_OK) return r;
    offset += n;
    p += n;
    size -= n;
  }
  return RM_OK;
}

// ---- Opening with checks ----

int ResourceFiles::openIndexForRead(RmFile* out, ResourceId id, int arch) {
  return openStoreFile(out, rmIndexFileName(arch, rmIdType(id), rmIdNumber(id)), RM_INDEX_MAGIC,
                       [](uint32_t size) { return size == RM_INDEX_FILE_SIZE; });
}

int ResourceFiles::openDataForSlot(RmFile* out, uint32_t type, uint32_t fileNumber, int arch) {
  return openStoreFile(out, rmDataFileName(arch, type, fileNumber), RM_DATA_MAGIC,
                       [](uint32_t size) { return size >= RM_DATA_FILE_MIN_SIZE; });
}

int ResourceFiles::openStoreFile(RmFile* out, const std::string& name, uint16_t magic, bool (*sizeOk)(uint32_t)) {
  *out = RM_NO_FILE;
  uint32_t size = 0;
  int r = cache_.rm_file_size_by_name(&size, name, RM_MAG_DIR);
  if (r != RM_OK) return r;
  // A file of the wrong size, or one whose creation never finished, is a leftover: it goes.
  if (!sizeOk(size)) {
    cache_.rm_file_delete(name, RM_MAG_DIR);
    return RM_ERR_FILE_NOT_FOUND;
  }
  RmFile f;
  r = cache_.rm_file_open(&f, name, false, RM_MAG_DIR);
  if (r != RM_OK) return r;
  RmFileHeader h;
  r = readHeader(f, &h);
  bool blank = r == RM_OK && blankHeader(h);
  if (r == RM_OK && !blank && h.magic != magic) r = RM_ERR_BAD_MAGIC;
  if (r == RM_OK && !blank && h.version != RM_FORMAT_VERSION) r = RM_ERR_INCOMPATIBLE_FORMAT;
  if (r == RM_OK && (blank || (h.flags & RM_FLAG_CREATING))) {
    cache_.rm_file_close(f);
    cache_.rm_file_delete(name, RM_MAG_DIR);
    return RM_ERR_FILE_NOT_FOUND;
  }
  if (r != RM_OK) {
    cache_.rm_file_close(f);
    return r;
  }
  *out = f;
  return RM_OK;
}

int ResourceFiles::rm_open_data_file(RmFile* out, uint16_t type, uint16_t fileNumber, int arch) {
  *out = RM_NO_FILE;
  if (!rmArchInfo(arch, nullptr, nullptr)) return RM_ERR_ILLEGAL_PARAMETER;
  return cache_.rm_file_open(out, rmDataFileName(arch, type, fileNumber), false, RM_MAG_DIR);
}

// ---- Lookup ----

int ResourceFiles::rm_locate(ResourceLocation* out, ResourceRef* ref, int arch) {
  if (!rmArchInfo(arch, nullptr, nullptr)) return RM_ERR_ILLEGAL_PARAMETER;
  ResourceId id = ref->id & RM_STORED_ID_MASK;
  FileGuard idx(cache_);
  int r = openIndexForRead(idx.out(), id, arch);
  if (r != RM_OK) return r;
  RmIndexSlot slot;
  r = readSlotOf(idx.get(), rmIdNumber(id) & 0xFF, &slot);
  idx.close();
  if (r != RM_OK) return r;
  if (slot.empty()) return RM_ERR_MISSING;
  r = rmApplyVersionRule(slot.version, &ref->version);
  if (r != RM_OK) return r;

  FileGuard data(cache_);
  r = openDataForSlot(data.out(), rmIdType(id), slot.fileNumber, arch);
  if (r != RM_OK) return r;
  RmDescriptor d;
  r = readDescriptorOf(data.get(), slot.recordIndex, &d);
  if (r != RM_OK) return r;
  if (d.offset == RM_OFFSET_NONE || (d.id & RM_STORED_ID_MASK) != id) return RM_ERR_INDEXING;
  // Beyond the plain lookup: a record still being written is not handed out, the slot and its
  // descriptor must agree on the version, and the record with both markers must lie inside the
  // file. A damaged or torn record is refused here instead of reaching a reader.
  if (d.id & RM_ID_INCOMPLETE) return RM_ERR_MISSING;
  if (d.version != slot.version) return RM_ERR_INDEXING;
  uint32_t fileSize = 0;
  r = cache_.rm_file_size(&fileSize, data.get());
  if (r != RM_OK) return RM_ERR_IO;
  if (uint64_t(d.offset) + 4 + d.size > fileSize) return RM_ERR_INDEXING;
  uint8_t marker[2];
  r = cache_.rm_file_read(data.get(), d.offset, 2, marker);
  if (r != RM_OK) return r;
  if (ByteReader(marker, 2).u16be() != RM_RECORD_START) return RM_ERR_CORRUPT;
  r = cache_.rm_file_read(data.get(), d.offset + 2 + d.size, 2, marker);
  if (r != RM_OK) return r;
  if (ByteReader(marker, 2).u16be() != RM_RECORD_END) return RM_ERR_CORRUPT;

  out->fileNumber = slot.fileNumber;
  out->type = uint16_t(rmIdType(id));
  out->size = d.size;
  out->offset = d.offset + 2;
  return RM_OK;
}

// ---- Creating files ----

int ResourceFiles::createDataFile(RmFile* out, uint32_t type, uint32_t fileNumber, int arch) {
  std::vector<uint8_t> descs;
  ByteWriter w(descs);
  for (int i = 0; i < RM_RECORDS_PER_FILE; ++i) {
    w.u32be(RM_ID_UNUSED);
    w.u32be(0);
    w.u32be(RM_OFFSET_NONE);
    w.u32be(0);
  }
  return createStoreFile(out, rmDataFileName(arch, type, fileNumber), RM_DATA_MAGIC, descs, arch);
}

int ResourceFiles::createIndexFile(RmFile* out, ResourceId id, int arch) {
  std::vector<uint8_t> slots;
  ByteWriter w(slots);
  for (int i = 0; i < 256; ++i) {
    w.u16be(RM_SLOT_EMPTY_FILE);
    w.u16be(RM_SLOT_EMPTY_RECORD);
    w.u32be(0);
  }
  return createStoreFile(out, rmIndexFileName(arch, rmIdType(id), rmIdNumber(id)), RM_INDEX_MAGIC, slots, arch);
}

int ResourceFiles::createStoreFile(RmFile* out, const std::string& name, uint16_t magic,
                                   const std::vector<uint8_t>& body, int arch) {
  *out = RM_NO_FILE;
  uint16_t mask = 0;
  rmArchInfo(arch, nullptr, &mask);
  uint32_t size = 0;
  if (cache_.rm_file_size_by_name(&size, name, RM_MAG_DIR) != RM_ERR_FILE_NOT_FOUND) return RM_ERR_FILE_EXISTS;
  RmFile f;
  int r = cache_.rm_file_open(&f, name, true, RM_MAG_DIR);
  if (r != RM_OK) return r;
  RmFileHeader h{magic, RM_FORMAT_VERSION, uint16_t(mask | RM_FLAG_CREATING), 0};
  r = writeHeader(f, h);
  uint32_t pos = 0;
  if (r == RM_OK) r = cache_.rm_file_extend(&pos, f, uint32_t(body.size()));
  if (r == RM_OK) r = cache_.rm_file_write(f, RM_HEADER_SIZE, uint32_t(body.size()), body.data());
  // Sync rule 5: the initialised contents are on disk before the header says the file is ready.
  // A batch need not: header and body share the first page, and its next sync comes before
  // anything refers to the file.
  if (r == RM_OK && !batch_.active) r = cache_.rm_file_sync(f);
  if (r == RM_OK) {
    h.flags = mask;
    r = writeHeader(f, h);
  }
  if (r != RM_OK) {
    cache_.rm_file_close(f);
    cache_.rm_file_delete(name, RM_MAG_DIR);
    return r;
  }
  *out = f;
  return RM_OK;
}

// ---- Storing ----

int ResourceFiles::allocateDescriptor(ResourceId id, uint32_t version, int arch, RmIndexSlot* slot,
                                      RmDescriptor* d) {
  // Leaves the chosen data file open once more for the caller (closed by storeChunk).
  uint32_t type = rmIdType(id);
  // Inside a batch the files found full are remembered (counts never go down), as long as no file
  // has been deleted meanwhile; the walk then starts at the first one that may have room.
  uint32_t startAt = 0;
  if (batch_.active) {
    if (batch_.deletesSeen != cache_.deleteCount()) {
      batch_.fullBelow.clear();
      batch_.deletesSeen = cache_.deleteCount();
    }
    auto it = batch_.fullBelow.find(type);
    if (it != batch_.fullBelow.end()) startAt = it->second;
  }
  for (uint32_t fileNumber = startAt; fileNumber < RM_MAX_DATA_FILES; ++fileNumber) {
    RmFile f = RM_NO_FILE;
    uint32_t recordIndex = 0;
    RmFileHeader h;
    uint32_t size = 0;
    int r = cache_.rm_file_size_by_name(&size, rmDataFileName(arch, type, fileNumber), RM_MAG_DIR);
    if (r == RM_OK) r = openDataForSlot(&f, type, fileNumber, arch);
    if (r == RM_ERR_FILE_NOT_FOUND) {
      r = createDataFile(&f, type, fileNumber, arch);
      if (r != RM_OK) return r;
      r = readHeader(f, &h);
    } else if (r == RM_OK) {
      r = readHeader(f, &h);
      if (r == RM_OK && h.count >= RM_RECORDS_PER_FILE) {
        cache_.rm_file_close(f);
        if (batch_.active && cache_.deleteCount() == batch_.deletesSeen) batch_.fullBelow[type] = fileNumber + 1;
        continue;
      }
    }
    if (r != RM_OK) {
      if (f != RM_NO_FILE) cache_.rm_file_close(f);
      return r;
    }
    recordIndex = h.count;
    *d = RmDescriptor{id | RM_ID_INCOMPLETE, version, RM_OFFSET_NONE, 0};
    r = writeDescriptor(f, recordIndex, *d);
    if (r == RM_OK) {
      ++h.count;
      r = writeHeader(f, h);
    }
    if (r != RM_OK) {
      cache_.rm_file_close(f);
      return r;
    }
    slot->fileNumber = uint16_t(fileNumber);
    slot->recordIndex = uint16_t(recordIndex);
    slot->version = 0;
    cache_.rm_file_close(f);  // the caller opens it again by slot
    return RM_OK;
  }
  // Every data file of the type is full; nothing more can be stored for it.
  return RM_ERR_DISK_FULL;
}

int ResourceFiles::rm_store_chunk(ResourceId id, uint32_t version, const void* data, uint32_t dataSize,
                                  uint32_t fullSize) {
  // A first chunk while another transfer is still open abandons that one, incomplete.
  bool first = fullSize == dataSize || (fullSize != RM_FULL_SIZE_MIDDLE && fullSize > dataSize);
  if (first && transfer_.active) leftIncomplete_ = true;
  touchedStore_ = false;
  int r = storeChunk(id, version, static_cast<const uint8_t*>(data), dataSize, fullSize);
  // Any failure ends the transfer: its later chunks are refused, and the record stays marked
  // incomplete (never handed out) until rm_check repairs it.
  if (r != RM_OK) {
    if (transfer_.active || touchedStore_ || r == RM_ERR_NOT_CLEAN) leftIncomplete_ = true;
    transfer_.active = false;
    // An error ends a batch, with the update flag left set.
    abortBatch(r);
    return r;
  }
  if (batch_.active) {
    batch_.bytesSinceSync += dataSize;
    if (batch_.bytesSinceSync >= batch_.syncEveryBytes || batch_.finished.size() >= RM_BATCH_MAX_PENDING) {
      r = flushBatch();
      if (r != RM_OK) abortBatch(r);
    }
  }
  return r;
}

int ResourceFiles::storeChunk(ResourceId id, uint32_t version, const uint8_t* data, uint32_t dataSize,
                              uint32_t fullSize) {
  const int arch = ClientArch;
  int r = RM_OK;
  // Bits 24-30 must be clear (bit 28 is the incomplete mark), types above 254 are never checked,
  // and versions 0 and 1 mean "empty" and "interrupted" in the files.
  if ((id & ~RM_STORED_ID_MASK) != 0 || rmIdType(id) > RM_MAX_STORED_TYPE) return RM_ERR_ILLEGAL_PARAMETER;
  if (version <= RM_VERSION_INTERRUPTED) return RM_ERR_ILLEGAL_PARAMETER;
  if (data == nullptr && dataSize > 0) return RM_ERR_ILLEGAL_PARAMETER;
  bool first, last;
  if (fullSize == dataSize) {
    first = last = true;
  } else if (fullSize == RM_FULL_SIZE_MIDDLE) {
    first = last = false;
  } else if (fullSize == 0) {
    first = false;
    last = true;
  } else if (fullSize > dataSize) {
    first = true;
    last = false;
  } else {
    return RM_ERR_ILLEGAL_PARAMETER;
  }
  if (first) {
    // The record space is the full size plus both markers; it must fit a 32-bit file.
    if (uint64_t(fullSize) + 4 > 0xFFFFFFFFu) return RM_ERR_ILLEGAL_PARAMETER;
    if (!batch_.active) {
      rm_status_set_updating(arch);  // result deliberately unchecked
    } else if (!batch_.flagSet) {
      // A batch sets the flag once, for all its resources; without it the batch has no cover.
      r = rm_status_set_updating(arch);
      if (r != RM_OK) return r;
      batch_.flagSet = true;
    }
  } else if (!transfer_.active || transfer_.id != id) {
    return RM_ERR_ILLEGAL_PARAMETER;
  }
  const uint32_t n = rmIdNumber(id) & 0xFF;

  FileGuard idx(cache_);
  bool indexMissing = false;
  r = openIndexForRead(idx.out(), id, arch);
  if (r == RM_ERR_FILE_NOT_FOUND) {
    indexMissing = true;
  } else if (r != RM_OK) {
    return r;
  }
  RmIndexSlot slot;
  if (!indexMissing) {
    r = readSlotOf(idx.get(), n, &slot);
    if (r != RM_OK) return r;
  }

  FileGuard dataFile(cache_);
  RmDescriptor d;
  bool haveDescriptor = false;
  if (!indexMissing && !slot.empty()) {
    if (first && slot.version > version) {
      idx.close();
      if (!batch_.active) writeLevel(arch, slot.version);  // a batch ends with the flag set instead
      return RM_ERR_TOO_NEW;
    }
    r = openDataForSlot(dataFile.out(), rmIdType(id), slot.fileNumber, arch);
    if (r == RM_OK) {
      r = readDescriptorOf(dataFile.get(), slot.recordIndex, &d);
      if (r == RM_OK && (d.offset == RM_OFFSET_NONE || (d.id & RM_STORED_ID_MASK) != id)) r = RM_ERR_INDEXING;
    }
    if (r == RM_OK) {
      bool incomplete = (d.id & RM_ID_INCOMPLETE) != 0;
      if (first && incomplete) return RM_ERR_NOT_CLEAN;
      if (!first && !incomplete) return RM_ERR_ILLEGAL_PARAMETER;
      haveDescriptor = true;
    } else if (first && (r == RM_ERR_FILE_NOT_FOUND || r == RM_ERR_INDEXING)) {
      dataFile.close();
      slot = RmIndexSlot{};
      r = putSlot(idx.get(), n, slot);
      if (r != RM_OK) return r;
    } else {
      return r;
    }
  }
  if (!haveDescriptor) {
    if (!first) return RM_ERR_ILLEGAL_PARAMETER;
    if (indexMissing) {
      r = createIndexFile(idx.out(), id, arch);
      if (r != RM_OK) return r;
    }
    touchedStore_ = true;
    r = allocateDescriptor(id, version, arch, &slot, &d);
    if (r != RM_OK) return r;
    r = openDataForSlot(dataFile.out(), rmIdType(id), slot.fileNumber, arch);
    if (r != RM_OK) return r;
  }
  const RmFile df = dataFile.get();
  touchedStore_ = true;

  if (first) {
    uint32_t oldSize = d.size;
    d.id = id | RM_ID_INCOMPLETE;
    d.version = version;
    d.size = 0;
    r = putDescriptor(df, slot.recordIndex, d);
    if (r != RM_OK) return r;
    slot.version = version;
    r = putSlot(idx.get(), n, slot);
    if (r != RM_OK) return r;
    // A record that fits its old place is rewritten there; otherwise it gets new space at the end.
    if (oldSize < fullSize || d.offset == RM_OFFSET_NONE) {
      uint32_t pos = 0;
      r = cache_.rm_file_extend(&pos, df, fullSize + 4);
      if (r != RM_OK) return r;
      d.offset = pos;
    } else if (batch_.active) {
      // The new bytes go over the old record: inside a batch its descriptor must say "incomplete"
      // on disk before they do (see resource_batch.cpp).
      r = cache_.rm_file_sync(df);
      if (r != RM_OK) return r;
    }
    uint8_t marker[2] = {uint8_t(RM_RECORD_START >> 8), uint8_t(RM_RECORD_START)};
    r = cache_.rm_file_write(df, d.offset, 2, marker);
    if (r != RM_OK) return r;
    transfer_ = Transfer{true, id, fullSize};
  } else if (uint64_t(d.size) + dataSize > transfer_.fullSize) {
    return RM_ERR_ILLEGAL_PARAMETER;
  }

  r = writeSplit(df, d.offset + 2 + d.size, data, dataSize);
  if (r != RM_OK) return r;
  if (last) {
    uint8_t marker[2] = {uint8_t(RM_RECORD_END >> 8), uint8_t(RM_RECORD_END)};
    r = cache_.rm_file_write(df, d.offset + 2 + d.size + dataSize, 2, marker);
    if (r != RM_OK) return r;
    // Sync rule 2: the record's bytes are on disk before its descriptor says it is complete.
    if (!batch_.active) r = cache_.rm_file_sync(df);
    if (r != RM_OK) return r;
    d.id &= ~RM_ID_INCOMPLETE;
  }
  d.size += dataSize;
  if (last && batch_.active) {
    // The batch writes the complete descriptor and the level later, in its own order.
    finishRecord(df, slot.recordIndex, d, version);
    dataFile.close();
    idx.close();
    transfer_.active = false;
    batch_.level = version;
    batch_.haveLevel = true;
    return RM_OK;
  }
  r = putDescriptor(df, slot.recordIndex, d);
  if (r != RM_OK) return r;
  if (!last) return RM_OK;

  // Sync rule 3: descriptor and slot are durable before the level clears the update flag.
  r = cache_.rm_file_sync(df);
  if (r == RM_OK) r = cache_.rm_file_sync(idx.get());
  if (r != RM_OK) return r;
  dataFile.close();
  idx.close();
  transfer_.active = false;
  writeLevel(arch, version);
  return RM_OK;
}

int ResourceFiles::writeLevel(int arch, uint32_t level) {
  if (!leftIncomplete_) return rm_status_write_level(arch, level);
  // The level is recorded, but the update flag stays: see leftIncomplete_.
  FileGuard f(cache_);
  int r = cache_.rm_file_open(f.out(), rmStatusFileName(arch), false, RM_MAG_DIR);
  if (r != RM_OK) return r;
  uint8_t b[4];
  ByteWriter(b, 4).u32be(level);
  return cache_.rm_file_write(f.get(), RM_HEADER_SIZE, 4, b);
}

// ---- Status file ----

int ResourceFiles::rm_status_read(uint32_t* level, int arch) {
  *level = 0;
  uint16_t mask = 0;
  if (!rmArchInfo(arch, nullptr, &mask)) return RM_ERR_ILLEGAL_PARAMETER;
  std::string name = rmStatusFileName(arch);
  uint32_t size = 0;
  int r = cache_.rm_file_size_by_name(&size, name, RM_MAG_DIR);
  // A status file cut short (a crash while it was first written) would otherwise stop every
  // start-up with a read failure; it is made anew, which makes the check scan the whole store.
  if (r == RM_OK && size < RM_STATUS_FILE_SIZE) {
    cache_.rm_file_delete(name, RM_MAG_DIR);
    r = RM_ERR_FILE_NOT_FOUND;
  }
  if (r == RM_OK) {
    // A status file of zeros is one whose creation was cut off before its contents reached the
    // disk; it is made anew too.
    RmFile probe;
    RmFileHeader h;
    if (cache_.rm_file_open(&probe, name, false, RM_MAG_DIR) == RM_OK) {
      bool blank = readHeader(probe, &h) == RM_OK && blankHeader(h);
      cache_.rm_file_close(probe);
      if (blank) {
        cache_.rm_file_delete(name, RM_MAG_DIR);
        r = RM_ERR_FILE_NOT_FOUND;
      }
    }
  }
  bool isNew = false;
  FileGuard f(cache_);
  if (r == RM_ERR_FILE_NOT_FOUND) {
    r = cache_.rm_file_open(f.out(), name, true, RM_MAG_DIR);
    if (r != RM_OK) return r;
    uint32_t pos = 0;
    r = writeHeader(f.get(), RmFileHeader{RM_STATUS_MAGIC, RM_FORMAT_VERSION, mask, 0});
    if (r == RM_OK) r = cache_.rm_file_extend(&pos, f.get(), 4);
    uint8_t zero[4] = {};
    if (r == RM_OK) r = cache_.rm_file_write(f.get(), RM_HEADER_SIZE, 4, zero);
    if (r == RM_OK) r = cache_.rm_file_sync(f.get());
    if (r != RM_OK) return r;
    isNew = true;
  } else if (r != RM_OK) {
    return r;
  } else {
    r = cache_.rm_file_open(f.out(), name, false, RM_MAG_DIR);
    if (r != RM_OK) return r;
  }
  RmFileHeader h;
  if (readHeader(f.get(), &h) != RM_OK) return RM_ERR_IO;
  if (h.magic != RM_STATUS_MAGIC) return RM_ERR_BAD_MAGIC;
  if (h.version != RM_FORMAT_VERSION) return RM_ERR_INCOMPATIBLE_FORMAT;
  if (h.flags & RM_FLAG_UPDATING) return RM_ERR_NOT_CLEAN;
  uint8_t b[4];
  r = cache_.rm_file_read(f.get(), RM_HEADER_SIZE, 4, b);
  if (r != RM_OK) return r;
  *level = ByteReader(b, 4).u32be();
  return isNew ? RM_ERR_NOT_CLEAN : RM_OK;
}

int ResourceFiles::rm_status_set_updating(int arch) {
  if (!rmArchInfo(arch, nullptr, nullptr)) return RM_ERR_ILLEGAL_PARAMETER;
  FileGuard f(cache_);
  int r = cache_.rm_file_open(f.out(), rmStatusFileName(arch), false, RM_MAG_DIR);
  if (r != RM_OK) return r;
  RmFileHeader h;
  if (readHeader(f.get(), &h) != RM_OK) return RM_ERR_IO;
  h.flags |= RM_FLAG_UPDATING;
  r = writeHeader(f.get(), h);
  // Sync rule 1: the flag is on disk before any store file is changed.
  if (r == RM_OK) r = cache_.rm_file_sync(f.get());
  return r;
}

int ResourceFiles::rm_status_write_level(int arch, uint32_t level) {
  if (!rmArchInfo(arch, nullptr, nullptr)) return RM_ERR_ILLEGAL_PARAMETER;
  FileGuard f(cache_);
  int r = cache_.rm_file_open(f.out(), rmStatusFileName(arch), false, RM_MAG_DIR);
  if (r != RM_OK) return r;
  RmFileHeader h;
  if (readHeader(f.get(), &h) != RM_OK) return RM_ERR_IO;
  uint8_t b[4];
  ByteWriter(b, 4).u32be(level);
  r = cache_.rm_file_write(f.get(), RM_HEADER_SIZE, 4, b);
  if (r != RM_OK) return r;
  h.flags &= uint16_t(~RM_FLAG_UPDATING);
  return writeHeader(f.get(), h);
}

// ---- Start-up check ----

int ResourceFiles::rm_check(uint32_t* level, std::string* message, int arch) {
  rm_abandon_batch();  // the check writes the level itself
  std::string msg = kCleanMessage;
  uint32_t highest = 0, lowestIncomplete = 0xFFFFFFFF, incomplete = 0;
  uint32_t statusLevel = 0;
  int result = rm_status_read(&statusLevel, arch);
  if (result == RM_OK) {
    highest = statusLevel;
  } else if (result != RM_ERR_NOT_CLEAN) {
    msg = format("rm_check: check of status file failed - retval %d", result);
  } else if (!rmArchInfo(arch, nullptr, nullptr)) {
    msg = format("rm_check: invalid arch %d", arch);
    result = RM_ERR_ILLEGAL_PARAMETER;
  } else {
    result = checkScan(arch, &msg, &highest, &lowestIncomplete, &incomplete);
  }

  uint32_t lvl;
  if (incomplete == 0) {
    lvl = highest;
    if (result == RM_OK) rm_status_write_level(arch, lvl);
  } else {
    // The level must stay below an interrupted version so the server sends it again. (A highest
    // version of 0 cannot go lower.)
    lvl = (lowestIncomplete <= highest && highest > 0) ? highest - 1 : highest;
    rm_status_write_level(arch, lvl);
  }
  if (result == RM_OK) {
    // Every record an earlier transfer left incomplete has been repaired by the scan (or the store
    // was clean).
    leftIncomplete_ = false;
    transfer_.active = false;
  }
  if (level) *level = lvl;
  if (message) *message = msg;
  return result;
}

int ResourceFiles::checkScan(int arch, std::string* message, uint32_t* highest, uint32_t* lowestIncomplete,
                             uint32_t* incomplete) {
  auto countIncomplete = [&](uint32_t version) {
    if (version < *lowestIncomplete) *lowestIncomplete = version;
    ++*incomplete;
  };
  for (uint32_t type = 0; type <= RM_MAX_STORED_TYPE; ++type) {
    for (uint32_t fileNumber = 0; fileNumber < RM_MAX_DATA_FILES; ++fileNumber) {
      std::string name = rmDataFileName(arch, type, fileNumber);
      uint32_t size = 0;
      if (cache_.rm_file_size_by_name(&size, name, RM_MAG_DIR) != RM_OK) break;  // next type
      if (size < RM_DATA_FILE_MIN_SIZE) {
        cache_.rm_file_delete(name, RM_MAG_DIR);
        continue;
      }
      FileGuard df(cache_);
      int r = cache_.rm_file_open(df.out(), name, false, RM_MAG_DIR);
      if (r != RM_OK) {
        *message = format("rm_check: file %s open failed - retval %d", name.c_str(), r);
        return r;
      }
      RmFileHeader h;
      r = readHeader(df.get(), &h);
      if (r != RM_OK) {
        *message = format("rm_check: file %s header read failed - retval %d", name.c_str(), r);
        return RM_ERR_IO;
      }
      const bool blank = blankHeader(h);  // an unfinished creation, handled below
      if (!blank && h.magic != RM_DATA_MAGIC) {
        *message = format("rm_check: file %s - bad magic", name.c_str());
        return RM_ERR_BAD_MAGIC;
      }
      if (!blank && h.version != RM_FORMAT_VERSION) {
        *message = format("rm_check: file %s - bad version %d, expected %d", name.c_str(), int(h.version),
                          int(RM_FORMAT_VERSION));
        return RM_ERR_INCOMPATIBLE_FORMAT;
      }
      if (blank || (h.flags & RM_FLAG_CREATING)) {
        // A file whose creation was interrupted holds no record. It is removed and, as for a
        // missing file, the scan goes on with the next type; the later types are still checked
        // so that no interrupted record elsewhere is left unrepaired.
        df.close();
        cache_.rm_file_delete(name, RM_MAG_DIR);
        break;
      }
      uint8_t raw[RM_RECORDS_PER_FILE * 16];
      r = cache_.rm_file_read(df.get(), RM_HEADER_SIZE, sizeof raw, raw);
      if (r != RM_OK) {
        *message = format("rm_check: file %s datarec read failed - retval %d", name.c_str(), r);
        return RM_ERR_IO;
      }
      auto corrupt = [&](uint32_t i) {
        *message = format("rm_check: file %s datarec %4.4hx is corrupt", name.c_str(), static_cast<unsigned short>(i));
        return RM_ERR_CORRUPT;
      };
      if (h.count > RM_RECORDS_PER_FILE) return corrupt(RM_RECORDS_PER_FILE);
      bool wrote = false;
      ByteReader rd(raw, sizeof raw);
      for (uint32_t i = 0; i < RM_RECORDS_PER_FILE; ++i) {
        RmDescriptor d;
        d.id = rd.u32be();
        d.version = rd.u32be();
        d.offset = rd.u32be();
        d.size = rd.u32be();
        if (i >= h.count) {
          if (d.id == RM_ID_UNUSED && d.version == 0 && d.offset == RM_OFFSET_NONE && d.size == 0) continue;
          if (d.id != RM_ID_UNUSED && (d.id & RM_ID_INCOMPLETE)) {
            countIncomplete(d.version);
            r = writeDescriptor(df.get(), i, RmDescriptor{});
            if (r != RM_OK) {
              *message = format("rm_check: file %s datarec %4.4hx write failed - retval %d", name.c_str(),
                                static_cast<unsigned short>(i), r);
              return r;
            }
            wrote = true;
            continue;
          }
          return corrupt(i);
        }
        if (d.id == RM_ID_UNUSED || rmIdType(d.id) != type || d.version == 0) return corrupt(i);
        ResourceId id = d.id & ~RM_ID_INCOMPLETE & RM_STORED_ID_MASK;
        if (d.id & RM_ID_INCOMPLETE) {
          countIncomplete(d.version);
          d.id &= ~RM_ID_INCOMPLETE;
          d.version = RM_VERSION_INTERRUPTED;
          d.size = 0;
          r = writeDescriptor(df.get(), i, d);
          if (r == RM_OK) r = cache_.rm_file_sync(df.get());
          if (r != RM_OK) {
            *message = format("rm_check: file %s datarec %4.4hx write failed - retval %d", name.c_str(),
                              static_cast<unsigned short>(i), r);
            return r;
          }
          FileGuard idx(cache_);
          r = openIndexForRead(idx.out(), id, arch);
          if (r != RM_OK) {
            *message = format("rm_check: id %#8.8lx index open failed - retval %d", static_cast<unsigned long>(id), r);
            if (r != RM_ERR_FILE_NOT_FOUND) return r;
            continue;
          }
          RmIndexSlot slot;
          r = readSlot(idx.get(), rmIdNumber(id) & 0xFF, &slot);
          // An empty slot is repaired like a used one: the update may have been cut off between
          // claiming the descriptor and writing the slot, and that must not stop every start-up.
          if (r == RM_OK) r = writeSlot(idx.get(), rmIdNumber(id) & 0xFF,
                                        RmIndexSlot{uint16_t(fileNumber), uint16_t(i), RM_VERSION_INTERRUPTED});
          if (r == RM_OK) r = cache_.rm_file_sync(idx.get());
          if (r != RM_OK) {
            *message = format("rm_check: id %#8.8lx index read failed - retval %d", static_cast<unsigned long>(id), r);
            return r;
          }
          continue;
        }
        if (d.version == RM_VERSION_INTERRUPTED) continue;
        if (d.offset == RM_OFFSET_NONE || d.size == 0) return corrupt(i);
        FileGuard idx(cache_);
        r = openIndexForRead(idx.out(), id, arch);
        if (r != RM_OK) {
          *message = format("rm_check: id %#8.8lx index open failed - retval %d", static_cast<unsigned long>(id), r);
          return RM_ERR_CORRUPT;
        }
        RmIndexSlot slot;
        r = readSlot(idx.get(), rmIdNumber(id) & 0xFF, &slot);
        if (r == RM_OK && slot.empty()) r = RM_ERR_MISSING;
        if (r != RM_OK) {
          *message = format("rm_check: id %#8.8lx index read failed - retval %d", static_cast<unsigned long>(id), r);
          return RM_ERR_CORRUPT;
        }
        if (slot.fileNumber != fileNumber || slot.recordIndex != i || slot.version != d.version) {
          *message = format("rm_check: index file for id %#8.8lx is corrupt", static_cast<unsigned long>(id));
          return RM_ERR_CORRUPT;
        }
        if (d.version > *highest) *highest = d.version;
      }
      // Sync rule 4: repairs are durable before the level write clears the update flag.
      if (wrote) {
        r = cache_.rm_file_sync(df.get());
        if (r != RM_OK) {
          *message = format("rm_check: file %s datarec write failed - retval %d", name.c_str(), r);
          return r;
        }
      }
    }
  }
  return RM_OK;
}

// ---- Listing ----

int ResourceFiles::listResources(int arch, const std::function<void(const RmListEntry&)>& visit) {
  if (!rmArchInfo(arch, nullptr, nullptr)) return RM_ERR_ILLEGAL_PARAMETER;
  for (uint32_t type = 0; type <= RM_MAX_STORED_TYPE; ++type) {
    for (uint32_t block = 0; block < 256; ++block) {
      uint32_t size = 0;
      if (cache_.rm_file_size_by_name(&size, rmIndexFileName(arch, type, block << 8), RM_MAG_DIR) != RM_OK) continue;
      for (uint32_t n = 0; n < 256; ++n) {
        ResourceRef ref{(type << 16) | (block << 8) | n, RM_VERSION_CURRENT};
        ResourceLocation loc;
        if (rm_locate(&loc, &ref, arch) == RM_OK) visit(RmListEntry{ref.id, ref.version, loc.size});
      }
    }
  }
  return RM_OK;
}

}  // namespace mw
