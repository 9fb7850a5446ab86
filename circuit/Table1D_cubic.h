#pragma once

#include <Eigen/Core>

#include <array>
#include <functional>

// One input to one output, Catmull-Rom cubic over n segments of the normalised input [0, 1],
// continued below 0 and above 1 by straight lines through the margin samples.
//
// Render (off the audio thread) writes the pending set; activatePending (audio thread,
// between blocks) copies it into the active set that lookups read. The active storage has its
// final size from construction, so the copy on the audio thread never allocates; before the
// first activation it is all zeros and lookups return 0.
class Table1D_cubic
{
public:
    explicit Table1D_cubic (int segments);

    int n;
    int nStates = 1;                                     // curves requested from the source
    std::array<double, 4> powers { 1.0, 1.0, 1.0, 1.0 };  // (f, f^2, f^3, 1) of the last interior lookup
    Eigen::MatrixXd activeCoefficients;                  // n x 4: c0 (f), c1 (f^2), c2 (f^3), c3 (1)
    double slopeLo = 0.0;
    double slopeHi = 0.0;
    double interceptLo = 0.0;
    double interceptHi = 0.0;
    Eigen::MatrixXd pendingCoefficients;  // n x 4, written by render
    Eigen::MatrixXd pendingLines;         // nStates x 4: slopeLo, interceptLo, slopeHi, interceptHi
    std::function<void (int, Eigen::VectorXd&)> source;

    // Samples the source at the n + 3 grid points and writes the pending set.
    // Off the audio thread only; throws std::bad_function_call when no source is installed.
    void render();

    // Audio thread, between blocks. Both sets are n x 4 from construction, and an Eigen
    // assignment between equal sizes reuses the storage: no allocation here.
    void activatePending() noexcept
    {
        activeCoefficients = pendingCoefficients;
        slopeLo = pendingLines (0, 0);
        interceptLo = pendingLines (0, 1);
        slopeHi = pendingLines (0, 2);
        interceptHi = pendingLines (0, 3);
    }

    double lookup (double t) noexcept
    {
        if (! (t > 0.0))  // also NaN
            return t * slopeLo + interceptLo;
        if (t >= 1.0)
            return t * slopeHi + interceptHi;

        const double s = t * n;
        int k = static_cast<int> (s);
        if (k > n - 1)  // t * n may round up to n just below t = 1
            k = n - 1;
        const double f = s - k;
        powers = { f, f * f, f * f * f, 1.0 };
        return activeCoefficients (k, 0) * powers[0] + activeCoefficients (k, 1) * powers[1]
             + activeCoefficients (k, 2) * powers[2] + activeCoefficients (k, 3);
    }
};
