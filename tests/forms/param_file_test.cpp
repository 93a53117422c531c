// The forms start-up and the parameter setup file MXATTR.SET.

#include <string>
#include <vector>

#include "dialogs_fixture.h"

namespace adrfix::forms {
namespace {

using testing::DialogsRig;
using testing::ExitCodeOf;

constexpr const char* kReportTitle = "****** ERROR in Parameter Setup File MXATTR.SET ******";

class ParamFileTest : public ::testing::Test {
 protected:
  // Writes MXATTR.SET with `text` and reads it; the script answers the
  // reports. Returns the program's exit code when the read ended it, else -1.
  int ReadFile(const std::string& text, std::string_view keys = "") {
    rig.dir.Write("MXATTR.SET", text);
    rig.Keys(keys);
    return ExitCodeOf([&] { rig.params.Read("MXATTR.SET", rig.settings); });
  }
  DialogsRig rig;
};

TEST_F(ParamFileTest, WithoutAFileTheStartValuesStand) {
  rig.Keys("");
  rig.settings.AttrAV = rig.settings.AttrIV = rig.settings.AttrEV = 1;
  rig.settings.SaverDelay = 0;
  rig.settings.PickerPosition = {3, 9};
  rig.InitForms();

  EXPECT_EQ(rig.settings.AttrAV, 0x70);
  EXPECT_EQ(rig.settings.AttrIV, 0x07);
  EXPECT_EQ(rig.settings.AttrEV, 0x0F);
  EXPECT_EQ(rig.settings.FieldAttr, 0x70);
  EXPECT_TRUE(rig.settings.BlankEmptyValues);
  EXPECT_EQ(rig.settings.SaverDelay, 150);
  EXPECT_EQ(rig.settings.PickerPosition, (GridCell{8, 1}));
  EXPECT_EQ(rig.settings.EntryCharacters.count(), 8u);
  for (char c : std::string("#ABLSUXZ")) {
    EXPECT_TRUE(rig.settings.EntryCharacters.test(static_cast<unsigned char>(c))) << c;
  }
  EXPECT_TRUE(rig.saver.SaverShow);
  EXPECT_TRUE(rig.keyboard.IdleHook);
  EXPECT_TRUE(rig.keyboard.KeyActivity);
  std::string current;
  rig.files.CurrentDirectory(current);
  EXPECT_EQ(rig.settings.DataPath, current);
  EXPECT_EQ(rig.Row(1), "");
}

TEST_F(ParamFileTest, InitFormsReadsTheFileOfTheCurrentDirectoryInAnyLetterCase) {
  rig.dir.Write("mxattr.set", "AV=31\r\n");
  rig.Keys("");
  rig.InitForms();
  EXPECT_EQ(rig.settings.AttrAV, 0x1F);
  EXPECT_EQ(rig.settings.FieldAttr, 0x1F);  // taken after the file
}

TEST_F(ParamFileTest, BlanksAndLetterCaseDoNotMatter) {
  rig.video.AvoidSnow = true;
  rig.settings.AttrAV = rig.settings.AttrIV = 0;
  // No key in the script: a report would end the run with 99.
  EXPECT_EQ(ReadFile("av = 112\r\nIv=7\r\nsnow=n\r\n"), -1);
  EXPECT_EQ(rig.settings.AttrAV, 0x70);
  EXPECT_EQ(rig.settings.AttrIV, 0x07);
  EXPECT_FALSE(rig.video.AvoidSnow);
  EXPECT_EQ(rig.Row(1), "");
}

struct LineCase {
  const char* name;
  const char* line;
  const char* row2;    // "" when the line is accepted without a report
  const char* row3;
  int attr_av;         // AttrAV afterwards (it starts at 0x55)
  bool snow;           // AvoidSnow afterwards (it starts off)
};

class ParamLineTest : public ParamFileTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ParamLineTest, SetsOrReports) {
  const LineCase& c = GetParam();
  rig.settings.AttrAV = 0x55;
  rig.video.AvoidSnow = false;
  const bool reported = *c.row2 != '\0';
  EXPECT_EQ(ReadFile(std::string(c.line) + "\r\n", reported ? "Enter" : ""), -1);
  EXPECT_EQ(rig.settings.AttrAV, c.attr_av);
  EXPECT_EQ(rig.video.AvoidSnow, c.snow);
  if (reported) {
    EXPECT_EQ(rig.Row(1), kReportTitle);
    EXPECT_EQ(rig.Row(2), std::string(c.row2).substr(0, std::string(c.row2).find_last_not_of(' ') + 1));
    EXPECT_EQ(rig.Row(3), c.row3);
    EXPECT_EQ(rig.console.CellAt(1, 1).attr, 0x0F);
    EXPECT_TRUE(rig.console.ScriptExhausted());  // the report read its key
  } else {
    EXPECT_EQ(rig.Row(1), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ParamLineTest,
    ::testing::Values(
        LineCase{"ModuloTwoHundredFiftySix", "AV=368", "", "", 0x70, false},
        LineCase{"Zero", "AV=0", "Invalid Parameter : 0, In Line : ", "AV=0", 0, false},
        LineCase{"MultipleOf256", "AV=256", "Invalid Parameter : 256, In Line : ", "AV=256", 0,
                 false},
        LineCase{"NotANumber", "AV=abc", "Invalid Parameter : ABC, In Line : ", "AV=ABC", 0,
                 false},
        LineCase{"ValueCutToTenCharacters", "AV=00000000112", "", "", 0x0B, false},
        LineCase{"SnowFirstCharacterCounts", "SNOW=YES", "", "", 0x55, true},
        LineCase{"SnowOther", "SNOW=X", "Invalid Parameter : X, In Line : ", "SNOW=X", 0x55,
                 false},
        LineCase{"SnowEmpty", "SNOW=", "Invalid Parameter : , In Line : ", "SNOW=", 0x55, false},
        LineCase{"UnknownCommand", "COLOR=3", "Unknown Command In Line : ", "COLOR=3", 0x55,
                 false},
        LineCase{"NoEquals", "AV 112", "Unknown Command In Line : ", "AV112", 0x55, false},
        LineCase{"NameLongerThanItsField", "AVX=1", "Unknown Command In Line : ", "AVX=1", 0x55,
                 false},
        LineCase{"OnlyBlanks", "      ", "", "", 0x55, false},
        LineCase{"Empty", "", "", "", 0x55, false}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST_F(ParamFileTest, OnlyTheFirstEightyCharactersOfALineAreRead) {
  // The tail past column 80 would be an unknown command if it were read.
  const std::string line = "IV=7" + std::string(76, ' ') + "COLOR=3";
  EXPECT_EQ(ReadFile(line + "\r\nEV=31\r\n"), -1);
  EXPECT_EQ(rig.settings.AttrIV, 0x07);
  EXPECT_EQ(rig.settings.AttrEV, 0x1F);
  EXPECT_EQ(rig.Row(1), "");
}

TEST_F(ParamFileTest, GoesOnWithTheNextLineAfterAReport) {
  // The report of the second bad line replaces the first; row 5 is blanked.
  rig.windows.WriteAt("left over", 0x07, 1, 5, nullptr);
  EXPECT_EQ(ReadFile("COLOR=3\r\nEV=0\r\nIV=30\nAV=20", "Enter Enter"), -1);
  EXPECT_EQ(rig.Row(2), "Invalid Parameter : 0, In Line :");
  EXPECT_EQ(rig.Row(3), "EV=0");
  EXPECT_EQ(rig.Row(5), "");
  EXPECT_EQ(rig.settings.AttrEV, 0);
  // A last line without its line end, and a line ended by LF alone, count.
  EXPECT_EQ(rig.settings.AttrIV, 30);
  EXPECT_EQ(rig.settings.AttrAV, 20);
}

TEST_F(ParamFileTest, StopsAtCtrlZ) {
  EXPECT_EQ(ReadFile("AV=20\r\n\x1A" "COLOR=3\r\n"), -1);
  EXPECT_EQ(rig.settings.AttrAV, 20);
}

TEST_F(ParamFileTest, ReadErrorEndsTheProgramWithItsCode) {
  // The first block holds a good line; the second read fails.
  std::string text = "AV=20\r\n" + std::string(600, ' ') + "\r\nIV=30\r\n";
  rig.dir.Write("MXATTR.SET", text);
  rig.files.FailRead(2, platform::dos::kAccessDenied);
  rig.Keys("");
  int reported = 0;
  rig.params.RuntimeError = [&](int code) {
    reported = code;
    platform::EndProgram(code);
  };
  EXPECT_EQ(ExitCodeOf([&] { rig.params.Read("MXATTR.SET", rig.settings); }), 5);
  EXPECT_EQ(reported, 5);
  EXPECT_EQ(rig.settings.AttrAV, 20);
  EXPECT_EQ(rig.settings.AttrIV, 0x07);
  EXPECT_EQ(rig.files.closes(), 1);  // the file was closed before the exit
}

}  // namespace
}  // namespace adrfix::forms
