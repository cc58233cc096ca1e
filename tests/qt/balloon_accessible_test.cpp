// The balloon list for accessibility tools: the list and its items as Qt's accessibility
// interfaces show them, and the announcement of a new balloon; the controls' names.
#include "qt/balloon_accessible.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <vector>

#include "qt/balloon_widget.h"

namespace mw {
namespace {

// Creates one offscreen QApplication per process. argc and argv are static because QApplication
// keeps references to them for its whole life.
class BalloonAccessibleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "balloon_accessible_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
};

TEST_F(BalloonAccessibleTest, BalloonsAreItemsOfTheMessagesListAndNewOnesAreAnnounced) {
  BalloonWidget w;
  w.resize(400, 100);
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&w);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->role(), QAccessible::List);
  EXPECT_EQ(list->text(QAccessible::Name), "Messages");
  EXPECT_EQ(list->childCount(), 0);

  // The arguments are id, speaker, text, two palette indices, the anchor, and last the balloon
  // kind, which decides the word in parentheses of the item name.
  ASSERT_TRUE(w.afAddBalloon(40, "Mira", "Hello there", 1, 2, 100, 0, 0));
  // A balloon with no speaker gets an item name that begins at the parenthesis.
  ASSERT_TRUE(w.afAddBalloon(0xFFFF, "", "Entering Locale: Demo Plaza", 1, 2, 0, 0, 4));
  ASSERT_TRUE(w.afAddBalloon(41, "Tom", "Psst", 1, 2, 0, 0, 2));
  ASSERT_EQ(list->childCount(), 3);
  QAccessibleInterface* first = list->child(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->role(), QAccessible::ListItem);
  EXPECT_TRUE(first->text(QAccessible::Name).startsWith("Mira (speech): ")) << first->text(QAccessible::Name).toStdString();
  EXPECT_TRUE(first->text(QAccessible::Name).contains("Hello there"));
  EXPECT_TRUE(list->child(1)->text(QAccessible::Name).startsWith("(notice): "));
  EXPECT_TRUE(list->child(2)->text(QAccessible::Name).startsWith("Tom (ESP): "));
  EXPECT_EQ(first->parent(), list);
  EXPECT_EQ(list->indexOfChild(list->child(2)), 2);

  // The announcement of the newest balloon points at its item.
  auto event = balloonAnnouncement(&w, 2);
  // A new balloon is announced as a created object whose interface is the item for that index.
  EXPECT_EQ(event->type(), QAccessible::ObjectCreated);
  ASSERT_NE(event->accessibleInterface(), nullptr);
  EXPECT_TRUE(event->accessibleInterface()->text(QAccessible::Name).startsWith("Tom (ESP): "));
}

TEST(BalloonAccessibleName, SpeakerKindAndText) {
  EXPECT_EQ(balloonAccessibleName("Mira", 1, "hmm"), "Mira (thought): hmm");
  // An empty speaker drops the leading name. The single byte 0xE9 in the text is read as U+00E9,
  // not decoded as UTF-8.
  EXPECT_EQ(balloonAccessibleName("", 3, "caf\xE9"), QString::fromUtf8("(notice): caf\u00e9"));
}

}  // namespace
}  // namespace mw
