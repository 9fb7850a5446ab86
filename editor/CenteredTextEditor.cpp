#include "CenteredTextEditor.h"

CenteredTextEditor::CenteredTextEditor (const juce::String& name)
    : juce::TextEditor (name)
{
}

CenteredTextEditor::~CenteredTextEditor()
{
    // The editor listens to itself; unhook before its listener bases are gone, since the
    // component's own teardown still notifies its listeners.
    removeComponentListener (this);
    removeListener (this);
}

void CenteredTextEditor::componentMovedOrResized (juce::Component&, bool, bool) { recentre(); }

void CenteredTextEditor::textEditorTextChanged (juce::TextEditor&) { recentre(); }

void CenteredTextEditor::recentre()
{
    // The label sizes its new editor once before adding it as a child; there is nothing to
    // centre on until it has a parent.
    auto* parent = getParentComponent();
    if (parent == nullptr)
        return;

    const int textW = getTextWidth();
    const int textH = getTextHeight();
    const int parentW = parent->getWidth();

    // Setting the same bounds again is not notified, so the self-notification ends here once
    // the size matches the text.
    setBounds (editorOffset.x - textW / 2 + parentW / 2, editorOffset.y, textW, textH);
}
