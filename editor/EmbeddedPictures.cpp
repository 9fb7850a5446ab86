/*
 * Hands out the compiled-in pictures by name or strip number, each through the same cached
 * decoding step.
 */
#include "EmbeddedPictures.h"

#include "BinaryData.h"

namespace EmbeddedPictures
{
namespace
{
// The cache recognises a picture by the address of its data, so repeated calls find the decoded
// copy while it is still cached. The returned Image is a handle that shares its pixels.
juce::Image decode (const char* data, int size) { return juce::ImageCache::getFromMemory (data, size); }
} // namespace

juce::Image background() { return decode (BinaryData::background_png, BinaryData::background_pngSize); }

juce::Image knobStrip (int index)
{
    // The numbering is that of EditorLayout::knobsBystrip, from 0 for the level knob to 5 for
    // midFreq, and has to change together with it.
    switch (index)
    {
        case 0: return decode (BinaryData::knob_0_png, BinaryData::knob_0_pngSize);
        case 1: return decode (BinaryData::knob_1_png, BinaryData::knob_1_pngSize);
        case 2: return decode (BinaryData::knob_2_png, BinaryData::knob_2_pngSize);
        case 3: return decode (BinaryData::knob_3_png, BinaryData::knob_3_pngSize);
        case 4: return decode (BinaryData::knob_4_png, BinaryData::knob_4_pngSize);
        case 5: return decode (BinaryData::knob_5_png, BinaryData::knob_5_pngSize);
        default: return {};
    }
}

juce::Image stereoSwitch() { return decode (BinaryData::stereo_switch_png, BinaryData::stereo_switch_pngSize); }
juce::Image qualitySwitch() { return decode (BinaryData::quality_switch_png, BinaryData::quality_switch_pngSize); }
juce::Image checkLamp() { return decode (BinaryData::check_lamp_png, BinaryData::check_lamp_pngSize); }
juce::Image footswitch() { return decode (BinaryData::footswitch_png, BinaryData::footswitch_pngSize); }
} // namespace EmbeddedPictures
