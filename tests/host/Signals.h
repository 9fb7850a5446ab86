#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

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

    // A sine per channel, continuous across blocks; a frequency of 0 leaves that channel silent.
    struct SineSpec
    {
        double frequency = 1000.0;
        double amplitude = 0.25;
        double phase = 0.0;
    };

    class SineTone
    {
    public:
        SineTone (double sampleRate, SineSpec left, SineSpec right);

        void fill (juce::AudioBuffer<float>& buffer);

    private:
        double rate;
        SineSpec channels[2];
        juce::int64 position = 0;
    };

    // The amplitude (peak) of the component at `frequency` in the samples, by Goertzel's
    // recursion over all of them. Exact for a frequency with a whole number of periods in the
    // stretch: then no other component of the same period leaks into it.
    double amplitudeAt (const float* samples, int count, double sampleRate, double frequency);

    // A periodic output measured over a stretch of whole periods of its fundamental: the
    // amplitudes of the fundamental and its harmonics, and what is left between them.
    struct HarmonicAnalysis
    {
        double fundamental = 0.0;       // amplitude at the fundamental
        std::vector<double> harmonics;  // amplitudes of harmonics 2, 3, ... (index 0 is the 2nd)
        double noisePerBin = 0.0;       // amplitude a single DFT bin between the harmonics carries on average
        double peak = 0.0;              // largest magnitude of a sample

        // Levels in dB: a harmonic against the fundamental, and against the noise floor.
        double harmonicDb (int number) const;
        double harmonicAboveNoiseDb (int number) const;
        double noiseDb() const;         // noise floor per bin against the fundamental
    };

    // Everything between the harmonics (aliases, rounding, a transient not yet settled) counts as
    // noise: total energy minus the energy of DC and of every harmonic below half the rate, spread
    // over the remaining bins of the DFT of the whole stretch.
    HarmonicAnalysis analyseHarmonics (const float* samples, int count, double sampleRate,
                                       double fundamental, int reportedHarmonics);

    // Collects one channel of processed blocks, so that a whole stretch can be analysed.
    class Recorder
    {
    public:
        Recorder (int channelToRecord, int samplesToKeep);

        // Appends the channel of the block from `firstSample` on, until the recorder is full.
        void append (const juce::AudioBuffer<float>& buffer, int firstSample = 0);
        bool isFull() const noexcept { return filled == (int) samples.size(); }

        const float* data() const noexcept { return samples.data(); }
        int size() const noexcept { return filled; }

    private:
        int channel;
        std::vector<float> samples;
        int filled = 0;
    };
}
