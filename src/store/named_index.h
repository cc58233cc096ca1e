// The per-world store of images that objects name by text: one index file and one data file per
// world in the mvres folder, opened on first use and kept open by the owner's table of open indexes
// (NamedIndexTable) until it is destroyed.
//
// Both files are little-endian throughout.
//
// Data file "<short>.dat": bytes 0-3 are "FDBP" (0x50424446); the resources' bytes follow, each
// appended at the end. Old bytes of a replaced resource stay in the file, unused.
//
// Index file "<short>.idx", a 24-byte header at offset 0:
//    0 u32 magic "XIBP" (0x50424958)
//    4 u32 count: number of entries
//    8 u32 entries offset (24)
//   12 u32 entries size: bytes of entries in use, 28 per entry
//   16 u32 names offset
//   20 u32 names size: bytes of names in use
// Entry i (28 bytes) at entries offset + 28 * i:
//    0 u32 crc32_block of the stored bytes
//    4 u32 time stamp: seconds of the clock when the index was opened (written by add and
//          replace) or closed (rewritten at close for every entry used in the run)
//    8 u32 offset of the bytes in the data file (0 when none are stored)
//   12 u32 version
//   16 u32 size of the bytes
//   20 u32 kind: 0 to 2 an image handler kind; anything else (0xFFFFFFFF is written) no bytes
//   24 u32 0
// The names area holds one NUL-terminated name per entry, in entry order, from the names offset on.
// Between the entries in use and the names lies room for more entries; when it runs out, room for
// another 4000 entries (112000 bytes) is made in front of the names.
//
// Crash safety. A new entry and its name are first written into unused room and made durable, and
// only then does one 24-byte header write (within the first page) count them; the data bytes they
// point at are made durable before that. Making room rewrites the index through a new file renamed
// over the old one. A replaced entry is rewritten in place after its new bytes are durable; an entry
// torn by a power loss no longer matches its checksum and reads as damaged (fetched again).
//
// Images. The index keeps an entry's bytes decoded by a NamedCodec set by the owner. The default
// codec keeps the verified bytes as they were stored (NamedRawImage); for type-2 image bytes the
// owner cooks them with the image stage, best by installing a codec that does so, so that every
// object showing a name shares one cooked image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/crblock.h"
#include "store/named_file.h"

namespace mw {

class Log;
class CRIndex;
class NamedIndexTable;

constexpr uint32_t NAMED_INDEX_MAGIC = 0x50424958;  // "XIBP"
constexpr uint32_t NAMED_DATA_MAGIC = 0x50424446;   // "FDBP"
constexpr uint32_t NAMED_HEADER_SIZE = 24;
constexpr uint32_t NAMED_ENTRY_SIZE = 28;
constexpr uint32_t NAMED_GROW_BYTES = 112000;  // room for 4000 entries
constexpr uint32_t NAMED_KIND_NONE = 0xFFFFFFFF;
constexpr uint32_t NAMED_KIND_MAX = 2;
constexpr uint32_t NAMED_LEGACY_NAMES_OFFSET = 56024;
constexpr uint32_t NAMED_CONVERTED_NAMES_OFFSET = 280024;
constexpr uint16_t NAMED_FLAG_CREATED = 0x0001;  // the entry was created in this run
constexpr uint16_t NAMED_FLAG_USED = 0x0002;     // used or changed in this run: stamped at close
// Longest name stored; the channel asks the server for names of at most 64 bytes.
constexpr size_t NAMED_NAME_MAX = 255;
// Largest resource read back from the data file; a larger size in an entry is damage.
constexpr uint64_t NAMED_BYTES_MAX = CRBLOCK_DEFAULT_LIMIT;
// Characters of the world name kept in the short file name.
constexpr size_t NAMED_SHORT_BASE_MAX = 8;

// Results of a lookup (rmGetNamedResource) and of storing (rm_add_named, rm_replace_named).
enum NamedResult : int {
  NAMED_FOUND = 0,      // lookup: the version is at least the one asked for; store: done
  NAMED_REFUSED = 1,    // store only: nothing stored (see the operations)
  NAMED_MISSING = 2,    // no entry of that name: fetch it
  NAMED_OLDER = 3,      // the image is returned, but its version is below the one asked for
  NAMED_DAMAGED = 4,    // the bytes could not be read or do not match their checksum: fetch them
  NAMED_NO_BYTES = 5,   // the entry holds no bytes, or bytes that cannot be decoded: nothing
  NAMED_NO_MEMORY = 6,  // out of memory: nothing
  // NAMED_FILE_ERROR (8, named_file.h): the index could not be opened or written: nothing
};

// A decoded image as the index hands it out. Codecs derive their own.
class NamedImage {
 public:
  virtual ~NamedImage() = default;
};

// The default decoded form: the verified bytes as stored.
class NamedRawImage : public NamedImage {
 public:
  explicit NamedRawImage(std::vector<uint8_t> b) : bytes(std::move(b)) {}
  std::vector<uint8_t> bytes;
};

// The image handlers of the named store: chosen by kind number or by the first bytes of the data.
// The default is the raw codec: it selects kind 2 for a versioned image (first 32-bit big-endian
// word 40), kind 1 (the plain image handler) for other bytes and no kind for no bytes, leaves the
// bytes unchanged when storing and decodes them into a NamedRawImage.
class NamedCodec {
 public:
  virtual ~NamedCodec() = default;
  // A kind 0 to NAMED_KIND_MAX, or NAMED_KIND_NONE when the bytes select no handler.
  virtual uint32_t kindFor(std::span<const uint8_t> bytes) const;
  // Turns fetched bytes into the form that is stored (and checksummed).
  virtual void prepare(uint32_t kind, std::vector<uint8_t>& bytes) const;
  // The image of stored bytes, or null when they cannot be decoded.
  virtual std::shared_ptr<const NamedImage> decode(uint32_t kind, std::vector<uint8_t> bytes) const;
};

// One name of an open index (in memory).
struct NamedEntry {
  uint32_t entryOffset = 0;  // file offset of its index entry
  uint32_t kind = NAMED_KIND_NONE;
  std::shared_ptr<const NamedImage> image;  // the loaded image, or null
  uint32_t version = 0;
  uint32_t holders = 0;
  uint16_t flags = 0;
  std::string name;
};

// A holder of a looked-up entry; gives it back (rm_release_named) when it ends. It keeps the image
// it was given alive even when the entry's bytes are replaced meanwhile. Every hold must end before
// the table of open indexes is destroyed.
class NamedHold {
 public:
  NamedHold() = default;
  ~NamedHold() { reset(); }
  NamedHold(NamedHold&& o) noexcept { *this = std::move(o); }
  NamedHold& operator=(NamedHold&& o) noexcept;
  NamedHold(const NamedHold&) = delete;
  NamedHold& operator=(const NamedHold&) = delete;

  explicit operator bool() const { return entry_ != nullptr; }
  CRIndex* index() const { return index_; }
  NamedEntry* entry() const { return entry_; }
  const std::shared_ptr<const NamedImage>& image() const { return image_; }
  // The stored bytes when the image is the raw codec's, else null.
  const std::vector<uint8_t>* rawBytes() const;
  void reset();

 private:
  friend class CRIndex;
  CRIndex* index_ = nullptr;
  NamedEntry* entry_ = nullptr;
  std::shared_ptr<const NamedImage> image_;
};

// The header as kept in memory.
struct NamedIndexHeader {
  uint32_t magic = NAMED_INDEX_MAGIC;
  uint32_t count = 0;
  uint32_t entriesOffset = NAMED_HEADER_SIZE;
  uint32_t entriesSize = 0;
  uint32_t namesOffset = NAMED_HEADER_SIZE;
  uint32_t namesSize = 0;
};

// What every index of one table shares; owned by the table.
struct NamedIndexEnv {
  std::string dir;
  Log* log = nullptr;
  std::shared_ptr<const NamedCodec> codec;
  std::function<uint32_t()> clock;
  CRBlock::ShowBox showBox;
  NamedIo io;
};

// The index file with the copy of its header and the time stamp taken when it was opened.
struct CRIndexFile {
  CRFile file;
  NamedIndexHeader hdr;
  uint32_t stamp = 0;
};

// One open index and its data file.
class CRIndex {
 public:
  ~CRIndex();
  CRIndex(const CRIndex&) = delete;
  CRIndex& operator=(const CRIndex&) = delete;

  // The lookup of rmGetNamedResource once the index is open. For codes 0 and 3 `out` holds the
  // entry (one holder more); otherwise it is empty.
  int lookup(NamedHold* out, std::string_view name, uint32_t version);
  // Lowers the holder count; at 0 the entry lets go of its image.
  void rm_release_named(NamedEntry* entry);

  // Stores fetched bytes under a new name. The block gives up its buffer. 1 when the block still
  // shows its fill pattern or the name is empty, too long or holds a NUL; a name the index already
  // holds is replaced instead (rm_replace_named).
  int rm_add_named(CRBlock& block, std::string_view name, uint32_t version);
  // Stores fetched bytes for a name the index holds. 1 when the block shows its fill pattern, the
  // entry holds no bytes (no-handler kind) or the new bytes select no handler; nothing changes
  // then. A name the index does not hold is added instead.
  int rm_replace_named(CRBlock& block, std::string_view name, uint32_t version);

  // Rewrites the time stamps of the entries used in this run and the header, and closes the
  // files. Done by the destructor when not done before.
  void close();

  const NamedEntry* find(std::string_view name) const;
  std::vector<std::string> names() const;
  size_t entryCount() const { return entries_.size(); }
  const NamedIndexHeader& header() const { return index_.hdr; }
  uint32_t timeStamp() const { return index_.stamp; }
  const std::string& indexFileName() const { return indexName_; }
  const std::string& dataFileName() const { return dataName_; }
  bool isOpen() const { return index_.file.isOpen(); }

 private:
  friend class NamedIndexTable;
  CRIndex(NamedIndexEnv& env, std::string base);

  int open();
  int openDataFile();
  int openIndexFile();
  int readEntries();
  int writeHeader(const NamedIndexHeader& h);
  int store(CRBlock& block, std::string_view name, uint32_t version, bool asNew);
  int addEntry(std::string_view name, std::vector<uint8_t> bytes, uint32_t version);
  int replaceEntry(NamedEntry& e, std::vector<uint8_t> bytes, uint32_t version);
  int appendData(const std::vector<uint8_t>& bytes, uint32_t* offset);
  int makeRoom();
  std::shared_ptr<const NamedImage> decode(uint32_t kind, std::vector<uint8_t> bytes);

  NamedIndexEnv& env_;
  std::string base_;
  std::string indexName_;
  std::string dataName_;
  CRIndexFile index_;
  CRFile data_;
  std::vector<std::unique_ptr<NamedEntry>> entries_;  // in entry order
  std::unordered_map<std::string, NamedEntry*> byName_;
  bool busy_ = false;
};

// Receives the requests to fetch a named image (the resource channel). The default keeps them.
class NamedRequestSink {
 public:
  struct Request {
    std::string name;
    std::string indexName;
    uint32_t version = 0;
    uint32_t handlerKind = 0;
    int lookupResult = 0;
  };
  virtual ~NamedRequestSink() = default;
  virtual void rm_request_named(const Request& request) = 0;
};

// The headless twin of the resource channel's request list: every request, in order.
class NamedRequestRecorder : public NamedRequestSink {
 public:
  void rm_request_named(const Request& request) override { requests.push_back(request); }
  std::vector<Request> requests;
};

// The table of open indexes of one client, keyed by their short file name, so that two world names
// that shorten alike share one index instead of writing the same files twice.
class NamedIndexTable {
 public:
  // `mvresDir`: the client's program directory + "mvres" (it must exist).
  explicit NamedIndexTable(std::string mvresDir, Log* log = nullptr);
  ~NamedIndexTable();
  NamedIndexTable(const NamedIndexTable&) = delete;
  NamedIndexTable& operator=(const NamedIndexTable&) = delete;

  // Looks `name` up in the index `indexName` (a world name), opening the index (and creating its
  // files) on first use. Codes: NamedResult, or NAMED_FILE_ERROR when the index cannot be opened.
  int rmGetNamedResource(NamedHold* out, std::string_view name, std::string_view indexName, uint32_t version);
  // Gives back a holder taken by a lookup (as NamedHold::reset does).
  void rm_release_named(CRIndex* index, NamedEntry* entry);

  // The open index of that world name, or null.
  CRIndex* findIndex(std::string_view indexName);
  // The index of that world name, opened (and kept) if it is not open yet; null with `*code` set
  // (NAMED_FILE_ERROR or NAMED_NO_MEMORY) when it cannot be opened.
  CRIndex* openIndex(std::string_view indexName, int* code = nullptr);
  // Closes every index (the table stays usable).
  void closeAll();

  // Asks the resource channel to fetch a name; handed to the sink.
  void rm_request_named(std::string_view name, std::string_view indexName, uint32_t version,
                        uint32_t handlerKind, int lookupResult);
  // Null restores the recorder.
  void setRequestSink(NamedRequestSink* sink) { sink_ = sink ? sink : &recorder_; }
  const NamedRequestRecorder& recorder() const { return recorder_; }

  // Null restores the raw codec.
  void setCodec(std::shared_ptr<const NamedCodec> codec);
  // Seconds of the system clock; tests set a fixed one.
  void setClock(std::function<uint32_t()> clock);
  // Shows the box of the fill-pattern check (core code knows no windows).
  void setShowBox(CRBlock::ShowBox box) { env_.showBox = std::move(box); }
  NamedIo& io() { return env_.io; }
  const std::string& dir() const { return env_.dir; }

 private:
  NamedIndexEnv env_;
  std::unordered_map<std::string, std::unique_ptr<CRIndex>> open_;
  NamedRequestRecorder recorder_;
  NamedRequestSink* sink_ = &recorder_;
};

// The short file name of an index or data file: at most 8 characters of the world name before its
// first '.', blanks skipped, then '.' and the 3-character extension; '\', '/', blanks and control
// characters become '_'. Empty when nothing of the world name is left (no file is made then).
std::string namedShortName(std::string_view indexName, std::string_view extension);

// The start-up conversion of an index file of the older layout (names offset 56024) in `mvresDir`:
// the names move to 280024, making room for 10000 entries. Any other file, or none, is left alone.
// 0, or NAMED_FILE_ERROR / NAMED_NO_MEMORY when the file could not be converted (it is then unchanged).
int namedConvertLegacyIndex(const std::string& mvresDir, std::string_view indexName, NamedIo* io = nullptr);

}  // namespace mw
