#pragma once

// The alternative a channel runs while the effect is switched off: the sample passes as it is
// and the circuit's states stay frozen until the effect comes back.
struct Model_bypass_section
{
    double processSample (double sample) const noexcept { return sample; }
};
