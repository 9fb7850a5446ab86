#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The in-place text field of a value label. It keeps itself exactly as large as its text and
// horizontally centred on the label, so it grows and shrinks symmetrically as the user types.
class CenteredTextEditor : public juce::TextEditor,
                           public juce::ComponentListener,
                           public juce::TextEditor::Listener
{
public:
    explicit CenteredTextEditor (const juce::String& name = {});
    ~CenteredTextEditor() override;

    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void textEditorTextChanged (juce::TextEditor&) override;

    void recentre();

    // Position relative to the label's horizontal centre (x) and top edge (y).
    juce::Point<int> editorOffset;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CenteredTextEditor)
};
