// Engine throughput: InsertKey of 1,000,000 random keys (K = 30) into a
// fresh index with 32 page-cache slots (the engine's default), 4,096, and
// 55,000 (about what a recovery run over a million records takes: 96 MB),
// the same keys built as a rank tree and stored (RankTree, StoreTree: the
// same file), and ReadRecord of 1,000,000 records (384 bytes) in order.
// Files live in a fresh directory under /tmp that is removed afterwards.
// Run a Release build: bench output gives ns per operation.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/clocks.h"
#include "platform/posix_files.h"

namespace {

namespace fs = std::filesystem;
using adrfix::engine::DataFile;
using adrfix::engine::Engine;
using adrfix::engine::IndexFile;
using adrfix::engine::RecordNumber;

constexpr int kOperations = 1'000'000;

struct BenchDir {
  fs::path path;
  BenchDir() {
    std::string pattern = (fs::temp_directory_path() / "adrfix-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~BenchDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// A fatal error ends the benchmark with the report's first line.
struct AbortingReporter final : adrfix::engine::FatalReporter {
  int ShowFatalReport(const adrfix::engine::FatalReport& report) override {
    std::fprintf(stderr, "%s\n", report.lines[0].c_str());
    std::abort();
  }
  bool RetryLockedIndex() override { return false; }
};

struct EngineSetup {
  explicit EngineSetup(int cache_slots = adrfix::engine::kDefaultCacheSlots)
      : engine(files, clock, reporter, cache_slots) {}
  adrfix::platform::VirtualClock clock;
  AbortingReporter reporter;
  adrfix::platform::PosixFiles files;
  Engine engine;
};

std::vector<std::string> RandomKeys() {
  std::mt19937 random(42);
  std::uniform_int_distribution<int> letter('A', 'Z');
  std::vector<std::string> keys(kOperations);
  for (std::string& key : keys) {
    key.resize(30);
    for (char& c : key) c = static_cast<char>(letter(random));
  }
  return keys;
}

void BM_InsertRandomKeys(benchmark::State& state) {
  std::vector<std::string> keys = RandomKeys();
  BenchDir dir;
  EngineSetup setup(static_cast<int>(state.range(0)));
  IndexFile index;
  // One iteration (see Iterations(1) below): the index starts empty.
  for (auto _ : state) {
    setup.engine.CreateIndexFile(index, (dir.path / "BENCH.A1").string(), 30, true);
    for (int i = 0; i < kOperations; ++i) {
      RecordNumber n = i + 1;
      setup.engine.InsertKey(index, n, keys[static_cast<std::size_t>(i)]);
    }
    setup.engine.CloseIndexFile(index);
  }
  state.SetItemsProcessed(state.iterations() * kOperations);
  state.counters["ns_per_insert"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kOperations,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_InsertRandomKeys)
    ->ArgName("slots")
    ->Arg(32)
    ->Arg(4096)
    ->Arg(55000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_RankTreeRandomKeys(benchmark::State& state) {
  const std::vector<std::string> keys = RandomKeys();
  BenchDir dir;
  EngineSetup setup;
  IndexFile index;
  for (auto _ : state) {
    adrfix::engine::EntryList list(30);
    list.Reserve(keys.size());
    for (int i = 0; i < kOperations; ++i) list.Add(i + 1, keys[static_cast<std::size_t>(i)]);
    adrfix::engine::RankTree tree;
    tree.Build(list, true);
    setup.engine.CreateIndexFile(index, (dir.path / "BENCH.A1").string(), 30, true);
    setup.engine.StoreTree(index, tree);
    setup.engine.CloseIndexFile(index);
  }
  state.SetItemsProcessed(state.iterations() * kOperations);
  state.counters["ns_per_insert"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kOperations,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RankTreeRandomKeys)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReadRecordsInOrder(benchmark::State& state) {
  BenchDir dir;
  EngineSetup setup;
  DataFile file;
  const std::string name = (dir.path / "BENCH.ADR").string();
  std::vector<std::uint8_t> record(384, 0x20);
  setup.engine.CreateDataFile(file, name, 384);
  for (int i = 0; i < kOperations; ++i) {
    RecordNumber n = 0;
    setup.engine.AddRecord(file, n, record.data());
  }
  setup.engine.CloseDataFile(file);
  setup.engine.OpenDataFile(file, name, 384);
  for (auto _ : state) {
    const std::int32_t last = setup.engine.DataFileSize(file) - 1;
    for (RecordNumber n = 1; n <= last; ++n) {
      setup.engine.ReadRecord(file, n, record.data());
      benchmark::DoNotOptimize(record.data());
    }
  }
  setup.engine.CloseDataFile(file);
  state.SetItemsProcessed(state.iterations() * kOperations);
  state.counters["ns_per_read"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kOperations,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadRecordsInOrder)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
