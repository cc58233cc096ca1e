// The class table: maps a world object's class number to its class record and methods, and calls
// a method as a script thread.
//
// Classes and methods are resources. Locking the cooked class resource (0x80010000 + class
// number) runs the cooking chain, whose last stage (registered here for type 0x01) turns the
// unpacked class definition into a ClassEntry: it gets every resource of the definition's list,
// makes a method entry for each method resource (type 5) and pins the description with which
// instances of the class are unpacked. The entry is the cooked data of the class handle, so the
// resource manager owns it; the table holds the handle locked while connected.
//
// Cooked class definition (the first 64 bytes of the record unpacked by the type-1 description;
// host order, as every unpacked record):
//
//   2   u8   number of containment slots of an instance
//   48  u16  number of entries in the resource list
//   56  u32  the resource list: a StructHeap handle (manager's heap) of 32-bit resource numbers
//   60  u32  resource id of the description of instances (type 0x0A or 0x04)
//
// Cooked method (a record unpacked by the type-5 description):
//
//   0   u32  message number (the method's key)
//   4   u16  not read
//   6   u16  size of the method
//   8   ...  the script text, NUL-terminated (or ending with the record)
//
// Scripts see messages and method entries only as tagged handles ("MSG", "MTH") whose values are
// numbers in this table's HandleTables, never addresses.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "world/handles.h"

namespace mw {

class Cutesi;
class Log;
class MessageLayer;
class ResourceManager;
class ScriptHost;
struct Message;
struct ResourceHandle;
struct ResourceTypeInfo;

constexpr uint32_t CLASS_RESOURCE_BASE = 0x80010000;
constexpr uint32_t CLASS_DEFINITION_SIZE = 64;
constexpr uint32_t CLASS_DEF_SLOT_COUNT = 2;
constexpr uint32_t CLASS_DEF_RESOURCE_COUNT = 48;
constexpr uint32_t CLASS_DEF_RESOURCE_LIST = 56;
constexpr uint32_t CLASS_DEF_INSTANCE_INFO = 60;
constexpr uint32_t METHOD_TEXT_OFFSET = 8;
constexpr uint32_t RESOURCE_TYPE_CLASS = 0x01;
constexpr uint32_t RESOURCE_TYPE_METHOD = 0x05;
// Message numbers after which the main window's indicators are refreshed.
constexpr uint16_t MSG_REFRESH_INDICATORS[] = {1203, 2000, 2352, 4103};
constexpr uint16_t MSG_MOVEMENT_OFF = 2400;
constexpr uint16_t MSG_MOVEMENT_ON = 2404;

// One method of a class.
struct MethodEntry {
  uint32_t messageNumber = 0;         // key: the first 32 bits of the cooked method
  uint16_t methodId = 0;              // low 16 bits of the method resource's id
  ResourceHandle* handle = nullptr;   // locked for the life of the entry
  const uint8_t* data = nullptr;      // the cooked record
  uint32_t size = 0;
  long tagNumber = 0;                 // the entry's number in the "MTH" table

  uint16_t methodSize() const;
  // The script text from offset 8 up to its NUL or the end of the record.
  std::string_view scriptText() const;
};

// One class, built by the class cooking stage.
struct ClassEntry {
  static constexpr uint32_t MAGIC = 0x434C5353;  // "CLSS": tells a class record from other data
  uint32_t magic = MAGIC;
  uint16_t classNumber = 0;
  ResourceHandle* classHandle = nullptr;
  uint32_t classVersion = 0;                 // the handle's second id word
  // The unpacked definition, at least 64 bytes; kept whole so that freeing it field by field
  // through its description reaches every string and array it holds.
  std::vector<uint8_t> definition;
  Cutesi* definitionInfo = nullptr;          // the type-1 description, locked
  const Cutesi* instanceInfo = nullptr;      // instances' description, locked (may be null)
  ResourceHandle* instanceInfoHandle = nullptr;
  uint32_t instanceInfoId = 0;
  std::vector<ResourceHandle*> resources;    // in the order of the definition's list
  std::vector<std::unique_ptr<MethodEntry>> methods;
  class ClassTable* table = nullptr;

  uint8_t slotCount() const { return definition.size() > CLASS_DEF_SLOT_COUNT ? definition[CLASS_DEF_SLOT_COUNT] : 0; }
  MethodEntry* method(uint32_t messageNumber) const;
};

class ClassTable {
 public:
  ClassTable(Log& log, MessageLayer& messages);
  ~ClassTable();
  ClassTable(const ClassTable&) = delete;
  ClassTable& operator=(const ClassTable&) = delete;

  // The store classes are loaded from; registers the class cooking stage for type 0x01 with it.
  // Passing null (or another store) first gives back every class of the old one.
  void setStore(ResourceManager* rm);
  ResourceManager* store() const { return rm_; }
  void setScriptHost(ScriptHost* host) { host_ = host; }
  ScriptHost* scriptHost() const { return host_; }

  // Gives back every class handle (the store's purge then frees the entries). Also called by
  // setStore and the destructor; must run before the store shuts down.
  void clear();

  ClassEntry* findClass(uint16_t classNumber);
  // A class that is not backed by the store, owned by the table until it is destroyed (tools and
  // fuzz targets). It has no methods; the description must outlive the table's use of it.
  ClassEntry* defineClass(uint16_t classNumber, const Cutesi* instanceInfo, uint8_t slotCount);
  MethodEntry* findMethod(uint16_t classNumber, uint32_t messageNumber);
  MethodEntry* findMethodForNoid(uint16_t noid, uint32_t messageNumber);
  // Runs "executeMethod ..." as a new script thread and releases the message; 1, or 0 (message
  // released too) when the method entry is null.
  int executeMethod(MethodEntry* method, Message* m, uint16_t noid, uint16_t messageNumber);
  // The object path of dispatch: the method of the addressed object's class, then the indicator
  // refresh for the message numbers that ask for it.
  int deliverToObject(uint16_t noid, uint16_t messageNumber, Message* m);
  void dumpClassTable();

  // The text executeMethod would run (for tests and the dispatch benchmark).
  std::string executeMethodText(uint16_t noid, long messageTag, long methodTag, uint16_t messageNumber) const;

  size_t size() const { return classes_.size(); }
  Log& log() const { return log_; }
  HandleTable<Message>& messageHandles() { return messageHandles_; }
  HandleTable<MethodEntry>& methodHandles() { return methodHandles_; }

  // The completion variable left by the last `command` script command; executeMethod forgets it.
  std::string completionVariable;
  // The last pointer position in the view.
  int pointerX = 0;
  int pointerY = 0;

  // --- seams ---
  // The class number of the object with that noid in the current region.
  std::function<std::optional<uint16_t>(uint16_t noid)> objectClass;
  // Whether the user's avatar is known (the indicators are refreshed only then).
  std::function<bool()> avatarKnown;
  // The exits, mood and orientation indicators of the main window.
  std::function<void()> refreshIndicators;
  // The toolbar's movement buttons (message 2400 disables, 2404 enables).
  std::function<void(bool enabled)> movementButtons;

  // Used by the cooking stage.
  ClassEntry* buildClass(std::vector<uint8_t> definition);
  void freeClass(ClassEntry* entry);
  void forgetEntry(ClassEntry* entry);

 private:
  void releaseMessage(Message* m);

  Log& log_;
  MessageLayer& messages_;
  ResourceManager* rm_ = nullptr;
  ScriptHost* host_ = nullptr;
  ResourceTypeInfo* typeInfo_ = nullptr;  // owned by the store once registered
  std::map<uint16_t, ClassEntry*> classes_;
  std::map<uint16_t, std::unique_ptr<ClassEntry>> defined_;
  HandleTable<Message> messageHandles_{TAG_MESSAGE};
  HandleTable<MethodEntry> methodHandles_{TAG_METHOD};
};

// The class cooking stage, for tests that build a chain by hand: the previous stage must give the
// unpacked definition (a CookedStruct); the output is the ClassEntry. The stage's context is a
// ResourceTypeInfo whose `user` is the ClassTable.
int classStageRead(int stage, struct CookChain* chain, void** ptr, uint32_t* length);

}  // namespace mw
