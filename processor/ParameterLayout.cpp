/*
 * Builds the parameter set as stock JUCE parameters, each passed through finite before it joins
 * the layout. The seven level and tone controls come from knob, so they differ only in id, name
 * and default, while the switch and the two choices are wrapped directly. Ownership moves along by
 * unique_ptr, from the stock parameter to its wrapper and then to the layout.
 */
#include "ParameterLayout.h"

#include "FiniteValueParameter.h"

namespace
{
// Every parameter refuses values that are not finite, whichever way the host sends them.
std::unique_ptr<FiniteValueParameter> finite (std::unique_ptr<juce::RangedAudioParameter> parameter)
{
    return std::make_unique<FiniteValueParameter> (std::move (parameter));
}

// The knob scale shared by every level and tone control: 0 to 10 in steps of 0.1, linear.
std::unique_ptr<FiniteValueParameter> knob (const char* id, const char* name, float defaultValue)
{
    // The range maps 3.3 to the normalised 0.33 and snaps 3.34 back to 3.3.
    return finite (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                                juce::NormalisableRange<float> (0.0f, 10.0f, 0.1f, 1.0f, false),
                                                                defaultValue));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using namespace ParameterIds;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (finite (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { on, 1 }, "QV2 ON/OFF", true)));
    layout.add (knob (input, "Global Input Level", 3.3f));
    layout.add (knob (output, "Global Output Level", 5.0f));
    layout.add (knob (gain, "QV2 Gain", 5.0f));
    layout.add (knob (low, "QV2 Low", 5.0f));
    layout.add (knob (middle, "QV2 Middle", 5.0f));
    layout.add (knob (midFreq, "QV2 MidFreq", 5.0f));
    layout.add (knob (high, "QV2 High", 5.0f));
    // A choice's raw value is its index, X2 as 0 and X4 as 1, and ParameterListenerEngine hands
    // that number to ValueLaws::oversamplingModeFor, so reordering the entries changes what they
    // select.
    layout.add (finite (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { oversampling, 1 }, "Oversampling",
                                                                      juce::StringArray { "X2", "X4" }, 0)));
    layout.add (finite (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { stereo, 1 }, "Processing Mode",
                                                                      juce::StringArray { "Mono", "Stereo" }, 0)));
    return layout;
}
