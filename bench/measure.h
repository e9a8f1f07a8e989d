// What the benchmarks' workers measure besides their own counts: wall time and peak memory.
#pragma once

#include <sys/resource.h>

#include <chrono>

namespace bench {

// Wall seconds since `start`.
inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The peak resident memory of this process so far, in KiB and in MB.
inline long peak_kb() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}
inline double peak_mb() {
  return peak_kb() / 1024.0;
}

}  // namespace bench
