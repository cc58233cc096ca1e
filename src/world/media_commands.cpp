/*
 * Implements the Tcl commands that play sound resources, fetch robot sayings, show enquiry texts
 * as balloons and build cel handles. Each command finds its MediaCommandContext from the client
 * data and reaches resources, the player and balloons only through its seams, so an empty seam
 * quietly does nothing. Resource numbers from scripts go through resourceOf before they are added
 * to a base. Sounds either play at once through playSoundNumber or wait in pending_ until
 * playPendingSound.
 */
#include "world/media_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "script/script_host.h"
#include "world/dialog_pictures.h"
#include "world/handles.h"

namespace mw {

namespace {

const char* const USAGE_ROBOT_SAYING = "usage: robotSaying saying";
// The command answers with the usage text of its old name.
const char* const USAGE_DISPLAY_ENQUIRIES = "usage: displayText <text#> <rent#> <rooms>";
const char* const USAGE_IMAGE_CEL = "usage: imageCel imageNumber cel";
const char* const PLAY_LOOP = "loop";
const char* const PLAY_PEND = "pend";
// The largest width or precision an enquiry text may ask for.
constexpr long ENQUIRY_FIELD_MAX = 64;

MediaCommandContext& contextOf(ClientData data) { return *OwnedCommands::ownerOf<MediaCommandContext>(data); }

int usageError(Tcl_Interp* interp, const char* text) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
  return TCL_ERROR;
}

// A resource number added to a base: numbers outside 0..0xFFFF would reach another type's
// resources, so they name none.
std::optional<uint32_t> resourceOf(uint32_t base, long number) {
  if (number < 0 || number > 0xFFFF) return std::nullopt;
  // Example: MEDIA_ROBOT_SAYING_BASE with 5 gives base + 5, while -1 or 0x10000 gives nothing.
  return base + uint32_t(number);
}

// `playSound ?first? ?sound? ?volume? ?loop-or-pend?`: always 0 with an empty result. The first
// argument is not used; what cannot be read as a number plays nothing.
int playSoundCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  MediaCommandContext& ctx = contextOf(data);
  Tcl_ResetResult(interp);
  // Checked here as well as in playSoundNumber because the pend path never reaches that check, so
  // a disabled sound is not kept for later either.
  if (ctx.soundEnabled && !ctx.soundEnabled()) return TCL_OK;
  int number = MEDIA_SOUND_FALLBACK, volume = 0;
  // A null interpreter keeps conversion errors out of the result.
  if (objc > 2 && Tcl_GetIntFromObj(nullptr, objv[2], &number) != TCL_OK) return TCL_OK;
  if (objc > 3 && Tcl_GetIntFromObj(nullptr, objv[3], &volume) != TCL_OK) return TCL_OK;
  if (objc > 4) {
    const char* how = Tcl_GetString(objv[4]);
    if (std::strcmp(how, PLAY_PEND) == 0) {
      ctx.pendSound(number, volume);
    } else if (std::strcmp(how, PLAY_LOOP) == 0) {
      ctx.playSoundNumber(number, volume, true);
    }
    // A fourth argument other than "loop" or "pend" plays nothing.
    return TCL_OK;
  }
  ctx.playSoundNumber(number, volume, false);
  return TCL_OK;
}

int robotSayingCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  MediaCommandContext& ctx = contextOf(data);
  if (objc != 2) return usageError(interp, USAGE_ROBOT_SAYING);
  long saying = 0;
  if (Tcl_GetLongFromObj(interp, objv[1], &saying) != TCL_OK) return TCL_ERROR;
  Tcl_ResetResult(interp);
  const std::optional<uint32_t> id = resourceOf(MEDIA_ROBOT_SAYING_BASE, saying);
  // An out-of-range or missing saying leaves the empty result from the reset above and still
  // succeeds.
  if (!id) return TCL_OK;
  if (std::optional<std::string> text = ctx.resourceText(*id))
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text->data(), int(text->size())));
  return TCL_OK;
}

// `imageCel imageNumber cel`: the "CEL" handle a graphic control shows that cel of the image with
// (whether it exists is seen when the picture is drawn).
int imageCelCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 3) return usageError(interp, USAGE_IMAGE_CEL);
  int number = 0, cel = 0;
  if (Tcl_GetIntFromObj(interp, objv[1], &number) != TCL_OK) return TCL_ERROR;
  if (Tcl_GetIntFromObj(interp, objv[2], &cel) != TCL_OK) return TCL_ERROR;
  // Both values must fit 16 bits to be packed by celHandleValue; out-of-range values answer with
  // the usage text.
  if (number < 0 || number > 0xFFFF || cel < 0 || cel > 0xFFFF) return usageError(interp, USAGE_IMAGE_CEL);
  const std::string handle = makeTaggedHandle(TAG_CEL, long(celHandleValue(uint16_t(number), uint16_t(cel))));
  Tcl_SetObjResult(interp, Tcl_NewStringObj(handle.data(), int(handle.size())));
  return TCL_OK;
}

// `displayEnquiries text# rent# rooms`: the enquiry text with the two numbers, as a system
// balloon of type 3.
int displayEnquiriesCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  MediaCommandContext& ctx = contextOf(data);
  if (objc != 4) return usageError(interp, USAGE_DISPLAY_ENQUIRIES);
  long textNumber = 0, rent = 0, rooms = 0;
  if (Tcl_GetLongFromObj(interp, objv[1], &textNumber) != TCL_OK) return TCL_ERROR;
  if (Tcl_GetLongFromObj(interp, objv[2], &rent) != TCL_OK) return TCL_ERROR;
  if (Tcl_GetLongFromObj(interp, objv[3], &rooms) != TCL_OK) return TCL_ERROR;
  Tcl_ResetResult(interp);
  const std::optional<uint32_t> id = resourceOf(MEDIA_ENQUIRY_TEXT_BASE, textNumber);
  if (!id) return TCL_OK;
  const std::optional<std::string> format = ctx.resourceText(*id);
  if (!format) return TCL_OK;
  Balloon b;
  b.noid = 0xFFFF;
  b.text = formatEnquiryText(*format, rent, rooms);
  b.type = MEDIA_ENQUIRY_BALLOON_TYPE;
  b.system = true;
  // Type 3 with system set is what historyKindOfBalloon and ChatHistoryRecorder::balloon keep as a
  // System entry without a speaker, if the balloon reaches them.
  if (ctx.balloon) ctx.balloon(b);
  return TCL_OK;
}

}  // namespace

bool MediaCommandContext::playSoundNumber(int number, int volume, bool repeat) {
  if (!sound || !readResource) return false;
  if (soundEnabled && !soundEnabled()) return false;
  std::string bytes;
  std::optional<uint32_t> id = resourceOf(MEDIA_SOUND_BASE, number);
  // A number that is out of range or unreadable falls back to MEDIA_SOUND_FALLBACK, and id is
  // replaced so the clip names the sound actually played. If the fallback is missing too, nothing
  // plays.
  if (!id || !readResource(*id, &bytes)) {
    id = MEDIA_SOUND_BASE + uint32_t(MEDIA_SOUND_FALLBACK);
    if (!readResource(*id, &bytes)) return false;
  }
  return playSoundResource(*sound, *id, bytes, volume, repeat);
}

bool playSoundResource(SoundOutput& sound, uint32_t id, const std::string& bytes, int volume, bool repeat) {
  // Exactly MEDIA_SOUND_DATA_OFFSET bytes passes this check, giving an empty sample buffer.
  if (bytes.size() < MEDIA_SOUND_DATA_OFFSET) return false;
  SoundClip clip;
  clip.resourceId = id;
  clip.samples.assign(bytes.begin() + MEDIA_SOUND_DATA_OFFSET, bytes.end());
  clip.volume = volume;
  clip.repeat = repeat;
  return sound.play(std::move(clip));
}

void MediaCommandContext::playPendingSound() {
  if (!pending_) return;
  const PendingSound s = *pending_;
  // Cleared before playing, so a kept sound is tried once even when it cannot be played.
  pending_.reset();
  playSoundNumber(s.number, s.volume, false);
}

std::optional<std::string> MediaCommandContext::resourceText(uint32_t resourceId) const {
  std::string bytes;
  if (!readResource || !readResource(resourceId, &bytes)) return std::nullopt;
  const size_t nul = bytes.find('\0');
  // Without a NUL the whole resource is the text.
  if (nul != std::string::npos) bytes.resize(nul);
  return bytes;
}

std::string formatEnquiryText(std::string_view format, long first, long second) {
  const long numbers[2] = {first, second};
  int used = 0;
  std::string out;
  size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out.push_back('%');
      i += 2;
      continue;
    }
    // %[flags][width][.precision][length]conversion, rebuilt from what was read so that only
    // bounded numbers and a long argument ever reach the formatter.
    size_t j = i + 1;
    std::string flags;
    while (j < format.size() && std::strchr("-+ 0#", format[j]) && flags.size() < 5) flags.push_back(format[j++]);
    auto number = [&](long& value) {
      bool any = false;
      while (j < format.size() && format[j] >= '0' && format[j] <= '9') {
        // Each digit is folded in and capped at ENQUIRY_FIELD_MAX, so "%999d" asks for width 64:
        // 9, then min(99, 64), then min(649, 64).
        value = std::min(value * 10 + (format[j] - '0'), ENQUIRY_FIELD_MAX);
        ++j;
        any = true;
      }
      return any;
    };
    long width = 0, precision = 0;
    const bool hasWidth = number(width);
    bool hasPrecision = false;
    if (j < format.size() && format[j] == '.') {
      ++j;
      // A dot with no digits still counts as precision 0, as printf reads it.
      number(precision);
      hasPrecision = true;
    }
    while (j < format.size() && (format[j] == 'l' || format[j] == 'h')) ++j;
    const char conversion = j < format.size() ? format[j] : '\0';
    if (!conversion || !std::strchr("diuxXo", conversion)) {
      // Not a conversion this text may use: copied as it stands.
      out.append(format.substr(i, j - i));
      i = j;
      continue;
    }
    std::string directive = "%" + flags;
    if (hasWidth) directive += std::to_string(width);
    if (hasPrecision) directive += "." + std::to_string(precision);
    directive += 'l';
    directive += conversion;
    // The third and later conversions get 0. Example: "%d rent, %03x rooms" with 1200 and 10
    // becomes "1200 rent, 00a rooms".
    const long value = used < 2 ? numbers[used] : 0;
    ++used;
    char text[ENQUIRY_FIELD_MAX * 2 + 32];
    int n = 0;
    if (conversion == 'd' || conversion == 'i') {
      n = std::snprintf(text, sizeof text, directive.c_str(), value);
    } else {
      n = std::snprintf(text, sizeof text, directive.c_str(), static_cast<unsigned long>(value));
    }
    // snprintf returns the length it wanted; the append takes no more than the buffer held.
    if (n > 0) out.append(text, std::min(size_t(n), sizeof text - 1));
    i = j + 1;
  }
  return out;
}

void registerMediaCommands(ScriptHost& host, MediaCommandContext& ctx) {
  Tcl_Interp* interp = host.masterInterp();
  // contextOf turns &ctx back into the context on each call.
  ctx.commands_.add(interp, "playSound", playSoundCmd, nullptr, &ctx);
  ctx.commands_.add(interp, "robotSaying", robotSayingCmd, nullptr, &ctx);
  ctx.commands_.add(interp, "displayEnquiries", displayEnquiriesCmd, nullptr, &ctx);
  ctx.commands_.add(interp, "imageCel", imageCelCmd, nullptr, &ctx);
}

}  // namespace mw
