/*
 * Pins the pure functions that turn raw parameter values into gains, pot positions, channel counts
 * and modes. Each case compares them with literal expected results, so a changed law or rounding
 * shows up here.
 */
#include "ParameterLayout.h"
#include "ValueLaws.h"

#include <gtest/gtest.h>

TEST (ValueLaws, OutputLevelLawTable)
{
    const struct
    {
        float knob;
        float gain;
    } rows[] = { { 0.0f, 0.0f },         { 1.0f, 0.0118575f }, { 2.5f, 0.0400763f }, { 5.0f, 0.1395788f },
                 { 7.5f, 0.3866258f }, { 9.0f, 0.6868174f }, { 10.0f, 1.0f } };

    // The rows fit (38^(knob / 10) - 1) / 37: knob 5 gives (6.1644 - 1) / 37 = 0.13958.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.knob);
        const float target = ValueLaws::outputGainTarget (ValueLaws::outputLevelFor (row.knob));
        EXPECT_NEAR (target, row.gain, 5e-7f);
    }
    // Exact, because the tolerance above would let a tiny leftover gain pass.
    EXPECT_EQ (ValueLaws::outputGainTarget (0.0), 0.0f);
}

TEST (ValueLaws, PotPositionsAreTruncatedNotRounded)
{
    const struct
    {
        float knob;
        int sixtyFourths;
        int hundredths;
    } rows[] = {
        { 0.0f, 0, 0 },   { 0.1f, 0, 10 },  { 0.2f, 1, 20 },    { 0.7f, 4, 69 },    { 3.3f, 21, 329 },
        { 5.0f, 32, 500 }, { 9.9f, 63, 989 }, { 10.0f, 64, 1000 },
    };

    // 0.7f widens to 0.69999999, so its hundredths are 69, not 70; 0.1 * 6.4 = 0.64 truncates to
    // 0.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.knob);
        const double copy = (double) row.knob; // the knob copies are the raw float widened
        EXPECT_EQ (ValueLaws::gainPosition (copy), row.sixtyFourths);
        EXPECT_EQ (ValueLaws::tonePosition (copy), row.sixtyFourths);
        EXPECT_EQ (ValueLaws::midPosition (copy), row.hundredths);
    }
}

TEST (ValueLaws, ChannelCounts)
{
    const struct
    {
        float on, stereo;
        int busIn, specOut;
        int in, out;
    } rows[] = {
        { 1, 0, 2, 2, 1, 2 }, { 1, 1, 2, 2, 2, 2 }, { 1, 1, 1, 2, 1, 2 }, { 1, 0, 0, 2, 0, 2 },
        { 0, 1, 2, 2, 0, 0 }, { 1, 1, 2, 4, 2, 2 }, { 1, 0, 2, 1, 1, 1 },
    };
    // With the effect on, the input count is the bus width capped at 1, or at 2 in stereo, and the
    // output count is capped at 2; switched off, both are 0.
    for (const auto& row : rows)
    {
        const auto counts = ValueLaws::channelCounts (row.on, row.stereo, row.busIn, row.specOut);
        EXPECT_EQ (counts.in, row.in);
        EXPECT_EQ (counts.out, row.out);
    }
}

TEST (ValueLaws, SwitchesAndModes)
{
    EXPECT_EQ (ValueLaws::oversamplingModeFor (0.0f), 0);
    // The mode is not the switch value itself: 1 selects mode 2.
    EXPECT_EQ (ValueLaws::oversamplingModeFor (1.0f), 2);
    EXPECT_TRUE (ValueLaws::effectOnFor (1.0f));
    EXPECT_FALSE (ValueLaws::effectOnFor (0.0f));
    EXPECT_EQ (ValueLaws::stereoModeFor (1.0f), 1);
    EXPECT_EQ (ValueLaws::stereoModeFor (0.0f), 0);
}
