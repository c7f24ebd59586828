// The fastest repetition as an extra statistic beside Google Benchmark's
// mean, median and spread: on a shared machine a slow spell only ever adds
// time, so the fastest of several repetitions is the least disturbed one.
#pragma once

#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>

namespace kestrel::bench {

inline void with_fastest(benchmark::internal::Benchmark* b) {
    b->ComputeStatistics("min", [](const std::vector<double>& v) {
        return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
    });
}

} // namespace kestrel::bench
