/*
 * Tests Turfs, which keeps a visited list and a favourites list, reads the favourites from a
 * [Turfs] section (the cTurfs count and numbered keys) and writes them back. TurfsTest's make
 * writes the file and builds Turfs with seams that supply the avatar noid, find an object by class
 * (only 39 gives elevator_), record message boxes and posts, and count changes. With the window
 * closed, turf_note edits the lists directly. After showWindow the window works on copies, and its
 * changes reach visited and favourites only when the window is closed or destroyed.
 */
#include "social/turfs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "social_fixture.h"

namespace mw {
namespace {

using Names = std::vector<std::string>;

// Collects the text of every entry, in order.
Names texts(const std::vector<ListEntry>& list) {
  Names out;
  for (const ListEntry& e : list) out.push_back(e.text);
  return out;
}

// Collects only the selected entries' texts, so the tests can check which turf the window
// highlights.
Names selected(const std::vector<ListEntry>& list) {
  Names out;
  for (const ListEntry& e : list) {
    if (e.selected) out.push_back(e.text);
  }
  return out;
}

class TurfsTest : public test::SettingsFile {
 protected:
  Turfs& make(std::string_view file = "[Turfs]\ncTurfs=2\n1=Home\n2=Plaza\n") {
    put(file);
    turfs_ = std::make_unique<Turfs>(
        *ini_, TurfsSeams{[this] { return avatar_; },
                          [this](int cls) { return cls == 39 ? elevator_ : std::nullopt; },
                          [this](const std::string& title, const std::string& text) {
                            boxes_.push_back(title + ": " + text);
                          },
                          [this](const SocialRequest& r) {
                            posted_.push_back(r);
                            return 1;
                          },
                          [this] { ++changed_; }});
    turfs_->turfs_load();
    return *turfs_;
  }

  std::unique_ptr<Turfs> turfs_;
  uint16_t avatar_ = 1234;
  std::optional<uint16_t> elevator_ = 77;
  Names boxes_;
  std::vector<SocialRequest> posted_;
  int changed_ = 0;
};

TEST_F(TurfsTest, LoadAndSaveRoundTrip) {
  // The empty value under key 4 is skipped, so five keys load as four favourites.
  Turfs& t = make("[Turfs]\ncTurfs=5\n1=A\n2=B\n3=C\n4=\n5=E\n\n[Friends]\ncFriends=1\n1=Ann\n");
  EXPECT_EQ(t.favourites(), (Names{"A", "B", "C", "E"}));  // empty values skipped
  EXPECT_EQ(t.getTurfList(), t.favourites());

  // Two favourites left after there were five: keys 3 to 5 go.
  t.showWindow();
  // Indexes 0 and 2 of the favourites are A and C; moving them leaves B and E. Saving rewrites the
  // count and keys 1 and 2 and leaves the [Friends] section as it was.
  t.selectionChanged(ListSide::Right, {0, 2});  // A and C become visited
  t.movePressed();
  t.closePressed();
  EXPECT_EQ(t.visited(), (Names{"A", "C"}));
  EXPECT_EQ(t.favourites(), (Names{"B", "E"}));
  EXPECT_EQ(contents(), "[Turfs]\ncTurfs=2\n1=B\n2=E\n\n[Friends]\ncFriends=1\n1=Ann\n");

  Turfs& again = make(contents());
  EXPECT_EQ(again.favourites(), (Names{"B", "E"}));
}

// A new turf that is not a favourite only becomes visited, and the file is not touched. A new
// favourite is appended and saved at once (cTurfs becomes 3). Names are matched without regard to
// case, so "home" finds Home.
TEST_F(TurfsTest, NoteWithTheWindowClosed) {
  struct Case {
    const char* name;
    const char* turf;
    bool favourite;
    Names visited;
    Names favourites;
    bool saved;
  } cases[] = {
      {"a new turf entered", "Park", false, {"Park"}, {"Home", "Plaza"}, false},
      {"a new favourite, saved at once", "Park", true, {}, {"Home", "Plaza", "Park"}, true},
      {"a favourite already", "Plaza", true, {}, {"Home", "Plaza"}, false},
      {"a favourite entered", "home", false, {}, {"Home", "Plaza"}, false},
  };
  for (const Case& c : cases) {
    Turfs& t = make();
    t.turf_note(c.turf, c.favourite);
    EXPECT_EQ(t.visited(), c.visited) << c.name;
    EXPECT_EQ(t.favourites(), c.favourites) << c.name;
    EXPECT_EQ(value("Turfs", "cTurfs"), c.saved ? "3" : "2") << c.name;
  }
  // A visited turf noted again in another case changes nothing, also as a favourite.
  Turfs& t = make();
  t.turf_note("Park", false);
  // "PARK" matches the visited "Park", so nothing is added to the favourites.
  t.turf_note("PARK", true);
  EXPECT_EQ(t.visited(), Names{"Park"});
  EXPECT_EQ(t.favourites(), (Names{"Home", "Plaza"}));
}

TEST_F(TurfsTest, NoteWithTheWindowOpenWorksOnTheWindow) {
  Turfs& t = make();
  t.turf_note("Park", false);
  t.showWindow();
  EXPECT_EQ(t.visited(), Names{"Park"});  // the window got copies

  // A new turf goes to the left list and becomes the only selection there, and the direction
  // points right.
  t.turfNotify("Dock", std::nullopt);  // new, entered: visited, selected there
  EXPECT_EQ(texts(t.view().left), (Names{"Dock", "Park"}));
  EXPECT_EQ(selected(t.view().left), Names{"Dock"});
  EXPECT_EQ(t.view().direction, LIST_DIRECTION_RIGHT);

  // "park" matches the visited entry, moves it to the right list between Home and Plaza, and turns
  // the direction left.
  t.turfNotify("park", std::string_view("1"));  // visited, now a favourite: moves across
  EXPECT_EQ(texts(t.view().left), Names{"Dock"});
  EXPECT_EQ(texts(t.view().right), (Names{"Home", "Park", "Plaza"}));
  EXPECT_EQ(selected(t.view().right), Names{"Park"});
  EXPECT_EQ(t.view().direction, LIST_DIRECTION_LEFT);

  t.turfNotify("Home", std::string_view("0"));  // a favourite already: only selected
  EXPECT_EQ(selected(t.view().right), Names{"Home"});
  // Each of the three notifications called the change seam once.
  EXPECT_EQ(changed_, 3);
  EXPECT_EQ(t.favourites(), (Names{"Home", "Plaza"}));  // not until the window closes

  t.windowDestroyed();
  EXPECT_EQ(t.visited(), Names{"Dock"});
  EXPECT_EQ(t.favourites(), (Names{"Home", "Park", "Plaza"}));
  EXPECT_EQ(value("Turfs", "cTurfs"), "3");
}

// A ghost (avatar 15) or a room with no class 39 object gets a message box and posts nothing.
// Otherwise request 4101 goes to elevator 77, with home=0 and the selected favourite Plaza (right
// index 1) as the address. The window stays open in every case.
TEST_F(TurfsTest, GotoTurf) {
  struct Case {
    const char* name;
    uint16_t avatar;
    std::optional<uint16_t> elevator;
    std::string box;
    int posted;
  } cases[] = {
      {"a ghost", 15, 77, "Ghosts cannot use elevators: You must unghost before using an elevator", 0},
      {"no elevator", 1234, std::nullopt, "Could not find elevator: No elevator in here!", 0},
      {"rides the elevator", 1234, 77, "", 1},
  };
  for (const Case& c : cases) {
    Turfs& t = make();
    avatar_ = c.avatar;
    elevator_ = c.elevator;
    boxes_.clear();
    posted_.clear();
    t.showWindow();
    t.selectionChanged(ListSide::Right, {1});
    EXPECT_TRUE(t.view().actionEnabled) << c.name;
    EXPECT_EQ(t.gotoPressed(), c.posted) << c.name;
    EXPECT_EQ(boxes_, c.box.empty() ? Names{} : Names{c.box}) << c.name;
    EXPECT_TRUE(t.windowOpen()) << c.name;
    if (c.posted) {
      ASSERT_EQ(posted_.size(), 1u);
      EXPECT_EQ(posted_[0], (SocialRequest{77, 4101, {{"home", "0"}, {"address", "Plaza"}}}));
    } else {
      EXPECT_TRUE(posted_.empty()) << c.name;
    }
  }
}

// With two turfs selected, moving is allowed but going is not: gotoPressed returns 0 and posts
// nothing.
TEST_F(TurfsTest, GotoWantsExactlyOneTurf) {
  Turfs& t = make();
  t.showWindow();
  t.selectionChanged(ListSide::Right, {0, 1});
  EXPECT_TRUE(t.view().moveEnabled);
  EXPECT_FALSE(t.view().actionEnabled);
  EXPECT_EQ(t.gotoPressed(), 0);
  EXPECT_TRUE(posted_.empty());
}

// Of 1005 notes, only v0 to v999 are kept and later ones are dropped. In the window the full left
// list takes no more entries, but the current turf still becomes "extra".
TEST_F(TurfsTest, ListsHoldAtMostAThousand) {
  Turfs& t = make("");
  for (int i = 0; i < 1005; ++i) t.turf_note("v" + std::to_string(i), false);
  EXPECT_EQ(t.visited().size(), 1000u);
  EXPECT_EQ(t.visited().back(), "v999");

  t.showWindow();
  t.turfNotify("extra", std::nullopt);  // the window's list is full as well
  EXPECT_EQ(t.view().left.size(), 1000u);
  EXPECT_EQ(t.view().current, "extra");
}

}  // namespace
}  // namespace mw
