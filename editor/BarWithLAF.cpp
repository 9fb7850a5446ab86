/*
 * A slider that owns its look-and-feel and keeps it alive for as long as it is in use.
 * setLookAndFeel stores only a plain pointer, which fixes the order of steps in the destructor.
 */
#include "BarWithLAF.h"

#include <cmath>

BarWithLAF::BarWithLAF()
{
    barLookAndFeel = std::make_unique<BarLookAndFeelBase>();
    setLookAndFeel (barLookAndFeel.get());

    // drawLinearSlider and createSliderTextBox look these up on the slider.
    setColour (juce::Slider::thumbColourId, juce::Colour (0xff373535));
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0xa0444246));
    setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xff8c8b94));
    setColour (juce::Slider::backgroundColourId, juce::Colour (0xff111011));
}

BarWithLAF::~BarWithLAF()
{
    // The slider and its value label must stop using the look-and-feel before it dies.
    setLookAndFeel (nullptr);
    barLookAndFeel.reset();
}

double BarWithLAF::getValueFromText (const juce::String& text)
{
    const double value = juce::Slider::getValueFromText (text);
    return std::isnan (value) ? getValue() : value;
}
