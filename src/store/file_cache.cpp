/*
 * Keeps a fixed table of open store files shared by all readers and writers; each entry holds a
 * descriptor, an opener count, its name and one read buffer. rm_cache_init must run first, since
 * no entry is valid before it. rm_file_open finds an entry by name, takes a free one or evicts an
 * idle one, and rm_file_close only lowers the count, leaving the descriptor open for reuse. Reads
 * go through the entry's buffer of one aligned block. Writes drop that buffer, may be cut short by
 * the write hook, mark the name dirty and are reported to the observer; syncs take names off the
 * dirty set.
 */
#include "store/file_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "store/resource_types.h"

namespace mw {

namespace {

// Log mask bits that select the per-call logical read message and the per-block physical read
// message in rm_file_read.
constexpr uint32_t LOG_FILE_LOGICAL = 0x40000000;
constexpr uint32_t LOG_FILE_PHYSICAL = 0x20000000;

// A store name is a plain file name: no separator, not "." or "..", not empty, short.
bool isPlainName(std::string_view name) {
  // Rejecting separators keeps every path inside the chosen directory, and the length limit
  // applies before the name is copied into a cache entry.
  if (name.empty() || name.size() > RM_MAX_FILE_NAME) return false;
  if (name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

// Only a null text gets the fallback; an empty text becomes "/", and "data" becomes "data/".
std::string withSlash(const char* text, const char* fallback) {
  std::string s = text ? text : fallback;
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// pread may return fewer bytes than asked. The loop runs until count bytes, end of file or an
// error, retries on EINTR, and returns how many bytes arrived, so a short result means the file
// ended.
ssize_t preadFull(int fd, void* dst, size_t count, off_t offset) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, static_cast<uint8_t*>(dst) + done, count - done, offset + off_t(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += size_t(n);
  }
  return ssize_t(done);
}

bool pwriteFull(int fd, const void* src, size_t count, off_t offset) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(fd, static_cast<const uint8_t*>(src) + done, count - done, offset + off_t(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write that moves nothing would otherwise repeat forever, so it counts as failure.
    if (n == 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

RmFileCache::RmFileCache(Log* log) : log_(log) {}

RmFileCache::~RmFileCache() {
  // Descriptors are closed first, since rm_cache_free leaves them open.
  rm_cache_close_all();
  rm_cache_free();
}

void RmFileCache::rm_set_paths(const char* magDir, const char* cdDir, const char* spoolDir) {
  magDir_ = withSlash(magDir, "./mag/");
  cdDir_ = withSlash(cdDir, "./cd/");
  spoolDir_ = withSlash(spoolDir, "./spool/");
  pathsSet_ = true;
}

int RmFileCache::rm_cache_init() {
  // A second call leaves the existing entries and their open files untouched.
  if (initDone_) return RM_OK;
  for (Entry& e : theCache_) {
    e.hFile = -1;
    e.cCurOpens = 0;
    e.name[0] = 0;
    e.bufferedCount = 0;
    e.bufferOffset = 0;
    // Allocation failure throws from new; the whole client cannot run without these few pages, so
    // it is left to end the process rather than be reported as a code nobody could act on.
    e.buffer = std::make_unique<uint8_t[]>(RM_FILE_BUFFER_SIZE);
  }
  initDone_ = true;
  return RM_OK;
}

void RmFileCache::rm_cache_free() {
  // Clearing initDone_ makes validEntry reject every handle and rm_file_open refuse, but
  // descriptors stay open until rm_cache_close_all.
  for (Entry& e : theCache_) e.buffer.reset();
  initDone_ = false;
}

void RmFileCache::rm_cache_close_all() {
  for (Entry& e : theCache_) {
    if (e.hFile >= 0) ::close(e.hFile);
    e.hFile = -1;
    e.cCurOpens = 0;
    e.name[0] = 0;
    // A zero bufferedCount is what marks a buffer empty, so bufferOffset need not be reset.
    e.bufferedCount = 0;
  }
}

bool RmFileCache::validEntry(RmFile f) const {
  return initDone_ && f >= 0 && f < RM_CACHE_ENTRIES && theCache_[f].hFile >= 0;
}

std::string RmFileCache::pathOf(std::string_view name, int rmDir) const {
  std::string p = dir(rmDir);
  p.append(name);
  return p;
}

void RmFileCache::syncDirectory(int rmDir) {
  if (!syncEnabled_) return;
  // Syncing the directory makes created names durable; open and fsync errors are ignored, and
  // nothing happens while syncing is disabled.
  int fd = ::open(dir(rmDir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

int RmFileCache::rm_file_open(RmFile* out, std::string_view name, bool create, int rmDir) {
  *out = RM_NO_FILE;
  if (!initDone_ || !isPlainName(name)) return RM_ERR_IO;
  int freeEntry = -1;
  for (int i = 0; i < RM_CACHE_ENTRIES; ++i) {
    Entry& e = theCache_[i];
    // Entries are matched by name alone, so an open name is shared whatever rmDir is passed, and
    // create does not truncate a file that is already open.
    if (e.hFile >= 0 && name == e.name) {
      ++e.cCurOpens;
      *out = i;
      return RM_OK;
    }
    if (e.hFile < 0 && freeEntry < 0) freeEntry = i;
  }
  if (freeEntry < 0) {
    // Evict the first idle entry after the one evicted last time, cycling round; the last
    // evicted entry itself is not considered.
    for (int i = (lastEvicted_ + 1) % RM_CACHE_ENTRIES; i != lastEvicted_; i = (i + 1) % RM_CACHE_ENTRIES) {
      if (theCache_[i].cCurOpens == 0) {
        ::close(theCache_[i].hFile);
        theCache_[i].hFile = -1;
        lastEvicted_ = uint16_t(i);
        freeEntry = i;
        break;
      }
    }
    if (freeEntry < 0) return RM_ERR_IO;
  }
  std::string path = pathOf(name, rmDir);
  int fd;
  if (create) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A new name in the directory must survive a power loss as well as its contents.
    if (fd >= 0) {
      std::string n(name);
      // O_TRUNC empties the file, so earlier writes to it no longer need a sync.
      dirty_.erase(n);
      observe(RmIoKind::Create, n.c_str());
      // With deferred directory sync, a name created outside the CD directory only sets dirDirty_,
      // for rm_sync_dirty to handle; otherwise the directory is synced now and an empty-named Sync
      // event is reported.
      if (deferDirSync_ && rmDir != RM_CD_DIR) {
        dirDirty_ = true;
      } else {
        syncDirectory(rmDir);
        observe(RmIoKind::Sync, "");
      }
    }
  } else {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  // When an idle entry was evicted and this open fails, that entry stays free.
  if (fd < 0) return RM_ERR_IO;
  Entry& e = theCache_[freeEntry];
  e.hFile = fd;
  e.cCurOpens = 1;
  std::memcpy(e.name, name.data(), name.size());
  e.name[name.size()] = 0;
  // A new descriptor starts with an empty buffer, so no block from the entry's previous file is
  // served.
  e.bufferedCount = 0;
  e.bufferOffset = 0;
  *out = freeEntry;
  return RM_OK;
}

void RmFileCache::rm_file_close(RmFile f) {
  if (!validEntry(f)) return;
  // Only the count drops; the descriptor stays open, so a later open of the same name needs no
  // system call, until the entry is evicted.
  if (theCache_[f].cCurOpens > 0) --theCache_[f].cCurOpens;
}

int RmFileCache::rm_file_size(uint32_t* size, RmFile f) {
  *size = 0;
  if (!validEntry(f)) return RM_ERR_FILE_NOT_FOUND;
  // lseek moves only the descriptor's offset, which pread and pwrite ignore; sizes past 32 bits
  // are reported as not found.
  off_t end = ::lseek(theCache_[f].hFile, 0, SEEK_END);
  if (end < 0 || end > off_t(0xFFFFFFFFu)) return RM_ERR_FILE_NOT_FOUND;
  *size = uint32_t(end);
  return RM_OK;
}

int RmFileCache::rm_file_size_by_name(uint32_t* size, std::string_view name, int rmDir) {
  *size = 0;
  if (!isPlainName(name)) return RM_ERR_FILE_NOT_FOUND;
  for (int i = 0; i < RM_CACHE_ENTRIES; ++i) {
    // An open entry with the name answers from its descriptor; otherwise stat is used, and
    // anything but a regular file counts as not found.
    if (initDone_ && theCache_[i].hFile >= 0 && name == theCache_[i].name) return rm_file_size(size, i);
  }
  struct stat st;
  if (::stat(pathOf(name, rmDir).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return RM_ERR_FILE_NOT_FOUND;
  if (st.st_size > off_t(0xFFFFFFFFu)) return RM_ERR_FILE_NOT_FOUND;
  *size = uint32_t(st.st_size);
  return RM_OK;
}

int RmFileCache::rm_file_read(RmFile f, uint32_t offset, uint32_t count, void* dst) {
  if (!validEntry(f)) return RM_ERR_IO;
  Entry& e = theCache_[f];
  if (log_) log_->logMasked(LOG_FILE_LOGICAL, "rm_file_read: (logical) %s at %8.8lX for %lu\n", e.name,
                            static_cast<unsigned long>(offset), static_cast<unsigned long>(count));
  uint8_t* out = static_cast<uint8_t*>(dst);
  uint64_t pos = offset;
  while (count > 0) {
    // Bytes inside the buffered block are copied straight out, and the loop continues, so a read
    // crossing a block edge loads the next block.
    if (e.bufferedCount > 0 && pos >= e.bufferOffset && pos < uint64_t(e.bufferOffset) + e.bufferedCount) {
      uint32_t from = uint32_t(pos - e.bufferOffset);
      uint32_t n = e.bufferedCount - from;
      if (n > count) n = count;
      std::memcpy(out, e.buffer.get() + from, n);
      out += n;
      pos += n;
      count -= n;
      continue;
    }
    if (log_) log_->logMasked(LOG_FILE_PHYSICAL, "rm_file_read: (physical) %s at %8.8lX for %u\n", e.name,
                              static_cast<unsigned long>(pos), unsigned(RM_FILE_BUFFER_SIZE));
    // The block holding pos is found by masking, which aligns only when RM_FILE_BUFFER_SIZE is a
    // power of two: with 4096, offset 5000 loads the block at 4096, and copying starts 904 bytes
    // in.
    uint64_t blockStart = pos & ~uint64_t(RM_FILE_BUFFER_SIZE - 1);
    if (blockStart > 0xFFFFFFFFu) return RM_ERR_INVALID_HANDLE;  // 10: past any file the layer keeps
    // Cleared before reading, so a failed read leaves no stale block to hit.
    e.bufferedCount = 0;
    ssize_t got = preadFull(e.hFile, e.buffer.get(), RM_FILE_BUFFER_SIZE, off_t(blockStart));
    ++physicalReads_;
    if (got < 0) return RM_ERR_IO;
    e.bufferOffset = uint32_t(blockStart);
    e.bufferedCount = uint16_t(got);
    // A short block ending at or before pos means the read went past the end of the file; bytes
    // already copied stay in dst.
    if (pos >= blockStart + uint64_t(got)) return RM_ERR_INVALID_HANDLE;  // 10: past the end of the file
  }
  return RM_OK;
}

uint32_t RmFileCache::allowedBytes(uint32_t count) {
  // Every write attempt is counted, even without a hook; the hook sees that running number and the
  // requested size and can only lower what gets written.
  ++writeCount_;
  if (!writeHook_) return count;
  uint32_t allowed = writeHook_(writeCount_, count);
  return allowed < count ? allowed : count;
}

int RmFileCache::rm_file_write(RmFile f, uint32_t offset, uint32_t count, const void* src) {
  if (!validEntry(f) || count > RM_MAX_WRITE) return RM_ERR_IO;
  Entry& e = theCache_[f];
  // The read buffer is dropped so later reads see the new bytes, and the name is marked dirty
  // before writing, even if the write then fails.
  e.bufferedCount = 0;
  uint32_t allowed = allowedBytes(count);
  dirty_.emplace(e.name);
  if (!pwriteFull(e.hFile, src, allowed, off_t(offset))) return RM_ERR_IO;
  observe(RmIoKind::Write, e.name, offset, allowed, static_cast<const uint8_t*>(src));
  // When the hook cuts a write short, the allowed prefix is written and reported, then RM_ERR_IO
  // follows: asked for 100 and allowed 40, the first 40 bytes land.
  return allowed == count ? RM_OK : RM_ERR_IO;
}

int RmFileCache::rm_file_extend(uint32_t* position, RmFile f, uint32_t count) {
  *position = 0;
  if (!validEntry(f)) return RM_ERR_IO;
  Entry& e = theCache_[f];
  e.bufferedCount = 0;
  off_t curPos = ::lseek(e.hFile, 0, SEEK_END);
  // With the file at 1000 bytes and count 24, *position is 1000, one zero byte goes to 1023 and
  // the file ends at 1024; the gap reads as zeros.
  if (curPos < 0 || uint64_t(curPos) + count > 0xFFFFFFFFu) return RM_ERR_IO;
  *position = uint32_t(curPos);
  if (count == 0) return RM_OK;
  // The file layer defines no code for a failing extension (a full disk, say); it is reported as
  // the write failure it is.
  uint8_t zero = 0;
  // A hook that allows nothing fails the extension before the file is touched or marked dirty.
  if (allowedBytes(1) != 1) return RM_ERR_IO;
  dirty_.emplace(e.name);
  if (!pwriteFull(e.hFile, &zero, 1, curPos + off_t(count) - 1)) return RM_ERR_IO;
  observe(RmIoKind::Write, e.name, uint32_t(curPos) + count - 1, 1, &zero);
  off_t end = ::lseek(e.hFile, 0, SEEK_END);
  // The end is read again, so an extension that did not land where expected is reported as
  // failing.
  if (end != curPos + off_t(count)) return RM_ERR_IO;
  return RM_OK;
}

int RmFileCache::rm_file_delete(std::string_view name, int rmDir) {
  (void)rmDir;  // deletions only ever happen in the mag directory
  // A name that cannot be in the store answers RM_OK without touching anything.
  if (!isPlainName(name)) return RM_OK;
  for (Entry& e : theCache_) {
    // Any entry with the name is closed even when it still has openers; their handles then fail
    // validEntry until the entry is reused.
    if (initDone_ && e.hFile >= 0 && name == e.name) {
      ::close(e.hFile);
      e.hFile = -1;
      e.cCurOpens = 0;
      e.name[0] = 0;
      e.bufferedCount = 0;
    }
  }
  std::string n(name);
  dirty_.erase(n);
  ++deleteCount_;
  ::unlink(pathOf(name, RM_MAG_DIR).c_str());
  observe(RmIoKind::Delete, n.c_str());
  return RM_OK;
}

int RmFileCache::rm_file_sync(RmFile f) {
  if (!validEntry(f)) return RM_ERR_IO;
  Entry& e = theCache_[f];
  // With syncing disabled nothing reaches the disk, but the name still leaves the dirty set and a
  // Sync event is still reported.
  if (syncEnabled_ && ::fdatasync(e.hFile) != 0) return RM_ERR_IO;
  dirty_.erase(std::string(e.name));
  observe(RmIoKind::Sync, e.name);
  return RM_OK;
}

int RmFileCache::rm_sync_dirty(const std::function<bool(std::string_view name)>& which) {
  // Copied first: syncing takes each name off the set.
  if (dirDirty_) {
    // The directory goes first, so names created under deferred sync are settled before their
    // contents are synced.
    syncDirectory(RM_MAG_DIR);
    dirDirty_ = false;
    observe(RmIoKind::Sync, "");
  }
  std::vector<std::string> names(dirty_.begin(), dirty_.end());
  for (const std::string& name : names) {
    if (which && !which(name)) continue;
    RmFile f;
    // Each chosen dirty name is opened in the mag directory, which may evict an idle entry, then
    // synced and closed. The first failure returns at once: names already synced stay off the
    // dirty set, and the rest stay on it.
    int r = rm_file_open(&f, name, false, RM_MAG_DIR);
    if (r != RM_OK) return r;
    r = rm_file_sync(f);
    rm_file_close(f);
    if (r != RM_OK) return r;
  }
  return RM_OK;
}

void RmFileCache::observe(RmIoKind kind, const char* name, uint32_t offset, uint32_t count, const uint8_t* bytes) {
  if (observer_) observer_(RmIoEvent{kind, name, offset, count, bytes});
}

// Handles that are out of range, closed, or used before init answer with 0 openers, not open, and
// an empty name.
uint16_t RmFileCache::openersOf(RmFile f) const { return validEntry(f) ? theCache_[f].cCurOpens : 0; }
bool RmFileCache::isOpen(RmFile f) const { return validEntry(f); }
const char* RmFileCache::nameOf(RmFile f) const { return validEntry(f) ? theCache_[f].name : ""; }

}  // namespace mw
