#pragma once

#include <juce_graphics/juce_graphics.h>

// The pictures compiled into the plug-in, decoded through the framework's image cache so that
// every control and every open editor shares one decoded copy of each. A picture that cannot be
// decoded comes back as an empty image.
namespace EmbeddedPictures
{
juce::Image background();
// Knob strip 0 to 5; any other index gives an empty image.
juce::Image knobStrip (int index);
juce::Image stereoSwitch();
juce::Image qualitySwitch();
juce::Image checkLamp();
juce::Image footswitch();
} // namespace EmbeddedPictures
