#include "Blocks.h"
#include "Chain.h"
#include "ModelHolder.h"
#include "Model_bypass_section.h"
#include "Model_qv2_b1.h"
#include "Model_qv2_b2.h"
#include "Model_qv2_b3.h"
#include "Model_qv2_b4.h"
#include "Model_qv2_b5.h"
#include "ProcessorST.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

// The whole five-stage chain per oversampled sample, a whole block through the holder, and
// the set-up of every stage for a new rate. The audio measurements run with flush-to-zero and
// denormals-are-zero on, as the processor's audio callback does.

namespace
{
using BenchChain = Chain<Model_qv2_b1, Model_qv2_b2, Model_qv2_b3, Model_qv2_b4, Model_qv2_b5>;
using BenchState = ProcessorST<Blocks<BenchChain, Model_bypass_section>>;

// 44100 Hz with "X4": fs 176400, every stage set up and handed over.
std::unique_ptr<BenchState> preparedState()
{
    auto state = std::make_unique<BenchState> (176400.0);
    state->hostSampleRate = 44100.0;
    state->oversamplingMode = 2;
    state->updateSampleRate();
    std::fflush (stdout);
    state->applyPending();
    state->setupOversampling (512, 2, 4, 44100.0);
    state->inputGain.setTarget (3.3f);
    state->outputGain.setTarget (0.14f);
    return state;
}

std::vector<double> sine (std::size_t length, double frequency, double rate, double amplitude)
{
    std::vector<double> samples (length);
    for (std::size_t n = 0; n < length; ++n)
        samples[n] = amplitude * std::sin (2.0 * std::numbers::pi * frequency * (double) n / rate);
    return samples;
}
} // namespace

// One channel's chain per oversampled sample, in the baseline build and in the AVX build that
// the processor's one-channel loops run where the processor has AVX.
static double chainSamples (BenchChain& chain, const std::vector<double>& input)
{
    double sum = 0.0;
    for (double sample : input)
        sum += chain.processSample (sample);
    return sum;
}

[[gnu::target ("avx"), gnu::flatten]] static double chainSamplesForAvx (BenchChain& chain, const std::vector<double>& input)
{
    double sum = 0.0;
    for (double sample : input)
        sum += chain.processSample (sample);
    return sum;
}

static void chainPerOversampledSample (benchmark::State& state, double (*run) (BenchChain&, const std::vector<double>&),
                                       bool needsAvx)
{
    auto engine = preparedState();
    if (needsAvx && ! engine->useAvx)
    {
        state.SkipWithError ("this processor has no AVX");
        return;
    }
    auto& chain = engine->blocks[0].chain();
    const auto input = sine (4096, 220.0, 176400.0, 0.3);
    const juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
        benchmark::DoNotOptimize (run (chain, input));
    state.SetItemsProcessed (state.iterations() * (int64_t) input.size());
}

static void BM_ChainPerOversampledSample (benchmark::State& state)
{
    chainPerOversampledSample (state, &chainSamples, false);
}
BENCHMARK (BM_ChainPerOversampledSample);

static void BM_ChainPerOversampledSampleForAvx (benchmark::State& state)
{
    chainPerOversampledSample (state, &chainSamplesForAvx, true);
}
BENCHMARK (BM_ChainPerOversampledSampleForAvx);

// Both channels' chains per oversampled stereo frame: one after the other, as Mono-to-Stereo's
// one channel costs twice, and in Stereo's one pass (two channels per register), where the
// processor has AVX. The channels get different signals, as a stereo source gives them.
[[gnu::target ("avx"), gnu::flatten]] static double stereoFramesInOnePass (BenchChain& channel0, BenchChain& channel1,
                                                                          const std::vector<double>& left,
                                                                          const std::vector<double>& right)
{
    double sum = 0.0;
    for (std::size_t n = 0; n < left.size(); ++n)
    {
        const DoublePair y = BenchChain::processTwoChannels (channel0, channel1, DoublePair { left[n], right[n] });
        sum += y[0] + y[1];
    }
    return sum;
}

static void BM_ChainStereoFrameOneByOne (benchmark::State& state)
{
    auto engine = preparedState();
    auto& channel0 = engine->blocks[0].chain();
    auto& channel1 = engine->blocks[1].chain();
    const auto left = sine (4096, 220.0, 176400.0, 0.3);
    const auto right = sine (4096, 330.0, 176400.0, 0.2);
    const juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        double sum = 0.0;
        for (std::size_t n = 0; n < left.size(); ++n)
            sum += channel0.processSample (left[n]) + channel1.processSample (right[n]);
        benchmark::DoNotOptimize (sum);
    }
    state.SetItemsProcessed (state.iterations() * (int64_t) left.size());
}
BENCHMARK (BM_ChainStereoFrameOneByOne);

static void BM_ChainStereoFrameInOnePass (benchmark::State& state)
{
    auto engine = preparedState();
    if (! engine->useAvx)
    {
        state.SkipWithError ("this processor has no AVX");
        return;
    }
    auto& channel0 = engine->blocks[0].chain();
    auto& channel1 = engine->blocks[1].chain();
    const auto left = sine (4096, 220.0, 176400.0, 0.3);
    const auto right = sine (4096, 330.0, 176400.0, 0.2);
    const juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
        benchmark::DoNotOptimize (stereoFramesInOnePass (channel0, channel1, left, right));
    state.SetItemsProcessed (state.iterations() * (int64_t) left.size());
}
BENCHMARK (BM_ChainStereoFrameInOnePass);

// A stereo host block of 512 samples: oversampling, ramps and both channels' chains.
static void BM_HolderStereoBlock (benchmark::State& state)
{
    auto engine = preparedState();
    engine->processFunction = &BenchState::processStereo;
    const auto input = sine (512, 220.0, 44100.0, 0.3);
    juce::AudioBuffer<float> buffer (2, 512);
    const juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, (float) input[(size_t) i]);
        (engine.get()->*(engine->processFunction)) (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * 512);
}
BENCHMARK (BM_HolderStereoBlock);

// Everything a configuration update computes: every stage's matrices and tables for a new rate.
static void BM_UpdateSampleRate (benchmark::State& state)
{
    auto engine = std::make_unique<BenchState> (176400.0);
    engine->hostSampleRate = 48000.0;
    int mode = 0;
    for (auto _ : state)
    {
        engine->oversamplingMode = mode;
        engine->updateSampleRate();
        mode = mode == 0 ? 2 : 0;
    }
}
BENCHMARK (BM_UpdateSampleRate)->Unit (benchmark::kMillisecond);
