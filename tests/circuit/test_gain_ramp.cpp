/*
 * Drives a GainRamp by hand, checking its samples and fields. setTarget plans a ramp of
 * stepsToTarget samples, next advances it one sample at a time, and restartFromZero repeats the
 * rise to the target already set.
 */
#include "GainRamp.h"

#include <gtest/gtest.h>

namespace
{
GainRamp rampOfLength (int steps)
{
    GainRamp ramp;
    ramp.stepsToTarget = steps;
    return ramp;
}
} // namespace

TEST (GainRamp, ReachesItsTargetInStepsToTargetSamplesThenHolds)
{
    auto ramp = rampOfLength (4);
    ramp.setTarget (1.0f);

    const float expected[] = { 0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 1.0f };
    for (float value : expected)
        EXPECT_FLOAT_EQ (ramp.next(), value);
    EXPECT_EQ (ramp.countdown, 0);
}

TEST (GainRamp, AnEqualTargetChangesNothingMidRamp)
{
    auto ramp = rampOfLength (10);
    ramp.setTarget (2.0f);
    ramp.next();
    ramp.next();
    const GainRamp before = ramp;

    ramp.setTarget (2.0f);

    EXPECT_EQ (ramp.current, before.current);
    EXPECT_EQ (ramp.step, before.step);
    EXPECT_EQ (ramp.countdown, before.countdown);
}

TEST (GainRamp, ZeroLengthJumpsToTheTarget)
{
    auto ramp = rampOfLength (0);
    ramp.setTarget (0.7f);
    EXPECT_EQ (ramp.current, 0.7f);
    EXPECT_EQ (ramp.next(), 0.7f);
}

TEST (GainRamp, ANewTargetMidRampStartsFromWhereTheRampIs)
{
    auto ramp = rampOfLength (4);
    ramp.setTarget (1.0f);
    ramp.next(); // 0.25
    // The ramp stands at 0.25 with target 1, so 0.25 counts as a new target: a full 4 samples are
    // planned again, each with step (0.25 - 0.25) / 4 = 0.
    ramp.setTarget (0.25f);
    EXPECT_EQ (ramp.countdown, 4);
    EXPECT_FLOAT_EQ (ramp.step, 0.0f);
}

TEST (GainRamp, RestartFromZeroRisesToTheTargetOverTheLengthInForce)
{
    auto ramp = rampOfLength (0);
    ramp.setTarget (0.8f);
    // Only the restart reads the new length: 0.8 over 8 samples is 0.1 each.
    ramp.stepsToTarget = 8;

    ramp.restartFromZero();

    EXPECT_EQ (ramp.current, 0.0f);
    EXPECT_EQ (ramp.countdown, 8);
    float value = 0.0f;
    for (int k = 0; k < 8; ++k)
        value = ramp.next();
    EXPECT_NEAR (value, 0.8f, 1e-6f);
}

TEST (GainRamp, RestartWithZeroLengthLeavesTheStepAlone)
{
    auto ramp = rampOfLength (0);
    ramp.setTarget (0.5f);
    // A marker value: with no steps to divide by, the restart must not write the step.
    ramp.step = 0.125f;

    ramp.restartFromZero();

    EXPECT_EQ (ramp.current, 0.0f);
    EXPECT_EQ (ramp.step, 0.125f);
    EXPECT_EQ (ramp.next(), 0.5f); // countdown 0: the target
}
