// The input-gain bar on its own: layout, drawing, colours and the centred in-place editor.

#include "BarWithLAF.h"
#include "CenteredTextEditor.h"
#include "EditorTestSupport.h"

using namespace editortest;

namespace
{
// A bar set up as the window sets up its input bar, at a given size.
std::unique_ptr<BarWithLAF> makeBar (int width, int height, juce::Slider::TextEntryBoxPosition textBox = juce::Slider::TextBoxBelow)
{
    auto bar = std::make_unique<BarWithLAF>();
    bar->setRange (0.0, 10.0, 0.0);
    bar->setSliderStyle (juce::Slider::LinearBar);
    bar->setTextBoxStyle (textBox, false, 80, 20);
    bar->setBounds (0, 0, width, height);
    return bar;
}

juce::Label* valueLabelOf (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

struct LayoutCase
{
    int width, height;
    juce::Slider::TextEntryBoxPosition textBox;
    juce::Rectangle<int> sliderArea, textArea;
};

class BarLayout : public ::testing::TestWithParam<LayoutCase>
{
};

juce::uint32 argbAt (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getARGB(); }
} // namespace

// The slider area is the bar inset by one pixel; the value label covers the whole bar whatever
// text-box size was asked for, or is absent without a text box.
TEST_P (BarLayout, InsetsTheSliderAndCoversTheBarWithTheLabel)
{
    const auto& c = GetParam();
    auto bar = makeBar (c.width, c.height, c.textBox);
    const auto layout = bar->getLookAndFeel().getSliderLayout (*bar);
    EXPECT_EQ (layout.sliderBounds, c.sliderArea);
    EXPECT_EQ (layout.textBoxBounds, c.textArea);

    auto* label = valueLabelOf (*bar);
    if (c.textBox == juce::Slider::NoTextBox)
        EXPECT_EQ (label, nullptr);
    else
    {
        ASSERT_NE (label, nullptr);
        EXPECT_EQ (label->getBounds(), c.textArea);
    }
}

INSTANTIATE_TEST_SUITE_P (Sizes, BarLayout,
                          ::testing::Values (LayoutCase { 136, 18, juce::Slider::TextBoxBelow, { 1, 1, 134, 16 }, { 0, 0, 136, 18 } },
                                             LayoutCase { 136, 18, juce::Slider::TextBoxLeft, { 1, 1, 134, 16 }, { 0, 0, 136, 18 } },
                                             LayoutCase { 136, 18, juce::Slider::NoTextBox, { 1, 1, 134, 16 }, {} },
                                             LayoutCase { 1, 1, juce::Slider::TextBoxBelow, { 1, 1, 0, 0 }, { 0, 0, 1, 1 } }));

// The fill grows from the left edge of the slider area to the value's position, over the
// background that covers the whole bar.
TEST (Bar, FillsFromTheLeftUpToTheValue)
{
    auto bar = makeBar (136, 18, juce::Slider::NoTextBox);
    // Without a value label the framework outlines the bar in the text-box outline colour.
    bar->setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    const juce::uint32 background = 0xff111011, thumb = 0xff373535;

    bar->setValue (0.0);
    auto shown = snapshotOf (*bar);
    EXPECT_EQ (argbAt (shown, 1, 1), background);
    EXPECT_EQ (argbAt (shown, 134, 16), background);

    bar->setValue (10.0);
    shown = snapshotOf (*bar);
    EXPECT_EQ (argbAt (shown, 0, 0), background);
    EXPECT_EQ (argbAt (shown, 1, 1), thumb);
    EXPECT_EQ (argbAt (shown, 134, 16), thumb);
    EXPECT_EQ (argbAt (shown, 135, 17), background);

    bar->setValue (5.0); // position 1 + 134 / 2 = 68
    shown = snapshotOf (*bar);
    EXPECT_EQ (argbAt (shown, 67, 8), thumb);
    EXPECT_EQ (argbAt (shown, 68, 8), background);
}

TEST (Bar, GivesItselfAndItsValueLabelTheirColours)
{
    auto bar = makeBar (136, 18);
    EXPECT_EQ (bar->findColour (juce::Slider::thumbColourId).getARGB(), 0xff373535u);
    EXPECT_EQ (bar->findColour (juce::Slider::backgroundColourId).getARGB(), 0xff111011u);
    EXPECT_EQ (bar->findColour (juce::Slider::textBoxTextColourId).getARGB(), 0xff8c8b94u);
    EXPECT_EQ (bar->findColour (juce::Slider::textBoxOutlineColourId).getARGB(), 0xa0444246u);

    auto* label = valueLabelOf (*bar);
    ASSERT_NE (label, nullptr);
    EXPECT_NE (dynamic_cast<BarLookAndFeelBase::SliderLabelComp*> (label), nullptr);
    EXPECT_EQ (label->getJustificationType(), juce::Justification::centred);
    EXPECT_EQ (label->findColour (juce::Label::textColourId).getARGB(), 0xff8c8b94u);
    EXPECT_EQ (label->findColour (juce::Label::outlineColourId).getARGB(), 0xa0444246u);
    EXPECT_EQ (label->findColour (juce::TextEditor::outlineColourId).getARGB(), 0x00000000u);
    EXPECT_EQ (label->findColour (juce::TextEditor::highlightColourId).getARGB(), 0xff433c37u);
    EXPECT_EQ (label->findColour (juce::TextEditor::highlightedTextColourId).getARGB(), 0xffffffffu);
    EXPECT_EQ (label->findColour (juce::CaretComponent::caretColourId).getARGB(), 0xffffffffu);

    // Colours set on the slider later reach the label, which is made again when they change.
    bar->setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xffa5a4a4));
    label = valueLabelOf (*bar);
    ASSERT_NE (label, nullptr);
    EXPECT_EQ (label->findColour (juce::Label::textColourId).getARGB(), 0xffa5a4a4u);
}

TEST (Bar, EditsItsValueInACentredFieldWithoutOutlineOrMenu)
{
    juce::Component window;
    window.setSize (136, 18);
    auto bar = makeBar (136, 18);
    window.addAndMakeVisible (*bar);
    bar->setValue (3.3);
    ScreenMouse onScreen (window); // the field stays open only while it has the keyboard focus

    auto* label = valueLabelOf (*bar);
    ASSERT_NE (label, nullptr);
    label->showEditor();
    auto* field = dynamic_cast<CenteredTextEditor*> (label->getCurrentTextEditor());
    ASSERT_NE (field, nullptr);
    pumpMessages (30);

    EXPECT_EQ (field->editorOffset, juce::Point<int> (0, 0));
    EXPECT_EQ (field->findColour (juce::TextEditor::outlineColourId).getARGB(), 0x00000000u);
    EXPECT_EQ (field->findColour (juce::TextEditor::highlightColourId).getARGB(), 0xff433c37u);
    EXPECT_EQ (field->findColour (juce::TextEditor::highlightedTextColourId).getARGB(), 0xffffffffu);
    EXPECT_EQ (field->findColour (juce::CaretComponent::caretColourId).getARGB(), 0xffffffffu);

    // Translucent dark background, no outline; painting it also switches the menu off.
    field->setPopupMenuEnabled (true);
    const auto shown = snapshotOf (*field);
    EXPECT_FALSE (field->isPopupMenuEnabled());
    const auto corner = shown.getPixelAt (0, 0);
    EXPECT_EQ (corner.getAlpha(), 0x88);
    EXPECT_NEAR (corner.getRed(), 0x11, 1);
    EXPECT_NEAR (corner.getGreen(), 0x10, 1);
    EXPECT_NEAR (corner.getBlue(), 0x11, 1);

    // Exactly as large as its text, centred on the label, aligned with its top.
    EXPECT_EQ (field->getWidth(), field->getTextWidth());
    EXPECT_EQ (field->getHeight(), field->getTextHeight());
    EXPECT_EQ (field->getY(), 0);
    EXPECT_EQ (field->getX(), 136 / 2 - field->getWidth() / 2);
    label->hideEditor (true);
}

// Typing widens the field by as much to the left as to the right; deleting narrows it again.
// The label keeps its editor open only while it has the keyboard focus, so the bar is shown in
// a window of its own.
TEST (Bar, TextFieldGrowsAndShrinksSymmetricallyAsTextIsTyped)
{
    juce::Component window;
    window.setSize (136, 18);
    auto bar = makeBar (136, 18);
    window.addAndMakeVisible (*bar);
    bar->setValue (3.3);
    ScreenMouse onScreen (window);

    auto* label = valueLabelOf (*bar);
    ASSERT_NE (label, nullptr);
    label->showEditor();
    juce::Component::SafePointer<juce::TextEditor> field (label->getCurrentTextEditor());
    ASSERT_NE (field, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return field != nullptr && field->hasKeyboardFocus (false); }));
    field->setText ("3.3");
    ASSERT_TRUE (pumpUntil ([&] { return field != nullptr && field->getWidth() == field->getTextWidth(); }));
    const auto before = field->getBounds();

    field->moveCaretToEnd();
    field->insertTextAtCaret ("12345");
    ASSERT_TRUE (pumpUntil ([&] { return field != nullptr && field->getWidth() > before.getWidth(); }));
    const auto wider = field->getBounds();
    const int grownLeft = before.getX() - wider.getX();
    const int grownRight = wider.getRight() - before.getRight();
    EXPECT_GT (grownLeft, 0);
    EXPECT_LE (std::abs (grownLeft - grownRight), 1);
    EXPECT_EQ (wider.getWidth(), field->getTextWidth());
    EXPECT_EQ (wider.getCentreX(), 68);

    for (int i = 0; i < 5; ++i)
        field->keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey));
    ASSERT_TRUE (pumpUntil ([&] { return field != nullptr && field->getWidth() == before.getWidth(); }));
    EXPECT_EQ (field->getBounds(), before);
    EXPECT_EQ (field->getText(), "3.3");

    label->hideEditor (true);
}
