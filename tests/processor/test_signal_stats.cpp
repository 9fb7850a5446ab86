/*
 * Checks the running mean, mean square and variance against fixed values and a reference
 * recursion. The statistics carry over from one update to the next, so every case starts from a
 * fresh object. The 1e-13 variance limit serves as the point where the silence gate closes.
 */
#include "SignalStats.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
juce::AudioBuffer<float> constantBuffer (int channels, int samples, float value)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, samples);
    return buffer;
}
} // namespace

TEST (SignalStats, ConstructedForFortyFourPointOneKilohertz)
{
    SignalStats stats;
    EXPECT_EQ (stats.coeff, 0.000113372f);
    // A weight of 0.000113372 means a time constant of about 8820 samples, 0.2 s at 44100 Hz.
    EXPECT_NEAR (SignalStats::coefficientForRate (44100), 0.000113372f, 1e-9f);
    EXPECT_EQ (SignalStats::coefficientForRate (0), 1.0f);
}

TEST (SignalStats, SinglePrecisionRecursionInTheOrderWritten)
{
    SignalStats stats;
    stats.coeff = 0.25f;
    juce::AudioBuffer<float> buffer (1, 3);
    const float input[] = { 1.0f, -0.5f, 2.0f };
    for (int i = 0; i < 3; ++i)
        buffer.setSample (0, i, input[i]);

    stats.updateMono (buffer);

    float mean = 0.0f, meanSquare = 0.0f;
    for (float x : input)
    {
        // The mean runs 0.25, 0.0625, 0.546875 and the mean square 0.25, 0.25, 1.1875.
        mean = mean * 0.75f + x * 0.25f;
        meanSquare = meanSquare * 0.75f + (x * x) * 0.25f;
    }
    EXPECT_EQ (stats.mean, mean);
    EXPECT_EQ (stats.meanSquare, meanSquare);
    EXPECT_EQ (stats.variance, meanSquare - mean * mean);
}

TEST (SignalStats, StereoFeedsTheSumOfMagnitudes)
{
    SignalStats stereo, mono;
    // Weight 1 leaves only the last input in the mean: |-0.25| + |0.5| = 0.75, where a signed sum
    // would give 0.25.
    stereo.coeff = mono.coeff = 1.0f;
    juce::AudioBuffer<float> two (2, 1), one (1, 1);
    two.setSample (0, 0, -0.25f);
    two.setSample (1, 0, 0.5f);
    one.setSample (0, 0, 0.75f);

    stereo.updateStereoAbs (two);
    mono.updateMono (one);

    EXPECT_EQ (stereo.mean, mono.mean);
    EXPECT_EQ (stereo.meanSquare, mono.meanSquare);
}

TEST (SignalStats, UpdateNoneFreezesTheStatistics)
{
    SignalStats stats;
    stats.mean = 0.1f;
    stats.meanSquare = 0.2f;
    stats.variance = 0.19f;
    stats.updateNone (constantBuffer (2, 64, 1.0f));
    EXPECT_EQ (stats.mean, 0.1f);
    EXPECT_EQ (stats.meanSquare, 0.2f);
    EXPECT_EQ (stats.variance, 0.19f);
}

TEST (SignalStats, AfterAHalfAmplitudeSineTheGateStaysOpenForAboutFiveAndAHalfSeconds)
{
    SignalStats stats;
    juce::AudioBuffer<float> sine (1, 44100);
    for (int i = 0; i < 44100; ++i)
        sine.setSample (0, i, (float) (0.5 * std::sin (2.0 * M_PI * 440.0 * i / 44100.0)));
    // Three seconds are 15 time constants, enough for the mean square to settle at 0.125.
    for (int second = 0; second < 3; ++second)
        stats.updateMono (sine);

    juce::AudioBuffer<float> silence (1, 1);
    silence.clear();
    int samplesOpen = 0;
    // The 20 s cap ends the loop if the gate never closes.
    while (stats.variance > 1e-13f && samplesOpen < 20 * 44100)
    {
        stats.updateMono (silence);
        ++samplesOpen;
    }

    // Decay from 0.125 to 1e-13 takes ln(1.25e12) = 27.9 time constants of 0.2 s, about 5.6 s.
    EXPECT_NEAR (samplesOpen / 44100.0, 5.6, 0.3);
}

TEST (SignalStats, ANonFiniteSampleKeepsTheGateOpenForGood)
{
    SignalStats stats;
    juce::AudioBuffer<float> buffer (1, 2);
    buffer.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (0, 1, 0.0f);
    stats.updateMono (buffer);
    for (int k = 0; k < 1000; ++k)
        stats.updateMono (constantBuffer (1, 64, 0.0f));
    // NaN fails every ordered comparison, so asserting variance > 1e-13 would fail here although
    // the gate stays open.
    EXPECT_FALSE (stats.variance <= 1e-13f);
}
