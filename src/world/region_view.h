// The region view: connects the region's objects and its display seams, and the frame pacing, to
// the renderer. Each object that enters the region gets a display state here (its image from the
// store or from the named-resource index); each frame the renderer reads the objects of a view
// through this RenderScene and gives back what chores and movement changed.
//
// The object record's display word (offset 36) holds a handle into this view's table of display
// states, never a pointer; 0 means none.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "gfx/display.h"
#include "gfx/render.h"
#include "input/view_keyboard.h"
#include "store/named_index.h"

namespace mw {

class Dispatcher;
class FramePacing;
class Log;
class Region;
class ResourceFiles;
class ResourceManager;
struct RegionObject;

// The image resource of an image number, and the number shown when an object's image is missing.
constexpr uint32_t REGION_IMAGE_STORED = 0x00020000;
constexpr uint32_t REGION_IMAGE_COOKED = 0x80020000;
constexpr uint16_t REGION_IMAGE_FALLBACK = 5;
// The resource channel's handler kind for named images.
constexpr uint32_t REGION_NAMED_HANDLER_KIND = 1;

// The named-index codec that cooks image bytes once, when the entry is read, so that every object
// showing a name shares one ImageSet.
class NamedImageCodec : public NamedCodec {
 public:
  std::shared_ptr<const NamedImage> decode(uint32_t kind, std::vector<uint8_t> bytes) const override;
};

// A named entry's cooked image. The ImageSet builds its cels on first use, so it stays writable
// behind the index's const handle.
class NamedCookedImage : public NamedImage {
 public:
  explicit NamedCookedImage(ImageSetPtr i) : image(std::move(i)) {}
  mutable ImageSetPtr image;
};

class RegionView : public RenderScene {
 public:
  struct Deps {
    Log* log = nullptr;
    Region* region = nullptr;
    Dispatcher* dispatcher = nullptr;
    FramePacing* pacing = nullptr;
    ResourceManager* store = nullptr;        // cooked images; null: numbered images are missing
    ResourceFiles* files = nullptr;          // the stored-image check; null: every image passes
    NamedIndexTable* named = nullptr;        // named images; null: names are not looked up
    std::function<std::string()> worldName;  // the index that named images are looked up in
    std::function<bool()> enableFadeOuts;    // the "EnableFadeOuts" preference
  };

  RegionView(Deps deps, Display& display, Renderer& renderer);
  ~RegionView() override;
  RegionView(const RegionView&) = delete;
  RegionView& operator=(const RegionView&) = delete;

  // Fills the region's display seams and the frame pacing's renderers.
  void wire();
  // World start: the main view's environment (slot 0, 512 × 288) shown in MAINWINDOW.
  bool startMainView();
  // Shutdown: the environments go.
  void releaseRenderer();
  // Gives back the images kept from the previous region for sharing; before the store shuts down.
  void releaseImages() { keptImages_.clear(); }

  // --- the region's seams ---
  void displaySetUp(RegionObject& object);
  // The image name an object asks for (empty for none).
  static std::string imageNameOf(const RegionObject& object);
  void displayRelease(RegionObject& object, bool keepImage);
  void displayChanged(RegionObject& object);
  void leaveView();       // renderSuspend(true)
  void stopFrameTimer();  // renderSuspend(false)
  void enterView();       // renderResume()
  void drawFrame();       // a frame of every shown view, now

  // --- queries ---
  DisplayState* stateOf(const RegionObject& object) const;
  RegionObject* objectOf(const DisplayState& state) const;
  // The object of the main view under a view point, or null.
  RegionObject* objectAtPoint(int x, int y);
  // The objects the main view shows, in drawing order: each noid with its drawn bounds in view
  // coordinates, clipped to the view. Objects without an image or outside the view are left out;
  // held objects are drawn as part of their holders and are not listed on their own.
  std::vector<ShownObject> shownObjects();
  size_t displayStateCount() const { return states_.size(); }

  // --- RenderScene ---
  void sceneObjects(uint16_t region, SceneLists& out) override;
  void objectUpdated(DisplayState& state, bool resort) override;
  bool regionMoves(uint16_t region) override;
  uint16_t horizon() override;

 private:
  struct Entry;
  void load(RegionObject& object, DisplayState& state, int depth);
  void findImage(RegionObject& object, DisplayState& state);
  void fadeTick();

  Deps d_;
  Display& display_;
  Renderer& renderer_;
  std::unordered_map<uint32_t, std::unique_ptr<Entry>> states_;
  uint32_t nextHandle_ = 1;
  std::unordered_set<uint32_t> checkedImages_;
  // Images of the previous region that the next one also shows, kept so that they are not read and
  // cooked again; let go once the new region has been entered.
  std::vector<std::unique_ptr<ImageHolder>> keptImages_;
};

}  // namespace mw
