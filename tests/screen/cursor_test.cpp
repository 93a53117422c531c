/*
 * Tests the cursor code against a console that only remembers the last shape and position it was
 * given. Start reads both from the console, derives the normal, insert and hidden shapes and adds
 * an exit procedure to the chain. Each test then changes the cursor through records and compares
 * what the console was left with. Shape and position are set by separate calls, and several tests
 * check that one leaves the other alone.
 */
#include "screen/cursor.h"

#include <gtest/gtest.h>

#include <array>

namespace adrfix::screen {
namespace {

// Keeps the shape and position the cursor code sets.
class CursorConsole : public platform::Console {
 public:
  platform::Cell* Cells() override { return cells_.data(); }
  int Rows() const override { return 25; }
  void SetCursorShape(platform::CursorShape s) override { shape = s; }
  platform::CursorShape GetCursorShape() const override { return shape; }
  // The console takes the column first, while a CursorRecord lists its start line, end line, row
  // and then column.
  void SetCursorPos(int c, int r) override {
    col = c;
    row = r;
  }
  void GetCursorPos(int& c, int& r) const override {
    c = col;
    r = row;
  }
  void Present() override {}
  bool InputWaiting() override { return false; }
  platform::InputEvent ReadInput() override { return {}; }
  // Nothing here should wait for input; a wait ends the program with 99 instead of hanging the
  // test.
  void WaitForInput(int, bool) override { platform::EndProgram(99); }
  void Bell() override {}

  platform::CursorShape shape{6, 7};
  int col = 1;
  int row = 1;

 private:
  std::array<platform::Cell, platform::kCellCount> cells_{};
};

class CursorTest : public ::testing::Test {
 protected:
  // The position must be set before Start, which records it: column 12 and row 4 become
  // StartCursor's last two values, 4 and 12.
  void SetUp() override {
    console.col = 12;
    console.row = 4;
    cursor.Start(chain);
  }
  CursorConsole console;
  platform::ExitChain chain;
  Cursor cursor{console};
};

TEST_F(CursorTest, DerivesTheThreeShapesFromTheStartShape) {
  EXPECT_EQ(cursor.StartCursor, (CursorRecord{6, 7, 4, 12}));
  EXPECT_EQ(cursor.NormalCursor.start_line, 6);
  EXPECT_EQ(cursor.NormalCursor.end_line, 7);
  EXPECT_EQ(cursor.InsertCursor.start_line, 0);
  EXPECT_EQ(cursor.InsertCursor.end_line, 7);
  EXPECT_EQ(cursor.HiddenCursor.start_line, 0x36);
  EXPECT_EQ(cursor.HiddenCursor.end_line, 7);
  EXPECT_FALSE(cursor.InsertMode);
}

TEST_F(CursorTest, TwoTogglesGoToInsertAndBackToNormal) {
  // Works on a copy, since ToggleInsertCursor writes the new shape into the record it is given.
  // Row 9 and column 30 must come through both toggles unchanged.
  CursorRecord record = cursor.NormalCursor;
  record.row = 9;
  record.column = 30;
  cursor.ToggleInsertCursor(record);
  EXPECT_TRUE(cursor.InsertMode);
  EXPECT_EQ(record, (CursorRecord{0, 7, 9, 30}));
  EXPECT_EQ(console.shape, (platform::CursorShape{0, 7}));
  cursor.ToggleInsertCursor(record);
  EXPECT_FALSE(cursor.InsertMode);
  EXPECT_EQ(record, (CursorRecord{6, 7, 9, 30}));
  EXPECT_EQ(console.shape, (platform::CursorShape{6, 7}));
  EXPECT_EQ(console.col, 12);  // toggling never moves the cursor
}

TEST_F(CursorTest, ReadCursorReportsThePositionSet) {
  cursor.SetCursorPos(CursorRecord{0x20, 0, 25, 80});
  // Sets the shape only, so row 25 and column 80 from the call before must still be read back.
  cursor.SetCursorShape(cursor.HiddenCursor);
  const CursorRecord read = cursor.ReadCursor();
  EXPECT_EQ(read.column, 80);
  EXPECT_EQ(read.row, 25);
  EXPECT_EQ(read.start_line, 0x36);
  EXPECT_EQ(read.end_line, 7);
}

TEST_F(CursorTest, TheExitProcedureRestoresTheStartShapeOnly) {
  cursor.SetCursorShape(cursor.HiddenCursor);
  cursor.SetCursorPos(CursorRecord{0, 0, 20, 5});
  EXPECT_EQ(chain.Names(), std::vector<std::string>{"cursor"});
  chain.Run();
  EXPECT_EQ(console.shape, (platform::CursorShape{6, 7}));
  // Column 5 and row 20 stay as last set; going back to the start position would give 12 and 4.
  EXPECT_EQ(console.col, 5);
  EXPECT_EQ(console.row, 20);
}

}  // namespace
}  // namespace adrfix::screen
