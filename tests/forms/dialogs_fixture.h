#pragma once
// A whole forms layer over the headless console and a virtual clock (files
// through FaultFiles), and a fresh temporary directory that is the current
// directory while the rig lives (the parameter file is looked for there),
// and the check of a fixed window's layout.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/temp_dir.h"
#include "forms_stack.h"

namespace adrfix::forms::testing {

// Made first and removed last, around the whole stack.
struct InTempCurrentDir {
  testkit::TempCurrentDir dir{"dialogs"};
};

struct DialogsRig : InTempCurrentDir, FormsStack<> {
  DialogsRig() : FormsStack(StackOptions{/*redraw=*/false, /*text_console=*/true}) {}
};

// Where a fixed window opens, its colours and title, and one row of its text.
struct WindowLayout {
  int x, y, width, height;
  std::uint8_t attr, frame_attr;
  const char* title;
  int sample_row;
  const char* sample;
};

// A window's content row as text.
inline std::string ContentRow(const screen::Window& window, int row) {
  std::string text;
  for (int column = 1; column <= window.width; ++column) {
    text.push_back(static_cast<char>(window.At(column, row).ch));
  }
  return text;
}

// The window is open and hidden, with the layout's place, size, colours,
// single frame and shadow, title at the top centre, and sample row; every
// cell takes the window's attribute.
inline void ExpectHiddenWindow(const screen::Window& window, const WindowLayout& c) {
  EXPECT_FALSE(window.shown);
  EXPECT_EQ(window.x, c.x);
  EXPECT_EQ(window.y, c.y);
  EXPECT_EQ(window.width, c.width);
  EXPECT_EQ(window.height, c.height);
  EXPECT_EQ(window.attr, c.attr);
  EXPECT_EQ(window.frame_attr, c.frame_attr);
  EXPECT_EQ(window.shadow_attr, 0x08);
  EXPECT_EQ(window.frame, screen::kSingleFrame);
  EXPECT_EQ(window.title_pos, 1);
  EXPECT_EQ(window.title, c.title);
  std::string sample = c.sample;
  sample.resize(static_cast<std::size_t>(c.width), ' ');
  EXPECT_EQ(ContentRow(window, c.sample_row), sample);
  for (int row = 1; row <= c.height; ++row) {
    for (int column = 1; column <= c.width; ++column) {
      ASSERT_EQ(window.At(column, row).attr, c.attr) << column << "," << row;
    }
  }
}

}  // namespace adrfix::forms::testing
