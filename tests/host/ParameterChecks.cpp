// Parameter values as a DAW sends them: a value that is not finite, which VST3's doubles can
// carry and the framework passes on unchecked, and parameters that keep moving while the host
// prepares the instance again at another rate.

#include "CheckRunner.h"
#include "Checks.h"
#include "Hosting.h"
#include "PluginState.h"
#include "PluginUnderTest.h"
#include "Signals.h"

#include <cmath>
#include <limits>

namespace
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 512;

    // Tells the plug-in whether the transport runs. While it runs, the framework's edit controller
    // leaves the processor's parameters alone and only the parameter changes of each process call
    // reach them; while it stands, the controller's setParamNormalized sets them at once.
    class Transport final : public juce::AudioPlayHead
    {
    public:
        bool playing = false;

        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo position;
            position.setIsPlaying (playing);
            return position;
        }
    };

    juce::String valueText (float value)
    {
        return std::isnan (value) ? juce::String ("NaN") : value > 0.0f ? juce::String ("+Inf") : juce::String ("-Inf");
    }

    // Sends a normalised value as host automation does, on the host's message thread.
    void sendFromHost (juce::AudioProcessorParameter& parameter, float normalisedValue)
    {
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (normalisedValue);
        parameter.endChangeGesture();
        hosting::pumpMessages (5);
    }

    //==============================================================================
    // Two instances play the same tone; one of them receives NaN and infinities for each of the
    // ten parameters, by each of the two ways a VST3 host sends values. Its output stays finite
    // and identical to the other's sample for sample, the values it holds stay as they were, and
    // afterwards finite values are taken as usual.
    void checkNonFiniteValues (CheckContext& context)
    {
        auto hit = context.plugin.createInstance (context);
        auto untouched = context.plugin.createInstance (context);

        if (hit == nullptr || untouched == nullptr || ! hosting::prepareStereo (context, *hit, rate, blockSize)
            || ! hosting::prepareStereo (context, *untouched, rate, blockSize))
            return;

        Transport transportHit, transportUntouched;
        hit->setPlayHead (&transportHit);
        untouched->setPlayHead (&transportUntouched);

        signals::TestTone toneHit (rate, false), toneUntouched (rate, false);
        juce::AudioBuffer<float> a (2, blockSize), b (2, blockSize);
        int block = 0;

        const auto playBoth = [&] (int blocks, const juce::String& where)
        {
            for (int k = 0; k < blocks; ++k, ++block)
            {
                toneHit.fill (a);
                toneUntouched.fill (b);
                hosting::process (*hit, a);
                hosting::process (*untouched, b);

                if (const auto problem = signals::firstNonFinite (a); problem.isNotEmpty())
                {
                    context.fail (where + ", block " + juce::String (block) + ": " + problem);
                    return false;
                }

                if (const auto problem = signals::firstDifference (a, b); problem.isNotEmpty())
                {
                    context.fail (where + ", block " + juce::String (block) + ": the output differs from the untouched instance's: " + problem);
                    return false;
                }
            }

            return true;
        };

        hosting::Values defaults {};
        int program = 0;

        if (const auto problem = pluginstate::readHeldValues (*hit, defaults, program); ! context.expect (problem.isEmpty(), problem))
            return;

        if (! playBoth (10, "before any value was sent"))
            return;

        constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();

        struct Way
        {
            const char* name;
            bool playing;
            std::vector<float> values;
        };

        // The controller limits what it is given to 0..1 before it passes it on, which turns an
        // infinity into an ordinary end of the range; only NaN gets through it as it is.
        const Way ways[] { { "the edit controller's setParamNormalized", false, { nan } },
                           { "the parameter changes of a process call", true, { nan, inf, -inf } } };

        for (const auto& way : ways)
        {
            transportHit.playing = transportUntouched.playing = way.playing;

            // One block with the transport as it now is, so that the controller knows it.
            if (! playBoth (1, way.name))
                return;

            for (const auto& wanted : hosting::pluginParameters())
                for (const float bad : way.values)
                {
                    const auto where = valueText (bad) + " to \"" + wanted.name + "\" through " + way.name;
                    context.step (where);
                    auto* parameter = hosting::requireParameter (context, *hit, wanted.name);

                    if (parameter == nullptr)
                        return;

                    sendFromHost (*parameter, bad);

                    // Before any further block: what the controller passed on is all there was.
                    hosting::Values held {};

                    if (const auto problem = pluginstate::readHeldValues (*hit, held, program); ! context.expect (problem.isEmpty(), problem))
                        return;

                    if (const auto wrong = hosting::differences (held, defaults); ! wrong.isEmpty())
                    {
                        context.fail (where + ": the plug-in took it: " + wrong.joinIntoString ("; "));
                        return;
                    }

                    if (! playBoth (3, where))
                        return;

                    if (const auto problem = pluginstate::readHeldValues (*hit, held, program); ! context.expect (problem.isEmpty(), problem))
                        return;

                    if (const auto wrong = hosting::differences (held, defaults); ! wrong.isEmpty())
                    {
                        context.fail (where + ", after processing: the plug-in took it: " + wrong.joinIntoString ("; "));
                        return;
                    }
                }
        }

        context.note ("NaN through both ways in and infinities through process calls, to all ten parameters: output identical to "
                      "the untouched instance's over " + juce::String (block) + " blocks");

        // A finite value after the refused ones is taken, by either way, and a NaN after it
        // keeps it.
        for (const auto& way : ways)
        {
            transportHit.playing = way.playing;
            const auto level = way.playing ? 4.0f : 6.0f;

            if (! hosting::setValue (context, *hit, "Global Input Level", level))
                return;

            hosting::playTestTone (context, *hit, rate, blockSize, 10, juce::String ("input level ") + juce::String (level));
            auto* parameter = hosting::requireParameter (context, *hit, "Global Input Level");

            if (parameter == nullptr)
                return;

            sendFromHost (*parameter, nan);
            hosting::playTestTone (context, *hit, rate, blockSize, 20, "NaN after a finite input level, through " + juce::String (way.name));

            hosting::Values held {};

            if (const auto problem = pluginstate::readHeldValues (*hit, held, program); ! context.expect (problem.isEmpty(), problem))
                return;

            context.expect (held[1] == level, juce::String ("through ") + way.name + ": the plug-in holds the input level "
                                                  + juce::String (held[1]) + " after NaN, expected " + juce::String (level));
        }

        hit->setPlayHead (nullptr);
        untouched->setPlayHead (nullptr);
        hit->releaseResources();
        untouched->releaseResources();
    }
}

void addParameterChecks (CheckRunner& runner)
{
    runner.add ("parameters.non-finite", checkNonFiniteValues);
}
