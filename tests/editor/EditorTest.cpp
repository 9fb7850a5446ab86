// The editor window on a real processor: what it shows, how its controls move the parameters
// and follow them, and how it comes and goes.

#include "BarWithLAF.h"
#include "Editor.h"
#include "EditorTestSupport.h"
#include "LookAndFeel_V4_Custom.h"

#include <thread>

using namespace editortest;
namespace Layout = EditorLayout;

namespace
{
// Expected pictures are built from the embedded artwork itself, so the tests compare the window
// with its source pictures and not with a second rendering by the editor.
juce::Image background() { return toArgb (decodePicture (BinaryData::background_png, BinaryData::background_pngSize)); }

// Frames count from 0. The frame height has to equal the height of the control's box, or the cut
// picture would not line up with the crop it is compared with.
juce::Image stripFrame (const char* data, int size, int frame, int frameHeight)
{
    return frameOf (decodePicture (data, size), frame, frameHeight);
}

// For the lamp, frame 0 is dark and frame 1 lit; for the footswitch, frame 0 is at rest and frame
// 1 held down; for the two switches, frame 1 is the on state. The heights 26, 286 and 23 are those
// of the controls' bounds in the placement test.
juce::Image lampFrame (int frame) { return stripFrame (BinaryData::check_lamp_png, BinaryData::check_lamp_pngSize, frame, 26); }
juce::Image footswitchFrame (int frame) { return stripFrame (BinaryData::footswitch_png, BinaryData::footswitch_pngSize, frame, 286); }
juce::Image stereoFrame (int frame) { return stripFrame (BinaryData::stereo_switch_png, BinaryData::stereo_switch_pngSize, frame, 23); }
juce::Image qualityFrame (int frame) { return stripFrame (BinaryData::quality_switch_png, BinaryData::quality_switch_pngSize, frame, 23); }

// The strip index runs from 0 to 5 in the order level, gain, high, low, middle, mid frequency. It
// is not range-checked, and ShowsTheCurrentParameterValues relies on this order when it pairs
// strips with knobs.
juce::Image knobFrame (int strip, int frame)
{
    const std::pair<const char*, int> strips[] = {
        { BinaryData::knob_0_png, BinaryData::knob_0_pngSize }, { BinaryData::knob_1_png, BinaryData::knob_1_pngSize },
        { BinaryData::knob_2_png, BinaryData::knob_2_pngSize }, { BinaryData::knob_3_png, BinaryData::knob_3_pngSize },
        { BinaryData::knob_4_png, BinaryData::knob_4_pngSize }, { BinaryData::knob_5_png, BinaryData::knob_5_pngSize },
    };
    return stripFrame (strips[strip].first, strips[strip].second, frame, 45);
}

// What the window shows at a control's place: the control's frame over the face.
juce::Image faceWith (const juce::Image& frame, Layout::Box at) { return composite (crop (background(), toRect (at)), frame); }

// Renders the whole window and then crops, so the result includes the face under a control and
// anything drawn over it. Each call renders anew, so a check sees the state at that moment.
juce::Image shownAt (juce::Component& editor, Layout::Box at) { return crop (snapshotOf (editor), toRect (at)); }

// Looks at direct children only and returns null when the slider has no text box. A slider makes
// its label again when its colours change, so a pointer from here should not be kept across such a
// change.
juce::Label* valueLabelOf (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

// The framework supplies a look-and-feel of its own when no default is set, so the default always
// exists and only its type tells whether the editor's is installed.
bool customLookAndFeelIsDefault() { return dynamic_cast<LookAndFeel_V4_Custom*> (&juce::LookAndFeel::getDefaultLookAndFeel()) != nullptr; }

// Types text into the bar's value field as a user would: the field opens with the old text
// selected, the typing replaces it, Return commits it. The window must be on screen: the label
// keeps its field open only while it has the keyboard focus.
void typeIntoBar (juce::Slider& bar, const juce::String& text)
{
    // A failed ASSERT leaves only this helper, not the calling test, and such assertions compile
    // only in functions that return void.
    auto* label = valueLabelOf (bar);
    ASSERT_NE (label, nullptr);
    label->showEditor();
    auto* field = label->getCurrentTextEditor();
    ASSERT_NE (field, nullptr);
    field->selectAll();
    field->insertTextAtCaret (text);
    field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)); // delivered to the label asynchronously
    // Callers read the parameter as soon as this returns, so it waits until the field has closed,
    // which is the sign that Return has been handled.
    EXPECT_TRUE (pumpUntil ([label] { return label->getCurrentTextEditor() == nullptr; }));
}

// Gives each test a new processor with its parameters at their defaults. The editor is not opened
// here, because some tests must set parameters first; a test calls open() when it is ready.
class EditorOnProcessor : public ::testing::Test
{
protected:
    // The processor hands over a raw pointer that this fixture then owns. It returns the active
    // editor if there is one, so close() has to come before a second open().
    void open() { editor.reset (processor.createEditorIfNeeded()); ASSERT_NE (editor, nullptr); }
    void close() { closeEditor (processor, editor); }
    // Runs after every test, including those that have closed the editor themselves, so closing
    // must also work when there is no editor.
    void TearDown() override { close(); }

    // Throws where the other helpers assert, because a function that returns a reference cannot
    // use a fatal assertion; the test framework reports the exception as a failure of the running
    // test.
    template <typename ControlType>
    ControlType& control (Layout::Box at)
    {
        auto* c = controlAt<ControlType> (*editor, at);
        if (c == nullptr)
            throw std::runtime_error ("no such control");
        return *c;
    }

    // Declared before the editor so that it is destroyed after it: members go in reverse order,
    // and the editor must not outlive its processor.
    Processor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

// One set of parameter values and the knob frames they must produce. Knob values run from 0 to 10
// and frames from 0 to 64.
struct FaceCase
{
    bool on, x4, stereo;
    float level, gain, high, low, middle, midFreq;
    int levelFrame, gainFrame, highFrame, lowFrame, middleFrame, midFreqFrame;
};

// Uses WithParamInterface and not TestWithParam, since the fixture already derives from Test and a
// second Test base would be ambiguous.
class FreshEditor : public EditorOnProcessor, public ::testing::WithParamInterface<FaceCase>
{
};
} // namespace

// Bounds are given as x, y, width and height. The footswitch, for example, covers x 66 to 306 and
// ends at 190 + 286 = 476, the bottom edge of the window.
TEST_F (EditorOnProcessor, PlacesItsControlsInOrderOnAFixedWindow)
{
    open();
    EXPECT_EQ (editor->getWidth(), 370);
    EXPECT_EQ (editor->getHeight(), 476);
    EXPECT_FALSE (editor->isResizable());

    struct Expected
    {
        juce::Rectangle<int> bounds;
        std::function<bool (juce::Component*)> isRightKind;
    };
    // The argument is a typed null pointer that only carries the class to test for; it is never
    // dereferenced. The lambda returned remembers that class and does the cast on a real child.
    const auto kind = [] (auto* prototype)
    {
        using T = std::remove_pointer_t<decltype (prototype)>;
        return [] (juce::Component* c) { return dynamic_cast<T*> (c) != nullptr; };
    };
    const Expected controls[] = {
        { { 66, 190, 241, 286 }, kind ((ToggleClick_frames*) nullptr) },
        { { 60, 17, 31, 23 }, kind ((Toggle_frames*) nullptr) },
        { { 120, 62, 43, 45 }, kind ((Knob_frames*) nullptr) },
        { { 212, 62, 43, 45 }, kind ((Knob_frames*) nullptr) },
        { { 95, 122, 43, 45 }, kind ((Knob_frames*) nullptr) },
        { { 143, 122, 43, 45 }, kind ((Knob_frames*) nullptr) },
        { { 190, 122, 43, 45 }, kind ((Knob_frames*) nullptr) },
        { { 238, 122, 43, 45 }, kind ((Knob_frames*) nullptr) },
        { { 120, 20, 136, 18 }, kind ((BarWithLAF*) nullptr) },
        { { 270, 17, 47, 23 }, kind ((Toggle_frames*) nullptr) },
        { { 172, 77, 30, 26 }, kind ((Toggle_frames*) nullptr) },
    };

    // The tooltip window comes first; the controls follow in member order, later ones on top.
    std::vector<juce::Component*> children;
    for (auto* child : editor->getChildren())
        if (dynamic_cast<juce::TooltipWindow*> (child) == nullptr)
            children.push_back (child);
    // Must be fatal: the loop below uses the child index for the table too, and extra children
    // would read past its end.
    ASSERT_EQ (children.size(), std::size (controls));
    for (size_t i = 0; i < children.size(); ++i)
    {
        EXPECT_EQ (children[i]->getBounds(), controls[i].bounds) << "control " << i;
        EXPECT_TRUE (controls[i].isRightKind (children[i])) << "control " << i;
        EXPECT_TRUE (children[i]->isVisible());
        EXPECT_TRUE (children[i]->getName().isEmpty());
    }
    // Being disabled is what keeps mouse clicks from toggling the lamp; ClickingTheLampDoesNothing
    // checks the effect of it.
    EXPECT_FALSE (control<Toggle_frames> (Layout::checkLamp).isEnabled());
}

// A fresh editor shows the parameters as they are: the lamp lit when the effect is on, the
// switches on their second frame for X4 and Stereo, every knob on the frame of its value.
TEST_P (FreshEditor, ShowsTheCurrentParameterValues)
{
    // All values are set before the window exists, so the controls have to read them while being
    // built and cannot rely on a later change notification.
    const auto& c = GetParam();
    setParameter (processor, "qv_on", c.on ? 1.0f : 0.0f);
    setParameter (processor, "ovrsampling_type", c.x4 ? 1.0f : 0.0f);
    setParameter (processor, "stereo_proc", c.stereo ? 1.0f : 0.0f);
    setParameter (processor, "qv_out", c.level);
    setParameter (processor, "qv_gain", c.gain);
    setParameter (processor, "qv_high", c.high);
    setParameter (processor, "qv_low", c.low);
    setParameter (processor, "qv_middle", c.middle);
    setParameter (processor, "qv_midfreq", c.midFreq);
    open();

    EXPECT_EQ (control<Toggle_frames> (Layout::checkLamp).getToggleState(), c.on);
    EXPECT_EQ (control<Toggle_frames> (Layout::qualitySwitch).getToggleState(), c.x4);
    EXPECT_EQ (control<Toggle_frames> (Layout::stereoSwitch).getToggleState(), c.stereo);

    // Lamp, footswitch and knobs must match their pictures exactly, while the two switches may
    // differ by one step.
    EXPECT_EQ (maxDifference (shownAt (*editor, Layout::checkLamp), faceWith (lampFrame (c.on ? 1 : 0), Layout::checkLamp)), 0);
    EXPECT_LE (maxDifference (shownAt (*editor, Layout::qualitySwitch), faceWith (qualityFrame (c.x4 ? 1 : 0), Layout::qualitySwitch)), 1);
    EXPECT_LE (maxDifference (shownAt (*editor, Layout::stereoSwitch), faceWith (stereoFrame (c.stereo ? 1 : 0), Layout::stereoSwitch)), 1);
    EXPECT_EQ (maxDifference (shownAt (*editor, Layout::footswitch), faceWith (footswitchFrame (0), Layout::footswitch)), 0);

    // The position in this table is also the strip number passed to knobFrame, so the rows must
    // stay in strip order.
    const std::pair<Layout::Box, int> knobs[] = {
        { Layout::levelKnob, c.levelFrame }, { Layout::distKnob, c.gainFrame }, { Layout::highKnob, c.highFrame },
        { Layout::lowKnob, c.lowFrame }, { Layout::middleKnob, c.middleFrame }, { Layout::midFreqKnob, c.midFreqFrame },
    };
    for (int strip = 0; strip < 6; ++strip)
        EXPECT_EQ (maxDifference (shownAt (*editor, knobs[strip].first), knobFrame (strip, knobs[strip].second)), 0) << "knob strip " << strip;
}

// The frames fit the value times 6.4, cut to a whole number: 0.1 gives 0.64 and frame 0, where
// rounding would give 1; 9.9 gives 63.36 and frame 63; 7.5 gives 48. The cases set the two
// switches to opposite states, so a mix-up between them would show.
INSTANTIATE_TEST_SUITE_P (Values, FreshEditor,
                          ::testing::Values (FaceCase { true, true, false, 0.1f, 0.2f, 9.9f, 10.0f, 2.5f, 0.0f, 0, 1, 63, 64, 16, 0 },
                                             FaceCase { false, false, true, 10.0f, 9.9f, 0.2f, 0.1f, 5.0f, 7.5f, 64, 63, 1, 0, 32, 48 }));

// The areas are chosen to touch no control: the first ends at y 16, just above the top row at 17;
// the second fills the gap between the lower knobs, which end at y 166, and the footswitch at 190;
// the next two lie on either side of the footswitch.
TEST_F (EditorOnProcessor, PaintsTheFaceUnderItsControls)
{
    open();
    const auto shown = snapshotOf (*editor);
    const auto face = background();
    for (auto area : { juce::Rectangle<int> (0, 0, 370, 17), juce::Rectangle<int> (0, 168, 370, 22),
                       juce::Rectangle<int> (0, 190, 66, 286), juce::Rectangle<int> (307, 190, 63, 286),
                       juce::Rectangle<int> (0, 62, 120, 60) })
        EXPECT_EQ (maxDifference (crop (shown, area), crop (face, area)), 0) << area.toString();
}

// One completed click on the footswitch inverts the lamp, whose attachment writes qv_on once.
TEST_F (EditorOnProcessor, FootswitchClickTogglesTheEffectExactlyOnce)
{
    open();
    ScreenMouse mouse (*editor);
    // Inside the footswitch, whose bounds are 66, 190, 241, 286, and close to its centre.
    const juce::Point<int> onFootswitch { 186, 330 };

    // Covers both directions in one window, so the second round also shows that the first left the
    // controls usable.
    for (float start : { 1.0f, 0.0f })
    {
        SCOPED_TRACE (start);
        setParameter (processor, "qv_on", start);
        pumpMessages (20);
        // Made after the starting value has been set and the messages pumped, so the set-up's own
        // change is not counted.
        ChangeCounter changes (parameter (processor, "qv_on"));

        mouse.hover (onFootswitch);
        mouse.press (onFootswitch);
        // Pressing alone must leave the parameter untouched; the click counts only on release.
        EXPECT_EQ (changes.count(), 0);
        EXPECT_EQ (valueOf (processor, "qv_on"), start);
        // Compared without the face beneath it, which works only because the held-down frame
        // covers its whole box; a see-through pixel would let the face show and differ.
        EXPECT_EQ (maxDifference (shownAt (*editor, Layout::footswitch), footswitchFrame (1)), 0);

        mouse.release (onFootswitch);
        pumpMessages (20);
        // Exactly one change also means that the notification coming back from the parameter does
        // not make the lamp write it again.
        EXPECT_EQ (changes.count(), 1);
        EXPECT_EQ (valueOf (processor, "qv_on"), 1.0f - start);
        EXPECT_EQ (control<Toggle_frames> (Layout::checkLamp).getToggleState(), start == 0.0f);
        EXPECT_EQ (maxDifference (shownAt (*editor, Layout::footswitch), faceWith (footswitchFrame (0), Layout::footswitch)), 0);
        EXPECT_EQ (maxDifference (shownAt (*editor, Layout::checkLamp), faceWith (lampFrame (start == 0.0f ? 1 : 0), Layout::checkLamp)), 0);
    }
}

TEST_F (EditorOnProcessor, FootswitchPressDraggedOffChangesNothing)
{
    open();
    ScreenMouse mouse (*editor);
    ChangeCounter changes (parameter (processor, "qv_on"));

    // The press starts on the footswitch, then leaves it at x 30, left of its edge at 66, and ends
    // above it as well. A release outside the button is no click.
    mouse.hover ({ 186, 330 });
    mouse.press ({ 186, 330 });
    mouse.drag ({ 30, 330 });
    mouse.drag ({ 20, 100 });
    mouse.release ({ 20, 100 });
    pumpMessages (20);

    EXPECT_EQ (changes.count(), 0);
    // The effect is on by default in a new processor, so an unchanged value is 1.
    EXPECT_EQ (valueOf (processor, "qv_on"), 1.0f);
    EXPECT_TRUE (control<Toggle_frames> (Layout::checkLamp).getToggleState());
    EXPECT_FALSE (control<ToggleClick_frames> (Layout::footswitch).getToggleState());
    EXPECT_EQ (maxDifference (shownAt (*editor, Layout::footswitch), faceWith (footswitchFrame (0), Layout::footswitch)), 0);
}

// A click gives the footswitch the keyboard focus; Return then clicks it again, and the
// accessibility press and toggle actions click it too. Each click switches the effect once, and
// the footswitch shows its rest frame afterwards, as after a mouse click.
TEST_F (EditorOnProcessor, FootswitchKeyAndAccessibilityClicksLeaveItsRestFrame)
{
    open();
    ScreenMouse mouse (*editor);
    auto& footswitch = control<ToggleClick_frames> (Layout::footswitch);
    const auto restFrame = [&] { return maxDifference (shownAt (*editor, Layout::footswitch), faceWith (footswitchFrame (0), Layout::footswitch)); };

    mouse.click ({ 186, 330 });
    // The effect starts on, so the first click brings it to 0. The running expectation below
    // starts from that value, hence the fatal check.
    ASSERT_EQ (valueOf (processor, "qv_on"), 0.0f);
    ASSERT_TRUE (footswitch.hasKeyboardFocus (false));
    EXPECT_EQ (restFrame(), 0);

    ChangeCounter changes (parameter (processor, "qv_on"));
    auto* peer = editor->getPeer();
    // A component has a peer only while its window is on screen. Sending the key through the peer
    // lets it travel to the focused component as a real key press would.
    ASSERT_NE (peer, nullptr);
    float expected = 0.0f;
    for (int press = 1; press <= 3; ++press)
    {
        SCOPED_TRACE (testing::Message() << "Return number " << press);
        ASSERT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey)));
        expected = 1.0f - expected;
        // The click made by a key is not finished when handleKeyPress returns, so the result is
        // polled for.
        ASSERT_TRUE (pumpUntil ([&] { return valueOf (processor, "qv_on") == expected; }));
        pumpMessages (150); // the framework's click flash runs out
        // The counter was made after the mouse click, so it equals the number of Return presses; a
        // key press that clicked twice would show here even if the value came out right.
        EXPECT_EQ (changes.count(), press);
        EXPECT_EQ (control<Toggle_frames> (Layout::checkLamp).getToggleState(), expected == 1.0f);
        EXPECT_FALSE (footswitch.getToggleState());
        EXPECT_EQ (restFrame(), 0);
    }

    auto* handler = footswitch.getAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    for (const auto action : { juce::AccessibilityActionType::press, juce::AccessibilityActionType::toggle })
    {
        SCOPED_TRACE (action == juce::AccessibilityActionType::press ? "accessibility press" : "accessibility toggle");
        // An action the handler does not offer is skipped before the expectation is flipped, which
        // keeps it in step with the parameter.
        if (! handler->getActions().contains (action))
            continue;
        ASSERT_TRUE (handler->getActions().invoke (action));
        expected = 1.0f - expected;
        ASSERT_TRUE (pumpUntil ([&] { return valueOf (processor, "qv_on") == expected; }));
        pumpMessages (150);
        EXPECT_FALSE (footswitch.getToggleState());
        EXPECT_EQ (restFrame(), 0);
    }

    // The mouse still works as before: pressed frame while held, one switch per click.
    mouse.hover ({ 186, 330 });
    mouse.press ({ 186, 330 });
    EXPECT_EQ (maxDifference (shownAt (*editor, Layout::footswitch), footswitchFrame (1)), 0);
    mouse.release ({ 186, 330 });
    pumpMessages (20);
    // The expectation still holds the value from before this mouse click, so the click must have
    // produced its opposite.
    EXPECT_EQ (valueOf (processor, "qv_on"), 1.0f - expected);
    EXPECT_EQ (restFrame(), 0);
}

TEST_F (EditorOnProcessor, ClickingTheLampDoesNothing)
{
    open();
    ScreenMouse mouse (*editor);
    ChangeCounter changes (parameter (processor, "qv_on"));
    // The centre of the lamp, whose bounds are 172, 77, 30, 26.
    mouse.click ({ 187, 90 });
    EXPECT_EQ (changes.count(), 0);
    EXPECT_TRUE (control<Toggle_frames> (Layout::checkLamp).getToggleState());
}

// Automation from the host's own thread reaches the lamp through the message thread; the
// footswitch then inverts the lamp's new state.
TEST_F (EditorOnProcessor, HostAutomationOfTheEffectSwitchFlipsTheLamp)
{
    open();
    auto& lamp = control<Toggle_frames> (Layout::checkLamp);
    ASSERT_TRUE (lamp.getToggleState());

    // Once the thread is joined the parameter has its new value, but the lamp follows only when
    // the message loop runs, hence the wait below.
    std::thread host ([this] { setParameter (processor, "qv_on", 0.0f); });
    host.join();
    ASSERT_TRUE (pumpUntil ([&] { return ! lamp.getToggleState(); }));
    EXPECT_EQ (maxDifference (shownAt (*editor, Layout::checkLamp), faceWith (lampFrame (0), Layout::checkLamp)), 0);
    EXPECT_FALSE (control<ToggleClick_frames> (Layout::footswitch).getToggleState());

    ScreenMouse mouse (*editor);
    mouse.click ({ 186, 330 });
    // The lamp went dark with the automation, so inverting it gives 1. Had the footswitch worked
    // from the earlier lit state, it would have written 0.
    EXPECT_EQ (valueOf (processor, "qv_on"), 1.0f);
    EXPECT_TRUE (lamp.getToggleState());
}

TEST_F (EditorOnProcessor, SwitchesAndKnobsFollowAutomation)
{
    open();
    std::thread host ([this]
    {
        setParameter (processor, "stereo_proc", 1.0f);
        setParameter (processor, "ovrsampling_type", 1.0f);
        setParameter (processor, "qv_midfreq", 2.5f);
    });
    host.join();
    // Waits for the parameter that was set last; the two switches, set before it, must have
    // followed by then. The exact comparison is sound because 2.5 has an exact float value.
    ASSERT_TRUE (pumpUntil ([&] { return control<Knob_frames> (Layout::midFreqKnob).getValue() == 2.5; }));
    EXPECT_TRUE (control<Toggle_frames> (Layout::stereoSwitch).getToggleState());
    EXPECT_TRUE (control<Toggle_frames> (Layout::qualitySwitch).getToggleState());
    // 2.5 times 6.4 is 16, the expected frame of the mid-frequency strip.
    EXPECT_EQ (maxDifference (shownAt (*editor, Layout::midFreqKnob), knobFrame (5, 16)), 0);
}

TEST_F (EditorOnProcessor, SwitchClicksAndKnobDragsMoveTheirParameters)
{
    open();
    ScreenMouse mouse (*editor);

    mouse.click ({ 75, 28 });
    EXPECT_EQ (valueOf (processor, "stereo_proc"), 1.0f);
    mouse.click ({ 293, 28 });
    EXPECT_EQ (valueOf (processor, "ovrsampling_type"), 1.0f);

    const float before = valueOf (processor, "qv_gain");
    // The drag starts at the centre of the gain knob and climbs 50 pixels in steps of 5, ending at
    // y 34, above the knob's top edge at 62; a held drag goes on outside the control. Only the
    // direction is checked, not the amount.
    mouse.hover ({ 233, 84 });
    mouse.press ({ 233, 84 });
    for (int step = 1; step <= 10; ++step)
        mouse.drag ({ 233, 84 - 5 * step });
    mouse.release ({ 233, 34 });
    pumpMessages (20);
    EXPECT_GT (valueOf (processor, "qv_gain"), before);
}

TEST_F (EditorOnProcessor, TypedBarValueSetsTheInputLevel)
{
    open();
    auto& bar = control<BarWithLAF> (Layout::inputGainBar);
    // The parameter is a float, so the slider holds 3.3f widened to double, which is not the
    // double 3.3; comparing with a plain 3.3 would fail.
    EXPECT_DOUBLE_EQ (bar.getValue(), (double) 3.3f);
    ASSERT_NE (valueLabelOf (bar), nullptr);
    EXPECT_EQ (valueLabelOf (bar)->getText(), parameter (processor, "qv_in").getCurrentValueAsText());

    ScreenMouse onScreen (*editor);
    typeIntoBar (bar, "7.5");
    EXPECT_EQ (valueOf (processor, "qv_in"), 7.5f);
    typeIntoBar (bar, "0.4");
    // Unlike 7.5, 0.4 has no exact binary form, so this also checks that text, slider and
    // parameter end on the same float.
    EXPECT_EQ (valueOf (processor, "qv_in"), 0.4f);
}

// Text that is no number, or a number out of range, still leaves the level within 0 to 10.
TEST_F (EditorOnProcessor, BadBarTextKeepsTheInputLevelInRange)
{
    open();
    auto& bar = control<BarWithLAF> (Layout::inputGainBar);
    ScreenMouse onScreen (*editor);
    // A negative expectation means that any level in range will do. The two numbers that are
    // merely out of range have a fixed result: 25 is limited to 10 and -3 to 0.
    const std::pair<const char*, float> cases[] = {
        { "25", 10.0f }, { "-3", 0.0f }, { "1e999", -1.0f }, { "-1e999", -1.0f }, { "abc", -1.0f }, { "", -1.0f },
        { "nan", -1.0f }, { "inf", -1.0f }, { "--4", -1.0f }, { "7,5", -1.0f }, { "0x10", -1.0f },
    };
    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE (text);
        // Each text starts from the middle of the range, so a case that leaves the value alone
        // still passes and none inherits the limit reached by the one before.
        setParameter (processor, "qv_in", 5.0f);
        pumpMessages (10);
        typeIntoBar (bar, text);
        const float level = valueOf (processor, "qv_in");
        EXPECT_TRUE (std::isfinite (level));
        EXPECT_GE (level, 0.0f);
        EXPECT_LE (level, 10.0f);
        EXPECT_GE (bar.getValue(), 0.0);
        EXPECT_LE (bar.getValue(), 10.0);
        if (expected >= 0.0f)
        {
            EXPECT_EQ (level, expected);
        }
    }
}

TEST_F (EditorOnProcessor, ClickOnTheBarValueOpensTheFieldAndTheWheelMovesTheBar)
{
    open();
    auto& bar = control<BarWithLAF> (Layout::inputGainBar);
    auto* label = valueLabelOf (bar);
    ASSERT_NE (label, nullptr);
    ScreenMouse mouse (*editor);

    const float before = valueOf (processor, "qv_in");
    // The point is the centre of the bar. The value label covers the bar, so the wheel has to
    // reach the slider although the mouse is over the label.
    mouse.wheel ({ 188, 29 }, 0.5f);
    EXPECT_NE (valueOf (processor, "qv_in"), before);

    // The click itself must open the field here, which is why typeIntoBar, which opens it by a
    // direct call, is not used.
    mouse.click ({ 188, 29 });
    ASSERT_TRUE (pumpUntil ([&] { return label->getCurrentTextEditor() != nullptr; }));
    auto* field = label->getCurrentTextEditor();
    field->selectAll();
    field->insertTextAtCaret ("9");
    field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)); // delivered to the label asynchronously
    EXPECT_TRUE (pumpUntil ([&] { return label->getCurrentTextEditor() == nullptr; }));
    EXPECT_EQ (valueOf (processor, "qv_in"), 9.0f);
    EXPECT_EQ (label->getCurrentTextEditor(), nullptr);
}

TEST_F (EditorOnProcessor, BarUsesItsOwnLookAndFeelAndColours)
{
    open();
    auto& bar = control<BarWithLAF> (Layout::inputGainBar);
    EXPECT_NE (dynamic_cast<BarLookAndFeelBase*> (&bar.getLookAndFeel()), nullptr);
    EXPECT_EQ (bar.getSliderStyle(), juce::Slider::LinearBar);
    EXPECT_EQ (bar.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_TRUE (bar.isTextBoxEditable());
    // The leading 00 is the alpha: background and outline are fully transparent in the editor, so
    // the face shows behind the bar. A bar on its own has visible colours for both; the thumb
    // colour is the same in either place.
    EXPECT_EQ (bar.findColour (juce::Slider::backgroundColourId).getARGB(), 0x00263238u);
    EXPECT_EQ (bar.findColour (juce::Slider::textBoxTextColourId).getARGB(), 0xffa5a4a4u);
    EXPECT_EQ (bar.findColour (juce::Slider::textBoxOutlineColourId).getARGB(), 0x008e989bu);
    EXPECT_EQ (bar.findColour (juce::Slider::thumbColourId).getARGB(), 0xff373535u);

    // The label holds colours of its own, so it is checked separately for having taken over those
    // set on the bar.
    auto* label = valueLabelOf (bar);
    ASSERT_NE (label, nullptr);
    EXPECT_EQ (label->findColour (juce::Label::textColourId).getARGB(), 0xffa5a4a4u);
    EXPECT_EQ (label->findColour (juce::Label::outlineColourId).getARGB(), 0x008e989bu);
}

TEST_F (EditorOnProcessor, IsTheDefaultLookAndFeelOnlyWhileOpen)
{
    open();
    EXPECT_TRUE (customLookAndFeelIsDefault());
    // A control without a look-and-feel of its own or from a parent resolves to the default, so
    // the knobs draw with the editor's.
    EXPECT_EQ (&control<Knob_frames> (Layout::levelKnob).getLookAndFeel(), &juce::LookAndFeel::getDefaultLookAndFeel());
    close();
    EXPECT_FALSE (customLookAndFeelIsDefault());
    // The processor must forget the closed editor, or its next createEditorIfNeeded would hand
    // back a dead pointer.
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
}

// With the editor gone nothing may still listen to the parameters: changes from the message
// thread and from the host's thread must reach no control (a sanitizer build turns any
// survivor into a failure), and the next editor shows the new values.
TEST_F (EditorOnProcessor, ClosingLeavesNoAttachmentBehind)
{
    open();
    close();

    // Each parameter goes to 1 and then to 0, so at least the second round is a real change
    // whatever value it started from.
    const char* ids[] = { "qv_on", "qv_in", "qv_out", "qv_gain", "qv_low", "qv_middle", "qv_midfreq", "qv_high", "ovrsampling_type", "stereo_proc" };
    for (auto* id : ids)
        setParameter (processor, id, 1.0f);
    std::thread host ([&]
    {
        for (auto* id : ids)
            setParameter (processor, id, 0.0f);
    });
    host.join();
    // Updates posted from the host's thread would be delivered only now, so without this a
    // leftover listener could go unnoticed.
    pumpMessages (50);

    open();
    EXPECT_FALSE (control<Toggle_frames> (Layout::checkLamp).getToggleState());
    EXPECT_EQ (control<Knob_frames> (Layout::levelKnob).getValue(), 0.0);
}

namespace
{
enum class Step
{
    openA,
    openB,
    closeA,
    closeB
};

// Each parameter is a whole sequence of steps, run in order by one test.
class TwoProcessors : public ::testing::TestWithParam<std::vector<Step>>
{
};
} // namespace

// Editors of two plug-in instances may come and go in any order. Closing either clears the
// default look-and-feel; the other keeps working with the framework's own.
TEST_P (TwoProcessors, OpenAndCloseInAnyOrder)
{
    // The processors are declared before the editors and so are destroyed after them.
    Processor a, b;
    std::unique_ptr<juce::AudioProcessorEditor> editorA, editorB;
    // Uses an open editor fully: it paints the window, clicks the footswitch and checks parameter
    // and lamp. Every call flips the effect, so the result is compared with the value read just
    // before and not with a fixed one.
    auto exercise = [] (Processor& p, juce::AudioProcessorEditor& e)
    {
        EXPECT_TRUE (snapshotOf (e).isValid());
        auto* lamp = controlAt<Toggle_frames> (e, Layout::checkLamp);
        auto* footswitch = controlAt<ToggleClick_frames> (e, Layout::footswitch);
        ASSERT_NE (lamp, nullptr);
        ASSERT_NE (footswitch, nullptr);
        const float before = valueOf (p, "qv_on");
        // The click is posted and not carried out at once, so messages must be pumped before the
        // value is read.
        footswitch->triggerClick();
        pumpMessages (20);
        EXPECT_EQ (valueOf (p, "qv_on"), 1.0f - before);
        EXPECT_EQ (lamp->getToggleState(), before == 0.0f);
    };

    for (auto step : GetParam())
    {
        switch (step)
        {
            case Step::openA: editorA.reset (a.createEditorIfNeeded()); break;
            case Step::openB: editorB.reset (b.createEditorIfNeeded()); break;
            case Step::closeA: closeEditor (a, editorA); break;
            case Step::closeB: closeEditor (b, editorB); break;
        }
        // Both open editors are used after every step, so the one that remains is painted and
        // clicked right after the other has closed.
        if (editorA != nullptr)
            exercise (a, *editorA);
        if (editorB != nullptr)
            exercise (b, *editorB);
    }
    closeEditor (a, editorA);
    closeEditor (b, editorB);
    EXPECT_FALSE (customLookAndFeelIsDefault());
}

// The orders cover closing in the order of opening, closing in reverse, and reopening one editor
// while the other stays open. Each sequence ends with both closed.
INSTANTIATE_TEST_SUITE_P (Orders, TwoProcessors,
                          ::testing::Values (std::vector<Step> { Step::openA, Step::openB, Step::closeA, Step::closeB },
                                             std::vector<Step> { Step::openA, Step::openB, Step::closeB, Step::closeA },
                                             std::vector<Step> { Step::openB, Step::openA, Step::closeA, Step::openA, Step::closeB, Step::closeA },
                                             std::vector<Step> { Step::openA, Step::closeA, Step::openB, Step::openA, Step::closeB, Step::openB,
                                                                 Step::closeA, Step::closeB }));

// Leaves pictures of the window in the build folder for people to look at: as opened, and with
// the effect off, the footswitch held down and every control moved.
TEST_F (EditorOnProcessor, WritesSnapshotsIntoTheBuildFolder)
{
    open();
    const juce::File folder (QVR_EDITOR_SNAPSHOT_DIR);
    const auto write = [&] (const juce::String& name)
    {
        const auto file = folder.getChildFile (name);
        // An output stream on an existing file appends to it, so the old picture is removed first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (snapshotOf (*editor), out));
        // The stream is still open when the size is read, so its buffer has to reach the file
        // first.
        out.flush();
        EXPECT_GT (file.getSize(), 0);
    };
    write ("editor-snapshot.png");

    setParameter (processor, "qv_in", 8.0f);
    setParameter (processor, "qv_out", 2.5f);
    setParameter (processor, "qv_gain", 10.0f);
    setParameter (processor, "qv_high", 0.0f);
    setParameter (processor, "qv_low", 7.5f);
    setParameter (processor, "qv_middle", 3.0f);
    setParameter (processor, "qv_midfreq", 6.0f);
    setParameter (processor, "stereo_proc", 1.0f);
    setParameter (processor, "ovrsampling_type", 1.0f);
    pumpMessages (20);
    ScreenMouse mouse (*editor);
    // This full click turns the effect off; the press after it is held while the picture is taken.
    // The release at the end completes a second click, so it has to come after writing.
    mouse.click ({ 186, 330 });
    mouse.hover ({ 186, 330 });
    mouse.press ({ 186, 330 });
    write ("editor-snapshot-moved.png");
    mouse.release ({ 186, 330 });
}
