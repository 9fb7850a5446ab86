/*
 * Draws a slider as a flat bar and builds the label that shows its value. Colours come from the
 * slider through findColour, so each slider can set its own. The label also carries the colours of
 * its in-place editor, which are handed on when editing starts.
 */
#include "BarLookAndFeelBase.h"

void BarLookAndFeelBase::SliderLabelComp::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) {}

void BarLookAndFeelBase::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    g.setColour (juce::Colour (0x88111011));
    g.fillRect (0, 0, width, height);
    // Set during painting, so the menu is switched off from the editor's first paint onwards.
    editor.setPopupMenuEnabled (false);
}

void BarLookAndFeelBase::drawTextEditorOutline (juce::Graphics&, int, int, juce::TextEditor&) {}

void BarLookAndFeelBase::drawLinearSlider (juce::Graphics& g, int x, int y, int, int height,
                                           float sliderPos, float, float,
                                           juce::Slider::SliderStyle style, juce::Slider& slider)
{
    g.fillAll (slider.findColour (juce::Slider::backgroundColourId));

    if (style == juce::Slider::LinearBar)
    {
        g.setColour (slider.findColour (juce::Slider::thumbColourId));
        // sliderPos is a pixel position, not a width: with x = 1 and sliderPos = 41 the fill is 40
        // wide.
        g.fillRect (x, y, (int) sliderPos - x, height);
    }
}

juce::Label* BarLookAndFeelBase::createSliderTextBox (juce::Slider& slider)
{
    auto* label = new SliderLabelComp();
    label->setJustificationType (juce::Justification::centred);
    label->setKeyboardType (juce::TextInputTarget::decimalKeyboard);

    label->setColour (juce::Label::textColourId, slider.findColour (juce::Slider::textBoxTextColourId));
    label->setColour (juce::Label::outlineColourId, slider.findColour (juce::Slider::textBoxOutlineColourId));
    // The text-editor and caret colours are not for the label itself: createEditorComponent copies
    // the label's explicit colours to the field it creates.
    label->setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    label->setColour (juce::TextEditor::highlightColourId, juce::Colour (0xff433c37));
    label->setColour (juce::TextEditor::highlightedTextColourId, juce::Colours::white);
    label->setColour (juce::CaretComponent::caretColourId, juce::Colours::white);
    return label;
}

juce::Slider::SliderLayout BarLookAndFeelBase::getSliderLayout (juce::Slider& slider)
{
    const int w = slider.getWidth();
    const int h = slider.getHeight();

    juce::Slider::SliderLayout layout;
    // Leaves a one-pixel border: a 200 x 20 slider gets a 198 x 18 bar. jmax stops sizes below 2
    // from going negative.
    layout.sliderBounds = { 1, 1, juce::jmax (0, w - 2), juce::jmax (0, h - 2) };
    // The value label always covers the whole bar; the requested text-box size is not used.
    if (slider.getTextBoxPosition() != juce::Slider::NoTextBox)
        layout.textBoxBounds = { 0, 0, w, h };
    return layout;
}
