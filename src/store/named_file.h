// One file of the per-world named resource store in the mvres folder (`CRFile`): an index file or
// a data file, opened by its short name inside a folder given by the owner.
//
// Reads and writes go to absolute offsets; appends go to the end. Every call is synchronous and
// never runs the message pump, so no other operation can start on the same file while one is in
// progress. Results are 0 or NAMED_FILE_ERROR (8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mw {

// Results shared by the named store (lookups give the codes of named_index.h).
constexpr int NAMED_FILE_ERROR = 8;

// Settings shared by the files of one table of open indexes.
struct NamedIo {
  // Called before every physical write (a pwrite, or a rename counted as a 1-byte write) with the
  // running count of writes (from 1) and the byte count; returns how many of the bytes may be
  // written. Tests use it to leave a short write or to stop all writes from a chosen point on, as
  // a process ending there would.
  using WriteHook = std::function<size_t(uint64_t writeNumber, size_t count)>;

  bool syncEnabled = true;
  WriteHook writeHook;
  uint64_t writeCount = 0;
};

class CRFile {
 public:
  CRFile() = default;
  ~CRFile() { close(); }
  CRFile(const CRFile&) = delete;
  CRFile& operator=(const CRFile&) = delete;

  // Opens `dir`/`shortName` for reading and writing; creates it empty when it does not exist and
  // `create` is set. The name must be a plain file name (no separator, not "." or ".."); symbolic
  // links are not followed, so the file is always the one inside the folder.
  int open(const std::string& dir, const std::string& shortName, bool create, NamedIo* io);
  void close();
  bool isOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  int size(uint64_t* out) const;
  // All `count` bytes or an error; a read that passes the end of the file is an error.
  int read(uint64_t offset, void* dst, size_t count) const;
  int write(uint64_t offset, const void* src, size_t count);
  // Writes at the current end; `offset` receives where the bytes begin.
  int append(const void* src, size_t count, uint64_t* offset);
  // Makes the written bytes durable (fdatasync), unless syncing is off.
  int sync();
  // Replaces the whole file at once: the contents go to `tempName` in the same folder, are made
  // durable and renamed over the file, which is then opened again. A failure at any step leaves the
  // old file as it was (or, after the rename, the complete new one).
  int replaceWith(const std::vector<uint8_t>& contents, const std::string& tempName);

 private:
  // Asks the write hook; false when it allows fewer than `count` bytes (then `*allowed` of them
  // are still written, as a torn write would leave them).
  bool mayWrite(size_t count, size_t* allowed);
  int writeAll(int fd, uint64_t offset, const void* src, size_t count);
  void syncDirectory();

  int fd_ = -1;
  std::string dir_;
  std::string path_;
  NamedIo* io_ = nullptr;
};

// True for a plain file name that cannot leave its folder.
bool namedIsPlainFileName(std::string_view name);

}  // namespace mw
