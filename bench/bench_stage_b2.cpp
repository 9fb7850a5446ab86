#include "Model_qv2_b2.h"

#include <benchmark/benchmark.h>

#include <memory>

// The gain stage's costs: one gain rebuild on the worker thread, and the mirror into channel 1
// that every gain and configuration commit makes on the audio thread.

namespace
{
constexpr double internalRate = 4 * 44100.0;
} // namespace

// One gain change: the pot law, the set-up into the pending set and the render of both tables
// (two walks of 131 x 131 solves). Successive positions alternate between far-apart gains, so
// every render has to move its warm start through a differently shaped surface.
static void BM_GainStageRebuild (benchmark::State& state)
{
    auto stage = std::make_unique<Model_qv2_b2> (internalRate);
    int k = 0;
    for (auto _ : state)
    {
        const int position = (k++ % 2 == 0) ? 16 + (k % 5) : 64 - (k % 7);
        stage->setPotPositions (position);
        stage->computeMatrices();
        stage->renderNonlinearityForState();
        benchmark::DoNotOptimize (stage->bicubicTable.coefficients.data());
        benchmark::ClobberMemory();

        // What the hand-over's clear does, without its table switch and diagnostic line, so
        // that the next render takes the ordinary path.
        state.PauseTiming();
        stage->renderFlag.store (0);
        state.ResumeTiming();
    }
}
BENCHMARK (BM_GainStageRebuild)->Unit (benchmark::kMillisecond)->MinTime (2.0);

// Channel 1 taking channel 0's b2: both tables' whole storage (10 MiB) and the matrices.
static void BM_GainStageMirror (benchmark::State& state)
{
    auto channel0 = std::make_unique<Model_qv2_b2> (internalRate);
    auto channel1 = std::make_unique<Model_qv2_b2> (internalRate);
    for (auto _ : state)
    {
        channel1->copyActiveFrom (*channel0);
        benchmark::DoNotOptimize (channel1->bicubicTable.coefficients.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed (state.iterations()
                             * (int64_t) sizeof (double)
                             * (channel0->bicubicTable.coefficients.size() + channel0->bilinearTable.coefficients.size()));
}
BENCHMARK (BM_GainStageMirror)->Unit (benchmark::kMicrosecond);
