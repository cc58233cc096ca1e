// The region: the object records of the current region, their drawing bands and containment, and
// the two notices of a region change.
//
// Object record. An object is the instance block its class's description unpacks from the
// contents vector (host order, no padding). Every class description begins with the same header,
// read and written here at fixed offsets:
//
//   0    u16      class number (20 region, 21 avatar, 24 treated like avatars at display set-up)
//   4    32 bytes name, NUL-terminated
//   36   u32      display state: a handle of the graphics module's table, filled by the client
//   40   u32      flag waiters: a handle into the region's own StructHeap (see below), or 0
//   44   u32      flags: bit 30 holds server messages back, bit 31 USER_WAIT_BIT, bits 0-15 state
//   48   u16      balloon colour
//   50   s16      graphic state
//   56   u32      display flags: bit 0 invisible, bit 2 background
//   60   u16      noid          62 u16 container noid (0: stands in the region)
//   64   s16      x (for a contained object its slot)   66 s16 y   68 s16 z
//   70   u16      facing        72 u16 view variant
//   76   36 bytes image name    112 u32 image name version   116 u16 image number
//   118  16 bytes custom colours
//   136  u16      chore step    138 u16 chore state   140 s16 slots in use
//   144  u16 each containment slots (as many as the class's slot count), 0xFFFF when empty
//
// The display and flag-waiter words are 32-bit handles (never pointers), so the block keeps its
// layout on every machine. Both are zeroed after unpacking: the server never fills them. A flag
// waiter list is a heap block of 8-byte records (u16 awaited bits, u16 0, u32 thread id).
//
// Object list. Three bands, in this order: foreground (from the head, by y), background (from the
// background marker, by z), invisible (from the invisible marker to the end, arrival order).
// Foreground and background are ordered from the highest key to the lowest, equal keys by noid from
// highest to lowest. A marker is "null" (the list's end) when its band is empty.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "script/script_host.h"
#include "wire/struct_heap.h"
#include "platform/desktop.h"

namespace mw {

class ClassTable;
class Cutesi;
class Dispatcher;
class Log;
class MessageLayer;
class ScriptHost;
struct Message;

constexpr uint32_t OBJ_CLASS = 0;
constexpr uint32_t OBJ_NAME = 4;
constexpr uint32_t OBJ_NAME_SIZE = 32;
constexpr uint32_t OBJ_DISPLAY = 36;
constexpr uint32_t OBJ_FLAG_WAITERS = 40;
constexpr uint32_t OBJ_FLAGS = 44;
constexpr uint32_t OBJ_BALLOON_COLOR = 48;
constexpr uint32_t OBJ_GRAPHIC_STATE = 50;
constexpr uint32_t OBJ_DISPLAY_FLAGS = 56;
constexpr uint32_t OBJ_NOID = 60;
constexpr uint32_t OBJ_CONTAINER = 62;
constexpr uint32_t OBJ_X = 64;
constexpr uint32_t OBJ_Y = 66;
constexpr uint32_t OBJ_Z = 68;
constexpr uint32_t OBJ_FACING = 70;
constexpr uint32_t OBJ_VIEW = 72;
constexpr uint32_t OBJ_IMAGE_NAME = 76;
constexpr uint32_t OBJ_IMAGE_NAME_SIZE = 36;
constexpr uint32_t OBJ_IMAGE_VERSION = 112;
constexpr uint32_t OBJ_IMAGE_NUMBER = 116;
constexpr uint32_t OBJ_CUSTOM_COLORS = 118;
constexpr uint32_t OBJ_CHORE_STEP = 136;
constexpr uint32_t OBJ_CHORE_STATE = 138;
constexpr uint32_t OBJ_SLOTS_IN_USE = 140;
constexpr uint32_t OBJ_CONTENTS = 144;

constexpr uint32_t OBJECT_FLAG_HOLD = 1u << 30;
constexpr uint32_t USER_WAIT_BIT = 1u << 31;
constexpr uint32_t DISPLAY_INVISIBLE = 0x1;
constexpr uint32_t DISPLAY_BACKGROUND = 0x4;
constexpr uint16_t CLASS_REGION = 20;
constexpr uint16_t CLASS_AVATAR = 21;
constexpr uint16_t CLASS_AVATAR_LIKE = 24;
constexpr uint16_t SLOT_EMPTY = 0xFFFF;
constexpr uint16_t BALLOON_COLOR_OBJECT = 33;
constexpr uint16_t MSG_INIT_OBJECT = 52;
constexpr uint32_t REGION_HEADER_SIZE = 112;
constexpr int PALETTE_NONE = -1;
constexpr int PALETTE_COUNT = 10;
constexpr int BALLOON_SYSTEM_TYPE = 4;

// One word balloon handed to the chat part, which picks its colours and shows it.

// One object list element: the instance and the description that unpacked it. The element owns
// the strings and array blocks its record names: they go with it, wherever it is dropped (a list
// of its own, an unpacked vector that is never entered). Not copyable for that reason.
struct RegionObject {
  RegionObject() = default;
  ~RegionObject();
  RegionObject(const RegionObject&) = delete;
  RegionObject& operator=(const RegionObject&) = delete;

  std::vector<uint8_t> block;
  const Cutesi* desc = nullptr;  // the class's instance description (the class table keeps it)
  StructHeap* heap = nullptr;    // where the record's strings and arrays live; null: none to free
  uint8_t slotCount = 0;         // the class's containment slots
  bool owned = true;
  uint64_t serial = 0;           // tells elements apart while scripts run between steps

  // Bounded host-order access: reads outside the block give 0, writes there do nothing.
  uint16_t u16(uint32_t at) const;
  uint32_t u32(uint32_t at) const;
  void setU16(uint32_t at, uint16_t v);
  void setU32(uint32_t at, uint32_t v);

  uint16_t classNumber() const { return u16(OBJ_CLASS); }
  std::string name() const;
  uint16_t noid() const { return u16(OBJ_NOID); }
  uint16_t container() const { return u16(OBJ_CONTAINER); }
  int16_t x() const { return int16_t(u16(OBJ_X)); }
  int16_t y() const { return int16_t(u16(OBJ_Y)); }
  int16_t z() const { return int16_t(u16(OBJ_Z)); }
  uint32_t flags() const { return u32(OBJ_FLAGS); }
  uint32_t displayFlags() const { return u32(OBJ_DISPLAY_FLAGS); }
  uint16_t imageNumber() const { return u16(OBJ_IMAGE_NUMBER); }
  bool isAvatar() const { return classNumber() == CLASS_AVATAR; }
  uint16_t slot(int index) const;
  void setSlot(int index, uint16_t noid);
};

using ObjectPtr = std::unique_ptr<RegionObject>;

// The banded object list.
class ObjectList {
 public:
  using Items = std::list<ObjectPtr>;
  using iterator = Items::iterator;

  ObjectList() = default;
  ObjectList(ObjectList&& o) noexcept { *this = std::move(o); }
  ObjectList& operator=(ObjectList&& o) noexcept;

  // Inserts into the element's band at its place (see the header comment).
  RegionObject* insert(ObjectPtr p);
  // Unlinks the element; a marker that named it moves to its successor (or becomes null when its
  // band is left empty). Null when the element is not on the list.
  ObjectPtr unlink(const RegionObject* o);
  RegionObject* find(uint16_t noid, bool* inBackground = nullptr) const;
  RegionObject* findSerial(uint64_t serial) const;

  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }
  const Items& items() const { return items_; }
  Items takeAll();
  // The first element of each band, or null when the band is empty.
  RegionObject* backgroundStart() const { return bg_ == items_.end() ? nullptr : bg_->get(); }
  RegionObject* invisibleStart() const { return inv_ == items_.end() ? nullptr : inv_->get(); }

 private:
  iterator sortedInsert(iterator from, iterator stop, ObjectPtr p, bool byZ);

  Items items_;
  iterator bg_ = items_.end();
  iterator inv_ = items_.end();
};

// The region-here-is notice's header (network order on the wire).
struct RegionHeader {
  std::string helper;
  std::string guide;
  std::string wizard;
  uint16_t avatarNoid = 0xFFFF;
  uint16_t userFlags = 0;
  uint16_t permLevel = 0;
  uint16_t paletteId = 0;
  uint32_t permFlags = 0;
  uint32_t contentsLength = 0;
  const uint8_t* contents = nullptr;
};

// Reads the header; false when the notice is shorter than the header or than the contents vector
// it announces.
bool readRegionHeader(const uint8_t* data, size_t size, RegionHeader& out);

class Region {
 public:
  using ObjectCallback = std::function<bool(RegionObject& object)>;

  Region(Log& log, Dispatcher& dispatcher, MessageLayer& messages, StructHeap& heap, ClassTable& classes);
  ~Region();
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;

  void setScriptHost(ScriptHost* host) { host_ = host; }

  // --- objects ---
  ObjectPtr unpackObject(const uint8_t* bytes, size_t size);
  // Appends every object of a contents vector; the number appended.
  size_t unpackContents(const uint8_t* bytes, size_t size, std::vector<ObjectPtr>& list);
  RegionObject* findObject(uint16_t noid, bool* inBackground = nullptr) const;
  ObjectList& objects() { return current_; }
  const ObjectList& objects() const { return current_; }
  ObjectList* previousObjects() { return previous_ ? &*previous_ : nullptr; }
  RegionObject* insertObject(ObjectList& list, ObjectPtr p);
  void resortObject(ObjectList& list, RegionObject* object);
  // Unlinks and frees the object; false when no object has that noid.
  bool removeObject(uint16_t noid);
  // ORs 16-bit state bits into the object's flags and wakes every flag waiter whose bits are now
  // all set.
  void setObjectFlags(RegionObject* object, uint16_t bits);
  void enumerateObjects(const ObjectCallback& callback, bool stopOnTrue);
  RegionObject* objectInSlot(const RegionObject* container, int slot) const;
  // Frees every object of the current and previous lists (shutdown).
  void clear();

  // --- flag waiters (the script host's waitBits) ---
  bool objectExists(uint16_t noid) const { return findObject(noid) != nullptr; }
  uint16_t objectFlags(uint16_t noid) const;
  void addFlagWaiter(uint16_t noid, uint16_t bits, uint32_t threadId);
  void removeFlagWaiters(uint32_t threadId);
  size_t flagWaiterCount(const RegionObject* object) const;

  // --- dispatch rules ---
  bool objectBusy(uint16_t noid) const;
  bool avatarWaiting() const;

  // --- the two notices; both release the message and return 1 ---
  int regionNewContents(Message* m);
  int regionHereIs(Message* m);

  // --- region-wide values ---
  int playerActor = -1;  // the user's avatar noid, -1 until the first region says
  uint16_t playerFlags = 0;
  uint16_t playerPermLevel = 0;
  uint32_t playerPermFlags = 0;
  int paletteIndex = PALETTE_NONE;
  std::string helperName;
  std::string guideName;
  std::string wizardName;
  // The byte offset of "horizon" in the region class's instances, looked up at the first change.
  std::optional<uint32_t> horizonOffset;
  // The one-shot mark of the scene editing tool: the next contents vector is not compressed.
  bool uncompressedOnce = false;
  bool avatarKnown() const { return playerActor >= 0; }
  // The user's avatar name, empty when it is not in the region.
  std::string avatarName() const;

  // --- seams (each may be empty) ---
  std::function<void()> regionChangeStarts;                 // the main window
  std::function<void(bool waiting)> setUserState;           // waiting / idle
  std::function<void()> leaveView;                          // stop the frame timer or fade out
  std::function<void()> stopFrameTimer;
  std::function<void()> enterView;                          // re-arm the frame timer (fade in)
  std::function<void()> killModalDialog;                    // a script-built modal dialog
  std::function<void()> refreshMainWindow;
  std::function<void()> refreshEspNames;                    // the user's flags changed
  // The user's avatar, flags or permissions were taken from a region header (linked variables).
  std::function<void()> playerValuesChanged;
  std::function<bool(int index)> paletteLoaded;             // palette table entry 0-9
  std::function<void(int index)> applyPalette;              // PALETTE_NONE: the default palette
  std::function<void(const std::string& helper, const std::string& guide, const std::string& wizard)> setGuideHelperText;
  std::function<void(RegionObject& object)> displaySetUp;
  std::function<void(RegionObject& object, bool keepImage)> displayRelease;
  std::function<void(RegionObject& object)> displayChanged;
  std::function<void(const Balloon& balloon)> balloon;
  std::function<void(const std::string& name)> addStranger;  // unless already a stranger or friend
  std::function<void()> drawFrameAndTimers;
  std::function<void()> playPendingSound;
  std::function<void()> refreshIndicators;
  // The display state's own slot table (16 entries): the noid in a slot, or -1 when there is no
  // such table. And whether the container's image marks a slot as a contents slot.
  std::function<int(const RegionObject& container, int slot)> displaySlotNoid;
  std::function<bool(const RegionObject& container, int slot)> imageContentsSlot;

 private:
  void freeObject(ObjectPtr p, bool keepImage);
  void freeList(ObjectList& list, const std::vector<uint16_t>* sharedImages);
  void lookUpHorizon();
  void enterObjects(std::vector<ObjectPtr>& entering);
  void runScript(const std::string& text);
  void releaseMessage(Message* m);

  Log& log_;
  Dispatcher& dispatcher_;
  MessageLayer& messages_;
  StructHeap& heap_;
  ClassTable& classes_;
  ScriptHost* host_ = nullptr;
  StructHeap waiters_;  // flag waiter lists; a heap of their own, apart from record strings
  ObjectList current_;
  std::optional<ObjectList> previous_;
  uint64_t nextSerial_ = 1;
  bool horizonLooked_ = false;
};

// The object side of the script host's engine hooks (`waitBits`): objects and their flag waiters
// live in the region. Pass it as the `inner` hooks of the reply hooks.
class RegionScriptHooks : public ScriptEngineHooks {
 public:
  explicit RegionScriptHooks(Region& region) : region_(region) {}
  bool objectExists(uint16_t noid) override { return region_.objectExists(noid); }
  uint16_t objectFlags(uint16_t noid) override { return region_.objectFlags(noid); }
  void addFlagWaiter(uint16_t noid, uint16_t bits, uint32_t threadId) override {
    region_.addFlagWaiter(noid, bits, threadId);
  }
  void removeFlagWaiters(uint32_t threadId) override { region_.removeFlagWaiters(threadId); }
  void pumpMessages() override {
    if (pump) pump();
  }
  std::function<void()> pump;  // pending window messages, stopping at mouse input

 private:
  Region& region_;
};

}  // namespace mw
