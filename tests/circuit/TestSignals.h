#pragma once

#include <cmath>
#include <numbers>
#include <random>

// The long signals the chain's exactness tests drive it with, from its quietest use to its
// hardest: sines at three levels, white noise and a single huge spike. The gain sweep plays the
// 0.3 sine while the caller moves the gain pot.
enum class Signal
{
    quietSine,
    sine,
    loudSine,
    noise,
    spike,
    gainSweep,
};

inline double inputSample (Signal signal, int n, double fs, double frequency, std::mt19937_64& noise)
{
    const double sine = std::sin (2.0 * std::numbers::pi * frequency * (double) n / fs);
    switch (signal)
    {
        case Signal::quietSine: return 0.01 * sine;
        case Signal::sine:      return 0.3 * sine;
        case Signal::loudSine:  return 3.0 * sine;
        case Signal::gainSweep: return 0.3 * sine;
        case Signal::spike:     return n == 1000 ? 1e6 : 0.0;
        case Signal::noise:     return 2.0 * 0x1p-53 * (double) (noise() >> 11) - 1.0; // white, -1 .. 1
    }
    return 0.0;
}
