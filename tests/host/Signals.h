#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Test signals fed to the hosted plug-in and the comparisons made on what comes back.
namespace signals
{
    // A guitar-level tone, continuous across blocks: 440 Hz at amplitude 0.5 on the left; on the
    // right either the same or a different tone (660 Hz, amplitude 0.3), so that a test can tell
    // the channels apart.
    class TestTone
    {
    public:
        TestTone (double sampleRate, bool sameOnBothChannels);

        // Writes the next buffer.getNumSamples() samples into the first two channels.
        void fill (juce::AudioBuffer<float>& buffer);

    private:
        double rate;
        bool same;
        juce::int64 position = 0;
    };

    // Describes the first sample at which the two differ (or where their shapes differ); empty
    // when they are identical sample for sample.
    juce::String firstDifference (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected);

    // Describes the first NaN or infinity; empty when every sample is finite.
    juce::String firstNonFinite (const juce::AudioBuffer<float>& buffer);

    // Describes the first sample that is not exactly zero; empty for exact silence.
    juce::String firstNonZero (const juce::AudioBuffer<float>& buffer);

    double rms (const juce::AudioBuffer<float>& buffer);
}
