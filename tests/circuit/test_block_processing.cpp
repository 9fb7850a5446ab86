/*
 * Checks how the processor state picks its internal rate, builds its oversampler and chooses a
 * per-block variant, and what those variants do to a buffer. The set-up tests write a host rate
 * and mode into the state, call updateSampleRate or setupOversampling and read the results back.
 * The block tests store a variant in processFunction and let the holder run it on a juce buffer in
 * place. Many comparisons are exact, which works because the two channels, or two holders, get the
 * same input and history. Order matters: setupOversampling writes the ramp lengths, so a test that
 * wants its own sets stepsToTarget after it and before setTarget.
 */
#include "CircuitTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace
{
// One host rate and requested mode with what the set-up must make of them. The mode can come back
// changed: 96000 Hz with mode 3 ends in mode 2.
struct RateRow
{
    double hostRate;
    int mode;
    int expectedMode;
    int expectedFactor;
    // The rate after clamping, so it need not be hostRate x expectedFactor: 192000 x 4 = 768000
    // becomes 8 x 48000 = 384000, and 22050 x 2 = 44100 becomes 2 x 44100 = 88200.
    double expectedFs;
};

// Oversampling factor = fs / host rate, for the engine's modes 0 ("X2") and 2 ("X4"), and the
// rows the mode table reaches with other modes.
const RateRow rateRows[] = {
    { 44100, 0, 1, 2, 88200 },     { 44100, 2, 2, 4, 176400 },   { 48000, 0, 1, 2, 96000 },
    { 48000, 2, 2, 4, 192000 },    { 88200, 0, 0, 1, 88200 },    { 88200, 2, 2, 4, 352800 },
    { 96000, 0, 0, 1, 96000 },     { 96000, 2, 2, 4, 384000 },   { 176400, 0, 0, 1, 176400 },
    { 176400, 2, 2, 4, 352800 },   { 192000, 0, 0, 1, 192000 },  { 192000, 2, 2, 4, 384000 },
    { 22050, 0, 1, 2, 88200 },     { 22050, 2, 2, 4, 88200 },    { 32000, 0, 1, 2, 96000 },
    { 32000, 2, 2, 4, 96000 },     { 44100, 1, 1, 2, 88200 },    { 44100, 3, 3, 8, 352800 },
    { 44100, 4, 4, 16, 352800 },   { 96000, 3, 2, 4, 384000 },   { 96000, -1, 2, 4, 384000 },
    { 44100, 7, 7, 1, 88200 },     { 11025, 0, 1, 2, 96000 },    { 8000, 2, 2, 4, 96000 },
};

// A fresh state at 176400 Hz. Tests below count on that figure, both for the first ramp length and
// as the rate the running states are at until a hand-over.
std::unique_ptr<TestState> makeState()
{
    return std::make_unique<TestState> (176400.0);
}
} // namespace

TEST (ProcessorST, ConstructionLeavesNoOversamplerAndRampsOfATenthOfASecond)
{
    auto state = makeState();
    EXPECT_EQ (state->oversampler, nullptr);
    // A tenth of a second at the construction rate: 0.1 x 176400 = 17640 steps.
    EXPECT_EQ (state->inputGain.stepsToTarget, 17640);
    EXPECT_EQ (state->outputGain.stepsToTarget, 17640);
    EXPECT_EQ (state->oversamplingMode, 1);
    EXPECT_EQ (state->hostSampleRate, 44100.0);
    EXPECT_TRUE (state->blocks[0].chainIsActive());
    EXPECT_TRUE (state->blocks[1].chainIsActive());
}

TEST (ProcessorST, UpdateSampleRateFollowsTheHostRateTable)
{
    // One state serves all rows, so each row also runs on what the previous set-ups left behind;
    // this is what the fsRatio check relies on.
    auto state = makeState();

    for (const auto& row : rateRows)
    {
        SCOPED_TRACE (testing::Message() << "host " << row.hostRate << " mode " << row.mode);
        state->hostSampleRate = row.hostRate;
        // Written again for each row, because updateSampleRate stores the mode it settled on over
        // the requested one.
        state->oversamplingMode = row.mode;

        state->updateSampleRate();

        // Both factors are whole numbers and the product is far below 2^53, so the double is exact
        // and can be compared with EXPECT_EQ.
        const double fs = (double) state->rateRatio * (double) state->baseRate;
        EXPECT_EQ (state->oversamplingMode, row.expectedMode);
        EXPECT_EQ (fs, row.expectedFs);
        // Takes the row's requested mode, not the state's, which the update may have replaced by
        // now.
        EXPECT_EQ (TestState::chooseInternalRate (row.hostRate, row.mode).factor, row.expectedFactor);

        const auto& chain0 = state->blocks[0].chain();
        EXPECT_EQ (chain0.b1.fs, fs);
        EXPECT_EQ (chain0.b5.fs, fs);
        // The new rate over the rate the running states are at: nothing has been handed over, so
        // that is still the construction rate, whatever set-ups came in between.
        EXPECT_DOUBLE_EQ (chain0.b4.fsRatio, fs / 176400.0);
        EXPECT_EQ (state->blocks[1].chain().b4.fs, 176400.0); // channel 1 waits for the hand-over
    }
}

TEST (ProcessorST, InternalRatesOutsideTwoToEightTimesTheBaseRateAreClamped)
{
    const auto high = TestState::chooseInternalRate (192000, 2); // 768000 internally
    // 768000 is 16 x 48000; the ratio stops at 8, which gives 384000 Hz.
    EXPECT_EQ (high.rateRatio, 8u);
    EXPECT_EQ (high.baseRate, 48000u);

    const auto low = TestState::chooseInternalRate (8000, 0); // 16000 internally
    // 16000 is a third of 48000; the ratio is raised to 2, which gives 96000 Hz.
    EXPECT_EQ (low.rateRatio, 2u);
    EXPECT_EQ (low.baseRate, 48000u);
}

TEST (ProcessorST, SetupOversamplingBuildsTheFactorAndSetsTheRampLengths)
{
    const struct
    {
        int factor;
        double hostRate;
    } rows[] = { { 1, 96000 }, { 2, 44100 }, { 4, 48000 }, { 8, 22050 }, { 16, 11025 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.factor);
        auto state = makeState();
        state->setupOversampling (512, 2, row.factor, row.hostRate);

        ASSERT_NE (state->oversampler, nullptr);
        EXPECT_EQ (state->oversampler->factorOversampling, (size_t) row.factor);
        EXPECT_EQ (state->oversampler->numChannels, 2u);
        // Ramps advance at the oversampled rate, so their length grows with the factor: 44100 Hz
        // with factor 2 gives 0.1 x 44100 x 2 = 8820 steps.
        EXPECT_EQ (state->inputGain.stepsToTarget, (int) std::floor (0.1 * row.hostRate * row.factor));
        EXPECT_EQ (state->outputGain.stepsToTarget, state->inputGain.stepsToTarget);
    }
}

TEST (ProcessorST, UnsupportedFactorsDropTheOversamplerAndKeepTheRamps)
{
    for (int factor : { 0, 3, 6, 12, 32 })
    {
        SCOPED_TRACE (factor);
        auto state = makeState();
        // A supported set-up comes first, so that there is an oversampler to drop and a ramp
        // length to keep.
        state->setupOversampling (256, 2, 2, 44100);
        ASSERT_NE (state->oversampler, nullptr);

        state->setupOversampling (256, 2, factor, 32000);
        EXPECT_EQ (state->oversampler, nullptr);
        // Still 0.1 x 44100 x 2 from the first call. Had the second call set the length, 32000 Hz
        // with factor 3 would have given 9600.
        EXPECT_EQ (state->inputGain.stepsToTarget, 8820);
        EXPECT_EQ (state->outputGain.stepsToTarget, 8820);
    }
}

// A host going from 44100 Hz to 32000 Hz (factor 3): the circuit does not run, exactly as when
// 32000 Hz is the first rate, rather than running the stages, set up for 96000 Hz, behind the
// oversampler for 44100 Hz at 64000 Hz. A supported factor afterwards builds a new one.
TEST (ProcessorST, AnUnsupportedFactorPassesTheInputWhateverRateCameBefore)
{
    for (const bool earlierRate : { false, true })
    {
        SCOPED_TRACE (earlierRate ? "after 44100 Hz" : "first rate");
        TestHolder holder (176400.0);
        auto& state = holder.state;
        // The circuits are switched on, so that one running by mistake would show up as changed
        // samples; bypassed ones could hide it.
        for (auto& b : state.blocks)
            b.selectChain (true);
        state.inputGain.setTarget (1.0f);
        state.outputGain.setTarget (1.0f);
        if (earlierRate)
            state.setupOversampling (512, 2, 2, 44100);

        state.setupOversampling (1024, 2, 3, 32000);

        juce::AudioBuffer<float> buffer (2, 1024);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 1024; ++i)
                buffer.setSample (c, i, (float) (0.25 * std::sin (2.0 * M_PI * 440.0 * i / 32000.0)));
        const auto original = buffer;

        // The buffer is not refilled between variants: each has to hand on exactly the samples it
        // was given, or the comparison with the original fails from there on.
        for (auto variant : { &TestState::processMono, &TestState::processMonoToStereo, &TestState::processStereo })
        {
            state.processFunction = variant;
            holder.process (buffer);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 1024; ++i)
                    ASSERT_EQ (buffer.getSample (c, i), original.getSample (c, i)) << "channel " << c << ", sample " << i;
        }
    }

    TestHolder holder (176400.0);
    holder.state.setupOversampling (512, 2, 2, 44100);
    holder.state.setupOversampling (512, 2, 3, 32000);
    holder.state.setupOversampling (512, 2, 2, 48000);
    ASSERT_NE (holder.state.oversampler, nullptr);
    EXPECT_EQ (holder.state.oversampler->getOversamplingFactor(), 2u);
    // 0.1 x 48000 x 2 = 9600, so the length comes from the third call and not from the first,
    // which set 8820.
    EXPECT_EQ (holder.state.inputGain.stepsToTarget, 9600);
}

TEST (ProcessorST, RoutingTableChoosesTheVariant)
{
    const struct
    {
        // The mode is the number that links the two functions under test: channelModeFor produces
        // it from the channel counts and variantForChannelMode consumes it.
        int in, out, mode;
        TestState::ProcessFunction variant;
    } rows[] = {
        { 0, 0, 0, &TestState::processNothing },      { 0, 2, 0, &TestState::processNothing },
        { 1, 0, 0, &TestState::processNothing },      { 1, 1, 1, &TestState::processMono },
        { 1, 2, 2, &TestState::processMonoToStereo }, { 2, 1, 1, &TestState::processMono },
        { 2, 2, 3, &TestState::processStereo },       { 8, 8, 3, &TestState::processStereo },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.in << " in, " << row.out << " out");
        EXPECT_EQ (TestState::channelModeFor (row.in, row.out), row.mode);
        EXPECT_TRUE (TestState::variantForChannelMode (row.mode) == row.variant);
    }
    // Numbers outside 0 .. 3 fall back to the variant that leaves the buffer alone.
    EXPECT_TRUE (TestState::variantForChannelMode (7) == &TestState::processNothing);
    EXPECT_TRUE (TestState::variantForChannelMode (-1) == &TestState::processNothing);
}

//==============================================================================
// The per-block variants, with both channels bypassed so the circuit is the identity and the
// oversampler's round trip is what remains.
namespace
{
// Keeps a holder whose only effects are the oversampling filters and a fixed input gain. Tests
// that need a ramp or a running circuit change the state after construction.
struct BypassedHolder
{
    explicit BypassedHolder (int factor, float gain)
    {
        holder = std::make_unique<TestHolder> (176400.0);
        auto& state = holder->state;
        state.setupOversampling (512, 2, factor, 44100);
        for (auto& b : state.blocks)
            b.selectChain (false);
        // Zero steps make the targets below take effect at once instead of ramping. This has to
        // follow setupOversampling, which has just written lengths of a tenth of a second, and
        // precede setTarget.
        state.inputGain.stepsToTarget = 0;
        state.outputGain.stepsToTarget = 0;
        state.inputGain.setTarget (gain);
        state.outputGain.setTarget (1.0f);
    }

    // Processes in place. The holder keeps its filter memory and ramp positions between calls, so
    // successive runs act as successive blocks of one stream.
    void run (juce::AudioBuffer<float>& buffer, TestState::ProcessFunction variant)
    {
        holder->state.processFunction = variant;
        holder->process (buffer);
    }

    std::unique_ptr<TestHolder> holder;
};

// All channels get identical samples, so any difference between them afterwards comes from the
// processing. The phase starts at 0 in each buffer.
juce::AudioBuffer<float> sineBuffer (int channels, int samples, double frequency)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, (float) (0.5 * std::sin (2.0 * M_PI * frequency * i / 44100.0)));
    return buffer;
}

// Largest |a - scaleB x b| over the length of a, so b must be at least as long. A NaN difference
// leaves the running maximum as it was, so finiteness needs a check of its own.
float maxAbsDifference (const juce::AudioBuffer<float>& a, int channelA, const juce::AudioBuffer<float>& b, int channelB,
                        float scaleB = 1.0f)
{
    float worst = 0.0f;
    for (int i = 0; i < a.getNumSamples(); ++i)
        worst = std::max (worst, std::abs (a.getSample (channelA, i) - scaleB * b.getSample (channelB, i)));
    return worst;
}
} // namespace

TEST (ProcessorST, ProcessNothingLeavesTheBufferUnchanged)
{
    BypassedHolder bypassed (2, 1.0f);
    auto buffer = sineBuffer (2, 256, 1000.0);
    const auto original = buffer;

    bypassed.run (buffer, &TestState::processNothing);

    EXPECT_EQ (maxAbsDifference (buffer, 0, original, 0), 0.0f);
    EXPECT_EQ (maxAbsDifference (buffer, 1, original, 1), 0.0f);
}

TEST (ProcessorST, MonoProcessesChannelZeroOnlyAndFiltersChannelOne)
{
    // A gain other than 1 is what tells the processed channel from the one that was only filtered.
    BypassedHolder bypassed (4, 0.5f);
    auto buffer = sineBuffer (2, 512, 1000.0);

    bypassed.run (buffer, &TestState::processMono);

    // Same filters on both channels; only channel 0 went through the input gain.
    EXPECT_LT (maxAbsDifference (buffer, 0, buffer, 1, 0.5f), 1e-6f);
}

TEST (ProcessorST, MonoToStereoCopiesTheProcessedChannel)
{
    BypassedHolder bypassed (2, 0.5f);
    auto buffer = sineBuffer (2, 512, 1000.0);
    // Channel 1 starts silent, so whatever it holds afterwards was copied from channel 0.
    buffer.clear (1, 0, 512);

    bypassed.run (buffer, &TestState::processMonoToStereo);

    EXPECT_EQ (maxAbsDifference (buffer, 0, buffer, 1), 0.0f);
    // Rules out two equal but silent channels: the sine's peak of 0.5 times the gain of 0.5 is
    // about 0.25.
    EXPECT_GT (buffer.getMagnitude (1, 0, 512), 0.2f);
}

TEST (ProcessorST, StereoGivesBothChannelsTheSameGainEverySampleWhileARampRuns)
{
    BypassedHolder bypassed (2, 0.0f);
    auto& state = bypassed.holder->state;
    // One block of 256 samples is 512 at factor 2, well short of 2000 steps, so the ramp is still
    // running when the block ends.
    state.inputGain.stepsToTarget = 2000;
    state.inputGain.setTarget (1.0f); // ramp under way across the whole block

    auto buffer = sineBuffer (2, 256, 700.0);
    bypassed.run (buffer, &TestState::processStereo);

    EXPECT_EQ (maxAbsDifference (buffer, 0, buffer, 1), 0.0f);
    EXPECT_GT (state.inputGain.countdown, 0);
}

TEST (ProcessorST, AfterARampEndsBothChannelsStillGetTheSameGain)
{
    // After a ramp the ramp returns its target, while its accumulated `current` may differ from it
    // by rounding: channel 1 takes the gains channel 0 took, so identical inputs stay identical.
    for (const int steps : { 3, 17640 })
    {
        SCOPED_TRACE (steps);
        BypassedHolder bypassed (2, 0.0f);
        auto& state = bypassed.holder->state;
        state.inputGain.stepsToTarget = steps;
        state.outputGain.stepsToTarget = steps;
        state.inputGain.setTarget (0.7f);
        state.outputGain.setTarget (0.3f);

        // Each block advances the ramps by 256 x 2 = 512 steps. The count is rounded up and two
        // are added: 17640 steps give 35 + 2 = 37 blocks, so whole blocks are also compared after
        // the ramp has ended.
        for (int block = 0; block < (steps + 511) / 512 + 2; ++block)
        {
            juce::AudioBuffer<float> buffer (2, 256);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, (float) (0.5 * std::sin (2.0 * M_PI * 700.0 * (i + 256 * block) / 44100.0)));
            bypassed.run (buffer, &TestState::processStereo);
            ASSERT_EQ (maxAbsDifference (buffer, 0, buffer, 1), 0.0f) << "block " << block;
        }
        EXPECT_EQ (state.inputGain.countdown, 0);
        if (steps > 3)
        {
            // Guards the test itself: without a rounding gap between the two values, the
            // comparison above would prove nothing about channel 1's gains. Only the long ramp is
            // asked to show one.
            EXPECT_NE (state.outputGain.current, state.outputGain.target); // the case that matters
        }
    }
}

// A one-channel buffer has no channel 1: processStereo and processMonoToStereo process channel 0
// as processMono does, and channel 1's circuit does not run on the oversampler's stale second
// channel.
TEST (ProcessorST, OneChannelBuffersRunChannelZeroOnly)
{
    // Builds a holder with the stages of both channels at 88200 Hz, matching the factor 2
    // oversampler, and one stereo block already played. Calls give holders with equal histories,
    // which is what permits the exact comparisons below.
    const auto prepare = [] {
        auto holder = std::make_unique<TestHolder> (176400.0);
        auto& state = holder->state;
        state.hostSampleRate = 44100.0;
        state.oversamplingMode = 0;
        state.updateSampleRate();
        // The hand-over writes lines to standard output; capturing and discarding them keeps the
        // test's own output readable.
        testing::internal::CaptureStdout();
        state.applyPending();
        testing::internal::GetCapturedStdout();
        state.setupOversampling (256, 2, 2, 44100);
        state.inputGain.setTarget (1.0f);
        state.outputGain.setTarget (1.0f);
        state.computeOperatingPoint();
        // Something in the oversampler's second channel, as a two-channel block leaves it.
        juce::AudioBuffer<float> stereo (2, 256);
        for (int i = 0; i < 256; ++i)
        {
            stereo.setSample (0, i, (float) (0.3 * std::sin (2.0 * M_PI * 500.0 * i / 44100.0)));
            // Another frequency and level than channel 0, so that stale samples, if they were
            // processed, would move channel 1's states.
            stereo.setSample (1, i, (float) (0.6 * std::sin (2.0 * M_PI * 900.0 * i / 44100.0)));
        }
        state.processFunction = &TestState::processStereo;
        holder->process (stereo);
        return holder;
    };

    juce::AudioBuffer<float> mono (1, 256);
    for (int i = 0; i < 256; ++i)
        mono.setSample (0, i, (float) (0.4 * std::sin (2.0 * M_PI * 300.0 * i / 44100.0)));

    auto reference = prepare();
    auto expected = mono;
    reference->state.processFunction = &TestState::processMono;
    reference->process (expected);

    for (auto variant : { &TestState::processStereo, &TestState::processMonoToStereo })
    {
        auto holder = prepare();
        // Taken after the stereo block and before the one-channel block; if the states still match
        // afterwards, channel 1's circuit has not advanced.
        const auto channelOneStates = holder->state.blocks[1].chain().b3.active.x;
        auto buffer = mono;
        holder->state.processFunction = variant;
        holder->process (buffer);

        EXPECT_EQ (maxAbsDifference (buffer, 0, expected, 0), 0.0f);
        EXPECT_TRUE (holder->state.blocks[1].chain().b3.active.x == channelOneStates);
        EXPECT_TRUE (holder->state.blocks[0].chain().b3.active.x == reference->state.blocks[0].chain().b3.active.x);
    }
}

TEST (ProcessorST, BypassedRoundTripKeepsTheSignal)
{
    // A 1 kHz sine through two half-band stages and back comes out at its level, delayed.
    BypassedHolder bypassed (4, 1.0f);
    auto buffer = sineBuffer (2, 512, 1000.0);
    bypassed.run (buffer, &TestState::processStereo);

    // Only the second half is measured, which leaves out the delay and the filters' start. Its 256
    // samples hold about 5.8 periods, not a whole number, so the level is only near 0.354 and the
    // tolerance allows for that.
    const float rms = buffer.getRMSLevel (0, 256, 256);
    EXPECT_NEAR (rms, 0.5f / std::sqrt (2.0f), 0.01f);
}

TEST (ProcessorST, WithoutAnOversamplerTheVariantsLeaveTheBufferUnchanged)
{
    TestHolder holder (176400.0);
    holder.state.setupOversampling (512, 2, 3, 32000); // unsupported: none is built, none is kept
    auto buffer = sineBuffer (2, 64, 1000.0);
    const auto original = buffer;

    for (auto variant : { &TestState::processMono, &TestState::processMonoToStereo, &TestState::processStereo })
    {
        holder.state.processFunction = variant;
        holder.process (buffer);
        EXPECT_EQ (maxAbsDifference (buffer, 0, original, 0), 0.0f);
    }
}

TEST (ProcessorST, NonFiniteInputSamplesDoNotStayInTheFiltersOrTheStates)
{
    BypassedHolder bypassed (4, 1.0f);
    // Undoes the constructor's bypass: the stages' states must be exposed to the bad samples too.
    for (auto& b : bypassed.holder->state.blocks)
        b.selectChain (true);

    // The holder is shared by both passes, so the infinity arrives after the NaN pass has had to
    // recover.
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        auto buffer = sineBuffer (2, 64, 1000.0);
        buffer.setSample (0, 10, bad);
        buffer.setSample (1, 20, -bad);
        bypassed.run (buffer, &TestState::processStereo);

        // The bad block's own output is not judged. This one must be finite from its first sample:
        // a NaN kept in a recursive state would feed back into each later update and never fade.
        auto next = sineBuffer (2, 64, 1000.0);
        bypassed.run (next, &TestState::processStereo);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
                ASSERT_TRUE (std::isfinite (next.getSample (c, i)));

        // The first and last stages' states are checked directly, since output limits could hide a
        // bad state from the check on the samples.
        const auto& chain = bypassed.holder->state.blocks[0].chain();
        EXPECT_TRUE (chain.b1.active.x.allFinite());
        EXPECT_TRUE (chain.b5.active.x.allFinite());
    }
}
