#pragma once

#include "Toggle_frames.h"

// A momentary footswitch: it shows its pressed frame while the mouse button is held on it, and
// a completed click (released over it) sends exactly one click message. Its frame shows the
// press alone: a click that comes another way (Return while it has the keyboard focus, the
// accessibility press or toggle action) sends its click message and leaves the frame as the
// press state says, so the picture never sticks after the effect was switched.
class ToggleClick_frames : public Toggle_frames
{
public:
    explicit ToggleClick_frames (const juce::String& name);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

protected:
    using juce::Button::clicked;
    void clicked() override;

private:
    bool pressed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToggleClick_frames)
};
