// The user's preferences: the idle time-out, sound, how ESP and pages are announced, and the
// two small dialogs that change them ("Corvane Preferences" and "ESP Preference2").
//
// The six settings are integers in "User Preferences" of the client settings file, read with
// readPreference and written with writePreference (src/core/ini.h), so writing "SoundEnabled" as 0
// stops every playing sound at once.
//
// Both dialogs are built with the dialog builder; their OK and Cancel buttons carry the event
// codes below, which come back through the local message 0xF002 (Social::dialogEvent).
#pragma once

#include <cstdint>
#include <functional>

#include "core/ini.h"
#include "social/social_types.h"

namespace mw {

inline constexpr const char* PREF_ENABLE_IDLE_TIMEOUT = "EnableIdleTimeout";
inline constexpr const char* PREF_LENGTH_IDLE_TIMEOUT = "LengthIdleTimeout";
inline constexpr const char* PREF_SOUND_ENABLED = "SoundEnabled";
inline constexpr const char* PREF_ESP_SOUND_ENABLED = "ESPSoundEnabled";
inline constexpr const char* PREF_PAGE_DIALOG_ENABLED = "PageDialogEnabled";
inline constexpr const char* PREF_ESP_SOUND_NO = "ESPSoundNo";
// Desktop notifications of ESP and pages while the window is not active (1, the default, or 0).
inline constexpr const char* PREF_DESKTOP_NOTIFICATIONS = "DesktopNotifications";

constexpr int32_t PREF_DEFAULT_ENABLE_IDLE_TIMEOUT = 1;
constexpr int32_t PREF_DEFAULT_LENGTH_IDLE_TIMEOUT = 12;
constexpr int32_t PREF_DEFAULT_SOUND_ENABLED = 1;
constexpr int32_t PREF_DEFAULT_ESP_SOUND_ENABLED = 0;
constexpr int32_t PREF_DEFAULT_PAGE_DIALOG_ENABLED = 0;
constexpr int32_t PREF_DEFAULT_ESP_SOUND_NO = 74;

// The idle time-out's length in minutes; the dialog puts 12 back for anything outside.
constexpr uint32_t IDLE_MINUTES_MIN = 1;
constexpr uint32_t IDLE_MINUTES_MAX = 65535;

// Event codes of the dialogs' buttons.
constexpr uint16_t PREFS_EVENT_OK = 5;
constexpr uint16_t PREFS_EVENT_CANCEL = 6;
constexpr uint16_t ESP_PREFS_EVENT_OK = 18;
constexpr uint16_t ESP_PREFS_EVENT_CANCEL = 19;

// Control names of the "Corvane Preferences" dialog.
inline constexpr const char* PREFS_IDLE_GROUP = "idleGroup";
inline constexpr const char* PREFS_IDLE_ENABLED = "idleEnabled";
inline constexpr const char* PREFS_IDLE_MINUTES = "idleMinutes";
inline constexpr const char* PREFS_IDLE_LABEL = "idleLabel";
inline constexpr const char* PREFS_SOUND_GROUP = "soundGroup";
inline constexpr const char* PREFS_SOUND_ON = "soundOn";
inline constexpr const char* PREFS_SOUND_OFF = "soundOff";
inline constexpr const char* PREFS_ANIMATION_GROUP = "animationGroup";
inline constexpr const char* PREFS_ANIMATION_FASTER = "animationFaster";
inline constexpr const char* PREFS_ANIMATION_SMOOTHER = "animationSmoother";
inline constexpr const char* PREFS_OK = "ok";
inline constexpr const char* PREFS_CANCEL = "cancel";
// ... and of the "ESP Preference2" dialog.
inline constexpr const char* ESP_PREFS_SOUND_GROUP = "espSoundGroup";
inline constexpr const char* ESP_PREFS_SOUND_ON = "espSoundOn";
inline constexpr const char* ESP_PREFS_SOUND_NO = "espSoundNo";
inline constexpr const char* ESP_PREFS_SOUND_OFF = "espSoundOff";
inline constexpr const char* ESP_PREFS_PAGE_GROUP = "pageGroup";
inline constexpr const char* ESP_PREFS_PAGE_BALLOON = "pageBalloon";
inline constexpr const char* ESP_PREFS_PAGE_DIALOG = "pageDialog";

struct Preferences {
  bool idleEnabled = PREF_DEFAULT_ENABLE_IDLE_TIMEOUT != 0;
  uint32_t idleMinutes = PREF_DEFAULT_LENGTH_IDLE_TIMEOUT;
  bool soundEnabled = PREF_DEFAULT_SOUND_ENABLED != 0;
  bool espSoundEnabled = PREF_DEFAULT_ESP_SOUND_ENABLED != 0;
  bool pageDialogEnabled = PREF_DEFAULT_PAGE_DIALOG_ENABLED != 0;
  uint32_t espSoundNo = PREF_DEFAULT_ESP_SOUND_NO;
  bool operator==(const Preferences&) const = default;
};

// Reads the six settings. A stored idle length outside 1 to 65535 counts as the default 12, as
// the dialog would have it: a length of 0 would never count down.
Preferences prefs_load(const IniFile& ini);

// The "Corvane Preferences" dialog holding the current values. With frame skipping available the
// dialog is 110 units high and has the "Animation" group, with "F&aster" selected when frames may
// be skipped.
BuiltInDialog preferencesDialog(const Preferences& prefs, bool frameSkipAvailable, bool frameSkipOn);
// The "ESP Preference2" dialog holding the current values.
BuiltInDialog espPreferencesDialog(const Preferences& prefs);

// What the OK buttons change besides the settings file.
struct PreferenceSeams {
  StopAllSounds stopAllSounds;                                    // "SoundEnabled" written as 0
  std::function<void(bool enabled, uint32_t minutes)> idleApply;  // IdleTimeout::idle_apply
  std::function<void(bool skip)> setFrameSkip;                    // the user's animation choice
};

struct PrefsOutcome {
  bool keptOpen = false;              // the minutes were refused: "12" is in the field
  IniResult written = IniResult::Ok;  // the first failure writing the settings file
};

// The minutes field read as a number as the dialog does: leading blanks, digits; a minus sign
// makes any number out of range. Saturates far above 65535.
uint64_t readDialogNumber(std::string_view text);

// Result 5 of the "Corvane Preferences" dialog. Reads the check box ("1" is checked), the sound
// radio (anything but "0" is On) and, when the dialog has the animation group, passes the
// "F&aster" choice on at once. Minutes of 0 or above 65535 put "12" into the field and keep the
// dialog open; otherwise the dialog is closed, "LengthIdleTimeout", "SoundEnabled" and
// "EnableIdleTimeout" are written, in that order, and the idle time-out is applied.
PrefsOutcome preferencesOk(IniFile& ini, Preferences& prefs, const DialogAccess& dialog, bool withAnimation,
                           const PreferenceSeams& seams);
// Result 18 of the "ESP Preference2" dialog: the ESP sound is on unless its On radio reads "0",
// pages show in a dialog unless the Dialog radio reads "0", the sound number is the field read as
// a number; "ESPSoundEnabled", "PageDialogEnabled" and "ESPSoundNo" are written; the dialog closes.
PrefsOutcome espPreferencesOk(IniFile& ini, Preferences& prefs, const DialogAccess& dialog);

}  // namespace mw
