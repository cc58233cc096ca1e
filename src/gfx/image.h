// Image resources (resource type 2): the stored format, its cooking into an ImageSet, and readers
// for the records the ImageSet points at.
//
// Stored image resource: one block of bytes, every number big-endian.
//
//   offset  size    field
//   0       10 × 4  section offsets: section k (0 to 9) starts this many bytes into the block;
//                   0 means the section is absent. A valid block has offset 0 equal to 40 and a
//                   nonzero offset 9.
//   40      ...     the sections, in any order
//
//   section              starts with          records
//   0 colour map         16-bit count n       n bytes: image colour i shows as world colour byte i
//   1 default colours    16-bit count n       n bytes: defaults of an object's 16 custom colours
//   2 slot flags         (no count)           16 × 32-bit words, one per container slot
//   3 code table         32-bit count         the packed code table of the codec (codec.h)
//   4 cels               32-bit count n       n stored cels (below)
//   5 poses              32-bit count n       n poses: 7 header words, then count × 4 words
//   6 views              32-bit count n       n views of 40 bytes: 32 bytes kept, 4 pose numbers
//   7 graphic states     32-bit count n       n lists: 16-bit count, then that many view numbers
//   8 chores             32-bit count n       n chores: 76-byte header, then 12-byte steps
//   9 chore states       32-bit count n       n chore states: 12-byte header, then 42-byte links
//
//   Stored cel: 32-bit size (bytes that follow), width, height, reserved, flags (16-bit each), then
//   size - 8 bytes of pixels: rows of (width + 3) AND NOT 3 bytes (uncompressed and run-length),
//   or the codec's compressed form; rows are stored top row first.
//   Pose header words: count, width, height, reserved, origin x, origin y, reserved. Pose entry:
//   cel number, x offset, y offset, entry flags (bit 15: slot marker with the slot in bits 0-3;
//   bits 8-14 set: ignored; otherwise bits 0-7 are the entry's draw flags).
//   Chore: name (32), end chore name (32), end state (8), step count, chore flags, then steps of
//   six 16-bit words: type, argument, four options.
//   Chore state: name (8), an unused word, link count, then links of end state name (8), chore
//   name (32), chore number (16-bit).
//
// Cooking converts exactly the numbers listed in imageConvertByteOrder to host order in place,
// grows the block by 40 bytes and moves misaligned sections up to a multiple of 4, then records
// where every record lies. The cooked block keeps the stored layout; the ImageSet refers to records
// by 32-bit offsets into it. Every record is checked to lie inside the block before it is recorded,
// and a block with any record outside it is refused, so readers below only ever see records that
// fit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "gfx/cel.h"
#include "gfx/codec.h"

namespace mw {

class Log;
class ResourceFiles;
class ResourceManager;
struct CookChain;

constexpr int IMAGE_SECTION_COUNT = 10;
constexpr uint32_t IMAGE_HEADER_SIZE = 40;
// Room added at the end of the block so that misaligned sections can be moved up.
constexpr uint32_t IMAGE_REALIGN_ROOM = 40;

enum ImageSectionNumber : int {
  IMAGE_SECTION_COLOR_MAP = 0,
  IMAGE_SECTION_DEFAULT_COLORS = 1,
  IMAGE_SECTION_SLOT_FLAGS = 2,
  IMAGE_SECTION_CODE_TABLE = 3,
  IMAGE_SECTION_CELS = 4,
  IMAGE_SECTION_POSES = 5,
  IMAGE_SECTION_VIEWS = 6,
  IMAGE_SECTION_STATES = 7,
  IMAGE_SECTION_CHORES = 8,
  IMAGE_SECTION_CHORE_STATES = 9,
};

// Results of the cooking stage.
constexpr int IMAGE_OK = 0;
constexpr int IMAGE_NO_HANDLER = 1;   // the first word is not 40: no handler for the block's version
constexpr int IMAGE_NO_MEMORY = -1;   // the ImageSet could not be allocated or the block not grown
constexpr int IMAGE_MALFORMED = 2;    // a section offset, count or record lies outside the block

// Slot flags.
constexpr uint32_t SLOT_FLAG_CLICK_CONTAINER = 2;  // a click on the held object counts for the container
constexpr uint32_t SLOT_FLAG_CONTENTS = 4;         // the slot may be filled from the object's contents

// Pose entry flags.
constexpr uint16_t POSE_ENTRY_SLOT = 0x8000;
constexpr uint16_t POSE_ENTRY_IGNORED = 0x7F00;

constexpr uint32_t POSE_HEADER_SIZE = 14;
constexpr uint32_t POSE_ENTRY_SIZE = 8;
constexpr uint32_t VIEW_SIZE = 40;
constexpr uint32_t CHORE_HEADER_SIZE = 76;
constexpr uint32_t CHORE_STEP_SIZE = 12;
constexpr uint32_t CHORE_STATE_HEADER_SIZE = 12;
constexpr uint32_t CHORE_STATE_LINK_SIZE = 42;

// Chore step types.
constexpr uint16_t CHORE_NOOP = 0;
constexpr uint16_t CHORE_PLAY = 1;
constexpr uint16_t CHORE_LOOP = 2;
constexpr uint16_t CHORE_RESTART = 3;

// The cooked image. Offsets are byte offsets into `block`; 0 means absent (no record starts at 0,
// where the section table lies).
struct ImageSet {
  CodecTable codeTable;  // all zero when the packed table could not be read
  uint32_t celCount = 0;
  uint32_t poseCount = 0;
  uint32_t viewCount = 0;
  uint32_t stateCount = 0;
  uint32_t choreCount = 0;
  uint32_t choreStateCount = 0;
  uint32_t colorMap = 0;       // section 0's count word
  uint32_t defaultColors = 0;  // section 1's count word
  uint32_t slotFlags = 0;      // the 16 words of section 2
  std::vector<uint32_t> storedCels;  // each cel's header words (width first)
  std::vector<uint32_t> storedCelPixels;  // each cel's pixel byte count (its size - 8)
  std::vector<CelPtr> cels;          // built on first use by imageGetCel
  std::vector<uint32_t> poses, views, states, chores, choreStates;
  std::vector<uint8_t> block;  // the resource block, adopted; stored size + IMAGE_REALIGN_ROOM bytes

  // What cooking found, kept for diagnostics (the image tool shows it).
  uint32_t storedSize = 0;
  std::array<uint32_t, IMAGE_SECTION_COUNT> storedOffsets{};   // before realignment
  std::array<uint32_t, IMAGE_SECTION_COUNT> sectionOffsets{};  // after realignment
  // The image's colour map (section 0) as a ColorMap, with its count clamped to 0..256.
  ColorMap imageColors;

  const uint8_t* at(uint32_t offset) const { return block.data() + offset; }
  uint8_t* at(uint32_t offset) { return block.data() + offset; }
  // The flags of container slot 0 to 15; 0 when the image has no slot flags.
  uint32_t slotFlag(int slot) const;
  // The default custom colours: how many there are (0 to 256) and the bytes.
  int defaultColorCount() const;
  const uint8_t* defaultColorBytes() const { return defaultColors ? at(defaultColors + 2) : nullptr; }
};

struct ImageSetFree {
  void operator()(ImageSet* image) const { delete image; }
};
using ImageSetPtr = std::unique_ptr<ImageSet, ImageSetFree>;

// ---- cooking ----

// The whole cooking of a stored block (a copy is adopted). IMAGE_OK with `out` set, or one of the
// other results with `out` null. `log` receives the traces and failed assumptions; it may be null.
int imageCook(const uint8_t* stored, size_t size, ImageSetPtr* out, Log* log);

// Step 2 of cooking on its own: converts the numbers of a stored block to host order in place.
// Nothing is converted when section offset 9 (read as stored) is 0. Result 1 when every section's
// records lay inside the block, 0 when one did not (the block is then partly converted and must be
// refused).
int imageConvertByteOrder(uint8_t* block, size_t size);

// Step 5 of cooking on its own: moves every misaligned section up to a multiple of 4, inside a
// block of `blockSize` bytes whose first `dataSize` bytes are the data as read. `offsets` holds the
// host-order section offsets and receives the new ones. Sections are taken in ascending offset
// order (whatever their numbers), so that every moved section carries all sections after it with
// it and no recorded offset goes stale. Result 1, or 0 (with a failed assumption reported) when the
// data does not fit the block.
int imageRealign(uint8_t* block, size_t dataSize, size_t blockSize, std::array<uint32_t, IMAGE_SECTION_COUNT>& offsets,
                 Log* log);

// The handler family. The shared instances are immutable: a handler holds no state of its own.
// CRImage is the default handler and builds nothing; CRImageV1 handles blocks whose first word is
// 40. The virtual slots keep the order of the original handler table.
class CResource {
 public:
  virtual ~CResource() = default;
  // Builds the ImageSet from a block. IMAGE_OK or another result.
  virtual int build(const uint8_t* stored, size_t size, ImageSetPtr* out, Log* log) const;
  virtual int convert(uint8_t* block, size_t size) const;
  virtual void freeImageSet(ImageSet* image) const;
  virtual const CResource* handlerFor(const uint8_t* block, size_t size) const;
};

class CRImage : public CResource {
 public:
  int build(const uint8_t* stored, size_t size, ImageSetPtr* out, Log* log) const override;
  // Grows the block by IMAGE_REALIGN_ROOM bytes; false when it cannot.
  virtual bool makeRoom(std::vector<uint8_t>& block, Log* log) const;
  virtual int locate(ImageSet& image, Log* log) const;
  virtual int fill(ImageSet& image) const;
  virtual int fillColorMap(ImageSet& image) const;
  virtual int fillDefaultColors(ImageSet& image) const;
  virtual int fillSlotFlags(ImageSet& image) const;
  virtual int fillCodeTable(ImageSet& image) const;
  virtual int fillCels(ImageSet& image) const;
  virtual int fillPoses(ImageSet& image) const;
  virtual int fillViews(ImageSet& image) const;
  virtual int fillStates(ImageSet& image) const;
  virtual int fillChores(ImageSet& image) const;
  virtual int fillChoreStates(ImageSet& image) const;
};

class CRImageV1 : public CRImage {
 public:
  int build(const uint8_t* stored, size_t size, ImageSetPtr* out, Log* log) const override;
  int convert(uint8_t* block, size_t size) const override;
  bool makeRoom(std::vector<uint8_t>& block, Log* log) const override;
  int locate(ImageSet& image, Log* log) const override;
  int fill(ImageSet& image) const override;
  int fillColorMap(ImageSet& image) const override;
  int fillDefaultColors(ImageSet& image) const override;
  int fillSlotFlags(ImageSet& image) const override;
  int fillCodeTable(ImageSet& image) const override;
  int fillCels(ImageSet& image) const override;
  int fillPoses(ImageSet& image) const override;
  int fillViews(ImageSet& image) const override;
  int fillStates(ImageSet& image) const override;
  int fillChores(ImageSet& image) const override;
  int fillChoreStates(ImageSet& image) const override;
};

// The handler for a block: CRImageV1 when its first word (big-endian) is 40, else the default
// CRImage (also for a null or short block).
const CResource* imageHandlerFor(const uint8_t* block, size_t size);

// Registers the image cooking stage (type 2) and the release of cooked images with the manager.
// The cooked data of an image handle is an ImageSet.
void imageRegisterCookStage(ResourceManager& rm);
// The stage itself (exposed for chains built by hand).
int imageStageRead(int stage, CookChain* chain, void** ptr, uint32_t* length);

// Validates the section table of a stored image resource (`id` without the cooked bit), reading its
// first 40 bytes from the store. 1 when valid, else 0 (traced at LOG_BAD_IMAGE when the read gave
// 40 bytes). Ids found valid are remembered in `checked` (when given) and accepted again without
// reading.
int checkImage(ResourceFiles& files, uint32_t id, Log* log, std::unordered_set<uint32_t>* checked = nullptr);
// The same test on the first bytes of a block and its full size.
int imageSectionTableValid(const uint8_t* block, size_t size);

// ---- records ----

// The access record of cel `index`, built on first use; null when the index is not below
// celCount or the cel cannot be built.
CelAccess* imageGetCel(ImageSet& image, uint32_t index);

struct PoseEntry {
  uint16_t cel = 0;
  int16_t x = 0;
  int16_t y = 0;
  uint16_t flags = 0;
  bool isSlot() const { return (flags & POSE_ENTRY_SLOT) != 0; }
  int slot() const { return flags & 15; }
  bool isCel() const { return (flags & (POSE_ENTRY_SLOT | POSE_ENTRY_IGNORED)) == 0; }
  uint16_t drawFlags() const { return uint16_t(flags & 0xFF); }
};

struct Pose {
  uint16_t count = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  int16_t originX = 0;
  int16_t originY = 0;
  const uint8_t* entries = nullptr;
  PoseEntry entry(int i) const;
};

// Pose `index`; false when there is none.
bool imagePose(const ImageSet& image, uint32_t index, Pose* out);
// The pose number of view `view` for a facing (its low 2 bits); -1 when there is no such view.
int imageViewPose(const ImageSet& image, uint32_t view, int facing);
// The view numbers of graphic state `state`; empty when there is no such state.
std::vector<uint16_t> imageStateViews(const ImageSet& image, uint32_t state);
// The view of graphic state `state` for a variant: the list's entry for the variant, or its first
// entry when the variant is not below the list's count; -1 when there is no state or no entry.
int imageStateView(const ImageSet& image, uint32_t state, uint32_t variant);

struct ChoreStep {
  uint16_t type = 0;
  uint16_t arg = 0;
  int16_t options[4] = {};
};
struct Chore {
  std::string name;
  std::string endChoreName;
  std::string endState;
  uint16_t stepCount = 0;
  uint16_t flags = 0;
  std::vector<ChoreStep> steps;
};
struct ChoreStateLink {
  std::string endState;
  std::string choreName;
  uint16_t chore = 0;
};
struct ChoreState {
  std::string name;
  uint16_t word = 0;
  std::vector<ChoreStateLink> links;
};

bool imageChore(const ImageSet& image, uint32_t index, Chore* out);
bool imageChoreState(const ImageSet& image, uint32_t index, ChoreState* out);

}  // namespace mw
