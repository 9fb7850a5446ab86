#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A slider drawn as one frame of a film strip: all frames of the knob stacked vertically in
// one picture, frame 0 at the top. The frame follows the value linearly over the range.
class FilmStripKnob : public juce::Slider
{
public:
    FilmStripKnob() = default;

    void paint (juce::Graphics&) override;
    // The strip is the whole knob: the slider's own text-box and track layout never runs.
    void resized() override;

protected:
    juce::Image* filmStrip = nullptr; // not owned; null draws nothing
    int numFrames = 0;
    int frameWidth = 0;
    int frameHeight = 0;

private:
    int shownFrame = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmStripKnob)
};
