#include "Model_qv2_b4.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

// Per-sample cost of the tone stack and the cost of one set-up, at the default internal rate.

namespace
{
constexpr double internalRate = 4 * 44100.0;

std::unique_ptr<Model_qv2_b4> makeActiveToneStack()
{
    auto stage = std::make_unique<Model_qv2_b4> (internalRate);
    stage->setPotPositions (40, 24);
    stage->computeMatrices();
    stage->active.copyMatricesFrom (stage->pending);
    return stage;
}
} // namespace

// The per-sample step of a linear stage over a block of a 1 kHz sine.
static void BM_ToneStackPerSample (benchmark::State& state)
{
    auto stage = makeActiveToneStack();
    std::vector<double> block (4096);
    for (std::size_t n = 0; n < block.size(); ++n)
        block[n] = std::sin (2.0 * std::numbers::pi * 1000.0 * (double) n / internalRate);

    for (auto _ : state)
    {
        double sum = 0.0;
        for (double sample : block)
        {
            auto& r = stage->active;
            r.u[0] = sample;
            r.y.noalias() = r.F * r.x + r.G * r.u;
            stage->workVector.noalias() = r.A * r.x;
            stage->workVector.noalias() += r.B * r.u;
            r.x = stage->workVector;
            sum += r.y[0];
        }
        benchmark::DoNotOptimize (sum);
    }
    state.SetItemsProcessed (state.iterations() * (int64_t) block.size());
}
BENCHMARK (BM_ToneStackPerSample);

// A tone update on the worker thread: the pot law and one set-up into the pending record.
static void BM_ToneStackComputeMatrices (benchmark::State& state)
{
    auto stage = makeActiveToneStack();
    int position = 0;
    for (auto _ : state)
    {
        position = (position + 1) % 65;
        stage->setPotPositions (position, 64 - position);
        stage->computeMatrices();
        benchmark::DoNotOptimize (stage->pending.A.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_ToneStackComputeMatrices)->Unit (benchmark::kMicrosecond);
