/*
 * Copies the wrapped parameter's identity and attributes into the base class, then takes ownership
 * of it.
 */
#include "FiniteValueParameter.h"

// The base is initialised before inner, so these reads happen while parameterToWrap still holds
// the parameter; it must not be null.
FiniteValueParameter::FiniteValueParameter (std::unique_ptr<juce::RangedAudioParameter> parameterToWrap)
    : juce::RangedAudioParameter ({ parameterToWrap->paramID, parameterToWrap->getVersionHint() }, parameterToWrap->name,
                                  juce::AudioProcessorParameterWithIDAttributes()
                                      .withLabel (parameterToWrap->label)
                                      .withCategory (parameterToWrap->category)
                                      .withMeta (parameterToWrap->isMetaParameter())
                                      .withAutomatable (parameterToWrap->isAutomatable())
                                      .withInverted (parameterToWrap->isOrientationInverted())),
      inner (std::move (parameterToWrap))
{
}
