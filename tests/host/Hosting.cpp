/*
 * Helpers that let a check drive the plug-in as a host would: prepare it in stereo, process
 * blocks, and read or change its parameters. Parameters are found by their displayed names, and
 * one table gives the order of a Values array and the factor between plain and normalised values.
 * What goes wrong is recorded in the CheckContext and also returned, so a check can stop early.
 * Several helpers run the message loop after acting, so that the plug-in's asynchronous work can
 * take place before the next step.
 */
#include "Hosting.h"

#include "CheckRunner.h"
#include "Signals.h"

#include <cmath>

namespace hosting
{
    void pumpMessages (int milliseconds)
    {
        // Blocks the caller for this long while messages are dispatched; it has to be called on
        // the message thread.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& name)
    {
        for (auto* parameter : processor.getParameters())
            if (parameter->getName (1024) == name)
                return parameter;

        return nullptr;
    }

    juce::AudioProcessorParameter* requireParameter (CheckContext& context, juce::AudioProcessor& processor,
                                                     const juce::String& name)
    {
        // A missing parameter is recorded here, so callers need only test the returned pointer for
        // null.
        auto* parameter = findParameter (processor, name);
        context.expect (parameter != nullptr, "the host finds no parameter named \"" + name + "\"");
        return parameter;
    }

    void setFromHost (juce::AudioProcessorParameter& parameter, float normalisedValue)
    {
        // The gesture brackets the change as a user's movement of a control would; every begin
        // needs its end. The value is normalised, from 0 to 1.
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (normalisedValue);
        parameter.endChangeGesture();
        pumpMessages (100);
    }

    bool prepareStereo (CheckContext& context, juce::AudioPluginInstance& instance,
                        double sampleRate, int maximumBlockSize)
    {
        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.outputBuses.add (juce::AudioChannelSet::stereo());

        // The layout has to be settled before prepareToPlay, which prepares the plug-in for the
        // channels then in force.
        if (! context.expect (instance.setBusesLayout (stereo), "the plug-in refuses stereo in, stereo out"))
            return false;

        context.step ("prepareToPlay (" + juce::String (juce::roundToInt (sampleRate)) + " Hz, blocks up to "
                      + juce::String (maximumBlockSize) + ")");
        instance.prepareToPlay (sampleRate, maximumBlockSize);
        pumpMessages (100);

        // Asked again after preparing, since the checks go on to pass buffers of two channels.
        return context.expect (instance.getTotalNumInputChannels() == 2 && instance.getTotalNumOutputChannels() == 2,
                               "after enabling the stereo buses the host sees "
                                   + juce::String (instance.getTotalNumInputChannels()) + " in, "
                                   + juce::String (instance.getTotalNumOutputChannels()) + " out");
    }

    void process (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& buffer, bool bypassed)
    {
        // A fresh, empty MIDI buffer for each block, so nothing is carried from one call to the
        // next. The audio is replaced in place.
        juce::MidiBuffer midi;

        if (bypassed)
            instance.processBlockBypassed (buffer, midi);
        else
            instance.processBlock (buffer, midi);
    }

    void playTestTone (CheckContext& context, juce::AudioPluginInstance& instance, double sampleRate, int blockSize,
                       int blocks, const juce::String& where)
    {
        signals::TestTone tone (sampleRate, false);
        juce::AudioBuffer<float> buffer (2, blockSize);

        for (int block = 0; block < blocks; ++block)
        {
            tone.fill (buffer);
            process (instance, buffer);

            if (const auto problem = signals::firstNonFinite (buffer); problem.isNotEmpty())
            {
                context.fail (where + ", block " + juce::String (block) + ": " + problem);
                // Stops at the first bad block, so one fault does not fill the report with a line
                // for every block after it.
                return;
            }

            pumpMessages (1);
        }
    }

    //==============================================================================
    const std::array<PluginParameter, numPluginParameters>& pluginParameters()
    {
        // The last column is the plain value at the top of the range: with 10, a normalised 0.5
        // reads as 5; with 1, both are the same. Values arrays are indexed by row, so reordering
        // the rows changes what each index means.
        static const std::array<PluginParameter, numPluginParameters> table { {
            { "QV2 ON/OFF",          "qv_on",            1.0f },
            { "Global Input Level",  "qv_in",            10.0f },
            { "Global Output Level", "qv_out",           10.0f },
            { "QV2 Gain",            "qv_gain",          10.0f },
            { "QV2 Low",             "qv_low",           10.0f },
            { "QV2 Middle",          "qv_middle",        10.0f },
            { "QV2 MidFreq",         "qv_midfreq",       10.0f },
            { "QV2 High",            "qv_high",          10.0f },
            { "Oversampling",        "ovrsampling_type", 1.0f },
            { "Processing Mode",     "stereo_proc",      1.0f },
        } };
        return table;
    }

    bool readValues (CheckContext& context, juce::AudioProcessor& processor, Values& values)
    {
        bool allFound = true;

        for (size_t index = 0; index < values.size(); ++index)
        {
            const auto& wanted = pluginParameters()[index];

            if (auto* parameter = requireParameter (context, processor, wanted.name))
                values[index] = parameter->getValue() * wanted.plainRange;
            else
                allFound = false;
        }

        return allFound;
    }

    bool setValue (CheckContext& context, juce::AudioProcessor& processor, const juce::String& name, float plainValue)
    {
        for (const auto& wanted : pluginParameters())
        {
            if (name == wanted.name)
            {
                auto* parameter = requireParameter (context, processor, name);

                if (parameter != nullptr)
                    setFromHost (*parameter, plainValue / wanted.plainRange);

                return parameter != nullptr;
            }
        }

        // Reached only when the name is not in the table; a name the table has but the host lacks
        // is reported by requireParameter.
        context.fail ("no parameter of the plug-in is called \"" + name + "\"");
        return false;
    }

    bool setValues (CheckContext& context, juce::AudioProcessor& processor, const Values& values)
    {
        bool allSet = true;

        for (size_t index = 0; index < values.size(); ++index)
            allSet = setValue (context, processor, pluginParameters()[index].name, values[index]) && allSet;

        return allSet;
    }

    juce::StringArray differences (const Values& actual, const Values& expected, float tolerance)
    {
        juce::StringArray found;

        for (size_t index = 0; index < actual.size(); ++index)
            if (! (std::abs (actual[index] - expected[index]) <= tolerance))
                found.add (juce::String ("\"") + pluginParameters()[index].name + "\" " + juce::String (actual[index], 6)
                           + " (expected " + juce::String (expected[index], 6) + ")");

        return found;
    }
}
