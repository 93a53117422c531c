// Context help and the fixed help windows.

#include <string>
#include <vector>

#include "dialogs_fixture.h"

namespace adrfix::forms {
namespace {

using testing::DialogsRig;

// Opens fixed help windows and runs the context help with scripted keys on the headless console.
// The parameterized suite compares a newly opened, still hidden window with its expected layout,
// and the fixture tests pass such a window, or null, to ShowContextHelp. Keys are scripted before
// the call because the call itself reads them, and the next key read afterwards shows where it
// stopped. The idle hook looks at the screen while the call is still waiting.
struct HelpWindowCase {
  const char* name;
  screen::Window* (HelpWindows::*open)();
  testing::WindowLayout layout;
};

class HelpWindowTest : public ::testing::TestWithParam<HelpWindowCase> {
 protected:
  DialogsRig rig;
};

TEST_P(HelpWindowTest, OpensHiddenWithItsLayoutAndText) {
  const HelpWindowCase& c = GetParam();
  screen::Window* window = (rig.help.*c.open)();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window, rig.windows.ActiveWindow);
  testing::ExpectHiddenWindow(*window, c.layout);
  rig.windows.CloseWindow(window);
}

// The last two layout entries choose one row and give its text, so the three SelectFiles cases
// repeat one window and differ in rows 10, 17 and 22.
INSTANTIATE_TEST_SUITE_P(
    Windows, HelpWindowTest,
    ::testing::Values(
        HelpWindowCase{"PickCharacter", &HelpWindows::OpenPickCharacterHelp,
                       {12, 17, 57, 4, 0x2F, 0x2E, "\xB4 Pick Character \xC3", 4,
                        " keyboard by pressing that key.  Press  <Esc> to  Abort. "}},
        HelpWindowCase{"SelectFilesTenthRow", &HelpWindows::OpenSelectFilesHelp,
                       {6, 3, 71, 22, 0x2F, 0x2E, "\xB4 Select Data Files \xC3", 10,
                        " ie C:\\KORVEL. However you can store your data on any valid drive/"}},
        HelpWindowCase{"SelectFilesBlankRow", &HelpWindows::OpenSelectFilesHelp,
                       {6, 3, 71, 22, 0x2F, 0x2E, "\xB4 Select Data Files \xC3", 17, ""}},
        HelpWindowCase{"SelectFilesLastRow", &HelpWindows::OpenSelectFilesHelp,
                       {6, 3, 71, 22, 0x2F, 0x2E, "\xB4 Select Data Files \xC3", 22,
                        "        Press ESC to remove this help window from the screen"}}),
    [](const ::testing::TestParamInfo<HelpWindowCase>& info) {
      return std::string(info.param.name);
    });

class ContextHelpTest : public ::testing::Test {
 protected:
  // Notes whether `window` is on screen every time the program polls.
  void WatchShown(screen::Window* window) {
    rig.keyboard.IdleHook = [this, window] {
      ++polls;
      if (!window->shown) hidden_polls++;
    };
  }
  // Declared before the rig, so they are destroyed after it and outlive the hook that counts into
  // them.
  int polls = 0;
  int hidden_polls = 0;
  DialogsRig rig;
};

TEST_F(ContextHelpTest, FOneShowsTheHelpAgainAndAnyOtherKeyEndsIt) {
  screen::Window* help = rig.help.OpenPickCharacterHelp();
  ASSERT_NE(help, nullptr);
  WatchShown(help);
  rig.Keys("| F1 | F1 | Esc Enter");
  rig.help.ShowContextHelp(help);
  // Without at least one poll, zero hidden polls would prove nothing.
  EXPECT_GT(polls, 0);
  EXPECT_EQ(hidden_polls, 0);
  // The given window stays open, hidden, for its caller to close.
  EXPECT_FALSE(help->shown);
  EXPECT_EQ(rig.windows.ActiveWindow, help);
  EXPECT_EQ(rig.keyboard.ReadKeyHook(), platform::key::kEnter);
  rig.windows.CloseWindow(help);
}

TEST_F(ContextHelpTest, TheCharacterBBhIsNotFOne) {
  screen::Window* help = rig.help.OpenPickCharacterHelp();
  // These UTF-8 bytes are U+2557. Taken for F1, the character would keep the help up and Enter
  // would be used to end it.
  rig.Keys("\"\xE2\x95\x97\" Enter");  // the box piece BBh typed
  rig.help.ShowContextHelp(help);
  EXPECT_EQ(rig.keyboard.ReadKeyHook(), platform::key::kEnter);
  rig.windows.CloseWindow(help);
}

TEST_F(ContextHelpTest, WithoutAWindowSaysThatNoHelpExists) {
  std::string row;
  std::uint8_t top_left = 0;
  rig.keyboard.IdleHook = [&] {
    // Keeps the first values found, so later polls cannot replace them.
    if (row.empty()) row = rig.console.RowBytes(12);
    if (!top_left) top_left = rig.console.CellAt(9, 11).ch;
  };
  rig.Keys("| F1 Esc");
  rig.help.ShowContextHelp(nullptr);
  // Index 10 is column 11, two to the right of the corner read at column 9; the text is 59
  // characters long.
  EXPECT_EQ(row.substr(10, 59), "No \"Context Sensitive Help\" has been defined for this item.");
  EXPECT_EQ(top_left, 0xD5);  // double top line
  // F1 ended it too, and the window is gone.
  EXPECT_EQ(rig.windows.ActiveWindow, nullptr);
  EXPECT_EQ(rig.Row(12), "");
  EXPECT_EQ(rig.keyboard.ReadKeyHook(), platform::key::kEsc);
}

TEST_F(ContextHelpTest, WithoutMemoryNothingIsShownAndNoKeyRead) {
  // Too little for the help window or for the notice that replaces a missing one.
  rig.memory.SetBudget(rig.memory.Used() + 200);
  EXPECT_EQ(rig.help.OpenSelectFilesHelp(), nullptr);
  rig.Keys("Enter");
  rig.help.ShowContextHelp(nullptr);
  EXPECT_TRUE(rig.keyboard.KeyPressedHook());
  EXPECT_EQ(rig.windows.ActiveWindow, nullptr);
}

}  // namespace
}  // namespace adrfix::forms
