#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A toggle button drawn as frame 0 (off) or frame 1 (on) of a two-frame strip, the two frames
// stacked vertically, with the button's text to the right of the frame.
class FilmStripToggle : public juce::ToggleButton
{
public:
    explicit FilmStripToggle (const juce::String& name = {});

    void resized() override;
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

protected:
    int textGap = 10;
    juce::Image* filmStrip = nullptr; // not owned
    int numFrames = 2;
    int frameWidth = 0;
    int frameHeight = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmStripToggle)
};
