#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class CheckContext;

// Deletes a hosted instance, first telling the check's progress that it does: a crash while the
// plug-in tears itself down is then reported as such.
struct InstanceDeleter
{
    CheckContext* context = nullptr;
    void operator() (juce::AudioPluginInstance* instance) const;
};

using HostedInstance = std::unique_ptr<juce::AudioPluginInstance, InstanceDeleter>;

// The built bundle as a DAW sees it: scanned through JUCE's VST3 hosting and instantiated from
// outside. Nothing of the plug-in's own code is linked into the host.
class PluginUnderTest
{
public:
    explicit PluginUnderTest (const juce::File& bundleToLoad);

    const juce::File& getBundle() const noexcept { return bundle; }

    // The description the scan found, or null (with the reason in getScanError) when the bundle
    // holds no loadable VST3 effect. The first call scans.
    const juce::PluginDescription* getDescription();
    const juce::String& getScanError() const noexcept { return scanError; }

    // A fresh instance; records a failure in the context and returns null when creation fails.
    HostedInstance createInstance (CheckContext& context);

private:
    juce::File bundle;
    juce::AudioPluginFormatManager formatManager;
    juce::OwnedArray<juce::PluginDescription> types;
    juce::String scanError;
    bool scanned = false;
};
