// Film-strip knobs, switches and the momentary footswitch, each on its own.

#include "EditorTestSupport.h"
#include "FilmStripKnob.h"
#include "Knob_frames.h"
#include "ToggleClick_frames.h"
#include "Toggle_frames.h"

#include <limits>

using namespace editortest;

namespace
{
// Converting to ARGB gives the strip the same pixel format as the snapshots it is compared with.
// The index is used unchecked, so callers must stay within 0 to 5.
juce::Image knobStrip (int index)
{
    const std::pair<const char*, int> strips[] = {
        { BinaryData::knob_0_png, BinaryData::knob_0_pngSize }, { BinaryData::knob_1_png, BinaryData::knob_1_pngSize },
        { BinaryData::knob_2_png, BinaryData::knob_2_pngSize }, { BinaryData::knob_3_png, BinaryData::knob_3_pngSize },
        { BinaryData::knob_4_png, BinaryData::knob_4_pngSize }, { BinaryData::knob_5_png, BinaryData::knob_5_pngSize },
    };
    return toArgb (decodePicture (strips[index].first, strips[index].second));
}

juce::Image stereoStrip() { return decodePicture (BinaryData::stereo_switch_png, BinaryData::stereo_switch_pngSize); }
juce::Image footswitchStrip() { return decodePicture (BinaryData::footswitch_png, BinaryData::footswitch_pngSize); }

// Bytes that are no picture at all.
juce::Image undecodable()
{
    // The array is static so the bytes keep one address for the whole run: the image cache
    // identifies in-memory pictures by the address of their data.
    static const char garbage[] = "definitely not a PNG file";
    return juce::ImageCache::getFromMemory (garbage, (int) sizeof (garbage));
}

// One row of the table: which strip to load, the value to set on a 0 to 10 range, and the
// zero-based frame expected.
struct KnobCase
{
    int strip;
    double value;
    int frame;
};

// GoogleTest finds this operator through argument-dependent lookup and uses it to print a failing
// row readably instead of as raw bytes.
std::ostream& operator<< (std::ostream& os, const KnobCase& c)
{
    return os << "strip " << c.strip << " value " << c.value << " frame " << c.frame;
}

class KnobFrame : public ::testing::TestWithParam<KnobCase>
{
};

// Counts completed clicks, not presses. A plain int is enough because the test delivers its mouse
// events on the same thread that reads the count.
class ClickCounter : public juce::Button::Listener
{
public:
    void buttonClicked (juce::Button*) override { ++clicks; }
    int clicks = 0;
};
} // namespace

// The frame is picked linearly from the value and truncated: a value between two frames
// shows the lower one.
TEST_P (KnobFrame, ShowsTheFrameOfItsValue)
{
    Knob_frames knob;
    // An interval of 0 leaves the value continuous, so 7.77 reaches the frame calculation without
    // being snapped to a step.
    knob.setRange (0.0, 10.0, 0.0);
    knob.setKnobType (GetParam().strip);
    knob.setBounds (0, 0, 43, 45);
    knob.setValue (GetParam().value, juce::dontSendNotification);

    // A difference of 0 demands an exact pixel match: at 43 by 45 the frame is drawn at its own
    // size, so no resampling can excuse a deviation.
    EXPECT_EQ (maxDifference (snapshotOf (knob), frameOf (knobStrip (GetParam().strip), GetParam().frame, 45)), 0);
}

// With 65 frames the value maps to value / 10 * 64, then loses its fraction: 0.1 gives 0.64 and
// frame 0, 0.2 gives 1.28 and frame 1, 7.77 gives 49.73 and frame 49, and 9.9 gives 63.36 and
// frame 63. Only the full 10.0 reaches frame 64. Each of the six strips appears at least once.
INSTANTIATE_TEST_SUITE_P (Values, KnobFrame,
                          ::testing::Values (KnobCase { 0, 0.0, 0 }, KnobCase { 0, 0.1, 0 }, KnobCase { 1, 0.2, 1 },
                                             KnobCase { 2, 2.5, 16 }, KnobCase { 3, 5.0, 32 }, KnobCase { 4, 9.9, 63 },
                                             KnobCase { 5, 10.0, 64 }, KnobCase { 3, 7.77, 49 }));

// A host's NaN reaches the knob through its attachment although the parameter keeps its value:
// the knob keeps showing that value's frame.
TEST (Knob, AValueThatIsNotANumberKeepsTheFrameShown)
{
    Knob_frames knob;
    knob.setRange (0.0, 10.0, 0.0);
    knob.setKnobType (3);
    knob.setBounds (0, 0, 43, 45);
    knob.setValue (5.0, juce::dontSendNotification);
    // This must hold first; otherwise the later comparison would not show that the frame was kept.
    ASSERT_EQ (maxDifference (snapshotOf (knob), frameOf (knobStrip (3), 32, 45)), 0);

    knob.setValue (std::numeric_limits<double>::quiet_NaN(), juce::dontSendNotification);
    EXPECT_EQ (maxDifference (snapshotOf (knob), frameOf (knobStrip (3), 32, 45)), 0);
}

TEST (Knob, StartsOnTheFirstStripWithoutATextBox)
{
    Knob_frames knob;
    knob.setBounds (0, 0, 43, 45);
    // Neither range nor strip is set here, so the picture comes from the constructor alone; asking
    // for the minimum avoids assuming a default range.
    knob.setValue (knob.getMinimum(), juce::dontSendNotification);
    EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ (maxDifference (snapshotOf (knob), frameOf (knobStrip (0), 0, 45)), 0);
}

TEST (Knob, OutOfRangeStripKeepsThePictureButStillDropsTheTextBox)
{
    // 6 is the first index past the last strip, -1 lies just below the first, and 1000 is far
    // outside.
    for (int badIndex : { 6, -1, 1000 })
    {
        SCOPED_TRACE (badIndex);
        Knob_frames knob;
        knob.setRange (0.0, 10.0, 0.0);
        knob.setKnobType (3);
        // The text box is put back after the valid call has dropped it, so its absence at the end
        // can only be due to the call with the bad index.
        knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 40, 12);
        knob.setKnobType (badIndex);
        knob.setBounds (0, 0, 43, 45);
        knob.setValue (5.0, juce::dontSendNotification);

        EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_EQ (maxDifference (snapshotOf (knob), frameOf (knobStrip (3), 32, 45)), 0);
    }
}

TEST (Knob, ScalesItsFrameIntoLargerBounds)
{
    Knob_frames knob;
    knob.setRange (0.0, 10.0, 0.0);
    knob.setValue (10.0, juce::dontSendNotification);
    // Exactly twice the frame's 43 by 45, so both axes scale by the same factor.
    knob.setBounds (0, 0, 86, 90);

    const auto shown = snapshotOf (knob);
    EXPECT_TRUE (isOpaque (crop (shown, { 2, 2, 82, 86 }))); // resampling softens only the outer edge
    const auto frame = frameOf (knobStrip (0), 64, 45);
    // Scaled back down it is the last frame, not the first.
    const auto halved = shown.rescaled (43, 45, juce::Graphics::mediumResamplingQuality);
    // Scaling up and back down does not restore exact pixels, so the test asks which frame is
    // nearer rather than for equality.
    EXPECT_LT (maxDifference (halved, frame), maxDifference (halved, frameOf (knobStrip (0), 0, 45)));
}

TEST (Knob, WithoutAPictureDrawsNothing)
{
    // Fills in the base class's strip fields directly, bypassing the picture loading of the real
    // knobs. The knob is handed the address of a picture owned by the test, which therefore has to
    // outlive it.
    struct EmptyStripKnob : FilmStripKnob
    {
        explicit EmptyStripKnob (juce::Image* picture)
        {
            filmStrip = picture;
            numFrames = 65;
            frameWidth = picture != nullptr ? picture->getWidth() : 0;
            // A null image reports a height of 0, so both cases also exercise a frame size of
            // zero.
            frameHeight = picture != nullptr ? picture->getHeight() / 65 : 0;
        }
    };

    auto empty = undecodable();
    ASSERT_TRUE (empty.isNull());
    // The cast gives both list entries the same pointer type, which the deduction of the list's
    // type requires.
    for (auto* picture : { static_cast<juce::Image*> (nullptr), &empty })
    {
        EmptyStripKnob knob (picture);
        knob.setBounds (0, 0, 43, 45);
        knob.setValue (5.0, juce::dontSendNotification);
        EXPECT_TRUE (isFullyTransparent (snapshotOf (knob)));
    }
}

TEST (Switch, IsAToggleNamedAndLabelledAsGivenStartingOnTheStereoStrip)
{
    Toggle_frames toggle ("Mode");
    EXPECT_EQ (toggle.getName(), "Mode");
    EXPECT_EQ (toggle.getButtonText(), "Mode");
    EXPECT_TRUE (toggle.getClickingTogglesState());

    // The empty name leaves no label to draw, and without a setImage call the picture is the one
    // the constructor chose.
    Toggle_frames plain ({});
    plain.setBounds (0, 0, 31, 23);
    EXPECT_EQ (maxDifference (snapshotOf (plain), frameOf (stereoStrip(), 0, 23)), 0);
}

// Off shows the upper half of the strip, on the lower half, unscaled at the top-left corner
// however large the control is; disabling it does not dim the picture.
TEST (Switch, DrawsItsFrameAtItsOwnSizeAtFullStrength)
{
    for (bool enabled : { true, false })
        for (bool on : { false, true })
        {
            SCOPED_TRACE (juce::String (enabled ? "enabled " : "disabled ") + (on ? "on" : "off"));
            Toggle_frames toggle ({});
            toggle.setImage (stereoStrip());
            // Larger than the 31 by 23 frame on both axes, so stretching or centring would show.
            // The two transparent crops below cover everything outside the frame: 31 + 29 = 60
            // across and 23 + 17 = 40 down.
            toggle.setBounds (0, 0, 60, 40);
            toggle.setEnabled (enabled);
            toggle.setToggleState (on, juce::dontSendNotification);

            const auto shown = snapshotOf (toggle);
            EXPECT_EQ (maxDifference (crop (shown, { 0, 0, 31, 23 }), frameOf (stereoStrip(), on ? 1 : 0, 23)), 0);
            EXPECT_TRUE (isFullyTransparent (crop (shown, { 31, 0, 29, 40 })));
            EXPECT_TRUE (isFullyTransparent (crop (shown, { 0, 23, 60, 17 })));
        }
}

TEST (Switch, WritesItsTextRightOfTheFrameOnlyWhereThereIsRoom)
{
    Toggle_frames toggle ("Stereo");
    // An explicit opaque colour keeps the text check independent of the look and feel's default.
    toggle.setColour (juce::ToggleButton::textColourId, juce::Colours::white);
    toggle.setBounds (0, 0, 120, 23);
    const auto shown = snapshotOf (toggle);
    // At a width of 120 the frame takes 0 to 30, the gap 41 - 31 = 10 pixels, the text 77 pixels
    // from 41, and the right margin the last 2.
    EXPECT_TRUE (isFullyTransparent (crop (shown, { 31, 0, 10, 23 }))); // the gap
    EXPECT_FALSE (isFullyTransparent (crop (shown, { 41, 0, 77, 23 })));
    EXPECT_TRUE (isFullyTransparent (crop (shown, { 118, 0, 2, 23 })));

    // 31 + 10 + 2 = 43, so the text area shrinks to exactly zero.
    toggle.setBounds (0, 0, 43, 23); // frame, gap and the 2-pixel margin leave no width
    EXPECT_TRUE (isFullyTransparent (crop (snapshotOf (toggle), { 31, 0, 12, 23 })));
}

TEST (Switch, WithAPictureThatFailsToDecodeDrawsNothing)
{
    Toggle_frames toggle ({});
    toggle.setImage (undecodable());
    toggle.setBounds (0, 0, 31, 23);
    // Each state selects its own frame, so both have to cope with the missing picture.
    for (bool on : { false, true })
    {
        toggle.setToggleState (on, juce::dontSendNotification);
        EXPECT_TRUE (isFullyTransparent (snapshotOf (toggle)));
    }
}

// The footswitch through the real mouse route: pressed it shows frame 1 and has sent nothing;
// a release over it completes one click; a release elsewhere completes none. Either way it
// shows its rest frame afterwards.
TEST (Footswitch, IsMomentaryAndClicksOnlyWhenReleasedOverIt)
{
    // Declared before the mouse helper, whose destructor still uses the window and so must run
    // first.
    juce::Component window;
    window.setSize (400, 320);
    ToggleClick_frames footswitch ({});
    footswitch.setImage (footswitchStrip());
    footswitch.setBounds (10, 10, 241, 286);
    window.addAndMakeVisible (footswitch);
    ClickCounter counter;
    footswitch.addListener (&counter);

    const auto pressedFrame = frameOf (footswitchStrip(), 1, 286);
    ScreenMouse mouse (window);
    // Window coordinates: the footswitch covers x 10 to 250 and y 10 to 295, so the second point
    // misses it but still lies inside the 400-pixel-wide window.
    const juce::Point<int> onIt { 130, 150 }, offIt { 330, 150 };

    mouse.hover (onIt);
    mouse.press (onIt);
    // Checked without running the message loop, so the press must take effect synchronously;
    // pumping here could let real X events into the gesture.
    EXPECT_TRUE (footswitch.getToggleState());
    EXPECT_EQ (counter.clicks, 0);
    EXPECT_EQ (maxDifference (snapshotOf (footswitch), pressedFrame), 0);

    mouse.release (onIt);
    EXPECT_EQ (counter.clicks, 1);
    EXPECT_FALSE (footswitch.getToggleState());
    // The rest frame is expected to be wholly transparent, so nothing is painted until the switch
    // is pressed.
    EXPECT_TRUE (isFullyTransparent (snapshotOf (footswitch)));

    mouse.hover (onIt);
    mouse.press (onIt);
    // The button stays down while the pointer leaves, so the footswitch still owns the gesture
    // when the release comes outside it.
    mouse.drag (offIt);
    mouse.release (offIt);
    // Still 1 from the first gesture: the abandoned press added nothing.
    EXPECT_EQ (counter.clicks, 1);
    EXPECT_FALSE (footswitch.getToggleState());
    EXPECT_TRUE (isFullyTransparent (snapshotOf (footswitch)));

    // The counter is destroyed before the footswitch, being declared later, so it is unregistered
    // while both exist.
    footswitch.removeListener (&counter);
}
