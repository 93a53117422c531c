/*
 * Describes the Address record and its indexes as tables, and holds the routines that interpret
 * them. Key building runs from the record through FieldText and RawKey to NormalizeKey, which
 * edits the raw key by position; KeyBytes reports which record bytes that path reads. The
 * functions take the definition as a parameter, so they keep no state beyond the one shared
 * Address table. The naming helpers split a picked name into base and letter case, from which the
 * names of the set are derived.
 */
#include "repair/address_definition.h"

#include <algorithm>
#include <cstring>

#include "engine/file_format.h"
#include "platform/case_tables.h"
#include "platform/paths.h"
#include "util/dates.h"

namespace adrfix::repair {

namespace {

DatabaseDefinition MakeAddress() {
  using namespace address;
  DatabaseDefinition def;
  def.Title = "Address";
  def.RecordLength = 384;
  // Rows stand in the order of address::Field, because key parts use those numbers as indexes into
  // this table. A 'C' field takes a length byte plus its size, so ADDR1 at 4 ends at 4 + 1 + 35 =
  // 40, where ADDR2 begins; the memo field has no length byte (110 + 4 = 114). The last field ends
  // at 373 + 1 + 10 = 384, the record length.
  def.FieldTable = {
      {'C', 0, "35X", 4, 35, "ADDR1"},
      {'C', 0, "35X", 40, 35, "ADDR2"},
      {'C', 0, "12X", 76, 12, "CATEGORY"},
      {'C', 0, "20X", 89, 20, "CITY"},
      {'M', 0, "40*4", 110, 4, "COMMENT"},
      {'C', 0, "20X", 114, 20, "COUNTRY"},
      {'C', 0, "##/##/####", 135, 8, "DATE1"},
      {'C', 0, "##/##/####", 144, 8, "DATE2"},
      {'C', 0, "4X", 153, 4, "EXT1"},
      {'C', 0, "4X", 158, 4, "EXT2"},
      {'C', 0, "15X", 163, 15, "F_NAME"},
      {'C', 0, "20X", 179, 20, "L_NAME"},
      {'C', 0, "26X", 200, 26, "NOTE1"},
      {'C', 0, "26X", 227, 26, "NOTE2"},
      {'C', 0, "35X", 254, 35, "ORG"},
      {'C', 0, "UUU-UUU-UUUU", 290, 10, "PHONE1"},
      {'C', 0, "UUU-UUU-UUUU", 301, 10, "PHONE2"},
      {'C', 0, "UUU-UUU-UUUU", 312, 10, "PHONE3"},
      {'C', 0, "UUU-UUU-UUUU", 323, 10, "PHONE4"},
      {'C', 0, "5X", 334, 5, "SAL"},
      {'C', 0, "10X", 340, 10, "STATE"},
      {'C', 0, "U", 351, 1, "TAG"},
      {'C', 0, "19X", 353, 19, "TITLE"},
      {'C', 0, "10X", 373, 10, "ZIP"},
  };
  // The key length is the sum of the longest parts, here 20 + 10 = 30. Upper-case ranges count key
  // positions, not fields: "Smith" and "John" give "SMITHJOHN", but after a 20-character last name
  // the first name keeps its case.
  def.Indexes[1] = {30, 1, {{L_NAME, 0}, {F_NAME, 10}}, {{1, 20}}, {}};
  def.Indexes[2] = {34, 1, {{ORG, 25}, {L_NAME, 5}, {F_NAME, 4}}, {{1, 25}, {26, 30}}, {}};
  def.Indexes[3] = {22, 1, {{ZIP, 0}, {L_NAME, 8}, {F_NAME, 4}}, {{1, 10}, {11, 18}}, {}};
  def.Indexes[4] = {18, 1, {{CATEGORY, 10}, {L_NAME, 5}, {F_NAME, 3}}, {{1, 10}, {11, 15}}, {}};
  // The date fills positions 1..8 and up to five letters of the last name follow at 9..13, so the
  // two rules do not overlap.
  def.Indexes[5] = {13, 1, {{DATE1, 0}, {L_NAME, 5}}, {{9, 13}}, {1, 8}};
  def.Indexes[6] = {8, 1, {{DATE2, 0}}, {}, {1, 8}};
  def.Indexes[7] = {1, 1, {{TAG, 0}}, {}, {}};
  def.TagField = TAG;
  return def;
}

}  // namespace

const DatabaseDefinition& AddressDefinition() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const DatabaseDefinition kAddress = MakeAddress();
  return kAddress;
}

std::int32_t GetLong(const std::uint8_t* bytes) { return engine::GetInt32(bytes); }

void PutLong(std::uint8_t* bytes, std::int32_t value) { engine::PutInt32(bytes, value); }

// The result is a view into `record`, valid only while those bytes stay in place and unchanged.
std::string_view FieldText(const FieldEntry& field, const std::uint8_t* record) {
  const std::uint8_t* bytes = record + field.Offset;
  const std::size_t length = std::min<std::size_t>(bytes[0], field.Size);
  return {reinterpret_cast<const char*>(bytes + 1), length};
}

// Bytes after the new text keep their old content; only the length byte marks where the text ends.
// `text` must not overlap the field itself, since memcpy does the copy.
void SetFieldText(const FieldEntry& field, std::uint8_t* record, std::string_view text) {
  std::uint8_t* bytes = record + field.Offset;
  const std::size_t length = std::min<std::size_t>(text.size(), field.Size);
  bytes[0] = static_cast<std::uint8_t>(length);
  std::memcpy(bytes + 1, text.data(), length);
}

void RawKey(const DatabaseDefinition& def, const std::uint8_t* record, int i, std::string& key) {
  key.clear();
  if (i < 1 || i > kIndexCount) return;
  const IndexDefinition& index = def.Indexes[static_cast<std::size_t>(i)];
  if (index.IndexKeyLength == 0) return;
  // The parts go into a fixed buffer, cut where the key reaches its
  // longest, and into the key at once: this runs for every record and
  // every index of a rebuild.
  char bytes[kMaxKey];
  std::size_t length = 0;
  for (const KeyPart& part : index.Parts) {
    const std::string_view text =
        FieldText(def.FieldTable[static_cast<std::size_t>(part.Field)], record);
    std::size_t count = text.size();
    if (part.Count > 0) count = std::min(count, static_cast<std::size_t>(part.Count));
    // `length` never passes kMaxKey, so the subtraction cannot wrap; once the buffer is full,
    // later parts add 0 bytes.
    count = std::min(count, kMaxKey - length);
    std::memcpy(bytes + length, text.data(), count);
    length += count;
  }
  key.assign(bytes, length);
}

void NormalizeKey(const DatabaseDefinition& def, std::string& key, int i,
                  const util::Dates& dates) {
  if (i < 1 || i > kIndexCount) return;
  const IndexDefinition& index = def.Indexes[static_cast<std::size_t>(i)];
  const int length = static_cast<int>(key.size());
  char* const text = key.data();
  for (const KeyRange& range : index.UpperCase) {
    if (range.First < 1) continue;
    // An unpadded key may end inside or before the range; in the latter case the loop does not
    // run.
    const int last = std::min(range.Last, length);
    for (int p = range.First; p <= last; ++p) {
      char& c = text[p - 1];
      c = static_cast<char>(platform::kUpCaseTable[static_cast<std::uint8_t>(c)]);
    }
  }
  const KeyRange& date = index.DateKeyRange;
  if (date.First >= 1 && length >= date.First) {
    // Made in a separate string before any position is overwritten, as it is computed from the
    // same characters. With an empty date field the next part has moved to the front, and its
    // characters go through this step instead.
    const std::string date_key = dates.DateKey(std::string_view(key).substr(0, 8));
    for (int p = date.First; p <= date.Last && p <= length; ++p) {
      const auto from = static_cast<std::size_t>(p - date.First);
      if (from < date_key.size()) key[static_cast<std::size_t>(p - 1)] = date_key[from];
    }
  }
  // Matters only for a key passed in directly, as RawKey already stops at this length.
  if (key.size() > kMaxKey) key.resize(kMaxKey);
}

void BuildKey(const DatabaseDefinition& def, const std::uint8_t* record, int i,
              const util::Dates& dates, std::string& key) {
  RawKey(def, record, i, key);
  NormalizeKey(def, key, i, dates);
}

// Returns one span from the lowest to the highest byte used, including fields in between that the
// key does not read. For index 1, L_NAME covers 179..200 and F_NAME 163..179, which gives first
// 163 and end 200.
ByteSpan KeyBytes(const DatabaseDefinition& def, int i) {
  ByteSpan span;
  if (i < 1 || i > kIndexCount) return span;
  const IndexDefinition& index = def.Indexes[static_cast<std::size_t>(i)];
  if (index.IndexKeyLength == 0) return span;
  for (const KeyPart& part : index.Parts) {
    const FieldEntry& field = def.FieldTable[static_cast<std::size_t>(part.Field)];
    const auto end = static_cast<std::uint16_t>(field.Offset + 1 + field.Size);
    // An `end` of 0 marks the first part; without that test the initial `first` of 0 would never
    // be replaced.
    if (span.end == 0 || field.Offset < span.first) span.first = field.Offset;
    span.end = std::max(span.end, end);
  }
  return span;
}

bool HasMemoField(const std::vector<FieldEntry>& field_table) {
  return std::any_of(field_table.begin(), field_table.end(),
                     [](const FieldEntry& f) { return f.Type == 'M'; });
}

FileNameSet DeriveFileNames(std::string_view base, bool lower_case) {
  FileNameSet names;
  names[0] = std::string(base) + (lower_case ? ".adr" : ".ADR");
  for (int i = 1; i <= kIndexCount; ++i) {
    // One digit is enough only while kIndexCount stays below 10.
    names[static_cast<std::size_t>(i)] =
        std::string(base) + (lower_case ? ".a" : ".A") + static_cast<char>('0' + i);
  }
  return names;
}

namespace {

// Only ASCII letters count. `has_letter` lets the caller tell a text without letters from one with
// upper-case letters, as both return false.
bool LowerOnly(std::string_view text, bool& has_letter) {
  bool lower = false, upper = false;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') lower = true;
    if (c >= 'A' && c <= 'Z') upper = true;
  }
  has_letter = lower || upper;
  return lower && !upper;
}

}  // namespace

void SplitDirectory(const std::string& path, std::string& directory, std::string& name) {
  directory = platform::DirectoryPart(path);
  name = platform::NamePart(path);
}

void SplitPickedName(std::string_view picked, std::string& base, bool& lower_case) {
  std::string_view name = platform::NamePart(picked);
  std::string_view extension;
  const std::size_t dot = name.rfind('.');
  // A dot in first place starts no extension, so ".adr" is all base.
  if (dot != std::string_view::npos && dot > 0) {
    extension = name.substr(dot + 1);
    name = name.substr(0, dot);
  }
  base = std::string(name);
  bool has_letter = false;
  lower_case = LowerOnly(extension, has_letter);
  // An extension such as "123" says nothing about case, so the base decides: "list.123" gives
  // lower case, "List.123" does not.
  if (!has_letter) lower_case = LowerOnly(base, has_letter);
}

// TempName(1, 0) is "MXFIX.A-_" and TempName(1, 3) is "MXFIX.A-C". The commit code takes the
// character at offset 8 for its second names, so the template's layout must stay as it is.
std::string TempName(int file_number, int index) {
  std::string name = "MXFIX._-_";
  name[6] = static_cast<char>(0x40 + file_number);
  name[8] = index == 0 ? '_' : static_cast<char>(0x40 + index);
  return name;
}

}  // namespace adrfix::repair
