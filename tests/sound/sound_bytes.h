// Stored sounds built byte by byte for the sound tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mw::soundtest {

inline void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// One chunk: id, size as given (may differ from the data's length), data.
struct Chunk {
  std::string id;
  std::vector<uint8_t> data;
  int64_t size = -1;  // -1: the data's length
};

inline Chunk comm() {
  return {"COMM", std::vector<uint8_t>(18, 0)};
}

// An "SSND" chunk holding the given samples after its 8-byte header.
inline Chunk ssnd(std::vector<uint8_t> samples) {
  std::vector<uint8_t> data(8, 0);
  data.insert(data.end(), samples.begin(), samples.end());
  return {"SSND", std::move(data)};
}

// "FORM", the form size (by default the bytes after it), "AIFF", then the chunks as given.
inline std::vector<uint8_t> form(const std::vector<Chunk>& chunks, int64_t formSize = -1,
                                 const std::string& magic = "FORM") {
  std::vector<uint8_t> body;
  for (const Chunk& c : chunks) {
    body.insert(body.end(), c.id.begin(), c.id.end());
    put32(body, uint32_t(c.size >= 0 ? c.size : int64_t(c.data.size())));
    body.insert(body.end(), c.data.begin(), c.data.end());
  }
  std::vector<uint8_t> out(magic.begin(), magic.end());
  put32(out, uint32_t(formSize >= 0 ? formSize : int64_t(4 + body.size())));
  out.insert(out.end(), {'A', 'I', 'F', 'F'});
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline std::vector<uint8_t> sound(std::vector<uint8_t> samples) {
  return form({comm(), ssnd(std::move(samples))});
}

}  // namespace mw::soundtest
