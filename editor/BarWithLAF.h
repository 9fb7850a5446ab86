#pragma once

#include "BarLookAndFeelBase.h"

#include <memory>

// The input-gain bar: a slider that owns the look-and-feel it, its value label and the label's
// text field are drawn with.
class BarWithLAF : public juce::Slider
{
public:
    BarWithLAF();
    ~BarWithLAF() override;

    // Typed text that reads as "nan" would pass the parameter's range unclamped, and a NaN
    // slider value never equals itself, so the slider would re-post its update forever and
    // hang the message thread. Such text keeps the current value instead.
    double getValueFromText (const juce::String& text) override;

private:
    std::unique_ptr<BarLookAndFeelBase> barLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BarWithLAF)
};
