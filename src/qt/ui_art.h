// The client's own user-interface art, built into the program: the two button strips, the block
// cursors and the window icon. A picture that is missing comes back empty; its users then draw a
// plain stand-in.
#pragma once

#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <optional>

namespace mw {

// The strip of the Speak, Think and ESP buttons: three rows, eight state columns.
QPixmap localButtonStrip();
// The strip of the toolbar buttons: one row per button, six state columns.
QPixmap toolButtonStrip();
// The cursor of a block pointer shape (15395, 15397, 15398, 15399), when the client has one.
std::optional<QCursor> blockCursor(int shape);
QIcon windowIcon();

}  // namespace mw
