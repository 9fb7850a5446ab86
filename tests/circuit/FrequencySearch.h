#pragma once

#include <cmath>

struct Extremum
{
    double frequency;
    double gainDb;
};

// Golden-section search over log frequency for the largest `sign` x gainDb (frequency) between
// low and high, to 0.4 % in frequency.
template <class GainDb>
Extremum findExtremum (GainDb gainDb, double low, double high, double sign)
{
    const auto value = [&] (double logF) { return sign * gainDb (std::exp (logF)); };
    const double ratio = (std::sqrt (5.0) - 1.0) / 2.0;
    double a = std::log (low), b = std::log (high);
    double c = b - ratio * (b - a), d = a + ratio * (b - a);
    double fc = value (c), fd = value (d);
    while (b - a > 0.004)
    {
        if (fc > fd)
            b = d, d = c, fd = fc, c = b - ratio * (b - a), fc = value (c);
        else
            a = c, c = d, fc = fd, d = a + ratio * (b - a), fd = value (d);
    }
    const double logF = 0.5 * (a + b);
    return { std::exp (logF), sign * value (logF) };
}
