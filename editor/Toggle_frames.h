#pragma once

#include "FilmStripToggle.h"

// A two-frame switch or lamp owning the decoded strip it draws from.
class Toggle_frames : public FilmStripToggle
{
public:
    explicit Toggle_frames (const juce::String& name);

    void setImage (juce::Image picture);

private:
    juce::Image stripImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Toggle_frames)
};
