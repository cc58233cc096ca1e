#include "store/named_index.h"

#include <algorithm>
#include <ctime>
#include <new>

#include "core/bytes.h"
#include "core/crc.h"
#include "core/log.h"

namespace mw {

namespace {

constexpr const char* kModule = "named_index.cpp";
constexpr uint64_t kMaxOffset = 0xFFFFFFFFu;
// The extension of the new index file written while room is made; renamed over the index.
constexpr const char* kTempExtension = "inw";
// The first 32-bit big-endian word of a versioned image resource (its header size).
constexpr uint32_t kImageV1Marker = 40;
constexpr uint32_t kKindPlainImage = 1;
constexpr uint32_t kKindImageV1 = 2;

// Marks an index busy for the length of one operation, so that a codec calling back into the same
// index while it decodes gets a refusal instead of changing the index under the running operation.
class BusyGuard {
 public:
  explicit BusyGuard(bool& busy) : busy_(busy) { busy_ = true; }
  ~BusyGuard() { busy_ = false; }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  bool& busy_;
};

// An index entry as stored.
struct EntryRecord {
  uint32_t checksum = 0;
  uint32_t stamp = 0;
  uint32_t offset = 0;
  uint32_t version = 0;
  uint32_t size = 0;
  uint32_t kind = NAMED_KIND_NONE;
};

void putEntry(uint8_t (&b)[NAMED_ENTRY_SIZE], const EntryRecord& e) {
  ByteWriter w(b, sizeof b);
  w.u32le(e.checksum);
  w.u32le(e.stamp);
  w.u32le(e.offset);
  w.u32le(e.version);
  w.u32le(e.size);
  w.u32le(e.kind);
  w.u32le(0);
}

EntryRecord getEntry(ByteReader& r) {
  EntryRecord e;
  e.checksum = r.u32le();
  e.stamp = r.u32le();
  e.offset = r.u32le();
  e.version = r.u32le();
  e.size = r.u32le();
  e.kind = r.u32le();
  r.skip(4);
  return e;
}

void putHeader(uint8_t* b, const NamedIndexHeader& h) {
  ByteWriter w(b, NAMED_HEADER_SIZE);
  w.u32le(h.magic);
  w.u32le(h.count);
  w.u32le(h.entriesOffset);
  w.u32le(h.entriesSize);
  w.u32le(h.namesOffset);
  w.u32le(h.namesSize);
}

// A header is usable when its areas lie inside the file, in order, and the entries size matches
// the count; anything else is treated like an unrecognised file.
bool headerFits(const NamedIndexHeader& h, uint64_t fileSize) {
  if (h.magic != NAMED_INDEX_MAGIC || h.entriesOffset < NAMED_HEADER_SIZE) return false;
  if (uint64_t(h.count) * NAMED_ENTRY_SIZE != h.entriesSize) return false;
  if (uint64_t(h.entriesOffset) + h.entriesSize > h.namesOffset) return false;
  return uint64_t(h.namesOffset) + h.namesSize <= fileSize;
}

bool validName(std::string_view name) {
  return !name.empty() && name.size() <= NAMED_NAME_MAX && name.find('\0') == std::string_view::npos;
}

char shortNameChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (c == '\\' || c == '/' || c == ' ' || u < 0x20 || u == 0x7F) return '_';
  return c;
}

// The part of a world name before its first '.', blanks skipped, at most 8 characters.
std::string shortBase(std::string_view indexName) {
  std::string base;
  for (char c : indexName) {
    if (c == '.' || base.size() == NAMED_SHORT_BASE_MAX) break;
    if (c == ' ') continue;
    base += shortNameChar(c);
  }
  return base;
}

void logLine(Log* log, std::string_view text) {
  if (log) log->debugLog(DEBUG_LOG, text);
}

void logLine(Log* log, std::string_view label, std::string_view text) {
  if (log) log->debugLog(DEBUG_LOG, label, text);
}

}  // namespace

// ---- Short names ----

std::string namedShortName(std::string_view indexName, std::string_view extension) {
  // The rule applies to the world name alone, and the extension is always added whole: were the
  // '.' of a world name taken as the start of the extension ("my.world" + ".idx" giving "my.wor"),
  // the index and the data file of that world would get the same name and overwrite each other.
  std::string name = shortBase(indexName);
  if (name.empty()) return name;
  name += '.';
  for (char c : extension.substr(0, 3)) name += shortNameChar(c);
  return name;
}

// ---- Codec ----

uint32_t NamedCodec::kindFor(std::span<const uint8_t> bytes) const {
  if (bytes.empty()) return NAMED_KIND_NONE;
  ByteReader r(bytes);
  uint32_t first = r.u32be();
  return r.ok() && first == kImageV1Marker ? kKindImageV1 : kKindPlainImage;
}

void NamedCodec::prepare(uint32_t /*kind*/, std::vector<uint8_t>& /*bytes*/) const {}

std::shared_ptr<const NamedImage> NamedCodec::decode(uint32_t /*kind*/, std::vector<uint8_t> bytes) const {
  return std::make_shared<NamedRawImage>(std::move(bytes));
}

// ---- Holds ----

NamedHold& NamedHold::operator=(NamedHold&& o) noexcept {
  if (this != &o) {
    reset();
    index_ = o.index_;
    entry_ = o.entry_;
    image_ = std::move(o.image_);
    o.index_ = nullptr;
    o.entry_ = nullptr;
  }
  return *this;
}

const std::vector<uint8_t>* NamedHold::rawBytes() const {
  auto raw = dynamic_cast<const NamedRawImage*>(image_.get());
  return raw ? &raw->bytes : nullptr;
}

void NamedHold::reset() {
  if (index_ && entry_) index_->rm_release_named(entry_);
  index_ = nullptr;
  entry_ = nullptr;
  image_.reset();
}

// ---- Opening ----

CRIndex::CRIndex(NamedIndexEnv& env, std::string base)
    : env_(env), base_(std::move(base)), indexName_(base_ + ".idx"), dataName_(base_ + ".dat") {}

CRIndex::~CRIndex() {
  close();
}

int CRIndex::open() {
  index_.stamp = env_.clock();
  int r = openDataFile();
  if (r == 0) r = openIndexFile();
  if (r != 0) {
    index_.file.close();
    data_.close();
    entries_.clear();
    byName_.clear();
  }
  return r;
}

int CRIndex::openDataFile() {
  int r = data_.open(env_.dir, dataName_, true, &env_.io);
  if (r != 0) return r;
  uint64_t size = 0;
  uint8_t magic[4] = {};
  bool known = data_.size(&size) == 0 && size >= 4 && data_.read(0, magic, 4) == 0 &&
               ByteReader(magic, 4).u32le() == NAMED_DATA_MAGIC;
  if (known) return 0;
  // A new file, or one that starts differently, gets the magic; the rest is left as it is.
  ByteWriter(magic, 4).u32le(NAMED_DATA_MAGIC);
  r = data_.write(0, magic, 4);
  if (r == 0) r = data_.sync();
  return r;
}

int CRIndex::openIndexFile() {
  int r = index_.file.open(env_.dir, indexName_, true, &env_.io);
  if (r != 0) return r;
  uint64_t size = 0;
  r = index_.file.size(&size);
  if (r != 0) return r;
  NamedIndexHeader h;
  bool known = false;
  if (size >= NAMED_HEADER_SIZE) {
    uint8_t b[NAMED_HEADER_SIZE];
    if (index_.file.read(0, b, sizeof b) == 0) {
      ByteReader rd(b, sizeof b);
      h.magic = rd.u32le();
      h.count = rd.u32le();
      h.entriesOffset = rd.u32le();
      h.entriesSize = rd.u32le();
      h.namesOffset = rd.u32le();
      h.namesSize = rd.u32le();
      known = headerFits(h, size);
      if (!known && h.magic == NAMED_INDEX_MAGIC) logLine(env_.log, "MVRES index header damaged", indexName_);
    }
  }
  if (!known) {
    // A new or unrecognised file gets an empty index; its other bytes are left as they are.
    h = NamedIndexHeader{};
    r = writeHeader(h);
    if (r == 0) r = index_.file.sync();
    if (r != 0) return r;
    index_.hdr = h;
    return 0;
  }
  index_.hdr = h;
  return readEntries();
}

int CRIndex::readEntries() {
  NamedIndexHeader& h = index_.hdr;
  try {
    std::vector<uint8_t> ents(h.entriesSize);
    std::vector<uint8_t> names(h.namesSize);
    if (!ents.empty() && index_.file.read(h.entriesOffset, ents.data(), ents.size()) != 0)
      return NAMED_FILE_ERROR;
    if (!names.empty() && index_.file.read(h.namesOffset, names.data(), names.size()) != 0)
      return NAMED_FILE_ERROR;
    ByteReader er(ents.data(), ents.size());
    ByteReader nr(names.data(), names.size());
    entries_.reserve(h.count);
    uint32_t paired = 0;
    size_t namesUsed = 0;
    for (; paired < h.count && !names.empty(); ++paired) {
      std::string name = nr.cstring(nr.remaining());
      if (!nr.ok()) break;
      namesUsed = nr.pos();
      EntryRecord rec = getEntry(er);
      auto e = std::make_unique<NamedEntry>();
      e->entryOffset = h.entriesOffset + paired * NAMED_ENTRY_SIZE;
      e->kind = rec.kind <= NAMED_KIND_MAX ? rec.kind : NAMED_KIND_NONE;
      e->version = rec.version;
      e->name = std::move(name);
      // A name found twice (only damage makes that) resolves to its later entry, the one written
      // last; the earlier stays in the file and in the count.
      byName_[e->name] = e.get();
      entries_.push_back(std::move(e));
    }
    if (paired < h.count) {
      // The names ran out before the entries: the entries that have names are kept and the header
      // is made to count only them, so the index stays usable and consistent.
      logLine(env_.log, "MVRES index names damaged", indexName_);
      NamedIndexHeader fixed = h;
      fixed.count = paired;
      fixed.entriesSize = paired * NAMED_ENTRY_SIZE;
      fixed.namesSize = uint32_t(namesUsed);
      int r = writeHeader(fixed);
      if (r == 0) r = index_.file.sync();
      if (r != 0) return r;
      h = fixed;
    }
  } catch (const std::bad_alloc&) {
    return NAMED_NO_MEMORY;
  }
  return 0;
}

int CRIndex::writeHeader(const NamedIndexHeader& h) {
  uint8_t b[NAMED_HEADER_SIZE];
  putHeader(b, h);
  return index_.file.write(0, b, sizeof b);
}

// ---- Lookup ----

std::shared_ptr<const NamedImage> CRIndex::decode(uint32_t kind, std::vector<uint8_t> bytes) {
  return env_.codec->decode(kind, std::move(bytes));
}

int CRIndex::lookup(NamedHold* out, std::string_view name, uint32_t version) {
  out->reset();
  if (busy_ || !isOpen()) return NAMED_FILE_ERROR;
  BusyGuard busy(busy_);
  auto it = byName_.find(std::string(name));
  if (it == byName_.end()) return NAMED_MISSING;
  NamedEntry& e = *it->second;
  int found = e.version < version ? NAMED_OLDER : NAMED_FOUND;
  if (!e.image) {
    uint8_t raw[NAMED_ENTRY_SIZE];
    if (index_.file.read(e.entryOffset, raw, sizeof raw) != 0) return NAMED_DAMAGED;
    ByteReader rd(raw, sizeof raw);
    EntryRecord rec = getEntry(rd);
    if (rec.kind > NAMED_KIND_MAX) {
      e.kind = NAMED_KIND_NONE;
      return NAMED_NO_BYTES;
    }
    // The size is checked against the data file before anything is allocated for it; bytes can
    // never start inside the data file's magic.
    uint64_t dataSize = 0;
    if (data_.size(&dataSize) != 0) return NAMED_DAMAGED;
    if (rec.size == 0 || rec.size > NAMED_BYTES_MAX || rec.offset < 4 ||
        uint64_t(rec.offset) + rec.size > dataSize)
      return NAMED_DAMAGED;
    std::shared_ptr<const NamedImage> image;
    try {
      std::vector<uint8_t> bytes(rec.size);
      if (data_.read(rec.offset, bytes.data(), bytes.size()) != 0) return NAMED_DAMAGED;
      if (crc32_block(bytes.data(), bytes.size()) != rec.checksum) return NAMED_DAMAGED;
      image = decode(rec.kind, std::move(bytes));
    } catch (const std::bad_alloc&) {
      return NAMED_NO_MEMORY;
    }
    // Sound bytes that the handler cannot decode would only come back the same if fetched again,
    // so they read like an entry without bytes: the caller shows nothing from this index.
    if (!image) return NAMED_NO_BYTES;
    e.kind = rec.kind;
    e.image = std::move(image);
    e.flags |= NAMED_FLAG_USED;
  }
  // Every returned entry counts a holder, whether its version is enough or not: the caller uses
  // the image either way and gives it back once, so counting only some returns would let a later
  // release free an image that another holder still shows.
  ++e.holders;
  out->index_ = this;
  out->entry_ = &e;
  out->image_ = e.image;
  return found;
}

void CRIndex::rm_release_named(NamedEntry* entry) {
  if (!entry) return;
  if (!MW_CHECK(env_.log, entry->holders > 0, kModule)) return;
  if (--entry->holders == 0) entry->image.reset();
}

const NamedEntry* CRIndex::find(std::string_view name) const {
  auto it = byName_.find(std::string(name));
  return it == byName_.end() ? nullptr : it->second;
}

std::vector<std::string> CRIndex::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e->name);
  return out;
}

// ---- Storing ----

int CRIndex::rm_add_named(CRBlock& block, std::string_view name, uint32_t version) {
  return store(block, name, version, true);
}

int CRIndex::rm_replace_named(CRBlock& block, std::string_view name, uint32_t version) {
  return store(block, name, version, false);
}

int CRIndex::store(CRBlock& block, std::string_view name, uint32_t version, bool asNew) {
  if (busy_ || !isOpen()) return NAMED_FILE_ERROR;
  BusyGuard busy(busy_);
  if (!block.ownsData() || block.IsDataCorrupt(env_.showBox)) return NAMED_REFUSED;
  if (!validName(name)) return NAMED_REFUSED;
  std::vector<uint8_t> bytes;
  size_t received = block.len();
  bytes = block.release();
  if (bytes.size() > received) bytes.resize(received);
  // An add for a name that meanwhile arrived, or a replace for one the index does not hold, still
  // stores the bytes: two entries of one name, or lost bytes, would be worse.
  auto it = byName_.find(std::string(name));
  if (it == byName_.end()) {
    if (!asNew) logLine(env_.log, "MVRES replace of a new name", name);
    return addEntry(name, std::move(bytes), version);
  }
  return replaceEntry(*it->second, std::move(bytes), version);
}

int CRIndex::appendData(const std::vector<uint8_t>& bytes, uint32_t* offset) {
  uint64_t end = 0;
  int r = data_.size(&end);
  if (r != 0) return r;
  // Offsets are 32-bit in the index; a data file that would pass 4 GiB takes nothing more.
  if (end < 4 || end + bytes.size() > kMaxOffset) return NAMED_FILE_ERROR;
  r = data_.write(end, bytes.data(), bytes.size());
  // The bytes are durable before any entry points at them.
  if (r == 0) r = data_.sync();
  if (r != 0) return r;
  *offset = uint32_t(end);
  return 0;
}

int CRIndex::makeRoom() {
  const NamedIndexHeader& h = index_.hdr;
  uint64_t newNames = uint64_t(h.namesOffset) + NAMED_GROW_BYTES;
  if (newNames + h.namesSize > kMaxOffset) return NAMED_FILE_ERROR;
  NamedIndexHeader grown = h;
  grown.namesOffset = uint32_t(newNames);
  int r = 0;
  try {
    // The index up to the names, the new room, then the names; bytes after the names area are
    // unused and not carried over.
    std::vector<uint8_t> image(newNames + h.namesSize, 0);
    r = index_.file.read(0, image.data(), h.namesOffset);
    if (r == 0 && h.namesSize) r = index_.file.read(h.namesOffset, image.data() + newNames, h.namesSize);
    if (r != 0) return r;
    putHeader(image.data(), grown);
    r = index_.file.replaceWith(image, base_ + "." + kTempExtension);
  } catch (const std::bad_alloc&) {
    return NAMED_NO_MEMORY;
  }
  if (r != 0) return r;
  index_.hdr = grown;
  return 0;
}

int CRIndex::addEntry(std::string_view name, std::vector<uint8_t> bytes, uint32_t version) {
  const NamedCodec& codec = *env_.codec;
  EntryRecord rec;
  rec.stamp = index_.stamp;
  rec.version = version;
  rec.kind = codec.kindFor(bytes);
  if (rec.kind > NAMED_KIND_MAX) rec.kind = NAMED_KIND_NONE;

  // Everything that needs memory is made before the files change, so that a failure cannot leave
  // the index counting an entry that the table does not hold.
  std::unique_ptr<NamedEntry> entry;
  try {
    entry = std::make_unique<NamedEntry>();
    entry->name = std::string(name);
    entries_.reserve(entries_.size() + 1);
    if (rec.kind != NAMED_KIND_NONE) codec.prepare(rec.kind, bytes);
  } catch (const std::bad_alloc&) {
    return NAMED_NO_MEMORY;
  }
  if (rec.kind != NAMED_KIND_NONE) {
    if (bytes.empty() || bytes.size() > NAMED_BYTES_MAX) return NAMED_REFUSED;
    rec.checksum = crc32_block(bytes.data(), bytes.size());
    rec.size = uint32_t(bytes.size());
    int r = appendData(bytes, &rec.offset);
    if (r != 0) return r;
  }

  // Room is made when the next entry would not fit in front of the names. Our own files always
  // leave a multiple of 28 bytes there, so this is the moment the entries reach the names; a file
  // written otherwise may leave a smaller gap, which must not let the entry overwrite the names.
  int r = 0;
  if (uint64_t(index_.hdr.entriesOffset) + index_.hdr.entriesSize + NAMED_ENTRY_SIZE > index_.hdr.namesOffset)
    r = makeRoom();
  if (r != 0) return r;
  const NamedIndexHeader& h = index_.hdr;
  const uint32_t place = h.entriesOffset + h.entriesSize;
  const uint64_t nameAt = uint64_t(h.namesOffset) + h.namesSize;
  if (nameAt + name.size() + 1 > kMaxOffset) return NAMED_FILE_ERROR;

  // The entry and its name go into unused room first; only the header write counts them.
  uint8_t raw[NAMED_ENTRY_SIZE];
  putEntry(raw, rec);
  r = index_.file.write(place, raw, sizeof raw);
  if (r == 0) r = index_.file.write(nameAt, entry->name.c_str(), name.size() + 1);
  if (r == 0) r = index_.file.sync();
  if (r != 0) return r;
  NamedIndexHeader next = h;
  next.count += 1;
  next.entriesSize += NAMED_ENTRY_SIZE;
  next.namesSize += uint32_t(name.size() + 1);
  NamedEntry* e = entry.get();
  try {
    byName_[e->name] = e;
  } catch (const std::bad_alloc&) {
    return NAMED_NO_MEMORY;
  }
  r = writeHeader(next);
  if (r == 0) r = index_.file.sync();
  if (r != 0) {
    byName_.erase(e->name);
    // A torn header write is repaired by the header kept in memory, which the next change or the
    // close writes again.
    writeHeader(index_.hdr);
    return r;
  }
  index_.hdr = next;
  e->entryOffset = place;
  e->kind = rec.kind;
  e->version = version;
  e->flags = NAMED_FLAG_CREATED | NAMED_FLAG_USED;
  entries_.push_back(std::move(entry));
  if (rec.kind != NAMED_KIND_NONE) {
    try {
      e->image = decode(rec.kind, std::move(bytes));
    } catch (const std::bad_alloc&) {
      // The bytes are stored; the image is decoded at the next lookup.
    }
  }
  return NAMED_FOUND;
}

int CRIndex::replaceEntry(NamedEntry& e, std::vector<uint8_t> bytes, uint32_t version) {
  if (e.kind == NAMED_KIND_NONE) return NAMED_REFUSED;
  const NamedCodec& codec = *env_.codec;
  EntryRecord rec;
  rec.stamp = index_.stamp;
  rec.version = version;
  rec.kind = codec.kindFor(bytes);
  // Bytes that select no handler would turn a shown image into none; the old image stays.
  if (rec.kind > NAMED_KIND_MAX) return NAMED_REFUSED;
  try {
    codec.prepare(rec.kind, bytes);
  } catch (const std::bad_alloc&) {
    return NAMED_NO_MEMORY;
  }
  if (bytes.empty() || bytes.size() > NAMED_BYTES_MAX) return NAMED_REFUSED;
  rec.checksum = crc32_block(bytes.data(), bytes.size());
  rec.size = uint32_t(bytes.size());
  int r = appendData(bytes, &rec.offset);
  if (r != 0) return r;
  uint8_t raw[NAMED_ENTRY_SIZE];
  putEntry(raw, rec);
  r = index_.file.write(e.entryOffset, raw, sizeof raw);
  if (r == 0) r = index_.file.sync();
  if (r != 0) return r;
  e.kind = rec.kind;
  e.version = version;
  e.flags |= NAMED_FLAG_USED;
  // Holders of the old image keep it alive through their holds; the entry takes the new one.
  e.image.reset();
  try {
    e.image = decode(rec.kind, std::move(bytes));
  } catch (const std::bad_alloc&) {
  }
  return NAMED_FOUND;
}

// ---- Closing ----

void CRIndex::close() {
  if (index_.file.isOpen()) {
    index_.stamp = env_.clock();
    uint8_t b[4];
    ByteWriter(b, 4).u32le(index_.stamp);
    for (const auto& e : entries_) {
      if (e->flags & NAMED_FLAG_USED) index_.file.write(e->entryOffset + 4, b, 4);
    }
    if (entries_.size() != index_.hdr.count && env_.log)
      env_.log->assertFailed("table->GetNumEntries() == hdr.count", kModule, __LINE__);
    for (const auto& e : entries_) {
      if (e->holders != 0 && env_.log) env_.log->assertFailed("entry->holders == 0", kModule, __LINE__);
    }
    writeHeader(index_.hdr);
    index_.file.sync();
  }
  index_.file.close();
  data_.close();
  byName_.clear();
  entries_.clear();
}

// ---- Table of open indexes ----

NamedIndexTable::NamedIndexTable(std::string mvresDir, Log* log) {
  env_.dir = std::move(mvresDir);
  env_.log = log;
  setCodec(nullptr);
  setClock(nullptr);
}

NamedIndexTable::~NamedIndexTable() {
  closeAll();
}

void NamedIndexTable::setCodec(std::shared_ptr<const NamedCodec> codec) {
  env_.codec = codec ? std::move(codec) : std::make_shared<NamedCodec>();
}

void NamedIndexTable::setClock(std::function<uint32_t()> clock) {
  if (clock) {
    env_.clock = std::move(clock);
  } else {
    env_.clock = [] { return uint32_t(std::time(nullptr)); };
  }
}

void NamedIndexTable::closeAll() {
  for (auto& [name, index] : open_) index->close();
  open_.clear();
}

CRIndex* NamedIndexTable::findIndex(std::string_view indexName) {
  auto it = open_.find(namedShortName(indexName, "idx"));
  return it == open_.end() ? nullptr : it->second.get();
}

CRIndex* NamedIndexTable::openIndex(std::string_view indexName, int* code) {
  int ignored = 0;
  if (!code) code = &ignored;
  *code = 0;
  std::string key = namedShortName(indexName, "idx");
  if (key.empty()) {
    *code = NAMED_FILE_ERROR;
    return nullptr;
  }
  auto it = open_.find(key);
  if (it != open_.end()) return it->second.get();
  try {
    std::unique_ptr<CRIndex> index(new CRIndex(env_, shortBase(indexName)));
    int r = index->open();
    if (r != 0) {
      *code = r;
      return nullptr;
    }
    CRIndex* p = index.get();
    open_.emplace(std::move(key), std::move(index));
    return p;
  } catch (const std::bad_alloc&) {
    *code = NAMED_NO_MEMORY;
    return nullptr;
  }
}

int NamedIndexTable::rmGetNamedResource(NamedHold* out, std::string_view name, std::string_view indexName,
                                        uint32_t version) {
  out->reset();
  Log* log = env_.log;
  logLine(log, "rmGetNamedResource call", name);
  logLine(log, "Checking mvres index file", indexName);
  int r = 0;
  CRIndex* index = findIndex(indexName);
  if (!index) {
    logLine(log, "Creating new mvres index file", indexName);
    index = openIndex(indexName, &r);
  }
  if (index) r = index->lookup(out, name, version);
  logLine(log, "MVRES creation returned", std::to_string(r));
  if (r == NAMED_NO_MEMORY) logLine(log, "MVRES Out of memory error");
  if (r == NAMED_FILE_ERROR) logLine(log, "MVRES index file error");
  return r;
}

void NamedIndexTable::rm_release_named(CRIndex* index, NamedEntry* entry) {
  if (index) index->rm_release_named(entry);
}

void NamedIndexTable::rm_request_named(std::string_view name, std::string_view indexName, uint32_t version,
                                       uint32_t handlerKind, int lookupResult) {
  NamedRequestSink::Request req;
  req.name = std::string(name);
  req.indexName = std::string(indexName);
  req.version = version;
  req.handlerKind = handlerKind;
  req.lookupResult = lookupResult;
  sink_->rm_request_named(req);
}

// ---- Conversion of the older layout ----

int namedConvertLegacyIndex(const std::string& mvresDir, std::string_view indexName, NamedIo* io) {
  NamedIo ownIo;
  if (!io) io = &ownIo;
  std::string base = shortBase(indexName);
  if (base.empty()) return 0;
  CRFile f;
  if (f.open(mvresDir, base + ".idx", false, io) != 0) return 0;  // no index yet: nothing to convert
  uint64_t size = 0;
  uint8_t b[4];
  if (f.size(&size) != 0 || size < 20 || f.read(16, b, 4) != 0) return 0;
  if (ByteReader(b, 4).u32le() != NAMED_LEGACY_NAMES_OFFSET) return 0;
  if (size > kMaxOffset) return NAMED_FILE_ERROR;
  try {
    std::vector<uint8_t> old(size);
    if (f.read(0, old.data(), old.size()) != 0) return NAMED_FILE_ERROR;
    // The first 280024 bytes as they were (zeros past the old end), then the old bytes from the
    // names on; the names offset now reads 280024.
    uint64_t tail = size > NAMED_LEGACY_NAMES_OFFSET ? size - NAMED_LEGACY_NAMES_OFFSET : 0;
    std::vector<uint8_t> now(NAMED_CONVERTED_NAMES_OFFSET + tail, 0);
    std::copy_n(old.begin(), std::min<uint64_t>(size, NAMED_CONVERTED_NAMES_OFFSET), now.begin());
    if (tail)
      std::copy(old.begin() + NAMED_LEGACY_NAMES_OFFSET, old.end(),
                now.begin() + NAMED_CONVERTED_NAMES_OFFSET);
    ByteWriter(now.data() + 16, 4).u32le(NAMED_CONVERTED_NAMES_OFFSET);
    return f.replaceWith(now, base + "." + kTempExtension);
  } catch (const std::bad_alloc&) {
    return NAMED_NO_MEMORY;
  }
}

}  // namespace mw
