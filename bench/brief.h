// Whether the run is CI's short one (scripts/bench.sh --brief sets
// ZQL_BENCH_BRIEF=1): benchmarks whose set-up alone takes seconds then
// register their smallest size only, with a short minimum time.
#pragma once

#include <cstdlib>

namespace benchbrief {

inline bool on() {
  const char *v = std::getenv("ZQL_BENCH_BRIEF");
  return v != nullptr && *v != '\0' && *v != '0';
}

// The minimum time of a benchmark that sets its own.
inline double min_time(double full) { return on() ? 0.01 : full; }

}  // namespace benchbrief
