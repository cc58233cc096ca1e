// The cached file layer under the resource store and the login history.
//
// Ten open files are kept, each with one 4096-byte read buffer, so that the many small header,
// slot and descriptor reads of the store cost few system calls. Files stay open between uses and
// are reused by name. Names are the store's own (a letter, digits and a fixed suffix); a name with
// a path separator or a dot-only name is refused, so nothing from outside can pick a path.
//
// Results are resource manager codes: 0, 8 (open, seek, write failures and a full cache),
// 10 (read past the end of the file), 15 (no such file when asking for a size).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace mw {

class Log;

enum RmDir : int {
  RM_MAG_DIR = 0,
  RM_CD_DIR = 1,  // installation media copy; never written
};

constexpr int RM_CACHE_ENTRIES = 10;
constexpr uint32_t RM_FILE_BUFFER_SIZE = 4096;
// The most one call of rm_file_write takes; larger data is split by the caller.
constexpr uint32_t RM_MAX_WRITE = 32767;
constexpr size_t RM_MAX_FILE_NAME = 13;

// Index of an entry of the cache; -1 for none.
using RmFile = int;
constexpr RmFile RM_NO_FILE = -1;

// What reached the file system through the cache, for tests that replay it (a power loss is
// modelled by keeping only part of what was written since a file's last sync).
enum class RmIoKind { Create, Write, Sync, Delete };
struct RmIoEvent {
  RmIoKind kind = RmIoKind::Write;
  const char* name = "";          // the file's name in the mag directory; "" for the directory
  uint32_t offset = 0;            // Write: where the bytes went
  uint32_t count = 0;             // Write: how many bytes were written
  const uint8_t* bytes = nullptr;  // Write: the bytes
};

class RmFileCache {
 public:
  // Called before every physical write (rm_file_write, rm_file_extend) with the running count of
  // writes (from 1) and the byte count; returns how many of the bytes may be written. Tests use it
  // to end a process, or to leave a short write, at a chosen point.
  using WriteHook = std::function<uint32_t(uint64_t writeNumber, uint32_t count)>;

  explicit RmFileCache(Log* log = nullptr);
  ~RmFileCache();
  RmFileCache(const RmFileCache&) = delete;
  RmFileCache& operator=(const RmFileCache&) = delete;

  // Null selects the default ("./mag/", "./cd/", "./spool/"); a missing trailing "/" is added.
  void rm_set_paths(const char* magDir, const char* cdDir, const char* spoolDir);
  bool pathsInitialised() const { return pathsSet_; }
  const std::string& dir(int rmDir) const { return rmDir == RM_CD_DIR ? cdDir_ : magDir_; }

  int rm_cache_init();
  void rm_cache_free();
  void rm_cache_close_all();

  int rm_file_open(RmFile* out, std::string_view name, bool create, int rmDir);
  void rm_file_close(RmFile f);
  int rm_file_size(uint32_t* size, RmFile f);
  int rm_file_size_by_name(uint32_t* size, std::string_view name, int rmDir);
  int rm_file_read(RmFile f, uint32_t offset, uint32_t count, void* dst);
  int rm_file_write(RmFile f, uint32_t offset, uint32_t count, const void* src);
  int rm_file_extend(uint32_t* position, RmFile f, uint32_t count);
  int rm_file_delete(std::string_view name, int rmDir);

  // Makes the file's written bytes durable (fdatasync). With syncing switched off it does nothing;
  // see ResourceFiles for when the store calls it.
  int rm_file_sync(RmFile f);
  void setSyncEnabled(bool on) { syncEnabled_ = on; }
  bool syncEnabled() const { return syncEnabled_; }
  // Makes durable every file written since its last sync (opening it again by name when it has
  // been evicted), or only those `which` accepts. 0, or 8 when a file cannot be opened or synced.
  int rm_sync_dirty(const std::function<bool(std::string_view name)>& which = nullptr);
  // With deferral on, a file's creation does not sync the directory at once; rm_sync_dirty does,
  // before it syncs the files. (A batch of the store makes every new name durable that way before
  // anything refers to it.)
  void setDeferDirectorySync(bool on) { deferDirSync_ = on; }
  bool isDirty(std::string_view name) const { return dirty_.find(name) != dirty_.end(); }

  using IoObserver = std::function<void(const RmIoEvent&)>;
  void setIoObserver(IoObserver observer) { observer_ = std::move(observer); }

  void setWriteHook(WriteHook hook) { writeHook_ = std::move(hook); }
  uint64_t writeCount() const { return writeCount_; }
  uint64_t deleteCount() const { return deleteCount_; }

  // Inspection for tests and the store tool.
  uint16_t openersOf(RmFile f) const;
  bool isOpen(RmFile f) const;
  const char* nameOf(RmFile f) const;
  uint64_t physicalReads() const { return physicalReads_; }

 private:
  struct Entry {
    int hFile = -1;
    uint16_t cCurOpens = 0;
    char name[RM_MAX_FILE_NAME + 1] = {};
    uint16_t bufferedCount = 0;
    uint32_t bufferOffset = 0;
    std::unique_ptr<uint8_t[]> buffer;
  };

  bool validEntry(RmFile f) const;
  std::string pathOf(std::string_view name, int rmDir) const;
  // Asks the write hook; false when the hook allows fewer bytes than asked (a short write).
  uint32_t allowedBytes(uint32_t count);
  void syncDirectory(int rmDir);
  void observe(RmIoKind kind, const char* name, uint32_t offset = 0, uint32_t count = 0, const uint8_t* bytes = nullptr);

  Log* log_;
  std::string magDir_ = "./mag/";
  std::string cdDir_ = "./cd/";
  std::string spoolDir_ = "./spool/";
  bool pathsSet_ = false;
  bool initDone_ = false;
  bool syncEnabled_ = true;
  Entry theCache_[RM_CACHE_ENTRIES];
  uint16_t lastEvicted_ = 0;
  WriteHook writeHook_;
  IoObserver observer_;
  // Names of the files written since their last sync.
  std::set<std::string, std::less<>> dirty_;
  bool deferDirSync_ = false;
  bool dirDirty_ = false;  // a name was created in the mag directory since its last sync
  uint64_t deleteCount_ = 0;
  uint64_t writeCount_ = 0;
  uint64_t physicalReads_ = 0;
};

}  // namespace mw
