// What a DAW learns about the plug-in before it plays a note: its description from the scan,
// MIDI and tail, the buses, and the parameters with their ranges, steps, texts and defaults.

#include "CheckRunner.h"
#include "Checks.h"
#include "Hosting.h"
#include "PluginUnderTest.h"

#include <cmath>

namespace
{
    // Quotation marks keep an empty text or stray spaces visible in a failure message: an empty
    // label reads as "" instead of vanishing.
    juce::String quoted (const juce::String& text)
    {
        return "\"" + text + "\"";
    }

    // The identity is read twice: first from the scan's description, then from a live instance,
    // whose name has to agree with the scanned one. The expectations don't depend on each other,
    // so one wrong field doesn't hide the next.
    void checkDescription (CheckContext& context)
    {
        const auto* description = context.plugin.getDescription();

        // The pointer is null when there is no description, and the scan's error then serves as
        // the failure text. Without this return the lines below would dereference null. Message
        // arguments are built before expect is called, even when the condition holds, so whatever
        // they touch has to be valid either way.
        if (! context.expect (description != nullptr, context.plugin.getScanError()))
            return;

        context.expect (description->pluginFormatName == "VST3", "format " + quoted (description->pluginFormatName));
        context.expect (description->name == "QV-R", "name " + quoted (description->name) + ", expected \"QV-R\"");
        context.expect (description->manufacturerName == "Brackenfly",
                        "vendor " + quoted (description->manufacturerName) + ", expected \"Brackenfly\"");
        context.expect (description->version == "1.0.0", "version " + quoted (description->version) + ", expected \"1.0.0\"");
        // VST3 joins several sub-categories with a bar, as in "Fx|EQ", so the test looks for "Fx"
        // inside the text and not for equality.
        context.expect (description->category.contains ("Fx"),
                        "category " + quoted (description->category) + " does not contain \"Fx\"");
        context.expect (! description->isInstrument, "the scan reports an instrument");

        if (auto instance = context.plugin.createInstance (context))
            context.expect (instance->getName() == "QV-R", "the instance calls itself " + quoted (instance->getName()));
    }

    // The MIDI flags are asked of the instance as created, the tail only after preparation. The
    // tail is compared with exactly 0, so even a very short one fails.
    void checkMidiAndTail (CheckContext& context)
    {
        auto instance = context.plugin.createInstance (context);

        if (instance == nullptr)
            return;

        context.expect (! instance->acceptsMidi(), "the plug-in accepts MIDI");
        context.expect (! instance->producesMidi(), "the plug-in produces MIDI");

        // The tail is asked of the VST3 processor in samples, which needs a prepared rate.
        if (hosting::prepareStereo (context, *instance, 44100.0, 512))
            context.expect (instance->getTailLengthSeconds() == 0.0,
                            "tail " + juce::String (instance->getTailLengthSeconds()) + " s, expected 0");

        // Reached whether or not prepareStereo succeeded, whereas checkBuses releases only after a
        // successful preparation.
        instance->releaseResources();
    }

    // Order matters here: the declared state is inspected first and prepareStereo comes last,
    // because it activates both buses. Called earlier, it would make the isEnabled and
    // zero-channel expectations fail.
    void checkBuses (CheckContext& context)
    {
        auto instance = context.plugin.createInstance (context);

        if (instance == nullptr)
            return;

        struct ExpectedBus { bool isInput; const char* name; };

        for (const auto& expected : { ExpectedBus { true, "Input" }, ExpectedBus { false, "Output" } })
        {
            const juce::String direction = expected.isInput ? "input" : "output";
            const int count = instance->getBusCount (expected.isInput);

            // With no bus there is nothing at index 0 to inspect, so a wrong count skips the rest
            // for this direction. The loop still goes on to the other one.
            if (! context.expect (count == 1, juce::String (count) + " " + direction + " buses, expected 1"))
                continue;

            const auto* bus = instance->getBus (expected.isInput, 0);
            context.expect (bus->getName() == expected.name,
                            direction + " bus is called " + quoted (bus->getName()) + ", expected " + quoted (expected.name));
            context.expect (bus->getDefaultLayout() == juce::AudioChannelSet::stereo(),
                            direction + " bus default layout is " + bus->getDefaultLayout().getDescription() + ", expected stereo");
            // While a bus is inactive its current layout is the disabled one, with no channels.
            // The last enabled layout is what it takes up when switched on, so that is where
            // stereo can be seen.
            context.expect (bus->getLastEnabledLayout() == juce::AudioChannelSet::stereo(),
                            direction + " bus layout is " + bus->getLastEnabledLayout().getDescription() + ", expected stereo");
            context.expect (! bus->isEnabledByDefault(), direction + " bus is declared active by default");
            context.expect (! bus->isEnabled(), direction + " bus is active before the host activates it");
        }

        // The totals count channels of active buses only. Two inactive stereo buses therefore give
        // 0 in and 0 out, not 2 and 2.
        context.expect (instance->getTotalNumInputChannels() == 0 && instance->getTotalNumOutputChannels() == 0,
                        "before activation the host sees " + juce::String (instance->getTotalNumInputChannels()) + " in, "
                            + juce::String (instance->getTotalNumOutputChannels()) + " out");

        // This shows that the inactive buses can be activated as stereo. prepareStereo records its
        // own failure, so no expectation is needed here.
        if (hosting::prepareStereo (context, *instance, 48000.0, 512))
            instance->releaseResources();
    }

    //==============================================================================
    enum class Kind { toggle, knob, choice };

    // One row of the expected table. checkParameters brings defaultValue to the host's 0..1 scale
    // by kind: a toggle's is used as it is, a knob's is divided by 10, a choice's by the number of
    // choices minus one. A choice row therefore needs at least two texts.
    struct ExpectedParameter
    {
        const char* name;
        Kind kind;
        float defaultValue;               // in the parameter's own range: 0/1, 0..10, choice index
        std::vector<const char*> choices; // choice parameters only
    };

    // The knobs run 0..10 in steps of 0.1, so normalised 0..1 maps to plain value x 10.
    constexpr float knobRange = 10.0f;

    // The position of a row is the index at which the host must see that parameter, so reordering
    // rows changes what is checked. The table's size also marks where the framework's own
    // parameters may begin. It is built on the first call and lives until the program ends, so the
    // returned reference stays valid.
    const std::vector<ExpectedParameter>& expectedParameters()
    {
        static const std::vector<ExpectedParameter> table {
            { "QV2 ON/OFF",          Kind::toggle, 1.0f, {} },
            { "Global Input Level",  Kind::knob,   3.3f, {} },
            { "Global Output Level", Kind::knob,   5.0f, {} },
            { "QV2 Gain",            Kind::knob,   5.0f, {} },
            { "QV2 Low",             Kind::knob,   5.0f, {} },
            { "QV2 Middle",          Kind::knob,   5.0f, {} },
            { "QV2 MidFreq",         Kind::knob,   5.0f, {} },
            { "QV2 High",            Kind::knob,   5.0f, {} },
            { "Oversampling",        Kind::choice, 0.0f, { "X2", "X4" } },
            { "Processing Mode",     Kind::choice, 0.0f, { "Mono", "Stereo" } },
        };
        return table;
    }

    // The tolerance is absolute and meant for normalised values, where one 0.1 step of a knob is
    // 0.01. It would be too tight for plain values near 10, where neighbouring floats are already
    // about 0.00000095 apart. NaN on either side compares false and so fails the check.
    bool nearlyEqual (float a, float b)
    {
        return std::abs (a - b) <= 1.0e-6f;
    }

    // Checks switches and choices alike: texts gives both the number of steps and what each one
    // shows, in order. Texts are tested in both directions, value to text and text back to value.
    // expectedDefault is normalised, and texts needs at least two entries because the step value
    // is divided by their number minus one.
    void checkDiscrete (CheckContext& context, juce::AudioProcessorParameter& parameter, const juce::String& who,
                        const std::vector<juce::String>& texts, float expectedDefault)
    {
        const int steps = (int) texts.size();
        context.expect (parameter.isDiscrete(), who + " is not discrete");
        context.expect (parameter.getNumSteps() == steps,
                        who + " has " + juce::String (parameter.getNumSteps()) + " steps, expected " + juce::String (steps));

        for (int step = 0; step < steps; ++step)
        {
            // Steps are spread evenly from 0 to 1: two texts give 0 and 1, three would give 0, 0.5
            // and 1.
            const auto normalised = (float) step / (float) (steps - 1);
            const auto text = parameter.getText (normalised, 1024);
            context.expect (text == texts[(size_t) step],
                            who + " shows " + quoted (text) + " at " + juce::String (normalised) + ", expected " + quoted (texts[(size_t) step]));
            context.expect (nearlyEqual (parameter.getValueForText (texts[(size_t) step]), normalised),
                            who + " reads " + quoted (texts[(size_t) step]) + " as " + juce::String (parameter.getValueForText (texts[(size_t) step])));
        }

        context.expect (nearlyEqual (parameter.getDefaultValue(), expectedDefault),
                        who + " default " + juce::String (parameter.getDefaultValue()) + ", expected " + juce::String (expectedDefault));
    }

    // Unlike checkDiscrete, this takes the default in plain units (0 to 10) and divides it itself,
    // because the plain value is also needed for the expected text.
    void checkKnob (CheckContext& context, juce::AudioProcessorParameter& parameter, const juce::String& who, float plainDefault)
    {
        // JUCE's VST3 client exports a float parameter as continuous (step count 0); its 0.1 grid is
        // visible from outside in the texts, which snap to the grid.
        context.expect (! parameter.isDiscrete(), who + " is discrete");
        context.expect (parameter.getNumSteps() == juce::AudioProcessor::getDefaultNumParameterSteps(),
                        who + " has " + juce::String (parameter.getNumSteps()) + " steps, expected the continuous default");

        // Up to 303 texts are compared (101 steps at three points), so mistakes are counted and
        // only the first is quoted. A wrong format then gives one failure instead of hundreds.
        int wrongTexts = 0;
        juce::String firstWrong;

        for (int step = 0; step <= 100; ++step)
        {
            // Built from integers so that float rounding can't affect the expectation: step 33
            // gives "3.3" and step 100 gives "10.0".
            const auto expectedText = juce::String (step / 10) + "." + juce::String (step % 10);

            // The step itself, and points 0.04 below and above it in plain units, all show the step.
            for (const float offset : { 0.0f, -0.4f, 0.4f })
            {
                // For step 33 and offset 0.4 this is 0.334, plain 3.34, which must still show
                // "3.3". Offsets stay below 0.5, where the nearest step would be ambiguous. At the
                // ends the limit applies: step 0 with -0.4 would be -0.004 and becomes 0, step 100
                // with 0.4 would be 1.004 and becomes 1.
                const auto normalised = juce::jlimit (0.0f, 1.0f, ((float) step + offset) / 100.0f);
                const auto text = parameter.getText (normalised, 1024);

                // The counter rises only when the text differs, because && skips its right side
                // otherwise. It equals 1 just once, so firstWrong is never overwritten.
                if (text != expectedText && ++wrongTexts == 1)
                    firstWrong = quoted (text) + " at " + juce::String (normalised, 4) + ", expected " + quoted (expectedText);
            }
        }

        context.expect (wrongTexts == 0, who + " shows " + juce::String (wrongTexts) + " wrong texts on the 0.1 grid, first " + firstWrong);

        // "0" and "10" have no decimal, unlike the "0.0" and "10.0" that the knob shows, so
        // reading must accept the shorter form too. "7.5" has to give 0.75.
        for (const auto* text : { "0", "3.3", "7.5", "10" })
        {
            const auto expected = juce::String (text).getFloatValue() / knobRange;
            const auto read = parameter.getValueForText (text);
            context.expect (nearlyEqual (read, expected),
                            who + " reads " + quoted (text) + " as " + juce::String (read) + ", expected " + juce::String (expected));
        }

        const auto expectedDefault = plainDefault / knobRange;
        context.expect (nearlyEqual (parameter.getDefaultValue(), expectedDefault),
                        who + " default " + juce::String (parameter.getDefaultValue(), 7) + ", expected " + juce::String (expectedDefault, 7));

        // The parameter's own default is turned into text, not the expected one, so this is what a
        // user sees after a reset: "3.3" for a plain default of 3.3, "5.0" for 5.
        const auto defaultText = parameter.getText (parameter.getDefaultValue(), 1024);
        const auto expectedDefaultText = juce::String (plainDefault, 1);
        context.expect (defaultText == expectedDefaultText,
                        who + " default shows " + quoted (defaultText) + ", expected " + quoted (expectedDefaultText));
    }

    void checkParameters (CheckContext& context)
    {
        auto instance = context.plugin.createInstance (context);

        if (instance == nullptr)
            return;

        // Values are compared with their defaults further down, so anything reported
        // asynchronously after creation gets time to arrive first.
        hosting::pumpMessages (100);

        const auto& parameters = instance->getParameters();
        const auto& expected = expectedParameters();

        juce::StringArray names;

        for (auto* parameter : parameters)
            names.add (parameter->getName (1024));

        // More parameters than the table has are fine, since the framework adds its own. With
        // fewer, the loop below would index past the end, so the check stops here and lists the
        // names found.
        if (! context.expect (parameters.size() >= (int) expected.size(),
                              "the host sees " + juce::String (parameters.size()) + " parameters: " + names.joinIntoString (", ")))
            return;

        for (size_t index = 0; index < expected.size(); ++index)
        {
            auto& parameter = *parameters[(int) index];
            const auto& wanted = expected[index];
            const auto who = "parameter " + juce::String ((int) index + 1) + " " + quoted (parameter.getName (1024));

            // With another name at this position, the row's remaining expectations would describe
            // the wrong parameter. They are skipped, and later rows are still compared.
            if (! context.expect (parameter.getName (1024) == wanted.name,
                                  "parameter " + juce::String ((int) index + 1) + " is " + quoted (parameter.getName (1024))
                                      + ", expected " + quoted (wanted.name)))
                continue;

            context.expect (parameter.isAutomatable(), who + " is not automatable");
            context.expect (parameter.getLabel().isEmpty(), who + " has the label " + quoted (parameter.getLabel()));

            switch (wanted.kind)
            {
                case Kind::toggle:
                    checkDiscrete (context, parameter, who, { "Off", "On" }, wanted.defaultValue);
                    break;

                case Kind::knob:
                    checkKnob (context, parameter, who, wanted.defaultValue);
                    break;

                case Kind::choice:
                    // The default is a choice index and has to be normalised first: index 1 of two
                    // choices would be 1 / 1 = 1, index 0 gives 0.
                    checkDiscrete (context, parameter, who, { wanted.choices.begin(), wanted.choices.end() },
                                   wanted.defaultValue / (float) (wanted.choices.size() - 1));
                    break;
            }

            // Nothing has touched the instance: every value is still its default.
            context.expect (nearlyEqual (parameter.getValue(), parameter.getDefaultValue()),
                            who + " starts at " + juce::String (parameter.getValue()) + ", not at its default");
        }

        // Beyond the ten: the framework's "Bypass" (added because the plug-in declares none) and its
        // "Program" parameter (declared because there is more than one program), nothing else.
        juce::StringArray extra;

        // Starts right after the table's last row, so it collects only what follows the plug-in's
        // own parameters.
        for (int index = (int) expected.size(); index < parameters.size(); ++index)
            extra.add (parameters[index]->getName (1024));

        for (const auto& name : extra)
            context.expect (name == "Bypass" || name == "Program", "unexpected parameter " + quoted (name));

        context.expect (extra.contains ("Bypass"), "no \"Bypass\" parameter after the ten");

        // Only noted, never required: the check passes with or without this parameter.
        if (auto* program = hosting::findParameter (*instance, "Program"))
            context.note ("framework \"Program\" parameter present with " + juce::String (program->getNumSteps()) + " steps");
    }

    void checkBypassParameter (CheckContext& context)
    {
        auto instance = context.plugin.createInstance (context);

        if (instance == nullptr)
            return;

        // requireParameter has already recorded the failure when it returns null, so the check
        // just ends.
        auto* bypass = hosting::requireParameter (context, *instance, "Bypass");

        if (bypass == nullptr)
            return;

        // Compares the objects themselves, since a parameter could carry this name without being
        // the one the host switches.
        context.expect (instance->getBypassParameter() == bypass,
                        "the parameter named \"Bypass\" is not the one the host uses as its bypass switch");
        context.expect (bypass->getNumSteps() == 2 && bypass->isDiscrete(),
                        "\"Bypass\" has " + juce::String (bypass->getNumSteps()) + " steps, expected a switch of 2");
        context.expect (bypass->getDefaultValue() == 0.0f, "\"Bypass\" defaults to " + juce::String (bypass->getDefaultValue()));
        context.expect (bypass->getValue() == 0.0f, "\"Bypass\" starts at " + juce::String (bypass->getValue()));
        // Indices count from 0, so the ten own parameters hold 0 to 9 and "Bypass" must be at 10
        // or above.
        context.expect (bypass->getParameterIndex() >= (int) expectedParameters().size(),
                        "\"Bypass\" is at index " + juce::String (bypass->getParameterIndex()) + ", among the plug-in's own ten");
    }
}

// The names are more than labels: the command line selects and skips checks by prefix, so
// "identity." picks all five, and a child process finds its single check by full name. Each check
// creates its own instance, so their order here doesn't matter to the results.
void addIdentityChecks (CheckRunner& runner)
{
    runner.add ("identity.description", checkDescription);
    runner.add ("identity.midi-and-tail", checkMidiAndTail);
    runner.add ("identity.buses", checkBuses);
    runner.add ("identity.parameters", checkParameters);
    runner.add ("identity.bypass-parameter", checkBypassParameter);
}
