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

void ToggleClick_frames::clicked()
{
    // Every click message passes here before it reaches the listeners. The framework's
    // click-toggles-state rule has just turned the state over; it goes back to the press state.
    // After a completed mouse click the two already agree (released: off), so only the other
    // ways of clicking change anything.
    setToggleState (pressed, juce::dontSendNotification);
}
