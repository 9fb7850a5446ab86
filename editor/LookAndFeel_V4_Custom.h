#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's process-wide default look-and-feel while it is open: the framework's dark
// scheme restyled in dark greys. It governs the components without a look-and-feel of their
// own, chiefly the tooltip window, popup menus, combo boxes and call-out boxes.
class LookAndFeel_V4_Custom : public juce::LookAndFeel_V4
{
public:
    LookAndFeel_V4_Custom();

    void preparePopupMenuWindow (juce::Component& newWindow) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;
    void drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path& path, juce::Image& cachedImage) override;
    int getCallOutBoxBorderSize (const juce::CallOutBox&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeel_V4_Custom)
};
