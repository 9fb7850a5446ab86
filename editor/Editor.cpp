/*
 * Builds the pedal window, binds its controls to the parameter tree and takes it all down again.
 * The constructor first creates and places the controls, then attaches them to parameters, then
 * gives the knobs and switches their film strips. From there the attachments carry values both
 * ways, and the one click acted on here is the footswitch's, which is passed on to the lamp.
 */
#include "Editor.h"

#include "EditorLayout.h"
#include "EmbeddedPictures.h"

namespace
{
juce::Rectangle<int> toRect (EditorLayout::Box b) { return { b.x, b.y, b.width, b.height }; }
} // namespace

Editor::Editor (Processor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      backgroundImage (EmbeddedPictures::background()),
      tooltipWindow (this)
{
    // Makes the editor a listener of every button added, so buttonClicked also hears the stereo,
    // quality and lamp clicks.
    const auto addButton = [this] (juce::Button& button, EditorLayout::Box box)
    {
        addAndMakeVisible (button);
        button.addListener (this);
        button.setBounds (toRect (box));
    };
    // Takes the unique_ptr itself because it also creates the knob. The stepless 0 to 10 range
    // holds only until the attachment replaces it with the parameter's own.
    const auto addKnob = [this] (std::unique_ptr<Knob_frames>& knob, EditorLayout::Box box)
    {
        knob = std::make_unique<Knob_frames>();
        addAndMakeVisible (*knob);
        knob->setRange (0.0, 10.0, 0.0);
        knob->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob->setBounds (toRect (box));
    };

    footswitch = std::make_unique<ToggleClick_frames> (juce::String());
    addButton (*footswitch, EditorLayout::footswitch);

    stereoSwitch = std::make_unique<Toggle_frames> (juce::String());
    addButton (*stereoSwitch, EditorLayout::stereoSwitch);

    addKnob (levelKnob, EditorLayout::levelKnob);
    addKnob (distKnob, EditorLayout::distKnob);
    addKnob (highKnob, EditorLayout::highKnob);
    addKnob (lowKnob, EditorLayout::lowKnob);
    addKnob (middleKnob, EditorLayout::middleKnob);
    addKnob (midFreqKnob, EditorLayout::midFreqKnob);

    inputGainBar = std::make_unique<BarWithLAF>();
    addAndMakeVisible (*inputGainBar);
    inputGainBar->setRange (0.0, 10.0, 0.0);
    inputGainBar->setSliderStyle (juce::Slider::LinearBar);
    inputGainBar->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 80, 20);
    // Transparent background and label outline: the slot printed on the face shows through.
    inputGainBar->setColour (juce::Slider::backgroundColourId, juce::Colour (0x00263238));
    inputGainBar->setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xffa5a4a4));
    inputGainBar->setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x008e989b));
    inputGainBar->setBounds (toRect (EditorLayout::inputGainBar));

    qualitySwitch = std::make_unique<Toggle_frames> (juce::String());
    addButton (*qualitySwitch, EditorLayout::qualitySwitch);

    checkLamp = std::make_unique<Toggle_frames> (juce::String());
    addButton (*checkLamp, EditorLayout::checkLamp);

    setSize (EditorLayout::windowWidth, EditorLayout::windowHeight);

    juce::LookAndFeel::setDefaultLookAndFeel (&customLookAndFeel);

    // Each attachment shows the parameter's current value as it is made.
    auto& tree = processor.parameters;
    // Attachments need existing controls, and a slider attachment overwrites the slider's range,
    // so this block follows the creation and setRange calls.
    qualityAttachment = std::make_unique<ButtonAttachment> (tree, "ovrsampling_type", *qualitySwitch);
    stereoAttachment = std::make_unique<ButtonAttachment> (tree, "stereo_proc", *stereoSwitch);
    lampAttachment = std::make_unique<ButtonAttachment> (tree, "qv_on", *checkLamp);
    inputGainAttachment = std::make_unique<SliderAttachment> (tree, "qv_in", *inputGainBar);
    levelAttachment = std::make_unique<SliderAttachment> (tree, "qv_out", *levelKnob);
    distAttachment = std::make_unique<SliderAttachment> (tree, "qv_gain", *distKnob);
    lowAttachment = std::make_unique<SliderAttachment> (tree, "qv_low", *lowKnob);
    middleAttachment = std::make_unique<SliderAttachment> (tree, "qv_middle", *middleKnob);
    midFreqAttachment = std::make_unique<SliderAttachment> (tree, "qv_midfreq", *midFreqKnob);
    highAttachment = std::make_unique<SliderAttachment> (tree, "qv_high", *highKnob);

    // Numbered as in EditorLayout::knobsByStrip, not in the order of the attachments above. Each
    // strip carries the face behind its own knob, so swapped numbers would show the wrong patch.
    levelKnob->setKnobType (0);
    distKnob->setKnobType (1);
    highKnob->setKnobType (2);
    lowKnob->setKnobType (3);
    middleKnob->setKnobType (4);
    midFreqKnob->setKnobType (5);

    // Toggle_frames starts with the stereo strip, so the other three must get theirs here.
    stereoSwitch->setImage (EmbeddedPictures::stereoSwitch());
    checkLamp->setImage (EmbeddedPictures::checkLamp());
    qualitySwitch->setImage (EmbeddedPictures::qualitySwitch());
    footswitch->setImage (EmbeddedPictures::footswitch());

    // Only the footswitch turns the effect on or off; the lamp just shows it.
    checkLamp->setEnabled (false);
}

// Left to themselves, the members would go in reverse order of declaration, controls first, and
// each attachment would then unregister from a control that no longer exists.
Editor::~Editor()
{
    // Every attachment goes before the control it listens to.
    qualityAttachment.reset();
    stereoAttachment.reset();
    lampAttachment.reset();
    inputGainAttachment.reset();
    levelAttachment.reset();
    distAttachment.reset();
    lowAttachment.reset();
    middleAttachment.reset();
    midFreqAttachment.reset();
    highAttachment.reset();

    footswitch.reset();
    stereoSwitch.reset();
    levelKnob.reset();
    distKnob.reset();
    highKnob.reset();
    lowKnob.reset();
    middleKnob.reset();
    midFreqKnob.reset();
    inputGainBar.reset();
    qualitySwitch.reset();
    checkLamp.reset();

    // Cleared whatever other editors are open, and before customLookAndFeel is destroyed.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

void Editor::paint (juce::Graphics& g)
{
    // Scales the whole picture to the window: one of 740 x 952 pixels would be drawn at half size.
    g.drawImage (backgroundImage, 0, 0, EditorLayout::windowWidth, EditorLayout::windowHeight,
                 0, 0, backgroundImage.getWidth(), backgroundImage.getHeight());
}

void Editor::resized() {}

// Setting the lamp sends a click of its own, which re-enters this method and matches nothing, so
// there is no loop. With the lamp on, a footswitch click turns it off and qv_on becomes 0.
void Editor::buttonClicked (juce::Button* button)
{
    // The lamp's click message reaches its attachment, which writes qv_on within a gesture.
    if (button == footswitch.get())
        checkLamp->setToggleState (! checkLamp->getToggleState(), juce::sendNotificationSync);
}
