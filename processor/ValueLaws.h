#pragma once

#include <cmath>

// How raw parameter values become circuit settings. Positions are truncated toward zero, never
// rounded: the pots of the circuit have 65 (gain, tone) or 1001 (mid) positions.
namespace ValueLaws
{
// (38^x - 1) / 37 for x = qv_out / 10: a level law from silence at 0 to unity at 10.
inline float outputGainTarget (double outputLevel) noexcept
{
    return (float) (std::pow (38.0, outputLevel) * (1.0 / 37.0) - 1.0 / 37.0);
}

inline double outputLevelFor (float rawOutput) noexcept
{
    return (double) (rawOutput * 0.1f);
}

inline int gainPosition (double gainValue) noexcept { return (int) (gainValue * 6.4); }
inline int tonePosition (double toneValue) noexcept { return (int) (toneValue * 6.4); }
inline int midPosition (double midValue) noexcept { return (int) (midValue * 100.0); }

struct ChannelCounts
{
    int in, out;
};

// Mono mode takes one input channel; the effect switched off processes none.
inline ChannelCounts channelCounts (float rawOn, float rawStereo, int mainInputChannels, int specOutputChannels) noexcept
{
    const int stereo = (int) rawStereo;
    ChannelCounts counts { mainInputChannels < stereo + 1 ? mainInputChannels : stereo + 1, specOutputChannels };

    if (rawOn == 0.0f)
        counts = { 0, 0 };

    counts.in = counts.in > 2 ? 2 : counts.in;
    counts.out = counts.out > 2 ? 2 : counts.out;
    return counts;
}

inline int oversamplingModeFor (float rawOversampling) noexcept { return 2 * (int) rawOversampling; }
inline bool effectOnFor (float rawOn) noexcept { return rawOn == 1.0f; }
inline int stereoModeFor (float rawStereo) noexcept { return rawStereo == 1.0f ? 1 : 0; }
} // namespace ValueLaws
