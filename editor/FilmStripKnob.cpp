#include "FilmStripKnob.h"

#include <cmath>

void FilmStripKnob::paint (juce::Graphics& g)
{
    if (filmStrip == nullptr)
        return;

    const double value = getValue();
    const double lo = getMinimum();
    const double hi = getMaximum();
    const double position = (numFrames - 1) * ((value - lo) / (hi - lo));

    // The framework hands a host's NaN on to the parameter's attachments although the parameter
    // refuses it, so the value can be NaN until the next finite one: the knob keeps its frame
    // then, which is the value the parameter kept. Truncated, so a value between two frames
    // shows the lower one.
    if (std::isfinite (position))
        shownFrame = (int) position;

    g.drawImage (*filmStrip, 0, 0, getWidth(), getHeight(), 0, shownFrame * frameHeight, frameWidth, frameHeight);
}

void FilmStripKnob::resized() {}
