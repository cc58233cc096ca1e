/*
 * Ties the preferences, the idle time-out, friends, turfs and the ignore dialogs to the host
 * through SocialSeams. The constructor hands each part the seams it needs. load() reads the
 * preferences, applies the idle time-out, then loads friends and turfs. dialogFor builds a dialog
 * from the current state, and dialogEvent sends button codes to the OK handlers with a close that
 * also clears open_.
 */
#include "social/social.h"

namespace mw {

namespace {

FriendsSeams friendsSeams(const SocialSeams& s) {
  return FriendsSeams{s.espFriendsChanged, s.openEsp, s.friendsWindowChanged};
}

TurfsSeams turfsSeams(const SocialSeams& s) {
  // Copies the subset of seams the turfs part uses.
  return TurfsSeams{s.avatarNoid, s.firstObjectOfClass, s.messageBox, s.postLocal, s.turfsWindowChanged};
}

}  // namespace

// idle_, friends_ and turfs_ are built from seams_, the moved-in copy, not from the moved-from
// argument.
Social::Social(IniFile& ini, SocialSeams seams)
    : ini_(ini),
      seams_(std::move(seams)),
      idle_(seams_.idle),
      friends_(ini, friendsSeams(seams_)),
      turfs_(ini, turfsSeams(seams_)) {}

void Social::load() {
  prefs_ = prefs_load(ini_);
  idle_.idle_apply(prefs_.idleEnabled, prefs_.idleMinutes);
  friends_.friends_load();
  turfs_.turfs_load();
}

uint16_t Social::avatar() const {
  // Without the seam, the avatar counts as unknown.
  return seams_.avatarNoid ? seams_.avatarNoid() : SOCIAL_NO_NOID;
}

BuiltInDialog Social::dialogFor(SocialDialog which) {
  switch (which) {
    case SocialDialog::Preferences: {
      // Remembered so that dialogEvent's OK reads the animation radios only when this dialog was
      // built with them.
      prefsWithAnimation_ = seams_.frameSkipAvailable && seams_.frameSkipAvailable();
      bool skipping = seams_.frameSkipOn && seams_.frameSkipOn();
      return preferencesDialog(prefs_, prefsWithAnimation_, skipping);
    }
    case SocialDialog::EspPreferences:
      return espPreferencesDialog(prefs_);
    case SocialDialog::IgnoreAvatar:
      // Missing seams give an empty name field or an empty list.
      return ignoreDialog(seams_.lastEspSender ? seams_.lastEspSender() : "");
    case SocialDialog::StopIgnoring:
      return stopIgnoringDialog(seams_.ignoredNames ? seams_.ignoredNames() : std::vector<std::string>{});
    case SocialDialog::None:
      break;
  }
  // None gives an empty BuiltInDialog.
  return BuiltInDialog{};
}

bool Social::dialogEvent(uint16_t code, const DialogAccess& dialog) {
  // Every path that closes the dialog goes through dialog.close(); the kill reports back through
  // dialogClosed(), and the open mark is cleared here as well for a builder that does not.
  DialogAccess access = dialog;
  // The lambda holds dialog by reference, so it is valid only during this call; the handlers close
  // the dialog before they return.
  access.close = [this, &dialog] {
    open_ = SocialDialog::None;
    dialog.close();
  };
  switch (code) {
    case PREFS_EVENT_OK: {
      PreferenceSeams ps{seams_.stopAllSounds,
                         [this](bool on, uint32_t minutes) { idle_.idle_apply(on, minutes); },
                         seams_.setFrameSkip};
      lastWrite_ = preferencesOk(ini_, prefs_, access, prefsWithAnimation_, ps).written;
      return true;
    }
    case ESP_PREFS_EVENT_OK:
      lastWrite_ = espPreferencesOk(ini_, prefs_, access).written;
      return true;
    case IGNORE_EVENT_OK:
      // Whether a request was posted is not used.
      ignoreOk(access, avatar(), seams_.postLocal);
      return true;
    case STOP_IGNORING_EVENT_OK:
      stopIgnoringOk(access, avatar(), seams_.postLocal);
      return true;
    case PREFS_EVENT_CANCEL:
    case ESP_PREFS_EVENT_CANCEL:
    case IGNORE_EVENT_CANCEL:
    case STOP_IGNORING_EVENT_CANCEL:
      access.close();
      return true;
    default:
      // False lets the caller handle codes that belong to other dialogs.
      return false;
  }
}

size_t Social::ignored_count() const {
  // The seam is asked on each call; nothing is cached.
  return seams_.ignoredNames ? seams_.ignoredNames().size() : 0;
}

SocialMenuFlags Social::menuFlags() const {
  SocialMenuFlags f;
  f.preferencesOpen = open_ == SocialDialog::Preferences;
  f.espPreferencesOpen = open_ == SocialDialog::EspPreferences;
  f.ignoreOffered = ignoreScope_ != 0;
  f.ignoreDialogOpen = open_ == SocialDialog::IgnoreAvatar;
  f.anyoneIgnored = ignored_count() > 0;
  return f;
}

std::optional<SocialRequest> Social::listCommand(uint16_t command) const {
  uint16_t a = avatar();
  // With the avatar unknown, no request is built. listRequest also gives nothing for commands
  // other than the four list commands.
  if (a == SOCIAL_NO_NOID) return std::nullopt;
  return listRequest(command, a);
}

void Social::shutdown() {
  // Both windows are forgotten first; only the friends data is then cleared.
  friends_.windowDestroyed();
  turfs_.windowDestroyed();
  friends_.clear();
}

}  // namespace mw
