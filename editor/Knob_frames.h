#pragma once

#include "FilmStripKnob.h"

// One of the face's six knobs, owning the decoded strip it draws from.
class Knob_frames : public FilmStripKnob
{
public:
    Knob_frames();

    // Strip 0 to 5; any other index keeps the current picture but still reconfigures the knob.
    void setKnobType (int index);

private:
    juce::Image stripImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob_frames)
};
