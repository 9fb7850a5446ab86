#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The circuit engine as the processor sees it: one call per audio block.
class ModelHolderBase
{
public:
    virtual void process (juce::AudioBuffer<float>& buffer) noexcept = 0;
    virtual ~ModelHolderBase() = default;
};

template <class EngineState>
class ModelHolderST_new final : public ModelHolderBase
{
public:
    explicit ModelHolderST_new (double constructionRate) : state (constructionRate) {}

    void process (juce::AudioBuffer<float>& buffer) noexcept override
    {
        (state.*(state.processFunction)) (buffer);
    }

    EngineState state;
};
