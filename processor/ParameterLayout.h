/*
 * Holds the parameter ids shared by the layout, which registers them, and ParameterListenerEngine,
 * which looks up raw values and picks commands by them.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace ParameterIds
{
// Saved value tree state is keyed by these strings, so changing one stops older state from
// restoring that parameter.
inline constexpr const char* on = "qv_on";
inline constexpr const char* input = "qv_in";
inline constexpr const char* output = "qv_out";
inline constexpr const char* gain = "qv_gain";
inline constexpr const char* low = "qv_low";
inline constexpr const char* middle = "qv_middle";
inline constexpr const char* midFreq = "qv_midfreq";
inline constexpr const char* high = "qv_high";
inline constexpr const char* oversampling = "ovrsampling_type";
inline constexpr const char* stereo = "stereo_proc";
} // namespace ParameterIds

// The ten automatable parameters, in the order the host lists them.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
