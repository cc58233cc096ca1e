/*
 * Tests verifyUpgrade together with the payload builder and parser, the key text format and
 * loadTrustedKeys. The fixture signs a program plus a two-file payload with one key, giving a data
 * file of exactly UPGRADE_HEADER_BYTES followed by the payload. verify trusts that key alone.
 * Single flipped bytes at chosen offsets map each header field to the failure code it must
 * produce. Cut and lengthened data, signed payloads with bad names, and hand-made malformed
 * payloads are all refused with files left empty. The key file tests check which file modes and
 * file kinds are read.
 */
#include "upgrade/upgrade_verify.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/bytes.h"
#include "core/log.h"
#include "upgrade/temp_dir.h"

namespace mw {
namespace {

using test::bytesOf;
using test::TempDir;

// Holds one public and secret key pair made from a seed.
struct Keys {
  UpgradeKey pub{};
  UpgradeSecret secret{};
};

// The same fill value always yields the same pair. EXPECT is used because ASSERT cannot be used
// inside a function that returns a value.
Keys keysFromSeed(uint8_t fill) {
  std::array<uint8_t, 32> seed;
  seed.fill(fill);
  Keys k;
  EXPECT_TRUE(upgradeKeyPairFromSeed(seed, &k.pub, &k.secret));
  return k;
}

class UpgradeVerify : public ::testing::Test {
 protected:
  void SetUp() override {
    signer = keysFromSeed(1);
    stranger = keysFromSeed(2);
    // The literal is split so that the \x7f escape ends before the E. The program is 25 bytes, so
    // its last index is 24.
    program = bytesOf("\x7f" "ELF the upgrader program");
    std::string err;
    payload = buildUpgradePayload({{"merewyn", UPGRADE_FLAG_EXECUTABLE, bytesOf("new client")},
                                   {"MEREWYN.FON", 0, bytesOf("font bytes")}},
                                  &err);
    ASSERT_FALSE(payload.empty()) << err;
    data = signUpgrade(signer.secret, program, payload);
    // The data file is the fixed header followed directly by the payload, with nothing in between
    // and nothing after.
    ASSERT_EQ(data.size(), UPGRADE_HEADER_BYTES + payload.size());
  }

  UpgradeVerifyResult verify(std::span<const uint8_t> p, std::span<const uint8_t> d) {
    std::vector<UpgradeKey> trusted{signer.pub};
    return verifyUpgrade(p, d, trusted);
  }

  Keys signer, stranger;
  std::vector<uint8_t> program, payload, data;
};

TEST_F(UpgradeVerify, AGoodPairVerifiesAndListsItsFiles) {
  auto r = verify(program, data);
  ASSERT_TRUE(r.ok()) << r.reason;
  // signer reports which trusted key matched.
  EXPECT_EQ(r.signer, signer.pub);
  ASSERT_EQ(r.files.size(), 2u);
  EXPECT_EQ(r.files[0].name, "merewyn");
  EXPECT_EQ(r.files[0].flags, UPGRADE_FLAG_EXECUTABLE);
  EXPECT_EQ(std::vector<uint8_t>(r.files[0].bytes.begin(), r.files[0].bytes.end()), bytesOf("new client"));
  EXPECT_EQ(r.files[1].name, "MEREWYN.FON");
  EXPECT_EQ(std::vector<uint8_t>(r.files[1].bytes.begin(), r.files[1].bytes.end()), bytesOf("font bytes"));
}

TEST_F(UpgradeVerify, AKeyTheClientDoesNotTrustIsTheWrongKey) {
  std::vector<UpgradeKey> trusted{stranger.pub};
  auto r = verifyUpgrade(program, data, trusted);
  EXPECT_EQ(r.check, UPGRADE_WRONG_KEY);
  EXPECT_EQ(r.reason, "wrong key");
  EXPECT_TRUE(r.files.empty());
  // Signed by the stranger, checked against the signer's key only.
  EXPECT_EQ(verify(program, signUpgrade(stranger.secret, program, payload)).check, UPGRADE_WRONG_KEY);
  // An empty trusted list has its own code, UPGRADE_NO_KEYS, distinct from wrong key.
  EXPECT_EQ(verifyUpgrade(program, data, {}).check, UPGRADE_NO_KEYS);
}

TEST_F(UpgradeVerify, EveryChangedByteIsRefused) {
  struct Case {
    const char* what;
    bool inProgram;
    size_t offset;
    int expected;
  };
  // Each offset into the data file is named by the code its flip produces. Byte 3 is in the magic,
  // 9 and 11 give bad version, and 12 starts the embedded key. Bytes 44 and 107 are the ends of
  // the signature, and 111 is in the payload size, so a changed size gives truncated. Bytes 115,
  // 118 and the last byte lie in the signed payload.
  const Case cases[] = {
      {"program first byte", true, 0, UPGRADE_BAD_SIGNATURE},
      {"program last byte", true, 24, UPGRADE_BAD_SIGNATURE},
      {"magic", false, 3, UPGRADE_BAD_MAGIC},
      {"version", false, 9, UPGRADE_BAD_VERSION},
      {"reserved", false, 11, UPGRADE_BAD_VERSION},
      {"embedded key", false, 12, UPGRADE_WRONG_KEY},
      {"signature first byte", false, 44, UPGRADE_BAD_SIGNATURE},
      {"signature last byte", false, 107, UPGRADE_BAD_SIGNATURE},
      {"payload size", false, 111, UPGRADE_TRUNCATED},
      {"payload file count", false, 115, UPGRADE_BAD_SIGNATURE},
      {"payload file name", false, 118, UPGRADE_BAD_SIGNATURE},
      {"payload last byte", false, 0, UPGRADE_BAD_SIGNATURE},  // 0 stands for the last byte
  };
  for (const auto& c : cases) {
    auto p = program;
    auto d = data;
    auto& target = c.inProgram ? p : d;
    // An offset of 0 stands for the last byte only for the data file. A program offset of 0 stays
    // at byte 0.
    size_t at = (!c.inProgram && c.offset == 0) ? d.size() - 1 : c.offset;
    ASSERT_LT(at, target.size()) << c.what;
    target[at] ^= 0x01;
    auto r = verify(p, d);
    EXPECT_EQ(r.check, c.expected) << c.what << ": " << r.reason;
    EXPECT_TRUE(r.files.empty()) << c.what;
  }
}

TEST_F(UpgradeVerify, SwappedFilesAndCutFilesAreRefused) {
  auto other = bytesOf("\x7f" "ELF another upgrader");
  // The signature covers the program bytes too, so a different program with the same data fails.
  EXPECT_EQ(verify(other, data).check, UPGRADE_BAD_SIGNATURE);
  // A byte moved from the end of the program to the front of the payload must not verify.
  auto shortProgram = std::vector<uint8_t>(program.begin(), program.end() - 1);
  EXPECT_EQ(verify(shortProgram, data).check, UPGRADE_BAD_SIGNATURE);

  // Lengths 0, 7, 50, 111 and one byte short of full are cut in the magic, in the signature, in
  // the size field and in the payload. Each must be reported as truncated.
  for (size_t cut : {size_t(0), size_t(7), size_t(50), size_t(111), data.size() - 1}) {
    auto d = std::vector<uint8_t>(data.begin(), data.begin() + cut);
    auto r = verify(program, d);
    EXPECT_EQ(r.check, UPGRADE_TRUNCATED) << cut;
    EXPECT_NE(r.reason.find("truncated"), std::string::npos) << cut;
  }
  auto longer = data;
  longer.push_back(0);
  // One extra byte after the declared payload has its own code rather than being ignored.
  EXPECT_EQ(verify(program, longer).check, UPGRADE_TRAILING_BYTES);
}

// A payload written by hand, so that names the builder refuses can be signed.
std::vector<uint8_t> rawPayload(const std::vector<std::string>& names, size_t extra = 0) {
  // Layout: a u32 count, then for each name a u16 length, the name, u32 flags 0, u32 size 1 and
  // the byte 'x', then extra zero bytes. For the name "a" this is 16 bytes: count at 0–3, name
  // length at 4–5, name at 6, flags at 7–10, size at 11–14, body at 15.
  ByteWriter w;
  w.u32be(uint32_t(names.size()));
  for (const auto& n : names) {
    w.u16be(uint16_t(n.size()));
    w.bytes(n.data(), n.size());
    w.u32be(0);
    w.u32be(1);
    w.u8('x');
  }
  w.zeros(extra);
  return w.take();
}

TEST_F(UpgradeVerify, ASignedPayloadWithABadNameIsStillRefused) {
  // The data is signed by the trusted key, yet the name check still refuses "../merewyn" after the
  // signature passes.
  auto d = signUpgrade(signer.secret, program, rawPayload({"../merewyn"}));
  auto r = verify(program, d);
  EXPECT_EQ(r.check, UPGRADE_BAD_NAME) << r.reason;
  EXPECT_TRUE(r.files.empty());
}

TEST(UpgradePayload, MalformedListsAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    int expected;
  };
  // The string is built with an explicit length of 3 so that the embedded zero byte is kept.
  std::string nul("a\0b", 3);
  const Case cases[] = {
      {"good", rawPayload({"merewyn", "a.txt"}), UPGRADE_VERIFIED},
      {"no count", {0, 0}, UPGRADE_BAD_PAYLOAD},
      {"count 0", rawPayload({}), UPGRADE_BAD_PAYLOAD},
      {"slash", rawPayload({"bin/merewyn"}), UPGRADE_BAD_NAME},
      {"dot dot", rawPayload({".."}), UPGRADE_BAD_NAME},
      {"dot", rawPayload({"."}), UPGRADE_BAD_NAME},
      {"empty name", rawPayload({""}), UPGRADE_BAD_NAME},
      {"backslash", rawPayload({"..\\x"}), UPGRADE_BAD_NAME},
      {"nul", rawPayload({nul}), UPGRADE_BAD_NAME},
      {"name too long", rawPayload({std::string(256, 'a')}), UPGRADE_BAD_NAME},
      {"twice", rawPayload({"a", "a"}), UPGRADE_BAD_NAME},
      {"trailing", rawPayload({"a"}, 1), UPGRADE_BAD_PAYLOAD},
      {"count over the files", [] { auto p = rawPayload({"a"}); p[3] = 2; return p; }(), UPGRADE_BAD_PAYLOAD},
      {"size over the bytes", [] { auto p = rawPayload({"a"}); p[13] = 2; return p; }(), UPGRADE_BAD_PAYLOAD},
      {"too many files", [] { auto p = rawPayload({"a"}); p[0] = 1; return p; }(), UPGRADE_BAD_PAYLOAD},
  };
  for (const auto& c : cases) {
    std::vector<UpgradeFileEntry> files;
    EXPECT_EQ(parseUpgradePayload(c.payload, &files), c.expected) << c.what;
    if (c.expected != UPGRADE_VERIFIED) {
      // A refused payload must leave the output list empty, with no partial entries.
      EXPECT_TRUE(files.empty()) << c.what;
    }
  }
}

TEST(UpgradePayload, TheBuilderRefusesWhatTheParserWould) {
  std::string err;
  EXPECT_TRUE(buildUpgradePayload({{"../x", 0, {}}}, &err).empty());
  EXPECT_TRUE(buildUpgradePayload({{"a", 0, {}}, {"a", 0, {}}}, &err).empty());
  EXPECT_TRUE(buildUpgradePayload({}, &err).empty());
  EXPECT_FALSE(err.empty());
}

TEST(UpgradeKeyText, RoundTripsAndRefusesJunk) {
  UpgradeKey k;
  for (size_t i = 0; i < k.size(); ++i) k[i] = uint8_t(i * 7 + 3);
  UpgradeKey back{};
  // Surrounding spaces and a trailing carriage return are accepted around the key text. Dropping
  // one character, or putting a non-hex 'g' at full length, is refused.
  ASSERT_TRUE(parseUpgradeKey("  " + formatUpgradeKey(k) + "\r", &back));
  EXPECT_EQ(back, k);
  EXPECT_FALSE(parseUpgradeKey(formatUpgradeKey(k).substr(1), &back));
  EXPECT_FALSE(parseUpgradeKey(std::string(63, 'a') + "g", &back));
}

class UpgradeKeyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    builtIn = keysFromSeed(9).pub;
    extra = keysFromSeed(10).pub;
  }
  // chmod follows the write so that the file ends with exactly the given mode, including any group
  // or other write bits under test.
  void writeKeyFile(const std::string& text, unsigned mode) {
    ASSERT_TRUE(test::writeBytes(dir.file(UPGRADE_KEY_FILE), bytesOf(text), mode));
    ASSERT_EQ(::chmod(dir.file(UPGRADE_KEY_FILE).c_str(), mode), 0);
  }
  TempDir dir;
  UpgradeKey builtIn{}, extra{};
};

TEST_F(UpgradeKeyFile, NoFileMeansTheBuiltInKeysOnly) {
  auto t = loadTrustedKeys(dir.path(), std::span<const UpgradeKey>(&builtIn, 1));
  ASSERT_EQ(t.keys.size(), 1u);
  EXPECT_EQ(t.keys[0], builtIn);
  EXPECT_TRUE(t.notes.empty());
}

TEST_F(UpgradeKeyFile, AFileOnlyTheUserCanWriteAddsItsKeys) {
  writeKeyFile("# publisher\n\n" + formatUpgradeKey(extra) + "\nnot a key\n", 0600);
  Log log;
  std::vector<std::string> lines;
  log.logMaskSetTo(LOG_WARN);
  log.setDebugOutput([&](std::string_view l) { lines.emplace_back(l); });
  auto t = loadTrustedKeys(dir.path(), std::span<const UpgradeKey>(&builtIn, 1), &log);
  ASSERT_EQ(t.keys.size(), 2u);
  EXPECT_EQ(t.keys[1], extra);
  ASSERT_EQ(t.notes.size(), 1u);  // the line that is not a key
  EXPECT_NE(t.notes[0].find("line 4"), std::string::npos) << t.notes[0];
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(UpgradeKeyFile, AFileOthersMayWriteIsIgnoredWithANote) {
  // 0620 lets the group write, 0602 lets others write, and 0666 lets both write. Each time the
  // file is skipped with one note, and only the built-in key remains.
  for (unsigned mode : {0620u, 0602u, 0666u}) {
    writeKeyFile(formatUpgradeKey(extra) + "\n", mode);
    auto t = loadTrustedKeys(dir.path(), std::span<const UpgradeKey>(&builtIn, 1));
    ASSERT_EQ(t.keys.size(), 1u) << std::oct << mode;
    EXPECT_EQ(t.keys[0], builtIn);
    ASSERT_EQ(t.notes.size(), 1u);
    EXPECT_NE(t.notes[0].find("written by others"), std::string::npos) << t.notes[0];
  }
}

TEST_F(UpgradeKeyFile, ALinkInPlaceOfTheFileIsIgnored) {
  ASSERT_TRUE(test::writeBytes(dir.file("real.txt"), bytesOf(formatUpgradeKey(extra) + "\n"), 0600));
  // The link points at a valid key file owned by the user, yet nothing is read through it.
  ASSERT_EQ(::symlink("real.txt", dir.file(UPGRADE_KEY_FILE).c_str()), 0);
  auto t = loadTrustedKeys(dir.path(), std::span<const UpgradeKey>(&builtIn, 1));
  EXPECT_EQ(t.keys.size(), 1u);
  EXPECT_EQ(t.notes.size(), 1u);
}

TEST_F(UpgradeKeyFile, AKeyFromTheFileVerifiesAnUpgrade) {
  std::array<uint8_t, 32> seed;
  seed.fill(10);
  UpgradeKey pub;
  UpgradeSecret secret;
  ASSERT_TRUE(upgradeKeyPairFromSeed(seed, &pub, &secret));
  // Mode 0644 lets others read but not write, so the key is accepted. The upgrade it signs fails
  // against the built-in key alone.
  writeKeyFile(formatUpgradeKey(pub) + "\n", 0644);
  auto t = loadTrustedKeys(dir.path(), std::span<const UpgradeKey>(&builtIn, 1));
  auto program = bytesOf("prog");
  auto data = signUpgrade(secret, program, rawPayload({"a"}));
  EXPECT_TRUE(verifyUpgrade(program, data, t.keys).ok());
  EXPECT_EQ(verifyUpgrade(program, data, std::span<const UpgradeKey>(&builtIn, 1)).check, UPGRADE_WRONG_KEY);
}

}  // namespace
}  // namespace mw
