// The index lookup alone: a batch's first lookup in a file (read whole) and
// every later one (in memory), against one read per 27-byte entry, for a
// name at the end of index files of several sizes.
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include "board/user_index.h"
#include "host/posix_host.h"
#include "sample_board.h"

namespace {

class QuietHost : public orvane::PosixHost {
 public:
  void out(std::string_view) override {}
  void err_at(orvane::Priority, std::string_view) override {}
};

// An index file PCBNDX.S of `entries` entries in a fresh directory; the name
// of its last entry.
std::string write_index(std::string& dir, std::int64_t entries) {
  char pattern[] = "/tmp/orvane-bench-XXXXXX";
  dir = ::mkdtemp(pattern);
  orvane::sample::Bytes bytes;
  std::string name;
  for (std::int64_t i = 0; i < entries; ++i) {
    name = "S" + std::to_string(i);
    auto entry = orvane::sample::index_entry(static_cast<std::uint16_t>(i % 65535 + 1), name);
    bytes.insert(bytes.end(), entry.begin(), entry.end());
  }
  orvane::sample::write_file(dir + "/PCBNDX.S", bytes);
  return name;
}

void remove_index(const std::string& dir) {
  ::unlink((dir + "/PCBNDX.S").c_str());
  ::rmdir(dir.c_str());
}

// An index file of `entries` entries, reached as the run reaches it, and the
// name of its last entry.
struct IndexBench {
  explicit IndexBench(std::int64_t entries) : name(write_index(dir, entries)), paths(host) {
    ::setenv("ORVANE_DRIVE_C", "/", 1);
    board.index_prefix = "C:" + dir + "/";
  }
  ~IndexBench() { remove_index(dir); }

  // One lookup of the name in `index`; false when it failed.
  bool look_up(orvane::IndexFiles& index) {
    const orvane::IndexLookup found = index.lookup(name);
    const bool ok = found.status.is_ok();
    benchmark::DoNotOptimize(found.match.first());
    return ok;
  }

  std::string dir;
  std::string name;
  QuietHost host;
  orvane::HostPaths paths;
  orvane::BoardPaths board;
};

// A batch's first lookup in a file: it is opened and read whole.
void BM_FirstInBatch(benchmark::State& state) {
  IndexBench bench(state.range(0));
  for (auto _ : state) {
    orvane::IndexFiles index(bench.paths, bench.board);
    if (!bench.look_up(index)) state.SkipWithError("lookup failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Every later lookup of the batch: in memory.
void BM_KeptInBatch(benchmark::State& state) {
  IndexBench bench(state.range(0));
  orvane::IndexFiles index(bench.paths, bench.board);
  for (auto _ : state) {
    if (!bench.look_up(index)) state.SkipWithError("lookup failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ReadPerEntry(benchmark::State& state) {
  std::string dir;
  const std::string name = write_index(dir, state.range(0));
  QuietHost host;
  for (auto _ : state) {
    orvane::OpenResult opened = host.open_existing(dir + "/PCBNDX.S");
    const std::uint64_t entries = opened.file->size().size / orvane::kIndexEntrySize;
    std::uint16_t found = 0;
    std::array<std::uint8_t, orvane::kIndexEntrySize> entry;
    for (std::uint64_t i = 0; i < entries; ++i) {
      opened.file->read_at(i * orvane::kIndexEntrySize, entry);
      if (orvane::index_name_matches(std::span(entry).subspan<2, 25>(), name)) {
        found = static_cast<std::uint16_t>(entry[0] | entry[1] << 8);
        break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  remove_index(dir);
}

BENCHMARK(BM_FirstInBatch)->Arg(100)->Arg(2500)->Arg(65535);
BENCHMARK(BM_KeptInBatch)->Arg(100)->Arg(2500)->Arg(65535);
BENCHMARK(BM_ReadPerEntry)->Arg(100)->Arg(2500)->Arg(65535);

}  // namespace

BENCHMARK_MAIN();
