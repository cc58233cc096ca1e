#include "qt/ui_art.h"

#include <QFile>
#include <QTextStream>

// Registers the art built into the program (outside any namespace, as the resource compiler
// names it).
static void registerUiArt() { Q_INIT_RESOURCE(merewyn_ui_art); }

namespace mw {

namespace {

// Registering twice is harmless; every user of the art asks first.
void ensureArt() { registerUiArt(); }

// The hot spot of a cursor from the list that comes with the cursors ("shape x y" per line);
// the middle of the picture when the list does not name it.
QPoint cursorHotSpot(int shape, const QPixmap& picture) {
  QFile list(QStringLiteral(":/merewyn/art/cursors.txt"));
  if (list.open(QIODevice::ReadOnly | QIODevice::Text)) {
    QTextStream in(&list);
    while (!in.atEnd()) {
      const QStringList words = in.readLine().split(QLatin1Char(' '), Qt::SkipEmptyParts);
      if (words.size() != 3 || words[0].startsWith(QLatin1Char('#'))) continue;
      bool ok = false;
      if (words[0].toInt(&ok) != shape || !ok) continue;
      const int x = words[1].toInt();
      const int y = words[2].toInt();
      if (x >= 0 && y >= 0 && x < picture.width() && y < picture.height()) return QPoint(x, y);
    }
  }
  return QPoint(picture.width() / 2, picture.height() / 2);
}

}  // namespace

QPixmap localButtonStrip() {
  ensureArt();
  return QPixmap(QStringLiteral(":/merewyn/art/buttons-local.png")); }

QPixmap toolButtonStrip() {
  ensureArt();
  return QPixmap(QStringLiteral(":/merewyn/art/buttons-tool.png")); }

std::optional<QCursor> blockCursor(int shape) {
  ensureArt();
  const QPixmap picture(QStringLiteral(":/merewyn/art/cursor-%1.png").arg(shape));
  if (picture.isNull()) return std::nullopt;
  const QPoint hot = cursorHotSpot(shape, picture);
  return QCursor(picture, hot.x(), hot.y());
}

QIcon windowIcon() {
  ensureArt();
  return QIcon(QStringLiteral(":/merewyn/art/merewyn-icon.png")); }

}  // namespace mw
