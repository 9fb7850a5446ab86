// The factory programs as a DAW shows and chooses them: their names, the values each one sets,
// and "Default", which keeps whatever values are in force.

#include "CheckRunner.h"
#include "Checks.h"
#include "Hosting.h"
#include "PluginState.h"
#include "PluginUnderTest.h"
#include "Signals.h"

namespace
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 512;

    const char* const programNames[] { "Default", "Hard Rock", "Over Drive", "Heavy Metal", "British Rock",
                                       "Rock & Roll", "Fuzz", "Rock One", "Rock Two" };
    constexpr int numPrograms = 9;

    // The values that programs 1 to 8 set, in the order of hosting::pluginParameters(): on, input
    // level, output level, gain, low, middle, mid frequency, high, oversampling, mode. All eight
    // share on, input level 3.3, output level 5, "X4" and "Mono".
    hosting::Values programValues (int program)
    {
        struct Knobs { float gain, high, low, middle, midFreq; };
        static const Knobs knobs[] {
            {},
            { 5.0f, 6.4f, 6.4f, 9.0f, 2.5f },
            { 1.8f, 1.8f, 1.8f, 8.0f, 4.9f },
            { 6.0f, 8.9f, 9.0f, 3.4f, 6.3f },
            { 4.5f, 10.0f, 0.0f, 0.5f, 6.3f },
            { 1.8f, 8.2f, 0.0f, 6.0f, 5.0f },
            { 5.0f, 7.0f, 5.0f, 8.1f, 8.3f },
            { 5.4f, 5.0f, 5.9f, 0.0f, 0.0f },
            { 4.3f, 5.0f, 8.1f, 5.9f, 10.0f },
        };

        const auto& k = knobs[program];
        return { 1.0f, 3.3f, 5.0f, k.gain, k.low, k.middle, k.midFreq, k.high, 1.0f, 0.0f };
    }

    // Chooses a program as a DAW's program menu does, and lets the plug-in's answer (its
    // parameters moved by the program) reach the host.
    void choose (CheckContext& context, juce::AudioPluginInstance& instance, int program, bool playing)
    {
        context.step ("choosing program " + juce::String (program));
        instance.setCurrentProgram (program);
        hosting::pumpMessages (200);

        if (playing)
            hosting::playTestTone (context, instance, rate, blockSize, 10, "after choosing program " + juce::String (program));
    }

    // The ten values and the program as the plug-in holds them (from the state it saves).
    bool readHeld (CheckContext& context, juce::AudioPluginInstance& instance, hosting::Values& values, int& program,
                   const juce::String& who)
    {
        context.step (who + ": reading the values the plug-in holds");
        const auto problem = pluginstate::readHeldValues (instance, values, program);
        return context.expect (problem.isEmpty(), who + ": " + problem);
    }

    //==============================================================================
    void checkNames (CheckContext& context)
    {
        auto instance = context.plugin.createInstance (context);

        if (instance == nullptr)
            return;

        if (! context.expect (instance->getNumPrograms() == numPrograms,
                              juce::String (instance->getNumPrograms()) + " programs, expected " + juce::String (numPrograms)))
            return;

        for (int program = 0; program < numPrograms; ++program)
            context.expect (instance->getProgramName (program) == programNames[program],
                            "program " + juce::String (program) + " is called \"" + instance->getProgramName (program)
                                + "\", expected \"" + programNames[program] + "\"");

        context.expect (instance->getCurrentProgram() == 0, "a fresh instance is on program " + juce::String (instance->getCurrentProgram()));
    }

    // Each of programs 1 to 8, chosen in turn, sets the ten values of its document, on an instance
    // that plays and on one that was never prepared.
    void checkProgramValues (CheckContext& context)
    {
        for (const bool playing : { true, false })
        {
            const juce::String label = playing ? "while playing" : "never prepared";
            auto instance = context.plugin.createInstance (context);

            if (instance == nullptr)
                return;

            if (playing)
            {
                if (! hosting::prepareStereo (context, *instance, rate, blockSize))
                    return;

                hosting::playTestTone (context, *instance, rate, blockSize, 10, label);
            }

            int staleHostCopies = 0;

            for (int program = 1; program < numPrograms; ++program)
            {
                const auto who = label + ", program " + juce::String (program) + " \"" + programNames[program] + "\"";
                choose (context, *instance, program, playing);

                hosting::Values held {}, shown {};
                int heldProgram = -1;

                if (! readHeld (context, *instance, held, heldProgram, who) || ! hosting::readValues (context, *instance, shown))
                    return;

                const auto wrong = hosting::differences (held, programValues (program));
                context.expect (wrong.isEmpty(), who + ": " + wrong.joinIntoString ("; "));
                context.expect (instance->getCurrentProgram() == program && heldProgram == program,
                                who + ": the host reports program " + juce::String (instance->getCurrentProgram())
                                    + ", the plug-in saves " + juce::String (heldProgram));

                if (const auto stale = hosting::differences (shown, held); ! stale.isEmpty())
                    ++staleHostCopies;
            }

            // Not the plug-in's doing: see pluginstate::readHeldValues.
            if (staleHostCopies > 0)
                context.note (label + ": after " + juce::String (staleHostCopies) + " of 8 program changes the host's own copy of "
                              "the values still differed from what the plug-in holds");

            if (playing)
                instance->releaseResources();
        }
    }

    // "Default" sets nothing: chosen after program 5 and changes from the host, every value stays
    // as it was, and the instance reports program 0.
    void checkDefaultKeepsValues (CheckContext& context)
    {
        auto instance = context.plugin.createInstance (context);

        if (instance == nullptr || ! hosting::prepareStereo (context, *instance, rate, blockSize))
            return;

        hosting::playTestTone (context, *instance, rate, blockSize, 10, "before the programs");
        choose (context, *instance, 5, true);

        if (! hosting::setValue (context, *instance, "QV2 Gain", 7.0f)
            || ! hosting::setValue (context, *instance, "Processing Mode", 1.0f)
            || ! hosting::setValue (context, *instance, "Global Output Level", 6.0f))
            return;

        hosting::playTestTone (context, *instance, rate, blockSize, 10, "after the changes");
        hosting::Values before {}, after {};
        int programBefore = -1, programAfter = -1;

        if (! readHeld (context, *instance, before, programBefore, "program 5 with changes"))
            return;

        auto expected = programValues (5);
        expected[3] = 7.0f;
        expected[9] = 1.0f;
        expected[2] = 6.0f;
        const auto notSet = hosting::differences (before, expected);

        if (! context.expect (notSet.isEmpty(), "program 5 with three values changed: " + notSet.joinIntoString ("; ")))
            return;

        choose (context, *instance, 0, true);

        if (! readHeld (context, *instance, after, programAfter, "after choosing \"Default\""))
            return;

        const auto wrong = hosting::differences (after, before);
        context.expect (wrong.isEmpty(), "choosing \"Default\" changed values: " + wrong.joinIntoString ("; "));
        context.expect (instance->getCurrentProgram() == 0 && programAfter == 0,
                        "after choosing \"Default\" the host reports program " + juce::String (instance->getCurrentProgram())
                            + ", the plug-in saves " + juce::String (programAfter));

        instance->releaseResources();
    }
}

void addProgramChecks (CheckRunner& runner)
{
    runner.add ("programs.names", checkNames);
    runner.add ("programs.values", checkProgramValues);
    runner.add ("programs.default-keeps-values", checkDefaultKeepsValues);
}
