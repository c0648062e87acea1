// Timing shared by the benchmarks: seconds per call of a piece of work,
// after one warm-up call, repeated for half a second of wall time.
#ifndef ORV_BENCH_BENCH_TIMING_H
#define ORV_BENCH_BENCH_TIMING_H

#include <chrono>
#include <functional>

namespace orv_bench {

inline double SecondsPerRun(const std::function<void()>& fn) {
  using Clock = std::chrono::steady_clock;
  fn();  // warm-up
  int runs = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    fn();
    ++runs;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < 0.5);
  return elapsed / runs;
}

}  // namespace orv_bench

#endif  // ORV_BENCH_BENCH_TIMING_H
