#include "Hosting.h"

#include "CheckRunner.h"

namespace hosting
{
    void pumpMessages (int milliseconds)
    {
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
        auto* parameter = findParameter (processor, name);
        context.expect (parameter != nullptr, "the host finds no parameter named \"" + name + "\"");
        return parameter;
    }

    void setFromHost (juce::AudioProcessorParameter& parameter, float normalisedValue)
    {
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

        if (! context.expect (instance.setBusesLayout (stereo), "the plug-in refuses stereo in, stereo out"))
            return false;

        context.step ("prepareToPlay (" + juce::String (juce::roundToInt (sampleRate)) + " Hz, blocks up to "
                      + juce::String (maximumBlockSize) + ")");
        instance.prepareToPlay (sampleRate, maximumBlockSize);
        pumpMessages (100);

        return context.expect (instance.getTotalNumInputChannels() == 2 && instance.getTotalNumOutputChannels() == 2,
                               "after enabling the stereo buses the host sees "
                                   + juce::String (instance.getTotalNumInputChannels()) + " in, "
                                   + juce::String (instance.getTotalNumOutputChannels()) + " out");
    }
}
