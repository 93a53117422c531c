/*
 * Writes the given bytes to a file in a new temporary directory and runs the program's driver over
 * it within the same process. One target purges the bytes as a data file and then checks the
 * result; the other checks them as an index. Output and return codes are dropped, since damaged
 * input may well be refused.
 */
#include "fuzz_targets.h"

#include <sstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "driver/check_report.h"
#include "driver/entry.h"
#include "platform/posix_files.h"
#include "util/dates.h"

namespace adrfix::fuzz {

namespace {

// The stream is a temporary, so the file is closed before the driver opens it.
void WriteBytes(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

int Batch(const std::string& path, bool purge) {
  std::ostringstream out, err;
  driver::PlatformOverrides overrides;
  overrides.out = &out;
  overrides.err = &err;
  std::vector<std::string> args = {"adrfix", "--batch"};
  if (purge) args.push_back("--purge");
  args.push_back(path);
  return driver::Run(args, overrides);
}

int Check(const std::string& path) {
  platform::PosixFiles files;
  std::ostringstream out, err;
  return driver::RunCheck(files, util::CountryFromLocale(), path, out, err);
}

}  // namespace

void DataFilePass(const std::uint8_t* bytes, std::size_t size) {
  testkit::TempDir dir("fuzz");
  const std::string path = dir / "ADDRESS.ADR";
  WriteBytes(path, bytes, size);
  Batch(path, true);
  Check(path);
}

void IndexCheck(const std::uint8_t* bytes, std::size_t size) {
  testkit::TempDir dir("fuzz");
  const std::string path = dir / "ADDRESS.ADR";
  // A data file of one live record (all fields empty) and its status record.
  std::vector<std::uint8_t> data(2 * 384, 0);
  const std::uint8_t status[20] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0,
                                   0,    0,    2,    0,    0, 0, 0x80, 1, 0, 0};
  // Overwrites the first 20 bytes of the first 384-byte record; the second record stays all zero.
  std::copy(std::begin(status), std::end(status), data.begin());
  WriteBytes(path, data.data(), data.size());
  WriteBytes(dir / "ADDRESS.A1", bytes, size);
  Check(path);
}

}  // namespace adrfix::fuzz
