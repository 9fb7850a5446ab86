#include "ToggleClick_frames.h"

ToggleClick_frames::ToggleClick_frames (const juce::String& name)
    : Toggle_frames (name)
{
}

void ToggleClick_frames::mouseDown (const juce::MouseEvent& e)
{
    pressed = true;
    juce::Button::mouseDown (e);
    // Shown as pressed without telling anyone: the press alone is not a click.
    setToggleState (pressed, juce::dontSendNotification);
}

void ToggleClick_frames::mouseUp (const juce::MouseEvent& e)
{
    pressed = false;
    // A completed click toggles the state from on back to off, which sends the one click message.
    juce::Button::mouseUp (e);
    // Released wherever the release happened, so the footswitch always shows its rest frame.
    setToggleState (pressed, juce::dontSendNotification);
}
