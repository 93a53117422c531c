// export_keys: writes the seven index keys of every live record of an
// Address data file, built by the program's own key code, for the benchmark
// that builds the same indexes in another database (bench/compare).
//
//   export_keys PATH/NAME.ADR OUTPUT
//
// OUTPUT holds, for each live record in record order: its record number
// (int32, little-endian), then for index 1 to 7 the key as a length byte
// followed by its characters (code page 437 bytes, as stored in the index).
// The keys are those a rebuild without purge inserts: TAG as stored.
//
// Exit codes: 0 done, 1 usage or a file that cannot be opened or written,
// 2 an engine error while reading.

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "driver/fatal_reporters.h"
#include "engine/engine.h"
#include "platform/clocks.h"
#include "platform/exit_chain.h"
#include "platform/posix_files.h"
#include "repair/address_definition.h"
#include "util/dates.h"

namespace {

using namespace adrfix;

int Export(const std::string& data_path, const std::string& output_path) {
  platform::PosixFiles files;
  platform::VirtualClock clock;
  driver::StreamFatalReporter fatal_reporter(std::cerr);
  engine::Engine engine(files, clock, fatal_reporter);
  engine.AllowRecordSizeChange = true;
  util::Dates dates(clock);
  dates.InitDates();
  const repair::DatabaseDefinition& def = repair::AddressDefinition();

  engine::DataFile data;
  engine.OpenDataFile(data, data_path, def.RecordLength);
  if (!engine.Status().EngineOK) {
    std::cerr << "export_keys: cannot open " << data_path << "\n";
    return 1;
  }
  std::FILE* out = std::fopen(output_path.c_str(), "wb");
  if (out == nullptr) {
    std::cerr << "export_keys: cannot create " << output_path << "\n";
    return 1;
  }
  std::vector<std::uint8_t> record(def.RecordLength);
  std::string key;
  std::string line;
  const std::int32_t last = engine.DataFileSize(data) - 1;
  for (std::int32_t r = 1; r <= last; ++r) {
    engine.ReadRecord(data, r, record.data());
    if (repair::GetLong(record.data()) != 0) continue;
    line.clear();
    std::uint8_t number[4];
    engine::PutInt32(number, r);
    line.append(reinterpret_cast<const char*>(number), 4);
    for (int i = 1; i <= repair::kIndexCount; ++i) {
      repair::BuildKey(def, record.data(), i, dates, key);
      // The index keeps at most its key length.
      const std::size_t length = def.Indexes[static_cast<std::size_t>(i)].IndexKeyLength;
      if (key.size() > length) key.resize(length);
      line.push_back(static_cast<char>(key.size()));
      line.append(key);
    }
    if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) {
      std::cerr << "export_keys: cannot write " << output_path << "\n";
      std::fclose(out);
      return 1;
    }
  }
  engine.CloseDataFile(data);
  if (std::fclose(out) != 0) {
    std::cerr << "export_keys: cannot write " << output_path << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: export_keys PATH/NAME.ADR OUTPUT\n";
    return 1;
  }
  try {
    return Export(argv[1], argv[2]);
  } catch (const adrfix::platform::ProgramEnd& end) {
    return end.code == 0 ? 2 : end.code;
  }
}
