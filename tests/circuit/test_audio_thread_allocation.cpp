// The audio thread's paths allocate nothing: every per-block variant, and every hand-over of
// stage data that the set-ups prepared off the audio thread. Counted on this thread only, with
// the C allocation functions replaced for the whole binary (see AllocationCounting.h).

#include "../AllocationCounting.h"
#include "CircuitTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
juce::AudioBuffer<float> sineBuffer (int channels, int samples)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, (float) (0.3 * std::sin (2.0 * M_PI * (440.0 + 110.0 * c) * i / 48000.0)));
    return buffer;
}

// A holder set up as a re-initialisation leaves it, for 48000 Hz and the given mode.
std::unique_ptr<TestHolder> preparedHolder (int mode)
{
    auto holder = std::make_unique<TestHolder> (176400.0);
    auto& state = holder->state;
    state.hostSampleRate = 48000.0;
    state.oversamplingMode = mode;
    state.updateSampleRate();
    testing::internal::CaptureStdout();
    state.applyPending();
    testing::internal::GetCapturedStdout();
    state.setupOversampling (512, 2, (int) state.rampFactor(), 48000.0);
    state.inputGain.setTarget (1.0f);
    state.outputGain.setTarget (1.0f);
    state.computeOperatingPoint();
    return holder;
}

// The hand-overs write their lines to standard output: the stream's buffer exists from the first
// line on, before anything is counted.
void printSomething()
{
    std::fputs ("", stdout);
    std::fflush (stdout);
}
} // namespace

TEST (AudioThreadAllocation, PerBlockVariantsAllocateNothing)
{
    if (! allocationCounting::available)
        GTEST_SKIP() << "a sanitizer replaces the allocator";

    for (const int mode : { 0, 2 })
    {
        SCOPED_TRACE (mode == 0 ? "X2" : "X4");
        auto holder = preparedHolder (mode);
        auto& state = holder->state;

        for (auto variant : { &TestState::processNothing, &TestState::processMono, &TestState::processMonoToStereo,
                              &TestState::processStereo })
        {
            for (const int channels : { 2, 1 })
            {
                for (const bool effectOn : { true, false })
                {
                    for (auto& b : state.blocks)
                        b.selectChain (effectOn);
                    auto buffer = sineBuffer (channels, 512);
                    auto shorter = sineBuffer (channels, 1);
                    state.processFunction = variant;

                    allocationCounting::Scope scope;
                    holder->process (buffer);
                    holder->process (shorter);
                    EXPECT_EQ (scope.allocations(), 0) << channels << " channels, effect " << (effectOn ? "on" : "off");
                }
            }
        }
    }
}

TEST (AudioThreadAllocation, HandOversAllocateNothing)
{
    if (! allocationCounting::available)
        GTEST_SKIP() << "a sanitizer replaces the allocator";

    auto holder = preparedHolder (0);
    auto& state = holder->state;
    auto& chain0 = state.blocks[0].chain();
    printSomething();

    // Configuration: a rate change, so that states are rescaled as well.
    state.oversamplingMode = 2;
    state.updateSampleRate();
    testing::internal::CaptureStdout();
    {
        allocationCounting::Scope scope;
        state.applyPending();
        EXPECT_EQ (scope.allocations(), 0) << "configuration";
    }
    testing::internal::GetCapturedStdout();

    // Gain, with a render waiting and without one.
    chain0.b2.setPotPositions (40);
    chain0.b2.computeMatrices();
    chain0.b2.renderNonlinearityForState();
    testing::internal::CaptureStdout();
    {
        allocationCounting::Scope scope;
        state.applyPendingB2();
        state.applyPendingB2();
        EXPECT_EQ (scope.allocations(), 0) << "gain";
    }
    testing::internal::GetCapturedStdout();

    // Tone and mid.
    chain0.b4.setPotPositions (10, 50);
    chain0.b4.computeMatrices();
    chain0.b5.setPotPositions (20, 30);
    chain0.b5.computeMatrices();
    {
        allocationCounting::Scope scope;
        state.applyPendingB4();
        state.applyPendingB5();
        EXPECT_EQ (scope.allocations(), 0) << "tone and mid";
    }

    // The counter does count: a vector of this thread's is seen.
    {
        allocationCounting::Scope scope;
        auto* probe = new std::vector<double> (64);
        delete probe;
        EXPECT_GE (scope.allocations(), 2);
    }
}
