// A value that is not finite, sent to any parameter, is not taken: the parameter keeps the value
// it had, the engine hears of no change and the sound goes on exactly as without it; the next
// finite value is taken as usual. A VST3 host sends doubles, and the framework passes NaN and
// infinities through to the parameter objects unchecked.

#include "test_engine_fixture.h"

#include <cmath>
#include <limits>

using namespace engine_test;

namespace
{
constexpr const char* allParameters[] = {
    ParameterIds::on,     ParameterIds::input,   ParameterIds::output, ParameterIds::gain,         ParameterIds::low,
    ParameterIds::middle, ParameterIds::midFreq, ParameterIds::high,   ParameterIds::oversampling, ParameterIds::stereo,
};

const float nonFinite[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity() };

// A finite value of each parameter other than its default, in its own units.
float otherValue (const char* id)
{
    const juce::String name (id);
    if (name == ParameterIds::on)
        return 0.0f;
    if (name == ParameterIds::oversampling || name == ParameterIds::stereo)
        return 1.0f;
    return 7.3f;
}

// A host that keeps processing until every queued change has been worked off and applied.
void settle (TestProcessor& p)
{
    ASSERT_TRUE (waitUntil ([&] {
        p.processSilence (0);
        return p.engine().pendingChanges.load() == 0;
    }));
    p.processSilence (0);
}

void fillTone (juce::AudioBuffer<float>& buffer, int& position)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i, ++position)
    {
        buffer.setSample (0, i, 0.5f * std::sin (0.0627f * (float) position));
        buffer.setSample (1, i, 0.3f * std::sin (0.0941f * (float) position));
    }
}
} // namespace

// On the parameter objects, both ways a value arrives: setValue alone (the framework's own
// calls) and setValueNotifyingHost (what the VST3 client does for the host's values).
TEST (FiniteParameters, NonFiniteValuesAreNotTakenAndTheNextFiniteValueIs)
{
    TestProcessor p;
    p.prepare();

    for (const char* id : allParameters)
        for (const float bad : nonFinite)
            for (const bool notifying : { false, true })
            {
                SCOPED_TRACE (juce::String (id) + " " + juce::String (bad) + (notifying ? " notifying" : " plain"));
                auto& parameter = p.parameter (id);
                p.set (id, otherValue (id));
                settle (p);
                const float normalised = parameter.getValue(), raw = p.raw (id);
                const auto text = parameter.getCurrentValueAsText();

                if (notifying)
                    parameter.setValueNotifyingHost (bad);
                else
                    parameter.setValue (bad);

                EXPECT_EQ (parameter.getValue(), normalised);
                EXPECT_EQ (p.raw (id), raw);
                EXPECT_EQ (parameter.getCurrentValueAsText(), text);
                EXPECT_EQ (p.engine().pendingChanges.load(), 0); // no command was queued

                // The next finite value works as ever.
                p.set (id, 0.0f);
                EXPECT_EQ (p.raw (id), 0.0f);
                settle (p);
            }
}

// The sound: one instance receives every non-finite value for every parameter while it plays,
// another does not; their outputs stay identical sample for sample, and finite throughout.
TEST (FiniteParameters, NonFiniteValuesLeaveTheSoundUntouched)
{
    TestProcessor hit, untouched;
    hit.prepare (44100.0, 256);
    untouched.prepare (44100.0, 256);

    juce::AudioBuffer<float> a (2, 256), b (2, 256);
    int positionA = 0, positionB = 0;
    int block = 0;

    const auto playBoth = [&] (int blocks) {
        for (int k = 0; k < blocks; ++k, ++block)
        {
            fillTone (a, positionA);
            fillTone (b, positionB);
            hit.process (a);
            untouched.process (b);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                {
                    ASSERT_TRUE (std::isfinite (a.getSample (c, i))) << "block " << block;
                    ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "block " << block << " channel " << c << " sample " << i;
                }
        }
    };

    playBoth (20);
    for (const char* id : allParameters)
        for (const float bad : nonFinite)
        {
            SCOPED_TRACE (juce::String (id) + " " + juce::String (bad));
            hit.parameter (id).setValueNotifyingHost (bad);
            // Time enough for the worker to rebuild, had anything been queued.
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
            playBoth (3);
        }

    // A NaN that once reached the input gain kept the output NaN for good; after the refused
    // values a finite one is heard as usual.
    hit.set (ParameterIds::input, 4.0f);
    ASSERT_TRUE (hit.workerIdle());
    double difference = 0.0;
    for (int k = 0; k < 40; ++k)
    {
        fillTone (a, positionA);
        fillTone (b, positionB);
        hit.process (a);
        untouched.process (b);
        for (int i = 0; i < 256; ++i)
        {
            ASSERT_TRUE (std::isfinite (a.getSample (0, i)));
            difference += std::abs (a.getSample (0, i) - b.getSample (0, i));
        }
    }
    EXPECT_GT (difference, 1.0); // the new input level is heard
    EXPECT_EQ (hit.circuit().inputGain.target, 4.0f);
}
