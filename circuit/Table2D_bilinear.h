#pragma once

#include "DoublePair.h"
#include "Lanes.h"

#include <Eigen/Core>

#include <array>
#include <functional>

// Two inputs to two outputs, bilinear over the same grid as Table2D_bicubic: the port
// currents for port voltages outside the bicubic table's unit square. Outside the square the
// nearest edge cell's bilinear function is continued, so the currents keep growing with the
// voltages instead of saturating at the border.
//
// Two halves of coefficients as in Table2D_bicubic: lookups read the half at `activeOffset`,
// render writes the other, the audio thread flips between blocks.
class Table2D_bilinear
{
public:
    Table2D_bilinear (int n, int m);

    // Coefficient 4o + e of a cell: e = 0 constant, 1 the fi term, 2 the fj term, 3 fi * fj.
    static constexpr int coefficientsPerCell = 8;

    std::array<double, 4> weights { 1.0, 1.0, 1.0, 1.0 };  // (1, fi, fj, fi fj) of the last lookup
    int n;
    int m;
    int activeOffset = 0;
    Eigen::MatrixXd coefficients;  // 8 x 2nm; column i m + j (+ n m for the second half)
    std::function<void (Eigen::MatrixXd&, Eigen::MatrixXd&)> source;

    // Samples the source on the (n + 3) x (m + 3) grid and writes the half not in use.
    // Off the audio thread only; throws std::bad_function_call when no source is installed.
    void render();

    void flipHalves() noexcept { activeOffset = (activeOffset == 0) ? n * m : 0; }

    // Any coordinates: the cell index is limited to the table, the fractions are not, so
    // outside the square the edge cell extrapolates. A NaN coordinate selects cell 0 and
    // yields NaN.
    Eigen::Vector2d lookup (double tA, double tB) noexcept
    {
        const DoublePair out = lookupPair (DoublePair { tA, tB });
        return { out[0], out[1] };
    }

    // The same with (tA, tB) in and (output 0, output 1) out as pairs.
    DoublePair lookupPair (DoublePair t) noexcept { return lookupLanes<OneChannel> (t); }

    // Every cell's column starts an even number of doubles into the coefficients.
    const double* alignedCoefficients() const noexcept
    {
        static_assert (EIGEN_MAX_ALIGN_BYTES >= 16 && coefficientsPerCell % 2 == 0);
        return doublePair::alignedForPairs (coefficients.data());
    }

    // The same for every channel of `Lanes` at once; `weights` keeps the last channel's.
    template <class Lanes>
    typename Lanes::Pair lookupLanes (typename Lanes::Pair t) noexcept
    {
        return lookupInCells<Lanes> (Lanes::pair ((double) n, (double) m) * t);
    }

    // The same at s = (n tA, m tB), for a caller that maps its inputs straight onto the cells.
    DoublePair lookupInCellsPair (DoublePair s) noexcept { return lookupInCells<OneChannel> (s); }

    template <class Lanes>
    typename Lanes::Pair lookupInCells (typename Lanes::Pair s) noexcept
    {
        using Pair = typename Lanes::Pair;
        const Pair cells = Lanes::pair ((double) n, (double) m);
        const auto cell = Lanes::cellIndices (s, cells);
        const Pair f = s - Lanes::toDoubles (cell);  // (fi, fj)
        const auto fifj = Lanes::productOfPair (f);

        // Output o is c[4 o] + c[4 o + 1] fi + c[4 o + 2] fj + c[4 o + 3] fi fj: `head` holds the
        // constant and fi coefficients of an output, `tail` its fj and fi fj ones.
        typename Lanes::template PerChannel<const double*> c;
        for (int k = 0; k < Lanes::count; ++k)
            c[(std::size_t) k] = alignedCoefficients()
                               + static_cast<Eigen::Index> (Lanes::cell (cell, k, 0) * m + Lanes::cell (cell, k, 1) + activeOffset)
                                     * coefficientsPerCell;
        const auto coefficientPairs = [&c] (int offset) noexcept {
            auto at = c;
            for (auto& address : at)
                address += offset;
            return Lanes::gatherPairs (at);
        };
        const Pair head0 = coefficientPairs (0), tail0 = coefficientPairs (2), head1 = coefficientPairs (4),
                   tail1 = coefficientPairs (6);
        const Pair out = Lanes::firsts (head0, head1) + Lanes::seconds (head0, head1) * Lanes::spreadFirst (f)
                       + Lanes::firsts (tail0, tail1) * Lanes::spreadSecond (f)
                       + Lanes::seconds (tail0, tail1) * Lanes::spread (fifj);

        using namespace doublePair;
        const DoublePair lastF = Lanes::last (f);
        store (weights.data(), firsts (both (1.0), lastF));
        store (weights.data() + 2, DoublePair { lastF[1], Lanes::last (fifj) });
        return out;
    }
};
