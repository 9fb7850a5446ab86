#pragma once

#include "CircuitEngine.h"
#include "SignalStats.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>

class StateMachineBase;
class ParameterListenerEngine;

// The plug-in's audio processor. Around the circuit it keeps denormals off the audio thread,
// applies the parameter engine's finished rebuilds at the start of each block, copies left over
// right in Mono mode and runs the circuit only while the input is not silent or constant.
class Processor : public juce::AudioProcessor
{
public:
    Processor();
    ~Processor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // Re-initialises engine and circuit from the parameter values, with processing suspended.
    void ApplyAllSettings();

    CircuitState& circuit() noexcept { return static_cast<CircuitHolder&> (*modelHolder).state; }
    ParameterListenerEngine& listenerEngine() noexcept;

    // Shared with the parameter engine under the rules of its handshake.
    SignalStats signalStats;
    SignalStats::Routine statsRoutine = &SignalStats::updateNone;
    std::unique_ptr<ModelHolderBase> modelHolder;
    juce::dsp::ProcessSpec spec { 0.0, 0, 0 };
    double lastSampleRate = 0.0;
    int lastTotalIns = 0;
    int lastTotalOuts = 0;
    bool prepared = false;
    std::unique_ptr<StateMachineBase> engine;
    int currentProgram = 0;
    // Whether a save has given the program to the tree in use since it was installed; saves
    // write it into their copy of the tree only.
    std::atomic<bool> programSavedSinceTreeReplaced { false };
    juce::StringArray programNames;
    juce::StringArray presetXml;
    juce::AudioProcessorValueTreeState parameters;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};
