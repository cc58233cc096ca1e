/*
 * Drives Friends against a temporary settings file. friends_load reads the numbered [Friends]
 * keys; strangers are added as met. showWindow moves both lists into the window's view, where
 * selection, move and add edit them. Closing, destroying or sending ESP writes the lists back and
 * restores them. Seams record each friends list pushed with its refresh flag, each ESP window
 * opened and each change notice.
 */
#include "social/friends.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "social_fixture.h"

namespace mw {
namespace {

using Names = std::vector<std::string>;

// The visible text of every entry, in view order.
Names texts(const std::vector<ListEntry>& list) {
  Names out;
  for (const ListEntry& e : list) out.push_back(e.text);
  return out;
}

// Only the selected entries' text, in view order.
Names selected(const std::vector<ListEntry>& list) {
  Names out;
  for (const ListEntry& e : list) {
    if (e.selected) out.push_back(e.text);
  }
  return out;
}

class FriendsTest : public test::SettingsFile {
 protected:
  // Replaces any earlier Friends, so a test can reload from the same file; the three seams feed
  // esp_, opened_ and changed_ in that order.
  Friends& make() {
    friends_ = std::make_unique<Friends>(
        *ini_,
        FriendsSeams{[this](const Names& f, bool refresh) {
                       esp_.push_back({f, refresh});
                     },
                     [this](const std::string& name) { opened_.push_back(name); }, [this] { ++changed_; }});
    return *friends_;
  }
  // A loaded list of friends and two strangers met.
  Friends& loaded(std::string_view file = "[Friends]\ncFriends=2\n1=Zoe\n2=Adam\n") {
    put(file);
    Friends& f = make();
    f.friends_load();
    f.addStranger("mike");
    f.addStranger("Bea");
    return f;
  }

  struct EspUpdate {
    Names friends;
    bool refresh;
  };
  std::unique_ptr<Friends> friends_;
  std::vector<EspUpdate> esp_;
  Names opened_;
  int changed_ = 0;
};

// Keys are read from 1 up to cFriends in number order. Missing or empty values are skipped and
// keys above the count are ignored. "01" does not count as key 1, names are cut to 31 characters
// and a missing count gives an empty list. Every load pushes exactly one update with refresh off.
TEST_F(FriendsTest, LoadSkipsMissingAndEmptyKeys) {
  struct Case {
    const char* name;
    const char* file;
    Names want;
  } cases[] = {
      {"key 2 missing", "[Friends]\ncFriends=3\n1=Ann\n3=Cy\n", {"Ann", "Cy"}},
      {"empty value", "[Friends]\ncFriends=2\n1=\n2=Bo\n", {"Bo"}},
      {"keys above the count", "[Friends]\ncFriends=1\n1=Ann\n2=Bo\n", {"Ann"}},
      {"number order, not file order", "[Friends]\ncFriends=2\n2=Bo\n1=Ann\n", {"Ann", "Bo"}},
      {"a huge count reads what is there", "[Friends]\ncFriends=2000000000\n7=Gil\n01=Nope\n", {"Gil"}},
      {"names cut to 31",
       "[Friends]\ncFriends=1\n1=abcdefghijklmnopqrstuvwxyz0123456789\n",
       {"abcdefghijklmnopqrstuvwxyz01234"}},
      {"no count", "[Friends]\n1=Ann\n", {}},
  };
  for (const Case& c : cases) {
    put(c.file);
    // Cleared per case so each load's single update is checked alone.
    esp_.clear();
    Friends& f = make();
    f.friends_load();
    EXPECT_EQ(f.friends(), c.want) << c.name;
    ASSERT_EQ(esp_.size(), 1u) << c.name;
    EXPECT_EQ(esp_[0].friends, c.want) << c.name;
    EXPECT_FALSE(esp_[0].refresh) << c.name;
  }
}

// Names are compared without regard to case against both friends and strangers met. The first
// spelling is kept, empty names are dropped and meeting order is kept.
TEST_F(FriendsTest, StrangersSkipFriendsAndRepeats) {
  Friends& f = loaded();
  f.addStranger("ADAM");  // a friend, whatever the case
  f.addStranger("Mike");  // met already
  f.addStranger("");
  f.addStranger("Cy");
  EXPECT_EQ(f.strangers(), (Names{"mike", "Bea", "Cy"}));
}

// While open, both names lists are empty and every name lives in the view. Strangers are on the
// left and friends on the right, each sorted without regard to case.
TEST_F(FriendsTest, OpenWindowHoldsEveryNameAndCloseRestoresThem) {
  Friends& f = loaded();
  f.showWindow();
  EXPECT_TRUE(f.strangers().empty());
  EXPECT_TRUE(f.friends().empty());
  ListWindowView v = f.view();
  EXPECT_TRUE(v.open);
  EXPECT_EQ(texts(v.left), (Names{"Bea", "mike"}));  // sorted without regard to case
  EXPECT_EQ(texts(v.right), (Names{"Adam", "Zoe"}));
  // No current name yet: the first friend is selected and the arrow points left.
  EXPECT_EQ(selected(v.right), Names{"Adam"});
  EXPECT_EQ(v.arrow, std::string(1, char(129)));

  // Someone met while the window is up shows in it at once.
  f.addStranger("Al");
  // A stranger met while the window is up fires the change seam once.
  EXPECT_EQ(changed_, 1);
  EXPECT_EQ(texts(f.view().left), (Names{"Al", "Bea", "mike"}));
  EXPECT_TRUE(f.strangers().empty());

  // Closing takes the left side back as strangers and the right side as friends, and pushes the
  // friends with refresh on.
  f.closePressed();
  EXPECT_FALSE(f.windowOpen());
  EXPECT_EQ(f.strangers(), (Names{"Al", "Bea", "mike"}));
  EXPECT_EQ(f.friends(), (Names{"Adam", "Zoe"}));
  ASSERT_EQ(esp_.size(), 2u);
  EXPECT_EQ(esp_[1].friends, (Names{"Adam", "Zoe"}));
  EXPECT_TRUE(esp_[1].refresh);
  // Saved once: destroying the closed window later does not save again.
  f.windowDestroyed();
  EXPECT_EQ(esp_.size(), 2u);
}

// Selecting on one side clears the other side's selection and flips the arrow. Any selection
// enables Move; two strangers leave Send ESP disabled.
TEST_F(FriendsTest, SelectionDecidesTheArrowAndTheButtons) {
  Friends& f = loaded();
  f.showWindow();
  f.selectionChanged(ListSide::Left, {0, 1});
  ListWindowView v = f.view();
  EXPECT_EQ(v.arrow, std::string(1, char(128)));
  EXPECT_TRUE(selected(v.right).empty());  // the destination is deselected
  EXPECT_TRUE(v.moveEnabled);
  EXPECT_FALSE(v.actionEnabled);  // "Send ESP" wants exactly one

  f.selectionChanged(ListSide::Right, {1});
  v = f.view();
  EXPECT_EQ(v.arrow, std::string(1, char(129)));
  EXPECT_TRUE(selected(v.left).empty());
  EXPECT_EQ(selected(v.right), Names{"Zoe"});
  EXPECT_TRUE(v.moveEnabled);
  EXPECT_TRUE(v.actionEnabled);

  // An empty selection disables Move.
  f.selectionChanged(ListSide::Right, {});
  EXPECT_FALSE(f.view().moveEnabled);
}

// Moved entries join the other side in sorted place and lose their selection, so Move disables
// again.
TEST_F(FriendsTest, MoveTakesTheSelectedEntriesAcross) {
  Friends& f = loaded();
  f.showWindow();
  f.selectionChanged(ListSide::Left, {1});  // "mike"
  f.movePressed();
  ListWindowView v = f.view();
  EXPECT_EQ(texts(v.left), Names{"Bea"});
  EXPECT_EQ(texts(v.right), (Names{"Adam", "mike", "Zoe"}));
  EXPECT_FALSE(v.moveEnabled);
  EXPECT_EQ(v.direction, LIST_DIRECTION_RIGHT);

  f.selectionChanged(ListSide::Right, {0, 2});
  f.movePressed();
  EXPECT_EQ(texts(f.view().left), (Names{"Adam", "Bea", "Zoe"}));
  EXPECT_EQ(texts(f.view().right), Names{"mike"});
}

// Adding a typed name that matches a stranger in another case removes the stranger. The typed
// spelling goes on the right, selected and made current, and the edit is cleared.
TEST_F(FriendsTest, ManualAddMakesTheNameCurrent) {
  Friends& f = loaded();
  f.showWindow();
  f.editChanged("");
  f.addPressed();  // nothing typed: nothing happens
  EXPECT_EQ(texts(f.view().right), (Names{"Adam", "Zoe"}));

  f.editChanged("bea");  // a stranger, typed in another case
  f.addPressed();
  ListWindowView v = f.view();
  EXPECT_EQ(v.editText, "");
  EXPECT_EQ(texts(v.left), Names{"mike"});
  EXPECT_EQ(texts(v.right), (Names{"Adam", "bea", "Zoe"}));
  EXPECT_EQ(selected(v.right), Names{"bea"});
  EXPECT_EQ(v.direction, LIST_DIRECTION_LEFT);
  EXPECT_EQ(v.current, "bea");

  // Cut to 31 characters, the same limit as loading.
  f.editChanged("A name much longer than thirty-one characters");
  f.addPressed();
  EXPECT_EQ(f.view().current, "A name much longer than thirty-");
}

// The current name chosen before closing is selected again on reopening, on whichever side it now
// sits, and the direction follows it.
TEST_F(FriendsTest, ReopeningSelectsTheCurrentName) {
  Friends& f = loaded();
  f.showWindow();
  f.friend_make_current("Zoe");
  f.closePressed();
  f.showWindow();
  EXPECT_EQ(selected(f.view().right), Names{"Zoe"});
  EXPECT_EQ(f.view().direction, LIST_DIRECTION_LEFT);
  // A current name found among the strangers is selected there instead.
  f.selectionChanged(ListSide::Right, {1});
  f.movePressed();
  f.closePressed();
  f.showWindow();
  EXPECT_EQ(selected(f.view().left), Names{"Zoe"});
  EXPECT_TRUE(selected(f.view().right).empty());
  EXPECT_EQ(f.view().direction, LIST_DIRECTION_RIGHT);
}

// Sending ESP opens it for the single selected friend, closes the window and saves: the load plus
// this save make two updates.
TEST_F(FriendsTest, SendEspSavesAndOpensEspToTheChosenName) {
  Friends& f = loaded();
  f.showWindow();
  f.selectionChanged(ListSide::Right, {1});
  f.sendEspPressed();
  EXPECT_EQ(opened_, Names{"Zoe"});
  EXPECT_FALSE(f.windowOpen());
  EXPECT_EQ(f.friends(), (Names{"Adam", "Zoe"}));
  EXPECT_EQ(esp_.size(), 2u);
}

// Ann, Cy and Ed move out, leaving Bo and Di. The count and keys 1–2 are rewritten and the old
// keys 3–5 are removed. Key 9, above the old count, and the other section stay as they were.
TEST_F(FriendsTest, SaveRewritesTheNumberedKeys) {
  Friends& f =
      loaded("[Friends]\ncFriends=5\n1=Ann\n2=Bo\n3=Cy\n4=Di\n5=Ed\n9=Kept\n\n[Turfs]\ncTurfs=5\n3=Other\n");
  f.showWindow();
  f.selectionChanged(ListSide::Right, {0, 2, 4});  // Ann, Cy, Ed leave
  f.movePressed();
  // Destroyed by the system rather than closed: the lists are still saved.
  f.windowDestroyed();
  EXPECT_EQ(contents(), "[Friends]\ncFriends=2\n1=Bo\n2=Di\n9=Kept\n\n[Turfs]\ncTurfs=5\n3=Other\n");
  EXPECT_EQ(f.friends(), (Names{"Bo", "Di"}));

  // Reloading from the written file gives the same two friends.
  Friends& again = make();
  again.friends_load();
  EXPECT_EQ(again.friends(), (Names{"Bo", "Di"}));
}

}  // namespace
}  // namespace mw
