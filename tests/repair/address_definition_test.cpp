// The Address definition: record layout, key building and file names.

#include "repair/address_definition.h"

#include <gtest/gtest.h>

#include <string>

#include "common/address_data.h"

namespace adrfix::repair {
namespace {

using testing::EngineKit;
using testing::Rec;
using namespace address;

// Follows the field table in order, so a field that is resized without moving the ones behind it
// fails at the next field. The final sum catches a gap or an overrun at the record's end.
TEST(AddressLayout, FieldsTileTheRecord) {
  const DatabaseDefinition& def = AddressDefinition();
  ASSERT_EQ(def.FieldCount(), 24);
  EXPECT_EQ(def.RecordLength, 384);
  // Each field begins where the one before it ends (length byte + size;
  // the memo field holds 4 bytes), from offset 4 to the record's end.
  std::size_t offset = 4;
  for (const FieldEntry& f : def.FieldTable) {
    EXPECT_EQ(f.Offset, offset) << f.Name;
    EXPECT_EQ(f.Zero, 0);
    offset += f.Type == 'M' ? 4 : f.Size + 1u;
  }
  EXPECT_EQ(offset, 384u);
  EXPECT_TRUE(HasMemoField(def.FieldTable));
  EXPECT_EQ(def.FieldTable[COMMENT].Type, 'M');
  EXPECT_EQ(def.FieldTable[TAG].Offset, 351);
}

// One key to build. The name also goes into the gtest test name, so it must be unique and hold
// only letters, digits or underscores.
struct KeyCase {
  const char* name;
  int index;
  Rec record;
  std::string key;
};
// gtest finds this by argument-dependent lookup; without it a failing case would be printed as raw
// bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTest, BuildsTheApplicationsKey) {
  const KeyCase& c = GetParam();
  EngineKit kit;
  std::string key;
  BuildKey(AddressDefinition(), c.record.bytes.data(), c.index, kit.dates, key);
  EXPECT_EQ(key, c.key);
}

// Fields left out stay as a new Rec has them, which the cases for empty fields below count on.
Rec With(std::initializer_list<std::pair<int, std::string_view>> fields) {
  Rec r;
  for (const auto& [field, text] : fields) r.Set(field, text);
  return r;
}

// The descending date key of 03/15/1999 and of the text "Smith" (blanks
// and letters read as digits the way the date conversion reads them).
std::string DateKeyOf(std::string_view text) {
  // The expected value comes from the kit's own DateKey, so the date cases check how BuildKey puts
  // a key together, not the date conversion.
  EngineKit kit;
  return kit.dates.DateKey(text);
}

// The expected keys show where parts are cut and upper-casing stops. In index 1 a 20-letter last
// name is followed by 10 characters of the first name, in their own case. In index 4 the parts are
// cut to 10, 5 and 3 characters, so businessmen loses its last letter. The accented "ber" is a
// separate literal because b and e would otherwise be read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Address, KeyTest,
    ::testing::Values(
        KeyCase{"NameKeyUpperCasesBothParts", 1, With({{L_NAME, "Smith"}, {F_NAME, "John"}}),
                "SMITHJOHN"},
        KeyCase{"LongLastNameKeepsFirstNameCase", 1,
                With({{L_NAME, "Abcdefghijklmnopqrst"}, {F_NAME, "Johnathan Q"}}),
                "ABCDEFGHIJKLMNOPQRSTJohnathan "},
        KeyCase{"OrganisationKey", 2,
                With({{ORG, "Acme"}, {L_NAME, "Smith"}, {F_NAME, "John"}}), "ACMESMITHJOHN"},
        KeyCase{"ZipKey", 3, With({{ZIP, "12345"}, {L_NAME, "O'Brien"}, {F_NAME, "Anne"}}),
                "12345O'BRIENANNE"},
        KeyCase{"CategoryKeyCutsItsParts", 4,
                With({{CATEGORY, "businessmen"}, {L_NAME, "Smithers"}, {F_NAME, "Johnny"}}),
                "BUSINESSMESMITHJoh"},
        KeyCase{"DateKeyThenName", 5, With({{DATE1, "03151999"}, {L_NAME, "Smith"}}),
                DateKeyOf("03151999") + "SMITH"},
        KeyCase{"EmptyDateReplacesTheNameByItsDateKey", 5, With({{L_NAME, "Smith"}}),
                DateKeyOf("Smith").substr(0, 5)},
        KeyCase{"SecondDate", 6, With({{DATE2, "12312000"}}), DateKeyOf("12312000")},
        KeyCase{"TagIsNotUpperCased", 7, With({{TAG, "y"}}), "y"},
        KeyCase{"AccentedLettersThroughTheBuiltInTable", 1,
                With({{L_NAME, "\x81" "ber"}, {F_NAME, "\x82" "mile"}}), "\x9A" "BER\x90MILE"},
        KeyCase{"EveryFieldEmpty1", 1, Rec{}, ""}, KeyCase{"EveryFieldEmpty5", 5, Rec{}, ""},
        KeyCase{"EveryFieldEmpty6", 6, Rec{}, ""}, KeyCase{"EveryFieldEmpty7", 7, Rec{}, ""},
        KeyCase{"NoSuchIndex", 8, With({{L_NAME, "Smith"}}), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FieldText, StoredLengthBeyondTheFieldReadsAsItsMaximum) {
  Rec r;
  r.Set(L_NAME, "Smith");
  r.bytes[AddressDefinition().FieldTable[L_NAME].Offset] = 200;  // damaged length byte
  EXPECT_EQ(r.Get(L_NAME).size(), 20u);
  EngineKit kit;
  std::string key;
  BuildKey(AddressDefinition(), r.bytes.data(), 1, kit.dates, key);
  // Only five characters are compared, because the other 15 are whatever bytes the record holds
  // behind the short name.
  EXPECT_EQ(key.substr(0, 5), "SMITH");
  EXPECT_EQ(key.size(), 20u);  // F_NAME is empty; nothing beyond L_NAME is read
}

TEST(FileNames, FollowTheLetterCaseOfThePickedFile) {
  struct Case {
    const char* picked;
    const char* data;
    const char* index3;
  } cases[] = {
      {"/data/SALES.ADR", "SALES.ADR", "SALES.A3"},
      {"/data/address.adr", "address.adr", "address.a3"},
      {"/d/My File.ADR", "My File.ADR", "My File.A3"},
      {"  /d/Mixed.Adr  ", "Mixed.ADR", "Mixed.A3"},
      // A name is taken byte for byte: blanks at its ends make another file.
      {"/d/ LEAD.ADR", " LEAD.ADR", " LEAD.A3"},
      {"/d/  two.adr", "  two.adr", "  two.a3"},
      {"/d/TRAIL .ADR", "TRAIL .ADR", "TRAIL .A3"},
      {"", ".ADR", ".A3"},
  };
  for (const Case& c : cases) {
    std::string base;
    bool lower = false;
    // Blanks around the whole path are dropped, but those inside the file name stay in base. The
    // flag sets the case of the derived extensions only: Mixed.Adr keeps its base and gives
    // Mixed.ADR and Mixed.A3.
    SplitPickedName(c.picked, base, lower);
    const FileNameSet names = DeriveFileNames(base, lower);
    EXPECT_EQ(names[0], c.data) << c.picked;
    EXPECT_EQ(names[3], c.index3) << c.picked;
  }
}

// The second number picks the last character: 0 gives an underscore, 1 gives A and 7, six letters
// on, gives G.
TEST(FileNames, TemporaryNames) {
  EXPECT_EQ(TempName(1, 0), "MXFIX.A-_");
  EXPECT_EQ(TempName(1, 1), "MXFIX.A-A");
  EXPECT_EQ(TempName(1, 7), "MXFIX.A-G");
}

}  // namespace
}  // namespace adrfix::repair
