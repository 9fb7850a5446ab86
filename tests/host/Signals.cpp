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
            const double t = (double) position / rate;
            const auto left = (float) (0.5 * std::sin (twoPi * 440.0 * t));
            const auto right = same ? left : (float) (0.3 * std::sin (twoPi * 660.0 * t + 1.0));

            buffer.setSample (0, i, left);

            if (buffer.getNumChannels() > 1)
                buffer.setSample (1, i, right);
        }
    }

    juce::String firstDifference (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected)
    {
        if (actual.getNumChannels() != expected.getNumChannels() || actual.getNumSamples() != expected.getNumSamples())
            return "shape " + juce::String (actual.getNumChannels()) + "x" + juce::String (actual.getNumSamples())
                   + " where " + juce::String (expected.getNumChannels()) + "x" + juce::String (expected.getNumSamples())
                   + " was expected";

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
