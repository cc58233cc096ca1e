// Settings files: text files of "[section]" headers and "key=value" lines, read and written the
// way the Windows private-profile functions treat them, because that is how the settings files
// and the connect file have always been read:
//  - section and key names match without regard to ASCII case, with blanks around them ignored;
//  - a value is the text after the first "=", without blanks at either end and without one pair
//    of matching surrounding quotes; a NUL ends the text of a line;
//  - the first matching section and, in it, the first matching key win;
//  - lines starting with ";" and lines without "=" are kept but never match;
//  - a write changes only the one line it concerns: comments, order, other keys and other
//    sections stay as they were. Missing files and sections are created.
// Files come from outside (hand edits, the web page): any bytes, long lines, CRLF or LF, a missing
// last line end. Reads never fail: a file that cannot be read behaves as an empty one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mw {

enum class IniResult : uint8_t {
  Ok = 0,
  BadName = 1,      // a section or key name that would not read back as itself
  BadValue = 2,     // a value with a line end or NUL, which would add lines to the file
  TooLarge = 3,     // the file is larger than INI_MAX_FILE_BYTES; rewriting it would lose its end
  ReadFailed = 4,   // the file exists but cannot be read
  WriteFailed = 5,  // the new file could not be written or put in place; the old one is unchanged
};

// Settings files are a few kilobytes; reads look at no more than this.
constexpr size_t INI_MAX_FILE_BYTES = 1u << 20;

// The parsed lines of one settings file, kept verbatim so a rewrite changes only what was set.
class IniDocument {
 public:
  static IniDocument parse(std::span<const uint8_t> bytes);

  // The value of the key, or nullopt when the section or the key is missing.
  std::optional<std::string> find(std::string_view section, std::string_view key) const;
  // Names as written in the file (trimmed), in file order, duplicates included.
  std::vector<std::string> sectionNames() const;
  std::vector<std::string> keyNames(std::string_view section) const;

  // Sets the key to the value, or removes the key line when the value is nullopt.
  IniResult set(std::string_view section, std::string_view key, std::optional<std::string_view> value);
  // Removes the first matching section with all its lines.
  IniResult removeSection(std::string_view section);

  // The file text: every line followed by the file's own line end (LF unless it used CRLF).
  std::string text() const;

 private:
  enum class Kind : uint8_t { Other, Section, Key };
  struct Line {
    std::string raw;  // without its line end
    Kind kind = Kind::Other;
    std::string name;   // section or key name, trimmed
    std::string value;  // key value, trimmed and unquoted
  };
  static Line parseLine(std::string raw);
  // Index of the first matching section header, or lines_.size().
  size_t findSection(std::string_view section) const;
  // One past the last line of the section whose header is at `header`.
  size_t sectionEnd(size_t header) const;

  std::vector<Line> lines_;
  std::string eol_ = "\n";
};

// One settings file by path. Every call reads the file afresh, as the system functions do, so
// another writer's change is seen at once.
class IniFile {
 public:
  explicit IniFile(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  // The value cut to limit - 1 characters, or the default (without its trailing blanks, also cut)
  // when the section or key is missing. A limit of 0 gives an empty text.
  std::string readString(std::string_view section, std::string_view key, std::string_view def, size_t limit) const;
  // The leading decimal number of the value (0 when it is not a number), or the default when the
  // key is missing or its value is empty.
  int32_t readInt(std::string_view section, std::string_view key, int32_t def) const;

  // Writes (or with nullopt deletes) one key. The file is rewritten through a temporary file in
  // the same directory and renamed into place, so a crash leaves the old or the new file, never a
  // cut one.
  IniResult writeString(std::string_view section, std::string_view key, std::optional<std::string_view> value);
  IniResult writeInt(std::string_view section, std::string_view key, int32_t value);
  IniResult deleteKey(std::string_view section, std::string_view key) { return writeString(section, key, std::nullopt); }
  IniResult deleteSection(std::string_view section);

  // Reads and parses the whole file; a missing file is an empty document and Ok.
  IniResult load(IniDocument& doc) const;
  // Replaces the file with the document's text, atomically.
  IniResult save(const IniDocument& doc) const;

 private:
  std::string path_;
};

// --- user preferences: integers in section "User Preferences" of the client settings file ---

constexpr const char* CLIENT_SETTINGS_FILE = "vmcl.ini";
constexpr const char* PREFERENCES_SECTION = "User Preferences";

// The preference as a decimal number; the default when the key is missing or holds exactly "X".
int32_t readPreference(const IniFile& ini, std::string_view key, int32_t def);

// Called when "SoundEnabled" is written as 0: every playing sound stops at once.
using StopAllSounds = std::function<void()>;

// Writes the value as an unsigned decimal text (-1 is written as 4294967295).
IniResult writePreference(IniFile& ini, std::string_view key, int32_t value, const StopAllSounds& stopAllSounds = {});

}  // namespace mw
