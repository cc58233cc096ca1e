/*
 * Turns a line-based description into one stored image block. `parse` reads the text into the
 * Builder's definition vectors: cels, sheets, poses, views, graphic states, chores and chore
 * states. `build` then resolves every cel reference: it loads each PNG once (cached by normalised
 * absolute path, and kept inside `rootDir` when one is given), turns RGBA pixels into world or
 * custom colour values and trims transparent borders. Next it merges identical cels, picks a
 * compact colour map, places poses in their boxes, turns names into indices, and codes or pads the
 * pixel rows. Last it writes ten 4-aligned sections after a 40-byte offset table. Errors gather as
 * "name:line: text" in `out.errors`; parse errors stop the run before `build`.
 */
#include "art/image_builder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <unordered_map>

#include "art/png_io.h"
#include "art/world_colours.h"
#include "core/bytes.h"
#include "gfx/cel.h"
#include "gfx/cel_encoder.h"

namespace mw {

namespace {

namespace fs = std::filesystem;

// A description larger than this is refused; real ones are a few kilobytes.
constexpr uintmax_t DESCRIPTION_MAX = 1u << 20;
// A stored image larger than this is refused: the client keeps whole images in memory.
constexpr size_t BLOCK_MAX = 16u << 20;
// A chore of more steps than this is surely a mistaken `times`.
constexpr int CHORE_STEPS_MAX = 4096;

// Chore and view names are checked against the width minus one (see `nameOk` calls), while state
// names may fill all 8 bytes because they are written padded with NULs and no terminator.
constexpr int NAME_CHORE = 32;  // chore names and end chore names, NUL-padded
constexpr int NAME_STATE = 8;   // chore state names (not NUL-terminated at 8 characters)
constexpr int NAME_VIEW = 32;   // the leading bytes of a view, which the client does not read

// Chore step types.
constexpr uint16_t STEP_NOOP = 0;
// Step types go out as the first of each step's six 16-bit words.
constexpr uint16_t STEP_PLAY = 1;
constexpr uint16_t STEP_LOOP = 2;
constexpr uint16_t STEP_RESTART = 3;

// A slot entry's draw flags are this bit ORed with the slot number. A cel entry carries only the
// mirror and flip bits.
constexpr uint16_t ENTRY_SLOT = 0x8000;
constexpr uint16_t ENTRY_MIRROR = 0x10;
constexpr uint16_t ENTRY_FLIP = 0x20;

// Pixel values while the art is converted: the world colour itself (0 transparent, 2 to 238), or
// 239 + k for custom colour k. The colour map turns them into compact image colours at the end.
constexpr int CUSTOM_BASE = ART_WORLD_COLOUR_CUSTOM;

// One non-blank line that is not a comment, split at whitespace, with its 1-based number for error
// messages.
struct Line {
  int no = 0;
  std::vector<std::string> words;
};

// A `cel` line. Without `hasRect` the whole PNG is the cel. Without `hasAnchor` the anchor
// defaults to the middle of the bottom edge.
struct CelDef {
  std::string name;
  int line = 0;
  std::string file;
  bool hasRect = false;
  int x = 0, y = 0, w = 0, h = 0;
  bool hasAnchor = false;
  int ax = 0, ay = 0;
  bool dither = false;
};

// A `sheet` line: cell (c, r) is the `cw` x `ch` rectangle whose top-left corner is (c*cw, r*ch).
struct SheetDef {
  std::string name;
  int line = 0;
  std::string file;
  int cw = 0, ch = 0;
  bool hasAnchor = false;
  int ax = 0, ay = 0;
  bool dither = false;
};

// A pose entry, either a cel reference or a container slot. `dx`/`dy` place the cel's anchor
// relative to the pose's hot spot, y up.
struct EntryDef {
  int line = 0;
  bool slot = false;
  std::string cel;
  int slotNo = 0;
  int dx = 0, dy = 0;
  bool mirror = false, flip = false;
};

// Entries stay in description order; that order is kept in the stored pose.
struct PoseDef {
  std::string name;
  int line = 0;
  std::vector<EntryDef> entries;
};

// Four pose names; a one-pose `view` line repeats the same name four times.
struct ViewDef {
  std::string name;
  int line = 0;
  std::vector<std::string> poses;  // four, one per facing
};

// Views by name, one per variant; written as view indices in section 7.
struct StateDef {
  std::string name;
  int line = 0;
  std::vector<std::string> views;
};

// `arg` is the loop target step for `loop`. `opt` holds the three movement values and option 4.
// `times` copies the step that many times when the chore is expanded.
struct StepDef {
  int line = 0;
  uint16_t type = STEP_NOOP;
  std::string state;  // graphic state of a `play` step
  int arg = 0;
  int opt[4] = {0, 0, 0, 0};
  int times = 1;
};

// `flags` is written as a 16-bit word. An empty `endState` or `endChore` is written as an all-NUL
// field.
struct ChoreDef {
  std::string name;
  int line = 0;
  std::string endState;
  std::string endChore;
  int flags = 0;
  std::vector<StepDef> steps;
};

// The chores by name; the first is the default one.
struct ChoreStateDef {
  std::string name;
  int line = 0;
  std::vector<std::string> chores;
};

// A cel cut from its PNG and converted: trimmed to its opaque pixels, with its anchor relative to
// the trimmed rectangle (pixels from the top-left corner, y down).
struct ArtCel {
  // Starts as a single pixel so a default-constructed cel is never empty.
  int w = 1, h = 1;
  std::vector<uint8_t> px;  // pixel values as above, top row first
  int ax = 0, ay = 0;
  int stored = -1;          // index of the stored cel after de-duplication
};

// Accepts an optional sign, then decimal or "0x" hexadecimal, and fails on any other character.
// For example, "-0x1F" reads 31, is negated to -31, and only then is checked against [lo, hi].
bool parseInt(const std::string& s, long long lo, long long hi, long long& out) {
  if (s.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    i = 1;
  }
  int base = 10;
  // "0x" needs at least one digit after it. A bare "0x" stays decimal and fails on the 'x'.
  if (s.size() > i + 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return false;
  long long v = 0;
  for (; i < s.size(); ++i) {
    int d;
    char c = s[i];
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * base + d;
    // Capping the magnitude after each digit keeps the accumulator far from overflow, whatever the
    // length of the word.
    if (v > (1ll << 40)) return false;
  }
  if (neg) v = -v;
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

// A reference to one cell of a sheet: NAME(COLUMN,ROW).
bool splitSheetRef(const std::string& ref, std::string& sheet, int& col, int& row) {
  // Example: "walk(3,1)" gives sheet "walk", column 3, row 1. An empty name, a missing ')' or a
  // missing comma fails. A second comma makes the row fail to parse.
  size_t open = ref.find('(');
  if (open == std::string::npos || open == 0 || ref.back() != ')') return false;
  size_t comma = ref.find(',', open);
  if (comma == std::string::npos) return false;
  long long c, r;
  if (!parseInt(ref.substr(open + 1, comma - open - 1), 0, 4095, c) ||
      !parseInt(ref.substr(comma + 1, ref.size() - comma - 2), 0, 4095, r))
    return false;
  sheet = ref.substr(0, open);
  col = int(c);
  row = int(r);
  return true;
}

// Holds all state of one build. `run` parses the text and then builds into `out_`, which must
// outlive it.
class Builder {
 public:
  Builder(std::string shown, std::string baseDir, const ImageBuildOptions& options, BuiltImage& out)
      : shown_(std::move(shown)), baseDir_(std::move(baseDir)), options_(options), out_(out) {}

  int run(std::string_view text);

 private:
  // Every message starts with the shown description name and the line, so build errors point back
  // to the definition that caused them.
  void error(int line, const std::string& text) {
    out_.errors.push_back(shown_ + ":" + std::to_string(line) + ": " + text);
  }
  // Numbers from a word; an error names the line and what the number is.
  bool num(const Line& l, size_t i, const char* what, long long lo, long long hi, int& out);
  bool num32(const Line& l, size_t i, const char* what, uint32_t& out);
  bool nameOk(const Line& l, const std::string& name, const char* kind, size_t maxLen);

  void parse(std::string_view text);
  void parseLine(const Line& l);
  bool parseCelOptions(const Line& l, size_t i, bool& hasAnchor, int& ax, int& ay, bool& dither);
  bool parseEntry(const Line& l, size_t i, EntryDef& e);
  bool parseStep(const Line& l, StepDef& s);
  bool parseColour(const Line& l, size_t i, uint8_t& out);

  // Art.
  const PngImage* png(int line, const std::string& file);
  std::optional<int> resolveCel(int line, const std::string& ref);
  bool convertCel(int line, const PngImage& img, int x, int y, int w, int h, bool hasAnchor, int ax, int ay,
                  bool dither, ArtCel& out);

  void build();

  // `customLine_` keeps the line of each slot's `custom` directive. Line numbers start at 1, so 0
  // means no default was given. `pngs_` and `artIndex_` cache failures too (nullptr, -1), so each
  // failure is reported once. `nearest_` remembers the world colour found for each 24-bit RGB
  // value.
  std::string shown_;
  std::string baseDir_;
  const ImageBuildOptions& options_;
  BuiltImage& out_;
  int result_ = IMGB_OK;

  std::string imageName_;
  std::array<int, IMGB_CUSTOM_SLOTS> customLine_{};
  std::vector<CelDef> cels_;
  std::vector<SheetDef> sheets_;
  std::vector<PoseDef> poses_;
  std::vector<ViewDef> views_;
  std::vector<StateDef> states_;
  std::vector<ChoreDef> chores_;
  std::vector<ChoreStateDef> choreStates_;
  // The block being read: a pose or a chore, until its `end`.
  enum class Block { NONE, POSE, CHORE } block_ = Block::NONE;

  std::map<std::string, std::unique_ptr<PngImage>> pngs_;
  std::map<std::string, int> artIndex_;  // cel reference -> index in art_
  std::vector<ArtCel> art_;
  std::vector<std::string> artName_;
  std::unordered_map<uint32_t, uint8_t> nearest_;
};

// Reports "missing" when the word is past the end of the line, and "bad" with the allowed range
// otherwise. `out` is left unchanged on failure.
bool Builder::num(const Line& l, size_t i, const char* what, long long lo, long long hi, int& out) {
  long long v;
  if (i >= l.words.size()) {
    error(l.no, std::string("missing ") + what);
    return false;
  }
  if (!parseInt(l.words[i], lo, hi, v)) {
    error(l.no, std::string("bad ") + what + " \"" + l.words[i] + "\" (" + std::to_string(lo) + " to " +
                    std::to_string(hi) + ")");
    return false;
  }
  out = int(v);
  return true;
}

// Accepts the whole unsigned 32-bit range, in decimal or hex.
bool Builder::num32(const Line& l, size_t i, const char* what, uint32_t& out) {
  long long v;
  if (i >= l.words.size() || !parseInt(l.words[i], 0, 0xFFFFFFFFll, v)) {
    error(l.no, std::string("bad or missing ") + what);
    return false;
  }
  out = uint32_t(v);
  return true;
}

// Only the length is checked: 1 to `maxLen` characters, any content.
bool Builder::nameOk(const Line& l, const std::string& name, const char* kind, size_t maxLen) {
  if (name.empty() || name.size() > maxLen) {
    error(l.no, std::string(kind) + " name \"" + name + "\" must have 1 to " + std::to_string(maxLen) +
                    " characters");
    return false;
  }
  return true;
}

// Splits on '\n'. A last line without a newline is still read because the loop runs while `pos <=
// size`; a trailing newline yields an empty line that is skipped. A '\r' from CRLF text is
// whitespace to the word split.
void Builder::parse(std::string_view text) {
  int no = 0;
  size_t pos = 0;
  int blockLine = 0;
  // `blockLine` follows every line while no block is open. Once a pose or chore block opens, it
  // stays on the opening line, so an unclosed block is reported there.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++no;
    Line l;
    l.no = no;
    std::istringstream words{std::string(raw)};
    for (std::string w; words >> w;) l.words.push_back(w);
    // Only a first word starting with '#' makes a comment line; a later "#RRGGBB" word is an
    // ordinary word.
    if (l.words.empty() || l.words[0][0] == '#') continue;
    if (block_ == Block::NONE) blockLine = no;
    parseLine(l);
  }
  if (block_ != Block::NONE) error(blockLine, "block not closed with \"end\"");
}

// Example: "#FF8000" is parsed as 0xFF8000 and matched to the nearest world colour for (255, 128,
// 0). Any word that is not exactly seven characters starting with '#' must be a world colour
// number.
bool Builder::parseColour(const Line& l, size_t i, uint8_t& out) {
  if (i >= l.words.size()) {
    error(l.no, "missing colour");
    return false;
  }
  const std::string& w = l.words[i];
  if (w.size() == 7 && w[0] == '#') {
    long long v;
    if (!parseInt("0x" + w.substr(1), 0, 0xFFFFFF, v)) {
      error(l.no, "bad colour \"" + w + "\" (#RRGGBB or a world colour 2 to 238)");
      return false;
    }
    out = artNearestWorldColour(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v));
    return true;
  }
  int n;
  // World colour 1 (black) is drawn as transparent and 0 means "no colour", so neither is a
  // useful default.
  if (!num(l, i, "world colour", 2, ART_WORLD_COLOUR_COUNT - 1, n)) return false;
  out = uint8_t(n);
  return true;
}

// Options may come in any order and may repeat; a later `anchor` overwrites an earlier one.
bool Builder::parseCelOptions(const Line& l, size_t i, bool& hasAnchor, int& ax, int& ay, bool& dither) {
  for (; i < l.words.size(); ++i) {
    const std::string& w = l.words[i];
    if (w == "anchor") {
      if (!num(l, i + 1, "anchor x", -32768, 32767, ax) || !num(l, i + 2, "anchor y", -32768, 32767, ay))
        return false;
      hasAnchor = true;
      // Skips the two numbers; the loop's own `++i` then moves past `anchor` itself.
      i += 2;
    } else if (w == "dither") {
      dither = true;
    } else {
      error(l.no, "unexpected \"" + w + "\" (anchor AX AY, dither)");
      return false;
    }
  }
  return true;
}

// The word after the cel is read as DX unless it is `mirror` or `flip`. So offsets are optional
// but come as a pair before the keywords, as in "cel body 3 -2 mirror".
bool Builder::parseEntry(const Line& l, size_t i, EntryDef& e) {
  e.line = l.no;
  if (i >= l.words.size()) {
    error(l.no, "missing cel");
    return false;
  }
  e.cel = l.words[i++];
  if (i < l.words.size() && l.words[i] != "mirror" && l.words[i] != "flip") {
    if (!num(l, i, "x offset", -32768, 32767, e.dx) || !num(l, i + 1, "y offset", -32768, 32767, e.dy))
      return false;
    i += 2;
  }
  for (; i < l.words.size(); ++i) {
    if (l.words[i] == "mirror")
      e.mirror = true;
    else if (l.words[i] == "flip")
      e.flip = true;
    else {
      error(l.no, "unexpected \"" + l.words[i] + "\" (DX DY, mirror, flip)");
      return false;
    }
  }
  return true;
}

bool Builder::parseStep(const Line& l, StepDef& s) {
  s.line = l.no;
  const std::string& k = l.words[0];
  size_t i = 1;
  if (k == "play") {
    s.type = STEP_PLAY;
    if (i >= l.words.size()) {
      error(l.no, "missing graphic state");
      return false;
    }
    s.state = l.words[i++];
  } else if (k == "noop") {
    s.type = STEP_NOOP;
  } else if (k == "loop") {
    s.type = STEP_LOOP;
    // The loop target is range-checked here only against the step limit. It is checked against the
    // expanded chore's length in `build`.
    if (!num(l, i++, "loop step", 0, CHORE_STEPS_MAX - 1, s.arg)) return false;
  } else if (k == "restart") {
    s.type = STEP_RESTART;
  } else {
    error(l.no, "unknown chore step \"" + k + "\" (play, noop, loop, restart or end)");
    return false;
  }
  for (; i < l.words.size(); ++i) {
    const std::string& w = l.words[i];
    if (w == "move") {
      for (int j = 0; j < 3; ++j)
        if (!num(l, i + 1 + j, "movement", -32768, 32767, s.opt[j])) return false;
      i += 3;
    } else if (w == "opt4") {
      if (!num(l, ++i, "option 4", -32768, 32767, s.opt[3])) return false;
    } else if (w == "times" && (s.type == STEP_PLAY || s.type == STEP_NOOP)) {
      if (!num(l, ++i, "repeat count", 1, CHORE_STEPS_MAX, s.times)) return false;
    } else {
      error(l.no, "unexpected \"" + w + "\" (move DX DY DZ, opt4 N, times N)");
      return false;
    }
  }
  return true;
}

// Inside a pose block only `cel`, `slot` and a bare `end` are allowed. Inside a chore block every
// line other than a bare `end` is read as a step. Outside blocks the first word selects the
// directive.
void Builder::parseLine(const Line& l) {
  const std::string& k = l.words[0];
  const size_t n = l.words.size();
  if (block_ == Block::POSE) {
    PoseDef& p = poses_.back();
    if (k == "end" && n == 1) {
      block_ = Block::NONE;
    } else if (k == "cel") {
      EntryDef e;
      if (parseEntry(l, 1, e)) p.entries.push_back(e);
    } else if (k == "slot") {
      EntryDef e;
      e.line = l.no;
      e.slot = true;
      // A slot entry always needs its offsets: exactly "slot N DX DY".
      if (n != 4) {
        error(l.no, "usage: slot N DX DY");
      } else if (num(l, 1, "slot", 0, IMGB_CONTAINER_SLOTS - 1, e.slotNo) &&
                 num(l, 2, "x offset", -32768, 32767, e.dx) && num(l, 3, "y offset", -32768, 32767, e.dy)) {
        p.entries.push_back(e);
      }
    } else {
      error(l.no, "unexpected \"" + k + "\" in a pose (cel, slot or end)");
    }
    return;
  }
  if (block_ == Block::CHORE) {
    if (k == "end" && n == 1) {
      block_ = Block::NONE;
      return;
    }
    StepDef s;
    if (parseStep(l, s)) chores_.back().steps.push_back(s);
    return;
  }

  if (k == "image") {
    if (n != 2)
      error(l.no, "usage: image NAME");
    else
      imageName_ = l.words[1];
  } else if (k == "custom") {
    int slot;
    uint8_t colour;
    if (n < 3) {
      error(l.no, "usage: custom SLOT COLOUR [LABEL]");
    } else if (num(l, 1, "custom colour slot", 0, IMGB_CUSTOM_SLOTS - 1, slot) && parseColour(l, 2, colour)) {
      // A second default for the same slot is refused; the first one stays.
      if (customLine_[size_t(slot)]) {
        error(l.no, "custom colour " + std::to_string(slot) + " already given on line " +
                        std::to_string(customLine_[size_t(slot)]));
      } else {
        customLine_[size_t(slot)] = l.no;
        out_.defaultColors[size_t(slot)] = colour;
      }
    }
  } else if (k == "slotflags") {
    int slot;
    uint32_t v;
    if (n != 3)
      error(l.no, "usage: slotflags SLOT VALUE");
    else if (num(l, 1, "container slot", 0, IMGB_CONTAINER_SLOTS - 1, slot) && num32(l, 2, "slot flags", v))
      out_.slotFlags[size_t(slot)] = v;
  } else if (k == "cel") {
    CelDef c;
    c.line = l.no;
    if (n < 3) {
      error(l.no, "usage: cel NAME FILE [X Y W H] [anchor AX AY] [dither]");
      return;
    }
    c.name = l.words[1];
    c.file = l.words[2];
    size_t i = 3;
    // If the word after FILE is not an option keyword, words 3 to 6 must be X Y W H; options then
    // start at word 7.
    if (i < n && l.words[i] != "anchor" && l.words[i] != "dither") {
      if (!num(l, 3, "x", 0, PNGIO_MAX_SIDE, c.x) || !num(l, 4, "y", 0, PNGIO_MAX_SIDE, c.y) ||
          !num(l, 5, "width", 1, PNGIO_MAX_SIDE, c.w) || !num(l, 6, "height", 1, PNGIO_MAX_SIDE, c.h))
        return;
      c.hasRect = true;
      i = 7;
    }
    if (!parseCelOptions(l, i, c.hasAnchor, c.ax, c.ay, c.dither)) return;
    // Refusing '(' keeps a cel name from ever being read as a sheet reference by `splitSheetRef`.
    if (c.name.find('(') != std::string::npos) {
      error(l.no, "cel name \"" + c.name + "\" may not contain \"(\"");
      return;
    }
    for (const CelDef& o : cels_)
      if (o.name == c.name) {
        error(l.no, "cel \"" + c.name + "\" already defined on line " + std::to_string(o.line));
        return;
      }
    cels_.push_back(c);
  } else if (k == "sheet") {
    SheetDef s;
    s.line = l.no;
    if (n < 5) {
      error(l.no, "usage: sheet NAME FILE CELL_WIDTH CELL_HEIGHT [anchor AX AY] [dither]");
      return;
    }
    s.name = l.words[1];
    s.file = l.words[2];
    if (!num(l, 3, "cell width", 1, PNGIO_MAX_SIDE, s.cw) || !num(l, 4, "cell height", 1, PNGIO_MAX_SIDE, s.ch) ||
        !parseCelOptions(l, 5, s.hasAnchor, s.ax, s.ay, s.dither))
      return;
    for (const SheetDef& o : sheets_)
      if (o.name == s.name) {
        error(l.no, "sheet \"" + s.name + "\" already defined on line " + std::to_string(o.line));
        return;
      }
    sheets_.push_back(s);
  } else if (k == "pose") {
    if (n < 2) {
      error(l.no, "usage: pose NAME [CEL [DX DY] [mirror] [flip]]");
      return;
    }
    PoseDef p;
    p.name = l.words[1];
    p.line = l.no;
    // A duplicate pose is reported but still recorded and its block still opened, so its entry
    // lines are read without a flood of follow-on errors. Parse errors stop the build anyway.
    for (const PoseDef& o : poses_)
      if (o.name == p.name) error(l.no, "pose \"" + p.name + "\" already defined on line " + std::to_string(o.line));
    // A bare "pose NAME" opens a block. With a cel on the same line, the pose has that single
    // entry and no block.
    if (n == 2) {
      block_ = Block::POSE;
    } else {
      EntryDef e;
      if (!parseEntry(l, 2, e)) return;
      p.entries.push_back(e);
    }
    poses_.push_back(p);
  } else if (k == "view") {
    if (n != 3 && n != 6) {
      error(l.no, "usage: view NAME POSE, or view NAME POSE0 POSE1 POSE2 POSE3 (one per facing)");
      return;
    }
    ViewDef v;
    v.name = l.words[1];
    v.line = l.no;
    if (!nameOk(l, v.name, "view", NAME_VIEW - 1)) return;
    // With the short form, word 2 fills all four facings.
    for (int f = 0; f < 4; ++f) v.poses.push_back(l.words[n == 3 ? 2 : size_t(2 + f)]);
    for (const ViewDef& o : views_)
      if (o.name == v.name) error(l.no, "view \"" + v.name + "\" already defined on line " + std::to_string(o.line));
    views_.push_back(v);
  } else if (k == "state") {
    if (n < 3) {
      error(l.no, "usage: state NAME VIEW [VIEW ...] (one view per variant)");
      return;
    }
    StateDef s;
    s.name = l.words[1];
    s.line = l.no;
    s.views.assign(l.words.begin() + 2, l.words.end());
    for (const StateDef& o : states_)
      if (o.name == s.name)
        error(l.no, "graphic state \"" + s.name + "\" already defined on line " + std::to_string(o.line));
    states_.push_back(s);
  } else if (k == "chore") {
    if (n < 2) {
      error(l.no, "usage: chore NAME [endstate STATE] [endchore NAME] [flags N]");
      return;
    }
    ChoreDef c;
    c.name = l.words[1];
    c.line = l.no;
    // The result is ignored because the error is already recorded and the run stops after parsing.
    // The chore is still recorded so its step lines are read.
    nameOk(l, c.name, "chore", NAME_CHORE - 1);
    for (size_t i = 2; i < n; ++i) {
      const std::string& w = l.words[i];
      // `endstate` or `endchore` as the last word has no value, so it falls through to the
      // "unexpected" error.
      if (w == "endstate" && i + 1 < n) {
        c.endState = l.words[++i];
        nameOk(l, c.endState, "chore state", NAME_STATE);
      } else if (w == "endchore" && i + 1 < n) {
        c.endChore = l.words[++i];
        nameOk(l, c.endChore, "end chore", NAME_CHORE - 1);
      } else if (w == "flags") {
        // At the end of the line, `num` reports the flags as missing.
        num(l, ++i, "chore flags", 0, 0xFFFF, c.flags);
      } else {
        error(l.no, "unexpected \"" + w + "\" (endstate STATE, endchore NAME, flags N)");
      }
    }
    for (const ChoreDef& o : chores_)
      if (o.name == c.name) error(l.no, "chore \"" + c.name + "\" already defined on line " + std::to_string(o.line));
    chores_.push_back(c);
    // Every `chore` line opens a block, even after an error on it, so its step lines are not taken
    // as directives.
    block_ = Block::CHORE;
  } else if (k == "chorestate") {
    if (n < 3) {
      error(l.no, "usage: chorestate NAME CHORE [CHORE ...] (the first chore is the default one)");
      return;
    }
    ChoreStateDef s;
    s.name = l.words[1];
    s.line = l.no;
    if (!nameOk(l, s.name, "chore state", NAME_STATE)) return;
    s.chores.assign(l.words.begin() + 2, l.words.end());
    for (const ChoreStateDef& o : choreStates_)
      if (o.name == s.name)
        error(l.no, "chore state \"" + s.name + "\" already defined on line " + std::to_string(o.line));
    choreStates_.push_back(s);
  } else if (k == "end") {
    error(l.no, "\"end\" outside a pose or chore block");
  } else {
    error(l.no, "unknown directive \"" + k + "\" (image, custom, slotflags, cel, sheet, pose, view, state, chore, "
                "chorestate)");
  }
}

// Relative paths are resolved against `baseDir_`. The key is the normalised absolute path, so
// different spellings of one file share a single load.
const PngImage* Builder::png(int line, const std::string& file) {
  std::error_code ec;
  fs::path full = fs::path(file).is_absolute() ? fs::path(file) : fs::path(baseDir_) / file;
  full = fs::absolute(full, ec).lexically_normal();
  const std::string key = full.string();
  if (auto it = pngs_.find(key); it != pngs_.end()) return it->second.get();
  // Example: root "/art" and file "/art/x/../../etc/p.png" normalise to "/etc/p.png", whose
  // relative path "../etc/p.png" contains "..", so it is refused. A path equal to the root gives
  // an empty relative path and is refused too.
  if (!options_.rootDir.empty()) {
    // Resolved through symbolic links, so that a link inside the root cannot lead out of it.
    fs::path root = fs::weakly_canonical(fs::absolute(options_.rootDir, ec), ec);
    fs::path rel = fs::weakly_canonical(full, ec).lexically_relative(root);
    bool inside = !rel.empty() && !rel.is_absolute();
    for (const auto& part : rel)
      if (part == "..") inside = false;
    if (!inside) {
      error(line, "art file \"" + file + "\" lies outside " + options_.rootDir);
      result_ = IMGB_ERR_ART;
      // The refusal is cached, so later references to the same file return nullptr without a
      // second message.
      pngs_[key] = nullptr;
      return nullptr;
    }
  }
  auto img = std::make_unique<PngImage>();
  int r = readPng(key, *img);
  if (r != PNGIO_OK) {
    error(line, "art file \"" + file + "\": " + pngResultText(r));
    result_ = IMGB_ERR_ART;
    img.reset();
  }
  const PngImage* p = img.get();
  // A failed read is also cached, as nullptr.
  pngs_[key] = std::move(img);
  return p;
}

bool Builder::convertCel(int line, const PngImage& img, int x, int y, int w, int h, bool hasAnchor, int ax, int ay,
                         bool dither, ArtCel& out) {
  // Only the right and bottom edges can fall outside, because the parser already keeps x and y at
  // 0 or more.
  if (x + w > img.width || y + h > img.height) {
    error(line, "cel rectangle " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                    std::to_string(h) + " lies outside the " + std::to_string(img.width) + " x " +
                    std::to_string(img.height) + " art");
    result_ = IMGB_ERR_ART;
    return false;
  }
  // Example: a 16 x 24 cel without `anchor` gets anchor (8, 24), just below its bottom row.
  if (!hasAnchor) {
    // Most art stands on the ground: by default the hot spot is the middle of the bottom edge.
    ax = w / 2;
    ay = h;
  }
  // A 4 x 4 ordered-dither matrix: spreading the rounding error in a fixed pattern turns the
  // palette's coarse steps into even textures on gradients (skies, shading) without noise.
  static constexpr int BAYER[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  std::vector<uint8_t> px(size_t(w) * size_t(h));
  int minX = w, minY = h, maxX = -1, maxY = -1;
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const uint8_t* p = img.at(x + c, y + r);
      uint8_t v = 0;
      // Alpha at 128 or more counts as opaque; anything less becomes value 0, transparent.
      if (p[3] >= 128) {
        // Custom-colour marker pixels are checked before colour matching and are never dithered. A
        // marker that uses a slot with no `custom` line fails the whole cel.
        int slot = imageCustomSlotOfRgb(p[0], p[1], p[2]);
        if (slot >= 0) {
          if (!customLine_[size_t(slot)]) {
            error(line, "art uses custom colour " + std::to_string(slot) + " at (" + std::to_string(x + c) + ", " +
                            std::to_string(y + r) + ") but no \"custom " + std::to_string(slot) +
                            " COLOUR\" line gives its default");
            result_ = IMGB_ERR_DESCRIPTION;
            return false;
          }
          v = uint8_t(CUSTOM_BASE + slot);
        } else {
          int rr = p[0], gg = p[1], bb = p[2];
          if (dither) {
            // Matrix values 0 to 15 map to offsets -22 to +22. For example, 0 gives (-15*3)/2 =
            // -22 and 15 gives 22. The matrix is indexed by coordinates in the whole PNG, so the
            // pattern runs on unbroken across neighbouring cells of a sheet.
            int d = (BAYER[(y + r) & 3][(x + c) & 3] * 2 - 15) * 3 / 2;
            rr = std::clamp(rr + d, 0, 255);
            gg = std::clamp(gg + d, 0, 255);
            bb = std::clamp(bb + d, 0, 255);
          }
          // The nearest-colour cache is keyed on the dithered colour, so each of the 16 offsets of
          // a flat colour gets its own entry.
          uint32_t key = uint32_t(rr) << 16 | uint32_t(gg) << 8 | uint32_t(bb);
          auto it = nearest_.find(key);
          if (it == nearest_.end())
            it = nearest_.emplace(key, artNearestWorldColour(uint8_t(rr), uint8_t(gg), uint8_t(bb))).first;
          v = it->second;
        }
      }
      px[size_t(r) * size_t(w) + size_t(c)] = v;
      // The trimming box is the bounding box of nonzero values.
      if (v) {
        minX = std::min(minX, c);
        maxX = std::max(maxX, c);
        minY = std::min(minY, r);
        maxY = std::max(maxY, r);
      }
    }
  }
  // The cel's own anchor is discarded here; anchor (0, 1) puts the hot spot under the single
  // pixel's left edge.
  if (maxX < 0) {
    // A wholly transparent cel is kept as one transparent pixel at its anchor.
    out.w = out.h = 1;
    out.px.assign(1, 0);
    out.ax = 0;
    out.ay = 1;
    return true;
  }
  // Transparent borders are trimmed: they cost bytes and widen the pose's box for nothing.
  out.w = maxX - minX + 1;
  out.h = maxY - minY + 1;
  out.px.resize(size_t(out.w) * size_t(out.h));
  for (int r = 0; r < out.h; ++r)
    std::copy_n(px.begin() + std::ptrdiff_t(size_t(minY + r) * size_t(w) + size_t(minX)), out.w,
                out.px.begin() + std::ptrdiff_t(size_t(r) * size_t(out.w)));
  // Example: a 16 x 24 cel with anchor (8, 24) whose opaque pixels span columns 3 to 12 and rows 2
  // to 23 becomes a 10 x 22 cel with anchor (5, 22).
  out.ax = ax - minX;
  out.ay = ay - minY;
  return true;
}

// Results are cached by reference string. A sheet cell and a cel reached through different strings
// are converted separately and merged later by de-duplication.
std::optional<int> Builder::resolveCel(int line, const std::string& ref) {
  if (auto it = artIndex_.find(ref); it != artIndex_.end()) {
    if (it->second < 0) return std::nullopt;
    return it->second;
  }
  // Setting -1 before any work means every early return below leaves the failure cached.
  artIndex_[ref] = -1;  // a failed reference is reported once
  ArtCel cel;
  std::string sheetName;
  int col = 0, row = 0;
  if (splitSheetRef(ref, sheetName, col, row)) {
    const SheetDef* s = nullptr;
    for (const SheetDef& d : sheets_)
      if (d.name == sheetName) s = &d;
    if (!s) {
      error(line, "no sheet \"" + sheetName + "\"");
      return std::nullopt;
    }
    const PngImage* img = png(s->line, s->file);
    if (!img) return std::nullopt;
    // Example: with 16-pixel cells on a 64-pixel-wide sheet, column 3 fits because 4*16 = 64, but
    // column 4 is refused.
    if ((col + 1) * s->cw > img->width || (row + 1) * s->ch > img->height) {
      error(line, "cell (" + std::to_string(col) + "," + std::to_string(row) + ") lies outside sheet \"" + s->name +
                      "\" (" + std::to_string(img->width / s->cw) + " x " + std::to_string(img->height / s->ch) +
                      " cells)");
      result_ = IMGB_ERR_ART;
      return std::nullopt;
    }
    if (!convertCel(line, *img, col * s->cw, row * s->ch, s->cw, s->ch, s->hasAnchor, s->ax, s->ay, s->dither, cel))
      return std::nullopt;
  } else {
    const CelDef* d = nullptr;
    for (const CelDef& c : cels_)
      if (c.name == ref) d = &c;
    if (!d) {
      error(line, "no cel \"" + ref + "\"");
      return std::nullopt;
    }
    const PngImage* img = png(d->line, d->file);
    if (!img) return std::nullopt;
    int w = d->hasRect ? d->w : img->width;
    int h = d->hasRect ? d->h : img->height;
    // Conversion errors of a named cel point at its `cel` line, not at the entry that used it.
    if (!convertCel(d->line, *img, d->x, d->y, w, h, d->hasAnchor, d->ax, d->ay, d->dither, cel))
      return std::nullopt;
  }
  art_.push_back(std::move(cel));
  artName_.push_back(ref);
  artIndex_[ref] = int(art_.size() - 1);
  return int(art_.size() - 1);
}

// Parse errors return before `build`, so `build` never sees half-read definitions. After `build`,
// any error clears the block. `result_` says whether art or size caused it, and description errors
// are the default.
int Builder::run(std::string_view text) {
  parse(text);
  if (!out_.errors.empty()) return IMGB_ERR_DESCRIPTION;
  out_.name = imageName_;
  build();
  if (!out_.errors.empty()) {
    out_.block.clear();
    return result_ != IMGB_OK ? result_ : IMGB_ERR_DESCRIPTION;
  }
  return IMGB_OK;
}

void Builder::build() {
  // Cels named by `cel` lines come first, in their order, so that cel 0 (which the client draws
  // for an object without a pose) is the first one the description names; sheet cells follow in
  // the order poses use them.
  for (const CelDef& c : cels_) resolveCel(c.line, c.name);

  // Resolve every pose entry now, so that all art errors are reported together.
  struct ResolvedEntry {
    // Points into `poses_`, which is not changed after parsing, so the pointers stay valid through
    // `build`.
    const EntryDef* def;
    // -1 for slot entries, which have no art.
    int art;
  };
  std::vector<std::vector<ResolvedEntry>> poseEntries(poses_.size());
  for (size_t p = 0; p < poses_.size(); ++p) {
    // The entry count is written as a 16-bit word in the pose record.
    if (poses_[p].entries.size() > 0xFFFF) {
      error(poses_[p].line, "pose has more than 65535 entries");
      result_ = IMGB_ERR_TOO_LARGE;
    }
    for (const EntryDef& e : poses_[p].entries) {
      if (e.slot) {
        poseEntries[p].push_back({&e, -1});
      } else if (auto a = resolveCel(e.line, e.cel)) {
        poseEntries[p].push_back({&e, *a});
      }
    }
  }
  if (!out_.errors.empty()) return;

  // De-duplicate: frames that come out the same after trimming (a walk cycle's passing frames, a
  // gesture that shares a body) are stored once.
  std::map<std::tuple<int, int, std::vector<uint8_t>>, int> unique;
  std::vector<int> storedArt;  // stored cel -> first art cel
  for (size_t i = 0; i < art_.size(); ++i) {
    auto key = std::make_tuple(art_[i].w, art_[i].h, art_[i].px);
    auto [it, fresh] = unique.emplace(std::move(key), int(storedArt.size()));
    if (fresh) storedArt.push_back(int(i));
    art_[i].stored = it->second;
  }
  // Pose entries store cel numbers in 16 bits.
  if (storedArt.size() > 0xFFFF) {
    error(1, "more than 65535 cels");
    result_ = IMGB_ERR_TOO_LARGE;
    return;
  }

  // The colour map: image colour 0 is transparent, then the custom colours the art uses, then the
  // world colours it uses, in ascending order.
  std::array<bool, 256> used{};
  for (int s : storedArt)
    for (uint8_t v : art_[size_t(s)].px) used[v] = true;
  std::array<uint8_t, 256> toImage{};
  // Example: art using world colours 5 and 40 and custom slot 1 gets map [0, CUSTOM_BASE + 1, 5,
  // 40], so a pixel of 40 is stored as 3.
  out_.colorMap.assign(1, 0);
  for (int v = CUSTOM_BASE; v < CUSTOM_BASE + IMGB_CUSTOM_SLOTS; ++v)
    if (used[size_t(v)]) {
      toImage[size_t(v)] = uint8_t(out_.colorMap.size());
      out_.colorMap.push_back(uint8_t(v));
    }
  // Starts at 1 because value 0 is already image colour 0; `toImage[0]` stays 0.
  for (int v = 1; v < CUSTOM_BASE; ++v)
    if (used[size_t(v)]) {
      toImage[size_t(v)] = uint8_t(out_.colorMap.size());
      out_.colorMap.push_back(uint8_t(v));
    }

  for (int s : storedArt) {
    const ArtCel& a = art_[size_t(s)];
    BuiltCel c;
    c.name = artName_[size_t(s)];
    c.width = a.w;
    c.height = a.h;
    c.pixels.resize(a.px.size());
    for (size_t i = 0; i < a.px.size(); ++i) c.pixels[i] = toImage[a.px[i]];
    out_.cels.push_back(std::move(c));
  }

  // Names of each kind, for references.
  auto indexOf = [](const auto& defs, const std::string& name) -> int {
    for (size_t i = 0; i < defs.size(); ++i)
      if (defs[i].name == name) return int(i);
    return -1;
  };

  // Poses. Entries give the anchor's place relative to the hot spot (y up); the stored form wants
  // offsets within the pose's box and the hot spot as the box's origin, so the box is the union of
  // the drawn cels and everything is moved by its bottom-left corner.
  for (size_t p = 0; p < poses_.size(); ++p) {
    struct Placed {
      bool slot;
      int cel, left, bottom;
      uint16_t flags;
    };
    std::vector<Placed> placed;
    int minL = std::numeric_limits<int>::max(), minB = minL, maxR = std::numeric_limits<int>::min(), maxT = maxR;
    for (const ResolvedEntry& re : poseEntries[p]) {
      const EntryDef& e = *re.def;
      if (e.slot) {
        // Slot offsets are moved by the box corner like cels, but they do not widen the box.
        placed.push_back({true, e.slotNo, e.dx, e.dy, uint16_t(ENTRY_SLOT | e.slotNo)});
        continue;
      }
      const ArtCel& a = art_[size_t(re.art)];
      // Mirroring and flipping turn the cel about its anchor, so a mirrored pose stands where the
      // plain one does.
      int left = e.dx - (e.mirror ? a.w - a.ax : a.ax);
      int bottom = e.dy - (e.flip ? a.ay : a.h - a.ay);
      uint16_t flags = uint16_t((e.mirror ? ENTRY_MIRROR : 0) | (e.flip ? ENTRY_FLIP : 0));
      placed.push_back({false, a.stored, left, bottom, flags});
      minL = std::min(minL, left);
      minB = std::min(minB, bottom);
      maxR = std::max(maxR, left + a.w);
      maxT = std::max(maxT, bottom + a.h);
    }
    // A pose with no drawn cels, only slots or nothing, gets an empty box at the hot spot.
    if (maxR == std::numeric_limits<int>::min()) minL = minB = maxR = maxT = 0;
    BuiltPose bp;
    bp.name = poses_[p].name;
    bp.width = maxR - minL;
    bp.height = maxT - minB;
    bp.originX = -minL;
    bp.originY = -minB;
    // Width and height are written as unsigned 16-bit values; origins and entry offsets as signed
    // 16-bit values.
    bool fits = bp.width <= 0xFFFF && bp.height <= 0xFFFF && bp.originX >= -32768 && bp.originX <= 32767 &&
                bp.originY >= -32768 && bp.originY <= 32767;
    for (const Placed& pl : placed) {
      BuiltPoseEntry e;
      e.slot = pl.slot;
      e.cel = pl.cel;
      e.x = pl.left - minL;
      e.y = pl.bottom - minB;
      e.drawFlags = pl.flags;
      fits = fits && e.x >= -32768 && e.x <= 32767 && e.y >= -32768 && e.y <= 32767;
      bp.entries.push_back(e);
    }
    if (!fits) {
      error(poses_[p].line, "pose \"" + bp.name + "\" does not fit 16-bit offsets");
      result_ = IMGB_ERR_TOO_LARGE;
    }
    out_.poses.push_back(std::move(bp));
  }

  for (const ViewDef& v : views_) {
    std::array<int, 4> poses{};
    for (int f = 0; f < 4; ++f) {
      // An unknown pose is reported and left as -1; the error stops the build before anything is
      // written.
      poses[size_t(f)] = indexOf(poses_, v.poses[size_t(f)]);
      if (poses[size_t(f)] < 0) error(v.line, "no pose \"" + v.poses[size_t(f)] + "\"");
    }
    out_.views.push_back(v.name);
    out_.viewPoses.push_back(poses);
  }

  std::vector<std::vector<int>> stateViews;
  for (const StateDef& s : states_) {
    std::vector<int> views;
    for (const std::string& name : s.views) {
      int v = indexOf(views_, name);
      if (v < 0) error(s.line, "no view \"" + name + "\"");
      views.push_back(v);
    }
    stateViews.push_back(views);
    out_.states.push_back(s.name);
  }
  // The object record's graphic state is a signed 16-bit number with -1 meaning none.
  if (states_.size() > 0x7FFF) error(1, "more than 32767 graphic states");

  // Chores: steps expanded (`times`), graphic states resolved.
  struct Step {
    // Type, argument, then the four option words, each big-endian in the block.
    uint16_t w[6];
  };
  std::vector<std::vector<Step>> choreSteps;
  for (const ChoreDef& c : chores_) {
    std::vector<Step> steps;
    for (const StepDef& s : c.steps) {
      Step st{};
      st.w[0] = s.type;
      st.w[1] = uint16_t(s.arg);
      if (s.type == STEP_PLAY) {
        int g = indexOf(states_, s.state);
        long long numeric;
        // A `play` state that names no state may be a bare index from 0 to 65535. That index is
        // not checked against the number of states.
        if (g < 0 && parseInt(s.state, 0, 0xFFFF, numeric)) g = int(numeric);
        if (g < 0) error(s.line, "no graphic state \"" + s.state + "\"");
        st.w[1] = uint16_t(g);
      }
      // Casting through int16_t stores negative movements as their 16-bit two's complement.
      for (int o = 0; o < 4; ++o) st.w[2 + o] = uint16_t(int16_t(s.opt[o]));
      for (int t = 0; t < s.times; ++t) steps.push_back(st);
    }
    if (steps.empty()) error(c.line, "chore \"" + c.name + "\" has no steps");
    if (steps.size() > size_t(CHORE_STEPS_MAX)) error(c.line, "chore \"" + c.name + "\" has too many steps");
    // Checked against the expanded step count. Example: with 3 steps, `loop 1` continues at step 2
    // and is fine, but `loop 2` would continue past the end.
    for (const StepDef& s : c.steps)
      if (s.type == STEP_LOOP && size_t(s.arg) + 1 >= steps.size())
        error(s.line, "\"loop " + std::to_string(s.arg) + "\" continues at step " + std::to_string(s.arg + 1) +
                          ", past the chore's last step");
    // Only the end state is checked here; `endChore` is written as given.
    if (!c.endState.empty() && indexOf(choreStates_, c.endState) < 0)
      error(c.line, "no chore state \"" + c.endState + "\"");
    choreSteps.push_back(std::move(steps));
    out_.chores.push_back(c.name);
  }
  std::vector<std::vector<int>> links;
  for (const ChoreStateDef& s : choreStates_) {
    std::vector<int> l;
    for (const std::string& name : s.chores) {
      int c = indexOf(chores_, name);
      if (c < 0) error(s.line, "no chore \"" + name + "\"");
      l.push_back(c);
    }
    links.push_back(l);
    out_.choreStates.push_back(s.name);
  }
  // Any unresolved name stops here, before any coding or writing.
  if (!out_.errors.empty()) return;

  // Pixel data: each cel coded with the image's code table, or as plain rows when that is not
  // larger. Run-length rows are never chosen: they keep the plain rows' fixed stride, so they are
  // never smaller, and the client's pixel test counts their whole box as solid.
  std::vector<CelPicture> pictures;
  for (const BuiltCel& c : out_.cels)
    pictures.push_back(CelPicture{c.pixels.data(), c.width, c.height, ptrdiff_t(c.width)});
  CodecTable table;
  if (celBuildCodeTable(pictures, table) != CELENC_OK) {
    error(1, "no code table can be built for these cels");
    return;
  }
  std::vector<uint8_t> codeSection = codecPackSection(table);
  std::vector<std::vector<uint8_t>> celBytes;
  for (size_t i = 0; i < out_.cels.size(); ++i) {
    BuiltCel& c = out_.cels[i];
    // Plain rows are padded to multiples of 4 bytes: a width of 10 takes 12 bytes per row.
    const size_t stride = (size_t(c.width) + 3) & ~size_t(3);
    std::vector<uint8_t> bytes;
    // Coding is used only when it is strictly smaller than the padded rows; a coding failure also
    // falls back to plain rows.
    if (celEncode(table, pictures[i], bytes) == CELENC_OK && bytes.size() < stride * size_t(c.height)) {
      c.flags = CELFLG_8BIT | CELFLG_CODED;
    } else {
      c.flags = CELFLG_8BIT;
      bytes.assign(stride * size_t(c.height), 0);
      for (int r = 0; r < c.height; ++r)
        std::copy_n(c.pixels.begin() + std::ptrdiff_t(size_t(r) * size_t(c.width)), c.width,
                    bytes.begin() + std::ptrdiff_t(size_t(r) * stride));
    }
    c.storedBytes = uint32_t(bytes.size());
    celBytes.push_back(std::move(bytes));
  }

  // The block. Sections are padded to multiples of 4 so that cooking has nothing to realign.
  ByteWriter w;
  std::array<uint32_t, 10> offsets{};
  w.zeros(40);
  // Pads to a multiple of 4, then records where section `k` starts.
  auto section = [&](int k) {
    while (w.size() % 4) w.u8(0);
    offsets[size_t(k)] = uint32_t(w.size());
  };
  section(0);
  w.u16be(uint16_t(out_.colorMap.size()));
  w.bytes(out_.colorMap.data(), out_.colorMap.size());
  section(1);
  w.u16be(IMGB_CUSTOM_SLOTS);
  w.bytes(out_.defaultColors.data(), out_.defaultColors.size());
  section(2);
  for (uint32_t f : out_.slotFlags) w.u32be(f);
  section(3);
  w.bytes(codeSection.data(), codeSection.size());
  section(4);
  w.u32be(uint32_t(out_.cels.size()));
  for (size_t i = 0; i < out_.cels.size(); ++i) {
    const BuiltCel& c = out_.cels[i];
    // The record length counts the 8 header bytes (width, height, a zero word, flags) plus the
    // pixel bytes.
    w.u32be(uint32_t(8 + celBytes[i].size()));
    w.u16be(uint16_t(c.width));
    w.u16be(uint16_t(c.height));
    w.u16be(0);
    w.u16be(c.flags);
    w.bytes(celBytes[i].data(), celBytes[i].size());
  }
  section(5);
  w.u32be(uint32_t(out_.poses.size()));
  for (const BuiltPose& p : out_.poses) {
    w.u16be(uint16_t(p.entries.size()));
    w.u16be(uint16_t(p.width));
    w.u16be(uint16_t(p.height));
    w.u16be(0);
    w.u16be(uint16_t(int16_t(p.originX)));
    w.u16be(uint16_t(int16_t(p.originY)));
    w.u16be(0);
    for (const BuiltPoseEntry& e : p.entries) {
      // A slot entry writes cel 0; its slot number travels in the draw flags via `ENTRY_SLOT`.
      w.u16be(e.slot ? 0 : uint16_t(e.cel));
      w.u16be(uint16_t(int16_t(e.x)));
      w.u16be(uint16_t(int16_t(e.y)));
      w.u16be(e.drawFlags);
    }
  }
  section(6);
  w.u32be(uint32_t(out_.views.size()));
  for (size_t v = 0; v < out_.views.size(); ++v) {
    w.fixedString(out_.views[v], NAME_VIEW);
    for (int f = 0; f < 4; ++f) w.u16be(uint16_t(out_.viewPoses[v][size_t(f)]));
  }
  section(7);
  w.u32be(uint32_t(stateViews.size()));
  for (const auto& views : stateViews) {
    w.u16be(uint16_t(views.size()));
    for (int v : views) w.u16be(uint16_t(v));
  }
  section(8);
  w.u32be(uint32_t(chores_.size()));
  for (size_t c = 0; c < chores_.size(); ++c) {
    w.fixedString(chores_[c].name, NAME_CHORE);
    w.fixedString(chores_[c].endChore, NAME_CHORE);
    // The end state is a plain 8-byte field, not NUL-terminated when 8 characters long.
    std::string end = chores_[c].endState;
    end.resize(NAME_STATE, '\0');
    w.bytes(end.data(), NAME_STATE);
    // A 16-bit step count is safe because chores with more than `CHORE_STEPS_MAX` steps were
    // refused.
    w.u16be(uint16_t(choreSteps[c].size()));
    w.u16be(uint16_t(chores_[c].flags));
    for (const Step& s : choreSteps[c])
      for (uint16_t word : s.w) w.u16be(word);
  }
  section(9);
  w.u32be(uint32_t(choreStates_.size()));
  for (size_t s = 0; s < choreStates_.size(); ++s) {
    std::string name = choreStates_[s].name;
    name.resize(NAME_STATE, '\0');
    w.bytes(name.data(), NAME_STATE);
    // Each chore-state record is its 8-byte name, a zero word and a link count. Then, for each
    // chore, it holds that chore's end state, its name and its index, copied again from the chore.
    w.u16be(0);
    w.u16be(uint16_t(links[s].size()));
    for (int c : links[s]) {
      std::string end = chores_[size_t(c)].endState;
      end.resize(NAME_STATE, '\0');
      w.bytes(end.data(), NAME_STATE);
      w.fixedString(chores_[size_t(c)].name, NAME_CHORE);
      w.u16be(uint16_t(c));
    }
  }
  std::vector<uint8_t> block = w.take();
  // The size is checked before the offsets are patched in, so a refused block is simply dropped.
  if (block.size() > BLOCK_MAX) {
    error(1, "the image would take " + std::to_string(block.size()) + " bytes (at most " +
                 std::to_string(BLOCK_MAX) + ")");
    result_ = IMGB_ERR_TOO_LARGE;
    return;
  }
  // Offsets are written big-endian into the 40 bytes reserved at the start.
  for (int k = 0; k < 10; ++k) {
    uint32_t o = offsets[size_t(k)];
    block[size_t(4 * k)] = uint8_t(o >> 24);
    block[size_t(4 * k + 1)] = uint8_t(o >> 16);
    block[size_t(4 * k + 2)] = uint8_t(o >> 8);
    block[size_t(4 * k + 3)] = uint8_t(o);
  }
  out_.block = std::move(block);
}

}  // namespace

// Only the marker red and green with blue at or above `IMGB_CUSTOM_MARKER_B0` are markers; the
// slot is how far blue lies above that value.
int imageCustomSlotOfRgb(uint8_t r, uint8_t g, uint8_t b) {
  if (r != IMGB_CUSTOM_MARKER_R || g != IMGB_CUSTOM_MARKER_G || b < IMGB_CUSTOM_MARKER_B0) return -1;
  return b - IMGB_CUSTOM_MARKER_B0;
}

int buildImageFromText(std::string_view text, const std::string& shownName, const std::string& baseDir,
                       const ImageBuildOptions& options, BuiltImage& out) {
  // `out` is reset first, so errors and data from an earlier build never mix with this one.
  out = BuiltImage{};
  return Builder(shownName, baseDir, options, out).run(text);
}

int buildImageFromFile(const std::string& descriptionPath, const ImageBuildOptions& options, BuiltImage& out) {
  out = BuiltImage{};
  std::error_code ec;
  uintmax_t size = fs::file_size(descriptionPath, ec);
  std::ifstream in(descriptionPath, std::ios::binary);
  if (ec || !in || size > DESCRIPTION_MAX) {
    out.errors.push_back(descriptionPath + ":0: " +
                         (ec || !in ? std::string("cannot read the description") : std::string("description too large")));
    return IMGB_ERR_READ;
  }
  std::string text(size_t(size), '\0');
  in.read(text.data(), std::streamsize(size));
  if (!in) {
    out.errors.push_back(descriptionPath + ":0: cannot read the description");
    return IMGB_ERR_READ;
  }
  // Art paths are relative to the description's folder, or to "." when the path names no folder.
  std::string base = fs::path(descriptionPath).parent_path().string();
  if (base.empty()) base = ".";
  return buildImageFromText(text, descriptionPath, base, options, out);
}

}  // namespace mw
