/*
 * Turns a stored image resource, a big-endian block whose sections are found through an offset
 * table at its start, into an ImageSet. imageCook picks a handler by the first word.
 * CRImageV1::build copies the block, converts its numbers to host order in place, grows it by
 * IMAGE_REALIGN_ROOM, moves each section start up to a 4-byte boundary, and records where every
 * record begins. The order is required: locate reads host-order offsets, and realigning moves data
 * into the added room. The record accessors then read host-order fields through those offsets. The
 * code also registers the cook stage and checks a stored header against the data file.
 */
#include "gfx/image.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/bytes.h"
#include "core/log.h"
#include "store/cook.h"
#include "store/resource_files.h"
#include "store/resource_manager.h"

namespace mw {

namespace {

const char* const IMAGE_MODULE = "Images";

// Read big-endian numbers from bytes not yet converted.
uint32_t be32At(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16At(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// In-place conversion of big-endian numbers, each one checked to lie inside the block.
class Converter {
 public:
  // Converting a range swaps its bytes, so each number must be converted exactly once.
  Converter(uint8_t* block, size_t size) : b_(block), size_(size) {}

  // Never forms at + n: with size 100, at 98 and n 4, the test 4 <= 2 fails.
  bool fits(uint64_t at, uint64_t n) const { return at <= size_ && n <= size_ - at; }
  bool word(uint64_t at) {
    if (!fits(at, 2)) return false;
    storeU16(b_ + at, be16At(b_ + at));
    return true;
  }
  bool dword(uint64_t at) {
    if (!fits(at, 4)) return false;
    storeU32(b_ + at, be32At(b_ + at));
    return true;
  }
  // Reads host-order values without a bounds check; callers convert, and so check, the range
  // first.
  uint16_t u16(uint64_t at) const { return loadU16(b_ + at); }
  uint32_t u32(uint64_t at) const { return loadU32(b_ + at); }

  // Converts one section; false when any of its records runs past the block.
  bool section(int k, uint64_t o) {
    // The colour map and default colours have only their count word converted, the slot flags 16
    // dwords, and the code table its first dword.
    switch (k) {
      case IMAGE_SECTION_COLOR_MAP:
      case IMAGE_SECTION_DEFAULT_COLORS:
        return word(o);
      case IMAGE_SECTION_SLOT_FLAGS:
        for (int i = 0; i < 16; ++i)
          if (!dword(o + 4u * i)) return false;
        return true;
      case IMAGE_SECTION_CODE_TABLE:
        return dword(o);
      default:
        break;
    }
    // Every other section starts with a 32-bit record count.
    if (!dword(o)) return false;
    const uint32_t n = u32(o);
    uint64_t pos = o + 4;
    // Every record takes at least two bytes, so a hostile count ends at the block's end quickly.
    for (uint32_t i = 0; i < n; ++i) {
      switch (k) {
        case IMAGE_SECTION_CELS: {
          // A cel record is a 4-byte size followed by size bytes, of which the first 8 are four
          // words. The size must cover at least those words.
          if (!fits(pos, 12)) return false;
          // The 12-byte check above already covers these, so their results are not needed.
          dword(pos);
          for (int w = 0; w < 4; ++w) word(pos + 4 + 2 * w);
          const uint32_t size = u32(pos);
          if (size < 8 || !fits(pos + 4, size)) return false;
          pos += 4 + uint64_t(size);
          break;
        }
        case IMAGE_SECTION_POSES: {
          // Poses have 7 header words, the first being the entry count; each entry converts four
          // words.
          if (!fits(pos, POSE_HEADER_SIZE)) return false;
          for (int w = 0; w < 7; ++w) word(pos + 2 * w);
          const uint64_t count = u16(pos);
          if (!fits(pos + POSE_HEADER_SIZE, POSE_ENTRY_SIZE * count)) return false;
          for (uint64_t w = 0; w < 4 * count; ++w) word(pos + POSE_HEADER_SIZE + 2 * w);
          pos += POSE_HEADER_SIZE + POSE_ENTRY_SIZE * count;
          break;
        }
        // Only the four words at offset 32, the per-facing pose indices, are converted.
        case IMAGE_SECTION_VIEWS:
          if (!fits(pos, VIEW_SIZE)) return false;
          for (int w = 0; w < 4; ++w) word(pos + 32 + 2 * w);
          pos += VIEW_SIZE;
          break;
        // A count word, then that many view words.
        case IMAGE_SECTION_STATES: {
          if (!word(pos)) return false;
          const uint64_t count = u16(pos);
          if (!fits(pos + 2, 2 * count)) return false;
          for (uint64_t w = 0; w < count; ++w) word(pos + 2 + 2 * w);
          pos += 2 + 2 * count;
          break;
        }
        // The step count is at offset 72 and a word at 74; each step converts six words.
        case IMAGE_SECTION_CHORES: {
          if (!fits(pos, CHORE_HEADER_SIZE)) return false;
          word(pos + 72);
          word(pos + 74);
          const uint64_t steps = u16(pos + 72);
          if (!fits(pos + CHORE_HEADER_SIZE, CHORE_STEP_SIZE * steps)) return false;
          for (uint64_t w = 0; w < 6 * steps; ++w) word(pos + CHORE_HEADER_SIZE + 2 * w);
          pos += CHORE_HEADER_SIZE + CHORE_STEP_SIZE * steps;
          break;
        }
        // The word at 8 and the link count at 10; in each link, only the word at offset 40 is
        // converted.
        case IMAGE_SECTION_CHORE_STATES: {
          if (!fits(pos, CHORE_STATE_HEADER_SIZE)) return false;
          word(pos + 8);
          word(pos + 10);
          const uint64_t links = u16(pos + 10);
          if (!fits(pos + CHORE_STATE_HEADER_SIZE, CHORE_STATE_LINK_SIZE * links)) return false;
          for (uint64_t l = 0; l < links; ++l) word(pos + CHORE_STATE_HEADER_SIZE + CHORE_STATE_LINK_SIZE * l + 40);
          pos += CHORE_STATE_HEADER_SIZE + CHORE_STATE_LINK_SIZE * links;
          break;
        }
        default:
          return false;
      }
    }
    return true;
  }

 private:
  uint8_t* b_;
  size_t size_;
};

// Walks the records of one section of the cooked (host-order) block, checking each against the
// end of the data, and records where each starts.
class Filler {
 public:
  // end_ is the end of the realigned data. The reads go through image_.at and expect host order.
  Filler(ImageSet& image, uint32_t end) : image_(image), end_(end) {}

  // Same overflow-free test as Converter::fits.
  bool fits(uint64_t at, uint64_t n) const { return at <= end_ && n <= end_ - at; }
  uint16_t u16(uint64_t at) const { return loadU16(image_.at(uint32_t(at))); }
  uint32_t u32(uint64_t at) const { return loadU32(image_.at(uint32_t(at))); }

  // The count and first record of a counted section (3 to 9); false when the count word does not
  // fit or the count cannot be right for the bytes that remain.
  bool counted(int k, uint32_t minRecord, uint32_t* count, uint64_t* first) const {
    *count = 0;
    *first = 0;
    // An absent section gives true with a count of 0.
    const uint32_t o = image_.sectionOffsets[k];
    if (!o) return true;
    if (!fits(o, 4)) return false;
    *count = u32(o);
    *first = uint64_t(o) + 4;
    // Refuses counts that even minimal records could not fit, before anything is reserved. A count
    // of 1,000,000 cels at 12 bytes each needs 12,000,000 bytes after the count.
    return uint64_t(*count) * minRecord <= end_ - *first;
  }

  uint32_t end() const { return end_; }

 private:
  ImageSet& image_;
  uint32_t end_;
};

// Shifts only grow from one section to the next, so the largest is the last section's. A stored
// size of 1000 with shifts 0, 2 and 5 ends at 1005.
uint32_t sectionEnd(const ImageSet& image) {
  // The data as read, moved up by the realignment: everything after the last section's shift.
  uint32_t shift = 0;
  for (int k = 0; k < IMAGE_SECTION_COUNT; ++k)
    if (image.storedOffsets[k]) shift = std::max(shift, image.sectionOffsets[k] - image.storedOffsets[k]);
  return image.storedSize + shift;
}

// The host-order section table after conversion: offset 0 is the header size, section 9 is present
// and every present section starts after the table and inside the data.
bool imageSectionTableValidHost(const std::array<uint32_t, IMAGE_SECTION_COUNT>& offsets, uint32_t size) {
  // Applies the same rules as imageSectionTableValid to offsets already in host order.
  if (offsets[0] != IMAGE_HEADER_SIZE || offsets[9] == 0) return false;
  for (uint32_t o : offsets)
    if (o != 0 && (o < IMAGE_HEADER_SIZE || o >= size)) return false;
  return true;
}

// -3 becomes 0 and 300 becomes 256.
int clampedCount(int16_t count) { return count < 0 ? 0 : count > 256 ? 256 : count; }

const CRImage& defaultHandler() {
  static const CRImage handler;
  return handler;
}
const CRImageV1& v1Handler() {
  static const CRImageV1 handler;
  return handler;
}

}  // namespace

// ---- ImageSet ----

uint32_t ImageSet::slotFlag(int slot) const {
  // There are 16 flags of 4 bytes each; a missing section or a slot outside 0 to 15 gives 0.
  if (!slotFlags || slot < 0 || slot > 15) return 0;
  return loadU32(at(slotFlags + 4u * uint32_t(slot)));
}

int ImageSet::defaultColorCount() const {
  // The count word is read as signed, so a value of 0x8000 or more counts as 0.
  if (!defaultColors) return 0;
  return clampedCount(int16_t(loadU16(at(defaultColors))));
}

// ---- cooking steps ----

int imageSectionTableValid(const uint8_t* block, size_t size) {
  // Works on the stored big-endian header alone. checkImage passes the resource's full size, so
  // offsets can be tested against the whole data.
  if (!block || size < IMAGE_HEADER_SIZE) return 0;
  // The table must start with the header size, and the offset at byte 36, section 9, must be
  // nonzero.
  if (be32At(block) != IMAGE_HEADER_SIZE || be32At(block + 36) == 0) return 0;
  for (int k = 0; k < IMAGE_SECTION_COUNT; ++k) {
    const uint32_t o = be32At(block + 4 * k);
    if (o != 0 && (o < IMAGE_HEADER_SIZE || o >= size)) return 0;
  }
  return 1;
}

int imageConvertByteOrder(uint8_t* block, size_t size) {
  if (!block || size < IMAGE_HEADER_SIZE) return 0;
  // A zero section 9 leaves the block untouched but still succeeds; locate then refuses it.
  if (be32At(block + 36) == 0) return 1;
  Converter c(block, size);
  uint32_t offsets[IMAGE_SECTION_COUNT];
  for (int k = 0; k < IMAGE_SECTION_COUNT; ++k) {
    // The table is converted in place, so locate later reads host-order offsets from the block.
    c.dword(4u * k);
    offsets[k] = loadU32(block + 4 * k);
    // A section inside the offset table itself would convert the table a second time.
    if (offsets[k] != 0 && (offsets[k] < IMAGE_HEADER_SIZE || offsets[k] >= size)) return 0;
  }
  for (int k = 0; k < IMAGE_SECTION_COUNT; ++k)
    if (offsets[k] && !c.section(k, offsets[k])) return 0;
  return 1;
}

// Sections are visited in offset order. Each misaligned start moves its data and everything after
// it up by 1 to 3 bytes, and the shift adds up. With sections at 40, 70 and 90: 40 stays, 70 moves
// to 72, and 90, now at 92, is already aligned.
int imageRealign(uint8_t* block, size_t dataSize, size_t blockSize, std::array<uint32_t, IMAGE_SECTION_COUNT>& offsets,
                 Log* log) {
  // The checks keep the names of the original handler's failed assumptions.
  const uint8_t* endOfBlock = block + blockSize;
  {
    uint8_t* buf = block;
    const size_t blockSize = dataSize;
    // The stored data must lie inside the block. The inner blockSize here is the data size.
    if (!MW_CHECK(log, (((uint8_t *)buf) + blockSize) <= endOfBlock, IMAGE_MODULE)) return 0;
  }
  int order[IMAGE_SECTION_COUNT];
  for (int k = 0; k < IMAGE_SECTION_COUNT; ++k) order[k] = k;
  // The stable sort keeps absent sections first, and the loop skips them.
  std::stable_sort(order, order + IMAGE_SECTION_COUNT, [&](int a, int b) { return offsets[a] < offsets[b]; });
  size_t shift = 0;
  std::array<uint32_t, IMAGE_SECTION_COUNT> moved{};
  for (int k : order) {
    const uint32_t o = offsets[k];
    if (!o) continue;
    // An offset beyond the stored data fails the whole realignment.
    if (o >= dataSize) return 0;
    // p is where the stored offset o now lies, after the earlier moves.
    const size_t p = o + shift;
    // Offsets stand for addresses: the block itself comes from the allocator, aligned to at least 4.
    const size_t misalign = p & 3;
    if (misalign) {
      const size_t result = 4 - misalign;
      const size_t size = dataSize - o;
      uint8_t* buf = block + p;
      // The move must stay inside the block, which includes the room makeRoom added.
      if (!MW_CHECK(log, (((uint8_t *)buf) + size + result) <= endOfBlock, IMAGE_MODULE)) return 0;
      std::memmove(buf + result, buf, size);
      shift += result;
    }
    // Absent sections stay 0 in moved.
    moved[k] = uint32_t(o + shift);
  }
  // The caller's offsets change only when every section has been placed.
  offsets = moved;
  return 1;
}

// ---- the handler family ----

int CResource::build(const uint8_t*, size_t, ImageSetPtr* out, Log*) const {
  // The base handler builds nothing; *out is cleared and IMAGE_NO_HANDLER returned.
  if (out) out->reset();
  return IMAGE_NO_HANDLER;
}
int CResource::convert(uint8_t*, size_t) const { return 0; }
void CResource::freeImageSet(ImageSet* image) const { delete image; }
const CResource* CResource::handlerFor(const uint8_t* block, size_t size) const { return imageHandlerFor(block, size); }

// Each cooking step in the base image handler fails; CRImageV1 overrides them.
int CRImage::build(const uint8_t*, size_t, ImageSetPtr* out, Log*) const {
  if (out) out->reset();
  return IMAGE_NO_HANDLER;
}
bool CRImage::makeRoom(std::vector<uint8_t>&, Log*) const { return false; }
int CRImage::locate(ImageSet&, Log*) const { return 0; }
int CRImage::fill(ImageSet&) const { return 0; }
int CRImage::fillColorMap(ImageSet&) const { return 0; }
int CRImage::fillDefaultColors(ImageSet&) const { return 0; }
int CRImage::fillSlotFlags(ImageSet&) const { return 0; }
int CRImage::fillCodeTable(ImageSet&) const { return 0; }
int CRImage::fillCels(ImageSet&) const { return 0; }
int CRImage::fillPoses(ImageSet&) const { return 0; }
int CRImage::fillViews(ImageSet&) const { return 0; }
int CRImage::fillStates(ImageSet&) const { return 0; }
int CRImage::fillChores(ImageSet&) const { return 0; }
int CRImage::fillChoreStates(ImageSet&) const { return 0; }

const CResource* imageHandlerFor(const uint8_t* block, size_t size) {
  // Handler slots by format version: slot 2 is the only version there is.
  if (block && size >= 4 && be32At(block) == IMAGE_HEADER_SIZE) return &v1Handler();
  return &defaultHandler();
}

int CRImageV1::convert(uint8_t* block, size_t size) const { return imageConvertByteOrder(block, size); }

// Grows the block past storedSize; imageRealign uses the difference as room for its moves.
bool CRImageV1::makeRoom(std::vector<uint8_t>& block, Log* log) const {
  try {
    block.resize(block.size() + IMAGE_REALIGN_ROOM);
  } catch (const std::bad_alloc&) {
    if (log) log->logMasked(LOG_LIFE, "Couldn't add space for realigning sections: no memory?");
    return false;
  }
  return true;
}

// storedOffsets keeps the offsets before realignment and sectionOffsets those after; sectionEnd
// needs both.
int CRImageV1::locate(ImageSet& image, Log* log) const {
  std::array<uint32_t, IMAGE_SECTION_COUNT> offsets{};
  for (int k = 0; k < IMAGE_SECTION_COUNT; ++k) offsets[k] = loadU32(image.at(4u * k));
  image.storedOffsets = offsets;
  // Offsets in stored order (a block whose section 9 offset was 0 stays unconverted) or outside
  // the data are refused here.
  if (!imageSectionTableValidHost(offsets, image.storedSize)) return 0;
  if (!imageRealign(image.block.data(), image.storedSize, image.block.size(), offsets, log)) return 0;
  image.sectionOffsets = offsets;
  return 1;
}

// Any failed step fails the build except the code table, whose failure only leaves it empty.
int CRImageV1::fill(ImageSet& image) const {
  // The order of the original handler: the animation records first, the colours last.
  if (!fillChoreStates(image) || !fillStates(image) || !fillChores(image) || !fillViews(image) ||
      !fillPoses(image) || !fillCels(image) || !fillColorMap(image) || !fillDefaultColors(image) ||
      !fillSlotFlags(image))
    return 0;
  fillCodeTable(image);
  return 1;
}

int CRImageV1::fillColorMap(ImageSet& image) const {
  Filler f(image, sectionEnd(image));
  const uint32_t o = image.sectionOffsets[IMAGE_SECTION_COLOR_MAP];
  image.colorMap = 0;
  image.imageColors = ColorMap{};
  if (!o) return 1;
  // The count is clamped before the fit test: a count of 300 needs 256 bytes after the count word.
  if (!f.fits(o, 2) || !f.fits(o + 2u, uint64_t(clampedCount(int16_t(f.u16(o)))))) return 0;
  image.colorMap = o;
  image.imageColors = colorMapFromRecord(image.at(o), f.end() - o);
  return 1;
}

int CRImageV1::fillDefaultColors(ImageSet& image) const {
  Filler f(image, sectionEnd(image));
  const uint32_t o = image.sectionOffsets[IMAGE_SECTION_DEFAULT_COLORS];
  image.defaultColors = 0;
  if (!o) return 1;
  // Only the offset is recorded; defaultColorCount and defaultColorBytes read from it later.
  if (!f.fits(o, 2) || !f.fits(o + 2u, uint64_t(clampedCount(int16_t(f.u16(o)))))) return 0;
  image.defaultColors = o;
  return 1;
}

int CRImageV1::fillSlotFlags(ImageSet& image) const {
  Filler f(image, sectionEnd(image));
  const uint32_t o = image.sectionOffsets[IMAGE_SECTION_SLOT_FLAGS];
  image.slotFlags = 0;
  if (!o) return 1;
  // 16 slot flags of 4 bytes each need 64 bytes.
  if (!f.fits(o, 64)) return 0;
  image.slotFlags = o;
  return 1;
}

int CRImageV1::fillCodeTable(ImageSet& image) const {
  const uint32_t o = image.sectionOffsets[IMAGE_SECTION_CODE_TABLE];
  const uint32_t end = sectionEnd(image);
  // A missing section, an offset past the data or a parse error all leave the table cleared.
  if (!o || o >= end || codecParseSection(image.at(o), end - o, image.codeTable) != CODEC_OK) {
    image.codeTable.clear();
    return 0;
  }
  return 1;
}

int CRImageV1::fillCels(ImageSet& image) const {
  Filler f(image, sectionEnd(image));
  uint32_t n;
  uint64_t pos;
  if (!f.counted(IMAGE_SECTION_CELS, 12, &n, &pos)) return 0;
  // The count is stored first, so on a later failure it may not match the lists; the build fails
  // in that case anyway.
  image.celCount = n;
  image.storedCels.clear();
  image.storedCelPixels.clear();
  image.storedCels.reserve(n);
  image.storedCelPixels.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (!f.fits(pos, 12)) return 0;
    const uint32_t size = f.u32(pos);
    if (size < 8 || !f.fits(pos + 4, size)) return 0;
    const uint16_t width = f.u16(pos + 4);
    const uint16_t height = f.u16(pos + 6);
    const uint16_t flags = f.u16(pos + 10);
    // Uncompressed and run-length rows are reached through a row table of fixed strides; every
    // row must lie inside the cel's own bytes.
    if (!(flags & CELFLG_CODED) && uint64_t((width + 3u) & ~3u) * height > size - 8) return 0;
    // The offset points past the size word, at the cel's header; the pixel bytes are the size
    // minus 8 header bytes.
    image.storedCels.push_back(uint32_t(pos + 4));
    image.storedCelPixels.push_back(size - 8);
    pos += 4 + uint64_t(size);
  }
  image.cels.clear();
  // One empty slot per cel; imageGetCel builds each cel on first use.
  image.cels.resize(n);
  return 1;
}

int CRImageV1::fillPoses(ImageSet& image) const {
  Filler f(image, sectionEnd(image));
  uint32_t n;
  uint64_t pos;
  if (!f.counted(IMAGE_SECTION_POSES, POSE_HEADER_SIZE, &n, &pos)) return 0;
  image.poseCount = n;
  image.poses.clear();
  image.poses.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (!f.fits(pos, POSE_HEADER_SIZE)) return 0;
    // The entry count in the first header word sets the record's length.
    const uint64_t size = POSE_HEADER_SIZE + POSE_ENTRY_SIZE * uint64_t(f.u16(pos));
    if (!f.fits(pos, size)) return 0;
    image.poses.push_back(uint32_t(pos));
    pos += size;
  }
  return 1;
}

int CRImageV1::fillViews(ImageSet& image) const {
  Filler f(image, sectionEnd(image));
  uint32_t n;
  uint64_t pos;
  if (!f.counted(IMAGE_SECTION_VIEWS, VIEW_SIZE, &n, &pos)) return 0;
  image.viewCount = n;
  image.views.clear();
  image.views.reserve(n);
  // counted already proved that n fixed-size views fit, so no test per record is needed.
  for (uint32_t i = 0; i < n; ++i, pos += VIEW_SIZE) image.views.push_back(uint32_t(pos));
  return 1;
}

int CRImageV1::fillStates(ImageSet& image) const {
  Filler f(image, sectionEnd(image));
  uint32_t n;
  uint64_t pos;
  if (!f.counted(IMAGE_SECTION_STATES, 2, &n, &pos)) return 0;
  image.stateCount = n;
  image.states.clear();
  image.states.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (!f.fits(pos, 2)) return 0;
    // A count word, then two bytes per view.
    const uint64_t size = 2 + 2 * uint64_t(f.u16(pos));
    if (!f.fits(pos, size)) return 0;
    image.states.push_back(uint32_t(pos));
    pos += size;
  }
  return 1;
}

int CRImageV1::fillChores(ImageSet& image) const {
  Filler f(image, sectionEnd(image));
  uint32_t n;
  uint64_t pos;
  if (!f.counted(IMAGE_SECTION_CHORES, CHORE_HEADER_SIZE, &n, &pos)) return 0;
  image.choreCount = n;
  image.chores.clear();
  image.chores.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (!f.fits(pos, CHORE_HEADER_SIZE)) return 0;
    // The step count sits at offset 72, after the chore's three fixed-length strings.
    const uint64_t size = CHORE_HEADER_SIZE + CHORE_STEP_SIZE * uint64_t(f.u16(pos + 72));
    if (!f.fits(pos, size)) return 0;
    image.chores.push_back(uint32_t(pos));
    pos += size;
  }
  return 1;
}

int CRImageV1::fillChoreStates(ImageSet& image) const {
  Filler f(image, sectionEnd(image));
  uint32_t n;
  uint64_t pos;
  if (!f.counted(IMAGE_SECTION_CHORE_STATES, CHORE_STATE_HEADER_SIZE, &n, &pos)) return 0;
  image.choreStateCount = n;
  image.choreStates.clear();
  image.choreStates.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (!f.fits(pos, CHORE_STATE_HEADER_SIZE)) return 0;
    // The link count sits at offset 10 of the header.
    const uint64_t size = CHORE_STATE_HEADER_SIZE + CHORE_STATE_LINK_SIZE * uint64_t(f.u16(pos + 10));
    if (!f.fits(pos, size)) return 0;
    image.choreStates.push_back(uint32_t(pos));
    pos += size;
  }
  return 1;
}

int CRImageV1::build(const uint8_t* stored, size_t size, ImageSetPtr* out, Log* log) const {
  // out must not be null; on every failure below it stays empty and the partial ImageSet is freed.
  out->reset();
  // Offsets are 32-bit and the block grows by the realignment room.
  if (!stored || size < IMAGE_HEADER_SIZE || size > 0xFFFFFFFFu - IMAGE_REALIGN_ROOM) return IMAGE_MALFORMED;
  ImageSetPtr image(new (std::nothrow) ImageSet());
  if (!image) return IMAGE_NO_MEMORY;
  try {
    image->block.assign(stored, stored + size);
  } catch (const std::bad_alloc&) {
    return IMAGE_NO_MEMORY;
  }
  image->storedSize = uint32_t(size);
  // Converts the copy, so the caller's bytes stay as stored; only the stored size is converted,
  // not the room added next.
  if (!convert(image->block.data(), size)) return IMAGE_MALFORMED;
  if (!makeRoom(image->block, log)) return IMAGE_NO_MEMORY;
  if (!locate(*image, log)) return IMAGE_MALFORMED;
  if (!fill(*image)) return IMAGE_MALFORMED;
  *out = std::move(image);
  return IMAGE_OK;
}

int imageCook(const uint8_t* stored, size_t size, ImageSetPtr* out, Log* log) {
  const CResource* handler = imageHandlerFor(stored, size);
  // imageHandlerFor always returns a handler, so this call needs no null test.
  return handler->build(stored, size, out, log);
}

// ---- the cooking stage ----

namespace {

// Both delete an ImageSet: one when a cook piece is dropped, the other when the manager releases
// cooked data.
void destroyImageObject(void* p) { delete static_cast<ImageSet*>(p); }
void releaseImageData(void* data, ResourceTypeInfo*) { delete static_cast<ImageSet*>(data); }

}  // namespace

int imageStageRead(int stage, CookChain* chain, void** ptr, uint32_t* length) {
  CookStage& s = chain->stages[stage];
  // Only the first read cooks: it pulls every byte from the earlier stages and stores the ImageSet
  // as this stage's piece. Later reads only serve that piece.
  if (s.piece.empty() && !s.piece.handedOut) {
    uint8_t* bytes = nullptr;
    uint32_t n = 0;
    int r = cook_pull_all(stage, chain, &bytes, &n);
    // Pull errors are passed on unchanged; a failed cook becomes COOK_FAILED.
    if (r != COOK_MORE && r != COOK_END) return r;
    ImageSetPtr image;
    Log* log = chain->manager ? chain->manager->log() : nullptr;
    r = imageCook(bytes, n, &image, log);
    // The raw bytes are freed whether or not cooking succeeded.
    std::free(bytes);
    if (r != IMAGE_OK) return COOK_FAILED;
    // release passes ownership to the piece, with destroyImageObject as its destructor.
    cook_piece_set_object(chain, stage, image.release(), uint32_t(sizeof(ImageSet)), destroyImageObject);
  }
  return cook_serve_piece(stage, chain, ptr, length);
}

void imageRegisterCookStage(ResourceManager& rm) {
  auto* info = new ResourceTypeInfo();
  info->type = 0x02;
  info->flags = RTF_COOK_STAGE;
  info->cookStage = imageStageRead;
  info->cookStageSize = cook_stage_size;
  info->cookStageRelease = cook_stage_release;
  info->releaseCooked = releaseImageData;
  // A refused registration leaves the info unowned, so it is deleted here.
  if (!rm.rm_register_type(info)) delete info;
}

int checkImage(ResourceFiles& files, uint32_t id, Log* log, std::unordered_set<uint32_t>* checked) {
  id &= RM_STORED_ID_MASK;
  // Ids are masked first, so the same id reached two ways counts once; only ids that pass are
  // recorded, and failures are checked again.
  if (checked && checked->count(id)) return 1;
  ResourceLocation loc;
  ResourceRef ref{id, RM_VERSION_CURRENT};
  if (files.rm_locate(&loc, &ref, ClientArch) != RM_OK) return 0;
  uint8_t head[IMAGE_HEADER_SIZE];
  RmFile f;
  if (files.rm_open_data_file(&f, loc.type, loc.fileNumber, ClientArch) != RM_OK) return 0;
  // Only the header is read, and only when the resource is at least that long. The file is closed
  // before the header is judged.
  const bool read = loc.size >= IMAGE_HEADER_SIZE &&
                    files.cache().rm_file_read(f, loc.offset, IMAGE_HEADER_SIZE, head) == RM_OK;
  files.cache().rm_file_close(f);
  if (!read) return 0;
  if (!imageSectionTableValid(head, loc.size)) {
    if (log)
      log->logMasked(LOG_BAD_IMAGE, "bad image 0x%08lx (%ld) [type %d offset %ld size %d]\n",
                     static_cast<unsigned long>(id), static_cast<long>(id & 0xFFFFFF), int(loc.type),
                     static_cast<long>(loc.offset), int(loc.size));
    return 0;
  }
  if (checked) checked->insert(id);
  return 1;
}

// ---- records ----

CelAccess* imageGetCel(ImageSet& image, uint32_t index) {
  // Builds the cel from its stored bytes on first request and caches it in image.cels, which owns
  // it.
  if (index >= image.celCount || index >= image.cels.size() || index >= image.storedCels.size()) return nullptr;
  CelPtr& slot = image.cels[index];
  if (!slot) slot = celFromStored(image.at(image.storedCels[index]), image.storedCelPixels[index]);
  return slot.get();
}

// No bounds check against count: callers keep i below the pose's count. x and y are signed.
PoseEntry Pose::entry(int i) const {
  PoseEntry e;
  const uint8_t* p = entries + POSE_ENTRY_SIZE * size_t(i);
  e.cel = loadU16(p);
  e.x = int16_t(loadU16(p + 2));
  e.y = int16_t(loadU16(p + 4));
  e.flags = loadU16(p + 6);
  return e;
}

bool imagePose(const ImageSet& image, uint32_t index, Pose* out) {
  if (index >= image.poseCount || index >= image.poses.size()) return false;
  const uint8_t* p = image.at(image.poses[index]);
  out->count = loadU16(p);
  out->width = loadU16(p + 2);
  out->height = loadU16(p + 4);
  out->originX = int16_t(loadU16(p + 8));
  out->originY = int16_t(loadU16(p + 10));
  // entries points into the image block, so it is valid as long as the block is.
  out->entries = p + POSE_HEADER_SIZE;
  return true;
}

int imageViewPose(const ImageSet& image, uint32_t view, int facing) {
  if (view >= image.viewCount || view >= image.views.size()) return -1;
  // Only the low 2 bits of facing are used: facing 6 reads the third word, at offset 36.
  return loadU16(image.at(image.views[view] + 32 + 2 * uint32_t(facing & 3)));
}

std::vector<uint16_t> imageStateViews(const ImageSet& image, uint32_t state) {
  std::vector<uint16_t> views;
  if (state >= image.stateCount || state >= image.states.size()) return views;
  const uint8_t* p = image.at(image.states[state]);
  // Returns every view of the state; an unknown state gives an empty list.
  const uint16_t n = loadU16(p);
  views.reserve(n);
  for (uint16_t i = 0; i < n; ++i) views.push_back(loadU16(p + 2 + 2 * i));
  return views;
}

int imageStateView(const ImageSet& image, uint32_t state, uint32_t variant) {
  if (state >= image.stateCount || state >= image.states.size()) return -1;
  const uint8_t* p = image.at(image.states[state]);
  const uint16_t n = loadU16(p);
  if (n == 0) return -1;
  // A variant past the list falls back to the first view: with 3 views, variant 5 gives entry 0.
  return loadU16(p + 2 + 2 * (variant < n ? variant : 0));
}

bool imageChore(const ImageSet& image, uint32_t index, Chore* out) {
  if (index >= image.choreCount || index >= image.chores.size()) return false;
  const uint8_t* p = image.at(image.chores[index]);
  ByteReader r(p, CHORE_HEADER_SIZE);
  // Three fixed strings of 32, 32 and 8 bytes fill the 72 bytes before the step count.
  out->name = r.fixedString(32);
  out->endChoreName = r.fixedString(32);
  out->endState = r.fixedString(8);
  out->stepCount = loadU16(p + 72);
  out->flags = loadU16(p + 74);
  out->steps.resize(out->stepCount);
  for (uint16_t i = 0; i < out->stepCount; ++i) {
    const uint8_t* s = p + CHORE_HEADER_SIZE + CHORE_STEP_SIZE * i;
    ChoreStep& step = out->steps[i];
    step.type = loadU16(s);
    step.arg = loadU16(s + 2);
    // Each step is a type, an argument and four signed options.
    for (int k = 0; k < 4; ++k) step.options[k] = int16_t(loadU16(s + 4 + 2 * k));
  }
  return true;
}

bool imageChoreState(const ImageSet& image, uint32_t index, ChoreState* out) {
  if (index >= image.choreStateCount || index >= image.choreStates.size()) return false;
  const uint8_t* p = image.at(image.choreStates[index]);
  ByteReader r(p, 8);
  // An 8-byte name, then a word at 8 and the link count at 10.
  out->name = r.fixedString(8);
  out->word = loadU16(p + 8);
  const uint16_t n = loadU16(p + 10);
  out->links.resize(n);
  for (uint16_t i = 0; i < n; ++i) {
    const uint8_t* l = p + CHORE_STATE_HEADER_SIZE + CHORE_STATE_LINK_SIZE * i;
    ByteReader lr(l, 40);
    out->links[i].endState = lr.fixedString(8);
    out->links[i].choreName = lr.fixedString(32);
    // Each link holds an 8-byte end state and a 32-byte chore name, followed by the chore word at
    // offset 40.
    out->links[i].chore = loadU16(l + 40);
  }
  return true;
}

}  // namespace mw
