#include "Model_qv2_b3.h"

#include <benchmark/benchmark.h>

#include <memory>

// One fill of the clipper's curve as a sample-rate set-up runs it: set-up, the 67-point damped
// Newton render (which runs the set-up once more itself), set-up again.

namespace
{
constexpr double internalRate = 4 * 44100.0;
} // namespace

static void BM_ClipperFill (benchmark::State& state)
{
    auto stage = std::make_unique<Model_qv2_b3> (internalRate);
    for (auto _ : state)
    {
        stage->computeMatrices();
        stage->renderNonlinearityForAllStates();
        stage->computeMatrices();
        benchmark::DoNotOptimize (stage->curveTable.pendingCoefficients.data());
        benchmark::DoNotOptimize (stage->pending.A.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_ClipperFill)->Unit (benchmark::kMicrosecond);
