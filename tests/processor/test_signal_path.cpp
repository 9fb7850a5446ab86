// The signal path through the processor: both Stereo channels run one circuit from one state,
// every output channel is written whatever the block's path, and the floating-point mode the
// circuit needs is in force inside a block.

#include "test_engine_fixture.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace engine_test;

namespace
{
// A processor with the given bus widths, prepared with the parameters set beforehand.
std::unique_ptr<TestProcessor> makeProcessor (int inputs, int outputs)
{
    auto p = std::make_unique<TestProcessor> (false);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (inputs));
    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (outputs));
    EXPECT_TRUE ((*p)->setBusesLayout (layout));
    return p;
}

// A sine per channel, continuous across blocks.
struct Tone
{
    double rate;
    double frequencies[2];
    double amplitudes[2];
    long position = 0;

    void fill (juce::AudioBuffer<float>& buffer)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i, ++position)
            for (int c = 0; c < std::min (buffer.getNumChannels(), 2); ++c)
                buffer.setSample (c, i, (float) (amplitudes[c] * std::sin (2.0 * M_PI * frequencies[c] * (double) position / rate)));
    }
};

Tone sameOnBoth (double rate) { return { rate, { 220.0, 220.0 }, { 0.25, 0.25 } }; }
Tone different (double rate) { return { rate, { 220.0, 330.0 }, { 0.25, 0.4 } }; }

// The first sample at which the two channels differ in any bit, or -1.
int firstChannelDifference (const juce::AudioBuffer<float>& buffer)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const float a = buffer.getSample (0, i), b = buffer.getSample (1, i);
        if (std::memcmp (&a, &b, sizeof (float)) != 0)
            return i;
    }
    return -1;
}

float largestChannelDifference (const juce::AudioBuffer<float>& buffer)
{
    float largest = 0.0f;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        largest = std::max (largest, std::abs (buffer.getSample (0, i) - buffer.getSample (1, i)));
    return largest;
}

// Plays `blocks` blocks of the tone and expects the two outputs equal bit for bit in every one.
void expectIdenticalChannels (TestProcessor& p, Tone tone, int blocks, int blockSize, const std::string& where)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int block = 0; block < blocks; ++block)
    {
        tone.fill (buffer);
        capturedOutput ([&] { p.process (buffer); });
        const int at = firstChannelDifference (buffer);
        ASSERT_EQ (at, -1) << where << ": block " << block << ", sample " << at << " differs by up to "
                           << largestChannelDifference (buffer);
    }
    EXPECT_GT (buffer.getRMSLevel (0, 0, blockSize), 1.0e-3f) << where << ": the output is (nearly) silent";
}

void play (TestProcessor& p, Tone tone, int blocks, int blockSize)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int block = 0; block < blocks; ++block)
    {
        tone.fill (buffer);
        capturedOutput ([&] { p.process (buffer); });
    }
}

// Garbage in every channel the host does not feed: what a host buffer may hold.
void fillGarbage (juce::AudioBuffer<float>& buffer, int fromChannel)
{
    for (int c = fromChannel; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, (i % 3 == 0) ? 0.37f : -1.0e-43f * (float) (i + 1));
}
} // namespace

//==================================================================================================
// Identical inputs in Stereo give identical outputs from the first sample on: both channels run
// the same circuit from the same operating point.

TEST (StereoChannels, IdenticalInputsGiveIdenticalOutputsAtX2AndX4)
{
    for (const float x4 : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (x4 == 0.0f ? "X2" : "X4");
        auto p = makeProcessor (2, 2);
        p->set (ParameterIds::stereo, 1.0f);
        p->set (ParameterIds::oversampling, x4);
        p->prepare (48000.0, 512);
        ASSERT_EQ (p->circuit().channelMode, 3);
        // 1.5 s: well past the level ramps, so the gains channel 1 uses after a ramp are checked too.
        expectIdenticalChannels (*p, sameOnBoth (48000.0), 141, 512, "first preparation");
    }
}

TEST (StereoChannels, IdenticalInputsGiveIdenticalOutputsAfterAReinitialisation)
{
    auto p = makeProcessor (2, 2);
    p->set (ParameterIds::stereo, 1.0f);
    p->prepare (44100.0, 256);

    // Different signals first, so that the channels' states differ when the re-initialisation comes.
    play (*p, different (44100.0), 100, 256);
    p->prepare (44100.0, 512);
    expectIdenticalChannels (*p, sameOnBoth (44100.0), 60, 512, "after a new block size");
}

TEST (StereoChannels, IdenticalInputsGiveIdenticalOutputsAfterAProgramChange)
{
    auto p = makeProcessor (2, 2);
    p->prepare (48000.0, 256);

    // A factory program (which chooses Mono), Stereo set from the host, different signals, then
    // "Default", which keeps the values in force and re-initialises.
    capturedOutput ([&] { (*p)->setCurrentProgram (3); });
    p->set (ParameterIds::stereo, 1.0f);
    ASSERT_TRUE (p->workerIdle());
    play (*p, different (48000.0), 100, 256);
    ASSERT_EQ (p->circuit().channelMode, 3);

    capturedOutput ([&] { (*p)->setCurrentProgram (0); });
    ASSERT_EQ ((*p)->getCurrentProgram(), 0);
    ASSERT_EQ (p->circuit().channelMode, 3);
    expectIdenticalChannels (*p, sameOnBoth (48000.0), 60, 256, "after the program change");
}

//==================================================================================================
// One input, two outputs: output channel 1 carries channel 0's output in every path, whatever the
// host's buffer held there.

TEST (OutputChannels, AMonoInputFeedsBothOutputsInEveryPath)
{
    struct Case
    {
        const char* label;
        double rate;
        float on;
        int samples;     // 0: the prepared block size
        bool silent;
    };
    const Case cases[] = {
        { "circuit on", 48000.0, 1.0f, 0, false },
        { "effect off", 48000.0, 0.0f, 0, false },
        { "32 kHz, no supported factor", 32000.0, 1.0f, 0, false },
        { "silence gate closed", 48000.0, 1.0f, 0, true },
        { "block larger than announced", 48000.0, 1.0f, 300, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto p = makeProcessor (1, 2);
        p->set (ParameterIds::on, c.on);
        p->prepare (c.rate, 256);
        ASSERT_EQ ((*p)->getTotalNumInputChannels(), 1);
        ASSERT_EQ ((*p)->getTotalNumOutputChannels(), 2);

        Tone tone { c.rate, { 220.0, 0.0 }, { c.silent ? 0.0 : 0.25, 0.0 } };
        juce::AudioBuffer<float> buffer (2, c.samples > 0 ? c.samples : 256);
        for (int block = 0; block < 20; ++block)
        {
            tone.fill (buffer);
            fillGarbage (buffer, 1);
            capturedOutput ([&] { p->process (buffer); });
            if (const int at = firstChannelDifference (buffer); at >= 0)
            {
                ADD_FAILURE() << c.label << ": block " << block << ", sample " << at << ": output 0 "
                              << buffer.getSample (0, at) << ", output 1 " << buffer.getSample (1, at);
                break;
            }
        }
    }
}

// With no input at all there is no output to copy: every output is silent.
TEST (OutputChannels, WithoutAnyInputEveryOutputIsSilent)
{
    auto p = makeProcessor (0, 2);
    p->prepare (48000.0, 128);
    ASSERT_EQ ((*p)->getTotalNumInputChannels(), 0);

    juce::AudioBuffer<float> buffer (2, 128);
    fillGarbage (buffer, 0);
    capturedOutput ([&] { p->process (buffer); });
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (buffer.getMagnitude (c, 0, 128), 0.0f) << "channel " << c;
}

//==================================================================================================
// Flush-to-zero and denormals-are-zero hold inside processBlock, not only around it. The input
// statistics, mean = mean (1 - c) + x c in single precision inside the block, show each on a
// one-sample block:
// - flush-to-zero: mean 2^-120 and weight 1/2 with x = -(2^-120 - 2^-140), all normal numbers,
//   leave the subnormal 2^-141, which flush-to-zero makes 0;
// - denormals-are-zero: weight 2^20 with the subnormal x = 1e-40 gives the normal 1.05e-34,
//   unless denormals-are-zero reads x as 0.

TEST (FloatingPointMode, FlushToZeroAndDenormalsAreZeroHoldInsideABlock)
{
    struct Case
    {
        const char* mode;
        float mean, weight, sample;
    };
    for (const auto& c : { Case { "flush-to-zero", 0x1p-120f, 0.5f, -(0x1p-120f - 0x1p-140f) },
                           Case { "denormals-are-zero", 0.0f, 0x1p20f, 1.0e-40f } })
    {
        SCOPED_TRACE (c.mode);
        auto p = makeProcessor (2, 2);
        p->prepare (44100.0, 64);
        ASSERT_EQ ((*p)->statsRoutine, &SignalStats::updateMono);

        // Outside processBlock the same arithmetic gives a number other than 0.
        volatile float mean = c.mean, weight = c.weight, sample = c.sample;
        ASSERT_NE (mean * (1.0f - weight) + sample * weight, 0.0f);

        (*p)->signalStats = SignalStats {};
        (*p)->signalStats.mean = c.mean;
        (*p)->signalStats.coeff = c.weight;

        juce::AudioBuffer<float> buffer (2, 1);
        buffer.setSample (0, 0, c.sample);
        buffer.setSample (1, 0, c.sample);
        capturedOutput ([&] { p->process (buffer); });

        EXPECT_EQ ((*p)->signalStats.mean, 0.0f);
    }
}
