// make_sample: writes an Address data file of generated records, for the
// demo, the whole-program tests and the benchmarks.
//
//   make_sample [--records N] [--seed S] [--deleted PCT] [--damage] PATH/NAME.ADR
//
// The file holds N address records (1000 by default) plus the memo
// continuation records of those that carry a memo. PCT per cent of the
// address records (10 by default) are deleted afterwards, together with their
// memo records, through the engine's DeleteRecord in a shuffled order, so the
// freed records form the real last-in first-out chain that the application
// leaves behind. With --damage, old index files NAME.A1 .. NAME.A7 are left
// beside the data file in a damaged state (garbage bytes, cut short, or
// missing) so that a rebuild visibly replaces them. The same seed always
// gives the same files.
//
// The records are written sequentially in large blocks (one write per
// megabyte); only the deletions go through the engine. A million records take
// a few seconds.
//
// The records follow the Address definition (repair/address_definition.cpp):
// its record length, field offsets and sizes (texts are counted strings: a
// length byte, then the characters in code page 437), the status in the first
// four bytes (0 live, the memo marker for a memo continuation record, else
// freed) and the first memo record's number in the COMMENT field.
//
// A memo continuation record holds -2 in its first four bytes, the memo text
// in between, and in its last four bytes the number of the next memo record
// of the same memo (0 after the last).
//
// Exit codes: 0 done, 1 usage or a file that cannot be written, 2 an engine
// error while freeing the deleted records.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/fatal_reporters.h"
#include "engine/engine.h"
#include "platform/clocks.h"
#include "platform/exit_chain.h"
#include "platform/paths.h"
#include "platform/posix_files.h"
#include "repair/address_definition.h"
#include "repair/failure_reason.h"

namespace {

using adrfix::engine::PutInt32;
using adrfix::engine::RecordNumber;

using adrfix::repair::AddressDefinition;
using adrfix::repair::FieldEntry;
using adrfix::repair::kMemoMarker;
namespace address = adrfix::repair::address;

// The record layout is the Address definition's.
const int kRecordLength = AddressDefinition().RecordLength;
const int kMemoLinkOffset = kRecordLength - 4;

const FieldEntry& FieldOf(address::Field field) {
  return AddressDefinition().FieldTable[static_cast<std::size_t>(field)];
}

// ---------------------------------------------------------------------------
// Deterministic random numbers (splitmix64): the same sequence on every
// platform and library, unlike the standard distributions.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in 0 .. n - 1 (n > 0).
  std::uint32_t Below(std::uint32_t n) {
    return static_cast<std::uint32_t>((Next() >> 32) * n >> 32);
  }
  bool Percent(int pct) { return static_cast<int>(Below(100)) < pct; }

 private:
  std::uint64_t state_;
};

// ---------------------------------------------------------------------------
// Texts. The lists are written in UTF-8 for reading; they are turned into
// code page 437 once at start-up.

// The code page 437 bytes of the accented letters used in the lists.
struct Letter {
  char32_t unicode;
  std::uint8_t cp437;
};
constexpr Letter kLetters[] = {
    {U'Ç', 0x80}, {U'ü', 0x81}, {U'é', 0x82}, {U'â', 0x83}, {U'ä', 0x84}, {U'à', 0x85},
    {U'å', 0x86}, {U'ç', 0x87}, {U'ê', 0x88}, {U'ë', 0x89}, {U'è', 0x8A}, {U'ï', 0x8B},
    {U'î', 0x8C}, {U'ì', 0x8D}, {U'Ä', 0x8E}, {U'Å', 0x8F}, {U'É', 0x90}, {U'æ', 0x91},
    {U'Æ', 0x92}, {U'ô', 0x93}, {U'ö', 0x94}, {U'ò', 0x95}, {U'û', 0x96}, {U'ù', 0x97},
    {U'ÿ', 0x98}, {U'Ö', 0x99}, {U'Ü', 0x9A}, {U'ß', 0xE1}, {U'á', 0xA0}, {U'í', 0xA1},
    {U'ó', 0xA2}, {U'ú', 0xA3}, {U'ñ', 0xA4}, {U'Ñ', 0xA5},
};

// UTF-8 to code page 437 for ASCII and the letters above; anything else is
// a mistake in the lists and stops the program.
std::string ToCp437(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    char32_t code = 0;
    if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      code = (static_cast<char32_t>(c & 0x1F) << 6) |
             (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
      i += 2;
    } else {
      std::cerr << "make_sample: unsupported character in a text list\n";
      std::exit(1);
    }
    const Letter* found = std::find_if(std::begin(kLetters), std::end(kLetters),
                                       [code](const Letter& l) { return l.unicode == code; });
    if (found == std::end(kLetters)) {
      std::cerr << "make_sample: letter without a code page 437 byte in a text list\n";
      std::exit(1);
    }
    out += static_cast<char>(found->cp437);
  }
  return out;
}

// Last names: accented, lower-case, very short, exactly 20 characters (the
// whole field, so the first name that follows it in a key keeps its case),
// and with an apostrophe or blanks.
constexpr std::string_view kLastNames[] = {
    "Smith",       "Johnson",      "Müller",        "Schäfer",      "Pérez",
    "Núñez",       "Öztürk",       "Ibáñez",        "Brontë",       "Gómez",
    "Jäger",       "Köhler",       "Lefèvre",       "Çelik",        "Åberg",
    "O'Brien",     "van der Berg", "de la Cruz",    "mcdonald",     "LEE",
    "Li",          "Ng",           "Featherstonehaughton",          "Wolff-Bäumler",
    "Garçon",      "Françoise",    "Weiß",          "Peña",         "Brown",
    "Davis",       "Miller",       "Wilson",        "Moore",        "Taylor",
    "Anderson",    "Thomas",       "Jackson",       "Émile",        "Dubois",
    "Ångström-Ek",
};
constexpr std::string_view kFirstNames[] = {
    "John",   "Anne",     "José",      "Zoë",        "Jürgen",  "Renée",     "François",
    "Björn",  "Mónica",   "Noël",      "ana",        "élise",   "Åsa",       "Bartholomew",
    "Mary",   "Peter",    "Ñandú",     "Chloé",      "Sören",   "ümit",      "Jean-Pierre",
    "Ida",    "Ole",      "Christopher", "Maximiliane", "Eva",  "Siân",      "Raúl",
    "Günther", "Inès",    "Paul",      "Ulla",
};
constexpr std::string_view kOrgs[] = {
    "Acme Corporation",   "Müller & Söhne GmbH",  "Société Générale",
    "Café Olé",           "International Business Consultants",
    "the little shop",    "Ñandú Imports",        "Björk Design AB",
    "Smith & Wesson",     "Zürich Insurance",     "ACME",
    "bureau d'études",    "O'Neill Bros.",        "Global Widgets Inc.",
    "Häagen Ltd.",        "Northwind Traders",
};
constexpr std::string_view kCategories[] = {
    "Customer", "Supplier", "Friend",  "family",     "Prospect",
    "Vendor",   "Fournisseur", "Élite", "press club", "VIP",
};
constexpr std::string_view kCities[] = {
    "Springfield", "München", "Zürich",   "Montréal", "Sevilla",  "Malmö",
    "new york",    "Córdoba", "Göteborg", "Lyon",     "Köln",      "Chicago",
};
constexpr std::string_view kCountries[] = {
    "USA", "Deutschland", "Schweiz", "Canada", "España", "Sverige", "France", "Österreich",
};
constexpr std::string_view kStates[] = {
    "IL", "NY", "Bayern", "Québec", "ZH", "CA", "Skåne", "Andalucía", "ON", "tx",
};
constexpr std::string_view kStreets[] = {
    "Main Street", "Hauptstraße", "Rue de la Paix", "Elm Avenue",   "Bahnhofstraße",
    "Calle Mayor", "Storgatan",   "Oak Lane",       "Königsallee", "Broadway",
    "Boulevard Saint-Michel", "Park Road",
};
constexpr std::string_view kSalutations[] = {
    "Mr.", "Mrs.", "Ms.", "Dr.", "Herr", "Frau", "Mme", "Sr.",
};
constexpr std::string_view kTitles[] = {
    "Manager",      "Director",   "Geschäftsführer", "Sales Rep.",
    "Chef de café", "Engineer",   "président",       "Buyer",
};
constexpr std::string_view kNotes[] = {
    "Prefers e-mail",       "Call after 5 pm",   "Met at the fair",    "Übergabe im März",
    "Catalogue sent",       "no calls on Friday", "Rendez-vous à Noël", "Owes us a reply",
};
constexpr std::string_view kMemoLines[] = {
    "Asked for a quote on the spring catalogue; follow up next week.",
    "Rückruf erbeten wegen der Lieferung für München.",
    "Visited the showroom with two colleagues, liked the oak models.",
    "Paiement reçu, la commande part lundi à Montréal.",
    "Long-standing customer since the first year; send the seasonal card.",
    "Prefers delivery to the back entrance; the front door is locked at noon.",
    "Señora Núñez asked about the discount for the whole año.",
    "Complained about a late shipment; credit note issued and accepted.",
};

// The lists above in code page 437.
template <std::size_t N>
std::vector<std::string> Convert(const std::string_view (&list)[N]) {
  std::vector<std::string> out;
  out.reserve(N);
  for (std::string_view s : list) out.push_back(ToCp437(s));
  return out;
}

struct Texts {
  std::vector<std::string> last_names = Convert(kLastNames);
  std::vector<std::string> first_names = Convert(kFirstNames);
  std::vector<std::string> orgs = Convert(kOrgs);
  std::vector<std::string> categories = Convert(kCategories);
  std::vector<std::string> cities = Convert(kCities);
  std::vector<std::string> countries = Convert(kCountries);
  std::vector<std::string> states = Convert(kStates);
  std::vector<std::string> streets = Convert(kStreets);
  std::vector<std::string> salutations = Convert(kSalutations);
  std::vector<std::string> titles = Convert(kTitles);
  std::vector<std::string> notes = Convert(kNotes);
  std::vector<std::string> memo_lines = Convert(kMemoLines);
};

const std::string& PickText(Random& rng, const std::vector<std::string>& list) {
  return list[rng.Below(static_cast<std::uint32_t>(list.size()))];
}

// ---------------------------------------------------------------------------
// Record building.

// Stores `text` as a counted string cut to the field's length.
void PutText(std::uint8_t* record, address::Field field, std::string_view text) {
  adrfix::repair::SetFieldText(FieldOf(field), record, text);
}

// Leaves an older, longer value's characters behind the current text, as an
// edited field does: the bytes beyond the length byte are not meaningful.
void PutStaleTail(std::uint8_t* record, address::Field which, std::string_view old_text) {
  const FieldEntry& field = FieldOf(which);
  int n = record[field.Offset];
  for (int i = n; i < field.Size && i < static_cast<int>(old_text.size()); ++i)
    record[field.Offset + 1 + i] = static_cast<std::uint8_t>(old_text[i]);
}

std::string Digits(Random& rng, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += static_cast<char>('0' + rng.Below(10));
  return s;
}

// Eight digits MMDDYYYY of a real date between 1920 and 2030.
std::string DateText(Random& rng) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int year = 1920 + static_cast<int>(rng.Below(111));
  int month = 1 + static_cast<int>(rng.Below(12));
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  int day = 1 + static_cast<int>(rng.Below(static_cast<std::uint32_t>(days)));
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02d%02d%04d", month, day, year);
  return buf;
}

std::string PhoneText(Random& rng) {
  if (rng.Percent(5)) return "800FLOWERS";  // a vanity number: letters are allowed
  return Digits(rng, 10);
}

std::string ZipText(Random& rng) {
  switch (rng.Below(6)) {
    case 0: return Digits(rng, 5) + "-" + Digits(rng, 4);
    case 1: return "K1A " + Digits(rng, 1) + "B" + Digits(rng, 1);
    case 2: return "D-" + Digits(rng, 5);
    case 3: return "";
    default: return Digits(rng, 5);
  }
}

// Fills `record` with one live address record.
void BuildAddress(Random& rng, const Texts& t, std::uint8_t* record) {
  std::memset(record, 0, kRecordLength);
  // A few records are organisation-only, or almost empty.
  bool empty_record = rng.Percent(1);
  if (empty_record) {
    PutText(record, address::TAG, rng.Percent(50) ? "Y" : "N");
    return;
  }
  bool has_person = !rng.Percent(8);
  if (has_person) {
    PutText(record, address::L_NAME, PickText(rng, t.last_names));
    if (!rng.Percent(10)) PutText(record, address::F_NAME, PickText(rng, t.first_names));
    if (rng.Percent(60)) PutText(record, address::SAL, PickText(rng, t.salutations));
    if (rng.Percent(40)) PutText(record, address::TITLE, PickText(rng, t.titles));
  }
  if (!has_person || rng.Percent(45)) PutText(record, address::ORG, PickText(rng, t.orgs));
  if (rng.Percent(80)) PutText(record, address::CATEGORY, PickText(rng, t.categories));
  if (rng.Percent(90)) {
    PutText(record, address::ADDR1,
            std::to_string(1 + rng.Below(999)) + " " + PickText(rng, t.streets));
    if (rng.Percent(20)) PutText(record, address::ADDR2, "Suite " + std::to_string(1 + rng.Below(99)));
    PutText(record, address::CITY, PickText(rng, t.cities));
    if (rng.Percent(70)) PutText(record, address::STATE, PickText(rng, t.states));
    if (rng.Percent(60)) PutText(record, address::COUNTRY, PickText(rng, t.countries));
  }
  PutText(record, address::ZIP, ZipText(rng));
  if (rng.Percent(75)) PutText(record, address::DATE1, DateText(rng));
  if (rng.Percent(50)) PutText(record, address::DATE2, DateText(rng));
  if (rng.Percent(85)) PutText(record, address::PHONE1, PhoneText(rng));
  if (rng.Percent(40)) PutText(record, address::PHONE2, PhoneText(rng));
  if (rng.Percent(15)) PutText(record, address::PHONE3, PhoneText(rng));
  if (rng.Percent(5)) PutText(record, address::PHONE4, PhoneText(rng));
  if (rng.Percent(30)) PutText(record, address::EXT1, Digits(rng, 1 + static_cast<int>(rng.Below(4))));
  if (rng.Percent(10)) PutText(record, address::EXT2, Digits(rng, 1 + static_cast<int>(rng.Below(4))));
  if (rng.Percent(30)) PutText(record, address::NOTE1, PickText(rng, t.notes));
  if (rng.Percent(10)) PutText(record, address::NOTE2, PickText(rng, t.notes));
  PutText(record, address::TAG, rng.Percent(30) ? "Y" : "N");
  // About one record in eight was edited to shorter names at some time.
  if (rng.Percent(12)) {
    PutStaleTail(record, address::L_NAME, "Featherstonehaughton");
    PutStaleTail(record, address::F_NAME, "Christopher-Anne");
    PutStaleTail(record, address::DATE1, "12311999");
    PutStaleTail(record, address::ZIP, "99999-9999");
  }
}

// Fills `record` with a memo continuation record holding one line of text
// and the link to the next one.
void BuildMemo(Random& rng, const Texts& t, std::uint8_t* record, RecordNumber next) {
  std::memset(record, 0, kRecordLength);
  PutInt32(record, kMemoMarker);
  const std::string& line = PickText(rng, t.memo_lines);
  std::size_t room = kMemoLinkOffset - 4;
  std::memcpy(record + 4, line.data(), std::min(room, line.size()));
  PutInt32(record + kMemoLinkOffset, next);
}

// ---------------------------------------------------------------------------
// Output.

// Sequential writer of whole records through the platform's file services,
// one write per block.
class RecordWriter {
 public:
  RecordWriter(adrfix::platform::Files& files, adrfix::platform::FileHandle handle)
      : files_(files), handle_(handle) {
    buffer_.reserve(kBlockRecords * kRecordLength);
  }
  // False when a write failed (the DOS code is in error()).
  bool Add(const std::uint8_t* record) {
    buffer_.insert(buffer_.end(), record, record + kRecordLength);
    if (buffer_.size() >= kBlockRecords * kRecordLength) return Flush();
    return true;
  }
  bool Flush() {
    if (buffer_.empty()) return true;
    std::size_t done = 0;
    error_ = files_.WriteAt(handle_, offset_, buffer_.data(), buffer_.size(), done);
    if (error_ == 0 && done != buffer_.size()) error_ = adrfix::platform::dos::kWriteFault;
    offset_ += static_cast<std::int64_t>(buffer_.size());
    buffer_.clear();
    return error_ == 0;
  }
  int error() const { return error_; }

 private:
  static constexpr std::size_t kBlockRecords = 2730;  // about one megabyte
  adrfix::platform::Files& files_;
  adrfix::platform::FileHandle handle_;
  std::vector<std::uint8_t> buffer_;
  std::int64_t offset_ = 0;
  int error_ = 0;
};

struct Options {
  long long records = 1000;
  std::uint64_t seed = 1;
  int deleted_pct = 10;
  bool damage = false;
  std::string path;
};

constexpr const char* kUsage =
    "Usage: make_sample [--records N] [--seed S] [--deleted PCT] [--damage] PATH/NAME.ADR\n"
    "\n"
    "Writes an Address data file of N generated address records (default 1000)\n"
    "with memo chains on some of them; PCT per cent of the records (default 10)\n"
    "are deleted onto the file's chain of freed records. --damage also leaves\n"
    "damaged old index files NAME.A1 .. NAME.A7 (garbage, cut short, missing).\n"
    "The same seed (default 1) gives the same files.\n";

bool ParseNumber(std::string_view text, long long low, long long high, long long& out) {
  if (text.empty()) return false;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    if (v > (high - (c - '0')) / 10) return false;
    v = v * 10 + (c - '0');
  }
  if (v < low) return false;
  out = v;
  return true;
}

// Accepts "--name VALUE" and "--name=VALUE".
std::optional<Options> ParseArgs(int argc, char** argv, int& exit_code) {
  Options o;
  bool have_path = false;
  exit_code = 1;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view name = arg, value;
    bool inline_value = false;
    if (arg.starts_with("--")) {
      if (auto eq = arg.find('='); eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        inline_value = true;
      }
    }
    auto take_value = [&]() -> bool {
      if (inline_value) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    long long n = 0;
    if (name == "--help" || name == "-h") {
      std::cout << kUsage;
      exit_code = 0;
      return std::nullopt;
    } else if (name == "--records") {
      if (!take_value() || !ParseNumber(value, 0, 100'000'000, n)) {
        std::cerr << "make_sample: --records needs a number from 0 to 100000000\n";
        return std::nullopt;
      }
      o.records = n;
    } else if (name == "--seed") {
      if (!take_value() || !ParseNumber(value, 0, 999'999'999'999'999'999LL, n)) {
        std::cerr << "make_sample: --seed needs a whole number\n";
        return std::nullopt;
      }
      o.seed = static_cast<std::uint64_t>(n);
    } else if (name == "--deleted") {
      if (!take_value() || !ParseNumber(value, 0, 100, n)) {
        std::cerr << "make_sample: --deleted needs a percentage from 0 to 100\n";
        return std::nullopt;
      }
      o.deleted_pct = static_cast<int>(n);
    } else if (name == "--damage" && !inline_value) {
      o.damage = true;
    } else if (arg.starts_with("-") && arg != "-") {
      std::cerr << "make_sample: unknown option " << arg << "\n" << kUsage;
      return std::nullopt;
    } else if (have_path) {
      std::cerr << "make_sample: only one data file may be named\n";
      return std::nullopt;
    } else {
      o.path = std::string(arg);
      have_path = true;
    }
  }
  if (!have_path) {
    std::cerr << kUsage;
    return std::nullopt;
  }
  const std::string name(adrfix::platform::NamePart(o.path));
  if (name.size() < 5 || (name.substr(name.size() - 4) != ".ADR" &&
                          name.substr(name.size() - 4) != ".adr")) {
    std::cerr << "make_sample: the data file's name must end in .ADR\n";
    return std::nullopt;
  }
  return o;
}

// Index file names beside the data file, in the letter case of its extension.
std::string IndexName(const std::string& data_path, int i) {
  std::string base = data_path.substr(0, data_path.size() - 3);
  bool lower = data_path.back() == 'r';
  return base + (lower ? "a" : "A") + static_cast<char>('0' + i);
}

// Writes the damaged old index files: garbage, cut short, or missing (the
// kinds taken in turn, so every kind occurs).
bool WriteDamagedIndexes(adrfix::platform::Files& files, const Options& o, Random& rng) {
  static constexpr const char* kKinds[3] = {"garbage", "cut short", "missing"};
  for (int i = 1; i <= 7; ++i) {
    std::string name = IndexName(o.path, i);
    int kind = static_cast<int>((o.seed + static_cast<std::uint64_t>(i)) % 3);
    std::vector<std::uint8_t> bytes;
    const int page = adrfix::engine::PageSize(
        AddressDefinition().Indexes[static_cast<std::size_t>(i)].IndexKeyLength);
    if (kind == 0) {
      bytes.resize(page * (2 + rng.Below(6)) + rng.Below(page));
      for (auto& b : bytes) b = static_cast<std::uint8_t>(rng.Next());
    } else if (kind == 1) {
      // A sound status record naming root page 1, then half a page.
      bytes.assign(page + page / 2, 0);
      PutInt32(bytes.data(), -1);
      PutInt32(bytes.data() + 8, 1);
      PutInt32(bytes.data() + 12, 4);
      PutInt32(bytes.data() + 16, page);
      bytes[page] = 36;
      for (std::size_t k = page + 1; k < bytes.size(); ++k)
        bytes[k] = static_cast<std::uint8_t>(rng.Next());
    }
    if (kind == 2) {
      files.Delete(name);  // a missing file is what we want
    } else {
      adrfix::platform::FileHandle h = adrfix::platform::kNoHandle;
      std::size_t done = 0;
      int rc = files.Create(name, h);
      if (rc == 0) rc = files.WriteAt(h, 0, bytes.data(), bytes.size(), done);
      if (h != adrfix::platform::kNoHandle) files.Close(h);
      if (rc != 0 || done != bytes.size()) {
        std::cerr << "make_sample: cannot write " << name << " ("
                  << adrfix::repair::FailureReason(files, rc) << ")\n";
        return false;
      }
    }
    std::cout << "  " << name << ": " << kKinds[kind] << "\n";
  }
  return true;
}

int Generate(const Options& o) {
  adrfix::platform::PosixFiles files;
  Texts texts;
  Random rng(o.seed);

  adrfix::platform::FileHandle handle = adrfix::platform::kNoHandle;
  if (int rc = files.Create(o.path, handle); rc != 0) {
    std::cerr << "make_sample: cannot create " << o.path << " ("
              << adrfix::repair::FailureReason(files, rc) << ")\n";
    return 1;
  }
  RecordWriter writer(files, handle);
  std::vector<std::uint8_t> record(kRecordLength);

  // The status record; the engine rewrites it when the deletions are done.
  std::fill(record.begin(), record.end(), std::uint8_t{0});
  PutInt32(record.data(), -1);
  PutInt32(record.data() + 16, kRecordLength);
  bool ok = writer.Add(record.data());

  // Records to free afterwards: deleted address records and their memos.
  std::vector<RecordNumber> to_delete;
  to_delete.reserve(static_cast<std::size_t>(o.records * o.deleted_pct / 100 * 2 + 16));

  RecordNumber next = 1;  // the number of the next record written
  long long memo_records = 0, deleted = 0, deleted_memos = 0;
  std::vector<std::uint8_t> address(kRecordLength);
  for (long long n = 0; ok && n < o.records; ++n) {
    BuildAddress(rng, texts, address.data());
    bool is_deleted = rng.Percent(o.deleted_pct);
    // One memo in five, of one to three records. The first memo record comes
    // just before its address record, as when both are entered together; in
    // some chains the later records were added on a later edit and follow
    // the address record.
    int memo_count = rng.Percent(20) ? 1 + static_cast<int>(rng.Below(3)) : 0;
    bool grown_later = memo_count > 1 && rng.Percent(50);
    RecordNumber memo[3] = {0, 0, 0};
    RecordNumber address_number = 0;
    if (memo_count == 0) {
      address_number = next++;
    } else if (grown_later) {
      memo[0] = next++;
      address_number = next++;
      for (int k = 1; k < memo_count; ++k) memo[k] = next++;
    } else {
      for (int k = 0; k < memo_count; ++k) memo[k] = next++;
      address_number = next++;
    }
    PutInt32(address.data() + FieldOf(address::COMMENT).Offset, memo[0]);
    // Write in record-number order.
    auto write_memo = [&](int k) {
      BuildMemo(rng, texts, record.data(), k + 1 < memo_count ? memo[k + 1] : 0);
      ok = ok && writer.Add(record.data());
    };
    if (grown_later) {
      write_memo(0);
      ok = ok && writer.Add(address.data());
      for (int k = 1; k < memo_count; ++k) write_memo(k);
    } else {
      for (int k = 0; k < memo_count; ++k) write_memo(k);
      ok = ok && writer.Add(address.data());
    }
    memo_records += memo_count;
    if (is_deleted) {
      ++deleted;
      to_delete.push_back(address_number);
      for (int k = 0; k < memo_count; ++k) to_delete.push_back(memo[k]);
      deleted_memos += memo_count;
    }
  }
  ok = ok && writer.Flush();
  int write_error = writer.error();
  files.Close(handle);
  if (!ok) {
    std::cerr << "make_sample: cannot write " << o.path << " ("
              << adrfix::repair::FailureReason(files, write_error) << ")\n";
    return 1;
  }

  // Free the deleted records through the engine, in a shuffled order, so the
  // chain and the status record are what the application leaves.
  for (std::size_t k = to_delete.size(); k > 1; --k)
    std::swap(to_delete[k - 1], to_delete[rng.Below(static_cast<std::uint32_t>(k))]);
  adrfix::platform::VirtualClock clock;
  adrfix::driver::StreamFatalReporter fatal_reporter(std::cerr);
  adrfix::engine::Engine engine(files, clock, fatal_reporter);
  adrfix::engine::DataFile data;
  engine.OpenDataFile(data, o.path, kRecordLength);
  if (!engine.Status().EngineOK) {
    std::cerr << "make_sample: cannot reopen " << o.path << "\n";
    return 1;
  }
  for (RecordNumber r : to_delete) engine.DeleteRecord(data, r);
  engine.CloseDataFile(data);

  long long live = o.records - deleted;
  std::cout << o.path << ": " << o.records << " address records (" << live << " live, "
            << deleted << " deleted), " << memo_records << " memo records ("
            << memo_records - deleted_memos << " live), " << next - 1 << " records in all\n";
  if (o.damage && !WriteDamagedIndexes(files, o, rng)) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int exit_code = 0;
  std::optional<Options> options = ParseArgs(argc, argv, exit_code);
  if (!options) return exit_code;
  try {
    return Generate(*options);
  } catch (const adrfix::platform::ProgramEnd& end) {
    // A fatal engine error: the report is already on standard error.
    return end.code == 0 ? 2 : end.code;
  }
}
