#pragma once

#include <cmath>

// A level ramp stepped once per oversampled sample. The first five fields follow
// juce::LinearSmoothedValue<float>; the ramp length is set from rampSeconds by whoever knows the
// oversampled rate (the holder's setupOversampling).
struct GainRamp
{
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int countdown = 0;
    int stepsToTarget = 0;
    double rampSeconds = 0.1;

    void setLengthForRate (double rate) noexcept
    {
        stepsToTarget = (int) std::floor (rampSeconds * rate);
    }

    float next() noexcept
    {
        if (countdown <= 0)
            return target; // current is left where the ramp ended, as the framework's smoother does

        --countdown;
        current += step;
        return current;
    }

    void setTarget (float value) noexcept
    {
        if (value == target)
            return;

        target = value;
        countdown = stepsToTarget;

        if (countdown > 0)
            step = (value - current) / (float) countdown;
        else
            current = value;
    }

    // After a configuration change the circuit starts from its operating point: fading both
    // levels in from silence hides the step between the old and the new sound.
    void restartFromZero() noexcept
    {
        current = 0.0f;
        countdown = stepsToTarget;

        if (stepsToTarget > 0)
            step = target / (float) stepsToTarget;
    }
};
