#include "store/login_history.h"

#include <functional>
#include <vector>

#include "core/bytes.h"
#include "store/file_cache.h"
#include "store/resource_types.h"

namespace mw {

namespace {

struct LoginRecord {
  uint32_t time = 0;
  std::string world, user, account, extra;
};

bool parseRecord(const std::vector<uint8_t>& bytes, LoginRecord* rec) {
  ByteReader r(bytes.data(), bytes.size());
  rec->time = r.u32le();
  rec->world = r.cstring(LOGIN_RECORD_MAX);
  rec->user = r.cstring(LOGIN_RECORD_MAX);
  rec->account = r.cstring(LOGIN_RECORD_MAX);
  rec->extra = r.cstring(LOGIN_RECORD_MAX);
  return r.ok();
}

// Walks the entries from offset 0. `visit` sees every live record that parses. Gives 0 at the end of
// the sequence (with `end` the offset after the last whole entry) or 19 at a damaged length word.
int scan(RmFileCache& cache, RmFile f, uint32_t fileSize,
         const std::function<void(uint32_t offset, const LoginRecord&)>& visit, uint32_t* end) {
  uint32_t offset = 0;
  for (;;) {
    *end = offset;
    if (uint64_t(offset) + 4 > fileSize) return RM_OK;
    uint8_t word[4];
    if (cache.rm_file_read(f, offset, 4, word) != RM_OK) return RM_OK;
    uint32_t raw = ByteReader(word, 4).u32le();
    uint32_t length = raw & ~LOGIN_DELETED;
    if (length > LOGIN_RECORD_MAX) return RM_ERR_CORRUPT;
    if (uint64_t(offset) + 4 + length > fileSize) return RM_OK;  // torn last entry
    if (!(raw & LOGIN_DELETED)) {
      std::vector<uint8_t> bytes(length);
      if (length && cache.rm_file_read(f, offset + 4, length, bytes.data()) != RM_OK) return RM_OK;
      LoginRecord rec;
      if (parseRecord(bytes, &rec)) visit(offset, rec);
    }
    offset += 4 + length;
  }
}

class Opened {
 public:
  explicit Opened(RmFileCache& c) : c_(c) {}
  ~Opened() {
    if (f_ != RM_NO_FILE) c_.rm_file_close(f_);
  }
  RmFile* out() { return &f_; }
  RmFile get() const { return f_; }

 private:
  RmFileCache& c_;
  RmFile f_ = RM_NO_FILE;
};

}  // namespace

int login_history_write(RmFileCache& cache, std::string_view world, std::string_view user, std::string_view account,
                        std::string_view extra, uint32_t time) {
  std::vector<uint8_t> record;
  ByteWriter w(record);
  w.u32le(time);
  w.cstring(world);
  w.cstring(user);
  w.cstring(account);
  w.cstring(extra);
  if (record.size() > LOGIN_RECORD_MAX) return RM_ERR_ILLEGAL_PARAMETER;

  cache.rm_cache_init();
  uint32_t size = 0;
  int r = cache.rm_file_size_by_name(&size, LOGIN_HISTORY_FILE, RM_MAG_DIR);
  bool create = r == RM_ERR_FILE_NOT_FOUND;
  if (r != RM_OK && !create) return r;
  Opened f(cache);
  r = cache.rm_file_open(f.out(), LOGIN_HISTORY_FILE, create, RM_MAG_DIR);
  if (r != RM_OK) return r;
  if (create) size = 0;
  else if ((r = cache.rm_file_size(&size, f.get())) != RM_OK) return RM_ERR_IO;

  std::vector<uint32_t> earlier;
  uint32_t end = 0;
  r = scan(
      cache, f.get(), size,
      [&](uint32_t offset, const LoginRecord& rec) {
        if (rec.world == world && rec.user == user && rec.account == account) earlier.push_back(offset);
      },
      &end);
  if (r != RM_OK) return r;

  // The new record goes in first, in one write, and only then are the older ones marked: an
  // interruption leaves a duplicate at worst, never no record at all.
  std::vector<uint8_t> entry;
  ByteWriter e(entry);
  e.u32le(uint32_t(record.size()));
  e.bytes(record.data(), record.size());
  r = cache.rm_file_write(f.get(), end, uint32_t(entry.size()), entry.data());
  if (r != RM_OK) return r;
  for (uint32_t offset : earlier) {
    uint8_t word[4];
    if ((r = cache.rm_file_read(f.get(), offset, 4, word)) != RM_OK) return r;
    uint32_t v = ByteReader(word, 4).u32le() | LOGIN_DELETED;
    ByteWriter(word, 4).u32le(v);
    if ((r = cache.rm_file_write(f.get(), offset, 4, word)) != RM_OK) return r;
  }
  return RM_OK;
}

void login_history_last_user(RmFileCache& cache, std::string_view world, std::string* name) {
  name->clear();
  cache.rm_cache_init();
  uint32_t size = 0;
  if (cache.rm_file_size_by_name(&size, LOGIN_HISTORY_FILE, RM_MAG_DIR) != RM_OK) return;
  Opened f(cache);
  if (cache.rm_file_open(f.out(), LOGIN_HISTORY_FILE, false, RM_MAG_DIR) != RM_OK) return;
  int64_t best = -1;
  bool worldSeen = false;
  uint32_t end = 0;
  scan(
      cache, f.get(), size,
      [&](uint32_t, const LoginRecord& rec) {
        // A name too long to offer is not taken at all, so the time and the name stay together.
        if (rec.user.size() > LOGIN_USER_MAX) return;
        bool ofWorld = rec.world == world;
        bool take;
        if (worldSeen) take = ofWorld && int64_t(rec.time) > best;
        else if (ofWorld) take = true, worldSeen = true;
        else take = int64_t(rec.time) > best;
        if (take) {
          *name = rec.user;
          best = rec.time;
        }
      },
      &end);
}

}  // namespace mw
