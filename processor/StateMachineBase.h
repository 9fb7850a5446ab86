#pragma once

#include "SpscQueue.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

// The parameter engine as the processor holds it: a listener of the parameter tree with the two
// queues that carry work to the engine's worker and finished work back to the audio thread.
class StateMachineBase : public juce::AudioProcessorValueTreeState::Listener,
                         public juce::ValueTree::Listener
{
public:
    StateMachineBase (const juce::dsp::ProcessSpec* spec, juce::AudioProcessorValueTreeState* tree)
        : processSpec (spec), valueTreeState (tree)
    {
    }

    ~StateMachineBase() override {}

    void parameterChanged (const juce::String&, float) override {}
    virtual void updateSignalStats() {}
    virtual void initState() {}
    virtual void applyCommits() {}

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override {}
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override {}
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}

protected:
    const juce::dsp::ProcessSpec* processSpec;
    juce::AudioProcessorValueTreeState* valueTreeState;

public:
    // Command codes from whoever changes a parameter to the worker. Several threads may change
    // parameters at once; the engine lets only one of them push at a time.
    SpscQueue parameterQueue;
    // Commit codes from the worker to the audio thread. The processor's full re-initialisation
    // also drains it, but only while processing is suspended and the audio thread cannot.
    SpscQueue commitQueue;
};
