// The cheat menu's rules without a window: keys as tables, the wheel, clicks, the phases of sending
// a cheat with fake session operations, closing and giving control back; and its pictures.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "overlay/cheat_menu.h"
#include "overlay/golden.h"

using namespace marvane;
using namespace marvane::overlay;
using namespace std::chrono_literals;

namespace {

// Each of the n cheats gets the id c<i> and the name "Trapaça <i>", so assertions can name rows by
// index.
std::vector<cheats::Cheat> listOf(int n) {
  std::vector<cheats::Cheat> out;
  for (int i = 0; i < n; ++i) out.push_back({"c" + std::to_string(i), "Trapaça " + std::to_string(i), "efeito", {"dpad_up"}, true, ""});
  return out;
}

// Fake session operations, recording what the menu asked for. play blocks until released or
// cancelled and then answers `outcome`.
struct FakeSession {
  // Guards calls, played, release and outcome; cv wakes both waitFor and the blocked play.
  std::mutex mu;
  std::condition_variable cv;
  bool allowed = true;
  std::string reason = "Entre numa partida primeiro.";
  bool controlOn = true;
  bool storedSlow = false;
  std::vector<std::string> calls;
  std::string played;
  bool release = false;
  Status outcome;
  std::atomic<int> closes{0};
  std::atomic<bool> closedWith{false};

  // Every record notifies cv, so a waitFor blocked on that call name wakes at once.
  void log(std::string s) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(s));
    cv.notify_all();
  }
  CheatHooks hooks() {
    CheatHooks h;
    h.check = [this] { return std::pair{allowed, reason}; };
    h.open = [this] {
      log("open");
      return controlOn;
    };
    // Reports step 2 of 5, then blocks until finish or a stop request. The stop_callback notifies
    // cv, so a cancellation wakes the wait and it returns the cancelled error instead of outcome.
    h.play = [this](std::stop_token st, const std::string& id, std::function<void(int, int)> progress) -> Status {
      log("play " + id);
      progress(2, 5);
      std::unique_lock lock(mu);
      played = id;
      std::stop_callback wake(st, [this] { cv.notify_all(); });
      cv.wait(lock, [&] { return release || st.stop_requested(); });
      if (st.stop_requested()) return fail(cheats::cancelledError());
      return outcome;
    };
    // Stores the argument passed in and counts the calls, so tests can check that control was
    // handed back once and with which flag.
    h.close = [this](bool wasOn) {
      closedWith = wasOn;
      ++closes;
      log("close");
    };
    h.slow = [this] { return storedSlow; };
    h.setSlow = [this](bool v) { log(v ? "slow on" : "slow off"); };
    return h;
  }
  void finish(Status st = {}) {
    std::lock_guard lock(mu);
    outcome = std::move(st);
    release = true;
    cv.notify_all();
  }
  // Gives up after 5 s, so a call that never happens fails the test instead of hanging it.
  bool waitFor(const std::string& call) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return std::find(calls.begin(), calls.end(), call) != calls.end(); });
  }
};

// Retries for up to 5 s (500 tries, 10 ms apart) for state that a menu worker changes.
bool eventually(const std::function<bool()>& ok) {
  for (int i = 0; i < 500; ++i) {
    if (ok()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

}  // namespace

TEST(CheatMenu, KeysMoveTheSelectionWrappingAndScrolling) {
  // Nine rows show, and the top moves only as far as needed to keep sel visible. Paging moves by
  // nine and wraps modulo the count: with 19 items, PageUp from 0 gives -9 mod 19 = 10 with top 10
  // - 8 = 2, and 5 items give -9 mod 5 = 1.
  struct Case {
    int count;
    std::vector<MenuKey> keys;
    int sel, top;
  } cases[] = {
      {19, {MenuKey::kUp}, 18, 10},                                      // up from the first wraps to the last
      {19, {MenuKey::kUp, MenuKey::kDown}, 0, 0},                        // down on the last: first, scrolled to top
      {19, {MenuKey::kPageUp}, 10, 2},                                   // the eleventh
      {19, {MenuKey::kPageDown}, 9, 1},
      {19, {MenuKey::kPageDown, MenuKey::kPageDown, MenuKey::kPageDown}, 8, 8},  // 27 mod 19
      {19, {MenuKey::kDown, MenuKey::kDown, MenuKey::kUp}, 1, 0},
      {5, {MenuKey::kPageUp}, 1, 0},                                     // page longer than the list
      {1, {MenuKey::kDown, MenuKey::kPageDown}, 0, 0},
      {0, {MenuKey::kDown, MenuKey::kUp, MenuKey::kEnter}, 0, 0},        // an empty list does nothing
  };
  for (const auto& c : cases) {
    FakeSession fake;
    CheatMenu menu(CheatHooks{}, listOf(c.count));
    menu.openMenu();
    // Moving keys never ask the caller to close the menu.
    for (MenuKey k : c.keys) EXPECT_FALSE(menu.key(k));
    MenuView v = menu.view();
    EXPECT_EQ(v.sel, c.sel) << c.count << " keys " << c.keys.size();
    EXPECT_EQ(v.top, c.top) << c.count << " keys " << c.keys.size();
    EXPECT_EQ(v.phase, MenuPhase::kList);
  }
  // Escape and the "0" key ask to close the list; the selection survives closing and reopening.
  CheatMenu menu(CheatHooks{}, listOf(19));
  menu.openMenu();
  menu.key(MenuKey::kUp);
  // Escape and the close key return true as a request; only closeMenu actually closes.
  EXPECT_TRUE(menu.key(MenuKey::kEscape));
  EXPECT_TRUE(menu.key(MenuKey::kCloseKey));
  menu.closeMenu();
  EXPECT_FALSE(menu.isOpen());
  menu.openMenu();
  EXPECT_EQ(menu.view().sel, 18);
  EXPECT_EQ(menu.view().top, 10);
}

TEST(CheatMenu, WheelScrollsWithoutSelectingAndClicksHitRowsAndTheToggle) {
  FakeSession fake;
  CheatMenu menu(fake.hooks(), listOf(19));
  menu.openMenu();
  // A negative delta scrolls down, and top stops at 19 - 9 = 10; the selection does not follow.
  for (int i = 0; i < 15; ++i) menu.wheel(-120);
  EXPECT_EQ(menu.view().top, 10);  // at most count - 9
  menu.wheel(120);
  EXPECT_EQ(menu.view().top, 9);
  EXPECT_EQ(menu.view().sel, 0);
  for (int i = 0; i < 15; ++i) menu.wheel(0);  // 0 counts as down
  EXPECT_EQ(menu.view().top, 10);
  // Hit test in design units: rows from y 74, 40 apart; the toggle at the bottom right.
  struct { double x, y; int want; } hits[] = {{14, 74, 10}, {456, 113.9, 10}, {100, 114, 11}, {100, 433.9, 18},
                                              {13, 80, -1}, {457, 80, -1},    {100, 434, -1}, {288, 446, CheatMenu::kToggle},
                                              {456, 474, CheatMenu::kToggle}, {287, 460, -1}};
  for (auto h : hits) EXPECT_EQ(menu.hit(h.x, h.y), h.want) << h.x << "," << h.y;
  menu.pointerAt(100, 120);
  EXPECT_EQ(menu.view().hover, 11);
  menu.pointerAt(300, 460);  // the toggle is no row
  EXPECT_EQ(menu.view().hover, -1);
  // The toggle flips the speed and stores it on a worker.
  menu.click(300, 460);
  EXPECT_TRUE(menu.view().slow);
  EXPECT_TRUE(fake.waitFor("slow on"));
  EXPECT_EQ(menu.phase(), MenuPhase::kList);
  // A click on a row starts that cheat at once.
  menu.click(100, 120);
  EXPECT_TRUE(fake.waitFor("play c11"));
  MenuView v = menu.view();
  EXPECT_EQ(v.phase, MenuPhase::kSending);
  EXPECT_EQ(v.sel, 11);
  EXPECT_EQ(v.running, "Trapaça 11");
  // The wheel does nothing while sending.
  menu.wheel(120);
  EXPECT_EQ(menu.view().top, 10);
  fake.finish();
}

TEST(CheatMenu, SendingShowsProgressThenSuccessAndClosesByItself) {
  FakeSession fake;
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  std::mutex clockMu;
  CheatMenu menu(fake.hooks(), listOf(19), [&] {
    std::lock_guard lock(clockMu);
    return now;
  });
  menu.openMenu();
  EXPECT_TRUE(fake.waitFor("open"));
  menu.key(MenuKey::kDown);
  EXPECT_FALSE(menu.key(MenuKey::kEnter));
  EXPECT_TRUE(fake.waitFor("play c1"));
  ASSERT_TRUE(eventually([&] { return menu.view().steps == 5; }));
  EXPECT_EQ(menu.view().step, 2);
  // Keys other than Escape and "0" do nothing while sending.
  EXPECT_FALSE(menu.key(MenuKey::kEnter));
  EXPECT_FALSE(menu.key(MenuKey::kDown));
  EXPECT_EQ(menu.view().sel, 1);
  fake.finish();
  // Once sent, the card is due to close 1500 ms later, by the injected clock: 1499 ms is not
  // enough, 1500 ms is.
  ASSERT_TRUE(eventually([&] { return menu.phase() == MenuPhase::kSent; }));
  EXPECT_FALSE(menu.due());
  {
    std::lock_guard lock(clockMu);
    now += 1499ms;
  }
  EXPECT_FALSE(menu.due());
  {
    std::lock_guard lock(clockMu);
    now += 1ms;
  }
  EXPECT_TRUE(menu.due());
  menu.closeMenu();
  ASSERT_TRUE(fake.waitFor("close"));
  // open returned controlOn (true), so close gets true and runs exactly once.
  EXPECT_TRUE(fake.closedWith.load());
  EXPECT_EQ(fake.closes.load(), 1);
  EXPECT_FALSE(menu.due());
}

TEST(CheatMenu, ZeroWhileSendingCancelsAndZeroAgainCloses) {
  FakeSession fake;
  CheatMenu menu(fake.hooks(), listOf(19));
  menu.openMenu();
  menu.key(MenuKey::kEnter);
  ASSERT_TRUE(fake.waitFor("play c0"));
  // During sending the close key only cancels and returns false; on the message card that follows,
  // it returns true.
  EXPECT_FALSE(menu.key(MenuKey::kCloseKey));  // cancels, stays open
  ASSERT_TRUE(eventually([&] { return menu.phase() == MenuPhase::kMessage; }));
  EXPECT_EQ(menu.view().msg, "Cancelada. O controle foi solto.");
  EXPECT_TRUE(menu.isOpen());
  EXPECT_FALSE(menu.key(MenuKey::kUp));        // cards ignore other keys
  EXPECT_TRUE(menu.key(MenuKey::kCloseKey));   // closes
  menu.closeMenu();
  EXPECT_TRUE(fake.waitFor("close"));
}

TEST(CheatMenu, ASendErrorStaysUntilClosedAndARefusalNeverReleasesControl) {
  FakeSession fake;
  CheatMenu menu(fake.hooks(), listOf(3));
  menu.openMenu();
  menu.key(MenuKey::kEnter);
  ASSERT_TRUE(fake.waitFor("play c0"));
  // A failed send shows its message after the "Não consegui enviar: " prefix, and the card never
  // becomes due on its own.
  fake.finish(fail(errf(502, "ENGINE", "O motor parou. Tente de novo.")));
  ASSERT_TRUE(eventually([&] { return menu.phase() == MenuPhase::kMessage; }));
  EXPECT_EQ(menu.view().msg, "Não consegui enviar: O motor parou. Tente de novo.");
  EXPECT_FALSE(menu.due());
  EXPECT_TRUE(menu.key(MenuKey::kEnter));
  menu.closeMenu();
  ASSERT_TRUE(fake.waitFor("close"));

  FakeSession refusing;
  // When check refuses, the menu opens straight into the refusal message, never calls open, and
  // closes with false.
  refusing.allowed = false;
  CheatMenu other(refusing.hooks(), listOf(3));
  other.openMenu();
  EXPECT_EQ(other.phase(), MenuPhase::kMessage);
  EXPECT_EQ(other.view().msg, refusing.reason);
  EXPECT_TRUE(other.key(MenuKey::kEscape));
  other.closeMenu();
  ASSERT_TRUE(refusing.waitFor("close"));
  EXPECT_FALSE(refusing.closedWith.load());
  std::lock_guard lock(refusing.mu);
  EXPECT_EQ(std::count(refusing.calls.begin(), refusing.calls.end(), "open"), 0);
}

// Closing while a cheat is sent cancels it; control comes back only after the sequence let go,
// and a cheat of an earlier opening never overwrites the menu opened again.
TEST(CheatMenu, ClosingWhileSendingGivesControlBackAfterTheSequenceEnds) {
  FakeSession fake;
  fake.hooks();
  CheatHooks h = fake.hooks();
  std::atomic<bool> playEnded{false};
  auto play = h.play;
  // The wrapper adds 100 ms after the inner play returns, so the test can tell whether close waits
  // for the whole sequence to finish.
  h.play = [&, play](std::stop_token st, const std::string& id, std::function<void(int, int)> p) {
    Status s = play(st, id, std::move(p));
    std::this_thread::sleep_for(100ms);  // the pad is released after the cancellation
    playEnded = true;
    return s;
  };
  // The close asserts that play has already ended.
  h.close = [&](bool) {
    EXPECT_TRUE(playEnded.load());
    fake.log("close");
  };
  CheatMenu menu(h, listOf(3));
  menu.openMenu();
  menu.key(MenuKey::kEnter);
  ASSERT_TRUE(fake.waitFor("play c0"));
  menu.closeMenu();
  // Reopening at once must find a clean list, so the cancelled cheat's result never lands in the
  // new opening.
  menu.openMenu();
  ASSERT_TRUE(fake.waitFor("close"));
  EXPECT_EQ(menu.phase(), MenuPhase::kList);
  EXPECT_TRUE(menu.view().msg.empty());
}

TEST(CheatMenu, PicturesMatchTheirReferences) {
  const auto& list = cheats::catalogue();
  ASSERT_EQ(list.size(), 19u);
  MenuView v;
  v.sel = 2;
  v.hover = 4;
  overlaytest::expectGolden(renderMenu(v, list, 1.15, false), "menu-list-ps");
  v.top = 10;
  v.sel = 18;
  v.hover = -1;
  v.slow = true;
  overlaytest::expectGolden(renderMenu(v, list, 1.0, true), "menu-list-scrolled-xbox-1x");
  MenuView sending{MenuPhase::kSending, 0, 0, -1, false, "", list[0].name, 3, 12};
  overlaytest::expectGolden(renderMenu(sending, list, 1.15, false), "menu-sending");
  MenuView sent{MenuPhase::kSent, 0, 0, -1, false, "", list[0].name, 11, 12};
  overlaytest::expectGolden(renderMenu(sent, list, 1.15, false), "menu-sent");
  MenuView cancelled{MenuPhase::kMessage, 0, 0, -1, false, "Cancelada. O controle foi solto.", list[0].name, 0, 0};
  overlaytest::expectGolden(renderMenu(cancelled, list, 1.15, false), "menu-cancelled");
  MenuView failed{MenuPhase::kMessage, 0, 0, -1, false,
                  "Não consegui enviar: para usar trapaças, a sessão com o console precisa estar conectada e o "
                  "controle ligado.",
                  "", 0, 0};
  draw::Canvas cv = renderMenu(failed, list, 2.0, false);
  overlaytest::expectGolden(cv, "menu-failed-2x");
  // At scale 2.0 the canvas measures twice 470 by 552 design units.
  EXPECT_EQ(cv.width(), 940);
  EXPECT_EQ(cv.height(), 1104);
}

TEST(CheatMenu, ScaleFollowsTheArea) {
  // A height of 1080 gives the 1.15 scale used by most of the reference pictures.
  EXPECT_DOUBLE_EQ(menuScale(1080), 1.15);
  EXPECT_DOUBLE_EQ(menuScale(600), 0.8);
  EXPECT_DOUBLE_EQ(menuScale(4320), 2.5);
}
