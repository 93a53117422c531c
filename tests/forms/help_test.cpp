// Context help and the fixed help windows.

#include <string>
#include <vector>

#include "dialogs_fixture.h"

namespace adrfix::forms {
namespace {

using testing::DialogsRig;

// A window's content row as text.
std::string ContentRow(const screen::Window& window, int row) {
  std::string text;
  for (int column = 1; column <= window.width; ++column) {
    text.push_back(static_cast<char>(window.At(column, row).ch));
  }
  return text;
}

struct HelpWindowCase {
  const char* name;
  screen::Window* (Forms::*open)();
  int x, y, width, height;
  std::uint8_t attr, frame_attr;
  const char* title;
  int sample_row;
  const char* sample;
};

class HelpWindowTest : public ::testing::TestWithParam<HelpWindowCase> {
 protected:
  DialogsRig rig;
};

TEST_P(HelpWindowTest, OpensHiddenWithItsLayoutAndText) {
  const HelpWindowCase& c = GetParam();
  screen::Window* window = (rig.forms.*c.open)();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window, rig.windows.ActiveWindow);
  EXPECT_FALSE(window->shown);
  EXPECT_EQ(window->x, c.x);
  EXPECT_EQ(window->y, c.y);
  EXPECT_EQ(window->width, c.width);
  EXPECT_EQ(window->height, c.height);
  EXPECT_EQ(window->attr, c.attr);
  EXPECT_EQ(window->frame_attr, c.frame_attr);
  EXPECT_EQ(window->shadow_attr, 0x08);
  EXPECT_EQ(window->frame, screen::kSingleFrame);
  EXPECT_EQ(window->title_pos, 1);
  EXPECT_EQ(window->title, c.title);
  std::string sample = c.sample;
  sample.resize(static_cast<std::size_t>(c.width), ' ');
  EXPECT_EQ(ContentRow(*window, c.sample_row), sample);
  // Every line takes the window's attribute.
  for (int row = 1; row <= c.height; ++row) {
    for (int column = 1; column <= c.width; ++column) {
      ASSERT_EQ(window->At(column, row).attr, c.attr) << column << "," << row;
    }
  }
  rig.windows.CloseWindow(window);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, HelpWindowTest,
    ::testing::Values(
        HelpWindowCase{"PickCharacter", &Forms::OpenPickCharacterHelp, 12, 17, 57, 4, 0x2F, 0x2E,
                       "\xB4 Pick Character \xC3", 4,
                       " keyboard by pressing that key.  Press  <Esc> to  Abort. "},
        HelpWindowCase{"SelectFilesTenthRow", &Forms::OpenSelectFilesHelp, 6, 3, 71, 22, 0x2F,
                       0x2E, "\xB4 Select Data Files \xC3", 10,
                       " ie C:\\KORVEL. However you can store your data on any valid drive/"},
        HelpWindowCase{"SelectFilesBlankRow", &Forms::OpenSelectFilesHelp, 6, 3, 71, 22, 0x2F,
                       0x2E, "\xB4 Select Data Files \xC3", 17, ""},
        HelpWindowCase{"SelectFilesLastRow", &Forms::OpenSelectFilesHelp, 6, 3, 71, 22, 0x2F,
                       0x2E, "\xB4 Select Data Files \xC3", 22,
                       "        Press ESC to remove this help window from the screen"},
        HelpWindowCase{"Recovery", &Forms::OpenRecoveryWindow, 2, 2, 78, 23, 0x3F, 0x3E,
                       "\xC4 File Recovery \xC4", 1, ""}),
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
  int polls = 0;
  int hidden_polls = 0;
  DialogsRig rig;
};

TEST_F(ContextHelpTest, FOneShowsTheHelpAgainAndAnyOtherKeyEndsIt) {
  screen::Window* help = rig.forms.OpenPickCharacterHelp();
  ASSERT_NE(help, nullptr);
  WatchShown(help);
  rig.Keys("| F1 | F1 | Esc Enter");
  rig.forms.ShowContextHelp(help);
  EXPECT_GT(polls, 0);
  EXPECT_EQ(hidden_polls, 0);
  // The given window stays open, hidden, for its caller to close.
  EXPECT_FALSE(help->shown);
  EXPECT_EQ(rig.windows.ActiveWindow, help);
  EXPECT_EQ(rig.keyboard.ReadKeyHook(), platform::key::kEnter);
  rig.windows.CloseWindow(help);
}

TEST_F(ContextHelpTest, TheCharacterBBhIsNotFOne) {
  screen::Window* help = rig.forms.OpenPickCharacterHelp();
  rig.Keys("\"\xE2\x95\x97\" Enter");  // the box piece BBh typed
  rig.forms.ShowContextHelp(help);
  EXPECT_EQ(rig.keyboard.ReadKeyHook(), platform::key::kEnter);
  rig.windows.CloseWindow(help);
}

TEST_F(ContextHelpTest, WithoutAWindowSaysThatNoHelpExists) {
  std::string row;
  std::uint8_t top_left = 0;
  rig.keyboard.IdleHook = [&] {
    if (row.empty()) row = rig.console.RowBytes(12);
    if (!top_left) top_left = rig.console.CellAt(9, 11).ch;
  };
  rig.Keys("| F1 Esc");
  rig.forms.ShowContextHelp(nullptr);
  EXPECT_EQ(row.substr(10, 59), "No \"Context Sensitive Help\" has been defined for this item.");
  EXPECT_EQ(top_left, 0xD5);  // double top line
  // F1 ended it too, and the window is gone.
  EXPECT_EQ(rig.windows.ActiveWindow, nullptr);
  EXPECT_EQ(rig.Row(12), "");
  EXPECT_EQ(rig.keyboard.ReadKeyHook(), platform::key::kEsc);
}

TEST_F(ContextHelpTest, WithoutMemoryNothingIsShownAndNoKeyRead) {
  rig.memory.SetBudget(rig.memory.Used() + 200);
  EXPECT_EQ(rig.forms.OpenSelectFilesHelp(), nullptr);
  rig.Keys("Enter");
  rig.forms.ShowContextHelp(nullptr);
  EXPECT_TRUE(rig.keyboard.KeyPressedHook());
  EXPECT_EQ(rig.windows.ActiveWindow, nullptr);
}

}  // namespace
}  // namespace adrfix::forms
