#pragma once

#include "CenteredEditableLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The input bar's look-and-feel: a flat fill growing from the left, the value label covering
// the whole bar, and an outline-free, translucent in-place editor without a context menu.
class BarLookAndFeelBase : public juce::LookAndFeel_V4
{
public:
    // The bar's value label. The slider also listens to the label's mouse events and turns
    // the wheel itself, so the label ignores it.
    class SliderLabelComp : public CenteredEditableLabel
    {
    public:
        SliderLabelComp() = default;
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    };

    BarLookAndFeelBase() = default;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BarLookAndFeelBase)
};
