#pragma once
// Timing a piece of code in a benchmark program: the mean time of one call over many.

#include <chrono>
#include <functional>

namespace vx::bench {

// Microseconds per call of f, over n calls.
inline double perCall(int n, const std::function<void()>& f) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) f();
  std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  return took.count() / n;
}

}  // namespace vx::bench
