#include "core/ini.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/bytes.h"
#include "core/text.h"

namespace mw {

namespace {

// Holds a POSIX file descriptor and closes it on every path.
class FdHolder {
 public:
  explicit FdHolder(int fd) : fd_(fd) {}
  ~FdHolder() { reset(); }
  FdHolder(const FdHolder&) = delete;
  FdHolder& operator=(const FdHolder&) = delete;
  int get() const { return fd_; }
  // Closes now and tells whether the close itself succeeded (a late write error shows here).
  bool reset() {
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Removes the temporary file unless the rename took it.
class TempFileHolder {
 public:
  explicit TempFileHolder(std::string path) : path_(std::move(path)) {}
  ~TempFileHolder() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFileHolder(const TempFileHolder&) = delete;
  TempFileHolder& operator=(const TempFileHolder&) = delete;
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

bool hasLineBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

// A section name must read back as itself: no "]" (it would end the header early), no line end.
bool validSection(std::string_view section) {
  std::string_view t = trimBlanks(section);
  return !t.empty() && t.find(']') == t.npos && !hasLineBreakOrNul(section);
}

// A key must read back as a key of its section: not empty, no "=", not a header or a comment.
bool validKey(std::string_view key) {
  std::string_view t = trimBlanks(key);
  return !t.empty() && t.find('=') == t.npos && t.front() != '[' && t.front() != ';' && !hasLineBreakOrNul(key);
}

std::string_view unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

// Reads at most `limit` bytes of the file; `truncated` tells whether more followed.
IniResult readFileBytes(const std::string& path, size_t limit, std::vector<uint8_t>& out, bool& truncated,
                        bool& missing) {
  out.clear();
  truncated = false;
  missing = false;
  FdHolder fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    missing = errno == ENOENT || errno == ENOTDIR;
    return missing ? IniResult::Ok : IniResult::ReadFailed;
  }
  // Settings files are small; grow the buffer as the file turns out larger, up to one byte past
  // the limit so that a larger file is noticed.
  size_t got = 0;
  out.resize(std::min<size_t>(4096, limit + 1));
  for (;;) {
    if (got == out.size()) {
      if (out.size() == limit + 1) break;
      out.resize(std::min<size_t>(out.size() * 4, limit + 1));
    }
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.clear();
      return IniResult::ReadFailed;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  truncated = got > limit;
  out.resize(truncated ? limit : got);
  return IniResult::Ok;
}

bool writeAll(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// --- IniDocument ---

IniDocument::Line IniDocument::parseLine(std::string raw) {
  Line line;
  line.raw = std::move(raw);
  std::string_view text(line.raw);
  // The system functions see C strings: a NUL ends what the line says.
  size_t nul = text.find('\0');
  if (nul != text.npos) text = text.substr(0, nul);
  text = trimBlanks(text);
  if (text.empty() || text.front() == ';') return line;
  if (text.front() == '[') {
    std::string_view name = text.substr(1);
    size_t close = name.rfind(']');
    if (close != name.npos) name = name.substr(0, close);
    line.kind = Kind::Section;
    line.name = std::string(trimBlanks(name));
    return line;
  }
  size_t eq = text.find('=');
  if (eq == text.npos) return line;
  std::string_view key = trimBlanks(text.substr(0, eq));
  if (key.empty()) return line;
  line.kind = Kind::Key;
  line.name = std::string(key);
  line.value = std::string(unquote(trimBlanks(text.substr(eq + 1))));
  return line;
}

IniDocument IniDocument::parse(std::span<const uint8_t> bytes) {
  IniDocument doc;
  ByteReader r(bytes);
  bool eolChosen = false;
  while (!r.atEnd()) {
    size_t left = r.remaining();
    const void* lf = std::memchr(r.data() + r.pos(), '\n', left);
    size_t len = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - (r.data() + r.pos())) : left;
    std::span<const uint8_t> body = r.bytes(len);
    if (lf) r.skip(1);
    std::string raw(reinterpret_cast<const char*>(body.data()), body.size());
    bool crlf = !raw.empty() && raw.back() == '\r';
    if (crlf) raw.pop_back();
    // The file keeps the line end style of its first line.
    if (lf && !eolChosen) {
      doc.eol_ = crlf ? "\r\n" : "\n";
      eolChosen = true;
    }
    doc.lines_.push_back(parseLine(std::move(raw)));
  }
  return doc;
}

size_t IniDocument::findSection(std::string_view section) const {
  std::string_view want = trimBlanks(section);
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind == Kind::Section && equalsNoCase(lines_[i].name, want)) return i;
  }
  return lines_.size();
}

size_t IniDocument::sectionEnd(size_t header) const {
  size_t i = header + 1;
  while (i < lines_.size() && lines_[i].kind != Kind::Section) ++i;
  return i;
}

std::optional<std::string> IniDocument::find(std::string_view section, std::string_view key) const {
  size_t s = findSection(section);
  if (s == lines_.size()) return std::nullopt;
  std::string_view want = trimBlanks(key);
  for (size_t i = s + 1, end = sectionEnd(s); i < end; ++i) {
    if (lines_[i].kind == Kind::Key && equalsNoCase(lines_[i].name, want)) return lines_[i].value;
  }
  return std::nullopt;
}

std::vector<std::string> IniDocument::sectionNames() const {
  std::vector<std::string> out;
  for (const Line& l : lines_) {
    if (l.kind == Kind::Section) out.push_back(l.name);
  }
  return out;
}

std::vector<std::string> IniDocument::keyNames(std::string_view section) const {
  std::vector<std::string> out;
  size_t s = findSection(section);
  if (s == lines_.size()) return out;
  for (size_t i = s + 1, end = sectionEnd(s); i < end; ++i) {
    if (lines_[i].kind == Kind::Key) out.push_back(lines_[i].name);
  }
  return out;
}

IniResult IniDocument::set(std::string_view section, std::string_view key, std::optional<std::string_view> value) {
  if (!validSection(section) || !validKey(key)) return IniResult::BadName;
  if (value && hasLineBreakOrNul(*value)) return IniResult::BadValue;
  std::string_view keyName = trimBlanks(key);
  auto keyLine = [&] { return parseLine(std::string(keyName) + "=" + std::string(*value)); };

  size_t s = findSection(section);
  if (s == lines_.size()) {
    if (!value) return IniResult::Ok;
    // A new section goes at the end, after a blank line that keeps it apart from the one before.
    if (!lines_.empty() && !trimBlanks(lines_.back().raw).empty()) lines_.push_back(parseLine(""));
    lines_.push_back(parseLine("[" + std::string(trimBlanks(section)) + "]"));
    lines_.push_back(keyLine());
    return IniResult::Ok;
  }
  size_t end = sectionEnd(s);
  size_t lastNonBlank = s;
  for (size_t i = s + 1; i < end; ++i) {
    if (lines_[i].kind == Kind::Key && equalsNoCase(lines_[i].name, keyName)) {
      if (value) {
        // The file's own spelling of the key stays.
        lines_[i] = parseLine(lines_[i].name + "=" + std::string(*value));
      } else {
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
      }
      return IniResult::Ok;
    }
    if (!trimBlanks(lines_[i].raw).empty()) lastNonBlank = i;
  }
  if (!value) return IniResult::Ok;
  // A new key joins the end of its section, ahead of the blank lines that separate it.
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(lastNonBlank + 1), keyLine());
  return IniResult::Ok;
}

IniResult IniDocument::removeSection(std::string_view section) {
  if (!validSection(section)) return IniResult::BadName;
  size_t s = findSection(section);
  if (s == lines_.size()) return IniResult::Ok;
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(s),
               lines_.begin() + static_cast<std::ptrdiff_t>(sectionEnd(s)));
  return IniResult::Ok;
}

std::string IniDocument::text() const {
  std::string out;
  for (const Line& l : lines_) out.append(l.raw).append(eol_);
  return out;
}

// --- IniFile ---

IniResult IniFile::load(IniDocument& doc) const {
  std::vector<uint8_t> bytes;
  bool truncated = false, missing = false;
  IniResult rc = readFileBytes(path_, INI_MAX_FILE_BYTES, bytes, truncated, missing);
  doc = IniDocument::parse(bytes);
  if (rc == IniResult::Ok && truncated) return IniResult::TooLarge;
  return rc;
}

IniResult IniFile::save(const IniDocument& doc) const {
  std::string text = doc.text();
  std::string tempPath = path_ + ".XXXXXX";
  FdHolder fd(::mkstemp(tempPath.data()));
  if (fd.get() < 0) return IniResult::WriteFailed;
  TempFileHolder temp(tempPath);
  // Keep the permissions of the file being replaced; a new file gets the usual rw-r--r--.
  struct stat st {};
  mode_t mode = ::stat(path_.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  if (::fchmod(fd.get(), mode) != 0) return IniResult::WriteFailed;
  if (!writeAll(fd.get(), text) || ::fsync(fd.get()) != 0 || !fd.reset()) return IniResult::WriteFailed;
  if (::rename(tempPath.c_str(), path_.c_str()) != 0) return IniResult::WriteFailed;
  temp.keep();
  return IniResult::Ok;
}

std::string IniFile::readString(std::string_view section, std::string_view key, std::string_view def,
                                size_t limit) const {
  if (limit == 0) return {};
  IniDocument doc;
  load(doc);
  std::optional<std::string> value = doc.find(section, key);
  std::string out;
  if (value) {
    out = std::move(*value);
  } else {
    // Only trailing blanks of the default go, as the system function does it.
    size_t e = def.size();
    while (e > 0 && (def[e - 1] == ' ' || def[e - 1] == '\t')) --e;
    out.assign(def.substr(0, e));
  }
  if (out.size() > limit - 1) out.resize(limit - 1);
  return out;
}

int32_t IniFile::readInt(std::string_view section, std::string_view key, int32_t def) const {
  IniDocument doc;
  load(doc);
  std::optional<std::string> value = doc.find(section, key);
  if (!value || value->empty()) return def;
  return parseLeadingDecimal(*value);
}

IniResult IniFile::writeString(std::string_view section, std::string_view key,
                               std::optional<std::string_view> value) {
  IniDocument doc;
  // Rewriting a file we could not read whole would drop what we did not see.
  IniResult rc = load(doc);
  if (rc != IniResult::Ok) return rc;
  std::string before = doc.text();
  rc = doc.set(section, key, value);
  if (rc != IniResult::Ok) return rc;
  // Nothing changed: leave the file (and its time stamp) alone.
  if (doc.text() == before) return IniResult::Ok;
  return save(doc);
}

IniResult IniFile::writeInt(std::string_view section, std::string_view key, int32_t value) {
  return writeString(section, key, std::to_string(value));
}

IniResult IniFile::deleteSection(std::string_view section) {
  IniDocument doc;
  // Rewriting a file we could not read whole would drop what we did not see.
  IniResult rc = load(doc);
  if (rc != IniResult::Ok) return rc;
  std::string before = doc.text();
  rc = doc.removeSection(section);
  if (rc != IniResult::Ok || doc.text() == before) return rc;
  return save(doc);
}

// --- preferences ---

int32_t readPreference(const IniFile& ini, std::string_view key, int32_t def) {
  // "X" cannot be a number, so reading it back means the key is missing.
  std::string text = ini.readString(PREFERENCES_SECTION, key, "X", 40);
  if (text == "X") return def;
  return parseLeadingDecimal(text);
}

IniResult writePreference(IniFile& ini, std::string_view key, int32_t value, const StopAllSounds& stopAllSounds) {
  IniResult rc = ini.writeString(PREFERENCES_SECTION, key, std::to_string(static_cast<uint32_t>(value)));
  if (value == 0 && equalsNoCase(trimBlanks(key), "SoundEnabled") && stopAllSounds) stopAllSounds();
  return rc;
}

}  // namespace mw
