// The data file's line on the status window as the pass writes it: the
// name, the record counter and the bar or the purge summary, read off the
// headless screen after the program's start-up.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/screen_view.h"
#include "driver/startup.h"
#include "driver_fixture.h"
#include "repair/recovery.h"

namespace adrfix::driver {
namespace {

using namespace testing;

// What one line shows after the view was told a name, counter values in
// order, and optionally a full bar or a summary.
struct LineCase {
  const char* what;
  std::string name;
  std::vector<std::int32_t> counters;
  // Columns 1 to 23 of the line: the name, a blank, the counter.
  std::string head;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.what; }

// Runs `body` with a status window and a view after the program's
// start-up; `line` then gives the status window's row as CP437 bytes.
class PassScreenTest : public ::testing::Test {
 protected:
  template <typename Body>
  void WithView(Body body) {
    rig.overrides.after_start_up = [&](Program& p) {
      ScreenView view(p.Screen(), p.console, *p.messages, p.sound);
      view.StatusWin = OpenRecoveryWindow(*p.windows);
      ASSERT_NE(view.StatusWin, nullptr);
      p.windows->SetWindowShown(true, view.StatusWin);
      const screen::Window& w = *view.StatusWin;
      auto line = [&](int row) {
        std::string bytes;
        const platform::Cell* cells = p.console.Cells();
        for (int c = 1; c <= w.width; ++c)
          bytes.push_back(static_cast<char>(
              cells[(w.y + row - 2) * platform::kScreenCols + w.x + c - 2].ch));
        return bytes;
      };
      body(view, line);
      platform::EndProgram(0);
    };
    EXPECT_EQ(rig.Run({}, ""), 0);
  }

  ProgramRig rig;
};

class FileLineTest : public PassScreenTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(FileLineTest, NameAndCounterKeepTheirPlaces) {
  const LineCase& c = GetParam();
  WithView([&](ScreenView& view, auto line) {
    view.FileStarted(2, c.name);
    view.PassStarted(1);
    view.Progress(1, 1);
    for (std::int32_t n : c.counters) view.Counter(n);
    const std::string shown = line(2);
    EXPECT_EQ(shown.substr(0, 23), c.head);
    // The bar from column 24 is whole; nothing ran into it or past it. It
    // comes with the pass's first counter.
    EXPECT_EQ(shown.substr(23), std::string(55, c.counters.empty() ? ' ' : '\xDB'));
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileLineTest,
    ::testing::Values(
        LineCase{"six digits", "ADDRESS.ADR", {123456}, "ADDRESS.ADR  123456    "},
        LineCase{"a million", "ADDRESS.ADR", {999999, 1000000}, "ADDRESS.ADR  1000000   "},
        LineCase{"nine digits", "ADDRESS.ADR", {123456789}, "ADDRESS.ADR  123456789 "},
        // The next pass starts from record 1 again: no digit is left over.
        LineCase{"shorter after longer", "ADDRESS.ADR", {1000000, 7}, "ADDRESS.ADR       7    "},
        // Ten digits end where nine do and take the blank before them.
        LineCase{"ten digits", "ADDRESS.ADR", {2147483647}, "ADDRESS.ADR 2147483647 "},
        LineCase{"ten digits, long name", "ABCDEFGH.ADR", {2147483647},
                 "ABCDEFGH.AD 2147483647 "},
        LineCase{"ten digits, then fewer", "ABCDEFGH.ADR", {2147483647, 12},
                 "ABCDEFGH.ADR     12    "},
        // A name longer than the room before the counter is cut there.
        LineCase{"long name", "a_very_long_data_file_name.adr", {5}, "a_very_long_      5    "},
        LineCase{"long name, no counter yet", "a_very_long_data_file_name.adr", {},
                 "a_very_long_           "},
        // Names are shown cell for cell: UTF-8 as its glyphs, other bytes
        // as placeholders, never as text codes.
        LineCase{"UTF-8 name", "caf\xC3\xA9.adr", {42}, "caf\x82.adr         42    "},
        LineCase{"code bytes", "\xFF\x01\x50" "b.ADR", {42}, "??Pb.ADR         42    "}),
    [](const ::testing::TestParamInfo<LineCase>& info) {
      std::string name;
      for (const char ch : std::string(info.param.what)) name.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
      return name;
    });

// The purge summary in place of the bar: the pieces at their places while
// the numbers fit, pushed along (one blank apart) when they do not, and
// nothing of the bar left behind.
TEST_F(PassScreenTest, SummaryShowsEveryNumberWhole) {
  struct Case {
    std::int32_t copied, purged, deleted;
    int column;            // where the summary starts on the line
    const char* text;      // from there, trailing blanks left out
  } cases[] = {
      {10, 3, 0, 24, "Copied 10,     Purged 3,     Deleted 0 duplicates."},
      {0, 0, 0, 24, "Copied 0,      Purged 0,     Deleted 0 duplicates."},
      {999999, 99999, 999999, 24, "Copied 999999, Purged 99999, Deleted 999999 duplicates."},
      {1234567, 0, 0, 24, "Copied 1234567, Purged 0,    Deleted 0 duplicates."},
      {999999, 999999, 0, 24, "Copied 999999, Purged 999999, Deleted 0 duplicates."},
      {12, 1234567, 0, 24, "Copied 12,     Purged 1234567, Deleted 0 duplicates."},
      // Too wide for the bar's place: it starts over the counter.
      {12, 3, 1234567, 14, "Copied 12,     Purged 3,     Deleted 1234567 duplicates."},
      {1000000000, 1000000000, 5, 14,
       "Copied 1000000000, Purged 1000000000, Deleted 5 duplicates."},
  };
  WithView([&](ScreenView& view, auto line) {
    int row = 2;
    for (const Case& c : cases) {
      view.FileStarted(row, "ADDRESS.ADR");
      view.PassStarted(1);
      view.Progress(1, 1);
      view.PassDone(1, 1000000);
      view.Summary(SummaryText(c.copied, c.purged, c.deleted));
      const std::string shown = line(row);
      std::string expected = std::string(c.text);
      expected.resize(static_cast<std::size_t>(78 - c.column + 1), ' ');
      EXPECT_EQ(shown.substr(static_cast<std::size_t>(c.column - 1)), expected) << c.text;
      if (c.column == 24) {
        EXPECT_EQ(shown.substr(0, 23), "ADDRESS.ADR  1000000   ") << c.text;
      }
      ++row;
    }
  });
}

// The headless console with what the terminal adds: a frame is never due
// here (so the line is drawn only where the view must draw it), and the
// keyboard is polled once every `stride` records.
class StridedConsole final : public platform::Console {
 public:
  StridedConsole(platform::Console& inner, int stride) : inner_(inner), stride_(stride) {}
  platform::Cell* Cells() override { return inner_.Cells(); }
  int Rows() const override { return inner_.Rows(); }
  void SetCursorShape(platform::CursorShape shape) override { inner_.SetCursorShape(shape); }
  platform::CursorShape GetCursorShape() const override { return inner_.GetCursorShape(); }
  void SetCursorPos(int col, int row) override { inner_.SetCursorPos(col, row); }
  void GetCursorPos(int& col, int& row) const override { inner_.GetCursorPos(col, row); }
  void Present() override { inner_.Present(); }
  bool FrameDue() const override { return false; }
  int BusyPollStride() const override { return stride_; }
  bool InputWaiting() override { return inner_.InputWaiting(); }
  platform::InputEvent ReadInput() override { return inner_.ReadInput(); }
  void WaitForInput(int timeout_ms, bool key_wait) override { inner_.WaitForInput(timeout_ms, key_wait); }
  void Bell() override { inner_.Bell(); }

 private:
  platform::Console& inner_;
  int stride_;
};

// A key pressed during a pass stops it within one stride of records after
// the keyboard has it, and the abort question finds the line showing the
// last record counted, although no frame was due; the pass's end shows
// its count and the whole bar.
TEST(PassPolls, AKeyStopsThePassWithinAStrideAndTheLineIsCurrent) {
  constexpr int kPollsBeforeKey = 5;
  for (const int stride : {1, 16}) {
    ProgramRig rig;
    rig.overrides.after_start_up = [&](Program& p) {
      StridedConsole console(p.console, stride);
      ScreenView view(p.Screen(), console, *p.messages, p.sound);
      view.StatusWin = OpenRecoveryWindow(*p.windows);
      ASSERT_NE(view.StatusWin, nullptr);
      p.windows->SetWindowShown(true, view.StatusWin);
      auto counter = [&] { return ShownCounter(*view.StatusWin, 2); };
      view.FileStarted(2, "ADDRESS.ADR");
      view.PassStarted(1);
      constexpr std::int32_t kLast = 1000;
      std::int32_t stopped_at = 0;
      for (std::int32_t r = 1; r <= kLast; ++r) {
        view.Progress(r, kLast);
        if (stopped_at == 0 && view.StopRequested()) {
          stopped_at = r;
          EXPECT_EQ(view.AbortQuestion(), platform::key::kF10) << "stride " << stride;
          EXPECT_EQ(counter(), std::to_string(r - 1)) << "stride " << stride;
        }
        view.Counter(r);
      }
      EXPECT_GT(stopped_at, kPollsBeforeKey) << "stride " << stride;
      EXPECT_LE(stopped_at, (kPollsBeforeKey + 1) * stride) << "stride " << stride;
      view.PassDone(1, kLast);
      EXPECT_EQ(counter(), std::to_string(kLast));
      EXPECT_EQ(view.StatusWin->At(24 + 54, 2).ch, 0xDB);
      platform::EndProgram(0);
    };
    EXPECT_EQ(rig.Run({}, "+" + std::to_string(kPollsBeforeKey) + " \"x\" | F10"), 0);
  }
}

}  // namespace
}  // namespace adrfix::driver
