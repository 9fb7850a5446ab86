#pragma once

#include "BarWithLAF.h"
#include "Knob_frames.h"
#include "LookAndFeel_V4_Custom.h"
#include "Processor.h"
#include "ToggleClick_frames.h"
#include "Toggle_frames.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The plug-in's window: a fixed 370 x 476 pedal face with six knobs, the input bar, the stereo
// and quality switches, the check lamp and the footswitch. It reaches the audio side only
// through the processor's parameter tree, and everything in it runs on the message thread.
//
// The effect's on/off has its own route: the footswitch is bound to nothing; its click inverts
// the (disabled) check lamp, and the lamp's attachment writes qv_on.
class Editor : public juce::AudioProcessorEditor,
               public juce::Button::Listener
{
public:
    explicit Editor (Processor&);
    ~Editor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

private:
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    // Declaration order matters: the destructor releases the attachments and controls itself,
    // and what remains (tooltip window, look-and-feel, picture) goes in reverse order.
    Processor& processor;
    juce::Image backgroundImage;
    LookAndFeel_V4_Custom customLookAndFeel;
    juce::TooltipWindow tooltipWindow;

    std::unique_ptr<ButtonAttachment> qualityAttachment;
    std::unique_ptr<ButtonAttachment> stereoAttachment;
    std::unique_ptr<ButtonAttachment> lampAttachment;
    std::unique_ptr<SliderAttachment> levelAttachment;
    std::unique_ptr<SliderAttachment> distAttachment;
    std::unique_ptr<SliderAttachment> highAttachment;
    std::unique_ptr<SliderAttachment> lowAttachment;
    std::unique_ptr<SliderAttachment> middleAttachment;
    std::unique_ptr<SliderAttachment> midFreqAttachment;
    std::unique_ptr<SliderAttachment> inputGainAttachment;

    // Also the order in which they are added, so a later control lies above an earlier one.
    std::unique_ptr<ToggleClick_frames> footswitch;
    std::unique_ptr<Toggle_frames> stereoSwitch;
    std::unique_ptr<Knob_frames> levelKnob;
    std::unique_ptr<Knob_frames> distKnob;
    std::unique_ptr<Knob_frames> highKnob;
    std::unique_ptr<Knob_frames> lowKnob;
    std::unique_ptr<Knob_frames> middleKnob;
    std::unique_ptr<Knob_frames> midFreqKnob;
    std::unique_ptr<BarWithLAF> inputGainBar;
    std::unique_ptr<Toggle_frames> qualitySwitch;
    std::unique_ptr<Toggle_frames> checkLamp;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Editor)
};
