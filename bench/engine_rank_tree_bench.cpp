// The rank tree per index: Build (sort, ranks, inserts) and the packing of
// every page, for the seven Address indexes.
//
// With ADRFIX_KEYS=FILE the keys are export_keys' output for a sample data
// file (tools/export_keys.cpp: per live record its number, then the seven
// keys as counted strings), so the figures are those of a real rebuild;
// without it, 900,000 entries of random upper-case keys with the Address key
// lengths, in record order. ADRFIX_KEYS_LIMIT=N takes the first N records
// only (the growth of the cost per entry with size).
// Run a Release build: the time is per whole index (ms).

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/file_format.h"
#include "engine/rank_tree.h"

namespace {

using adrfix::engine::EntryList;
using adrfix::engine::RankTree;
using adrfix::engine::RecordNumber;

constexpr std::array<int, 7> kKeyLengths = {30, 34, 22, 18, 13, 8, 1};

struct Lists {
  std::vector<EntryList> lists;
  Lists() {
    for (const int k : kKeyLengths) lists.emplace_back(k);
    const char* path = std::getenv("ADRFIX_KEYS");
    const char* limit_text = std::getenv("ADRFIX_KEYS_LIMIT");
    const long limit = limit_text != nullptr ? std::atol(limit_text) : -1;
    if (path != nullptr) {
      Load(path, limit);
    } else {
      Invent(limit > 0 ? limit : 900'000);
    }
  }

  void Load(const char* path, long limit) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::size_t at = 0;
    for (long r = 0; at + 4 <= bytes.size() && r != limit; ++r) {
      std::uint32_t n = 0;
      for (int b = 0; b < 4; ++b) n |= std::uint32_t{static_cast<unsigned char>(bytes[at + b])} << 8 * b;
      at += 4;
      for (EntryList& list : lists) {
        const std::size_t length = static_cast<unsigned char>(bytes[at]);
        list.Add(static_cast<RecordNumber>(n), std::string_view(bytes.data() + at + 1, length));
        at += 1 + length;
      }
    }
  }

  void Invent(long count) {
    std::mt19937 random(1);
    std::string key;
    for (long r = 1; r <= count; ++r)
      for (std::size_t i = 0; i < lists.size(); ++i) {
        key.clear();
        const int length = std::uniform_int_distribution<int>(1, kKeyLengths[i])(random);
        for (int c = 0; c < length; ++c) key += static_cast<char>('A' + random() % 26);
        lists[i].Add(static_cast<RecordNumber>(r), key);
      }
  }
};

const Lists& Keys() {
  static const Lists keys;
  return keys;
}

void BM_Build(benchmark::State& state) {
  const EntryList& list = Keys().lists[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    RankTree tree;
    tree.Build(list, true);
    benchmark::DoNotOptimize(tree.Root());
  }
  state.counters["entries"] = static_cast<double>(list.Size());
}

void BM_BuildAndPack(benchmark::State& state) {
  const EntryList& list = Keys().lists[static_cast<std::size_t>(state.range(0))];
  std::vector<std::uint8_t> page(static_cast<std::size_t>(adrfix::engine::PageSize(list.KeyLength())));
  for (auto _ : state) {
    RankTree tree;
    tree.Build(list, true);
    for (std::int32_t p = 1; p <= tree.Pages(); ++p) tree.PackPage(p, page.data());
    benchmark::DoNotOptimize(page.data());
  }
}

}  // namespace

BENCHMARK(BM_Build)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildAndPack)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
