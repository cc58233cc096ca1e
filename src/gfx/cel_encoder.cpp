#include "gfx/cel_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <queue>

#include "core/bytes.h"

namespace mw {

namespace {

constexpr uint16_t CODED_CEL_FLAGS = 0x10 | 3;  // coded pixels, 8 bits per pixel
constexpr int MAX_SIDE = 65535;
constexpr int NUM_OPS = 7;  // operations 1 to 6, indexed by operation
constexpr uint32_t NO_COST = 0x3FFFFFFF;
constexpr int MAX_LENGTH = 8;

bool pictureOk(const CelPicture& p) {
  if (p.width < 0 || p.height < 0 || p.width > MAX_SIDE || p.height > MAX_SIDE) return false;
  if (p.width == 0 || p.height == 0) return true;
  return p.pixels != nullptr;
}

// How a table codes each (operation, argument): the cheapest code in bits and its bit pattern.
struct CodeBook {
  struct Way {
    uint32_t bits = NO_COST;  // total bits, argument byte included
    uint8_t pattern = 0;      // the code's bits, right-aligned
    uint8_t length = 0;
    bool streamArg = false;
  };
  Way way[NUM_OPS][256];

  uint32_t cost(int op, int arg) const { return way[op][arg].bits; }
};

// Reads a table back into a code book, refusing one whose windows disagree about a code or whose
// `second` words do not name the code that follows: the coded bits must mean the same to the
// decoder whichever path of the table it takes.
bool bookFromTable(const CodecTable& t, CodeBook& book) {
  book = CodeBook{};
  for (int v = 0; v < 256; ++v) {
    CodecTable::Code f = CodecTable::unpack(t.firstWord(v));
    int len = f.length;
    int pattern = v >> (8 - len);
    int lo = pattern << (8 - len), hi = (pattern + 1) << (8 - len);
    for (int w = lo; w < hi; ++w)
      if (t.firstWord(w) != t.firstWord(v)) return false;
    // The second code must be what a fresh look-up of the following bits finds.
    uint16_t s = t.secondWord(v);
    CodecTable::Code sc = CodecTable::unpack(s);
    if (sc.op != 0) {
      if (f.streamArg) return false;
      int w = (v << len) & 255;
      uint16_t next = t.firstWord(w);
      // The first-word check above makes every window that shares these bits agree as well.
      if (next != s || CodecTable::unpack(next).length > 8 - len) return false;
    }
    if (v != lo) continue;
    if (f.op < 1 || f.op > 6) continue;
    auto consider = [&](int arg, uint32_t bits) {
      CodeBook::Way& wy = book.way[f.op][arg];
      if (bits < wy.bits) {
        wy.bits = bits;
        wy.pattern = uint8_t(pattern);
        wy.length = uint8_t(len);
        wy.streamArg = f.streamArg;
      }
    };
    if (f.streamArg) {
      for (int a = 0; a < 256; ++a) consider(a, uint32_t(len) + 8);
    } else {
      consider(f.arg, uint32_t(len));
    }
  }
  return true;
}

struct Token {
  uint8_t op;
  uint8_t arg;
};

// Frequencies of (operation, argument) over a parse.
using Counts = std::array<std::array<uint64_t, 256>, NUM_OPS>;

// The cheapest coding of one row under `cost` (a function of operation and argument), as tokens.
// `above` is the row above (null for the first stored row). Returns false when some pixel has no
// code at all.
template <class Cost>
bool parseRow(const uint8_t* row, const uint8_t* above, int w, const Cost& cost, std::vector<Token>& tokens,
              std::vector<uint32_t>& best, std::vector<Token>& how, std::vector<uint16_t>& span,
              std::vector<int>& same) {
  best.assign(size_t(w) + 1, UINT32_MAX);
  how.assign(size_t(w) + 1, Token{0, 0});
  span.assign(size_t(w) + 1, 0);
  same.assign(size_t(w) + 1, 0);
  // same[x]: how many pixels from x on equal row[x].
  for (int x = w - 1; x >= 0; --x) same[x] = (x + 1 < w && row[x + 1] == row[x]) ? same[x + 1] + 1 : 1;
  best[0] = 0;
  auto relax = [&](int from, int n, int op, int arg) {
    uint32_t c = cost(op, arg);
    if (c >= NO_COST) return;
    uint32_t total = best[from] + c;
    if (total < best[from + n]) {
      best[from + n] = total;
      how[from + n] = Token{uint8_t(op), uint8_t(arg)};
      span[from + n] = uint16_t(n);
    }
  };
  for (int x = 0; x < w; ++x) {
    if (best[x] == UINT32_MAX) continue;
    uint8_t p = row[x];
    if (p == 0) {
      int run = std::min(same[x], 256);
      for (int n = 1; n <= run; ++n) relax(x, n, CODEC_OP_TRANSPARENT, n - 1);
      continue;
    }
    relax(x, 1, CODEC_OP_LITERAL, p);
    if (x > 0 && row[x - 1] == p) {
      int run = std::min(same[x], 256);
      for (int n = 1; n <= run; ++n) relax(x, n, CODEC_OP_REPEAT, n - 1);
    }
    for (int d = 1; d <= 16 && d <= x; ++d) {
      int m = 0;
      while (m < 16 && x + m < w && row[x + m] != 0 && row[x + m] == row[x + m - d]) ++m;
      for (int n = 1; n <= m; ++n) relax(x, n, CODEC_OP_COPY, (n - 1) << 4 | (d - 1));
    }
    if (above) {
      for (int s = -7; s <= 8; ++s) {
        int m = 0;
        while (m < 16 && x + m < w && x + m + s >= 0 && x + m + s < w && row[x + m] != 0 &&
               row[x + m] == above[x + m + s])
          ++m;
        for (int n = 1; n <= m; ++n) relax(x, n, CODEC_OP_COPY_ABOVE, (n - 1) << 4 | (s + 7));
      }
    }
  }
  if (best[w] == UINT32_MAX) return false;
  size_t start = tokens.size();
  for (int x = w; x > 0; x -= span[x]) tokens.push_back(how[x]);
  std::reverse(tokens.begin() + ptrdiff_t(start), tokens.end());
  return true;
}

// Parses every row of every picture under `cost`, adding the tokens to `counts`.
template <class Cost>
void countPictures(std::span<const CelPicture> pictures, const Cost& cost, Counts& counts) {
  std::vector<Token> tokens;
  std::vector<uint32_t> best;
  std::vector<Token> how;
  std::vector<uint16_t> span;
  std::vector<int> same;
  for (const CelPicture& p : pictures) {
    if (p.width == 0) continue;
    for (int r = 0; r < p.height; ++r) {
      tokens.clear();
      parseRow(p.row(r), r > 0 ? p.row(r - 1) : nullptr, p.width, cost, tokens, best, how, span, same);
      for (const Token& t : tokens) ++counts[t.op][t.arg];
    }
  }
}

// Code lengths of at most MAX_LENGTH bits for the given frequencies (at least two symbols), with
// the Kraft sum exactly 1 so the code is complete. Huffman lengths first; lengths over the limit
// are then folded back one pair at a time, which keeps the Kraft sum.
std::vector<int> limitedLengths(const std::vector<uint64_t>& freq) {
  size_t n = freq.size();
  // Huffman tree over the symbols; nodes n.. are inner nodes.
  std::vector<int> parent(2 * n, -1);
  using Item = std::pair<uint64_t, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
  for (size_t i = 0; i < n; ++i) q.push({std::max<uint64_t>(freq[i], 1), int(i)});
  int next = int(n);
  while (q.size() > 1) {
    Item a = q.top();
    q.pop();
    Item b = q.top();
    q.pop();
    parent[size_t(a.second)] = next;
    parent[size_t(b.second)] = next;
    q.push({a.first + b.first, next++});
  }
  std::vector<int> depth(n);
  int maxDepth = 0;
  for (size_t i = 0; i < n; ++i) {
    int d = 0;
    for (int j = int(i); parent[size_t(j)] >= 0; j = parent[size_t(j)]) ++d;
    depth[i] = d;
    maxDepth = std::max(maxDepth, d);
  }
  std::vector<int> perLength(size_t(std::max(maxDepth, MAX_LENGTH)) + 1, 0);
  for (int d : depth) ++perLength[size_t(d)];
  for (int i = maxDepth; i > MAX_LENGTH; --i) {
    while (perLength[size_t(i)] > 0) {
      int j = i - 2;
      while (perLength[size_t(j)] == 0) --j;
      perLength[size_t(i)] -= 2;
      perLength[size_t(i - 1)] += 1;
      perLength[size_t(j + 1)] += 2;
      perLength[size_t(j)] -= 1;
    }
  }
  // The most frequent symbols get the shortest codes.
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return freq[size_t(a)] > freq[size_t(b)]; });
  std::vector<int> lengths(n);
  size_t k = 0;
  for (int len = 1; len <= MAX_LENGTH; ++len)
    for (int c = 0; c < perLength[size_t(len)]; ++c) lengths[size_t(order[k++])] = len;
  return lengths;
}

struct Symbol {
  int op;
  bool streamArg;
  int arg;
  uint64_t freq;
};

// Fills `out` with the canonical code of `symbols` under `lengths`, then the second words.
void tableFromSymbols(const std::vector<Symbol>& symbols, const std::vector<int>& lengths, CodecTable& out) {
  std::vector<int> order(symbols.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return lengths[size_t(a)] < lengths[size_t(b)]; });
  uint16_t first[256] = {};
  int code = 0, prevLen = lengths[size_t(order[0])];
  for (size_t i = 0; i < order.size(); ++i) {
    int s = order[i];
    int len = lengths[size_t(s)];
    code <<= (len - prevLen);
    prevLen = len;
    const Symbol& sym = symbols[size_t(s)];
    uint16_t word = codecWord(sym.op, len, sym.streamArg, sym.streamArg ? 0 : sym.arg);
    for (int v = code << (8 - len); v < (code + 1) << (8 - len); ++v) first[v] = word;
    ++code;
  }
  for (int v = 0; v < 256; ++v) {
    CodecTable::Code f = CodecTable::unpack(first[v]);
    uint16_t second = 0;
    if (!f.streamArg && f.length < 8) {
      uint16_t next = first[(v << f.length) & 255];
      if (CodecTable::unpack(next).length <= 8 - f.length) second = next;
    }
    out.setEntry(v, first[v], second);
  }
}

// The best table for the given token counts: the most frequent (operation, argument) pairs get
// codes of their own, the rest go through one escape code per operation followed by the argument
// byte. The number of own codes is chosen by the estimated size.
void tableFromCounts(const Counts& counts, CodecTable& out) {
  struct Pair {
    int op, arg;
    uint64_t f;
  };
  std::vector<Pair> pairs;
  for (int op = 1; op < NUM_OPS; ++op)
    for (int a = 0; a < 256; ++a)
      if (counts[op][a]) pairs.push_back({op, a, counts[op][a]});
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.f > b.f; });

  uint64_t bestBits = UINT64_MAX;
  std::vector<Symbol> bestSymbols;
  std::vector<int> bestLengths;
  size_t maxOwn = std::min<size_t>(pairs.size(), 256 - NUM_OPS + 1);
  for (size_t own = 0; own <= maxOwn; ++own) {
    std::vector<Symbol> symbols;
    uint64_t escape[NUM_OPS] = {};
    for (size_t i = 0; i < pairs.size(); ++i) {
      if (i < own)
        symbols.push_back({pairs[i].op, false, pairs[i].arg, pairs[i].f});
      else
        escape[pairs[i].op] += pairs[i].f;
    }
    for (int op = 1; op < NUM_OPS; ++op) {
      // Literal and transparent-run escapes are always there so that any picture can be coded.
      bool always = op == CODEC_OP_LITERAL || op == CODEC_OP_TRANSPARENT;
      if (escape[op] || always) symbols.push_back({op, true, 0, std::max<uint64_t>(escape[op], 1)});
    }
    if (symbols.size() > 256) break;
    std::vector<int> lengths = limitedLengths([&] {
      std::vector<uint64_t> f;
      for (const Symbol& s : symbols) f.push_back(s.freq);
      return f;
    }());
    uint64_t bits = 0;
    for (size_t i = 0; i < symbols.size(); ++i)
      bits += symbols[i].freq * uint64_t(lengths[i] + (symbols[i].streamArg ? 8 : 0));
    if (bits < bestBits) {
      bestBits = bits;
      bestSymbols = std::move(symbols);
      bestLengths = std::move(lengths);
    }
  }
  tableFromSymbols(bestSymbols, bestLengths, out);
}

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void put(uint32_t value, int bits) {
    acc_ = acc_ << bits | (value & ((1u << bits) - 1));
    n_ += bits;
    while (n_ >= 8) {
      n_ -= 8;
      out_.push_back(uint8_t(acc_ >> n_));
    }
  }
  // Pads the byte with 1-bits.
  void align() {
    if (n_) put((1u << (8 - n_)) - 1, 8 - n_);
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t acc_ = 0;
  int n_ = 0;
};

int encodeWithBook(const CodeBook& book, const CelPicture& picture, std::vector<uint8_t>& out) {
  out.clear();
  if (picture.width == 0 || picture.height == 0) return CELENC_OK;
  std::vector<Token> tokens;
  std::vector<uint32_t> best;
  std::vector<Token> how;
  std::vector<uint16_t> span;
  std::vector<int> same;
  BitWriter bw(out);
  auto cost = [&](int op, int arg) { return book.cost(op, arg); };
  for (int r = 0; r < picture.height; ++r) {
    tokens.clear();
    if (!parseRow(picture.row(r), r > 0 ? picture.row(r - 1) : nullptr, picture.width, cost, tokens, best, how,
                  span, same)) {
      out.clear();
      return CELENC_NO_CODE;
    }
    for (const Token& t : tokens) {
      const CodeBook::Way& w = book.way[t.op][t.arg];
      bw.put(w.pattern, w.length);
      if (w.streamArg) bw.put(t.arg, 8);
    }
    bw.align();
  }
  return CELENC_OK;
}

size_t encodedSize(const CodecTable& table, std::span<const CelPicture> pictures) {
  CodeBook book;
  if (!bookFromTable(table, book)) return SIZE_MAX;
  size_t total = 0;
  std::vector<uint8_t> out;
  for (const CelPicture& p : pictures) {
    if (encodeWithBook(book, p, out) != CELENC_OK) return SIZE_MAX;
    total += out.size();
  }
  return total;
}

void packHalf(ByteWriter& w, const uint16_t* words) {
  int i = 0;
  while (i < 256) {
    int run = 1;
    while (i + run < 256 && run < 128 && words[i + run] == words[i]) ++run;
    if (run >= 2) {
      w.u8(uint8_t(run - 1));
      w.u16be(words[i]);
      i += run;
      continue;
    }
    // A literal packet up to the next pair of equal words.
    int n = 1;
    while (i + n < 256 && n < 128 && !(i + n + 1 < 256 && words[i + n] == words[i + n + 1])) ++n;
    w.u8(uint8_t(0x80 | (n - 1)));
    for (int k = 0; k < n; ++k) w.u16be(words[i + k]);
    i += n;
  }
}

}  // namespace

int celBuildCodeTable(std::span<const CelPicture> pictures, CodecTable& out) {
  for (const CelPicture& p : pictures)
    if (!pictureOk(p)) return CELENC_BAD_PICTURE;

  // First parse: every token costs the same, so the parse takes as few codes as it can.
  Counts counts{};
  countPictures(pictures, [](int, int) { return uint32_t(8); }, counts);
  CodecTable candidate;
  tableFromCounts(counts, candidate);
  out = candidate;
  size_t bestSize = encodedSize(candidate, pictures);
  // Then re-parse under the table's own code lengths a few times, keeping the smallest result.
  for (int round = 0; round < 3; ++round) {
    CodeBook book;
    bookFromTable(candidate, book);
    Counts next{};
    countPictures(pictures, [&](int op, int arg) { return book.cost(op, arg); }, next);
    tableFromCounts(next, candidate);
    size_t size = encodedSize(candidate, pictures);
    if (size >= bestSize) break;
    bestSize = size;
    out = candidate;
  }
  return CELENC_OK;
}

int celEncode(const CodecTable& table, const CelPicture& picture, std::vector<uint8_t>& out) {
  out.clear();
  if (!pictureOk(picture)) return CELENC_BAD_PICTURE;
  CodeBook book;
  if (!bookFromTable(table, book)) return CELENC_BAD_TABLE;
  return encodeWithBook(book, picture, out);
}

int celEncodeStored(const CodecTable& table, const CelPicture& picture, std::vector<uint8_t>& out) {
  std::vector<uint8_t> pixels;
  int rc = celEncode(table, picture, pixels);
  if (rc != CELENC_OK) return rc;
  ByteWriter w(out);
  w.u32be(uint32_t(8 + pixels.size()));
  w.u16be(uint16_t(picture.width));
  w.u16be(uint16_t(picture.height));
  w.u16be(0);
  w.u16be(CODED_CEL_FLAGS);
  w.bytes(pixels.data(), pixels.size());
  return CELENC_OK;
}

std::vector<uint8_t> codecPackTable(const CodecTable& table) {
  uint16_t first[256], second[256];
  for (int v = 0; v < 256; ++v) {
    first[v] = table.firstWord(v);
    second[v] = table.secondWord(v);
  }
  ByteWriter w;
  packHalf(w, first);
  packHalf(w, second);
  return w.take();
}

std::vector<uint8_t> codecPackSection(const CodecTable& table) {
  std::vector<uint8_t> packed = codecPackTable(table);
  ByteWriter w;
  w.u32be(uint32_t(packed.size()));
  w.bytes(packed.data(), packed.size());
  return w.take();
}

}  // namespace mw
