#pragma once

// Where the pedal face's controls sit, in editor pixels. The window places its controls on
// these rectangles and the program in resources/ draws the artwork around the same ones, so a
// knob's film strip carries exactly the patch of face that lies under it.
namespace EditorLayout
{
struct Box
{
    int x, y, width, height;
};

inline constexpr int windowWidth = 370;
inline constexpr int windowHeight = 476;

inline constexpr Box footswitch { 66, 190, 241, 286 };
inline constexpr Box stereoSwitch { 60, 17, 31, 23 };
inline constexpr Box levelKnob { 120, 62, 43, 45 };
inline constexpr Box distKnob { 212, 62, 43, 45 };
inline constexpr Box highKnob { 95, 122, 43, 45 };
inline constexpr Box lowKnob { 143, 122, 43, 45 };
inline constexpr Box middleKnob { 190, 122, 43, 45 };
inline constexpr Box midFreqKnob { 238, 122, 43, 45 };
inline constexpr Box inputGainBar { 120, 20, 136, 18 };
inline constexpr Box qualitySwitch { 270, 17, 47, 23 };
inline constexpr Box checkLamp { 172, 77, 30, 26 };

// Knob strip n belongs to knobsByStrip[n].
inline constexpr Box knobsByStrip[] { levelKnob, distKnob, highKnob, lowKnob, middleKnob, midFreqKnob };
inline constexpr int numKnobStrips = 6;
inline constexpr int knobFrames = 65;
} // namespace EditorLayout
