/*
 * Loads the six preferences, builds the two preference dialogs from them, and applies the dialogs'
 * OK buttons. The builders turn a Preferences value into the controls' checked states and field
 * text. preferencesOk and espPreferencesOk read the controls back as strings through DialogAccess,
 * update the caller's Preferences, write the settings with writePreference and keep the first
 * failure through note. preferencesOk checks the minutes before it closes the dialog or writes
 * anything.
 */
#include "social/preferences.h"

#include <string>

#include "core/text.h"

namespace mw {

namespace {

constexpr int16_t PREFS_WIDTH = 190;
constexpr int16_t PREFS_HEIGHT = 75;
// The extra height leaves room for the Animation group, placed at y 72 and 27 high.
constexpr int16_t PREFS_HEIGHT_WITH_ANIMATION = 110;

// Keeps the first failure of a series of writes.
void note(PrefsOutcome& out, IniResult rc) {
  // Once a write has failed, later results, good or bad, do not replace it.
  if (out.written == IniResult::Ok) out.written = rc;
}

}  // namespace

Preferences prefs_load(const IniFile& ini) {
  Preferences p;
  p.idleEnabled = readPreference(ini, PREF_ENABLE_IDLE_TIMEOUT, PREF_DEFAULT_ENABLE_IDLE_TIMEOUT) != 0;
  int32_t minutes = readPreference(ini, PREF_LENGTH_IDLE_TIMEOUT, PREF_DEFAULT_LENGTH_IDLE_TIMEOUT);
  // A stored 0, a negative value or a value above 65535 becomes 12.
  p.idleMinutes = minutes >= int32_t(IDLE_MINUTES_MIN) && minutes <= int32_t(IDLE_MINUTES_MAX)
                      ? static_cast<uint32_t>(minutes)
                      : uint32_t(PREF_DEFAULT_LENGTH_IDLE_TIMEOUT);
  p.soundEnabled = readPreference(ini, PREF_SOUND_ENABLED, PREF_DEFAULT_SOUND_ENABLED) != 0;
  p.espSoundEnabled = readPreference(ini, PREF_ESP_SOUND_ENABLED, PREF_DEFAULT_ESP_SOUND_ENABLED) != 0;
  p.pageDialogEnabled = readPreference(ini, PREF_PAGE_DIALOG_ENABLED, PREF_DEFAULT_PAGE_DIALOG_ENABLED) != 0;
  p.espSoundNo = static_cast<uint32_t>(readPreference(ini, PREF_ESP_SOUND_NO, PREF_DEFAULT_ESP_SOUND_NO));
  return p;
}

BuiltInDialog preferencesDialog(const Preferences& prefs, bool frameSkipAvailable, bool frameSkipOn) {
  BuiltInDialog d = builtInDialog("Corvane Preferences", PREFS_WIDTH,
                                  frameSkipAvailable ? PREFS_HEIGHT_WITH_ANIMATION : PREFS_HEIGHT);
  appendControl(d, CTRL_GROUP_BOX, PREFS_IDLE_GROUP, 5, 5, 115, 30, "&Idle Timeout");
  // appendControl returns the new control, so its checked state is set in the same statement.
  appendControl(d, CTRL_CHECK_BOX, PREFS_IDLE_ENABLED, 10, 17, 40, 10, "&Enabled").checked =
      prefs.idleEnabled;
  appendControl(d, CTRL_LINE_EDIT, PREFS_IDLE_MINUTES, 58, 16, 25, 13, std::to_string(prefs.idleMinutes));
  appendControl(d, CTRL_STATIC_TEXT, PREFS_IDLE_LABEL, 88, 17, 30, 10, "&minutes");
  appendControl(d, CTRL_GROUP_BOX, PREFS_SOUND_GROUP, 5, 40, 115, 27, "Sound");
  appendControl(d, CTRL_RADIO_BUTTON, PREFS_SOUND_ON, 10, 52, 39, 10, "&On").checked = prefs.soundEnabled;
  // The two radios get opposite states, so exactly one starts checked.
  appendControl(d, CTRL_RADIO_BUTTON, PREFS_SOUND_OFF, 54, 52, 39, 10, "O&ff").checked = !prefs.soundEnabled;
  if (frameSkipAvailable) {
    appendControl(d, CTRL_GROUP_BOX, PREFS_ANIMATION_GROUP, 5, 72, 115, 27, "Animation");
    appendControl(d, CTRL_RADIO_BUTTON, PREFS_ANIMATION_FASTER, 10, 84, 39, 10, "F&aster").checked =
        frameSkipOn;
    appendControl(d, CTRL_RADIO_BUTTON, PREFS_ANIMATION_SMOOTHER, 54, 84, 51, 10, "&Smoother").checked =
        !frameSkipOn;
  }
  // Only OK and Cancel carry event codes.
  appendControl(d, CTRL_BUTTON, PREFS_OK, 145, 5, 40, 14, "OK", PREFS_EVENT_OK);
  appendControl(d, CTRL_BUTTON, PREFS_CANCEL, 145, 24, 40, 14, "Cancel", PREFS_EVENT_CANCEL);
  return d;
}

BuiltInDialog espPreferencesDialog(const Preferences& prefs) {
  // This dialog is always 75 units high.
  BuiltInDialog d = builtInDialog("ESP Preference2", PREFS_WIDTH, PREFS_HEIGHT);
  appendControl(d, CTRL_BUTTON, PREFS_OK, 145, 31, 40, 14, "OK", ESP_PREFS_EVENT_OK);
  appendControl(d, CTRL_BUTTON, PREFS_CANCEL, 145, 50, 40, 14, "Cancel", ESP_PREFS_EVENT_CANCEL);
  appendControl(d, CTRL_GROUP_BOX, ESP_PREFS_SOUND_GROUP, 5, 5, 128, 27, "ESP Sound");
  appendControl(d, CTRL_RADIO_BUTTON, ESP_PREFS_SOUND_ON, 10, 17, 39, 10, "&On").checked =
      prefs.espSoundEnabled;
  appendControl(d, CTRL_LINE_EDIT, ESP_PREFS_SOUND_NO, 54, 16, 25, 13, std::to_string(prefs.espSoundNo));
  appendControl(d, CTRL_RADIO_BUTTON, ESP_PREFS_SOUND_OFF, 89, 17, 39, 10, "O&ff").checked =
      !prefs.espSoundEnabled;
  appendControl(d, CTRL_GROUP_BOX, ESP_PREFS_PAGE_GROUP, 5, 37, 115, 27, "PAGE Display");
  // Balloon is checked when pages are not shown in a dialog.
  appendControl(d, CTRL_RADIO_BUTTON, ESP_PREFS_PAGE_BALLOON, 10, 49, 39, 10, "&Balloon").checked =
      !prefs.pageDialogEnabled;
  appendControl(d, CTRL_RADIO_BUTTON, ESP_PREFS_PAGE_DIALOG, 54, 49, 64, 10, "&Dialog").checked =
      prefs.pageDialogEnabled;
  return d;
}

uint64_t readDialogNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  // One sign is consumed, so "+12" reads 12.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t value = 0;
  bool digits = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    digits = true;
    // Anything past 32 bits is out of range anyway; stop growing there.
    if (value <= 0xFFFFFFFFull) value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  // An unsigned reading of a negative number wraps far beyond any limit.
  if (negative && digits && value != 0) return UINT64_MAX;
  // A field with no digits reads 0, which is below the minimum and so refused. "-0" reads 0, while
  // a lone "-" also reads 0.
  return value;
}

PrefsOutcome preferencesOk(IniFile& ini, Preferences& prefs, const DialogAccess& dialog, bool withAnimation,
                           const PreferenceSeams& seams) {
  PrefsOutcome out;
  // The check box counts only on "1", but the sound radio counts as On for anything but "0".
  bool enabled = dialog.getValue(PREFS_IDLE_ENABLED) == "1";
  bool sound = dialog.getValue(PREFS_SOUND_ON) != "0";
  // The animation choice takes effect even when the minutes are refused below.
  if (withAnimation && seams.setFrameSkip) seams.setFrameSkip(dialog.getValue(PREFS_ANIMATION_FASTER) != "0");

  uint64_t minutes = readDialogNumber(dialog.getValue(PREFS_IDLE_MINUTES));
  // When the minutes are refused, prefs stay unchanged and nothing is written.
  if (minutes < IDLE_MINUTES_MIN || minutes > IDLE_MINUTES_MAX) {
    dialog.setValue(PREFS_IDLE_MINUTES, std::to_string(PREF_DEFAULT_LENGTH_IDLE_TIMEOUT));
    out.keptOpen = true;
    return out;
  }
  // The dialog is closed before the writes here, while espPreferencesOk closes it after them.
  dialog.close();
  prefs.idleEnabled = enabled;
  prefs.idleMinutes = static_cast<uint32_t>(minutes);
  prefs.soundEnabled = sound;
  note(out, writePreference(ini, PREF_LENGTH_IDLE_TIMEOUT, static_cast<int32_t>(minutes)));
  // This write receives stopAllSounds, so that writing 0 can stop playing sounds.
  note(out, writePreference(ini, PREF_SOUND_ENABLED, sound ? 1 : 0, seams.stopAllSounds));
  note(out, writePreference(ini, PREF_ENABLE_IDLE_TIMEOUT, enabled ? 1 : 0));
  // The idle time-out is applied from the new values even when a write failed.
  if (seams.idleApply) seams.idleApply(enabled, prefs.idleMinutes);
  return out;
}

PrefsOutcome espPreferencesOk(IniFile& ini, Preferences& prefs, const DialogAccess& dialog) {
  PrefsOutcome out;
  prefs.espSoundEnabled = dialog.getValue(ESP_PREFS_SOUND_ON) != "0";
  prefs.pageDialogEnabled = dialog.getValue(ESP_PREFS_PAGE_DIALOG) != "0";
  // The field gets no range check, unlike the minutes.
  prefs.espSoundNo = static_cast<uint32_t>(parseLeadingDecimal(dialog.getValue(ESP_PREFS_SOUND_NO)));
  note(out, writePreference(ini, PREF_ESP_SOUND_ENABLED, prefs.espSoundEnabled ? 1 : 0));
  note(out, writePreference(ini, PREF_PAGE_DIALOG_ENABLED, prefs.pageDialogEnabled ? 1 : 0));
  note(out, writePreference(ini, PREF_ESP_SOUND_NO, static_cast<int32_t>(prefs.espSoundNo)));
  dialog.close();
  return out;
}

}  // namespace mw
