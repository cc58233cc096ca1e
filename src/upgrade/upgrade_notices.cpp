/*
 * Turns the login's upgrade notices into the two upgrade files and the progress figures, and
 * formats the window's texts from those figures. notice() sorts a notice by number and passes it
 * to start(), chunk() or end(), which move a state machine from Idle to Receiving and then to
 * Finished or Failed, writing through an UpgradeFileSink (DirectoryUpgradeFiles into a folder,
 * MemoryUpgradeFiles into a map). A start must come before any chunk, each module's chunks must
 * arrive in order from offset 0, and a module must be complete before the next begins. Every error
 * and cancel() goes through fail(), which removes the files written so far and leaves the object
 * Failed for good.
 */
#include "upgrade/upgrade_notices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/bytes.h"
#include "upgrade/upgrade_verify.h"

namespace mw {

namespace {

// Kind 0 gives the program file; every other value, NONE included, gives the data file.
const char* fileName(int kind) { return kind == 0 ? UPGRADE_PROGRAM_FILE : UPGRADE_DATA_FILE; }

}  // namespace

// snprintf cuts the text off at the 160-byte buffer rather than overrunning it; with itemsTotal 3
// and bytesTotal 1200 the line reads "There were 3 ... 1200 total bytes to download."
std::string upgradeSummaryText(const UpgradeProgress& p) {
  char buf[160];
  std::snprintf(buf, sizeof buf, UPGRADE_SUMMARY_TEMPLATE, unsigned(p.itemsTotal), (unsigned long)p.bytesTotal);
  return buf;
}

// Concatenates instead of formatting with UPGRADE_TIME_LEFT_TEMPLATE, so a '%' inside the estimate
// is shown as it stands; an empty estimate leaves only the label.
std::string upgradeTimeLeftText(const std::string& estimate) {
  return std::string("Estimated time to complete program upgrade: ") + estimate;
}

std::string upgradeItemsLeftText(const UpgradeProgress& p) {
  char buf[48];
  // The casts match the template's %u, as the cast to unsigned long in the next function matches
  // %lu.
  std::snprintf(buf, sizeof buf, UPGRADE_ITEMS_LEFT_TEMPLATE, unsigned(p.itemsLeft));
  return buf;
}

std::string upgradeBytesLeftText(const UpgradeProgress& p) {
  char buf[48];
  std::snprintf(buf, sizeof buf, UPGRADE_BYTES_LEFT_TEMPLATE, (unsigned long)p.bytesLeft);
  return buf;
}

// --- DirectoryUpgradeFiles ---

DirectoryUpgradeFiles::~DirectoryUpgradeFiles() { close(); }

bool DirectoryUpgradeFiles::create(const std::string& name) {
  // Closing first syncs any file still open; if that fails, nothing new is created.
  if (!close()) return false;
  std::string path = dir_ + "/" + name;
  // Replacing means a new file: an earlier one (or a link planted in its place) is removed first,
  // and O_EXCL with O_NOFOLLOW makes sure nothing else is written through.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  // Mode 0600 keeps the file for the user only, and O_CLOEXEC keeps the descriptor out of programs
  // this process later runs.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) return false;
  // Recorded so remove() can tell when it is asked to delete the open file.
  openName_ = name;
  return true;
}

// write() may take only part of the span, so the loop resumes at the next unwritten byte and
// retries after a signal; on an error or a zero-byte write the bytes already written stay in the
// file. An empty span returns true without writing.
bool DirectoryUpgradeFiles::append(std::span<const uint8_t> bytes) {
  if (fd_ < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool DirectoryUpgradeFiles::close() {
  if (fd_ < 0) return true;
  // fsync runs before close so the bytes are on disk before the upgrade is reported finished;
  // close still runs when fsync fails, and both results count.
  bool ok = ::fsync(fd_) == 0;
  ok = ::close(fd_) == 0 && ok;
  // Reset even when close fails, so a second call finds no file and returns true.
  fd_ = -1;
  openName_.clear();
  return ok;
}

void DirectoryUpgradeFiles::remove(const std::string& name) {
  // Closed first so no descriptor is left on a removed file; an unlink error, such as a file
  // already gone, is ignored.
  if (name == openName_) close();
  ::unlink((dir_ + "/" + name).c_str());
}

// --- UpgradeNotices ---

UpgradeStepResult UpgradeNotices::notice(uint16_t number, std::span<const uint8_t> data, uint32_t nowMs) {
  // Other notice numbers leave the state untouched, so the caller can pass every connection notice
  // here.
  if (number != UPGRADE_START_NOTICE && number != UPGRADE_CHUNK_NOTICE && number != UPGRADE_END_NOTICE)
    return UpgradeStepResult{UPGRADE_NOT_MINE, {}, nullptr, false};
  // This check sits before dispatch and does not go through fail(), so a late notice after a
  // Finished upgrade leaves the two finished files in place.
  if (state_ == State::Finished || state_ == State::Failed) {
    // The client is already ending; nothing more reaches the folder.
    UpgradeStepResult r;
    r.code = UPGRADE_ERR_ENDED;
    r.report = "program upgrade: notice " + std::to_string(number) + " after the upgrade ended";
    r.notice = UPGRADE_PROTOCOL_NOTICE;
    r.disconnect = true;
    return r;
  }
  switch (number) {
    case UPGRADE_START_NOTICE: return start(data, nowMs);
    case UPGRADE_CHUNK_NOTICE: return chunk(data);
    // Only the end notice reaches the default case, since the number was checked above.
    default: return end();
  }
}

UpgradeStepResult UpgradeNotices::fail(int code, std::string report, const char* notice, bool disconnect) {
  // The open file is synced and closed before the files are removed.
  files_.close();
  for (int k = 0; k < 2; ++k) {
    // Only files this upgrade created are removed; complete_ is cleared as well, so end() could
    // not pass afterwards.
    if (written_[k]) files_.remove(fileName(k));
    written_[k] = complete_[k] = false;
  }
  // Nothing moves the state out of Failed, so every later notice gets UPGRADE_ERR_ENDED.
  state_ = State::Failed;
  progress_.open = false;
  UpgradeStepResult r;
  r.code = code;
  r.report = "program upgrade: " + std::move(report);
  r.notice = notice;
  r.disconnect = disconnect;
  return r;
}

UpgradeStepResult UpgradeNotices::start(std::span<const uint8_t> data, uint32_t nowMs) {
  // The size is checked before the state, so a wrongly sized second start reports its size.
  if (data.size() != 8)
    return fail(UPGRADE_ERR_START_SIZE, "start notice of " + std::to_string(data.size()) + " bytes",
                UPGRADE_PROTOCOL_NOTICE, true);
  if (state_ == State::Receiving)
    return fail(UPGRADE_ERR_START_IN_PROGRESS, "start notice while an upgrade is in progress", UPGRADE_PROTOCOL_NOTICE,
                true);
  ByteReader r(data);
  uint32_t count = r.u32be();
  uint32_t total = r.u32be();
  if (count == 0) return fail(UPGRADE_ERR_COUNT_ZERO, "start notice with no modules", UPGRADE_PROTOCOL_NOTICE, true);
  state_ = State::Receiving;
  modulesAnnounced_ = count;
  progress_.open = true;
  // Only the low 16 bits are shown: a count of 65541 (0x10005) gives 5 items, while
  // modulesAnnounced_ keeps the full count.
  progress_.itemsTotal = progress_.itemsLeft = uint16_t(count & 0xFFFF);
  progress_.bytesTotal = progress_.bytesLeft = total;
  progress_.startMs = nowMs;
  return {};
}

UpgradeStepResult UpgradeNotices::chunk(std::span<const uint8_t> data) {
  if (state_ != State::Receiving)
    return fail(UPGRADE_ERR_CHUNK_WITHOUT_START, "chunk notice without an upgrade in progress", UPGRADE_PROTOCOL_NOTICE,
                true);
  ByteReader r(data);
  uint32_t selector = r.u32be();
  uint32_t size = r.u32be();
  uint32_t offset = r.u32be();
  uint32_t dataSize = r.u32be();
  // A single ok() check follows the four reads of the 16-byte header.
  if (!r.ok()) return fail(UPGRADE_ERR_CHUNK_SHORT, "chunk notice shorter than its header", UPGRADE_PROTOCOL_NOTICE, true);
  // Checked before the bytes are taken, and ends the client with the size-limit notice.
  if (dataSize > UPGRADE_MAX_CHUNK)
    return fail(UPGRADE_ERR_CHUNK_TOO_LARGE, "chunk of " + std::to_string(dataSize) + " bytes", UPGRADE_NO_MEMORY_NOTICE,
                true);
  auto bytes = r.bytes(dataSize);
  if (!r.ok())
    return fail(UPGRADE_ERR_CHUNK_SHORT, "chunk notice shorter than its " + std::to_string(dataSize) + " bytes",
                UPGRADE_PROTOCOL_NOTICE, true);

  FileKind kind = selector == 0 ? PROGRAM : DATA;
  // A repeated selector continues the current module, while a new one starts the next module.
  bool newModule = !haveModule_ || selector != selector_;
  if (newModule) {
    if (haveModule_ && !complete_[kind_])
      return fail(UPGRADE_ERR_MODULE_INCOMPLETE, "selector " + std::to_string(selector) + " before module " +
                                                     std::to_string(selector_) + " was complete",
                  UPGRADE_PROTOCOL_NOTICE, true);
    // A file can be written only once: selectors 0, 5, 0 fail on the third chunk, and selectors 3
    // then 5 fail too, since both name the data file.
    if (written_[kind])
      return fail(UPGRADE_ERR_SWITCH_BACK, std::string("selector ") + std::to_string(selector) + " after " +
                                               fileName(kind) + " was already written",
                  UPGRADE_PROTOCOL_NOTICE, true);
    if (modulesStarted_ >= modulesAnnounced_)
      return fail(UPGRADE_ERR_TOO_MANY_MODULES, "more modules than the " + std::to_string(modulesAnnounced_) + " announced",
                  UPGRADE_PROTOCOL_NOTICE, true);
    if (size > UPGRADE_MAX_FILE_BYTES)
      return fail(UPGRADE_ERR_MODULE_TOO_LARGE, "module of " + std::to_string(size) + " bytes",
                  UPGRADE_PROTOCOL_NOTICE, true);
    if (offset != 0)
      return fail(UPGRADE_ERR_CHUNK_OUT_OF_ORDER, "first chunk of a module at offset " + std::to_string(offset),
                  UPGRADE_PROTOCOL_NOTICE, true);
  } else {
    if (size != moduleSize_)
      return fail(UPGRADE_ERR_MODULE_SIZE_CHANGED,
                  "module size " + std::to_string(size) + " after " + std::to_string(moduleSize_),
                  UPGRADE_PROTOCOL_NOTICE, true);
    if (offset != moduleWritten_)
      return fail(UPGRADE_ERR_CHUNK_OUT_OF_ORDER,
                  "chunk at offset " + std::to_string(offset) + " where " + std::to_string(moduleWritten_) + " was due",
                  UPGRADE_PROTOCOL_NOTICE, true);
  }
  // Done in 64 bits so the sum cannot wrap: for a 100-byte module, offset 60 with 40 bytes ends
  // exactly at 100, while 50 bytes would end at 110 and fail.
  if (uint64_t(offset) + dataSize > size)
    return fail(UPGRADE_ERR_CHUNK_PAST_MODULE,
                "chunk ends at " + std::to_string(uint64_t(offset) + dataSize) + " past the module's " +
                    std::to_string(size) + " bytes",
                UPGRADE_PROTOCOL_NOTICE, true);
  // bytesReceived_ adds up every chunk of every module against the start's total.
  if (bytesReceived_ + dataSize > progress_.bytesTotal)
    return fail(UPGRADE_ERR_MORE_THAN_ANNOUNCED,
                "more than the " + std::to_string(progress_.bytesTotal) + " bytes announced", UPGRADE_PROTOCOL_NOTICE,
                true);

  // The progress: one module less once the chunk after a module's last one arrives.
  bytesReceived_ += dataSize;
  // Stops at zero: with 10 bytes left, a 30-byte chunk leaves 0.
  progress_.bytesLeft = dataSize > progress_.bytesLeft ? 0 : progress_.bytesLeft - dataSize;
  if (endedModule_ && progress_.itemsLeft > 0) --progress_.itemsLeft;
  // For the 100-byte module, the chunk at offset 60 with 40 bytes sets this, and the next chunk
  // takes one from itemsLeft.
  endedModule_ = uint64_t(offset) + dataSize == size;

  if (newModule) {
    // The file switch happens only after every check above has passed; closing the previous file
    // syncs it, so a full disk can show up here.
    if (!files_.close())
      return fail(UPGRADE_ERR_FILE_WRITE, std::string(fileName(kind_)) + " could not be written",
                  UPGRADE_DISK_FULL_NOTICE, false);
    haveModule_ = true;
    selector_ = selector;
    kind_ = kind;
    moduleSize_ = size;
    moduleWritten_ = 0;
    ++modulesStarted_;
    if (!files_.create(fileName(kind)))
      return fail(UPGRADE_ERR_FILE_CREATE, std::string(fileName(kind)) + " could not be created",
                  UPGRADE_CANNOT_CREATE_NOTICE, false);
    // Set only after create succeeds, so fail() removes only files that exist.
    written_[kind] = true;
  }
  // A zero-length chunk writes nothing; a module of size 0 is complete from its first chunk, since
  // 0 equals 0.
  if (!bytes.empty() && !files_.append(bytes))
    return fail(UPGRADE_ERR_FILE_WRITE, std::string(fileName(kind)) + " could not be written", UPGRADE_DISK_FULL_NOTICE,
                false);
  moduleWritten_ += dataSize;
  // With 60 of 100 bytes written this stays false; at 100 it becomes true, and a module switch or
  // end() is then allowed.
  complete_[kind] = moduleWritten_ == moduleSize_;
  return {};
}

UpgradeStepResult UpgradeNotices::end() {
  if (state_ != State::Receiving)
    return fail(UPGRADE_ERR_END_WITHOUT_START, "end notice without an upgrade in progress", UPGRADE_PROTOCOL_NOTICE,
                true);
  for (int k = 0; k < 2; ++k) {
    // A program module and a data module must both have been received in full.
    if (!complete_[k])
      return fail(UPGRADE_ERR_END_INCOMPLETE, std::string("end notice before ") + fileName(k) + " was complete",
                  UPGRADE_PROTOCOL_NOTICE, true);
  }
  // The last module's file is still open, so it is synced and closed here.
  if (!files_.close())
    return fail(UPGRADE_ERR_FILE_WRITE, std::string(fileName(kind_)) + " could not be written", UPGRADE_DISK_FULL_NOTICE,
                false);
  state_ = State::Finished;
  progress_.open = false;
  return UpgradeStepResult{UPGRADE_FINISHED, {}, nullptr, false};
}

UpgradeStepResult UpgradeNotices::cancel() {
  // Cancel after an end or a failure does nothing; from Idle or Receiving the object becomes
  // Failed, with the cancelled notice and no disconnect.
  if (state_ == State::Finished || state_ == State::Failed) return {};
  return fail(UPGRADE_ERR_CANCELLED, "cancelled by the user", UPGRADE_CANCELLED_NOTICE, false);
}

bool MemoryUpgradeFiles::create(const std::string& name) {
  // Counts the attempt even when failCreate makes it fail.
  ++writes;
  if (failCreate) return false;
  // Empties any earlier content under this name, as a new file would.
  files[name].clear();
  open = name;
  return true;
}

bool MemoryUpgradeFiles::append(std::span<const uint8_t> bytes) {
  ++writes;
  // Fails, though counted, when no file is open or failAppend is set.
  if (open.empty() || failAppend) return false;
  files[open].insert(files[open].end(), bytes.begin(), bytes.end());
  return true;
}

bool MemoryUpgradeFiles::close() {
  // Never fails, so tests reach the close paths only through create and append.
  open.clear();
  return true;
}

void MemoryUpgradeFiles::remove(const std::string& name) {
  if (open == name) open.clear();
  files.erase(name);
}

}  // namespace mw
