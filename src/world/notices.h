// The noid-0 notices: region changes, failure notices, pages and ESP, speech for the text
// interface, region warnings; everything else to the region object's method.
//
// Notice records (unpacked by the description of the notice's number; host order, strings are
// 4-byte StructHeap handles of the message layer's heap):
//
//   70   failure         0 u16 status; 4 text
//   110  page            0 u16 kind (0 page, other ESP); 2 u16 ignore test; 4 sender; 8 text
//   111  speech          0 u16 kind (0 from a user, other from the system); 4 sender; 8 text
//   115  text-interface acknowledgement   0 program name; 4 u32 code
//   116  text-interface data              0 program name; 4 sender; 8 u32 length; 12 data
//   146  region warning  the message data itself is the text
//
// A notice built by a script (MSG_STRUCT) is released without action, except 70, which accepts
// both forms. What shows on screen and the text interface are reached through seams.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "world/region.h"

namespace mw {

class ClassTable;
class Log;
class MessageLayer;
class ScriptHost;
struct Message;

constexpr uint16_t MSG_OBJECT_INIT_NOTICE = 52;
constexpr uint16_t MSG_REGION_NEW_CONTENTS = 100;
constexpr uint16_t MSG_REGION_NEW_CONTENTS_ALT = 145;
constexpr uint16_t MSG_REGION_HERE_IS = 101;
constexpr uint16_t MSG_PAGE_NOTICE = 110;
constexpr uint16_t MSG_SPEECH_NOTICE = 111;
constexpr uint16_t MSG_TEXT_ACK_NOTICE = 115;
constexpr uint16_t MSG_TEXT_DATA_NOTICE = 116;
constexpr uint16_t MSG_REGION_WARNING = 146;
constexpr uint32_t ESP_SOUND_BASE = 0x80030000;
constexpr int WARNING_OFFSET_START = 10;
constexpr int WARNING_OFFSET_STEP = 10;
constexpr int WARNING_OFFSET_MAX = 100;
constexpr size_t NOTICE_PROGRAM_TEXT_MAX = 110;

// A region warning window: placed at the main window's top-left corner shifted by (dx, dy).
struct RegionWarning {
  int dx = 0;
  int dy = 0;
  int width = 400;
  int height = 200;
  std::string text;
  std::string title;
};

class RegionNotices {
 public:
  RegionNotices(Log& log, MessageLayer& messages, Region& region, ClassTable& classes);
  RegionNotices(const RegionNotices&) = delete;
  RegionNotices& operator=(const RegionNotices&) = delete;

  void setScriptHost(ScriptHost* host) { host_ = host; }

  // The noid-0 handler of dispatch; 1 when the notice was handled (it is released either way).
  int regionNotice(uint16_t noid, uint16_t number, Message* m);

  // Whether the name is an element of the global Tcl array "Ignored".
  bool isIgnored(const std::string& name) const;

  // Page and ESP state. The recent ESP partners are the chat part's (addEspName).
  std::string lastPager;
  std::string lastEspSender;
  // The next region warning's offset.
  int warningOffset = WARNING_OFFSET_START;

  // --- seams (each may be empty) ---
  std::function<void(const Balloon& balloon)> balloon;
  // Adds a sender to the recent ESP partners (a page at the back, speech at the front); called
  // only while the user's avatar is known.
  std::function<void(const std::string& name, bool toFront)> addEspName;
  std::function<void()> refreshEspNameBox;
  // An ESP or page was shown (not one dropped as ignored, nor one handed to the notice program).
  std::function<void(const std::string& sender, const std::string& text, bool page)> messageShown;
  // True while the balloon of a page (not an ESP) is being shown.
  bool showingPage = false;
  std::function<bool()> espSoundsEnabled;
  std::function<int()> espSoundNumber;
  std::function<bool()> pageDialogsEnabled;
  std::function<void(uint32_t resourceId, int volume)> playSound;
  // Starts the notice program with the text as its one argument (never through a shell).
  std::function<void(const std::string& text)> startNoticeProgram;
  std::function<void()> beep;  // the system beep, 50 Hz for 1000 ms
  std::function<void(const RegionWarning& warning)> showWarning;
  std::function<void(const std::string& program, uint32_t code)> textInterfaceAck;
  std::function<void(const std::string& program, const std::string& sender, uint32_t length,
                     const std::vector<uint8_t>& data)>
      textInterfaceReceive;
  std::function<void()> refreshIndicators;

 private:
  struct Record;
  bool unpack(Message* m, uint16_t number, Record& out);
  int failureNotice(Message* m);
  int pageNotice(Message* m);
  int speechNotice(Message* m);
  int textAck(Message* m);
  int textData(Message* m);
  int regionWarning(Message* m);
  void runScript(const char* text);
  void notePartner(const std::string& name, bool toFront);
  void showBalloon(uint16_t noid, const std::string& name, const std::string& text, int type, bool system);
  int release(Message* m);

  Log& log_;
  MessageLayer& messages_;
  Region& region_;
  ClassTable& classes_;
  ScriptHost* host_ = nullptr;
};

}  // namespace mw
