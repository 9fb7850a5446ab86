#pragma once

#include <cmath>

// Exponential with guarded ends, used by every diode evaluation.
// Above 40 the exponential is continued by its tangent at 40, so a Newton iteration that
// overshoots far into forward conduction sees a huge but finite, linear current instead of an
// overflow. Below -10 it is cut to 0: a reverse-biased junction then carries exactly -Is with
// zero slope.
inline double limitedExp (double z) noexcept
{
    // Computed once per process; the initialisation of a function-local static is thread-safe.
    static const double expOf40 = std::exp (40.0);

    if (z > 40.0)
        return (z - 39.0) * expOf40;
    if (z < -10.0)
        return 0.0;
    return std::exp (z);
}

// One exponential junction: current = Is (e^(a v) - 1), with optional slope terms c and b.
// The constants are those of the silicon clamp diodes of the two gain stages: Is = 2.52 nA and
// a = 1 / 44.95 mV (emission coefficient times thermal voltage).
struct DiodeTS
{
    double Is = 2.52e-9;                // A
    double c = 0.0;                     // A, slope term proportional to (e - 1)
    double a = 1.0 / 0.04495134;        // 1/V
    double b = 0.0;                     // 1/V^2, slope term proportional to v
    double current = 0.0;               // A, of the last evaluation
    double slope = 0.0;                 // A/V, d current / d v at the last evaluation

    void evaluate (double v) noexcept
    {
        const double e = limitedExp (a * v);
        current = Is * (e - 1.0);
        slope = c * (e - 1.0) + (a + b * v) * Is * e;
    }
};

// Two opposed exponential branches in one port (an anti-parallel diode pair), plus constant
// offsets k0 (current) and k1 (slope). Branch 2 is subtracted, so with a negative a2 it conducts
// for negative voltages. Neither branch subtracts 1: a constant offset is k0's to carry.
//
// First and Second are the positions, in the parameter sequence Is1, c1, a1, b1, Is2, c2, a2,
// b2, k0, k1, of the first parameter (Is) of branch 1 and of branch 2.
// All parameters start at 0; the owning stage sets them.
template <int First, int Second>
struct DualDiode_ext
{
    static_assert (First >= 0 && First + 3 < 10 && Second >= 0 && Second + 3 < 10,
                   "a branch's four parameters must lie among the ten parameters");

    double Is1 = 0.0, c1 = 0.0, a1 = 0.0, b1 = 0.0;
    double Is2 = 0.0, c2 = 0.0, a2 = 0.0, b2 = 0.0;
    double k0 = 0.0;       // A
    double k1 = 0.0;       // A/V
    double current = 0.0;  // A, of the last evaluation
    double slope = 0.0;    // A/V, of the last evaluation

    void evaluate (double v) noexcept
    {
        const double isA = parameter (First), cA = parameter (First + 1), aA = parameter (First + 2), bA = parameter (First + 3);
        const double isB = parameter (Second), cB = parameter (Second + 1), aB = parameter (Second + 2), bB = parameter (Second + 3);

        const double e1 = limitedExp (aA * v);
        const double e2 = limitedExp (aB * v);
        current = isA * e1 - isB * e2 + k0;
        slope = (cA * e1 + (aA + bA * v) * isA * e1) - (cB * e2 + (aB + bB * v) * isB * e2) + k1;
    }

private:
    // With constant indices this folds to a plain member read.
    constexpr double parameter (int index) const noexcept
    {
        switch (index)
        {
            case 0: return Is1;
            case 1: return c1;
            case 2: return a1;
            case 3: return b1;
            case 4: return Is2;
            case 5: return c2;
            case 6: return a2;
            case 7: return b2;
            case 8: return k0;
            default: return k1;
        }
    }
};
