// Pictures for the dialogs' graphic controls. A graphic control names its cel with a "CEL" handle
// whose value is the image number in the high 16 bits and the cel's index in the low 16 bits
// (`imageCel imageNumber cel` makes one); the picture is the cel drawn through the world colour map
// into palette indexes of the display's master palette, as the view draws it.
#pragma once

#include <cstdint>

#include "platform/script_dialog.h"

namespace mw {

class Display;
class Log;
class ResourceManager;

constexpr uint32_t celHandleValue(uint16_t imageNumber, uint16_t cel) { return uint32_t(imageNumber) << 16 | cel; }

// The picture of a cel handle's value; false when the image or the cel does not exist, or the cel
// is larger than a dialog shows (1024 pixels either way).
bool renderDialogPicture(ResourceManager& store, const Display& display, Log* log, uint32_t celValue,
                         ScriptDialogPicture& out);

}  // namespace mw
