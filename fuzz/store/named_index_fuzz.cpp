// Arbitrary bytes as the index file and the data file of one world's named resource index, opened,
// looked up, added to, replaced in, closed and opened again. Nothing may crash, read out of bounds
// or leave an index that the next opening cannot read.
//
// Input: byte 0 selects what else runs (bit 0 the older-layout conversion first, bit 1 an add,
// bit 2 a replace, bits 4-7 the version asked for); bytes 1-2 (big-endian) the length of the index
// file; then the index file bytes, then the data file bytes (the rest).
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "store/named_index.h"

#include "fuzz_scratch.h"

namespace {

using mw::fuzz::scratchDir;
using mw::fuzz::writeFile;

mw::CRBlock blockOf(const std::vector<uint8_t>& bytes) {
  auto b = mw::CRBlock::create(bytes.size(), 0);
  if (!b) std::abort();
  b->append(bytes);
  return std::move(*b);
}

// Looks every name up (at most 64) and checks that what comes back is coherent.
void lookAll(mw::NamedIndexTable& table, uint32_t version) {
  mw::CRIndex* index = table.findIndex("W");
  if (!index) return;
  std::vector<std::string> names = index->names();
  if (names.size() > 64) names.resize(64);
  std::vector<mw::NamedHold> holds;
  for (const auto& n : names) {
    mw::NamedHold h;
    int r = table.rmGetNamedResource(&h, n, "W", version);
    bool held = r == mw::NAMED_FOUND || r == mw::NAMED_OLDER;
    if (held != bool(h) || (held && !h.image())) std::abort();
    if (held) holds.push_back(std::move(h));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const std::string& dir = scratchDir();
  for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
  uint8_t mode = data[0];
  size_t indexSize = size_t(data[1]) << 8 | data[2];
  data += 3;
  size -= 3;
  if (indexSize > size) indexSize = size;
  writeFile(dir + "W.idx", data, indexSize);
  writeFile(dir + "W.dat", data + indexSize, size - indexSize);
  const uint32_t version = mode >> 4;

  if (mode & 1) mw::namedConvertLegacyIndex(dir, "W");
  size_t countAfter = 0;
  {
    mw::NamedIndexTable table(dir);
    table.io().syncEnabled = false;
    table.setClock([] { return 77u; });
    mw::NamedHold first;
    if (table.rmGetNamedResource(&first, "missing name", "W", version) == mw::NAMED_FILE_ERROR) return 0;
    lookAll(table, version);
    mw::CRIndex* index = table.findIndex("W");
    std::vector<uint8_t> bytes(data + indexSize, data + size);
    if (bytes.size() > 4096) bytes.resize(4096);
    if (mode & 2) {
      mw::CRBlock b = blockOf(bytes);
      index->rm_add_named(b, "fuzz added", version);
    }
    if ((mode & 4) && index->entryCount() > 0) {
      mw::CRBlock b = blockOf(std::vector<uint8_t>{0, 0, 0, 40, 1, 2, 3});
      index->rm_replace_named(b, index->names().front(), version + 1);
    }
    lookAll(table, version);
    countAfter = index->entryCount();
  }
  // What this run left must open again with every entry it counted.
  mw::NamedIndexTable again(dir);
  again.io().syncEnabled = false;
  mw::NamedHold h;
  again.rmGetNamedResource(&h, "missing name", "W", version);
  mw::CRIndex* index = again.findIndex("W");
  if (!index || index->entryCount() != countAfter) std::abort();
  lookAll(again, version);
  return 0;
}
