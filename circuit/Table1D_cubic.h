#pragma once

#include "Lanes.h"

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

    double lookup (double t) noexcept { return lookupLanes<OneChannel> (t, t * n); }

    // The same for every channel of `Lanes` at once, with s = t n formed by the caller along with
    // t: the end lines take t, the cubic s. A caller that forms s straight from its own input
    // spares the cubic a multiplication. Where every channel's t lies inside (0, 1) they share
    // the cubic's arithmetic; otherwise each channel takes its own branch.
    template <class Lanes>
    typename Lanes::Value lookupLanes (typename Lanes::Value t, typename Lanes::Value s) noexcept
    {
        if constexpr (Lanes::count == 1)
        {
            if (! (t > 0.0))  // also NaN
                return t * slopeLo + interceptLo;
            if (t >= 1.0)
                return t * slopeHi + interceptHi;
            return lookupInside<Lanes> (s);
        }
        else
        {
            if (Lanes::insideOpenUnitInterval (t))
                return lookupInside<Lanes> (s);
            typename Lanes::Value out;
            for (int k = 0; k < Lanes::count; ++k)
                out[k] = lookupLanes<OneChannel> (t[k], s[k]);
            return out;
        }
    }

private:
    // s inside (0, n), give or take a rounding; `powers` keeps the last channel's.
    //
    // A lookup's time is set by the path from s through the coefficients' address to their
    // loads, and on through the cubic: the fraction f and its powers are ready before the
    // coefficients arrive (f is formed without leaving the vector registers; the segment index
    // as an integer is only needed for the address), so the cubic is summed as two pairs of
    // terms, (c0 f + c1 f^2) + (c2 f^3 + c3), two operations after the loads instead of three.
    template <class Lanes>
    typename Lanes::Value lookupInside (typename Lanes::Value s) noexcept
    {
        using Value = typename Lanes::Value;
        const Value segment = Lanes::minimumOf (s, Lanes::value (n - 1.0));  // s may reach n just below t = 1
        const Value f = s - Lanes::truncated (segment);
        typename Lanes::template PerChannel<const double*> row;
        for (int c = 0; c < Lanes::count; ++c)
            row[(std::size_t) c] = activeCoefficients.data() + static_cast<int> (channelOf (segment, c));
        const Value f2 = f * f, f3 = f2 * f;
        powers = { Lanes::last (f), Lanes::last (f2), Lanes::last (f3), 1.0 };
        return (Lanes::gather (column (row, 0)) * f + Lanes::gather (column (row, 1)) * f2)
             + (Lanes::gather (column (row, 2)) * f3 + Lanes::gather (column (row, 3)));
    }

    template <class Value>
    static auto& channelOf (Value& v, int c) noexcept
    {
        if constexpr (sizeof (Value) == sizeof (double))
            return v;
        else
            return v[c];
    }

    template <class Rows>
    Rows column (Rows row, int j) const noexcept
    {
        for (auto& address : row)
            address += j * n;
        return row;
    }
};
