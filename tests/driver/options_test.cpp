// The long options are taken out before the classic parameters are seen.

#include "driver/options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace adrfix::driver {
namespace {

using Args = std::vector<std::string>;

// The long options stand between classic parameters on purpose: what remains must keep its order,
// with the program name still first. "LCD" comes right after "--attrs", which takes no value, so
// it must not be swallowed as one.
TEST(OptionsTest, LongOptionsAreTakenOutOfTheParameters) {
  Options o;
  std::string error;
  ASSERT_TRUE(ParseOptions({"adrfix", "--headless", "/data", "--keys=k.txt", "MXGV87654321",
                            "--screens=s.txt", "--attrs", "LCD", "--clock=2023-12-31T23:59:58",
                            "-K", "NOIDLE"},
                           o, error))
      << error;
  EXPECT_EQ(o.params, (Args{"adrfix", "/data", "MXGV87654321", "LCD", "-K", "NOIDLE"}));
  EXPECT_TRUE(o.headless);
  EXPECT_EQ(o.keys, "k.txt");
  EXPECT_EQ(o.screens, "s.txt");
  EXPECT_TRUE(o.attrs);
  // An assertion that ends the test here, because the lines below dereference the optional, which
  // is undefined when it is empty.
  ASSERT_TRUE(o.clock.has_value());
  EXPECT_EQ(o.clock->year, 2023);
  EXPECT_EQ(o.clock->month, 12);
  EXPECT_EQ(o.clock->day, 31);
  EXPECT_EQ(o.clock->hour, 23);
  EXPECT_EQ(o.clock->second, 58);
  // The weekday is not in the option's text; it has to be worked out from the date, counting from
  // Sunday as 0.
  EXPECT_EQ(o.clock->day_of_week, 0);  // a Sunday
}

TEST(OptionsTest, KeysFromStandardInputAndEndOfOptions) {
  Options o;
  std::string error;
  // A lone "-" is accepted as the value of "--keys". The "--" ends the options and is itself
  // dropped, so the word after it becomes a parameter although it looks like an unknown long
  // option.
  ASSERT_TRUE(ParseOptions({"adrfix", "--headless", "--keys=-", "--", "--not-an-option"}, o, error));
  EXPECT_EQ(o.keys, "-");
  EXPECT_EQ(o.params, (Args{"adrfix", "--not-an-option"}));
}

// One Options object serves all four calls, so each parse must replace what the one before it
// left. The second call would otherwise meet "--batch" and "--purge" beside "--check", and params
// would collect more than the one data file.
TEST(OptionsTest, BatchAndCheckTakeOneDataFile) {
  Options o;
  std::string error;
  ASSERT_TRUE(ParseOptions({"adrfix", "--batch", "--purge", "/d/ADDRESS.ADR"}, o, error)) << error;
  EXPECT_TRUE(o.batch);
  EXPECT_TRUE(o.purge);
  EXPECT_EQ(o.params, (Args{"adrfix", "/d/ADDRESS.ADR"}));
  ASSERT_TRUE(ParseOptions({"adrfix", "--check", "ADDRESS.ADR"}, o, error)) << error;
  EXPECT_TRUE(o.check);
  EXPECT_FALSE(o.memory.has_value());
  ASSERT_TRUE(ParseOptions({"adrfix", "--batch", "--memory=64M", "/d/ADDRESS.ADR"}, o, error))
      << error;
  // The suffix M counts in powers of two: 64 * 1048576 = 67108864 bytes.
  EXPECT_EQ(o.memory, 64LL << 20);
  EXPECT_FALSE(o.jobs.has_value());
  ASSERT_TRUE(ParseOptions({"adrfix", "--batch", "--jobs=3", "/d/ADDRESS.ADR"}, o, error)) << error;
  EXPECT_EQ(o.jobs, 3);
  EXPECT_EQ(o.params, (Args{"adrfix", "/d/ADDRESS.ADR"}));
}

TEST(OptionsTest, DateOrderAndBackup) {
  struct Case {
    Args args;
    // Empty when the option is absent, which keeps that case apart from a given MDY, stored as 0;
    // DMY is 1 and YMD is 2. The letters match in either case.
    std::optional<std::uint8_t> order;
    // The directory is given only after "=". In the fourth case "--backup" stands before "A.ADR"
    // and must leave that word alone, or "--batch" would lack its data file and the parse would be
    // refused.
    std::optional<std::string> backup;
  };
  const Case cases[] = {
      {{"--batch", "A.ADR"}, std::nullopt, std::nullopt},
      {{"--check", "--date-order=DMY", "A.ADR"}, 1, std::nullopt},
      {{"--date-order=ymd"}, 2, std::nullopt},
      {{"--batch", "--date-order=Mdy", "--backup", "A.ADR"}, 0, ""},
      {{"--backup=/keep/here"}, std::nullopt, "/keep/here"},
  };
  for (const Case& c : cases) {
    Options o;
    std::string error;
    Args args = c.args;
    // The program name goes in front as in argv, so args[1] in the messages below is the case's
    // first option.
    args.insert(args.begin(), "adrfix");
    ASSERT_TRUE(ParseOptions(args, o, error)) << error;
    EXPECT_EQ(o.date_order, c.order) << args[1];
    EXPECT_EQ(o.backup, c.backup) << args[1];
  }
}

TEST(OptionsTest, HelpAndVersionNeedNothingElse) {
  Options o;
  std::string error;
  ASSERT_TRUE(ParseOptions({"adrfix", "--version"}, o, error));
  EXPECT_TRUE(o.version);
  // "--batch" without a data file is refused on its own; with "--help" present that check must not
  // apply.
  ASSERT_TRUE(ParseOptions({"adrfix", "--help", "--batch"}, o, error));
  EXPECT_TRUE(o.help);
  // The short forms; after "--" they are parameters like any other.
  ASSERT_TRUE(ParseOptions({"adrfix", "-h"}, o, error));
  EXPECT_TRUE(o.help);
  EXPECT_EQ(o.params, (Args{"adrfix"}));
  ASSERT_TRUE(ParseOptions({"adrfix", "-V", "/d"}, o, error));
  EXPECT_TRUE(o.version);
  ASSERT_TRUE(ParseOptions({"adrfix", "--", "-h"}, o, error));
  // The same object had help set two parses earlier, so this also shows that a parse does not
  // carry it over.
  EXPECT_FALSE(o.help);
  EXPECT_EQ(o.params, (Args{"adrfix", "-h"}));
  EXPECT_NE(HelpText().find("--keys=FILE"), std::string::npos);
  EXPECT_NE(HelpText().find("NOIDLE"), std::string::npos);
}

// A value may follow its option as the next word; a word that is itself an
// option is never taken as one.
TEST(OptionsTest, ValueAsTheNextWord) {
  struct Case {
    Args args;
    Args params;
  };
  // In the batch cases a value left among the parameters would count as a second data file, and
  // the parse itself would fail. The third case also has "-" taken as a value although it begins
  // with a dash.
  const Case cases[] = {
      {{"--batch", "--jobs", "2", "/d/A.ADR"}, {"adrfix", "/d/A.ADR"}},
      {{"--batch", "--memory", "64M", "--jobs=3", "/d/A.ADR"}, {"adrfix", "/d/A.ADR"}},
      {{"--headless", "--keys", "-", "--screens", "s.txt", "/d"}, {"adrfix", "/d"}},
      {{"--headless", "--clock", "2023-12-31T23:59:58", "LCD"}, {"adrfix", "LCD"}},
  };
  for (const Case& c : cases) {
    Options o;
    std::string error;
    Args args = c.args;
    args.insert(args.begin(), "adrfix");
    ASSERT_TRUE(ParseOptions(args, o, error)) << args[1] << ": " << error;
    EXPECT_EQ(o.params, c.params) << args[1];
  }
  Options o;
  std::string error;
  // The loop above compares only the parameters; this part checks that the values taken from the
  // next word arrive in their fields, 1G being 2 to the power 30 bytes.
  ASSERT_TRUE(ParseOptions({"adrfix", "--batch", "--jobs", "2", "--memory", "1G", "A.ADR"}, o, error));
  EXPECT_EQ(o.jobs, 2);
  EXPECT_EQ(o.memory, 1LL << 30);
  ASSERT_TRUE(ParseOptions({"adrfix", "--headless", "--keys", "-", "--screens", "s.txt"}, o, error));
  EXPECT_EQ(o.keys, "-");
  EXPECT_EQ(o.screens, "s.txt");
}

// The classic switches keep their leading "-" and stay parameters; any
// other word that begins with one "-" is an option the program lacks.
TEST(OptionsTest, ClassicSwitchesWithADashStayParameters) {
  Options o;
  std::string error;
  ASSERT_TRUE(ParseOptions({"adrfix", "-lcd", "-CS", "-k", "-NoIdle", "/data", "-"}, o, error))
      << error;
  // The words come back as typed, with dash and letter case kept, and a lone "-" is a parameter
  // too.
  EXPECT_EQ(o.params, (Args{"adrfix", "-lcd", "-CS", "-k", "-NoIdle", "/data", "-"}));
}

// The arguments leave out the program name, which the test adds. error_part is a fragment that the
// message must contain, so the rest of the wording may change freely.
struct BadCase {
  Args args;
  const char* error_part;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BadCase;
// without it a failing case is printed as raw bytes.
void PrintTo(const BadCase& c, std::ostream* os) {
  for (const std::string& a : c.args) *os << a << ' ';
}

class BadOptionsTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadOptionsTest, IsRefusedWithAMessage) {
  Options o;
  std::string error;
  Args args = GetParam().args;
  args.insert(args.begin(), "adrfix");
  // A non-fatal check, so the message is still compared and printed when a bad line is accepted.
  EXPECT_FALSE(ParseOptions(args, o, error));
  EXPECT_NE(error.find(GetParam().error_part), std::string::npos) << error;
}

// No name generator is given, so the tests are named by position, and a case put in the middle
// renumbers those after it. Several cases sit just past a limit: 2024-02-30 is well formed but no
// date, since February 2024 has 29 days; 99999999999 is beyond a 32-bit integer; "-hV" shows that
// short options cannot be joined, and "-LCDX" that a classic switch must match as a whole word.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadOptionsTest,
    ::testing::Values(
        BadCase{{"--frobnicate"}, "--frobnicate"},
        BadCase{{"--headless=yes"}, "takes no value"},
        BadCase{{"--headless", "--keys"}, "needs a value"},
        BadCase{{"--headless", "--keys="}, "needs a value"},
        BadCase{{"--headless", "--clock=2024-02-30T10:00:00"}, "2024-02-30"},
        BadCase{{"--headless", "--clock=2024-01-02 09:30:00"}, "--clock"},
        BadCase{{"--keys=k"}, "--headless"},
        BadCase{{"--headless", "--attrs"}, "--screens"},
        BadCase{{"--purge", "A.ADR"}, "--batch"},
        BadCase{{"--quiet", "A.ADR"}, "--batch or --check"},
        BadCase{{"--json"}, "--batch or --check"},
        BadCase{{"--batch", "--json=yes", "A.ADR"}, "takes no value"},
        BadCase{{"--batch"}, "one data file"},
        BadCase{{"--check", "A.ADR", "B.ADR"}, "one data file"},
        BadCase{{"--batch", "--check", "A.ADR"}, "together"},
        BadCase{{"--memory"}, "needs a value"},
        BadCase{{"--memory=lots"}, "--memory"},
        BadCase{{"--memory=0"}, "--memory"},
        BadCase{{"--memory=64X"}, "--memory"},
        BadCase{{"--jobs"}, "needs a value"},
        BadCase{{"--jobs=0"}, "--jobs"},
        BadCase{{"--jobs=-2"}, "--jobs"},
        BadCase{{"--jobs=2x"}, "--jobs"},
        BadCase{{"--jobs=99999999999"}, "--jobs"},
        BadCase{{"--date-order"}, "needs a value"},
        BadCase{{"--date-order=DDMMYY"}, "MDY, DMY or YMD"},
        BadCase{{"--date-order", "MD"}, "MDY, DMY or YMD"},
        BadCase{{"--backup="}, "needs a directory"},
        BadCase{{"--check", "--backup", "A.ADR"}, "not with --check"},
        // Short options that do not exist are no directory names.
        BadCase{{"-x", "/data"}, "unknown option '-x'"},
        BadCase{{"--batch", "-q", "F.ADR"}, "unknown option '-q'"},
        BadCase{{"-hV"}, "unknown option '-hV'"},
        BadCase{{"-LCDX"}, "unknown option '-LCDX'"},
        // Each option named for what it lacks.
        BadCase{{"--json", "/d"}, "--json is only used with --batch or --check"},
        BadCase{{"--quiet", "/d"}, "--quiet is only used with --batch or --check"},
        BadCase{{"--quiet", "--json"}, "--quiet and --json are only used"},
        // A value as the next word: never an option, never missing.
        BadCase{{"--headless", "--keys", "--attrs"}, "needs a value"},
        BadCase{{"--batch", "F.ADR", "--jobs"}, "needs a value"},
        BadCase{{"--batch", "--jobs", "two", "F.ADR"}, "invalid number 'two'"}));

}  // namespace
}  // namespace adrfix::driver
