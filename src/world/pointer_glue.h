// The view's pointer input joined to the world: the desktop's view input becomes client-local
// messages 0xF001, 0xF004 and 0xF005 on the local queue; their delivery drives the pointer engine,
// which finds objects with the region view's hit test, asks the scripts "canDrag", starts
// "pointAt" and reports "dragTo"; and every change of the block-state word chooses the pointer
// shape shown over the view. The view's keyboard focus on objects is kept here too: it cycles
// through what the region view shows, and its clicks are the same local messages as the pointer's.
//
// The engine side of the pointer input (input/pointer.h) has its own names for the block bits, so
// this header stays free of it and of the dispatcher: the client hands the dispatcher over as
// plain functions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace mw {

class BlockPointer;
class ClassTable;
class Desktop;
class LocalMessages;
class Log;
class ObjectFocus;
class PointerEngine;
class Region;
class RegionView;
class ScriptHost;
struct Message;

class PointerGlue {
 public:
  struct Deps {
    Log* log = nullptr;
    Desktop* desktop = nullptr;
    Region* region = nullptr;
    RegionView* view = nullptr;
    // The script host, once the world has started it; null before.
    std::function<ScriptHost*()> scriptHost;
    ClassTable* classes = nullptr;  // keeps the last pointer position for method calls
    LocalMessages* local = nullptr;
    // Appends a message to the local queue (which takes it).
    std::function<void(Message*)> postLocal;
    // Removes and releases every message of that number still waiting in the local queue.
    std::function<void(uint16_t number)> dropWaitingLocal;
    // The block-state word now.
    std::function<uint16_t()> blockState;
  };

  explicit PointerGlue(Deps deps);
  ~PointerGlue();
  PointerGlue(const PointerGlue&) = delete;
  PointerGlue& operator=(const PointerGlue&) = delete;

  // Fills the local messages' pointer seams and gives the desktop its view input.
  void wire();
  // Takes the view input back from the desktop (before the client goes).
  void unwire();

  // The dispatcher's block-state word changed: the pointer shape follows it.
  void blockStateChanged(uint16_t bits);
  // The region is going away, and the dragged object with it (and the keyboard's object focus).
  void cancelDrag();
  bool dragging() const;

  PointerEngine& engine() { return *engine_; }
  ObjectFocus& objectFocus() { return *focus_; }

 private:
  void postFromView(uint16_t number, const uint16_t* words, int count, bool replaceWaitingMove);

  Deps d_;
  std::unique_ptr<PointerEngine> engine_;
  std::unique_ptr<BlockPointer> block_;
  std::unique_ptr<ObjectFocus> focus_;
};

}  // namespace mw
