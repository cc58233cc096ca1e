// Helpers shared by the store tests: a scratch mag directory and raw file access.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace mw::test {

// A fresh directory under the system's temporary folder, removed with its contents afterwards.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in tmpl's own buffer, so on success tmpl holds the
    // created path.
    std::string tmpl = (std::filesystem::temp_directory_path() / "mwstore-XXXXXX").string();
    char* p = ::mkdtemp(tmpl.data());
    EXPECT_NE(p, nullptr);
    // The trailing slash lets file() build paths by plain concatenation.
    path_ = tmpl + "/";
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  // Copying is disabled so that only one destructor removes the directory.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + name; }

  std::vector<uint8_t> read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    // A missing file opens as a failed stream and reads as an empty vector.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  bool exists(const std::string& name) const { return ::access(file(name).c_str(), F_OK) == 0; }
  long size(const std::string& name) const {
    struct stat st;
    // Gives -1 when stat fails, for example for a missing file.
    return ::stat(file(name).c_str(), &st) == 0 ? long(st.st_size) : -1;
  }
  // Overwrites bytes at an offset of an existing file.
  void patch(const std::string& name, size_t offset, const std::vector<uint8_t>& bytes) const {
    auto all = read(name);
    // Writing past the end grows the file with zero bytes. A missing file reads as empty, so it is
    // created.
    if (all.size() < offset + bytes.size()) all.resize(offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), all.begin() + long(offset));
    write(name, all);
  }

 private:
  std::string path_;
};

inline uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  // Reads big-endian through at(), which throws past the end; bytes 00 05 00 02 give 0x00050002.
  return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 | b.at(at + 3);
}
inline uint16_t be16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b.at(at) << 8 | b.at(at + 1)); }
inline std::vector<uint8_t> u32be(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
inline std::vector<uint8_t> u16be(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }

// Deterministic bytes for a resource id and version.
inline std::vector<uint8_t> pattern(uint32_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  // The seed is mixed first, then a linear congruential step runs for each byte, and bits 16 to 23
  // of the state become that byte.
  uint32_t x = seed * 2654435761u + 12345;
  for (auto& b : v) {
    x = x * 1103515245u + 12345;
    b = uint8_t(x >> 16);
  }
  return v;
}

}  // namespace mw::test
