#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

// Running mean and mean square of the input, in single precision. The processor's silence gate
// reads `variance`: while it stays at or below a tiny threshold the circuit is not run at all.
struct SignalStats
{
    using Routine = void (SignalStats::*) (const juce::AudioBuffer<float>&) noexcept;

    float mean = 0.0f;
    float meanSquare = 0.0f;
    float coeff = 0.000113372f; // 1 - e^(-5/44100): a 0.2 s time constant at 44100 Hz
    float variance = 0.0f;

    void updateMono (const juce::AudioBuffer<float>& buffer) noexcept
    {
        feed (buffer, [] (const float* const* channels, int i) noexcept { return channels[0][i]; });
    }

    void updateStereoAbs (const juce::AudioBuffer<float>& buffer) noexcept
    {
        feed (buffer, [] (const float* const* channels, int i) noexcept
        {
            return std::abs (channels[0][i]) + std::abs (channels[1][i]);
        });
    }

    void updateNone (const juce::AudioBuffer<float>&) noexcept {}

    // 1 - e^(-5/R): the averages then have a time constant of R/5 samples, 0.2 s at any rate.
    // A rate of 0 gives 1, so each sample replaces the averages and the variance stays 0.
    static float coefficientForRate (unsigned int sampleRate) noexcept
    {
        return (float) (1.0 - std::exp (-5.0 / (double) sampleRate));
    }

private:
    template <class Value>
    void feed (const juce::AudioBuffer<float>& buffer, Value&& value) noexcept
    {
        const float c = coeff;
        const float k = 1.0f - c;
        const float* const* channels = buffer.getArrayOfReadPointers();

        for (int i = 0, n = buffer.getNumSamples(); i < n; ++i)
        {
            const float x = value (channels, i);
            mean = mean * k + x * c;
            meanSquare = meanSquare * k + (x * x) * c;
            variance = meanSquare - mean * mean;
        }
    }
};
