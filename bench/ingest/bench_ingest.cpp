// The ingest benchmark's worker (run.sh drives it):
//   bench_ingest copy SRC DEST        copies every file of SRC into DEST as an ingest run does
//   bench_ingest fill CATALOGUE N     a catalogue in folder CATALOGUE holding N photos
//   bench_ingest preview CARD CATALOGUE REPEATS   lists CARD against that catalogue
//   bench_ingest thumbs CARD WORKERS  the preview's thumbnails of every file of CARD, as many at
//                                     once as the page asks for
// Each prints one line: seconds, files and the peak resident memory in MB.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/measure.h"
#include "db/db.h"
#include "media/image_library.h"
#include "scanner/thumbs.h"
#include "transfers/ingest.h"

namespace fs = std::filesystem;
using bench::peak_mb;
using bench::seconds_since;

namespace {

int copy(const fs::path& source, const fs::path& dest) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(source)) files.push_back(entry.path().string());
  const auto start = std::chrono::steady_clock::now();
  auto report = transfers::ingest_run(files, dest.string(), "", std::nullopt, {});
  if (!report) {
    std::fprintf(stderr, "%s\n", report.error().message().c_str());
    return 1;
  }
  std::printf("copy seconds=%.3f files=%llu peak_mb=%.1f\n", seconds_since(start),
              static_cast<unsigned long long>(report->copied), peak_mb());
  return report->failed == 0 ? 0 : 1;
}

int fill(const fs::path& folder, long count) {
  if (auto opened = db::init_at(folder); !opened) return 1;
  auto guard = db::conn();
  if (!guard.execute("INSERT INTO sources (label, root_path) VALUES ('bench', '/bench')")) return 1;
  auto tx = guard.begin();
  auto insert = guard.prepare(
      "INSERT INTO photos (sha256, source_id, relative_path, filename, size_bytes) "
      "VALUES (printf('%064x', ?1), 1, ?2, ?3, ?4)");
  if (!tx || !insert) return 1;
  for (long i = 0; i < count; ++i) {
    // Camera names repeat across cards: ten thousand names, many sizes each.
    const std::string name = "IMG_" + std::to_string(i % 10000) + ".JPG";
    if (!insert->run({static_cast<int64_t>(i), std::to_string(i) + "/" + name, name,
                      static_cast<int64_t>(8'000'000 + i)})) {
      return 1;
    }
  }
  return tx->commit() ? 0 : 1;
}

int preview(const fs::path& card, const fs::path& folder, int repeats) {
  if (auto opened = db::init_at(folder); !opened) return 1;
  double best = 1e9;
  size_t found = 0;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    found = transfers::ingest_preview(card).size();
    best = std::min(best, seconds_since(start));
  }
  std::printf("preview seconds=%.3f files=%zu peak_mb=%.1f\n", best, found, peak_mb());
  return 0;
}

// The page asks for the first screen's thumbnails with a fixed number of workers, each taking
// the next file when its last one is done.
int thumbs(const fs::path& card, int workers) {
  media::start_image_library();
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(card)) files.push_back(entry.path());
  std::atomic<size_t> next{0};
  std::atomic<size_t> failed{0};
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> pool;
    for (int i = 0; i < workers; ++i) {
      pool.emplace_back([&] {
        for (size_t at = next++; at < files.size(); at = next++) {
          if (!transfers::ingest_thumb(files[at])) ++failed;
        }
      });
    }
  }
  std::printf("thumbs seconds=%.3f files=%zu failed=%zu peak_mb=%.1f\n", seconds_since(start),
              files.size(), failed.load(), peak_mb());
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "copy") return copy(args[1], args[2]);
  if (args.size() == 3 && args[0] == "fill") return fill(args[1], std::stol(args[2]));
  if (args.size() == 4 && args[0] == "preview")
    return preview(args[1], args[2], std::stoi(args[3]));
  if (args.size() == 3 && args[0] == "thumbs") return thumbs(args[1], std::stoi(args[2]));
  std::fprintf(
      stderr,
      "usage: bench_ingest copy SRC DEST | fill CATALOGUE N | preview CARD CATALOGUE REPEATS | "
      "thumbs CARD WORKERS\n");
  return 2;
}
