/*
 * Generates deterministic sine input for a test host and reduces the resulting audio buffers to a
 * text or a number that a check can judge. The tone sources keep a running sample position, so
 * successive fills join up and each signal run needs a fresh object. The buffer scans stop at the
 * first offending sample and return its description, with an empty string meaning success. For
 * spectral checks, a recorder gathers blocks into one contiguous stretch, which the harmonic
 * analysis passes to the single-frequency detector once per harmonic before treating the
 * unexplained energy as noise.
 */
#include "Signals.h"

#include <cmath>

namespace signals
{
    TestTone::TestTone (double sampleRate, bool sameOnBothChannels)
        : rate (sampleRate), same (sameOnBothChannels)
    {
    }

    void TestTone::fill (juce::AudioBuffer<float>& buffer)
    {
        const auto twoPi = juce::MathConstants<double>::twoPi;

        for (int i = 0; i < buffer.getNumSamples(); ++i, ++position)
        {
            // Time comes from the integer position, not from a phase summed sample by sample, so
            // rounding does not build up and the block size has no effect on the values.
            const double t = (double) position / rate;
            const auto left = (float) (0.5 * std::sin (twoPi * 440.0 * t));
            const auto right = same ? left : (float) (0.3 * std::sin (twoPi * 660.0 * t + 1.0));

            buffer.setSample (0, i, left);

            // Channel 0 is written unconditionally, so a buffer with samples needs at least one
            // channel; a mono buffer simply gets no right tone.
            if (buffer.getNumChannels() > 1)
                buffer.setSample (1, i, right);
        }
    }

    juce::String firstDifference (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected)
    {
        // The shapes must match first, because the loops below index both buffers with the bounds
        // of `actual`.
        if (actual.getNumChannels() != expected.getNumChannels() || actual.getNumSamples() != expected.getNumSamples())
            return "shape " + juce::String (actual.getNumChannels()) + "x" + juce::String (actual.getNumSamples())
                   + " where " + juce::String (expected.getNumChannels()) + "x" + juce::String (expected.getNumSamples())
                   + " was expected";

        // The comparison is exact, without tolerance. A NaN counts as a difference even against
        // another NaN, while 0.0 and -0.0 count as equal.
        for (int channel = 0; channel < actual.getNumChannels(); ++channel)
            for (int i = 0; i < actual.getNumSamples(); ++i)
                if (actual.getSample (channel, i) != expected.getSample (channel, i))
                    return "channel " + juce::String (channel) + " sample " + juce::String (i) + " is "
                           + juce::String (actual.getSample (channel, i), 9) + " where "
                           + juce::String (expected.getSample (channel, i), 9) + " was expected";

        return {};
    }

    juce::String firstNonFinite (const juce::AudioBuffer<float>& buffer)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (channel, i)))
                    return "channel " + juce::String (channel) + " sample " + juce::String (i) + " is "
                           + juce::String (buffer.getSample (channel, i));

        return {};
    }

    juce::String firstNonZero (const juce::AudioBuffer<float>& buffer)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (buffer.getSample (channel, i) != 0.0f)
                    return "channel " + juce::String (channel) + " sample " + juce::String (i) + " is "
                           + juce::String (buffer.getSample (channel, i), 9);

        return {};
    }

    double rms (const juce::AudioBuffer<float>& buffer)
    {
        double sum = 0.0;
        const auto count = (double) buffer.getNumChannels() * buffer.getNumSamples();

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                sum += (double) buffer.getSample (channel, i) * buffer.getSample (channel, i);

        return count > 0 ? std::sqrt (sum / count) : 0.0;
    }
}

namespace signals
{
    SineTone::SineTone (double sampleRate, SineSpec left, SineSpec right)
        : rate (sampleRate), channels { left, right }
    {
    }

    void SineTone::fill (juce::AudioBuffer<float>& buffer)
    {
        const auto twoPi = juce::MathConstants<double>::twoPi;
        // There are only two specs, so channels beyond the second keep whatever they held.
        const int channelCount = juce::jmin (2, buffer.getNumChannels());

        for (int i = 0; i < buffer.getNumSamples(); ++i, ++position)
        {
            const double t = (double) position / rate;

            for (int channel = 0; channel < channelCount; ++channel)
            {
                const auto& sine = channels[channel];
                // The test for a frequency of 0 is needed because a non-zero phase would otherwise
                // turn the silent channel into a constant offset.
                const auto value = sine.frequency > 0.0 ? sine.amplitude * std::sin (twoPi * sine.frequency * t + sine.phase) : 0.0;
                buffer.setSample (channel, i, (float) value);
            }
        }
    }

    double amplitudeAt (const float* samples, int count, double sampleRate, double frequency)
    {
        if (count <= 0)
            return 0.0;

        const double omega = juce::MathConstants<double>::twoPi * frequency / sampleRate;
        const double coefficient = 2.0 * std::cos (omega);
        double previous = 0.0, beforePrevious = 0.0;

        for (int i = 0; i < count; ++i)
        {
            // Only the last two states are kept. For samples 0, 1, 0, -1 at a quarter of the rate
            // the coefficient is 0 and the states run 0, 1, 0, -2; the magnitude is then 2, and 2
            // x 2 / 4 gives amplitude 1.
            const double current = (double) samples[i] + coefficient * previous - beforePrevious;
            beforePrevious = previous;
            previous = current;
        }

        // |X(k)| of the DFT over `count` samples; a sine of amplitude A gives A x count / 2.
        const double real = previous - beforePrevious * std::cos (omega);
        const double imaginary = beforePrevious * std::sin (omega);
        const double magnitude = std::sqrt (real * real + imaginary * imaginary);
        // Other frequencies share their energy with a mirror bin, hence the factor 2. DC and half
        // the rate have none: four samples of 1 give magnitude 4, and 4 / 4 is already the
        // amplitude.
        const bool atDcOrNyquist = frequency <= 0.0 || std::abs (frequency - 0.5 * sampleRate) < 1.0e-9;
        return magnitude * (atDcOrNyquist ? 1.0 : 2.0) / count;
    }

    double HarmonicAnalysis::harmonicDb (int number) const
    {
        // Valid numbers run from 2 to harmonics.size() + 1. The explicit -400 dB floor keeps very
        // weak harmonics distinguishable, where JUCE's default would stop at -100 dB.
        return juce::Decibels::gainToDecibels (harmonics[(size_t) number - 2] / fundamental, -400.0);
    }

    double HarmonicAnalysis::harmonicAboveNoiseDb (int number) const
    {
        return juce::Decibels::gainToDecibels (harmonics[(size_t) number - 2] / noisePerBin, -400.0);
    }

    double HarmonicAnalysis::noiseDb() const
    {
        return juce::Decibels::gainToDecibels (noisePerBin / fundamental, -400.0);
    }

    HarmonicAnalysis analyseHarmonics (const float* samples, int count, double sampleRate,
                                       double fundamental, int reportedHarmonics)
    {
        HarmonicAnalysis result;
        double energy = 0.0, sum = 0.0;

        for (int i = 0; i < count; ++i)
        {
            energy += (double) samples[i] * samples[i];
            sum += samples[i];
            result.peak = juce::jmax (result.peak, (double) std::abs (samples[i]));
        }

        const double n = (double) count;
        const double dc = sum / n;
        // `count` must be positive, since the mean divides by it. A constant offset contributes n
        // x dc^2 to the energy, twice what a sine of that amplitude would.
        double explained = n * dc * dc;
        int harmonicBins = 0;

        // A sine of amplitude A carries A^2 n / 2 of the stretch's energy (Parseval).
        for (int number = 1; number * fundamental < 0.5 * sampleRate; ++number)
        {
            // Each harmonic costs a full pass over the samples: 1000 Hz at 44100 Hz takes 22. The
            // fundamental must be above 0, or the loop condition would hold indefinitely.
            const double amplitude = amplitudeAt (samples, count, sampleRate, number * fundamental);
            explained += amplitude * amplitude * n / 2.0;
            ++harmonicBins;

            if (number == 1)
                result.fundamental = amplitude;
            else if (number <= reportedHarmonics)
                result.harmonics.push_back (amplitude);
        }

        // Harmonics at or above half the rate are reported as 0, so the level methods can index up
        // to `reportedHarmonics`. With 10 kHz at 44100 Hz only the 2nd is measured; the 3rd to 5th
        // are padded.
        while ((int) result.harmonics.size() < reportedHarmonics - 1)
            result.harmonics.push_back (0.0);

        // The bins of the DFT from 1 to below n / 2, less those of the harmonics.
        const double otherBins = juce::jmax (1.0, std::floor ((n - 1.0) / 2.0) - harmonicBins);
        // Rounding can push the explained energy slightly above the total, which would put a
        // negative number under the square root.
        const double residual = juce::jmax (0.0, energy - explained);
        // This inverts A^2 n / 2 for the mean energy of one remaining bin. For n = 44100 and 22
        // harmonics, 22049 - 22 = 22027 bins share the residual.
        result.noisePerBin = std::sqrt (2.0 * residual / (otherBins * n));

        // Rounding in the energy sums puts a floor under what can be resolved.
        result.noisePerBin = juce::jmax (result.noisePerBin, 1.0e-12 * std::sqrt (2.0 * energy / n));
        return result;
    }

    // The vector is allocated in full here, and its size serves as the capacity while `filled`
    // counts the valid samples. A negative length becomes 0, which makes the recorder full from
    // the start.
    Recorder::Recorder (int channelToRecord, int samplesToKeep)
        : channel (channelToRecord), samples ((size_t) juce::jmax (0, samplesToKeep))
    {
    }

    void Recorder::append (const juce::AudioBuffer<float>& buffer, int firstSample)
    {
        firstSample = juce::jlimit (0, buffer.getNumSamples(), firstSample);
        // The room left limits the last block: with 43964 of 44100 samples filled, a 512-sample
        // block adds 136 and the rest is dropped. A full recorder ignores further blocks.
        const int count = juce::jmin (buffer.getNumSamples() - firstSample, (int) samples.size() - filled);

        for (int i = 0; i < count; ++i)
            samples[(size_t) (filled + i)] = buffer.getSample (channel, firstSample + i);

        filled += juce::jmax (0, count);
    }
}
