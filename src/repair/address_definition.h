#pragma once
// The database definition the recovery run works on, as data: the record
// layout (FieldTable), the seven key definitions, the file-name rules and
// the temporary-name template. The Address definition is the one the
// program is built for; tests build others (for instance with a unique
// index) from the same tables.
//
// Key building is a pure function of the definition, the record bytes and
// the country date settings, so the keys equal those of the application's
// other programs byte for byte:
//
//   BuildKey(i) = NormalizeKey(RawKey(i), i)
//   RawKey      the listed fields (or their first n characters) one after
//               the other, nothing padded, cut to 41 characters
//   NormalizeKey  each upper-case range a..b (as far as the key reaches)
//               through the code page 437 upper-case table, then the date
//               range 1..8 replaced by the first characters of the
//               descending date key of the key's first 8 characters; the
//               length never changes.
//
// Damaged records never read outside their field: a stored length byte
// larger than the field is read as the field's maximum.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace adrfix::util {
class Dates;
}

namespace adrfix::repair {

// The longest key of any index.
inline constexpr std::size_t kMaxKey = 41;
// The number of index files per data file.
inline constexpr int kIndexCount = 7;
// The status of a memo continuation record.
inline constexpr std::int32_t kMemoMarker = -2;

// One field of the record. The first four bytes of a record are its status
// and have no entry.
struct FieldEntry {
  char Type;                 // 'C' character field, 'M' memo field
  std::uint8_t Zero;         // always 0
  std::string_view Picture;  // the picture the application edits it with
  std::uint16_t Offset;      // where the field's bytes begin in the record
  std::uint8_t Size;         // stored characters (the length byte not counted)
  std::string_view Name;
};

// A part of a raw key: a field's text, or its first `Count` characters
// (0: the whole field).
struct KeyPart {
  int Field;   // index into FieldTable
  int Count;
};

// 1-based key positions, both ends included; First 0 marks no range.
struct KeyRange {
  int First = 0;
  int Last = 0;
};

struct IndexDefinition {
  std::uint16_t IndexKeyLength = 0;   // 0: the index does not exist
  std::uint16_t DupAllowed = 1;       // 1: equal keys allowed
  std::vector<KeyPart> Parts;
  std::vector<KeyRange> UpperCase;    // applied in order
  KeyRange DateKeyRange;              // replaced by the date key
};

struct DatabaseDefinition {
  std::string_view Title;             // "Address"
  std::uint16_t RecordLength = 0;
  std::vector<FieldEntry> FieldTable; // FieldCount entries
  // Index definitions 1..7; entry 0 is unused.
  std::array<IndexDefinition, kIndexCount + 1> Indexes;
  int TagField = -1;                  // the TAG field reset in a purge, or -1
  bool Selected = true;               // the data file is processed

  std::uint16_t FieldCount() const { return static_cast<std::uint16_t>(FieldTable.size()); }
};

// The Address definition: 384-byte records, 24 fields, seven indexes.
const DatabaseDefinition& AddressDefinition();

// Field numbers of the Address record (indexes into its FieldTable).
namespace address {
enum Field : int {
  ADDR1, ADDR2, CATEGORY, CITY, COMMENT, COUNTRY, DATE1, DATE2, EXT1, EXT2, F_NAME, L_NAME,
  NOTE1, NOTE2, ORG, PHONE1, PHONE2, PHONE3, PHONE4, SAL, STATE, TAG, TITLE, ZIP
};
}  // namespace address

// The text of a field in `record`: its stored characters, at most the
// field's size.
std::string_view FieldText(const FieldEntry& field, const std::uint8_t* record);
// Stores `text` (cut to the field's size) as the field's counted string.
void SetFieldText(const FieldEntry& field, std::uint8_t* record, std::string_view text);
// The 32-bit signed little-endian value at `bytes`.
std::int32_t GetLong(const std::uint8_t* bytes);
void PutLong(std::uint8_t* bytes, std::int32_t value);

// The key parts of index `i` concatenated into `key` (cleared first); empty
// for an index outside 1..7 or one that does not exist.
void RawKey(const DatabaseDefinition& def, const std::uint8_t* record, int i, std::string& key);
// The position rules of index `i` applied to `key` in place.
void NormalizeKey(const DatabaseDefinition& def, std::string& key, int i,
                  const util::Dates& dates);
// RawKey then NormalizeKey.
void BuildKey(const DatabaseDefinition& def, const std::uint8_t* record, int i,
              const util::Dates& dates, std::string& key);
// The bytes of a record that the key of index `i` reads: from `first` up to
// (not including) `end`; both 0 for an index outside 1..7 or one that does
// not exist. A builder fetches them into its cache ahead of the key.
struct ByteSpan {
  std::uint16_t first = 0;
  std::uint16_t end = 0;
};
ByteSpan KeyBytes(const DatabaseDefinition& def, int i);
// True when some field is a memo field.
bool HasMemoField(const std::vector<FieldEntry>& field_table);

// The names of a data file's set: entry 0 the data file, 1..7 the index
// files.
using FileNameSet = std::array<std::string, kIndexCount + 1>;

// The names derived from a base name: base + ".ADR", base + ".A1" .. ".A7",
// in lower case when `lower_case` (the picked file was written so).
FileNameSet DeriveFileNames(std::string_view base, bool lower_case);

// The directory part of `path`, up to and including its last "/" (empty
// when there is none), and the name after it.
void SplitDirectory(const std::string& path, std::string& directory, std::string& name);

// The parts of a picked file's name: the base (the name without directory
// and extension, every byte of it, blanks at either end too: a name is a
// file's own and another name is another file) and whether the derived names
// are lower case (its extension, or its base when it has none, has lower-
// case letters and no upper-case ones).
void SplitPickedName(std::string_view picked, std::string& base, bool& lower_case);

// The temporary name "MXFIX.A-_": character 7 names the data file (40h +
// file number), character 9 the file: "_" the new data file, 40h + i the
// new index file i.
std::string TempName(int file_number, int index);

}  // namespace adrfix::repair
