// What the upgrader program does with a verified data file: it replaces the client's files in the
// program folder.
//
// Each new file is first written beside its old one ("NAME.upgrade-new") and synced; only when all
// of them are on disk is each renamed over its old file, the old one kept as "NAME.upgrade-old"
// until every rename is done. A rename that fails puts the old files back. Names must be plain
// file names (no "/", no ".."); one that is not refuses the whole upgrade before anything is
// written.
#pragma once

#include <span>
#include <string>

#include "upgrade/upgrade_verify.h"

namespace mw {

// Modes of the installed files: executables 0755, the rest 0644.
bool installUpgradeFiles(const std::string& dir, std::span<const UpgradeFileEntry> files, std::string* error = nullptr);

// The keys built into the client and the upgrader. The publisher's key goes here; until then only
// the keys of the key file in the program folder are trusted.
std::span<const UpgradeKey> builtInUpgradeKeys();

// The client program the upgrader starts when it is done.
inline constexpr const char* UPGRADE_CLIENT_PROGRAM = "merewyn";

}  // namespace mw
