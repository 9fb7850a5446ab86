// Draws the pedal's artwork: the face and the film strips of its knobs, switches, lamp and
// footswitch, as PNG files in the folder given on the command line.
//
// The face is drawn first without any control on it. Every opaque frame (a knob position, the
// lit lamp, the pressed footswitch) starts as a copy of the face under its control's rectangle,
// so a frame drawn over the background shows no seam. Drawing is deterministic: the brushed
// texture comes from fixed seeds, so running the program again reproduces the same files.

#include "EditorLayout.h"

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <iostream>

using namespace juce;

namespace
{
namespace Palette
{
// Values are 0xAARRGGBB with alpha ff, so a palette colour is opaque until a caller fades it with
// withAlpha.
const Colour casing { 0xff151517 };
const Colour faceTop { 0xffe27a2e };
const Colour faceBottom { 0xffb4500f };
const Colour ink { 0xff1b120b };
const Colour panel { 0xff1c1c1f };
const Colour panelInk { 0xffefe6d2 };
const Colour slot { 0xff0b0b0c };
const Colour rubber { 0xff1e1e20 };
const Colour chromeLight { 0xfff2f2f4 };
const Colour chromeMid { 0xffa9abb0 };
const Colour chromeDark { 0xff5c5e63 };
} // namespace Palette

constexpr float pi = MathConstants<float>::pi;

Rectangle<int> toRect (EditorLayout::Box b) { return { b.x, b.y, b.width, b.height }; }

// The last argument clears the pixels to transparent, which the strips rely on: whatever is left
// undrawn in them lets the picture beneath show through.
Image makeImage (int w, int h) { return Image (Image::ARGB, w, h, true); }

// squeeze scales the width alone: 0.92 makes the letters 8 percent narrower at the same height.
Font sansFont (float height, bool bold, float squeeze = 1.0f)
{
    // The typeface is looked up by name among the installed fonts, so the lettering depends on the
    // machine that draws it.
    Font f ("DejaVu Sans", height, bold ? Font::bold : Font::plain);
    f.setHorizontalScale (squeeze);
    return f;
}

// Text as a path, so it can be slanted, embossed and fitted into a box.
Path textPath (const String& text, const Font& font, float shear = 0.0f)
{
    // The baseline starts at the origin, so the shear below slides points sideways in proportion
    // to their height above the baseline. With shear -0.22 a point 10 units up (y = -10) moves 2.2
    // to the right, which gives a forward slant.
    GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    Path p;
    glyphs.createPath (p);
    if (shear != 0.0f)
        p.applyTransform (AffineTransform::shear (shear, 0.0f));
    return p;
}

// The pale copy goes down first, 0.8 pixels lower, and the main fill then covers all but a thin
// lower edge, so the letters look pressed into the metal. The context is left set to the main
// colour, which drawFaceBase uses for the line under the model name.
void fillEmbossed (Graphics& g, const Path& p, Colour colour, Colour lightEdge)
{
    g.setColour (lightEdge);
    g.fillPath (p, AffineTransform::translation (0.0f, 0.8f));
    g.setColour (colour);
    g.fillPath (p);
}

// The final false turns off ellipses, so a caption too wide for its box is not shortened with
// dots. The colour and font stay set on the context afterwards.
void drawCaption (Graphics& g, const String& text, Rectangle<float> box, Colour colour, const Font& font,
                  Justification just = Justification::centred)
{
    g.setColour (colour);
    g.setFont (font);
    g.drawText (text, box, just, false);
}

// A shadow cast inwards from the rim of a recess.
void drawInnerShadow (Graphics& g, const Path& shape, Colour colour, int radius, Point<int> offset)
{
    // Restores the caller's clip on return; without it, later drawing would stay confined to the
    // recess.
    Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (shape);
    // The shadow is cast by a large rectangle with the shape cut out of it. Under the even-odd
    // rule the shape's area is covered twice and so counts as a hole, into which the blur spills.
    // The margin of four radii, 12 pixels for a radius of 3, keeps the rectangle's own outer edge
    // from casting a shadow into the shape.
    Path surround;
    surround.addRectangle (shape.getBounds().expanded ((float) radius * 4.0f));
    surround.addPath (shape);
    surround.setUsingNonZeroWinding (false);
    DropShadow (colour, radius, offset).drawForPath (g, surround);
}

// Fine horizontal streaks, as left by brushing a sheet of aluminium before anodising.
void brush (Image& image, int seed, float strength)
{
    // A single generator feeds both loops: two numbers per row first, then one per pixel, row by
    // row. Changing the image size or the order of the calls changes the whole texture, even with
    // the same seed.
    Random random (seed);
    Image::BitmapData pixels (image, Image::BitmapData::readWrite);
    std::vector<float> rowShade ((size_t) image.getHeight());
    float drift = 0.0f;
    for (auto& shade : rowShade)
    {
        // drift is a smoothed random walk that keeps neighbouring rows related, and the second
        // term adds grain of the row's own. From drift 0.5, random numbers 0.8 and 0.25 give 0.35
        // + 0.18 = 0.53, then a shade of 0.53 - 0.25 = 0.28. Since the weights 0.7 and 0.3 add up
        // to 1, drift stays within -1 to 1 and shade within -1.5 to 1.5.
        drift = 0.7f * drift + 0.3f * (random.nextFloat() * 2.0f - 1.0f);
        shade = drift + 0.5f * (random.nextFloat() * 2.0f - 1.0f);
    }

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            // One wave is about 299 pixels long (2 pi / 0.021). The row's shade shifts its phase,
            // so the light patches do not line up into vertical bands.
            const auto wave = std::sin ((float) x * 0.021f + rowShade[(size_t) y] * 4.0f);
            // At most 1.275 times strength in either direction: 1.5 * 0.55 + 0.25 + 0.2. With
            // strength 5 that is about 6 of the 255 levels.
            const auto delta = strength * (rowShade[(size_t) y] * 0.55f + 0.25f * wave
                                           + 0.2f * (random.nextFloat() * 2.0f - 1.0f));
            const auto c = pixels.getPixelColour (x, y);
            // The clamp must come before the cast: 252 + 6 = 258 would wrap round to 2 in a uint8
            // and leave a dark speck. The same delta goes to red, green and blue, so the texture
            // changes brightness far more than hue.
            const auto shift = [delta] (uint8 v) { return (uint8) jlimit (0, 255, (int) std::lround (v + delta)); };
            pixels.setPixelColour (x, y, Colour (shift (c.getRed()), shift (c.getGreen()), shift (c.getBlue()), c.getAlpha()));
        }
}

void drawScrew (Graphics& g, Point<float> c)
{
    const float r = 5.0f;
    // The path is built in place by a lambda that is called at once, because the shadow needs a
    // Path while the fills below take the ellipse's bounds.
    DropShadow (Colours::black.withAlpha (0.5f), 3, { 1, 1 }).drawForPath (g, [&] { Path p; p.addEllipse (c.x - r, c.y - r, 2 * r, 2 * r); return p; }());
    g.setGradientFill (ColourGradient (Palette::chromeLight, c.x - r, c.y - r, Palette::chromeDark, c.x + r, c.y + r, false));
    g.fillEllipse (c.x - r, c.y - r, 2 * r, 2 * r);
    g.setColour (Colour (0xff3a3b3e));
    g.drawEllipse (c.x - r, c.y - r, 2 * r, 2 * r, 0.7f);
    Path cross;
    // Both bars are centred on the origin so that the turn of 0.35 radians, about 20 degrees,
    // happens around the middle of the cross. Moving it to the screw's centre has to come after
    // the rotation, or the cross would swing around the image's corner.
    cross.addRectangle (-3.6f, -0.65f, 7.2f, 1.3f);
    cross.addRectangle (-0.65f, -3.6f, 1.3f, 7.2f);
    cross.applyTransform (AffineTransform::rotation (0.35f).translated (c));
    g.setColour (Colour (0xff2a2b2e));
    g.fillPath (cross);
}

//==============================================================================
// The face under every control: metal, panel, recesses, scales and printed captions.

void drawKnobScale (Graphics& g, Rectangle<int> cell)
{
    // The same offset from the cell's corner as the knob centre in drawKnobStrip. Change both
    // together, or the pointer no longer turns around the middle of its scale.
    const auto c = cell.toFloat().getPosition() + Point<float> (21.5f, 21.0f);
    for (int tick = 0; tick <= 10; ++tick)
    {
        // Angles run clockwise from straight up: tick 0 is at -135 degrees, tick 5 at 0 and tick
        // 10 at +135. drawKnobStrip uses the same sweep, so the pointer meets tick 3 at three
        // tenths of its travel.
        const auto angle = -0.75f * pi + 1.5f * pi * (float) tick / 10.0f;
        const bool major = tick == 0 || tick == 5 || tick == 10;
        // Major ticks grow inwards from a shared outer radius. Even they start 2.2 pixels outside
        // the knob's skirt, whose radius is 13.6 in drawKnob, so the knob does not cover them.
        const auto inner = major ? 15.8f : 16.8f;
        const auto outer = 19.6f;
        // y grows downwards, hence the minus: angle 0 gives (0, -1), straight up, and -135 degrees
        // gives about (-0.71, 0.71), the lower left.
        const Point<float> dir (std::sin (angle), -std::cos (angle));
        g.setColour (Palette::ink.withAlpha (major ? 1.0f : 0.8f));
        g.drawLine ({ c + dir * inner, c + dir * outer }, major ? 1.3f : 0.8f);
    }

    const auto numbers = sansFont (7.5f, true);
    drawCaption (g, "0", Rectangle<float> (0.0f, 35.5f, 10.0f, 9.0f) + cell.toFloat().getPosition(), Palette::ink, numbers);
    drawCaption (g, "10", Rectangle<float> (32.0f, 35.5f, 11.0f, 9.0f) + cell.toFloat().getPosition(), Palette::ink, numbers);
}

void drawKnobCaption (Graphics& g, EditorLayout::Box knob, const String& text)
{
    // The box reaches 12 pixels past the knob on both sides, to leave room for names wider than
    // the knob itself.
    const Rectangle<float> box ((float) knob.x - 12.0f, (float) (knob.y + knob.height) + 1.5f, (float) knob.width + 24.0f, 10.0f);
    // A pale copy 0.7 pixels lower, under the ink, gives small text the same pressed-in look that
    // fillEmbossed gives to paths.
    drawCaption (g, text, box.translated (0.0f, 0.7f), Colour (0x50ffe8c8), sansFont (9.0f, true, 0.92f));
    drawCaption (g, text, box, Palette::ink, sansFont (9.0f, true, 0.92f));
}

void drawSwitchRecess (Graphics& g, EditorLayout::Box box)
{
    // The negative first argument widens the area by 1.5 pixels at either end, while the second
    // trims 1.5 off the top and bottom. The plate in drawSlideSwitch is inset by 0.5 and 3.5, so 2
    // pixels of recess show all round it.
    const auto area = toRect (box).toFloat().reduced (-1.5f, 1.5f);
    Path p;
    p.addRoundedRectangle (area, 4.5f);
    g.setColour (Colour (0xff0a0a0b));
    g.fillPath (p);
    drawInnerShadow (g, p, Colours::black, 3, { 0, 1 });
}

// Painted back to front, so the order of the blocks decides what covers what. main uses the result
// twice: copied, with the resting lamp and treadle added, as the background, and cut up as the
// ground under the opaque frames. Whatever is added here therefore appears in both.
Image drawFaceBase()
{
    using namespace EditorLayout;
    auto face = makeImage (windowWidth, windowHeight);
    Graphics g (face);
    g.fillAll (Palette::casing);

    // The die-cast enclosure: anodised, brushed metal with a rounded rim.
    const Rectangle<float> body (3.0f, 3.0f, (float) windowWidth - 6.0f, (float) windowHeight - 6.0f);
    Path bodyPath;
    bodyPath.addRoundedRectangle (body, 18.0f);
    {
        // The metal gets an image of its own so that brush alters nothing else. It is textured as
        // a full rectangle and trimmed to the rounded outline when it is copied onto the face.
        auto metal = makeImage (windowWidth, windowHeight);
        Graphics mg (metal);
        mg.setGradientFill (ColourGradient (Palette::faceTop, 0.0f, 0.0f, Palette::faceBottom, 0.0f, (float) windowHeight, false));
        mg.fillAll();
        // A round highlight near the upper left. The second point sets the radius, about 398
        // pixels (170 across, 360 down), where the white has faded out completely.
        mg.setGradientFill (ColourGradient (Colours::white.withAlpha (0.16f), 90.0f, 60.0f,
                                            Colours::white.withAlpha (0.0f), 260.0f, 420.0f, true));
        mg.fillAll();
        brush (metal, 0x5eed, 5.0f);

        // This clip ends with the block, before the rim is stroked. The 2-pixel stroke is centred
        // on the outline, and its outer half would be cut off if the clip were still in force.
        Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (bodyPath);
        g.drawImageAt (metal, 0, 0);
    }
    g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.55f), 0.0f, body.getY(),
                                       Colours::black.withAlpha (0.55f), 0.0f, body.getBottom(), false));
    g.strokePath (bodyPath, PathStrokeType (2.0f));
    g.setColour (Colours::black.withAlpha (0.6f));
    // Growing the body by 1 pixel and the corner radius from 18 to 19 keeps this dark line
    // parallel to the rim around the corners.
    g.drawRoundedRectangle (body.expanded (1.0f), 19.0f, 1.0f);

    // The dark control strip along the top edge.
    const Rectangle<float> strip (16.0f, 8.0f, (float) windowWidth - 32.0f, 50.0f);
    Path stripPath;
    stripPath.addRoundedRectangle (strip, 8.0f);
    g.setGradientFill (ColourGradient (Colour (0xff27272b), 0.0f, strip.getY(), Palette::panel, 0.0f, strip.getBottom(), false));
    g.fillPath (stripPath);
    drawInnerShadow (g, stripPath, Colours::black.withAlpha (0.8f), 4, { 0, 2 });
    g.setColour (Colours::white.withAlpha (0.25f));
    // A pale line just below the strip reads as its lower lip catching light from above. It stops
    // 8 pixels short at both ends, where the corners begin to curve.
    g.drawLine (strip.getX() + 8.0f, strip.getBottom() + 0.5f, strip.getRight() - 8.0f, strip.getBottom() + 0.5f, 1.0f);

    // Just the holes are drawn here. The switch strips are transparent around their plates, so
    // this dark edge stays visible behind them.
    drawSwitchRecess (g, stereoSwitch);
    drawSwitchRecess (g, qualitySwitch);

    // The input bar runs in a slot; the bar's own fill and value text are drawn at run time.
    const auto barArea = toRect (inputGainBar).toFloat().expanded (2.0f);
    // The slot is 2 pixels larger than the bar on every side, which leaves a dark border around
    // it.
    Path barSlot;
    barSlot.addRoundedRectangle (barArea, 3.0f);
    g.setColour (Palette::slot);
    g.fillPath (barSlot);
    drawInnerShadow (g, barSlot, Colours::black, 3, { 0, 1 });
    g.setColour (Colours::white.withAlpha (0.18f));
    g.drawRoundedRectangle (barArea.expanded (0.5f), 3.5f, 0.8f);

    const auto small = sansFont (8.0f, true);
    // The captions share one row, 43 to 53, inside the strip that ends at 58. Their positions are
    // typed in as window coordinates and not derived from the layout boxes, so moving a switch or
    // the input bar means moving its captions here too.
    const float captionY = 43.0f;
    drawCaption (g, "MONO", { 44.0f, captionY, 30.0f, 10.0f }, Palette::panelInk, small);
    drawCaption (g, "STEREO", { 75.0f, captionY, 38.0f, 10.0f }, Palette::panelInk, small);
    drawCaption (g, "0", { 117.0f, captionY, 12.0f, 10.0f }, Palette::panelInk, small);
    drawCaption (g, "INPUT", { 158.0f, captionY, 60.0f, 10.0f }, Palette::panelInk, small);
    drawCaption (g, "10", { 246.0f, captionY, 14.0f, 10.0f }, Palette::panelInk, small);
    drawCaption (g, "X2", { 265.0f, captionY, 20.0f, 10.0f }, Palette::panelInk, small);
    drawCaption (g, "X4", { 302.0f, captionY, 20.0f, 10.0f }, Palette::panelInk, small);

    // Scales and names of the six knobs.
    for (const auto& knob : knobsByStrip)
        drawKnobScale (g, toRect (knob));
    drawKnobCaption (g, levelKnob, "LEVEL");
    drawKnobCaption (g, distKnob, "GAIN");
    drawKnobCaption (g, highKnob, "HIGH");
    drawKnobCaption (g, lowKnob, "LOW");
    drawKnobCaption (g, middleKnob, "MIDDLE");
    drawKnobCaption (g, midFreqKnob, "MID FREQ");

    // Maker's name on the left, model on the right of the upper knob row.
    {
        // The font height of 40 sets just the shape of the outlines, since the next step scales
        // them into the box with their proportions kept. The slant is applied before the fit, so
        // the slanted name as a whole stays inside the box.
        auto brand = textPath ("Brackenfly", Font ("DejaVu Serif", 40.0f, Font::bold), -0.22f);
        brand.applyTransform (brand.getTransformToScaleToFit ({ 24.0f, 72.0f, 88.0f, 22.0f }, true, Justification::centred));
        fillEmbossed (g, brand, Palette::ink, Colour (0x60ffe8c8));
        g.setColour (Palette::ink);
        g.fillRect (30.0f, 97.0f, 76.0f, 1.2f);

        auto model = textPath ("QV-R", sansFont (40.0f, true, 0.86f));
        model.applyTransform (model.getTransformToScaleToFit ({ 264.0f, 66.0f, 84.0f, 30.0f }, true, Justification::centred));
        fillEmbossed (g, model, Palette::ink, Colour (0x60ffe8c8));
        // Drawn in the ink colour that fillEmbossed has left set on the context.
        g.fillRect (270.0f, 99.0f, 72.0f, 1.2f);
    }

    drawScrew (g, { 30.0f, 146.0f });
    drawScrew (g, { 340.0f, 146.0f });
    drawScrew (g, { 30.0f, 452.0f });
    drawScrew (g, { 340.0f, 452.0f });

    // The well the treadle sits in.
    const auto fs = toRect (footswitch).toFloat();
    Path well;
    // Inset by 6 pixels at the top and sides and 10 at the bottom. drawTreadle insets its plate by
    // 13 at the sides, so 7 pixels of the well show to its left and right.
    well.addRoundedRectangle (fs.getX() + 6.0f, fs.getY() + 6.0f, fs.getWidth() - 12.0f, fs.getHeight() - 16.0f, 11.0f);
    g.setColour (Colour (0xff121213));
    g.fillPath (well);
    drawInnerShadow (g, well, Colours::black, 6, { 0, 3 });
    g.setColour (Colours::white.withAlpha (0.2f));
    g.strokePath (well, PathStrokeType (1.0f), AffineTransform::translation (0.0f, 0.7f));

    return face;
}

//==============================================================================
// Knobs: a knurled black skirt under a turned aluminium cap. The pointer sweeps 270 degrees,
// from 7:30 at frame 0 to 4:30 at the last frame; the light stays fixed while the knob turns.

void drawKnob (Graphics& g, Point<float> c, float angle)
{
    // c is captured by value, and the circles made from it share that centre, which keeps skirt,
    // cap and rings concentric.
    const auto circle = [c] (float r) { Path p; p.addEllipse (c.x - r, c.y - r, 2 * r, 2 * r); return p; };
    const Point<float> dir (std::sin (angle), -std::cos (angle));
    const float skirt = 13.6f;
    const float cap = 9.4f;

    DropShadow (Colours::black.withAlpha (0.6f), 5, { 1, 2 }).drawForPath (g, circle (skirt));

    g.setGradientFill (ColourGradient (Colour (0xff3a3a3e), c.x - 6.0f, c.y - 9.0f, Colour (0xff0b0b0c), c.x + 7.0f, c.y + 11.0f, false));
    g.fillPath (circle (skirt));
    for (int ridge = 0; ridge < 48; ++ridge)
    {
        // Counting from the knob's angle makes the ridges, 7.5 degrees apart, turn along with the
        // pointer.
        const auto a = angle + 2.0f * pi * (float) ridge / 48.0f;
        const Point<float> d (std::sin (a), -std::cos (a));
        // The dot product of the ridge's direction with a fixed unit vector towards the light,
        // (-0.6, -0.8), mapped to 0 to 1. A ridge at the top, (0, -1), gets 0.5 + 0.5 * 0.8 = 0.9
        // and so an alpha of about 0.25. As the knob's angle is not part of the formula, the
        // bright side stays at the upper left in all frames.
        const auto lit = 0.5f + 0.5f * (-d.x * 0.6f - d.y * 0.8f);
        g.setColour (Colours::white.withAlpha (0.05f + 0.22f * lit));
        g.drawLine ({ c + d * (cap + 1.2f), c + d * (skirt - 0.4f) }, 0.7f);
    }
    g.setColour (Colours::black);
    g.strokePath (circle (skirt), PathStrokeType (0.8f));

    g.setGradientFill (ColourGradient (Palette::chromeLight, c.x - cap, c.y - cap, Palette::chromeDark, c.x + cap, c.y + cap, false));
    g.fillPath (circle (cap));
    for (float r = 1.5f; r < cap; r += 1.4f)
    {
        // Faint rings at radii 1.5, 2.9 and so on up to 8.5 suggest lathe marks; the next, 9.9,
        // would lie outside the cap.
        g.setColour (Colours::black.withAlpha (0.05f));
        g.strokePath (circle (r), PathStrokeType (0.5f));
    }
    // The highlight is centred up and to the left and fades out after about 7 pixels, so filling
    // the whole cap with it changes nothing further out.
    g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.55f), c.x - 3.5f, c.y - 4.5f,
                                       Colours::white.withAlpha (0.0f), c.x + 1.0f, c.y + 1.0f, true));
    g.fillPath (circle (cap));
    g.setColour (Colour (0xff2c2d30));
    g.strokePath (circle (cap), PathStrokeType (0.7f));

    g.setColour (Colour (0xff151516));
    // The pointer has two parts: a dark groove on the cap and, below, a cream mark on the skirt.
    // The gap between them leaves the cap's edge unbroken.
    g.drawLine ({ c + dir * 1.5f, c + dir * (cap - 1.0f) }, 1.6f);
    g.setColour (Colour (0xfff6eedb));
    g.drawLine ({ c + dir * (cap + 0.8f), c + dir * (skirt - 0.6f) }, 2.0f);
}

// Frames are stacked from top to bottom, frame n starting at y = n * knob.height, with the knob
// turned fully left in frame 0.
Image drawKnobStrip (const Image& face, EditorLayout::Box knob)
{
    const int frames = EditorLayout::knobFrames;
    auto strip = makeImage (knob.width, knob.height * frames);
    Graphics g (strip);
    // The clipped image refers to the face's own pixels instead of copying them, so it must be
    // used for reading alone.
    const auto under = face.getClippedImage (toRect (knob));
    for (int frame = 0; frame < frames; ++frame)
    {
        // Without the restore at the end of each pass the clips would intersect, and from the
        // second frame on nothing would be drawn. The clip itself keeps a knob's shadow out of the
        // neighbouring frames.
        Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (0, frame * knob.height, knob.width, knob.height);
        g.drawImageAt (under, 0, frame * knob.height);
        // Dividing by frames - 1 puts the last frame exactly at +135 degrees; with 101 frames,
        // frame 50 would point straight up. At least two frames are needed, since one would divide
        // zero by zero.
        const auto angle = -0.75f * pi + 1.5f * pi * (float) frame / (float) (frames - 1);
        drawKnob (g, { 21.5f, (float) (frame * knob.height) + 21.0f }, angle);
    }
    return strip;
}

//==============================================================================
// Slide switches: a chrome plate with a slot and a ribbed actuator at one end of it.

void drawSlideSwitch (Graphics& g, Rectangle<float> frame, bool atRight)
{
    const auto plate = frame.reduced (0.5f, 3.5f);
    Path platePath;
    platePath.addRoundedRectangle (plate, 3.5f);
    g.setGradientFill (ColourGradient (Colour (0xff6b6d72), 0.0f, plate.getY(), Colour (0xff2b2c30), 0.0f, plate.getBottom(), false));
    g.fillPath (platePath);
    g.setColour (Colours::black);
    g.strokePath (platePath, PathStrokeType (0.8f));

    const auto slotArea = plate.reduced (3.5f, 5.0f);
    g.setColour (Colour (0xff040405));
    g.fillRoundedRectangle (slotArea, 2.0f);

    // Narrow switches get a smaller actuator so that it still has room to travel: a plate 30 wide
    // gives 10.8, while from about 36.1 upwards the width stays at 13.
    const float actuatorWidth = jmin (13.0f, plate.getWidth() * 0.36f);
    const auto travelStart = plate.getX() + 2.5f;
    // The actuator's left edge at the far end. On a plate 40 wide it moves from 2.5 to 40 - 2.5 -
    // 13 = 24.5, leaving the same 2.5-pixel margin at both ends.
    const auto travelEnd = plate.getRight() - 2.5f - actuatorWidth;
    const Rectangle<float> actuator (atRight ? travelEnd : travelStart, frame.getY() + 4.5f, actuatorWidth, 14.0f);
    Path actuatorPath;
    actuatorPath.addRoundedRectangle (actuator, 2.5f);
    DropShadow (Colours::black.withAlpha (0.7f), 3, { 0, 1 }).drawForPath (g, actuatorPath);
    g.setGradientFill (ColourGradient (Palette::chromeLight, actuator.getX(), actuator.getY(),
                                       Palette::chromeDark, actuator.getRight(), actuator.getBottom(), false));
    g.fillPath (actuatorPath);
    g.setColour (Colour (0xff26272a));
    g.strokePath (actuatorPath, PathStrokeType (0.7f));
    for (int rib = 1; rib <= 3; ++rib)
    {
        const auto x = actuator.getX() + actuator.getWidth() * (float) rib / 4.0f;
        g.setColour (Colours::black.withAlpha (0.45f));
        g.drawLine (x, actuator.getY() + 3.0f, x, actuator.getBottom() - 3.0f, 0.8f);
        g.setColour (Colours::white.withAlpha (0.6f));
        g.drawLine (x + 0.8f, actuator.getY() + 3.0f, x + 0.8f, actuator.getBottom() - 3.0f, 0.5f);
    }
}

// Frame 0 has the actuator at the left, frame 1 at the right. Unlike the lamp and treadle strips,
// both frames hold a complete switch and neither contains any of the face, so the recess in the
// background supplies the surroundings.
Image drawSwitchStrip (EditorLayout::Box box)
{
    auto strip = makeImage (box.width, box.height * 2);
    Graphics g (strip);
    for (int frame = 0; frame < 2; ++frame)
    {
        Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (0, frame * box.height, box.width, box.height);
        drawSlideSwitch (g, Rectangle<int> (0, frame * box.height, box.width, box.height).toFloat(), frame == 1);
    }
    return strip;
}

//==============================================================================
// The check lamp: a red jewel in a chrome bezel. Lit, it glows onto the metal around it; the
// glow fades out inside the lamp's rectangle so the lit frame has no visible edge.

void drawLamp (Graphics& g, Point<float> c, bool lit)
{
    const auto circle = [c] (float r) { Path p; p.addEllipse (c.x - r, c.y - r, 2 * r, 2 * r); return p; };
    const float bezel = 8.6f;
    const float jewel = 5.9f;

    // The bezel's shadow reaches the edge of the lamp's rectangle, so both frames draw it.
    DropShadow (Colours::black.withAlpha (0.55f), 3, { 0, 1 }).drawForPath (g, circle (bezel));

    if (lit)
    {
        // The stops are fractions of the 11.8 radius. Full strength lasts to 0.74, about 8.7
        // pixels, just past the bezel's 8.6; the light then drops to 55 percent at 10.1, 15
        // percent at 11.2 and nothing at 11.8. The bezel, drawn afterwards, covers the inner part
        // and leaves a halo.
        const Colour light (0xffffc890);
        ColourGradient glow (light, c.x, c.y, light.withAlpha (0.0f), c.x + 11.8f, c.y, true);
        glow.addColour (0.74, light);
        glow.addColour (0.86, light.withAlpha (0.55f));
        glow.addColour (0.95, light.withAlpha (0.15f));
        g.setGradientFill (glow);
        g.fillPath (circle (11.8f));
    }

    g.setGradientFill (ColourGradient (Palette::chromeLight, c.x - bezel, c.y - bezel, Palette::chromeDark, c.x + bezel, c.y + bezel, false));
    g.fillPath (circle (bezel));
    g.setColour (Colour (0xff303134));
    g.strokePath (circle (bezel), PathStrokeType (0.7f));
    // The bezel's gradient reversed, dark at the upper left, so this inner ring appears to slope
    // down towards the jewel.
    g.setGradientFill (ColourGradient (Palette::chromeDark, c.x - jewel, c.y - jewel, Palette::chromeLight, c.x + jewel, c.y + jewel, false));
    g.fillPath (circle (jewel + 1.2f));

    if (lit)
    {
        ColourGradient core (Colour (0xfffff0d0), c.x - 1.0f, c.y - 1.0f, Colour (0xffc0180a), c.x + jewel, c.y + jewel, true);
        core.addColour (0.35, Colour (0xffff6a30));
        g.setGradientFill (core);
    }
    else
    {
        g.setGradientFill (ColourGradient (Colour (0xff6a1a12), c.x - 2.0f, c.y - 2.0f, Colour (0xff240604), c.x + jewel, c.y + jewel, true));
    }
    g.fillPath (circle (jewel));

    // Facets of the jewel.
    for (int facet = 0; facet < 8; ++facet)
    {
        // Facet lines are 45 degrees apart. The extra 0.2 radians, about 11 degrees, keeps them
        // off the exact horizontal and vertical.
        const auto a = 2.0f * pi * (float) facet / 8.0f + 0.2f;
        g.setColour (Colours::black.withAlpha (lit ? 0.10f : 0.25f));
        g.drawLine ({ c, c + Point<float> (std::cos (a), std::sin (a)) * jewel }, 0.5f);
    }
    g.setColour (Colours::white.withAlpha (lit ? 0.85f : 0.45f));
    g.fillEllipse (c.x - 3.6f, c.y - 4.0f, 2.8f, 2.0f);
}

//==============================================================================
// The footswitch: a ribbed rubber treadle in a chrome frame, hinged at the top. Pressed, it
// sits lower in its well, its shadow shrinks and it loses some of its light.

void drawTreadle (Graphics& g, Rectangle<float> cell, bool pressed)
{
    // Everything below is placed relative to the cell. The cell is in window coordinates for the
    // background and in strip coordinates for the pressed frame, and the two pictures line up
    // because nothing here depends on which it is.
    const auto x0 = cell.getX();
    const auto y0 = cell.getY();

    const Rectangle<float> hinge (x0 + 16.0f, y0 + 9.0f, cell.getWidth() - 32.0f, 11.0f);
    {
        // The hinge does not depend on pressed, so it stays still when the picture changes.
        ColourGradient chrome (Palette::chromeDark, 0.0f, hinge.getY(), Palette::chromeDark.darker (0.5f), 0.0f, hinge.getBottom(), false);
        chrome.addColour (0.35, Palette::chromeLight);
        g.setGradientFill (chrome);
        g.fillRoundedRectangle (hinge, 5.0f);
        g.setColour (Colours::black.withAlpha (0.7f));
        g.drawRoundedRectangle (hinge, 5.0f, 0.8f);
    }

    const float drop = pressed ? 3.0f : 0.0f;
    // The plate keeps its height of 236 and slides down as a whole: it ends 258 pixels below the
    // cell's top at rest and 261 when pressed.
    const Rectangle<float> plate (x0 + 13.0f, y0 + 22.0f + drop, cell.getWidth() - 26.0f, 236.0f);
    Path platePath;
    platePath.addRoundedRectangle (plate, 10.0f);

    if (pressed)
        DropShadow (Colours::black.withAlpha (0.7f), 3, { 0, 1 }).drawForPath (g, platePath);
    else
        DropShadow (Colours::black.withAlpha (0.75f), 9, { 0, 5 }).drawForPath (g, platePath);

    ColourGradient rim (Palette::chromeLight, plate.getX(), plate.getY(), Palette::chromeDark, plate.getRight(), plate.getBottom(), false);
    rim.addColour (0.5, Palette::chromeMid);
    g.setGradientFill (rim);
    g.fillPath (platePath);
    g.setColour (Colours::black.withAlpha (0.8f));
    g.strokePath (platePath, PathStrokeType (0.9f));

    const auto pad = plate.reduced (6.0f);
    Path padPath;
    padPath.addRoundedRectangle (pad, 6.0f);
    g.setGradientFill (ColourGradient (Palette::rubber.brighter (0.25f), 0.0f, pad.getY(), Palette::rubber.darker (0.4f), 0.0f, pad.getBottom(), false));
    g.fillPath (padPath);
    drawInnerShadow (g, padPath, Colours::black, 3, { 0, 1 });

    // Moulded ribs across the pad, lit from above.
    for (float y = pad.getY() + 11.0f; y + 5.0f < pad.getBottom() - 8.0f; y += 10.0f)
    {
        // Ribs are 5 high and repeat every 10 pixels, and the loop keeps more than 8 pixels free
        // at the bottom. The pad is 224 high, so there are 20 ribs, starting at 11, 21 and so on
        // to 201 below its top.
        const Rectangle<float> rib (pad.getX() + 13.0f, y, pad.getWidth() - 26.0f, 5.0f);
        g.setColour (Colours::black.withAlpha (0.8f));
        g.fillRoundedRectangle (rib.translated (0.0f, 1.2f), 2.5f);
        g.setGradientFill (ColourGradient (Colour (0xff48484c), 0.0f, rib.getY(), Colour (0xff202022), 0.0f, rib.getBottom(), false));
        g.fillRoundedRectangle (rib, 2.5f);
    }

    if (pressed)
    {
        // The shade covers the whole plate, chrome rim and ribs included, so it has to come after
        // them.
        g.setColour (Colours::black.withAlpha (0.22f));
        g.fillPath (platePath);
    }
    else
    {
        // At rest a faint sheen runs from the upper left corner and is gone at the plate's centre.
        g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.10f), plate.getX(), plate.getY(),
                                           Colours::white.withAlpha (0.0f), plate.getCentreX(), plate.getCentreY(), false));
        g.fillPath (platePath);
    }
}

//==============================================================================

Image drawTwoFrameOverFace (const Image& face, EditorLayout::Box box, std::function<void (Graphics&, Rectangle<float>, bool)> draw)
{
    // face must be the bare face, not the finished background. The pressed treadle sits 3 pixels
    // lower with a smaller shadow, so the resting one would show around it.
    auto strip = makeImage (box.width, box.height * 2);
    Graphics g (strip);
    // Frame 0 stays fully transparent: the face beneath shows the control at rest.
    g.reduceClipRegion (0, box.height, box.width, box.height);
    g.drawImageAt (face.getClippedImage (toRect (box)), 0, box.height);
    draw (g, Rectangle<int> (0, box.height, box.width, box.height).toFloat(), true);
    return strip;
}

bool writePng (const Image& image, const File& file)
{
    // FileOutputStream opens an existing file at its end, so without the deletion a second run
    // would append the new picture behind the old one.
    file.deleteFile();
    FileOutputStream out (file);
    if (! out.openedOk())
        return false;
    return PNGImageFormat().writeImageToStream (image, out);
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " <output folder>\n";
        return 2;
    }
    // A relative argument is resolved against the current directory, and an absolute path is taken
    // as it stands.
    const File folder = File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    folder.createDirectory();

    using namespace EditorLayout;
    const auto faceBase = drawFaceBase();

    const auto lampCentre = [] (Rectangle<float> cell) { return cell.getCentre(); };
    // Image is a shared handle, so plain assignment would let the lamp and treadle below be drawn
    // into faceBase as well, and from there into the frames cut from it.
    auto background = faceBase.createCopy();
    {
        Graphics g (background);
        drawLamp (g, lampCentre (toRect (checkLamp).toFloat()), false);
        drawTreadle (g, toRect (footswitch).toFloat(), false);
    }

    bool ok = writePng (background, folder.getChildFile ("background.png"));
    // The write stands to the left of && ok, so it still runs after an earlier failure, and a
    // single failure is enough to leave ok false. The number in the file name is the knob's index
    // in knobsByStrip, so reordering that array renames the pictures.
    for (int strip = 0; strip < numKnobStrips; ++strip)
        ok = writePng (drawKnobStrip (faceBase, knobsByStrip[strip]), folder.getChildFile ("knob_" + String (strip) + ".png")) && ok;
    ok = writePng (drawSwitchStrip (stereoSwitch), folder.getChildFile ("stereo_switch.png")) && ok;
    ok = writePng (drawSwitchStrip (qualitySwitch), folder.getChildFile ("quality_switch.png")) && ok;
    ok = writePng (drawTwoFrameOverFace (faceBase, checkLamp,
                                         [&] (Graphics& g, Rectangle<float> cell, bool lit) { drawLamp (g, lampCentre (cell), lit); }),
                   folder.getChildFile ("check_lamp.png")) && ok;
    ok = writePng (drawTwoFrameOverFace (faceBase, footswitch, drawTreadle), folder.getChildFile ("footswitch.png")) && ok;

    if (! ok)
    {
        // Exit code 1 means that at least one picture was not written, though others may have
        // been; 2 is kept for wrong arguments.
        std::cerr << "could not write the pictures into " << folder.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
