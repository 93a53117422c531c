/*
 * Checks that a table of error texts gives one clear answer for a code and the part of the program
 * that asks. Each row holds a code and a bit mask of readers, so one text can serve several of
 * them, and the lookup has to match both.
 */
#include "platform/dos_errors.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace adrfix::platform::dos {
namespace {

TEST(DosErrorTexts, EachReaderFindsOneTextPerCode) {
  // A second row for the same code and reader would never be found.
  std::set<std::pair<int, int>> seen;
  for (const ErrorTextRow& row : kErrorTexts) {
    // A row with no reader bit set could not be matched by the loop below.
    EXPECT_NE(row.readers, 0) << row.code;
    for (const ErrorReader reader : {ErrorReader::kEngine, ErrorReader::kDialog, ErrorReader::kRunTime}) {
      if ((row.readers & static_cast<std::uint8_t>(reader)) == 0) continue;
      // The insertion reports false when the pair is already there, which is how a duplicate
      // shows.
      EXPECT_TRUE(seen.emplace(row.code, static_cast<int>(reader)).second) << row.code;
    }
  }
}

TEST(DosErrorTexts, TheSameCodeReadsAsEachReaderExpects) {
  struct Case {
    int code;
    ErrorReader reader;
    std::optional<std::string_view> text;
  };
  // A code known to one reader may be unknown to another: 1 has texts for two readers and none for
  // the third, and the lookup then returns no value.
  const Case cases[] = {
      {1, ErrorReader::kEngine, "INVALID DOS FUNCTION CODE"},
      {1, ErrorReader::kDialog, "SWAP ERROR, NOT ENOUGH FREE DISK SPACE ??"},
      {1, ErrorReader::kRunTime, std::nullopt},
      {5, ErrorReader::kRunTime, "ACCESS DENIED"},
      {17, ErrorReader::kEngine, "CANNOT RENAME ACROSS DRIVES"},
      {17, ErrorReader::kRunTime, "NOT SAME DEVICE"},
      {4, ErrorReader::kDialog, std::nullopt},
      {152, ErrorReader::kDialog, "DRIVE NOT READY"},
      {0, ErrorReader::kEngine, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorText(c.code, c.reader), c.text) << c.code;
}

}  // namespace
}  // namespace adrfix::platform::dos
