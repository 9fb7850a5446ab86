#include "FilmStripToggle.h"

FilmStripToggle::FilmStripToggle (const juce::String& name)
    : juce::ToggleButton (name)
{
}

void FilmStripToggle::resized() {}

void FilmStripToggle::paintButton (juce::Graphics& g, bool, bool)
{
    const float fontSize = juce::jmin (15.0f, (float) getHeight() * 0.75f);

    // The frame is drawn at its own size at the top-left corner, whatever the bounds.
    if (filmStrip != nullptr)
        g.drawImage (*filmStrip, 0, 0, frameWidth, frameHeight,
                     0, getToggleState() ? frameHeight : 0, frameWidth, frameHeight);

    g.setColour (findColour (juce::ToggleButton::textColourId));
    g.setFont (fontSize);

    // Dimmed after the frame is drawn: a disabled switch keeps its picture at full strength.
    if (! isEnabled())
        g.setOpacity (0.5f);

    const int textX = frameWidth + textGap;
    const int textWidth = getWidth() - 2 - textX;
    if (textWidth > 0)
        g.drawFittedText (getButtonText(), textX, 0, textWidth, getHeight(), juce::Justification::centredLeft, 10);
}
