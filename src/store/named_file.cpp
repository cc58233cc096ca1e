/*
 * Wraps one file descriptor per CRFile with positional reads and writes of whole counts, appends
 * at the current size, and replacement of the whole file through a temporary file and a rename.
 * Each physical write first passes mayWrite, which raises the write counter of the shared NamedIo
 * and lets its hook shorten the write. Syncs, including the directory sync, are skipped while that
 * NamedIo has syncing off. Reads, writes and syncs fail with NAMED_FILE_ERROR until open succeeds.
 */
#include "store/named_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace mw {

bool namedIsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    // The path is handed to the system as a C string, so an embedded NUL would cut it short.
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

int CRFile::open(const std::string& dir, const std::string& shortName, bool create, NamedIo* io) {
  // Closing first leaves a failed open with no file, never the earlier one.
  close();
  if (!namedIsPlainFileName(shortName) || io == nullptr) return NAMED_FILE_ERROR;
  dir_ = dir.empty() ? std::string("./") : dir;
  if (dir_.back() != '/') dir_ += '/';
  path_ = dir_ + shortName;
  io_ = io;
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
  if (create) flags |= O_CREAT;
  fd_ = ::open(path_.c_str(), flags, 0644);
  if (fd_ < 0) return NAMED_FILE_ERROR;
  struct stat st;
  // A FIFO, a device or anything else that is not a regular file is closed and refused.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    close();
    return NAMED_FILE_ERROR;
  }
  return 0;
}

void CRFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int CRFile::size(uint64_t* out) const {
  *out = 0;
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 0) return NAMED_FILE_ERROR;
  *out = uint64_t(st.st_size);
  return 0;
}

int CRFile::read(uint64_t offset, void* dst, size_t count) const {
  if (fd_ < 0) return NAMED_FILE_ERROR;
  size_t done = 0;
  while (done < count) {
    // pread may return fewer bytes than asked; the loop carries on from `done`, and EINTR retries.
    ssize_t n = ::pread(fd_, static_cast<uint8_t*>(dst) + done, count - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return NAMED_FILE_ERROR;
    }
    if (n == 0) return NAMED_FILE_ERROR;  // the end of the file came first
    done += size_t(n);
  }
  return 0;
}

bool CRFile::mayWrite(size_t count, size_t* allowed) {
  *allowed = count;
  if (!io_) return true;
  ++io_->writeCount;
  // std::min keeps the hook from widening a write; a hook giving 10 for 28 bytes sets allowed to
  // 10 and returns false.
  if (io_->writeHook) *allowed = std::min(count, io_->writeHook(io_->writeCount, count));
  return *allowed == count;
}

int CRFile::writeAll(int fd, uint64_t offset, const void* src, size_t count) {
  if (fd < 0) return NAMED_FILE_ERROR;
  size_t allowed = 0;
  bool whole = mayWrite(count, &allowed);
  size_t done = 0;
  while (done < allowed) {
    ssize_t n = ::pwrite(fd, static_cast<const uint8_t*>(src) + done, allowed - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return NAMED_FILE_ERROR;
    }
    if (n == 0) return NAMED_FILE_ERROR;
    done += size_t(n);
  }
  // The allowed part is already written when the error is reported, as a torn write leaves it.
  return whole ? 0 : NAMED_FILE_ERROR;
}

int CRFile::write(uint64_t offset, const void* src, size_t count) {
  return writeAll(fd_, offset, src, count);
}

int CRFile::append(const void* src, size_t count, uint64_t* offset) {
  int r = size(offset);
  if (r != 0) return r;
  return writeAll(fd_, *offset, src, count);
}

int CRFile::sync() {
  if (fd_ < 0) return NAMED_FILE_ERROR;
  if (io_ && !io_->syncEnabled) return 0;
  return ::fdatasync(fd_) == 0 ? 0 : NAMED_FILE_ERROR;
}

void CRFile::syncDirectory() {
  if (io_ && !io_->syncEnabled) return;
  int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

int CRFile::replaceWith(const std::vector<uint8_t>& contents, const std::string& tempName) {
  if (fd_ < 0 || !namedIsPlainFileName(tempName)) return NAMED_FILE_ERROR;
  std::string tempPath = dir_ + tempName;
  int tfd = ::open(tempPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (tfd < 0) return NAMED_FILE_ERROR;
  int r = writeAll(tfd, 0, contents.data(), contents.size());
  if (r == 0 && !(io_ && !io_->syncEnabled) && ::fsync(tfd) != 0) r = NAMED_FILE_ERROR;
  ::close(tfd);
  // The rename counts as a 1-byte write, so a hook allowing nothing stops before it.
  size_t allowed = 0;
  // The rename is the moment the new contents take over; a process that ends before it leaves
  // the old file, one that ends after it the new one.
  if (r == 0 && (!mayWrite(1, &allowed) || ::rename(tempPath.c_str(), path_.c_str()) != 0))
    r = NAMED_FILE_ERROR;
  if (r != 0) {
    ::unlink(tempPath.c_str());
    return r;
  }
  // The directory sync makes the rename itself durable.
  syncDirectory();
  ::close(fd_);
  // fd_ still refers to the replaced file, so the path is opened again; when that fails the object
  // is left closed.
  fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  return fd_ >= 0 ? 0 : NAMED_FILE_ERROR;
}

}  // namespace mw
