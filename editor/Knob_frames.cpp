/*
 * Chooses a knob's strip and derives the frame size that FilmStripKnob::paint uses.
 */
#include "Knob_frames.h"

#include "EditorLayout.h"
#include "EmbeddedPictures.h"

Knob_frames::Knob_frames()
{
    setKnobType (0);
}

void Knob_frames::setKnobType (int index)
{
    if (index >= 0 && index < EditorLayout::numKnobStrips)
        stripImage = EmbeddedPictures::knobStrip (index);

    filmStrip = &stripImage;
    // Set before the division below, because numFrames starts at 0. A strip 2925 pixels high gives
    // 2925 / 65 = 45 per frame.
    numFrames = EditorLayout::knobFrames;
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // An empty picture gives frames of size 0, which draw nothing.
    frameHeight = stripImage.getHeight() / numFrames;
    frameWidth = stripImage.getWidth();
}
