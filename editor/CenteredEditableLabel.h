#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A label whose in-place editor is a CenteredTextEditor.
class CenteredEditableLabel : public juce::Label
{
public:
    CenteredEditableLabel() = default;

    // Where the in-place editor sits relative to the label's horizontal centre and top edge.
    juce::Point<int> editorOffset;

protected:
    juce::TextEditor* createEditorComponent() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CenteredEditableLabel)
};
