// The run's main window, "File Recovery", as the main flow opens it.

#include <gtest/gtest.h>

#include "driver/screen_view.h"
#include "forms/dialogs_fixture.h"

namespace adrfix::driver {
namespace {

TEST(RecoveryWindow, OpensHiddenWithItsLayoutAndNoText) {
  forms::testing::DialogsRig rig;
  screen::Window* window = OpenRecoveryWindow(rig.windows);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window, rig.windows.ActiveWindow);
  forms::testing::ExpectHiddenWindow(
      *window, {2, 2, 78, 23, 0x3F, 0x3E, "\xC4 File Recovery \xC4", 1, ""});
  rig.windows.CloseWindow(window);
}

}  // namespace
}  // namespace adrfix::driver
