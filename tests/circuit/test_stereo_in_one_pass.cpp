#include "CircuitTypes.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <vector>

// Stereo's one pass runs both channels through the circuit as the two halves of every register.
// Each channel must come out exactly as the one-channel step leaves it for that channel's input
// alone: the same output bits and the same states, sample after sample. Checked over long runs of
// signals from the quietest use to a 1e6 spike, with the two channels fed different signals (so
// that one channel's diode tables or curve branches differ from the other's), and across the
// gain pot's hand-overs, against two states that run the same signals one channel at a time.

namespace
{
constexpr int runLength = 400000;

struct SignalCase
{
    const char* name;
    Signal channel0;
    Signal channel1;
    bool gainSweep;  // b2 rebuilt at another gain and handed over every `samplesPerSweepPosition`
};

// Every signal on each channel, each against another one on the other channel.
constexpr SignalCase signalCases[] = {
    { "sine 0.01 | noise", Signal::quietSine, Signal::noise, false },
    { "sine 0.3 | sine 3", Signal::sine, Signal::loudSine, false },
    { "sine 3 | spike 1e6", Signal::loudSine, Signal::spike, false },
    { "noise | sine 0.01", Signal::noise, Signal::quietSine, false },
    { "spike 1e6 | sine 0.3", Signal::spike, Signal::sine, false },
    { "gain sweep: sine 0.3 | sine 3", Signal::sine, Signal::loudSine, true },
};

constexpr int samplesPerSweepPosition = 12000;

// A processor state set up for `hostRate` with "X4" and both channels handed over, its DC
// operating point on channel 0 as a full re-initialisation leaves it.
std::unique_ptr<TestState> preparedState (double hostRate)
{
    auto state = std::make_unique<TestState> (hostRate * 4.0);
    state->hostSampleRate = hostRate;
    state->oversamplingMode = 2;
    state->blocks[0].chain().b2.setPotPositions (32);
    testing::internal::CaptureStdout();
    state->updateSampleRate();
    state->applyPending();
    testing::internal::GetCapturedStdout();
    state->computeOperatingPoint();
    state->setupOversampling (512, 2, 4, hostRate);
    state->inputGain.setTarget (2.0f);
    state->outputGain.setTarget (0.5f);
    return state;
}

// Gain position `position` rebuilt on channel 0 and handed over to both channels.
void moveGain (TestState& state, int position)
{
    auto& b2 = state.blocks[0].chain().b2;
    b2.setPotPositions (position);
    b2.computeMatrices();
    b2.renderNonlinearityForState();
    testing::internal::CaptureStdout();
    state.applyPendingB2();
    testing::internal::GetCapturedStdout();
}

bool sameBits (double a, double b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

template <class Vector>
bool sameBits (const Vector& a, const Vector& b)
{
    return std::memcmp (a.data(), b.data(), sizeof (double) * (std::size_t) a.size()) == 0;
}

// Every state, record vector and work vector of one channel's five stages.
bool sameStates (TestChain& a, TestChain& b)
{
    const auto sameRecord = [] (auto& x, auto& y) {
        return sameBits (x.active.x, y.active.x) && sameBits (x.active.u, y.active.u) && sameBits (x.active.y, y.active.y)
            && sameBits (x.workVector, y.workVector);
    };
    const auto samePorts = [] (auto& x, auto& y) { return sameBits (x.active.p, y.active.p) && sameBits (x.active.i, y.active.i); };
    return sameRecord (a.b1, b.b1) && sameRecord (a.b2, b.b2) && sameRecord (a.b3, b.b3) && sameRecord (a.b4, b.b4)
        && sameRecord (a.b5, b.b5) && samePorts (a.b1, b.b1) && samePorts (a.b2, b.b2) && samePorts (a.b3, b.b3);
}

// The one pass as Stereo processing compiles it: for AVX, everything inlined.
[[gnu::target ("avx"), gnu::flatten]] DoublePair stepInOnePassForAvx (TestChain& channel0, TestChain& channel1,
                                                                      DoublePair samples)
{
    return TestChain::processTwoChannels (channel0, channel1, samples);
}

// The same pass compiled for the baseline, where each four-double value is two SSE2 registers.
[[gnu::noinline]] DoublePair stepInOnePassForBaseline (TestChain& channel0, TestChain& channel1, DoublePair samples)
{
    return TestChain::processTwoChannels (channel0, channel1, samples);
}

bool processorHasAvx()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx");
}

struct Build
{
    const char* name;
    DoublePair (*step) (TestChain&, TestChain&, DoublePair);
    bool needsAvx;
};

const Build builds[] = {
    { "avx", &stepInOnePassForAvx, true },
    { "baseline", &stepInOnePassForBaseline, false },
};

class StereoInOnePass : public testing::TestWithParam<std::tuple<double, int>>
{
};
} // namespace

TEST_P (StereoInOnePass, EachChannelMatchesTheOneChannelStepBitForBit)
{
    const double hostRate = std::get<0> (GetParam());
    const Build& build = builds[std::get<1> (GetParam())];
    if (build.needsAvx && ! processorHasAvx())
        GTEST_SKIP() << "this processor has no AVX";

    const double fs = hostRate * 4.0;
    auto onePass = preparedState (hostRate);
    auto oneByOne = preparedState (hostRate);
    auto& pass0 = onePass->blocks[0].chain();
    auto& pass1 = onePass->blocks[1].chain();
    auto& single0 = oneByOne->blocks[0].chain();
    auto& single1 = oneByOne->blocks[1].chain();
    ASSERT_TRUE (sameStates (pass0, single0));
    ASSERT_TRUE (sameStates (pass1, single1));

    for (const auto& signalCase : signalCases)
    {
        SCOPED_TRACE (signalCase.name);
        std::mt19937_64 noise0 (1234), noise1 (5678);
        long differentOutputs = 0, differentStates = 0;
        int firstDifference = -1;

        for (int n = 0; n < runLength; ++n)
        {
            if (signalCase.gainSweep && n % samplesPerSweepPosition == 0)
            {
                const int position = (n / samplesPerSweepPosition * 7) % 65;
                moveGain (*onePass, position);
                moveGain (*oneByOne, position);
            }

            const double in0 = inputSample (signalCase.channel0, n, fs, 330.0, noise0);
            const double in1 = inputSample (signalCase.channel1, n, fs, 247.0, noise1);
            const DoublePair y = build.step (pass0, pass1, DoublePair { in0, in1 });
            const double expected0 = single0.processSample (in0);
            const double expected1 = single1.processSample (in1);

            const bool outputsDiffer = ! sameBits (y[0], expected0) || ! sameBits (y[1], expected1);
            const bool statesDiffer = ! sameStates (pass0, single0) || ! sameStates (pass1, single1);
            differentOutputs += outputsDiffer ? 1 : 0;
            differentStates += statesDiffer ? 1 : 0;
            if ((outputsDiffer || statesDiffer) && firstDifference < 0)
                firstDifference = n;
        }

        EXPECT_EQ (differentOutputs, 0) << "first at sample " << firstDifference;
        EXPECT_EQ (differentStates, 0) << "first at sample " << firstDifference;
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, StereoInOnePass, testing::Combine (testing::Values (44100.0, 48000.0), testing::Values (0, 1)),
                          [] (const testing::TestParamInfo<std::tuple<double, int>>& row) {
                              return "fs" + std::to_string ((int) (std::get<0> (row.param) * 4.0)) + "_"
                                   + builds[std::get<1> (row.param)].name;
                          });

// Each per-block variant through the oversampler and the ramps, with the loops built for AVX
// (Stereo's one pass, and the AVX build of the one-channel loops) against the baseline build of
// every loop: the same samples, bit for bit, and the same states behind; the bypass still passes
// the channels through.
struct BlockVariant
{
    const char* name;
    void (TestState::*process) (juce::AudioBuffer<float>&) noexcept;
};

void PrintTo (const BlockVariant& variant, std::ostream* out)
{
    *out << variant.name;
}

const BlockVariant blockVariants[] = {
    { "Mono", &TestState::processMono },
    { "MonoToStereo", &TestState::processMonoToStereo },
    { "Stereo", &TestState::processStereo },
};

class BuiltForAvx : public testing::TestWithParam<BlockVariant>
{
};

TEST_P (BuiltForAvx, GivesTheBaselineBuildsSamplesAndStates)
{
    if (! processorHasAvx())
        GTEST_SKIP() << "this processor has no AVX";
    const auto process = GetParam().process;

    auto avx = preparedState (48000.0);
    auto baseline = preparedState (48000.0);
    ASSERT_TRUE (avx->useAvx);
    baseline->useAvx = false;

    std::mt19937_64 noise (99);
    juce::AudioBuffer<float> a (2, 512), b (2, 512);
    long differentSamples = 0;
    for (int block = 0; block < 200; ++block)
    {
        const int length = 1 + (block * 37) % 512;
        for (int k = 0; k < length; ++k)
        {
            const int n = block * 512 + k;
            const float left = (float) (0.4 * std::sin (2.0 * std::numbers::pi * 220.0 * n / 48000.0));
            const float right = (float) (0.8 * (2.0 * 0x1p-53 * (double) (noise() >> 11) - 1.0));
            a.setSample (0, k, left);
            a.setSample (1, k, right);
            b.setSample (0, k, left);
            b.setSample (1, k, right);
        }
        juce::AudioBuffer<float> viewA (a.getArrayOfWritePointers(), 2, length);
        juce::AudioBuffer<float> viewB (b.getArrayOfWritePointers(), 2, length);
        ((*avx).*process) (viewA);
        ((*baseline).*process) (viewB);
        for (int c = 0; c < 2; ++c)
            differentSamples += std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (std::size_t) length) != 0;
    }
    EXPECT_EQ (differentSamples, 0);
    EXPECT_TRUE (sameStates (avx->blocks[0].chain(), baseline->blocks[0].chain()));
    EXPECT_TRUE (sameStates (avx->blocks[1].chain(), baseline->blocks[1].chain()));

    // Effect off: the channels leave as the bypass gives them, in either build.
    for (auto* state : { avx.get(), baseline.get() })
        for (auto& blocks : state->blocks)
            blocks.selectChain (false);
    for (int k = 0; k < 512; ++k)
        for (int c = 0; c < 2; ++c)
        {
            a.setSample (c, k, 0.25f * (float) (c + 1));
            b.setSample (c, k, 0.25f * (float) (c + 1));
        }
    ((*avx).*process) (a);
    ((*baseline).*process) (b);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * 512), 0) << "channel " << c;
}

INSTANTIATE_TEST_SUITE_P (Variants, BuiltForAvx, testing::ValuesIn (blockVariants),
                          [] (const testing::TestParamInfo<BlockVariant>& row) { return std::string (row.param.name); });
