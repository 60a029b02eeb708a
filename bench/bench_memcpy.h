// The reference of the frame benchmarks: the time of one memcpy of n bytes.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

// Bytes of the largest copy measured (larger requests are cut to it).
constexpr size_t BENCH_COPY_MAX = 32u << 20;

// Seconds of one memcpy of n bytes (at most BENCH_COPY_MAX): the fastest of many,
// so that a busy machine makes the ratios worse, never better. The buffers are
// made once: copies into freshly mapped small buffers were measured an order
// of magnitude slower on these machines, which is not what a screen copy costs.
inline double memcpy_seconds(size_t n) {
    static std::vector<uint8_t> a(BENCH_COPY_MAX, 1), b(BENCH_COPY_MAX, 2);
    n = std::min(n, BENCH_COPY_MAX);
    double best = 1e9;
    for (int i = 0; i < 301; i++) {
        auto t0 = std::chrono::steady_clock::now();
        memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}
