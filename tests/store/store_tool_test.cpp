/*
 * Runs the store command-line entry point in-process against a scratch store and checks its exit
 * codes and exact output. The fixture builds a fresh store through ResourceFiles and stores three
 * resources of two types. tool() then puts a program name in front of the arguments and passes
 * them, with two temporary files, to storeToolMain. It reads both files back as the standard
 * output and error text. The tests cover check, ls, cat, stats and the usage errors.
 */
#include "store/store_tool.h"

#include <gtest/gtest.h>

#include "store/resource_files.h"
#include "store_test_util.h"

namespace mw {
namespace {

using test::pattern;
using test::TempDir;

struct ToolRun {
  int code;
  std::string out, err;
};

// Writing leaves the position at the end, so rewind is needed before reading. The file is closed
// here, so each FILE can be drained only once.
std::string drain(std::FILE* f) {
  std::rewind(f);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

ToolRun tool(std::vector<std::string> args) {
  // The inserted program name is argv[0], and it prefixes the tool's own error lines, as in
  // "merewyn-store: not a hexadecimal resource id: zz".
  args.insert(args.begin(), "merewyn-store");
  std::vector<const char*> argv;
  // argv holds pointers into the strings in args, so args must stay alive and unchanged until
  // storeToolMain returns.
  for (auto& a : args) argv.push_back(a.c_str());
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int code = storeToolMain(int(argv.size()), argv.data(), out, err);
  return {code, drain(out), drain(err)};
}

class StoreToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResourceFiles files;
    files.cache().rm_set_paths(dir.path().c_str(), nullptr, nullptr);
    files.cache().rm_cache_init();
    files.cache().setSyncEnabled(false);
    uint32_t level;
    std::string msg;
    // The empty store has to check as RM_OK before the chunks below are stored.
    ASSERT_EQ(files.rm_check(&level, &msg, ClientArch), RM_OK);
    // Two resources are of type 05 and one is of type 0a. The last one stored has version 29,
    // which check and stats later report as the level. Each payload is pattern(size, id), so cat
    // can rebuild the expected bytes from the id alone.
    for (auto [id, version, size] : {std::tuple{0x00050002u, 30u, 40u}, {0x000A0001u, 31u, 7u}, {0x00050001u, 29u, 70000u}}) {
      auto b = pattern(size, id);
      ASSERT_EQ(files.rm_store_chunk(id, version, b.data(), size, size), RM_OK);
    }
  }
  TempDir dir;
};

TEST_F(StoreToolTest, CheckPrintsLevelAndMessage) {
  auto r = tool({dir.path(), "check"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "level 29\nrm_check: resources clean\n");  // the last resource stored set it
  // A damaged store: the result code is the exit code.
  dir.patch("w_status.dat", 4, {0x20, 1});
  // The status file is altered at offset 4 and the first two bytes of the type-05 data file are
  // zeroed. check then stops at that file with bad magic and level 0.
  dir.patch("wd050000.dat", 0, {0, 0});
  r = tool({dir.path(), "check"});
  EXPECT_EQ(r.code, RM_ERR_BAD_MAGIC);
  EXPECT_EQ(r.out, "level 0\nrm_check: file wd050000.dat - bad magic\n");
}

TEST_F(StoreToolTest, ListsSortedById) {
  auto r = tool({dir.path(), "ls"});
  EXPECT_EQ(r.code, 0);
  // Each line is the id and version as 8-digit lower-case hex, then the size in decimal; 0x1d,
  // 0x1e and 0x1f are versions 29, 30 and 31.
  EXPECT_EQ(r.out, "00050001 0000001d 70000\n00050002 0000001e 40\n000a0001 0000001f 7\n");
}

TEST_F(StoreToolTest, CatWritesTheRawBytes) {
  // The same id is accepted with a 0x prefix, with leading zeros, or bare.
  for (const char* id : {"0x50001", "00050001", "50001"}) {
    auto r = tool({dir.path(), "cat", id});
    EXPECT_EQ(r.code, 0) << id;
    auto b = pattern(70000, 0x00050001);
    EXPECT_EQ(r.out, std::string(b.begin(), b.end())) << id;
  }
  struct Case {
    const char* id;
    const char* err;
  } bad[] = {
      {"50003", "Resource missing\n"},
      {"0x60001", "Unknown Resource Manager Error\n"},
      {"80050001", "Illegal Parameter\n"},
      {"zz", "merewyn-store: not a hexadecimal resource id: zz\n"},
      {"123456789", "merewyn-store: not a hexadecimal resource id: 123456789\n"},
  };
  // Each failure exits with 1, writes nothing to out and writes exactly one message line to err. A
  // ninth hex digit is rejected by the parser before any lookup.
  for (const auto& c : bad) {
    auto r = tool({dir.path(), "cat", c.id});
    EXPECT_EQ(r.code, 1) << c.id;
    EXPECT_EQ(r.out, "") << c.id;
    EXPECT_EQ(r.err, c.err) << c.id;
  }
}

TEST_F(StoreToolTest, StatsAndUsage) {
  auto r = tool({dir.path(), "stats"});
  EXPECT_EQ(r.code, 0);
  // The totals add up: 70000 + 40 + 7 = 70047 bytes, and type 05 holds 70000 + 40 = 70040.
  EXPECT_EQ(r.out,
            "level 29\nstatus clean (0)\nresources 3\nbytes 70047\n"
            "type 05: 2 resources, 70040 bytes\ntype 0a: 1 resources, 7 bytes\n");
  // No command, cat without an id, and an unknown command each return STORE_TOOL_USAGE.
  EXPECT_EQ(tool({dir.path()}).code, STORE_TOOL_USAGE);
  EXPECT_EQ(tool({dir.path(), "cat"}).code, STORE_TOOL_USAGE);
  EXPECT_EQ(tool({dir.path(), "frobnicate"}).code, STORE_TOOL_USAGE);
}

}  // namespace
}  // namespace mw
