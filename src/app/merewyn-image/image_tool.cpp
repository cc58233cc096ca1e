/*
 * Runs the info, render and topng subcommands of merewyn-image; imageToolMain dispatches on
 * argv[0]. info loads and cooks a stored image resource and prints its sections, cels, poses,
 * views, states and chores. render reads a JSON scene and draws cels or objects, in order, into
 * one 8-bit frame of IMAGE_TOOL_VIEW_WIDTH by IMAGE_TOOL_VIEW_HEIGHT. It then answers pixel and
 * hit probes against those draws and writes the raw frame, plus an optional PNG. topng turns such
 * a raw frame into a PNG, using the same default palette.
 */
#include "image_tool.h"

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "art/png_io.h"
#include "core/bytes.h"
#include "core/log.h"
#include "gfx/cel.h"
#include "gfx/draw.h"
#include "gfx/image.h"
#include "gfx/palette.h"
#include "json.h"

namespace mw {

namespace {

// This is the upper bound on a stored image file accepted by info and render, 16 MiB.
constexpr size_t MAX_IMAGE_FILE = 16u * 1024 * 1024;
// A raw frame holds one palette index per pixel with no row padding, so its size is width times
// height.
constexpr size_t RAW_FRAME_SIZE = size_t(IMAGE_TOOL_VIEW_WIDTH) * IMAGE_TOOL_VIEW_HEIGHT;

const char* const USAGE =
    "usage: merewyn-image info IMAGE\n"
    "       merewyn-image render SCENE.json --raw OUT [--png OUT.png]\n"
    "       merewyn-image topng RAW OUT.png\n"
    "       merewyn-image encode [--root DIR] [--quiet] DESCRIPTION OUT\n";

// Reads a whole file of at most `limit` bytes; false with a message otherwise.
bool readFile(const std::string& path, size_t limit, std::vector<uint8_t>* out, std::string* error) {
  // The size comes from seeking to the end, so a file over the limit is refused before any buffer
  // is allocated.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // A failed tellg returns -1, which the size < 0 test turns into the "too large" message.
  if (size < 0 || uint64_t(size) > limit) {
    *error = path + " is too large";
    return false;
  }
  in.seekg(0);
  out->resize(size_t(size));
  // An empty file skips the read and succeeds with an empty vector.
  if (size && !in.read(reinterpret_cast<char*>(out->data()), size)) {
    *error = "cannot read " + path;
    return false;
  }
  return true;
}

bool writeFile(const std::string& path, const uint8_t* data, size_t size, std::string* error) {
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  if (!o || !o.write(reinterpret_cast<const char*>(data), std::streamsize(size))) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

// Turns an imageCook result code into the text printed after the file name; any code not listed
// here gets the generic message.
const char* cookResultText(int r) {
  switch (r) {
    case IMAGE_NO_HANDLER: return "not an image resource (its first word is not 40)";
    case IMAGE_NO_MEMORY: return "out of memory";
    case IMAGE_MALFORMED: return "malformed image (a section or record lies outside the block)";
    default: return "cannot cook the image";
  }
}

// Reads the file under the MAX_IMAGE_FILE cap and cooks it into *out. On either failure, *error
// names the path.
bool loadImage(const std::string& path, ImageSetPtr* out, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!readFile(path, MAX_IMAGE_FILE, &bytes, error)) return false;
  const int r = imageCook(bytes.data(), bytes.size(), out, nullptr);
  if (r != IMAGE_OK) {
    *error = path + ": " + cookResultText(r);
    return false;
  }
  return true;
}

// CELFLG_CODED is tested first, so a cel that has both flags set is reported as coded.
const char* celForm(uint16_t flags) {
  if (flags & CELFLG_CODED) return "coded";
  if (flags & CELFLG_RLE) return "rle";
  return "raw";
}

// ---- info ----

int runInfo(const std::string& path, FILE* out, FILE* err) {
  ImageSetPtr image;
  std::string error;
  if (!loadImage(path, &image, &error)) {
    std::fprintf(err, "merewyn-image: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(out, "image %s: %u bytes\n", path.c_str(), image->storedSize);
  // The names are in section index order, one per IMAGE_SECTION_COUNT entry, and the loop below
  // indexes them by k.
  static const char* const names[IMAGE_SECTION_COUNT] = {"colour map", "default colours", "slot flags", "code table",
                                                         "cels",       "poses",           "views",      "graphic states",
                                                         "chores",     "chore states"};
  std::fprintf(out, "sections (stored offset -> offset after realignment):\n");
  for (int k = 0; k < IMAGE_SECTION_COUNT; ++k) {
    // A stored offset of zero marks a section as absent, so no realigned offset is printed for it.
    if (!image->storedOffsets[k]) {
      std::fprintf(out, "  %d %-15s absent\n", k, names[k]);
      continue;
    }
    std::fprintf(out, "  %d %-15s %u -> %u\n", k, names[k], image->storedOffsets[k], image->sectionOffsets[k]);
  }
  std::fprintf(out, "colour map: %d colours; default colours: %d\n", image->imageColors.count,
               image->defaultColorCount());
  std::fprintf(out, "slot flags:");
  for (int s = 0; s < 16; ++s) std::fprintf(out, " %u", image->slotFlag(s));
  std::fprintf(out, "\ncels: %u\n", image->celCount);
  for (uint32_t i = 0; i < image->celCount; ++i) {
    // The cel header is read directly: width at byte 0, height at byte 2, flags at byte 6.
    const uint8_t* h = image->at(image->storedCels[i]);
    const uint16_t flags = loadU16(h + 6);
    std::fprintf(out, "  cel %u %s %ux%u (%u pixel bytes)\n", i, celForm(flags), loadU16(h), loadU16(h + 2),
                 image->storedCelPixels[i]);
  }
  std::fprintf(out, "poses: %u\n", image->poseCount);
  for (uint32_t i = 0; i < image->poseCount; ++i) {
    Pose p;
    // A pose that imagePose cannot decode is skipped without any message, so fewer pose lines than
    // poseCount can appear.
    if (!imagePose(*image, i, &p)) continue;
    std::fprintf(out, "  pose %u %ux%u origin (%d,%d):", i, p.width, p.height, p.originX, p.originY);
    for (int e = 0; e < p.count; ++e) {
      const PoseEntry en = p.entry(e);
      // Each entry is printed as a slot, as a cel with an "m" suffix for DRAW_MIRROR and an "f"
      // suffix for DRAW_FLIP, or, for any other entry, as its raw flags.
      if (en.isSlot())
        std::fprintf(out, " slot%d@(%d,%d)", en.slot(), en.x, en.y);
      else if (en.isCel())
        std::fprintf(out, " cel%u@(%d,%d)%s%s", en.cel, en.x, en.y, (en.flags & DRAW_MIRROR) ? "m" : "",
                     (en.flags & DRAW_FLIP) ? "f" : "");
      else
        std::fprintf(out, " ignored(0x%04x)", en.flags);
    }
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "views: %u\n", image->viewCount);
  for (uint32_t i = 0; i < image->viewCount; ++i)
    std::fprintf(out, "  view %u poses %d %d %d %d\n", i, imageViewPose(*image, i, 0), imageViewPose(*image, i, 1),
                 imageViewPose(*image, i, 2), imageViewPose(*image, i, 3));
  std::fprintf(out, "graphic states: %u\n", image->stateCount);
  for (uint32_t i = 0; i < image->stateCount; ++i) {
    std::fprintf(out, "  state %u views", i);
    for (uint16_t v : imageStateViews(*image, i)) std::fprintf(out, " %u", v);
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "chores: %u\n", image->choreCount);
  for (uint32_t i = 0; i < image->choreCount; ++i) {
    Chore c;
    if (!imageChore(*image, i, &c)) continue;
    std::fprintf(out, "  chore %u \"%s\" end chore \"%s\" end state \"%s\" flags 0x%04x steps", i, c.name.c_str(),
                 c.endChoreName.c_str(), c.endState.c_str(), c.flags);
    for (const ChoreStep& s : c.steps)
      std::fprintf(out, " [%u %u %d %d %d %d]", s.type, s.arg, s.options[0], s.options[1], s.options[2], s.options[3]);
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "chore states: %u\n", image->choreStateCount);
  for (uint32_t i = 0; i < image->choreStateCount; ++i) {
    ChoreState cs;
    if (!imageChoreState(*image, i, &cs)) continue;
    std::fprintf(out, "  chore state %u \"%s\":", i, cs.name.c_str());
    for (const ChoreStateLink& l : cs.links)
      std::fprintf(out, " \"%s\"->\"%s\"(%u)", l.endState.c_str(), l.choreName.c_str(), l.chore);
    std::fprintf(out, "\n");
  }
  return 0;
}

// ---- render ----

class SceneError {
 public:
  // Keeps only the first error set. Later set calls are ignored, so the reported message names the
  // earliest problem while parsing carries on.
  bool failed() const { return !text_.empty(); }
  const std::string& text() const { return text_; }
  void set(const std::string& t) {
    if (text_.empty()) text_ = t;
  }

 private:
  std::string text_;
};

// An integer member of a scene object within [lo, hi]; `fallback` when absent.
long intField(const JsonValue& obj, const char* key, long fallback, long lo, long hi, const std::string& where,
              SceneError& e) {
  // An absent key returns the fallback silently. A non-integer or out-of-range value records an
  // error and also returns the fallback, so callers can keep reading.
  const JsonValue* v = obj.get(key);
  if (!v) return fallback;
  if (!v->isInteger() || v->number < double(lo) || v->number > double(hi)) {
    e.set(where + ": \"" + key + "\" must be an integer from " + std::to_string(lo) + " to " + std::to_string(hi));
    return fallback;
  }
  return long(v->number);
}

// For a missing key, "is missing" is recorded first and intField then returns 0. Because
// SceneError keeps the first message, that is the one shown.
long requiredInt(const JsonValue& obj, const char* key, long lo, long hi, const std::string& where, SceneError& e) {
  if (!obj.get(key)) e.set(where + ": \"" + key + "\" is missing");
  return intField(obj, key, 0, lo, hi, where, e);
}

// Up to CUSTOM_COLOR_COUNT entries are taken in order. A shorter array leaves the remaining
// entries zero, and a bad entry stops filling at that point.
std::array<uint8_t, CUSTOM_COLOR_COUNT> customField(const JsonValue& obj, const std::string& where, SceneError& e) {
  std::array<uint8_t, CUSTOM_COLOR_COUNT> c{};
  const JsonValue* v = obj.get("customColors");
  if (!v) return c;
  if (v->kind != JsonValue::Array || v->items.size() > CUSTOM_COLOR_COUNT) {
    e.set(where + ": \"customColors\" must be an array of at most 16 numbers");
    return c;
  }
  for (size_t i = 0; i < v->items.size(); ++i) {
    const JsonValue& n = v->items[i];
    if (!n.isInteger() || n.number < 0 || n.number > 255) {
      e.set(where + ": custom colours are numbers from 0 to 255");
      return c;
    }
    c[i] = uint8_t(n.number);
  }
  return c;
}

// Stores what the probes need after drawing: the image, cel and draw flags for pixel tests, and
// the object for hit tests. held owns the objects that object->held points at, so they live as
// long as draws_.
struct SceneDraw {
  ImageSet* image = nullptr;
  bool isObject = false;
  // A cel draw.
  uint32_t cel = 0;
  uint16_t drawFlags = 0;
  // An object draw and the objects it holds.
  std::unique_ptr<DrawableObject> object;
  std::vector<std::unique_ptr<DrawableObject>> held;
};

class Renderer {
 public:
  // The palette is built once, in Direct mode from the default world palette. The world map maps
  // colour indices into the frame, and the master palette is used to write the PNG.
  Renderer() : palette_(afBuildPalette(DisplayMode::Direct, defaultWorldPalette())) {}

  // Caches cooked images by path, so a path named by several draws is loaded only once. The
  // returned pointer stays valid while the Renderer lives because map entries are never removed.
  ImageSet* image(const std::string& path, SceneError& e) {
    auto it = images_.find(path);
    if (it != images_.end()) return it->second.get();
    ImageSetPtr img;
    std::string error;
    if (!loadImage(path, &img, &error)) {
      e.set(error);
      return nullptr;
    }
    ImageSet* raw = img.get();
    images_[path] = std::move(img);
    return raw;
  }

  bool setUp(const JsonValue& scene, SceneError& e) {
    frame_ = celNew(Rect{IMAGE_TOOL_VIEW_HEIGHT, 0, 0, IMAGE_TOOL_VIEW_WIDTH}, CELFLG_8BIT, true);
    if (!frame_) {
      e.set("out of memory");
      return false;
    }
    // background is a world colour index in 0..WORLD_COLOR_COUNT-1 and defaults to 0. Its
    // world-map entry fills every byte of the frame.
    const long background = intField(scene, "background", 0, 0, WORLD_COLOR_COUNT - 1, "scene", e);
    std::memset(frame_->cel->bits, palette_.worldMap.map[size_t(background)], RAW_FRAME_SIZE);
    Rect clip{IMAGE_TOOL_VIEW_HEIGHT, 0, 0, IMAGE_TOOL_VIEW_WIDTH};
    // The clip is optional and defaults to the whole frame. When "clip" is given, all four of its
    // members are required.
    if (const JsonValue* c = scene.get("clip")) {
      if (c->kind != JsonValue::Object) {
        e.set("scene: \"clip\" must be an object");
        return false;
      }
      clip.top = int16_t(requiredInt(*c, "top", -32768, 32767, "clip", e));
      clip.left = int16_t(requiredInt(*c, "left", -32768, 32767, "clip", e));
      clip.bottom = int16_t(requiredInt(*c, "bottom", -32768, 32767, "clip", e));
      clip.right = int16_t(requiredInt(*c, "right", -32768, 32767, "clip", e));
    }
    target_.dest = frame_.get();
    target_.clip = clip;
    target_.worldMap = &palette_.worldMap;
    target_.scratch = &scratch_;
    target_.log = &log_;
    // Returns false whenever an error has been recorded, including one recorded before setUp was
    // called.
    return !e.failed();
  }

  void fillObject(DrawableObject& o, const JsonValue& j, const std::string& where, SceneError& e) {
    o.graphicState = int16_t(intField(j, "graphicState", 0, -32768, 32767, where, e));
    o.facing = uint16_t(intField(j, "facing", 0, 0, 65535, where, e));
    o.variant = uint16_t(intField(j, "variant", 0, 0, 65535, where, e));
    o.customColors = customField(j, where, e);
    setDefaultColors(o);
  }

  // Draws immediately into the frame, so later draws cover earlier ones. With "object" it builds a
  // DrawableObject and its held objects and calls drawObject. Otherwise it draws the single cel
  // given by "cel" at x, y. The SceneDraw is appended only on success, which keeps indices aligned
  // with the scene because runRender stops at the first failure.
  bool addDraw(const JsonValue& d, size_t index, SceneError& e) {
    const std::string where = "draw " + std::to_string(index);
    if (d.kind != JsonValue::Object) {
      e.set(where + ": must be an object");
      return false;
    }
    const JsonValue* path = d.get("image");
    if (!path || path->kind != JsonValue::String) {
      e.set(where + ": \"image\" must name an image file");
      return false;
    }
    SceneDraw sd;
    sd.image = image(path->text, e);
    if (!sd.image) return false;
    if (const JsonValue* obj = d.get("object")) {
      if (obj->kind != JsonValue::Object) {
        e.set(where + ": \"object\" must be an object");
        return false;
      }
      sd.isObject = true;
      sd.object = std::make_unique<DrawableObject>();
      DrawableObject& o = *sd.object;
      o.image = sd.image;
      o.x = int16_t(intField(*obj, "x", 0, -32768, 32767, where, e));
      o.y = int16_t(intField(*obj, "y", 0, -32768, 32767, where, e));
      // slotInContainer ranges from -1 to 15 and defaults to -1.
      o.slotInContainer = int16_t(intField(*obj, "slotInContainer", -1, -1, 15, where, e));
      fillObject(o, *obj, where, e);
      if (const JsonValue* held = obj->get("held")) {
        if (held->kind != JsonValue::Array) {
          e.set(where + ": \"held\" must be an array");
          return false;
        }
        for (size_t h = 0; h < held->items.size(); ++h) {
          const JsonValue& hj = held->items[h];
          const std::string hw = where + " held " + std::to_string(h);
          const JsonValue* hp = hj.get("image");
          if (hj.kind != JsonValue::Object || !hp || hp->kind != JsonValue::String) {
            e.set(hw + ": must be an object with an \"image\"");
            return false;
          }
          // Each held entry must give a slot from 0 to OBJECT_SLOT_COUNT-1. A repeated slot
          // replaces the pointer in o.held, but the earlier object is still owned by sd.held.
          const long slot = requiredInt(hj, "slot", 0, OBJECT_SLOT_COUNT - 1, hw, e);
          auto q = std::make_unique<DrawableObject>();
          q->image = image(hp->text, e);
          if (!q->image) return false;
          fillObject(*q, hj, hw, e);
          o.held[size_t(slot)] = q.get();
          sd.held.push_back(std::move(q));
        }
      }
      // intField errors do not stop reading the fields, so the recorded state is checked here
      // before anything is drawn.
      if (e.failed()) return false;
      drawObject(o, target_);
    } else {
      sd.cel = uint32_t(requiredInt(d, "cel", 0, 0xFFFFFF, where, e));
      const int x = int(requiredInt(d, "x", -32768, 32767, where, e));
      const int y = int(requiredInt(d, "y", -32768, 32767, where, e));
      sd.drawFlags = uint16_t(intField(d, "drawFlags", 0, 0, 255, where, e));
      const auto custom = customField(d, where, e);
      if (e.failed()) return false;
      // An index beyond the image's cels yields null; the range check above bounds only the
      // value's size.
      const CelAccess* cel = imageGetCel(*sd.image, sd.cel);
      if (!cel) {
        e.set(where + ": the image has no cel " + std::to_string(sd.cel));
        return false;
      }
      // The colour map combines the image, the draw's custom colours and the world map. drawCel
      // receives it together with the draw flags.
      const DrawColorMap map = drawColorMap(*sd.image, custom, palette_.worldMap);
      drawCel(target_, sd.image, cel, map.data(), x, y, sd.drawFlags);
    }
    draws_.push_back(std::move(sd));
    return true;
  }

  // The probe's draw, of the kind it must be.
  SceneDraw* probeDraw(const JsonValue& p, bool object, const std::string& where, SceneError& e) {
    if (p.kind != JsonValue::Object) {
      e.set(where + ": must be an object");
      return nullptr;
    }
    // The valid range is 0 to draws_.size()-1. With three draws, that is 0..2. With no draws the
    // upper bound is -1, so every index is rejected.
    const long i = requiredInt(p, "draw", 0, long(draws_.size()) - 1, where, e);
    if (e.failed()) return nullptr;
    SceneDraw& d = draws_[size_t(i)];
    if (d.isObject != object) {
      e.set(where + ": draw " + std::to_string(i) + (object ? " is not an object draw" : " is not a cel draw"));
      return nullptr;
    }
    return &d;
  }

  // Produces the decimal result of celPixelClear for the point. It uses the same cel and drawFlags
  // the draw used, so a probe tests the pixels as they were drawn.
  std::string pixelTest(const JsonValue& p, size_t index, SceneError& e) {
    const std::string where = "pixel test " + std::to_string(index);
    SceneDraw* d = probeDraw(p, false, where, e);
    if (!d) return "";
    const int x = int(requiredInt(p, "x", -32768, 32767, where, e));
    const int y = int(requiredInt(p, "y", -32768, 32767, where, e));
    if (e.failed()) return "";
    const CelAccess* cel = imageGetCel(*d->image, d->cel);
    return std::to_string(celPixelClear(d->image, cel, &d->image->imageColors, celPoint(x, y), d->drawFlags));
  }

  // Produces JSON text: null when nothing is hit, "object" when the object itself is hit, and
  // "held:N" when the held object in slot N is hit.
  std::string hitTest(const JsonValue& p, size_t index, SceneError& e) {
    const std::string where = "hit test " + std::to_string(index);
    SceneDraw* d = probeDraw(p, true, where, e);
    if (!d) return "";
    const int x = int(requiredInt(p, "x", -32768, 32767, where, e));
    const int y = int(requiredInt(p, "y", -32768, 32767, where, e));
    if (e.failed()) return "";
    const ObjectHit hit = objectHitTest(*d->object, x, y);
    if (!hit.object) return "null";
    if (hit.slot < 0) return "\"object\"";
    return "\"held:" + std::to_string(hit.slot) + "\"";
  }

  // pixels() is valid only after setUp has created the frame.
  const uint8_t* pixels() const { return frame_->cel->bits; }
  const MasterPalette& master() const { return palette_.master; }

 private:
  DisplayPalette palette_;
  std::map<std::string, ImageSetPtr> images_;
  CelPtr frame_;
  CodecScratch scratch_;
  Log log_;
  DrawTarget target_;
  std::vector<SceneDraw> draws_;
};

// Converts palette indices to RGB through the master palette, with the row stride equal to the
// frame width, and then writes the PNG.
bool writePng(const std::string& path, const uint8_t* frame, const MasterPalette& master, std::string* error) {
  const auto rgb = frameToRgb(frame, IMAGE_TOOL_VIEW_WIDTH, IMAGE_TOOL_VIEW_HEIGHT, IMAGE_TOOL_VIEW_WIDTH, master);
  const int r = writePngRgb(path, IMAGE_TOOL_VIEW_WIDTH, IMAGE_TOOL_VIEW_HEIGHT, rgb.data());
  if (r != PNGIO_OK) {
    *error = path + ": " + pngResultText(r);
    return false;
  }
  return true;
}

// Takes one positional scene path plus --raw OUT, which is required, and --png OUT, which is
// optional. A second positional argument or any other dash argument gives the usage text and
// status 2.
int runRender(int argc, char** argv, FILE* out, FILE* err) {
  std::string scenePath, rawPath, pngPath;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--raw" && i + 1 < argc) {
      rawPath = argv[++i];
    } else if (a == "--png" && i + 1 < argc) {
      pngPath = argv[++i];
    } else if (scenePath.empty() && !a.empty() && a[0] != '-') {
      scenePath = a;
    } else {
      std::fputs(USAGE, err);
      return 2;
    }
  }
  if (scenePath.empty() || rawPath.empty()) {
    std::fputs(USAGE, err);
    return 2;
  }
  std::vector<uint8_t> text;
  std::string error;
  if (!readFile(scenePath, JSON_MAX_INPUT, &text, &error)) {
    std::fprintf(err, "merewyn-image: %s\n", error.c_str());
    return 1;
  }
  JsonValue scene;
  if (!parseJson(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), &scene, &error)) {
    std::fprintf(err, "merewyn-image: %s: %s\n", scenePath.c_str(), error.c_str());
    return 1;
  }
  SceneError e;
  // From here on, every step checks e.failed() and is skipped once an error exists. The first
  // message is reported once at the end.
  if (scene.kind != JsonValue::Object) e.set("the scene must be a JSON object");
  Renderer r;
  if (!e.failed()) r.setUp(scene, e);
  // A missing key acts as an empty array. A key of the wrong kind records an error and also yields
  // the empty array.
  auto arrayOf = [&](const char* key) -> const std::vector<JsonValue>* {
    static const std::vector<JsonValue> none;
    const JsonValue* v = scene.get(key);
    if (!v) return &none;
    if (v->kind != JsonValue::Array) {
      e.set(std::string("scene: \"") + key + "\" must be an array");
      return &none;
    }
    return &v->items;
  };
  const auto* draws = arrayOf("draws");
  for (size_t i = 0; i < draws->size() && !e.failed(); ++i) r.addDraw((*draws)[i], i, e);
  std::string pixelLine, hitLine;
  const auto* pixelTests = arrayOf("pixelTests");
  for (size_t i = 0; i < pixelTests->size() && !e.failed(); ++i) {
    const std::string v = r.pixelTest((*pixelTests)[i], i, e);
    // The results are joined with ", " to form the body of a JSON array; two pixel tests might
    // give "1, 0".
    pixelLine += (i ? ", " : "") + v;
  }
  const auto* hitTests = arrayOf("hitTests");
  for (size_t i = 0; i < hitTests->size() && !e.failed(); ++i) {
    const std::string v = r.hitTest((*hitTests)[i], i, e);
    hitLine += (i ? ", " : "") + v;
  }
  if (e.failed()) {
    std::fprintf(err, "merewyn-image: %s: %s\n", scenePath.c_str(), e.text().c_str());
    return 1;
  }
  // The raw frame is written first. The PNG is attempted only if a path was given and the raw
  // write succeeded.
  if (!writeFile(rawPath, r.pixels(), RAW_FRAME_SIZE, &error) ||
      (!pngPath.empty() && !writePng(pngPath, r.pixels(), r.master(), &error))) {
    std::fprintf(err, "merewyn-image: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(out, "rendered %zu draws into %s (%zu bytes)%s%s\n", draws->size(), rawPath.c_str(), RAW_FRAME_SIZE,
               pngPath.empty() ? "" : " and ", pngPath.c_str());
  std::fprintf(out, "{\"pixelTests\": [%s], \"hitTests\": [%s]}\n", pixelLine.c_str(), hitLine.c_str());
  return 0;
}

// ---- topng ----

int runToPng(const std::string& rawPath, const std::string& pngPath, FILE* out, FILE* err) {
  std::vector<uint8_t> raw;
  std::string error;
  // The limit is one byte over a frame. A file that is slightly too long is then rejected by the
  // exact size check below with a byte count, while larger files get "too large".
  if (!readFile(rawPath, RAW_FRAME_SIZE + 1, &raw, &error)) {
    std::fprintf(err, "merewyn-image: %s\n", error.c_str());
    return 1;
  }
  if (raw.size() != RAW_FRAME_SIZE) {
    std::fprintf(err, "merewyn-image: %s holds %zu bytes; a raw frame holds %zu\n", rawPath.c_str(), raw.size(),
                 RAW_FRAME_SIZE);
    return 1;
  }
  // This is the same palette build the Renderer uses, so the PNG shows the colours render would
  // have written.
  const DisplayPalette palette = afBuildPalette(DisplayMode::Direct, defaultWorldPalette());
  if (!writePng(pngPath, raw.data(), palette.master, &error)) {
    std::fprintf(err, "merewyn-image: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(out, "wrote %s\n", pngPath.c_str());
  return 0;
}

}  // namespace

// argv[0] is the subcommand. info requires exactly one argument and topng exactly two, while
// render checks its own arguments. Anything else gives the usage text and status 2.
int imageToolMain(int argc, char** argv, FILE* out, FILE* err) {
  if (argc < 1) {
    std::fputs(USAGE, err);
    return 2;
  }
  const std::string cmd = argv[0];
  if (cmd == "info" && argc == 2) return runInfo(argv[1], out, err);
  if (cmd == "render") return runRender(argc, argv, out, err);
  if (cmd == "topng" && argc == 3) return runToPng(argv[1], argv[2], out, err);
  std::fputs(USAGE, err);
  return 2;
}

}  // namespace mw
