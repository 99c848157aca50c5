// Start-up cost of the database (open, schema, catalogue seeding) and one answer-cache read.
#include <unistd.h>

#include <filesystem>

#include <benchmark/benchmark.h>

#include "internal/db/db.hpp"

namespace {

namespace fs = std::filesystem;
using tarnwig::db::DB;

// The process id in the name keeps runs of this benchmark side by side from sharing a file.
fs::path benchFile() { return fs::temp_directory_path() / ("tarnwig-bench-" + std::to_string(::getpid()) + ".db"); }

// The first start: no file yet.
void BM_OpenNewFile(benchmark::State& state) {
  const fs::path path = benchFile();
  for (auto _ : state) {
    // Removing the file is paused, so each timed open starts with no file at all.
    state.PauseTiming();
    fs::remove(path);
    state.ResumeTiming();
    auto db = DB::New(path.string());
    if (!db) state.SkipWithError(db.error().what().c_str());
    benchmark::DoNotOptimize(db);
  }
  fs::remove(path);
}
BENCHMARK(BM_OpenNewFile)->Unit(benchmark::kMillisecond);

// Every later start: the file and its rows exist and are written again.
void BM_OpenExistingFile(benchmark::State& state) {
  const fs::path path = benchFile();
  fs::remove(path);
  (void)DB::New(path.string());
  for (auto _ : state) {
    auto db = DB::New(path.string());
    if (!db) state.SkipWithError(db.error().what().c_str());
    benchmark::DoNotOptimize(db);
  }
  fs::remove(path);
}
BENCHMARK(BM_OpenExistingFile)->Unit(benchmark::kMillisecond);

void BM_CacheReadWithTTL(benchmark::State& state) {
  const fs::path path = benchFile();
  fs::remove(path);
  auto db = DB::New(path.string());
  if (!db) {
    state.SkipWithError(db.error().what().c_str());
    return;
  }
  // 500 other rows in the cache, so the read is not made on a nearly empty table; the row read
  // holds 4 096 bytes.
  for (int i = 0; i < 500; ++i)
    (void)(*db)->SetCache("aws:prices:region-" + std::to_string(i), "{\"t3.micro\":0.0104}");
  (void)(*db)->SetCache("gcp:regions", std::string(4096, 'x'));
  for (auto _ : state) {
    // Written just before, so the row is well inside the 24-hour limit and each read should return
    // it.
    auto v = (*db)->GetCacheWithTTL("gcp:regions", std::chrono::hours(24));
    if (!v) state.SkipWithError(v.error().what().c_str());
    benchmark::DoNotOptimize(v);
  }
  fs::remove(path);
}
BENCHMARK(BM_CacheReadWithTTL)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
