#pragma once
// Address data for the tests of the repair layer and the layers above it:
// a builder that writes Address data files through the engine (live
// records, memo chains, deleted records on the free chain), and readers for
// the files a run leaves.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/temp_dir.h"
#include "engine/engine.h"
#include "engine/index_checker.h"
#include "platform/clocks.h"
#include "platform/posix_files.h"
#include "repair/address_definition.h"
#include "util/dates.h"

namespace adrfix::testkit {

// Writes a fatal engine report to standard error; the program's end code
// is then 2, as that of a run without a screen.
class StreamReporter final : public engine::FatalReporter {
 public:
  int ShowFatalReport(const engine::FatalReport& report) override {
    std::cerr << "fatal engine error " << report.code << ": " << report.reason << '\n';
    return 2;
  }
  bool RetryLockedIndex() override { return false; }
};

}  // namespace adrfix::testkit

namespace adrfix::repair::testing {

namespace fs = std::filesystem;

using TempDir = testkit::TempDir;

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}
inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// One Address record being put together.
struct Rec {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(384, 0);
  Rec& Set(int field, std::string_view text) {
    SetFieldText(AddressDefinition().FieldTable[static_cast<std::size_t>(field)], bytes.data(),
                 text);
    return *this;
  }
  std::string Get(int field) const {
    return std::string(
        FieldText(AddressDefinition().FieldTable[static_cast<std::size_t>(field)], bytes.data()));
  }
  std::int32_t Status() const { return GetLong(bytes.data()); }
  std::int32_t Long(std::size_t offset) const { return GetLong(bytes.data() + offset); }
};

inline Rec Person(std::string_view last, std::string_view first, std::string_view tag = "Y") {
  Rec r;
  r.Set(address::L_NAME, last).Set(address::F_NAME, first).Set(address::TAG, tag);
  r.Set(address::ORG, "Acme").Set(address::ZIP, "12345").Set(address::CATEGORY, "friend");
  r.Set(address::DATE1, "03151999").Set(address::CITY, "Springfield");
  return r;
}

// Engine plumbing for the builder and the readers.
struct EngineKit {
  platform::PosixFiles files;
  platform::VirtualClock clock;
  // A fatal engine error goes to standard error and ends with code 2.
  testkit::StreamReporter fatal_reporter;
  engine::Engine engine{files, clock, fatal_reporter};
  util::Dates dates{clock};
  EngineKit() {
    engine.AllowRecordSizeChange = true;
    dates.InitDates(util::CountrySettings{});
  }
};

// Writes a data file slot by slot. Add* append records in order; the
// records marked deleted are freed (onto the LIFO chain) by Finish.
class DataFileBuilder {
 public:
  explicit DataFileBuilder(const std::string& path) {
    kit_.engine.CreateDataFile(file_, path, 384);
  }
  ~DataFileBuilder() { Finish(); }

  engine::RecordNumber Add(const Rec& r) {
    engine::RecordNumber n = 0;
    kit_.engine.AddRecord(file_, n, r.bytes.data());
    return n;
  }
  // A memo continuation record with `text` inside and link 0.
  engine::RecordNumber AddMemo(std::string_view text) {
    Rec m;
    PutLong(m.bytes.data(), kMemoMarker);
    std::copy(text.begin(), text.end(), m.bytes.begin() + 4);
    return Add(m);
  }
  // Sets the link of memo record `n` to `next`.
  void Link(engine::RecordNumber n, engine::RecordNumber next) {
    Rec m;
    kit_.engine.ReadRecord(file_, n, m.bytes.data());
    PutLong(m.bytes.data() + 380, next);
    kit_.engine.WriteRecord(file_, n, m.bytes.data());
  }
  engine::RecordNumber AddDeleted(const Rec& r) {
    const engine::RecordNumber n = Add(r);
    deleted_.push_back(n);
    return n;
  }
  void Finish() {
    if (done_) return;
    done_ = true;
    for (engine::RecordNumber n : deleted_) kit_.engine.DeleteRecord(file_, n);
    kit_.engine.CloseDataFile(file_);
  }

 private:
  EngineKit kit_;
  engine::DataFile file_;
  std::vector<engine::RecordNumber> deleted_;
  bool done_ = false;
};

// A data file of `count` people: every fifth deleted, every fourth with a
// memo chain of two records, accented and lower-case names, empty fields.
inline void BuildSample(const std::string& path, int count) {
  DataFileBuilder b(path);
  const char* last[] = {"Smith",
                        "\x81"
                        "ber",
                        "o'brien",
                        "M\x81ller",
                        "",
                        "Zed"};
  const char* first[] = {"John", "\x82mile", "anne", "", "Bob"};
  for (int k = 0; k < count; ++k) {
    Rec r = Person(last[k % 6], first[k % 5], k % 3 == 0 ? "Y" : "n");
    r.Set(address::ZIP, std::to_string(10000 + k * 7 % 900));
    r.Set(address::DATE2, k % 2 == 0 ? "" : "0" + std::to_string(1 + k % 9) + "011998");
    if (k % 4 == 0) {
      const auto m1 = b.AddMemo("memo one");
      const auto m2 = b.AddMemo("memo two");
      b.Link(m1, m2);
      PutLong(r.bytes.data() + AddressDefinition().FieldTable[address::COMMENT].Offset, m1);
    }
    if (k % 5 == 2) {
      b.AddDeleted(r);
    } else {
      b.Add(r);
    }
  }
}

// The records of a data file, slot 0 (the status record) included.
inline std::vector<Rec> ReadRecords(const std::string& path) {
  const std::string bytes = ReadFile(path);
  std::vector<Rec> records(bytes.size() / 384);
  for (std::size_t i = 0; i < records.size(); ++i)
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * 384), 384,
                records[i].bytes.begin());
  return records;
}

using Entries = std::vector<engine::IndexEntry>;

// The entries of index file `path` in tree order; fails when it is no
// sound tree.
inline Entries IndexEntries(const std::string& path, const DatabaseDefinition& def, int i) {
  platform::PosixFiles files;
  const IndexDefinition& index = def.Indexes[static_cast<std::size_t>(i)];
  engine::IndexLayout layout{static_cast<std::uint8_t>(index.IndexKeyLength), index.DupAllowed != 0,
                             false};
  engine::IndexReport report = engine::CheckIndexFile(files, path, layout);
  EXPECT_TRUE(report.Sound()) << path << ": "
                              << (report.Problems.empty() ? "unreadable" : report.Problems[0]);
  return report.Entries;
}

// The entries a rebuild of index i gives for the live records of `data`,
// in key order.
inline Entries ExpectedEntries(const std::vector<Rec>& data, const DatabaseDefinition& def, int i) {
  EngineKit kit;
  Entries entries;
  std::string key;
  for (std::size_t n = 1; n < data.size(); ++n) {
    if (data[n].Status() != 0) continue;
    BuildKey(def, data[n].bytes.data(), static_cast<int>(i), kit.dates, key);
    key.resize(
        std::min<std::size_t>(key.size(), def.Indexes[static_cast<std::size_t>(i)].IndexKeyLength));
    entries.push_back({key, static_cast<engine::RecordNumber>(n)});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return engine::CompareEntries(a.Key, a.Record, b.Key, b.Record) < 0;
  });
  return entries;
}

inline std::map<std::string, std::string> DirectoryContents(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir))
    files[e.path().filename().string()] = ReadFile(e.path().string());
  return files;
}

}  // namespace adrfix::repair::testing
