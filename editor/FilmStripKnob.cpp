#include "FilmStripKnob.h"

void FilmStripKnob::paint (juce::Graphics& g)
{
    if (filmStrip == nullptr)
        return;

    const double value = getValue();
    const double lo = getMinimum();
    const double hi = getMaximum();
    // Truncated, so a value between two frames shows the lower one.
    const int index = (int) ((numFrames - 1) * ((value - lo) / (hi - lo)));

    g.drawImage (*filmStrip, 0, 0, getWidth(), getHeight(), 0, index * frameHeight, frameWidth, frameHeight);
}

void FilmStripKnob::resized() {}
