// The balloon list as accessibility tools (screen readers) see it: a list named "Messages" whose
// items are the balloons, oldest first, each named "speaker (kind): text"; a new balloon is
// announced as a new item of the list.
#pragma once

#include <QAccessible>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

class QObject;

namespace mw {

class BalloonWidget;

// Registers the accessibility factory for balloon lists (once per process; Qt keeps factories).
void installBalloonAccessibility();
// The accessible name of a balloon: "Mira (speech): Hello", "(notice): Entering Locale: ...".
QString balloonAccessibleName(const std::string& speaker, uint16_t type, const std::string& text);
// The event that tells accessibility tools the balloon at `index` (oldest first) was added, and
// its sending (when a tool listens).
std::unique_ptr<QAccessibleEvent> balloonAnnouncement(BalloonWidget* list, int index);
void announceBalloon(BalloonWidget* list, int index);

}  // namespace mw
