#include "Blocks.h"
#include "Chain.h"
#include "DiagnosticLog.h"
#include "Model_bypass_section.h"
#include "Model_qv2_b1.h"
#include "Model_qv2_b2.h"
#include "Model_qv2_b3.h"
#include "Model_qv2_b4.h"
#include "Model_qv2_b5.h"
#include "ProcessorST.h"
#include "SilentStdout.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

// The audio thread's share of each hand-over kind: 1000 hand-overs, each of a fresh set-up made
// beforehand as the worker makes it, with a block of audio through both channels in between so
// that the hand-over meets the caches as it does in a host. Only the hand-over is timed.
//
// Counters: worst_us, p99_us and median_us of the 1000.

namespace
{
using BenchChain = Chain<Model_qv2_b1, Model_qv2_b2, Model_qv2_b3, Model_qv2_b4, Model_qv2_b5>;
using BenchState = ProcessorST<Blocks<BenchChain, Model_bypass_section>>;

constexpr int handOvers = 1000;

// 48000 Hz with "X2" or "X4": fs 96000 or 192000, every stage set up and handed over.
std::unique_ptr<BenchState> preparedState()
{
    auto state = std::make_unique<BenchState> (96000.0);
    state->hostSampleRate = 48000.0;
    state->oversamplingMode = 1;
    state->updateSampleRate();
    state->applyPending();
    return state;
}

void playBlock (BenchState& state, long& n)
{
    for (int k = 0; k < 256; ++k, ++n)
    {
        const double in = 0.5 * std::sin (2.0 * std::numbers::pi * 220.0 * (double) n / 96000.0);
        benchmark::DoNotOptimize (state.blocks[0].processSample (in));
        benchmark::DoNotOptimize (state.blocks[1].processSample (in));
    }
}

// `setUp` as the worker runs it, then `handOver` as the audio thread runs it, timed.
void timeHandOvers (benchmark::State& bench, const std::function<void (BenchState&, int)>& setUp,
                    const std::function<void (BenchState&)>& handOver)
{
    auto state = preparedState();
    const ScopedSilentStdout silent;
    const juce::ScopedNoDenormals noDenormals;
    std::vector<double> microseconds;
    long n = 0;

    for (auto _ : bench)
    {
        for (int k = 0; k < handOvers; ++k)
        {
            setUp (*state, k);
            playBlock (*state, n);
            const auto start = std::chrono::steady_clock::now();
            handOver (*state);
            const auto end = std::chrono::steady_clock::now();
            microseconds.push_back (std::chrono::duration<double, std::micro> (end - start).count());
            DiagnosticLog::writePending();
        }
    }

    std::sort (microseconds.begin(), microseconds.end());
    bench.counters["worst_us"] = microseconds.back();
    bench.counters["median_us"] = microseconds[microseconds.size() / 2];
    bench.counters["p99_us"] = microseconds[microseconds.size() * 99 / 100];
}

void setUpConfiguration (BenchState& state, int k)
{
    state.oversamplingMode = 1 + k % 2; // "X2", "X4", ...
    state.updateSampleRate();
}

void setUpGain (BenchState& state, int k)
{
    auto& b2 = state.blocks[0].chain().b2;
    b2.setPotPositions (k % 65);
    b2.computeMatrices();
    b2.renderNonlinearityForState();
}

void setUpTone (BenchState& state, int k)
{
    auto& b4 = state.blocks[0].chain().b4;
    b4.setPotPositions (k % 65, 64 - k % 65);
    b4.computeMatrices();
}

void setUpMid (BenchState& state, int k)
{
    auto& b5 = state.blocks[0].chain().b5;
    b5.setPotPositions (k % 1001, 1000 - k % 1001);
    b5.computeMatrices();
}
} // namespace

static void BM_HandOverConfiguration (benchmark::State& bench)
{
    timeHandOvers (bench, setUpConfiguration, [] (BenchState& s) { s.applyPending(); });
}

static void BM_HandOverGain (benchmark::State& bench)
{
    timeHandOvers (bench, setUpGain, [] (BenchState& s) { s.applyPendingB2(); });
}

static void BM_HandOverTone (benchmark::State& bench)
{
    timeHandOvers (bench, setUpTone, [] (BenchState& s) { s.applyPendingB4(); });
}

static void BM_HandOverMid (benchmark::State& bench)
{
    timeHandOvers (bench, setUpMid, [] (BenchState& s) { s.applyPendingB5(); });
}

// Inside a re-initialisation every stage is set up, then all of it is handed over in a row.
static void BM_HandOverReinitialisation (benchmark::State& bench)
{
    timeHandOvers (
        bench,
        [] (BenchState& s, int k) {
            setUpConfiguration (s, k);
            setUpGain (s, k);
            setUpTone (s, k);
            setUpMid (s, k);
        },
        [] (BenchState& s) {
            s.applyPending();
            s.applyPendingB2();
            s.applyPendingB4();
            s.applyPendingB5();
        });
}

BENCHMARK (BM_HandOverConfiguration)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_HandOverGain)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_HandOverTone)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_HandOverMid)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_HandOverReinitialisation)->Iterations (1)->Unit (benchmark::kMillisecond);
