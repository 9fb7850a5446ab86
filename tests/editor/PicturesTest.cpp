// The embedded pictures: sizes, frame layout, transparency, the face carried by opaque frames,
// and the knob pointer's sweep.

#include "EditorTestSupport.h"

#include <cmath>

using namespace editortest;

namespace
{
// Checks the pictures compiled into the binary against a table of their size, frame count,
// transparency and place in the window. Each row runs through the same parameterised tests, which
// decode the picture, cut it into frames stacked from top to bottom and inspect their pixels. The
// row's transparency kind selects which rule a frame must meet and whether its edge is compared
// with the background picture. The last test stands apart from the table: it measures the pointer
// angle in every knob frame, using the knob's frame size and count written out in its loops.
enum class Alpha
{
    opaque,                 // every pixel of every frame
    partlyTransparent,      // every frame has transparent and non-transparent pixels
    clearThenOpaque,        // frame 0 fully transparent, frame 1 opaque
};

struct PictureCase
{
    const char* name;
    const char* data;
    int size;
    // The height is that of the whole strip, not of one frame: a knob's 2925 is 65 frames of 45
    // pixels.
    int width, height, frames;
    Alpha alpha;
    // Its size must equal one frame, and its position selects the part of the background with
    // which opaque frames are compared.
    juce::Rectangle<int> placedAt; // where the control sits in the window
};

std::ostream& operator<< (std::ostream& os, const PictureCase& c) { return os << c.name; }

const PictureCase pictures[] = {
    { "background", BinaryData::background_png, BinaryData::background_pngSize, 370, 476, 1, Alpha::opaque, { 0, 0, 370, 476 } },
    { "knob_0", BinaryData::knob_0_png, BinaryData::knob_0_pngSize, 43, 2925, 65, Alpha::opaque, { 120, 62, 43, 45 } },
    { "knob_1", BinaryData::knob_1_png, BinaryData::knob_1_pngSize, 43, 2925, 65, Alpha::opaque, { 212, 62, 43, 45 } },
    { "knob_2", BinaryData::knob_2_png, BinaryData::knob_2_pngSize, 43, 2925, 65, Alpha::opaque, { 95, 122, 43, 45 } },
    { "knob_3", BinaryData::knob_3_png, BinaryData::knob_3_pngSize, 43, 2925, 65, Alpha::opaque, { 143, 122, 43, 45 } },
    { "knob_4", BinaryData::knob_4_png, BinaryData::knob_4_pngSize, 43, 2925, 65, Alpha::opaque, { 190, 122, 43, 45 } },
    { "knob_5", BinaryData::knob_5_png, BinaryData::knob_5_pngSize, 43, 2925, 65, Alpha::opaque, { 238, 122, 43, 45 } },
    { "stereo_switch", BinaryData::stereo_switch_png, BinaryData::stereo_switch_pngSize, 31, 46, 2, Alpha::partlyTransparent, { 60, 17, 31, 23 } },
    { "quality_switch", BinaryData::quality_switch_png, BinaryData::quality_switch_pngSize, 47, 46, 2, Alpha::partlyTransparent, { 270, 17, 47, 23 } },
    { "check_lamp", BinaryData::check_lamp_png, BinaryData::check_lamp_pngSize, 30, 52, 2, Alpha::clearThenOpaque, { 172, 77, 30, 26 } },
    { "footswitch", BinaryData::footswitch_png, BinaryData::footswitch_pngSize, 241, 572, 2, Alpha::clearThenOpaque, { 66, 190, 241, 286 } },
};

class Picture : public ::testing::TestWithParam<PictureCase>
{
protected:
    // Decodes afresh on every call, so tests that need the picture repeatedly mostly keep a local
    // copy.
    juce::Image image() const { return toArgb (decodePicture (GetParam().data, GetParam().size)); }
    // Integer division drops a remainder; DecodesToItsSizeWithWholeFrames checks that there is
    // none.
    int frameHeight() const { return GetParam().height / GetParam().frames; }
};

// True as soon as one pixel's alpha passes the test, so it tells that such a pixel exists, not how
// many there are.
bool hasAlpha (const juce::Image& image, const std::function<bool (juce::uint8)>& test)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (test (image.getPixelAt (x, y).getAlpha()))
                return true;
    return false;
}

// The one-pixel ring along the edge of an image, as premultiplied pixels.
std::vector<juce::uint32> edgeOf (const juce::Image& image)
{
    std::vector<juce::uint32> ring;
    const int w = image.getWidth();
    const int h = image.getHeight();
    // Walks row by row and takes each border pixel once, corners included. Two images of equal
    // size therefore give rings in the same order that can be compared directly; a 43 by 45 frame
    // yields 172 pixels.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
                ring.push_back (image.getPixelAt (x, y).getPixelARGB().getNativeARGB());
    return ring;
}
} // namespace

TEST_P (Picture, DecodesToItsSizeWithWholeFrames)
{
    const auto picture = image();
    // Stops here on a failed decode, since the size checks would only repeat the same failure.
    ASSERT_TRUE (picture.isValid());
    EXPECT_EQ (picture.getWidth(), GetParam().width);
    EXPECT_EQ (picture.getHeight(), GetParam().height);
    EXPECT_EQ (GetParam().height % GetParam().frames, 0);
    // Each frame is the size of the control that shows it.
    EXPECT_EQ (picture.getWidth(), GetParam().placedAt.getWidth());
    EXPECT_EQ (frameHeight(), GetParam().placedAt.getHeight());
}

TEST_P (Picture, FramesFollowTheTransparencyRules)
{
    const auto picture = image();
    for (int frame = 0; frame < GetParam().frames; ++frame)
    {
        SCOPED_TRACE ("frame " + std::to_string (frame));
        const auto f = frameOf (picture, frame, frameHeight());
        switch (GetParam().alpha)
        {
            case Alpha::opaque:
                EXPECT_TRUE (isOpaque (f));
                break;
            case Alpha::partlyTransparent:
                // Both extremes must occur in each frame; the values between them, as on smoothed
                // edges, are allowed and not checked.
                EXPECT_TRUE (hasAlpha (f, [] (juce::uint8 a) { return a == 0; }));
                EXPECT_TRUE (hasAlpha (f, [] (juce::uint8 a) { return a == 255; }));
                break;
            case Alpha::clearThenOpaque:
                // Frame 0 must show nothing at all, so that the background stays visible in that
                // state; the later frame must hide it completely.
                EXPECT_EQ (frame == 0 ? isFullyTransparent (f) : isOpaque (f), true);
                break;
        }
    }
}

TEST_P (Picture, NeighbouringFramesDiffer)
{
    const auto picture = image();
    // Starts at 1 because each frame is compared with the one before it. A strip with a repeated
    // frame gives a difference of 0 and fails; the single-frame background never enters the loop.
    for (int frame = 1; frame < GetParam().frames; ++frame)
        EXPECT_GT (maxDifference (frameOf (picture, frame - 1, frameHeight()), frameOf (picture, frame, frameHeight())), 0)
            << "frames " << frame - 1 << " and " << frame;
}

// An opaque frame covers the face under its control, so its edge must be that face exactly, or
// the control would show a seam against the background.
TEST_P (Picture, OpaqueFramesCarryTheFaceAroundTheirControl)
{
    // Partly transparent pictures let the background show through and need no matching edge, and
    // the one-frame picture is the background itself.
    if (GetParam().alpha == Alpha::partlyTransparent || GetParam().frames == 1)
        GTEST_SKIP() << "no opaque frames over the face";

    const auto background = toArgb (decodePicture (BinaryData::background_png, BinaryData::background_pngSize));
    // The crop has the size of one frame, so its ring lines up with the frame's: for knob_0 it is
    // the 43 by 45 area at 120, 62.
    const auto faceEdge = edgeOf (crop (background, GetParam().placedAt));
    // A clearThenOpaque picture has no face in frame 0, so its comparison begins at frame 1; a
    // knob is compared in all 65 frames.
    const int firstOpaque = GetParam().alpha == Alpha::opaque ? 0 : 1;
    for (int frame = firstOpaque; frame < GetParam().frames; ++frame)
        EXPECT_EQ (edgeOf (frameOf (image(), frame, frameHeight())), faceEdge) << "frame " << frame;
}

INSTANTIATE_TEST_SUITE_P (Embedded, Picture, ::testing::ValuesIn (pictures),
                          [] (const auto& testParam) { return std::string (testParam.param.name); });

// The pointer of every knob sweeps 270 degrees clockwise, from 7:30 at frame 0 (the minimum,
// top of the strip) to 4:30 at frame 64, in equal steps. The pointer is the one light mark on
// the knob's dark skirt; its direction is read from the centroid of the light pixels there.
TEST (KnobStrips, PointerSweeps270DegreesInEqualSteps)
{
    // The order matters only for messages: the index printed on failure is the number in the
    // knob's name.
    const std::pair<const char*, int> strips[] = {
        { BinaryData::knob_0_png, BinaryData::knob_0_pngSize }, { BinaryData::knob_1_png, BinaryData::knob_1_pngSize },
        { BinaryData::knob_2_png, BinaryData::knob_2_pngSize }, { BinaryData::knob_3_png, BinaryData::knob_3_pngSize },
        { BinaryData::knob_4_png, BinaryData::knob_4_pngSize }, { BinaryData::knob_5_png, BinaryData::knob_5_pngSize },
    };
    // The point the pointer turns about, in frame coordinates. It is the middle of the 43-pixel
    // width but lies 1.5 pixels above the middle of the 45-pixel height, so it cannot be derived
    // from the frame size.
    const float centreX = 21.5f, centreY = 21.0f;

    for (size_t strip = 0; strip < std::size (strips); ++strip)
    {
        const auto picture = toArgb (decodePicture (strips[strip].first, strips[strip].second));
        for (int frame = 0; frame < 65; ++frame)
        {
            double sumX = 0, sumY = 0;
            int count = 0;
            for (int y = 0; y < 45; ++y)
                for (int x = 0; x < 43; ++x)
                {
                    // The added 0.5 measures from the middle of the pixel rather than its corner,
                    // matching the half-pixel centre.
                    const float dx = (float) x + 0.5f - centreX, dy = (float) y + 0.5f - centreY;
                    const float r = std::hypot (dx, dy);
                    const auto c = picture.getPixelAt (x, frame * 45 + y);
                    // Looks only at a ring between 10 and 13 pixels from the centre, which leaves
                    // out the knob's cap and the surrounding face. Taking the smallest channel
                    // demands that red, green and blue are all bright, so a strongly coloured
                    // pixel does not count.
                    if (r > 10.0f && r < 13.0f && std::min ({ c.getRed(), c.getGreen(), c.getBlue() }) > 180)
                    {
                        sumX += dx;
                        sumY += dy;
                        ++count;
                    }
                }
            // Without a light pixel both sums are 0 and the angle would mean nothing. The
            // assertion ends the whole test, so later frames and strips are not measured.
            ASSERT_GT (count, 0) << "strip " << strip << " frame " << frame << ": no pointer found";
            // The sums need no division by count, as only their ratio sets the angle. Image y
            // grows downwards, hence the minus sign, and the swapped arguments put 0 at the top
            // with clockwise positive: light pixels straight to the right give 90.
            const double clockwiseFromTop = std::atan2 (sumX, -sumY) * 180.0 / juce::MathConstants<double>::pi;
            // Gives -135 at frame 0, 0 at frame 32 and 135 at frame 64, about 4.22 degrees per
            // frame. The range stays clear of the jump between 180 and -180.
            const double expected = -135.0 + 270.0 * frame / 64.0;
            // The tolerance lies just under one step, so a pointer drawn exactly one frame off is
            // still outside it.
            EXPECT_NEAR (clockwiseFromTop, expected, 4.0) << "strip " << strip << " frame " << frame;
        }
    }
}
