// The editor's default look-and-feel: its colours, popup menus, combo boxes and call-out boxes.

#include "EditorTestSupport.h"
#include "LookAndFeel_V4_Custom.h"

using namespace editortest;

namespace
{
// Checks what LookAndFeel_V4_Custom reports and draws by asking an instance directly, without
// opening an editor. A constant table of colour ids drives one parameterised test, which runs once
// per row; the other tests each build their own objects and cover the colour scheme, the popup
// fade, the combo box options and the call-out box. The fade test is the one that depends on time:
// it has to run the message loop between its checks. The call-out test draws twice with the same
// image, because its subject is what survives from the first call to the second.
struct ColourCase
{
    int id;
    // Packed as 0xAARRGGBB and compared whole, so a row such as 0x002a2a29 demands alpha 0 and
    // those exact colour parts as well.
    juce::uint32 argb;
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
};

// GoogleTest finds this through the argument's namespace and prints the row's name when a case
// fails, instead of the raw bytes of the struct.
std::ostream& operator<< (std::ostream& os, const ColourCase& c) { return os << c.name; }

const ColourCase customColours[] = {
    { juce::TextButton::textColourOffId, 0xffa5a4a4, "TextButton_textColourOff" },
    { juce::TextButton::buttonOnColourId, 0xff464545, "TextButton_buttonOn" },
    { juce::TextButton::textColourOnId, 0xffc3c2c2, "TextButton_textColourOn" },
    { juce::TextButton::buttonColourId, 0x002a2a29, "TextButton_button" },
    { juce::ComboBox::outlineColourId, 0xff464545, "ComboBox_outline" },
    { juce::Slider::textBoxOutlineColourId, 0xff464545, "Slider_textBoxOutline" },
    { juce::Label::textColourId, 0xffa5a4a4, "Label_text" },
    { juce::Label::outlineWhenEditingColourId, 0xff464545, "Label_outlineWhenEditing" },
    { juce::Label::backgroundWhenEditingColourId, 0xff464545, "Label_backgroundWhenEditing" },
    { juce::TextEditor::backgroundColourId, 0xff292928, "TextEditor_background" },
    { juce::TextEditor::outlineColourId, 0xff242322, "TextEditor_outline" },
    { juce::TextEditor::focusedOutlineColourId, 0xff383837, "TextEditor_focusedOutline" },
    { juce::TextEditor::textColourId, 0xff837b78, "TextEditor_text" },
    { juce::TextEditor::highlightColourId, 0xff5f6476, "TextEditor_highlight" },
    { juce::CaretComponent::caretColourId, 0xfff0ffff, "Caret" },
    { juce::PopupMenu::backgroundColourId, 0xff393938, "PopupMenu_background" },
    { juce::PopupMenu::headerTextColourId, 0xff9c9c9c, "PopupMenu_headerText" },
    { juce::PopupMenu::textColourId, 0xff7b7977, "PopupMenu_text" },
    { juce::PopupMenu::highlightedBackgroundColourId, 0xff393938, "PopupMenu_highlightedBackground" },
    { juce::PopupMenu::highlightedTextColourId, 0xffffffff, "PopupMenu_highlightedText" },
    { juce::ResizableWindow::backgroundColourId, 0xff373636, "ResizableWindow_background" },
    { juce::ComboBox::backgroundColourId, 0xff373535, "ComboBox_background" },
    { juce::ComboBox::textColourId, 0xff7b7977, "ComboBox_text" },
    { juce::ComboBox::arrowColourId, 0xff7b7977, "ComboBox_arrow" },
    { juce::Slider::thumbColourId, 0xff7b7977, "Slider_thumb" },
    { juce::ListBox::backgroundColourId, 0xff2e2d2c, "ListBox_background" },
    { juce::ListBox::outlineColourId, 0xff464545, "ListBox_outline" },
    { juce::ListBox::textColourId, 0xff7b7977, "ListBox_text" },
};

// Empty on purpose: it only ties the parameter type to the test suite.
class CustomColour : public ::testing::TestWithParam<ColourCase>
{
};
} // namespace

TEST_P (CustomColour, IsSet)
{
    LookAndFeel_V4_Custom lookAndFeel;
    // Checked apart from the value because findColour answers black for an id that was never
    // registered, which would hide the real reason for a mismatch.
    EXPECT_TRUE (lookAndFeel.isColourSpecified (GetParam().id));
    EXPECT_EQ (lookAndFeel.findColour (GetParam().id).getARGB(), GetParam().argb);
}

// The lambda replaces the running index in the test names, giving for example
// Table/CustomColour.IsSet/Caret.
INSTANTIATE_TEST_SUITE_P (Table, CustomColour, ::testing::ValuesIn (customColours),
                          [] (const auto& testParam) { return std::string (testParam.param.name); });

// Three scheme entries change, but the colour ids derived from the scheme are not derived again:
// every id outside the table keeps the dark scheme's value.
TEST (CustomLookAndFeel, ChangesThreeSchemeColoursWithoutRederivingTheIds)
{
    LookAndFeel_V4_Custom custom;
    // The reference for all comparisons below: a stock look-and-feel built from the same dark
    // scheme, so no value has to be written out here.
    juce::LookAndFeel_V4 dark (juce::LookAndFeel_V4::getDarkColourScheme());
    using Scheme = juce::LookAndFeel_V4::ColourScheme;

    const auto& scheme = custom.getCurrentColourScheme();
    EXPECT_EQ (scheme.getUIColour (Scheme::windowBackground).getARGB(), 0xff2a2a29u);
    EXPECT_EQ (scheme.getUIColour (Scheme::widgetBackground).getARGB(), 0xff2a2a29u);
    EXPECT_EQ (scheme.getUIColour (Scheme::outline).getARGB(), 0xff2a2a29u);
    for (auto other : { Scheme::menuBackground, Scheme::defaultText, Scheme::defaultFill, Scheme::highlightedFill })
        EXPECT_EQ (scheme.getUIColour (other), dark.getCurrentColourScheme().getUIColour (other));

    // The ids come from different unnamed enums; the casts give the list one element type, without
    // which the loop would not compile. None of these ids may also appear in customColours, since
    // those differ from the dark scheme by intent.
    for (int id : { (int) juce::AlertWindow::backgroundColourId, (int) juce::DocumentWindow::textColourId,
                    (int) juce::Slider::trackColourId, (int) juce::Slider::backgroundColourId,
                    (int) juce::ToggleButton::textColourId, (int) juce::ToggleButton::tickColourId,
                    (int) juce::ScrollBar::thumbColourId, (int) juce::TooltipWindow::backgroundColourId,
                    (int) juce::TooltipWindow::textColourId, (int) juce::Label::backgroundColourId,
                    (int) juce::TextEditor::highlightedTextColourId })
    {
        // Without a registered colour in the stock class there is nothing to compare with, so such
        // an id is passed over.
        if (! dark.isColourSpecified (id))
            continue;
        // Hex output shows the id in the form in which JUCE's headers define it.
        EXPECT_EQ (custom.findColour (id), dark.findColour (id)) << std::hex << id;
    }
}

TEST (CustomLookAndFeel, PopupMenuWindowsFadeInOver200Milliseconds)
{
    LookAndFeel_V4_Custom lookAndFeel;
    juce::Component window;
    window.setSize (100, 100);
    lookAndFeel.preparePopupMenuWindow (window);
    EXPECT_TRUE (window.isVisible());
    // Read before any message is pumped: the window must already be invisible when it is first
    // shown, or it would flash at full strength before fading.
    EXPECT_FLOAT_EQ (window.getAlpha(), 0.0f);

    // 80 ms is well short of the 200 ms fade, so a window that jumps straight to full alpha is
    // caught while a slow machine still has some margin.
    pumpMessages (80);
    EXPECT_LT (window.getAlpha(), 1.0f);
    // Exact comparison works because a Component stores its alpha in 8 bits, so a finished fade
    // reads back as exactly 1. The limit is far longer than the fade to allow for a busy machine.
    EXPECT_TRUE (pumpUntil ([&] { return window.getAlpha() == 1.0f; }, 1000));
}

TEST (CustomLookAndFeel, ComboBoxesGetTheirFontAndMenuOptions)
{
    LookAndFeel_V4_Custom lookAndFeel;
    // One width below the expected menu minimum of 269 and one above it. Both must give 269, which
    // shows that the minimum does not follow the box; likewise the heights 12 and 60 must not
    // influence the font height of 18 or the item height of 25.
    for (int boxWidth : { 40, 400 })
    {
        juce::ComboBox box;
        box.setSize (boxWidth, 12);
        juce::Label label;
        label.setSize (boxWidth, 60);

        const auto font = lookAndFeel.getComboBoxFont (box);
        EXPECT_FLOAT_EQ (font.getHeight(), 18.0f);
        EXPECT_EQ (font.getTypefaceStyle(), "Regular");
        EXPECT_FALSE (font.isBold());
        EXPECT_FALSE (font.isItalic());

        const auto options = lookAndFeel.getOptionsForComboBoxPopupMenu (box, label);
        EXPECT_EQ (options.getTargetComponent(), &box);
        EXPECT_EQ (options.getMinimumWidth(), 269);
        EXPECT_EQ (options.getStandardItemHeight(), 25);
        // 0 stands for no particular item; the box is empty and has nothing selected.
        EXPECT_EQ (options.getItemThatMustBeVisible(), 0);
        // Compared with a default-constructed Options rather than a number, so the expectation
        // follows JUCE's own default.
        EXPECT_EQ (options.getMaximumNumColumns(), juce::PopupMenu::Options().getMaximumNumColumns());
    }
}

// A call-out box has no border, an opaque fill and outline in the scheme grey, and a shadow
// blurred once into the box's cache.
TEST (CustomLookAndFeel, CallOutBoxesAreOpaqueGreyOverACachedShadow)
{
    LookAndFeel_V4_Custom lookAndFeel;
    juce::Component parent, content;
    parent.setSize (300, 300);
    content.setSize (100, 60);
    // The box keeps a reference to its content and becomes a child of the parent, so both are
    // declared first and outlive it.
    juce::CallOutBox box (content, { 140, 10, 20, 20 }, &parent);
    box.setLookAndFeel (&lookAndFeel);
    EXPECT_EQ (lookAndFeel.getCallOutBoxBorderSize (box), 0);

    juce::Path outline;
    // Inset by 20 pixels on each side, which leaves room inside the canvas for the shadow around
    // the shape.
    outline.addRoundedRectangle (juce::Rectangle<float> (20.0f, 20.0f, (float) box.getWidth() - 40.0f, (float) box.getHeight() - 40.0f), 5.0f);
    // Starts as a null image: the first drawing call has to create it.
    juce::Image cache;
    juce::Image canvas (juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
    {
        // The Graphics object is gone before the pixels are read, so any drawing it still held
        // back has reached the canvas.
        juce::Graphics g (canvas);
        lookAndFeel.drawCallOutBoxBackground (box, g, outline, cache);
    }
    ASSERT_TRUE (cache.isValid());
    // The cached shadow covers the whole box, not just the outline, so it can be drawn at the
    // origin.
    EXPECT_EQ (cache.getBounds(), box.getLocalBounds());

    const auto centre = outline.getBounds().getCentre().toInt();
    EXPECT_EQ (canvas.getPixelAt (centre.x, centre.y).getARGB(), 0xff2a2a29u);
    EXPECT_EQ (canvas.getPixelAt (centre.x, 20).getARGB(), 0xff2a2a29u); // the outline, opaque
    // Four pixels below the shape, where neither fill nor outline reaches. The canvas began fully
    // transparent, so the alpha found here comes from the shadow alone: present, but fainter than
    // 0xcc, which is 204 of 255.
    const auto shadow = canvas.getPixelAt (centre.x, (int) outline.getBounds().getBottom() + 4);
    EXPECT_GT (shadow.getAlpha(), 0);
    EXPECT_LT (shadow.getAlpha(), 0xcc);

    // The address outlives the temporary BitmapData because the image owns the memory. If the
    // second call put a new image into the cache, the address would differ.
    const auto* cachedPixels = juce::Image::BitmapData (cache, juce::Image::BitmapData::readOnly).data;
    {
        juce::Graphics g (canvas);
        lookAndFeel.drawCallOutBoxBackground (box, g, outline, cache);
    }
    EXPECT_EQ (juce::Image::BitmapData (cache, juce::Image::BitmapData::readOnly).data, cachedPixels);
    // JUCE requires that no component still uses a look-and-feel when that is destroyed, so the
    // box lets go of it first.
    box.setLookAndFeel (nullptr);
}
