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

    //==============================================================================
    // A DAW that changes the sample rate while automation keeps moving parameters: every batch of
    // changes is followed at once by a preparation at another rate, so that the plug-in's worker
    // is still rebuilding for the changes while the preparation records the new configuration.
    // Afterwards the plug-in holds the last values sent and plays finite audio at the last rate.
    // (Under ThreadSanitizer this is where a preparation that wrote its configuration under a
    // running rebuild showed.)
    void checkReprepareWhileMoving (CheckContext& context)
    {
        auto instance = context.plugin.createInstance (context);

        if (instance == nullptr || ! hosting::prepareStereo (context, *instance, rate, blockSize))
            return;

        hosting::playTestTone (context, *instance, rate, blockSize, 5, "before the changes");

        const double rates[] { 48000.0, 96000.0, 44100.0 };
        hosting::Values last {};
        int program = 0;

        if (const auto problem = pluginstate::readHeldValues (*instance, last, program); ! context.expect (problem.isEmpty(), problem))
            return;

        constexpr int rounds = 9;

        for (int round = 0; round < rounds; ++round)
        {
            const double newRate = rates[round % 3];
            context.step ("round " + juce::String (round) + ": changes, then preparation at " + juce::String (juce::roundToInt (newRate)) + " Hz");

            // A configuration change (the rebuild of every stage) and one of each other kind.
            struct Change { int index; float value; };
            const Change changes[] { { 8, (float) (round % 2) },              // Oversampling
                                     { 3, 1.0f + 0.9f * (float) round },      // QV2 Gain
                                     { 4, 9.0f - 0.8f * (float) round },      // QV2 Low
                                     { 5, 0.5f + 0.7f * (float) round },      // QV2 Middle
                                     { 1, 2.0f + 0.3f * (float) round } };    // Global Input Level

            for (const auto& change : changes)
            {
                const auto& wanted = hosting::pluginParameters()[(size_t) change.index];
                auto* parameter = hosting::requireParameter (context, *instance, wanted.name);

                if (parameter == nullptr)
                    return;

                parameter->setValueNotifyingHost (change.value / wanted.plainRange);
                last[(size_t) change.index] = change.value;
            }

            // One block hands the changes to the plug-in's processor as well; then, without
            // waiting for anything, the new rate.
            juce::AudioBuffer<float> buffer (2, blockSize);
            signals::TestTone tone (newRate, false);
            tone.fill (buffer);
            hosting::process (*instance, buffer);
            instance->prepareToPlay (newRate, blockSize);

            hosting::playTestTone (context, *instance, newRate, blockSize, 3, "round " + juce::String (round));

            if (context.hasFailed())
                return;
        }

        hosting::pumpMessages (100);
        hosting::playTestTone (context, *instance, rates[(rounds - 1) % 3], blockSize, 20, "after the last round");

        hosting::Values held {};

        if (const auto problem = pluginstate::readHeldValues (*instance, held, program); ! context.expect (problem.isEmpty(), problem))
            return;

        const auto wrong = hosting::differences (held, last);
        context.expect (wrong.isEmpty(), "after the rounds the plug-in holds: " + wrong.joinIntoString ("; "));
        instance->releaseResources();
    }
}

void addParameterChecks (CheckRunner& runner)
{
    runner.add ("parameters.non-finite", checkNonFiniteValues);
    runner.add ("parameters.reprepare-while-moving", checkReprepareWhileMoving);
}
