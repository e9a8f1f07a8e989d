// Scans one folder into a fresh catalogue and prints one JSON line: wall time, files, bytes
// and the process's peak resident memory. With --rescan, the timed run is a second scan of
// the unchanged tree.
//
//   bench_scan <catalogue folder> <root folder> <threads> [--rescan]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/measure.h"
#include "db/db.h"
#include "jobs/events.h"
#include "scanner/scan.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_scan <catalogue> <root> <threads> [--rescan]\n");
    return 2;
  }
  const std::filesystem::path catalogue = argv[1];
  const std::filesystem::path root = argv[2];
  const size_t threads = std::stoul(argv[3]);
  const bool rescan = argc > 4 && std::string(argv[4]) == "--rescan";

  setenv("XDG_DATA_HOME", catalogue.c_str(), 1);
  const auto folder = catalogue / "BrivellaCresk";
  if (auto opened = db::init_at(folder); !opened) {
    std::fprintf(stderr, "%s\n", opened.error().long_form().c_str());
    return 1;
  }
  db::SourceId source;
  {
    auto guard = db::conn();
    if (!guard.execute("INSERT INTO sources (label, root_path) VALUES ('bench', ?1)",
                       {root.string()})) {
      return 1;
    }
    source = db::SourceId(guard.last_insert_rowid());
  }
  jobs::Events handle;
  if (rescan) {
    if (!scanner::scan_source_inner(handle, source, threads, std::nullopt)) return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  auto report = scanner::scan_source_inner(handle, source, threads, std::nullopt);
  const double seconds = bench::seconds_since(start);
  if (!report) {
    std::fprintf(stderr, "%s\n", report.error().long_form().c_str());
    return 1;
  }
  uint64_t bytes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  std::printf(
      "{\"seconds\": %.3f, \"files\": %llu, \"added\": %llu, \"already_in\": %llu, "
      "\"bytes\": %llu, \"peak_rss_kb\": %ld}\n",
      seconds, static_cast<unsigned long long>(report->total_candidates),
      static_cast<unsigned long long>(report->added),
      static_cast<unsigned long long>(report->already_in), static_cast<unsigned long long>(bytes),
      bench::peak_kb());
  return 0;
}
