#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <memory>

// One of the framework's parameters that takes only finite values. A VST3 host sends values as
// doubles, and both ways in (the edit controller's setParamNormalized and the parameter changes
// of a process call) hand a NaN or an infinity to setValue untouched; the framework's range
// limits keep a NaN, so it would reach the level ramps, the pot positions and through them every
// stage state. Here such a value is not taken: the parameter keeps the value it had, the tree's
// raw value and the engine therefore see no change, and the next finite value is taken as usual.
//
// The framework keeps its parameters' setValue private, so the check cannot sit in a subclass;
// the parameter is wrapped instead and everything else is passed through unchanged (identifier,
// version, name, label, range, steps, texts), so hosts and saved states see the same parameter.
class FiniteValueParameter final : public juce::RangedAudioParameter
{
public:
    explicit FiniteValueParameter (std::unique_ptr<juce::RangedAudioParameter> parameterToWrap);

    float getValue() const override { return wrapped().getValue(); }
    void setValue (float newValue) override
    {
        if (std::isfinite (newValue))
            wrapped().setValue (newValue);
    }

    float getDefaultValue() const override { return wrapped().getDefaultValue(); }
    int getNumSteps() const override { return wrapped().getNumSteps(); }
    bool isDiscrete() const override { return wrapped().isDiscrete(); }
    bool isBoolean() const override { return wrapped().isBoolean(); }
    juce::String getText (float normalisedValue, int maximumLength) const override
    {
        return wrapped().getText (normalisedValue, maximumLength);
    }
    float getValueForText (const juce::String& text) const override { return wrapped().getValueForText (text); }
    juce::StringArray getAllValueStrings() const override { return wrapped().getAllValueStrings(); }
    const juce::NormalisableRange<float>& getNormalisableRange() const override { return inner->getNormalisableRange(); }

private:
    // The wrapped parameter's own overrides are private in the framework's classes; through
    // the base they are reachable.
    juce::AudioProcessorParameter& wrapped() const noexcept { return *inner; }

    std::unique_ptr<juce::RangedAudioParameter> inner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FiniteValueParameter)
};
