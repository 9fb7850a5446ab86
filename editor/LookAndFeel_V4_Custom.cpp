/*
 * Restyles the framework's dark look in two layers: the constructor changes three scheme colours
 * and then a table of individual colour ids. The overrides below handle popup menus, combo boxes
 * and call-out boxes. Of these, the call-out box background reads the scheme, so it takes its
 * colours from the first layer and not from the table.
 */
#include "LookAndFeel_V4_Custom.h"

// The base constructor fills the colour ids from the stock dark scheme, so an id missing from the
// table below keeps its stock colour.
LookAndFeel_V4_Custom::LookAndFeel_V4_Custom()
    : juce::LookAndFeel_V4 (juce::LookAndFeel_V4::getDarkColourScheme())
{
    // Written into the scheme only, not re-derived into the colour ids: these three act where
    // drawing code reads the scheme itself, such as the call-out box background below.
    auto& scheme = getCurrentColourScheme();
    const juce::Colour schemeGrey (0xff2a2a29);
    scheme.setUIColour (juce::LookAndFeel_V4::ColourScheme::windowBackground, schemeGrey);
    scheme.setUIColour (juce::LookAndFeel_V4::ColourScheme::widgetBackground, schemeGrey);
    scheme.setUIColour (juce::LookAndFeel_V4::ColourScheme::outline, schemeGrey);

    // Values are ARGB with alpha in the top byte: 0x002a2a29 has alpha 0, so an unpressed text
    // button gets no visible fill.
    const std::pair<int, juce::uint32> colourTable[] = {
        { juce::TextButton::textColourOffId, 0xffa5a4a4 },
        { juce::TextButton::buttonOnColourId, 0xff464545 },
        { juce::TextButton::textColourOnId, 0xffc3c2c2 },
        { juce::TextButton::buttonColourId, 0x002a2a29 },
        { juce::ComboBox::outlineColourId, 0xff464545 },
        { juce::Slider::textBoxOutlineColourId, 0xff464545 },
        { juce::Label::textColourId, 0xffa5a4a4 },
        { juce::Label::outlineWhenEditingColourId, 0xff464545 },
        { juce::Label::backgroundWhenEditingColourId, 0xff464545 },
        { juce::TextEditor::backgroundColourId, 0xff292928 },
        { juce::TextEditor::outlineColourId, 0xff242322 },
        { juce::TextEditor::focusedOutlineColourId, 0xff383837 },
        { juce::TextEditor::textColourId, 0xff837b78 },
        { juce::TextEditor::highlightColourId, 0xff5f6476 },
        { juce::CaretComponent::caretColourId, 0xfff0ffff },
        { juce::PopupMenu::backgroundColourId, 0xff393938 },
        { juce::PopupMenu::headerTextColourId, 0xff9c9c9c },
        { juce::PopupMenu::textColourId, 0xff7b7977 },
        // Same as the menu background: a highlighted item shows only by its white text.
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff393938 },
        { juce::PopupMenu::highlightedTextColourId, 0xffffffff },
        { juce::ResizableWindow::backgroundColourId, 0xff373636 },
        { juce::ComboBox::backgroundColourId, 0xff373535 },
        { juce::ComboBox::textColourId, 0xff7b7977 },
        { juce::ComboBox::arrowColourId, 0xff7b7977 },
        { juce::Slider::thumbColourId, 0xff7b7977 },
        { juce::ListBox::backgroundColourId, 0xff2e2d2c },
        { juce::ListBox::outlineColourId, 0xff464545 },
        { juce::ListBox::textColourId, 0xff7b7977 },
    };
    for (const auto& [id, argb] : colourTable)
        setColour (id, juce::Colour (argb));
}

void LookAndFeel_V4_Custom::preparePopupMenuWindow (juce::Component& newWindow)
{
    // Fades the menu in over 200 milliseconds.
    juce::Desktop::getInstance().getAnimator().fadeIn (&newWindow, 200);
}

// The size is fixed and does not follow the height of the box.
juce::Font LookAndFeel_V4_Custom::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (18.0f).withTypefaceStyle ("Regular");
}

juce::PopupMenu::Options LookAndFeel_V4_Custom::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label&)
{
    // Width and item height are fixed numbers, not taken from the box or its label.
    return juce::PopupMenu::Options()
        .withTargetComponent (&box)
        .withMinimumWidth (269)
        .withStandardItemHeight (25);
}

void LookAndFeel_V4_Custom::drawCallOutBoxBackground (juce::CallOutBox& box, juce::Graphics& g,
                                                      const juce::Path& path, juce::Image& cachedImage)
{
    // The shadow is blurred once per box and kept in the box's cache for later repaints.
    if (cachedImage.isNull())
    {
        // Cleared to transparent, so the cached picture holds the shadow and nothing else.
        cachedImage = juce::Image (juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
        juce::Graphics shadowGraphics (cachedImage);
        // Black at alpha 0xcc, 204 of 255 or 80 percent, blurred with radius 12 and moved 2 pixels
        // down.
        juce::DropShadow (juce::Colour (0xcc000000), 12, { 0, 2 }).drawForPath (shadowGraphics, path);
    }

    // An image is drawn with the opacity of the current colour, so an opaque one is set first to
    // keep the shadow at full strength.
    g.setColour (juce::Colours::black);
    g.drawImageAt (cachedImage, 0, 0);

    // Opaque, unlike the framework's translucent box.
    const auto& scheme = getCurrentColourScheme();
    g.setColour (scheme.getUIColour (juce::LookAndFeel_V4::ColourScheme::widgetBackground));
    g.fillPath (path);
    g.setColour (scheme.getUIColour (juce::LookAndFeel_V4::ColourScheme::outline));
    // Outline and fill are the same grey after the constructor. The stroke is centred on the path,
    // so the 2-pixel line widens the shape by 1 pixel on each side.
    g.strokePath (path, juce::PathStrokeType (2.0f));
}

// The framework uses the larger of this and the arrow size, so with 0 the arrow alone sets the
// margin around the content.
int LookAndFeel_V4_Custom::getCallOutBoxBorderSize (const juce::CallOutBox&) { return 0; }
