#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

class CheckContext;

// What a DAW does around a hosted instance, in the small steps the checks need.
namespace hosting
{
    // Lets the host's message thread deliver what the plug-in reported asynchronously and what
    // the host still owes the plug-in's controller (JUCE's host caches parameter values and
    // flushes them on a timer).
    void pumpMessages (int milliseconds);

    // The hosted parameter with this name, or null. The host sees numeric VST3 ids only, so names
    // are what identify a parameter from outside.
    juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& name);

    // Like findParameter, but records a failure when the parameter is missing.
    juce::AudioProcessorParameter* requireParameter (CheckContext& context, juce::AudioProcessor& processor,
                                                     const juce::String& name);

    // Sets a parameter as automation from the host does (gesture, normalised value) and pumps.
    void setFromHost (juce::AudioProcessorParameter& parameter, float normalisedValue);

    // Activates the stereo input and output buses (the plug-in declares them inactive), prepares
    // the instance and pumps. Records a failure and returns false when the buses cannot be set.
    bool prepareStereo (CheckContext& context, juce::AudioPluginInstance& instance,
                        double sampleRate, int maximumBlockSize);

    // The host's own process call, with the MIDI buffer a DAW passes along; `bypassed` calls the
    // framework's processBlockBypassed instead.
    void process (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& buffer, bool bypassed = false);

    // Processes `blocks` stereo blocks of the test tone, pumping between them as a DAW's message
    // thread runs alongside; records a failure naming `where` and stops at the first block with
    // a sample that is not finite.
    void playTestTone (CheckContext& context, juce::AudioPluginInstance& instance, double sampleRate, int blockSize,
                       int blocks, const juce::String& where);

    //==============================================================================
    // The plug-in's ten parameters as the host sees them, in order. Every one maps its own value
    // to the host's normalised value by one factor: 1 for the switch (off 0, on 1) and the two
    // choices (index 0 or 1), 10 for the knobs (0 to 10).
    struct PluginParameter
    {
        const char* name;
        const char* id;     // the parameter's own identifier, which the saved state carries
        float plainRange;
    };

    constexpr int numPluginParameters = 10;
    const std::array<PluginParameter, numPluginParameters>& pluginParameters();

    // The ten values in the parameters' own units, as the host's cache holds them.
    using Values = std::array<float, numPluginParameters>;

    // Reads the ten values; records a failure and returns false when one is missing.
    bool readValues (CheckContext& context, juce::AudioProcessor& processor, Values& values);

    // Sets each of the ten values from the host (the plain value of each, in order) and pumps.
    bool setValues (CheckContext& context, juce::AudioProcessor& processor, const Values& values);

    // Sets one of the ten by name, in its own units.
    bool setValue (CheckContext& context, juce::AudioProcessor& processor, const juce::String& name, float plainValue);

    // The parameters whose values differ by more than `tolerance` (in their own units), as
    // "name a (expected b)" texts; empty when all agree.
    juce::StringArray differences (const Values& actual, const Values& expected, float tolerance = 1.0e-4f);
}
