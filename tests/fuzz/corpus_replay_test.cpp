// Replays the fuzz corpus (tests/fuzz/corpus/pass and .../index: damaged
// files found so far, and the seeds) through the fuzz targets, so that every
// build's tests run them, with or without a fuzzer.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_targets.h"

namespace adrfix::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Corpus(const std::string& target) {
  std::vector<fs::path> files;
  const fs::path dir = fs::path(ADRFIX_CORPUS_DIR) / target;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  return files;
}

std::vector<std::uint8_t> Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FuzzCorpus, DataFilePassOverEveryEntry) {
  const auto files = Corpus("pass");
  ASSERT_FALSE(files.empty());
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const auto bytes = Bytes(file);
    DataFilePass(bytes.data(), bytes.size());
  }
}

TEST(FuzzCorpus, IndexCheckOverEveryEntry) {
  const auto files = Corpus("index");
  ASSERT_FALSE(files.empty());
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const auto bytes = Bytes(file);
    IndexCheck(bytes.data(), bytes.size());
  }
}

}  // namespace
}  // namespace adrfix::fuzz
