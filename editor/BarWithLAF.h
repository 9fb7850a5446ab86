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

private:
    std::unique_ptr<BarLookAndFeelBase> barLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BarWithLAF)
};
