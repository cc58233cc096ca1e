// The client's own interface art, drawn by merewyn-artgen --client: the bitmap strips of the
// Speak, Think and ESP buttons and of the toolbar, the cursors that show why input is blocked,
// and the window icon. The repository keeps the output in src/qt/art (see tools/art/README.md).
#pragma once

#include <filesystem>

namespace mw {

// Writes buttons-local.png, buttons-tool.png, cursor-NNNNN.png, cursors.txt and merewyn-icon.png
// into `dir` (created when missing). Returns 0 when every file was written, 1 otherwise (the
// failures are reported on standard error).
int writeClientArt(const std::filesystem::path& dir);

}  // namespace mw
