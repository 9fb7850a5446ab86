#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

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
}
