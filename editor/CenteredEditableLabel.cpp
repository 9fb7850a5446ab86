/*
 * Creates the text field shown while a label is edited, with the label's font and colours. The
 * field listens to itself, so moves, resizes and typing all lead to its recentre.
 */
#include "CenteredEditableLabel.h"

#include "CenteredTextEditor.h"

namespace
{
void copyColourIfSpecified (juce::Label& label, juce::TextEditor& editor, int labelColourId, int editorColourId)
{
    // findColour returns some colour even for an id nobody set; without this test that fallback
    // would replace the field's own colour.
    if (label.isColourSpecified (labelColourId) || label.getLookAndFeel().isColourSpecified (labelColourId))
        editor.setColour (editorColourId, label.findColour (labelColourId));
}
} // namespace

juce::TextEditor* CenteredEditableLabel::createEditorComponent()
{
    auto* field = new CenteredTextEditor (getName());
    field->addComponentListener (field);
    field->addListener (field);
    field->editorOffset = editorOffset;
    field->applyFontToAllText (getLookAndFeel().getLabelFont (*this));

    // Goes first, so that the when-editing colours below win over the general ones.
    copyAllExplicitColoursTo (*field);
    copyColourIfSpecified (*this, *field, juce::Label::textWhenEditingColourId, juce::TextEditor::textColourId);
    copyColourIfSpecified (*this, *field, juce::Label::backgroundWhenEditingColourId, juce::TextEditor::backgroundColourId);
    copyColourIfSpecified (*this, *field, juce::Label::outlineWhenEditingColourId, juce::TextEditor::focusedOutlineColourId);

    return field;
}
