// The engine's fatal report and lock question as the program shows them: on
// the screen (rows 1 to 3, one key; the question on row 1) and without a
// screen (the lines on a stream, no question asked); exit code 2 for both.

#include "driver/fatal_reporters.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "driver/exit_codes.h"
#include "platform/clocks.h"
#include "platform/headless_console.h"
#include "platform/key_script.h"
#include "platform/text_console.h"

namespace adrfix::driver {
namespace {

const engine::FatalReport kReport{2000,
                                  {"Database I/O Fatal Error generated at   : 2000",
                                   "Illegal attempt to alter the STATUS record",
                                   "Press Any Key to Continue"}};

struct ScreenRig {
  explicit ScreenRig(const std::string& keys) {
    platform::KeyScript script;
    std::string error;
    EXPECT_TRUE(script.Parse(keys, error)) << error;
    console.SetScript(std::move(script));
    // Something on the rows the report and the question use.
    platform::TextConsole text(console);
    for (int row = 1; row <= 3; ++row) {
      text.GotoXY(1, row);
      text.Write(std::string(79, 'x'));
    }
  }
  platform::VirtualClock clock;
  platform::HeadlessConsole console{clock};
  ScreenFatalReporter reporter{console};
};

TEST(ScreenFatalReporter, ReportOnRowsOneToThreeThenOneKey) {
  ScreenRig rig("Enter");
  // The program ends with the batch table's code: the run failed.
  EXPECT_EQ(rig.reporter.ShowFatalReport(kReport), exit_code::kFatal);
  for (int row = 1; row <= 3; ++row) {
    const std::string& line = kReport.lines[row - 1];
    EXPECT_EQ(rig.console.RowText(row).substr(0, line.size()), line) << row;
    // The rest of the row was cleared.
    EXPECT_EQ(rig.console.RowText(row).find_last_not_of(' '), line.size() - 1) << row;
  }
  EXPECT_TRUE(rig.console.ScriptExhausted());   // one key, and no second wait (that would be 99)
}

// "R" retries and "A" gives up, in either case; other keys, extended keys
// among them, are passed over. Row 1 is blank again afterwards.
TEST(ScreenFatalReporter, LockQuestionTakesROrA) {
  struct Case {
    const char* keys;
    bool retry;
  };
  // Each script holds its keys back until the question waits, so that the
  // question is on the screen when the snapshot is taken.
  for (const Case c : {Case{"| \"x\" \"r\"", true}, Case{"| \"R\"", true}, Case{"| \"a\"", false},
                       Case{"| Up F1 \"1\" \"A\"", false}}) {
    ScreenRig rig(c.keys);
    EXPECT_EQ(rig.reporter.RetryLockedIndex(), c.retry) << c.keys;
    EXPECT_TRUE(rig.console.ScriptExhausted()) << c.keys;
    ASSERT_FALSE(rig.console.Snapshots().empty()) << c.keys;
    EXPECT_NE(rig.console.Snapshots().back().find(
                  "Unexpected Locked Index ?? \"R\"etry or \"A\"bort Program [R/A] : "),
              std::string::npos)
        << c.keys;
    EXPECT_EQ(rig.console.RowText(1).find_first_not_of(' '), std::string::npos) << c.keys;
    EXPECT_EQ(rig.console.RowText(2), std::string(79, 'x') + " ") << c.keys;
  }
}

// Without a screen the report is one line with the file, the record, the
// log's path and the reason; no key prompt.
TEST(StreamFatalReporter, WritesOneLineEndsWithTwoAndNeverRetries) {
  struct Case {
    engine::FatalReport report;
    const char* line;
  } cases[] = {
      {{2000, {"h", "Illegal attempt to alter the STATUS record", "Press Any Key to Continue"},
        "/d/T.ADR", 0, "/d/MXIOERR.OR", "Illegal attempt to alter the STATUS record"},
       "adrfix: /d/T.ADR: fatal error 2000 at record 0, reported in /d/MXIOERR.OR (Illegal "
       "attempt to alter the STATUS record)\n"},
      {{101, {"h", "Disk write error", "Press Any Key to Continue"}, "/d/MXFIX.A-C", 17, "",
        "Disk write error: No space left on device"},
       "adrfix: /d/MXFIX.A-C: fatal error 101 at record 17, MXIOERR.OR could not be written "
       "(Disk write error: No space left on device)\n"},
      {{100, {"h", "Disk read error", "Press Any Key to Continue"}},
       "adrfix: (no file): fatal error 100, MXIOERR.OR could not be written (Disk read error)\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    StreamFatalReporter reporter(out);
    EXPECT_EQ(reporter.ShowFatalReport(c.report), 2);
    EXPECT_EQ(out.str(), c.line);
    EXPECT_FALSE(reporter.RetryLockedIndex());
  }
}

}  // namespace
}  // namespace adrfix::driver
