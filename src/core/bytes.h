// The one bounds-checked reader and writer for outside bytes.
//
// Everything that comes from outside the process (wire frames, store files, resources, connect and
// INI files, the text interface) is read through ByteReader. A read past the end never touches
// memory: it returns zero, marks the reader failed, and every later read fails too, so a parser can
// do a run of reads and test ok() once. Counts from outside are checked against remaining() before
// anything is allocated for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mw {

class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(const void* data, size_t size) : p_(static_cast<const uint8_t*>(data)), size_(size) {}
  explicit ByteReader(std::span<const uint8_t> s) : p_(s.data()), size_(s.size()) {}

  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  size_t size() const { return size_; }
  size_t remaining() const { return ok_ ? size_ - pos_ : 0; }
  bool atEnd() const { return remaining() == 0; }
  const uint8_t* data() const { return p_; }

  // Marks the reader failed; used by parsers that find a semantic fault.
  void fail() { ok_ = false; }

  // True when n more bytes can be read; otherwise the reader is marked failed.
  bool need(size_t n) {
    if (!ok_ || n > size_ - pos_) {
      ok_ = false;
      return false;
    }
    return true;
  }

  bool seek(size_t offset) {
    if (!ok_ || offset > size_) return ok_ = false;
    pos_ = offset;
    return true;
  }
  bool skip(size_t n) {
    if (!need(n)) return false;
    pos_ += n;
    return true;
  }

  uint8_t u8() {
    if (!need(1)) return 0;
    return p_[pos_++];
  }
  uint16_t u16be() {
    if (!need(2)) return 0;
    uint16_t v = uint16_t(p_[pos_] << 8 | p_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  uint16_t u16le() {
    if (!need(2)) return 0;
    uint16_t v = uint16_t(p_[pos_ + 1] << 8 | p_[pos_]);
    pos_ += 2;
    return v;
  }
  uint32_t u32be() {
    if (!need(4)) return 0;
    uint32_t v = uint32_t(p_[pos_]) << 24 | uint32_t(p_[pos_ + 1]) << 16 | uint32_t(p_[pos_ + 2]) << 8 |
                 uint32_t(p_[pos_ + 3]);
    pos_ += 4;
    return v;
  }
  uint32_t u32le() {
    if (!need(4)) return 0;
    uint32_t v = uint32_t(p_[pos_ + 3]) << 24 | uint32_t(p_[pos_ + 2]) << 16 | uint32_t(p_[pos_ + 1]) << 8 |
                 uint32_t(p_[pos_]);
    pos_ += 4;
    return v;
  }
  int8_t s8() { return int8_t(u8()); }
  int16_t s16be() { return int16_t(u16be()); }
  int16_t s16le() { return int16_t(u16le()); }
  int32_t s32be() { return int32_t(u32be()); }
  int32_t s32le() { return int32_t(u32le()); }

  // A view of the next n bytes; empty (and failed) when fewer remain.
  std::span<const uint8_t> bytes(size_t n) {
    if (!need(n)) return {};
    auto s = std::span<const uint8_t>(p_ + pos_, n);
    pos_ += n;
    return s;
  }
  bool copy(void* out, size_t n) {
    auto s = bytes(n);
    if (!ok_) return false;
    if (n) std::memcpy(out, s.data(), n);
    return true;
  }

  // A NUL-terminated string of at most maxLen characters (the NUL not counted). Fails when no NUL
  // comes within maxLen + 1 bytes or before the end.
  std::string cstring(size_t maxLen) {
    if (!ok_) return {};
    size_t limit = size_ - pos_;
    if (limit > maxLen + 1) limit = maxLen + 1;
    // Nothing left (an empty span may have no memory at all): no NUL to find.
    const void* nul = limit ? std::memchr(p_ + pos_, 0, limit) : nullptr;
    if (!nul) {
      ok_ = false;
      return {};
    }
    size_t len = static_cast<const uint8_t*>(nul) - (p_ + pos_);
    std::string s(reinterpret_cast<const char*>(p_ + pos_), len);
    pos_ += len + 1;
    return s;
  }

  // A fixed-width text field of n bytes, cut at its first NUL.
  std::string fixedString(size_t n) {
    auto s = bytes(n);
    if (!ok_) return {};
    const void* nul = std::memchr(s.data(), 0, n);
    size_t len = nul ? static_cast<const uint8_t*>(nul) - s.data() : n;
    return std::string(reinterpret_cast<const char*>(s.data()), len);
  }

 private:
  const uint8_t* p_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Appends to a byte vector, or writes into a fixed buffer without ever passing its end.
class ByteWriter {
 public:
  ByteWriter() : own_(&buf_) {}
  explicit ByteWriter(std::vector<uint8_t>& out) : own_(&out) {}
  ByteWriter(void* fixed, size_t size) : fixed_(static_cast<uint8_t*>(fixed)), cap_(size) {}

  ByteWriter(const ByteWriter&) = delete;
  ByteWriter& operator=(const ByteWriter&) = delete;

  bool ok() const { return ok_; }
  size_t size() const { return own_ ? own_->size() : pos_; }
  std::vector<uint8_t>& vec() { return *own_; }
  std::vector<uint8_t> take() { return std::move(*own_); }

  void u8(uint8_t v) { put(&v, 1); }
  void u16be(uint16_t v) {
    uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    put(b, 2);
  }
  void u16le(uint16_t v) {
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    put(b, 2);
  }
  void u32be(uint32_t v) {
    uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    put(b, 4);
  }
  void u32le(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    put(b, 4);
  }
  void bytes(const void* p, size_t n) { put(p, n); }
  void bytes(std::span<const uint8_t> s) { put(s.data(), s.size()); }
  void zeros(size_t n) {
    for (size_t i = 0; i < n; ++i) u8(0);
  }
  // The text and its NUL.
  void cstring(std::string_view s) {
    put(s.data(), s.size());
    u8(0);
  }
  // A text in a fixed-width field, cut to n - 1 characters and padded with NULs.
  void fixedString(std::string_view s, size_t n) {
    if (n == 0) return;
    size_t len = s.size() < n - 1 ? s.size() : n - 1;
    put(s.data(), len);
    zeros(n - len);
  }

 private:
  void put(const void* p, size_t n) {
    if (!ok_) return;
    if (own_) {
      if (n == 0) return;
      size_t at = own_->size();
      own_->resize(at + n);
      std::memcpy(own_->data() + at, p, n);
      return;
    }
    if (n > cap_ - pos_) {
      ok_ = false;
      return;
    }
    if (n) std::memcpy(fixed_ + pos_, p, n);
    pos_ += n;
  }

  std::vector<uint8_t> buf_;
  std::vector<uint8_t>* own_ = nullptr;
  uint8_t* fixed_ = nullptr;
  size_t cap_ = 0;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Host-order helpers for records kept at fixed byte offsets in memory (unaligned-safe).
inline uint32_t loadU32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void storeU32(void* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint16_t loadU16(const void* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void storeU16(void* p, uint16_t v) { std::memcpy(p, &v, 2); }

}  // namespace mw
