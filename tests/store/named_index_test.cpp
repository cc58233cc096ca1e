/*
 * Tests NamedIndexTable and its per-world CRIndex, which keep named, versioned resources in two
 * files in one folder: an index file and a data file. The index starts with a 24-byte header of
 * little-endian words (magic, entry count, entries offset, entries size, names offset, names
 * size), followed by 28-byte entries and then a separate area of NUL-terminated names. The data
 * file starts with a 4-byte magic, and each stored resource's bytes are appended after it. The
 * Harness runs a table on a scratch folder with a settable clock and syncing off, and reopens it
 * to check what reached disk. Other tests build, patch or cut files by hand, or stop writes
 * through io().writeHook to simulate a crash.
 */
#include "store/named_index.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/crc.h"
#include "core/log.h"
#include "store_test_util.h"

namespace mw {
namespace {

using test::pattern;
using test::TempDir;

// The clock's value when the index is opened; it becomes the index's time stamp, which the entries
// written in that run carry.
constexpr uint32_t kOpenTime = 1000;
constexpr const char* kWorld = "Big World";
constexpr const char* kIdx = "BigWorld.idx";
// namedShortName drops the space of "Big World" and appends the extension, which gives these file
// names.
constexpr const char* kDat = "BigWorld.dat";

// Little-endian read; vector::at throws on a file too short for the field, so the test fails
// instead of reading past the end.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
         uint32_t(b.at(at + 3)) << 24;
}
std::vector<uint8_t> le32v(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
// Grows the vector when the field lies past its end, so the header and entries can be written into
// a buffer of any size.
void putLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Bytes of a versioned image resource: the first big-endian word is 40.
std::vector<uint8_t> imageBytes(uint32_t size, uint32_t seed) {
  // Entries stored from these bytes are recorded with kind 2 (checked in
  // FirstAddMakesRoomForFourThousandEntries).
  auto b = pattern(size, seed);
  b[0] = 0;
  b[1] = 0;
  b[2] = 0;
  b[3] = 40;
  return b;
}

// XOR with 0xFF changes the byte whatever its value, so the damage can never leave it as it was.
void flip(const TempDir& d, const std::string& name, size_t at) {
  auto f = d.read(name);
  f.at(at) ^= 0xFF;
  d.write(name, f);
}

// Copies the bytes into a CRBlock sized to them and moves the block out by value.
CRBlock blockOf(const std::vector<uint8_t>& bytes) {
  auto b = CRBlock::create(bytes.size(), 0);
  b->append(bytes);
  return std::move(*b);
}

// A table on a scratch mvres folder with a fixed clock, restartable.
class Harness {
 public:
  // A verbose debug log is started first, so the tests can search its text for the table's
  // messages.
  Harness() {
    log.debugLogStart(logDir.path());
    log.setDebugLogLevel(DEBUG_VERBOSE);
    open();
  }
  // The clock lambda reads the member `now`, so a test changes the table's time just by assigning
  // to h.now.
  void open() {
    table = std::make_unique<NamedIndexTable>(dir.path(), &log);
    table->setClock([this] { return now; });
    table->io().syncEnabled = false;
  }
  // The old table is destroyed before the new one reads the files, so its closing writes (such as
  // entry stamps) are on disk first.
  void reopen() {
    table.reset();
    open();
  }
  CRIndex* index() { return table->openIndex(kWorld); }
  // If the index cannot be opened, this gives NAMED_FILE_ERROR without building anything.
  int add(const std::string& name, const std::vector<uint8_t>& bytes, uint32_t version) {
    CRBlock b = blockOf(bytes);
    CRIndex* i = index();
    return i ? i->rm_add_named(b, name, version) : NAMED_FILE_ERROR;
  }
  int replace(const std::string& name, const std::vector<uint8_t>& bytes, uint32_t version) {
    CRBlock b = blockOf(bytes);
    CRIndex* i = index();
    return i ? i->rm_replace_named(b, name, version) : NAMED_FILE_ERROR;
  }
  int get(NamedHold* hold, const std::string& name, uint32_t version) {
    return table->rmGetNamedResource(hold, name, kWorld, version);
  }
  // The code of a lookup, the hold given back at once.
  int code(const std::string& name, uint32_t version) {
    // The hold is destroyed on return, so the lookup's hold on the image is let go at once.
    NamedHold h;
    return get(&h, name, version);
  }
  // Reads the whole debug log file as text; tests take a substring past an earlier length to see
  // only newer messages.
  std::string logText() {
    std::ifstream in(log.debugLogPath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TempDir dir;
  TempDir logDir;
  Log log;
  // Starts at kOpenTime, so a fresh table stamps its index with 1000.
  uint32_t now = kOpenTime;
  std::unique_ptr<NamedIndexTable> table;
};

// An index file built by hand: entries (checksum, stamp, offset, version, size, kind) with names.
struct FixtureEntry {
  std::string name;
  // One entry of a hand-built index; the time stamp is always written as 7 and the last word as 0.
  uint32_t checksum, offset, version, size, kind;
};
// Example: one entry with namesOffset 60 puts the entry at 24..51, leaves 52..59 zero, appends
// "tree\0" at 60..64 and records names size 5.
std::vector<uint8_t> indexFile(const std::vector<FixtureEntry>& es, uint32_t namesOffset) {
  std::vector<uint8_t> f(namesOffset, 0);
  uint32_t namesSize = 0;
  for (size_t i = 0; i < es.size(); ++i) {
    size_t at = 24 + 28 * i;
    putLe32(f, at, es[i].checksum);
    putLe32(f, at + 4, 7);
    putLe32(f, at + 8, es[i].offset);
    putLe32(f, at + 12, es[i].version);
    putLe32(f, at + 16, es[i].size);
    putLe32(f, at + 20, es[i].kind);
    putLe32(f, at + 24, 0);
    for (char c : es[i].name) f.push_back(uint8_t(c));
    f.push_back(0);
    namesSize += uint32_t(es[i].name.size() + 1);
  }
  putLe32(f, 0, NAMED_INDEX_MAGIC);
  putLe32(f, 4, uint32_t(es.size()));
  putLe32(f, 8, 24);
  putLe32(f, 12, uint32_t(28 * es.size()));
  putLe32(f, 16, namesOffset);
  putLe32(f, 20, namesSize);
  return f;
}

// The cases show the rules: spaces are dropped, '/', '\\' and tab become '_', the base is cut to
// eight characters ("Merewyn Central" gives "MerewynC"), a dot ends the base, and names that could
// leave the folder or have no usable characters give "".
TEST(NamedShortName, FollowsTheEightDotThreeRuleAndNeverLeavesTheFolder) {
  struct Case {
    const char* world;
    const char* ext;
    const char* want;
  } cases[] = {
      {"Big World", "idx", "BigWorld.idx"},
      {"Big World", "dat", "BigWorld.dat"},
      {"Merewyn Central", "idx", "MerewynC.idx"},
      {"  x y ", "idx", "xy.idx"},
      {"a/b\\c", "idx", "a_b_c.idx"},
      {"Tab\tName", "dat", "Tab_Name.dat"},
      // A dot in the world name ends the base; the extension is always the file's own, so the
      // index and the data file of such a world never share a name.
      {"my.world", "idx", "my.idx"},
      {"my.world", "dat", "my.dat"},
      {"../../etc/passwd", "idx", ""},
      {"..", "idx", ""},
      {"", "idx", ""},
      {"   ", "idx", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(namedShortName(c.world, c.ext), c.want) << c.world;
}

// A lookup in an empty folder reports NAMED_MISSING, and it leaves a 24-byte index whose header
// says no entries, with entries and names both starting at 24, plus a data file holding only its
// magic.
TEST(NamedIndex, FirstLookupCreatesTheFilesAndLogs) {
  Harness h;
  EXPECT_EQ(h.code("tree", 3), NAMED_MISSING);
  auto idx = h.dir.read(kIdx);
  ASSERT_EQ(idx.size(), 24u);
  EXPECT_EQ(std::vector<uint8_t>(idx.begin(), idx.begin() + 4), (std::vector<uint8_t>{'X', 'I', 'B', 'P'}));
  EXPECT_EQ(le32(idx, 4), 0u);
  EXPECT_EQ(le32(idx, 8), 24u);
  EXPECT_EQ(le32(idx, 12), 0u);
  EXPECT_EQ(le32(idx, 16), 24u);
  EXPECT_EQ(le32(idx, 20), 0u);
  EXPECT_EQ(h.dir.read(kDat), (std::vector<uint8_t>{'F', 'D', 'B', 'P'}));

  // The log must show the call, the check of the world's index and its creation, in that run.
  std::string log = h.logText();
  EXPECT_NE(log.find("rmGetNamedResource call: tree"), std::string::npos);
  EXPECT_NE(log.find("Checking mvres index file: Big World"), std::string::npos);
  EXPECT_NE(log.find("Creating new mvres index file"), std::string::npos);
  EXPECT_NE(log.find("MVRES creation returned: 2"), std::string::npos);
  // The index stays open: a second lookup does not create it again.
  h.code("tree", 3);
  std::string again = h.logText().substr(log.size());
  EXPECT_EQ(again.find("Creating new mvres index file"), std::string::npos);
  EXPECT_NE(again.find("MVRES creation returned: 2"), std::string::npos);
}

// "../x" shortens to "", so the table refuses it as a file error and logs it instead of building a
// path; a folder that does not exist fails the same way and leaves the hold empty.
TEST(NamedIndex, UnusableWorldNameOrFolderIsAFileErrorNotAPath) {
  Harness h;
  NamedHold hold;
  EXPECT_EQ(h.table->rmGetNamedResource(&hold, "tree", "../x", 1), NAMED_FILE_ERROR);
  EXPECT_NE(h.logText().find("MVRES index file error"), std::string::npos);
  NamedIndexTable missing(h.dir.path() + "no-such-folder/", &h.log);
  EXPECT_EQ(missing.rmGetNamedResource(&hold, "tree", kWorld, 1), NAMED_FILE_ERROR);
  EXPECT_FALSE(hold);
}

// The first entry makes the index grow: the names move from 24 to 112024 = 24 + 4000 × 28, leaving
// room for 4000 entries before the 5-byte "tree\0".
TEST(NamedIndex, FirstAddMakesRoomForFourThousandEntries) {
  Harness h;
  auto bytes = imageBytes(100, 1);
  ASSERT_EQ(h.add("tree", bytes, 3), NAMED_FOUND);

  auto idx = h.dir.read(kIdx);
  EXPECT_EQ(le32(idx, 4), 1u);
  EXPECT_EQ(le32(idx, 12), 28u);
  EXPECT_EQ(le32(idx, 16), 112024u);
  EXPECT_EQ(le32(idx, 20), 5u);
  ASSERT_EQ(idx.size(), 112024u + 5);
  EXPECT_EQ(std::string(idx.begin() + 112024, idx.end()), std::string("tree\0", 5));
  // The entry: checksum, time stamp of the opening, data offset, version, size, kind, 0.
  EXPECT_EQ(le32(idx, 24), crc32_block(bytes.data(), bytes.size()));
  // Entry words: stamp 1000 (the opening time), offset 4 (just after the data file's magic),
  // version 3, size 100, kind 2.
  EXPECT_EQ(le32(idx, 28), kOpenTime);
  EXPECT_EQ(le32(idx, 32), 4u);
  EXPECT_EQ(le32(idx, 36), 3u);
  EXPECT_EQ(le32(idx, 40), 100u);
  EXPECT_EQ(le32(idx, 44), 2u);
  EXPECT_EQ(le32(idx, 48), 0u);
  auto dat = h.dir.read(kDat);
  // 4 bytes of magic plus the 100 stored bytes.
  ASSERT_EQ(dat.size(), 104u);
  EXPECT_EQ(std::vector<uint8_t>(dat.begin() + 4, dat.end()), bytes);
  // No temporary file is left behind.
  EXPECT_FALSE(h.dir.exists("BigWorld.inw"));
}

// Entry 4001 does not fit below 112024, so the names move by another 112000 to 224024; after a
// reopen, entries from both sides of that move still read back.
TEST(NamedIndex, The4001stEntryMakesRoomAgainAndEverythingSurvivesAReopen) {
  Harness h;
  auto name = [](int i) { return "img" + std::to_string(i); };
  for (int i = 0; i < 4000; ++i) ASSERT_EQ(h.add(name(i), imageBytes(8, i), 5), NAMED_FOUND) << i;
  EXPECT_EQ(h.index()->header().namesOffset, 112024u);
  ASSERT_EQ(h.add(name(4000), imageBytes(8, 4000), 5), NAMED_FOUND);
  EXPECT_EQ(h.index()->header().namesOffset, 224024u);
  EXPECT_EQ(h.index()->header().count, 4001u);

  h.reopen();
  EXPECT_EQ(h.index()->entryCount(), 4001u);
  for (int i : {0, 1234, 3999, 4000}) {
    NamedHold hold;
    ASSERT_EQ(h.get(&hold, name(i), 5), NAMED_FOUND) << i;
    EXPECT_EQ(*hold.rawBytes(), imageBytes(8, i));
  }
  // No assertion was logged during the whole run.
  EXPECT_EQ(h.log.assertCount(), 0u);
}

// Stored version 3 is checked against requested versions: asking for 4 gives NAMED_OLDER, yet the
// hold still gets the bytes, while asking for 3 or 2 gives NAMED_FOUND.
TEST(NamedIndex, VersionRuleOnFreshAndLoadedImages) {
  Harness h;
  ASSERT_EQ(h.add("tree", imageBytes(64, 9), 3), NAMED_FOUND);
  for (int pass = 0; pass < 2; ++pass) {
    // Pass 0 reads the bytes from the files; pass 1 finds the image already loaded.
    h.reopen();
    NamedHold keep;
    if (pass == 1) {
      // Holding the image here keeps it loaded, so the lookups below are served from memory
      // instead of the files.
      ASSERT_EQ(h.get(&keep, "tree", 1), NAMED_FOUND);
    }
    NamedHold a, b, c;
    EXPECT_EQ(h.get(&a, "tree", 4), NAMED_OLDER);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a.rawBytes(), imageBytes(64, 9));
    EXPECT_EQ(h.get(&b, "tree", 3), NAMED_FOUND);
    EXPECT_EQ(h.get(&c, "tree", 2), NAMED_FOUND);
  }
  EXPECT_EQ(h.log.assertCount(), 0u);
}

// Each NamedHold counts as one holder of the entry; the image stays attached while any holder
// remains and is dropped when the count reaches 0.
TEST(NamedIndex, HoldersShareOneImageAndTheLastReleaseFreesIt) {
  Harness h;
  ASSERT_EQ(h.add("tree", imageBytes(64, 1), 3), NAMED_FOUND);
  h.reopen();
  NamedHold a, b;
  ASSERT_EQ(h.get(&a, "tree", 3), NAMED_FOUND);
  ASSERT_EQ(h.get(&b, "tree", 9), NAMED_OLDER);  // an older image still counts as held
  EXPECT_EQ(a.image(), b.image());
  // The entry pointer is read again after each reset to follow its holder count and image.
  const NamedEntry* e = h.index()->find("tree");
  EXPECT_EQ(e->holders, 2u);
  EXPECT_TRUE(e->flags & NAMED_FLAG_USED);
  a.reset();
  EXPECT_EQ(e->holders, 1u);
  EXPECT_TRUE(e->image);
  b.reset();
  EXPECT_EQ(e->holders, 0u);
  EXPECT_FALSE(e->image);
  EXPECT_EQ(h.log.assertCount(), 0u);
}

// Each case stores one entry, closes the table, damages the files and opens them again. Within the
// entry at 24, the checksum is at 24, the offset at 32, the size at 40 and the kind at 44. Damage
// to the bytes or their location reads as NAMED_DAMAGED; a patched kind reads as NAMED_NO_BYTES;
// either way the hold stays empty.
TEST(NamedIndex, DamagedEntriesAndBytesReadAsDamagedOrEmpty) {
  struct Case {
    const char* what;
    std::function<void(TempDir&)> damage;
    int want;
  };
  const std::vector<Case> cases = {
      {"one data byte changed", [](TempDir& d) { flip(d, kDat, 10); }, NAMED_DAMAGED},
      {"data file cut short",
       [](TempDir& d) {
         d.write(kDat, {'F', 'D', 'B', 'P', 1, 2});
       },
       NAMED_DAMAGED},
      {"offset past the end", [](TempDir& d) { d.patch(kIdx, 32, le32v(0x7FFFFFF0)); }, NAMED_DAMAGED},
      {"offset into the magic", [](TempDir& d) { d.patch(kIdx, 32, le32v(0)); }, NAMED_DAMAGED},
      {"huge size", [](TempDir& d) { d.patch(kIdx, 40, le32v(0xFFFFFFFF)); }, NAMED_DAMAGED},
      {"size zero", [](TempDir& d) { d.patch(kIdx, 40, le32v(0)); }, NAMED_DAMAGED},
      {"checksum changed", [](TempDir& d) { flip(d, kIdx, 24); }, NAMED_DAMAGED},
      {"no-handler kind", [](TempDir& d) { d.patch(kIdx, 44, le32v(0xFFFFFFFF)); }, NAMED_NO_BYTES},
      {"kind 3", [](TempDir& d) { d.patch(kIdx, 44, le32v(3)); }, NAMED_NO_BYTES},
  };
  for (const auto& c : cases) {
    Harness h;
    ASSERT_EQ(h.add("tree", imageBytes(64, 2), 3), NAMED_FOUND);
    // The table is closed before the damage, so its closing writes cannot overwrite the patch;
    // open() then reads the damaged files.
    h.table.reset();
    c.damage(h.dir);
    h.open();
    NamedHold hold;
    EXPECT_EQ(h.get(&hold, "tree", 3), c.want) << c.what;
    EXPECT_FALSE(hold) << c.what;
    // A fetched copy replaces the damaged one.
    if (c.want == NAMED_DAMAGED) {
      // Replacing with version 4 appends good bytes and rewrites the entry, after which the name
      // reads back across a reopen.
      ASSERT_EQ(h.replace("tree", imageBytes(64, 3), 4), NAMED_FOUND) << c.what;
      h.reopen();
      ASSERT_EQ(h.get(&hold, "tree", 4), NAMED_FOUND) << c.what;
      EXPECT_EQ(*hold.rawBytes(), imageBytes(64, 3));
    }
  }
}

TEST(NamedIndex, UnrecognisedOrInconsistentIndexFilesStartEmptyWithoutTruncation) {
  // One entry "tree" at 24..51 with names at 60; each case breaks one rule of the header.
  auto valid = indexFile({{"tree", 0, 4, 3, 8, 2}}, 60);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
  } cases[] = {
      {"wrong magic",
       [&] {
         auto f = valid;
         f[0] = 'Y';
         return f;
       }()},
      {"count disagrees with entries size",
       [&] {
         auto f = valid;
         putLe32(f, 4, 2);
         return f;
       }()},
      {"entries run into the names",
       [&] {
         auto f = valid;
         putLe32(f, 16, 40);
         return f;
       }()},
      {"names pass the end",
       [&] {
         auto f = valid;
         putLe32(f, 20, 1000);
         return f;
       }()},
      {"entries offset inside the header",
       [&] {
         auto f = valid;
         putLe32(f, 8, 4);
         return f;
       }()},
      {"huge count",
       [&] {
         auto f = valid;
         // 0x40000000 × 28 taken modulo 2^32 is 0, the entries size written here, so only the
         // count's full value separates this header from a consistent one.
         putLe32(f, 4, 0x40000000);
         putLe32(f, 12, 0);
         return f;
       }()},
      {"shorter than a header", std::vector<uint8_t>{'X', 'I', 'B', 'P', 1}},
  };
  for (const auto& c : cases) {
    Harness h;
    h.table.reset();
    h.dir.write(kIdx, c.file);
    // A data file with a wrong magic and two bytes after it.
    h.dir.write(kDat, {'Q', 'Q', 'Q', 'Q', 7, 7});
    h.open();
    // The rejected index is rewritten as an empty header in place; the file is not shortened, so
    // its size is the larger of the old size and 24.
    EXPECT_EQ(h.code("tree", 3), NAMED_MISSING) << c.what;
    auto idx = h.dir.read(kIdx);
    EXPECT_EQ(idx.size(), std::max<size_t>(c.file.size(), 24)) << c.what;
    EXPECT_EQ(le32(idx, 0), NAMED_INDEX_MAGIC) << c.what;
    EXPECT_EQ(le32(idx, 4), 0u) << c.what;
    EXPECT_EQ(le32(idx, 16), 24u) << c.what;
    // The data file gets its magic; the rest of it stays.
    EXPECT_EQ(h.dir.read(kDat), (std::vector<uint8_t>{'F', 'D', 'B', 'P', 7, 7})) << c.what;
    // The index works from there on.
    ASSERT_EQ(h.add("tree", imageBytes(16, 1), 3), NAMED_FOUND) << c.what;
    h.reopen();
    EXPECT_EQ(h.code("tree", 3), NAMED_FOUND) << c.what;
  }
}

// Two entries with names at 100; cutting the names area to "tree\0" (names size 5) leaves "rock"
// without a name, so it is dropped, and the count of 1 is written back to disk.
TEST(NamedIndex, EntriesWithoutNamesAreDroppedAndTheRestKept) {
  Harness h;
  auto bytes = imageBytes(8, 1);
  std::vector<uint8_t> dat = {'F', 'D', 'B', 'P'};
  dat.insert(dat.end(), bytes.begin(), bytes.end());
  auto f = indexFile({{"tree", crc32_block(bytes.data(), 8), 4, 3, 8, 2}, {"rock", 0, 4, 3, 8, 2}}, 100);
  f.resize(f.size() - 5);  // "rock\0" gone
  putLe32(f, 20, 5);
  h.table.reset();
  h.dir.write(kIdx, f);
  h.dir.write(kDat, dat);
  h.open();
  EXPECT_EQ(h.code("tree", 3), NAMED_FOUND);
  EXPECT_EQ(h.code("rock", 3), NAMED_MISSING);
  EXPECT_EQ(h.index()->header().count, 1u);
  EXPECT_EQ(le32(h.dir.read(kIdx), 4), 1u);
  ASSERT_EQ(h.add("rock", imageBytes(8, 2), 3), NAMED_FOUND);
  h.reopen();
  EXPECT_EQ(h.code("rock", 3), NAMED_FOUND);
  EXPECT_EQ(h.code("tree", 3), NAMED_FOUND);
  EXPECT_EQ(h.log.assertCount(), 0u);
}

// A names area of size 0 leaves the one entry without a name, so the index opens with no entries
// and logs no assertion.
TEST(NamedIndex, EntriesWithAnEmptyNamesAreaAreDropped) {
  Harness h;
  auto f = indexFile({{"tree", 0, 4, 3, 8, 2}}, 60);
  f.resize(60);
  putLe32(f, 20, 0);
  h.table.reset();
  h.dir.write(kIdx, f);
  h.open();
  EXPECT_EQ(h.code("tree", 3), NAMED_MISSING);
  EXPECT_EQ(h.index()->header().count, 0u);
  EXPECT_EQ(h.log.assertCount(), 0u);
}

// Found by fuzzing: a file whose names begin less than one entry after the entries in use. Room
// must be made before the next entry, or that entry overwrites the first names.
TEST(NamedIndex, AnEntryNeverOverwritesNamesThatBeginTooClose) {
  // One entry ends at 52 and the names begin at 66, which leaves 14 bytes, less than the 28 a
  // second entry needs at 52..79; so the add first moves the names by NAMED_GROW_BYTES.
  Harness h;
  auto bytes = imageBytes(8, 1);
  std::vector<uint8_t> dat = {'F', 'D', 'B', 'P'};
  dat.insert(dat.end(), bytes.begin(), bytes.end());
  h.table.reset();
  h.dir.write(kIdx, indexFile({{"tree", crc32_block(bytes.data(), 8), 4, 3, 8, 2}}, 24 + 28 + 14));
  h.dir.write(kDat, dat);
  h.open();
  ASSERT_EQ(h.add("rock", imageBytes(8, 2), 3), NAMED_FOUND);
  EXPECT_EQ(h.index()->header().namesOffset, 24u + 28 + 14 + NAMED_GROW_BYTES);
  h.reopen();
  EXPECT_EQ(h.index()->entryCount(), 2u);
  EXPECT_EQ(h.code("tree", 3), NAMED_FOUND);
  EXPECT_EQ(h.code("rock", 3), NAMED_FOUND);
}

// A block made only of CRBLOCK_FILL bytes is refused with a box titled "IsDataCorrupt"; an empty
// name, a name with an embedded NUL and one longer than NAMED_NAME_MAX are refused too. Both files
// stay byte for byte as they were.
TEST(NamedIndex, RefusedBlocksAndNamesStoreNothing) {
  Harness h;
  ASSERT_EQ(h.add("tree", imageBytes(16, 1), 3), NAMED_FOUND);
  auto before = h.dir.read(kIdx);
  auto beforeDat = h.dir.read(kDat);
  std::vector<uint8_t> fill(300, CRBLOCK_FILL);
  std::string boxText;
  h.table->setShowBox([&](const std::string& title, const std::string&) { boxText = title; });
  EXPECT_EQ(h.add("rock", fill, 3), NAMED_REFUSED);
  EXPECT_EQ(boxText, "IsDataCorrupt");
  EXPECT_EQ(h.replace("tree", fill, 4), NAMED_REFUSED);
  for (const std::string& bad : {std::string(), std::string("a\0b", 3), std::string(NAMED_NAME_MAX + 1, 'n')})
    EXPECT_EQ(h.add(bad, imageBytes(16, 2), 3), NAMED_REFUSED);
  // A block that already gave its buffer away stores nothing either.
  CRBlock b = blockOf(imageBytes(16, 3));
  // The block gives up its buffer before the add.
  b.release();
  EXPECT_EQ(h.index()->rm_add_named(b, "rock", 3), NAMED_REFUSED);
  EXPECT_EQ(h.dir.read(kIdx), before);
  EXPECT_EQ(h.dir.read(kDat), beforeDat);
  EXPECT_EQ(h.code("tree", 3), NAMED_FOUND);
}

// Empty bytes store an entry with offset 0, size 0 and kind 0xFFFFFFFF, and add nothing to the
// data file beyond its 4-byte magic.
TEST(NamedIndex, EmptyBytesMakeAnEntryWithoutBytesThatCannotBeReplaced) {
  Harness h;
  ASSERT_EQ(h.add("nothing", {}, 3), NAMED_FOUND);
  auto idx = h.dir.read(kIdx);
  EXPECT_EQ(le32(idx, 32), 0u);           // offset
  EXPECT_EQ(le32(idx, 40), 0u);           // size
  EXPECT_EQ(le32(idx, 44), 0xFFFFFFFFu);  // kind
  EXPECT_EQ(h.dir.size(kDat), 4);
  EXPECT_EQ(h.code("nothing", 3), NAMED_NO_BYTES);
  EXPECT_EQ(h.replace("nothing", imageBytes(16, 1), 4), NAMED_REFUSED);
  // And bytes that select no handler never replace an image.
  ASSERT_EQ(h.add("tree", imageBytes(16, 1), 3), NAMED_FOUND);
  EXPECT_EQ(h.replace("tree", {}, 4), NAMED_REFUSED);
  h.reopen();
  EXPECT_EQ(h.code("nothing", 3), NAMED_NO_BYTES);
  EXPECT_EQ(h.code("tree", 3), NAMED_FOUND);
}

// v3 is stored at 4..53; the replace appends v4 at 54..123 and rewrites the one entry to point
// there.
TEST(NamedIndex, ReplaceAppendsNewBytesAndRewritesTheEntryInPlace) {
  Harness h;
  auto v3 = imageBytes(50, 1), v4 = imageBytes(70, 2);
  ASSERT_EQ(h.add("tree", v3, 3), NAMED_FOUND);
  NamedHold old;
  ASSERT_EQ(h.get(&old, "tree", 4), NAMED_OLDER);
  // Moving the clock shows that the replace does not stamp the entry with the current time.
  h.now = 2000;
  ASSERT_EQ(h.replace("tree", v4, 4), NAMED_FOUND);
  // A holder of the old image keeps it until it lets go; new lookups get the new one.
  EXPECT_EQ(*old.rawBytes(), v3);
  NamedHold now;
  ASSERT_EQ(h.get(&now, "tree", 4), NAMED_FOUND);
  EXPECT_EQ(*now.rawBytes(), v4);
  // Both holds count against the one entry, although they hold different images.
  EXPECT_EQ(h.index()->find("tree")->holders, 2u);
  old.reset();
  now.reset();

  auto idx = h.dir.read(kIdx);
  EXPECT_EQ(le32(idx, 4), 1u);
  EXPECT_EQ(le32(idx, 24), crc32_block(v4.data(), v4.size()));
  EXPECT_EQ(le32(idx, 28), kOpenTime);  // the index's own time stamp
  EXPECT_EQ(le32(idx, 32), 4u + 50);
  EXPECT_EQ(le32(idx, 36), 4u);
  EXPECT_EQ(le32(idx, 40), 70u);
  EXPECT_EQ(h.dir.size(kDat), 4 + 50 + 70);  // the old bytes stay, unused

  // Replacing a name the index does not hold adds it; adding one it holds replaces it.
  ASSERT_EQ(h.replace("rock", v3, 3), NAMED_FOUND);
  // Adding "tree" again with version 5 replaces it, so the count stays at 2.
  ASSERT_EQ(h.add("tree", v3, 5), NAMED_FOUND);
  EXPECT_EQ(h.index()->header().count, 2u);
  h.reopen();
  NamedHold r;
  ASSERT_EQ(h.get(&r, "tree", 5), NAMED_FOUND);
  EXPECT_EQ(*r.rawBytes(), v3);
  EXPECT_EQ(h.code("rock", 3), NAMED_FOUND);
}

// At close, each entry used in the run gets the closing time as its stamp. The first run created
// both, closed at 1500; the second run uses only b (entry at 52, stamp at 56) and closes at 1700,
// leaving a at 1500.
TEST(NamedIndex, CloseStampsTheEntriesUsedInTheRun) {
  Harness h;
  ASSERT_EQ(h.add("a", imageBytes(16, 1), 3), NAMED_FOUND);
  ASSERT_EQ(h.add("b", imageBytes(16, 2), 3), NAMED_FOUND);
  h.now = 1500;
  h.reopen();  // both were created in the first run: both get its closing time
  auto idx = h.dir.read(kIdx);
  EXPECT_EQ(le32(idx, 24 + 4), 1500u);
  EXPECT_EQ(le32(idx, 52 + 4), 1500u);
  EXPECT_EQ(h.index()->timeStamp(), 1500u);
  EXPECT_EQ(h.code("b", 3), NAMED_FOUND);  // only b is used in the second run
  h.now = 1700;
  h.table.reset();
  idx = h.dir.read(kIdx);
  EXPECT_EQ(le32(idx, 24 + 4), 1500u);
  EXPECT_EQ(le32(idx, 52 + 4), 1700u);
  EXPECT_EQ(le32(idx, 4), 2u);
  EXPECT_EQ(h.log.assertCount(), 0u);
}

// "BigWorld" and "Big World.old" shorten to the same BigWorld.idx, so they map to the same CRIndex
// object.
TEST(NamedIndex, WorldNamesThatShortenAlikeShareOneIndex) {
  Harness h;
  ASSERT_EQ(h.add("tree", imageBytes(16, 1), 3), NAMED_FOUND);
  EXPECT_EQ(h.table->openIndex("BigWorld"), h.index());
  EXPECT_EQ(h.table->findIndex("Big World.old"), h.index());
  NamedHold hold;
  EXPECT_EQ(h.table->rmGetNamedResource(&hold, "tree", "BigWorld", 3), NAMED_FOUND);
}

// The table's own recorder is the sink until setRequestSink installs another; after that, new
// requests go only to the new sink.
TEST(NamedIndex, RequestsGoToTheSinkTheOwnerSets) {
  Harness h;
  h.table->rm_request_named("tree", kWorld, 4, 1, NAMED_OLDER);
  ASSERT_EQ(h.table->recorder().requests.size(), 1u);
  const auto& r = h.table->recorder().requests[0];
  EXPECT_EQ(r.name, "tree");
  EXPECT_EQ(r.indexName, kWorld);
  EXPECT_EQ(r.version, 4u);
  EXPECT_EQ(r.handlerKind, 1u);
  EXPECT_EQ(r.lookupResult, NAMED_OLDER);
  NamedRequestRecorder other;
  h.table->setRequestSink(&other);
  h.table->rm_request_named("rock", kWorld, 2, 1, NAMED_MISSING);
  EXPECT_EQ(other.requests.size(), 1u);
  EXPECT_EQ(h.table->recorder().requests.size(), 1u);
}

// A codec that counts its decodes, refuses bytes starting with 0xEE and, when asked, looks a name
// up in its own index while decoding.
class TestCodec : public NamedCodec {
 public:
  // Each call is counted; when reenter is set, it runs inside the decode, and bytes starting with
  // 0xEE give no image.
  std::shared_ptr<const NamedImage> decode(uint32_t kind, std::vector<uint8_t> bytes) const override {
    ++decodes;
    if (reenter) nestedResult = reenter();
    if (!bytes.empty() && bytes[0] == 0xEE) return nullptr;
    return NamedCodec::decode(kind, std::move(bytes));
  }
  // Mutable because decode is const and is called through the table's codec.
  mutable int decodes = 0;
  mutable int nestedResult = -1;
  std::function<int()> reenter;
};

// Added bytes are decoded when stored; after a reopen, one decode serves every hold of the same
// loaded image. Bytes the codec refuses read as NAMED_NO_BYTES, and that entry ends with kind 1
// instead of 2.
TEST(NamedIndex, CodecDecodesOncePerLoadAndUndecodableBytesReadAsEmpty) {
  Harness h;
  auto codec = std::make_shared<TestCodec>();
  h.table->setCodec(codec);
  auto bad = pattern(32, 1);
  bad[0] = 0xEE;
  ASSERT_EQ(h.add("tree", imageBytes(32, 1), 3), NAMED_FOUND);
  ASSERT_EQ(h.add("bad", bad, 3), NAMED_FOUND);
  EXPECT_EQ(codec->decodes, 2);  // added bytes are decoded at once
  h.reopen();
  h.table->setCodec(codec);
  codec->decodes = 0;
  NamedHold a, b;
  ASSERT_EQ(h.get(&a, "tree", 3), NAMED_FOUND);
  ASSERT_EQ(h.get(&b, "tree", 3), NAMED_FOUND);
  EXPECT_EQ(codec->decodes, 1);
  EXPECT_EQ(h.code("bad", 3), NAMED_NO_BYTES);
  EXPECT_EQ(h.index()->find("tree")->kind, 2u);
  EXPECT_EQ(h.index()->find("bad")->kind, 1u);

  // A codec that calls back into the index it is decoding for is refused, not obeyed.
  a.reset();
  b.reset();
  // The lookup made from inside the decode fails with NAMED_FILE_ERROR, while the outer lookup
  // still finds its bytes.
  codec->reenter = [&] {
    NamedHold nested;
    return h.get(&nested, "tree", 3);
  };
  EXPECT_EQ(h.code("tree", 3), NAMED_FOUND);
  EXPECT_EQ(codec->nestedResult, NAMED_FILE_ERROR);
  EXPECT_EQ(h.log.assertCount(), 0u);
}

// The legacy names offset 56024 is 24 + 2000 × 28; conversion inserts 224000 bytes before the
// names, so they start at 280024 = 24 + 10000 × 28. The first 16 header bytes and the names
// themselves are unchanged.
TEST(NamedIndex, LegacyLayoutIsConvertedAndThenReadable) {
  TempDir d;
  auto bytes = imageBytes(20, 7);
  auto f =
      indexFile({{"tree", crc32_block(bytes.data(), bytes.size()), 4, 3, 20, 2}}, NAMED_LEGACY_NAMES_OFFSET);
  d.write(kIdx, f);
  std::vector<uint8_t> dat = {'F', 'D', 'B', 'P'};
  dat.insert(dat.end(), bytes.begin(), bytes.end());
  d.write(kDat, dat);
  ASSERT_EQ(namedConvertLegacyIndex(d.path(), kWorld), 0);
  auto now = d.read(kIdx);
  ASSERT_EQ(now.size(), f.size() + 224000);
  EXPECT_EQ(le32(now, 16), NAMED_CONVERTED_NAMES_OFFSET);
  EXPECT_EQ(std::vector<uint8_t>(now.begin() + 280024, now.end()),
            std::vector<uint8_t>(f.begin() + 56024, f.end()));
  EXPECT_EQ(std::vector<uint8_t>(now.begin(), now.begin() + 16),
            std::vector<uint8_t>(f.begin(), f.begin() + 16));
  // A converted file (or any other value) is left alone.
  ASSERT_EQ(namedConvertLegacyIndex(d.path(), kWorld), 0);
  EXPECT_EQ(d.read(kIdx), now);
  EXPECT_EQ(namedConvertLegacyIndex(d.path(), "Nowhere"), 0);
  EXPECT_FALSE(d.exists("Nowhere.idx"));

  // A table built without a log, on the converted files, finds the entry and its bytes.
  NamedIndexTable table(d.path());
  table.io().syncEnabled = false;
  NamedHold hold;
  ASSERT_EQ(table.rmGetNamedResource(&hold, "tree", kWorld, 3), NAMED_FOUND);
  EXPECT_EQ(*hold.rawBytes(), bytes);
}

// A 100-byte file holding the legacy value at 16 becomes 280024 bytes: its 100 bytes are kept and
// the rest is zeros, with nothing read from beyond its end.
TEST(NamedIndex, LegacyValueInAShortFileConvertsWithoutReadingPastItsEnd) {
  TempDir d;
  std::vector<uint8_t> f(100, 0x11);
  putLe32(f, 16, NAMED_LEGACY_NAMES_OFFSET);
  d.write(kIdx, f);
  ASSERT_EQ(namedConvertLegacyIndex(d.path(), kWorld), 0);
  auto now = d.read(kIdx);
  ASSERT_EQ(now.size(), 280024u);
  EXPECT_EQ(now[99], 0x11);
  EXPECT_EQ(now[100], 0);
}

// Writes stop for good from the n-th on, as when the process ends there; with `torn`, the n-th
// write leaves half its bytes when it is one that a crash can tear (anything but the small header
// and name writes, which lie within one sector); the index opened again afterwards must hold every earlier
// entry unchanged and the new one either complete or not at all.
TEST(NamedIndexCrash, AnInterruptedAddOrReplaceLeavesAConsistentIndex) {
  // FIRST_ADD adds to an empty index, ADD to one with two entries, GROWING_ADD to one with 4000
  // (so the add must move the names), and REPLACE replaces "tree" version 3 with 300 bytes of
  // version 4.
  enum Op { FIRST_ADD, ADD, GROWING_ADD, REPLACE };
  auto v1 = imageBytes(40, 1), v2 = imageBytes(300, 2), nb = imageBytes(90, 3);
  for (Op op : {FIRST_ADD, ADD, GROWING_ADD, REPLACE}) {
    for (bool torn : {false, true}) {
      // n counts up until an operation finishes before its n-th write, so every write of each
      // operation gets interrupted once.
      for (uint64_t n = 1;; ++n) {
        Harness h;
        const int before = op == GROWING_ADD ? 4000 : (op == FIRST_ADD ? 0 : 2);
        for (int i = 0; i < before; ++i)
          ASSERT_EQ(h.add("e" + std::to_string(i), imageBytes(8, 100 + i), 3), 0);
        if (op == REPLACE) {
          ASSERT_EQ(h.add("tree", v1, 3), 0);
        }
        ASSERT_NE(h.index(), nullptr);  // a new index's files are made before the interruption
        // Only writes after the setup count, so write base + n is the n-th write of the operation
        // under test.
        uint64_t base = h.table->io().writeCount;
        // Earlier writes go through whole; the n-th write stores half its bytes when torn and at
        // least NAMED_ENTRY_SIZE bytes long, else nothing, and every later write stores nothing.
        h.table->io().writeHook = [&](uint64_t w, size_t count) -> size_t {
          if (w < base + n) return count;
          return (w == base + n && torn && count >= NAMED_ENTRY_SIZE) ? count / 2 : 0;
        };
        int r = op == REPLACE ? h.replace("tree", v2, 4) : h.add("tree", nb, 3);
        // If the write counter never reached base + n, the operation made fewer than n writes and
        // finished untouched.
        bool finished = h.table->io().writeCount < base + n;
        h.table.reset();  // the close's writes are lost too
        h.open();
        SCOPED_TRACE(testing::Message() << "op " << op << " torn " << torn << " write " << n);
        if (finished) {
          ASSERT_EQ(r, NAMED_FOUND);
        }
        // The first, middle and last earlier entries must read back unchanged.
        for (int i : {0, before / 2, before - 1}) {
          if (before == 0) break;
          NamedHold hold;
          ASSERT_EQ(h.get(&hold, "e" + std::to_string(i), 3), NAMED_FOUND) << i;
          EXPECT_EQ(*hold.rawBytes(), imageBytes(8, 100 + i));
        }
        NamedHold hold;
        int got = h.get(&hold, "tree", op == REPLACE ? 4 : 3);
        if (op == REPLACE) {
          // The old bytes (too old now) or the new ones; a torn entry reads as damaged.
          ASSERT_TRUE(got == NAMED_OLDER || got == NAMED_FOUND || got == NAMED_DAMAGED) << got;
          if (got == NAMED_OLDER) {
            EXPECT_EQ(*hold.rawBytes(), v1);
          }
          if (got == NAMED_FOUND) {
            EXPECT_EQ(*hold.rawBytes(), v2);
          }
        } else {
          // An add must leave the new name either absent or complete with its bytes, never
          // damaged.
          ASSERT_TRUE(got == NAMED_MISSING || got == NAMED_FOUND) << got;
          if (got == NAMED_FOUND) {
            EXPECT_EQ(*hold.rawBytes(), nb);
          }
        }
        if (finished) {
          EXPECT_EQ(got, NAMED_FOUND);
          break;
        }
        // The index keeps working after the interruption.
        hold.reset();
        // After the interruption, the reopened index still takes and returns a new entry, and no
        // temporary index file is left behind.
        ASSERT_EQ(h.add("after", imageBytes(8, 5), 3), NAMED_FOUND);
        EXPECT_EQ(h.code("after", 3), NAMED_FOUND);
        EXPECT_FALSE(h.dir.exists("BigWorld.inw"));
      }
    }
  }
}

}  // namespace
}  // namespace mw
