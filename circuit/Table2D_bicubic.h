#pragma once

#include "DoublePair.h"
#include "Lanes.h"

#include <Eigen/Core>

#include <array>
#include <functional>

// Two inputs to two outputs, Catmull-Rom bicubic over a regular grid of n x m cells.
//
// The coefficient storage holds two halves side by side: lookups read the half at
// `activeOffset`, render writes the other one. Rendering happens off the audio thread; the
// audio thread only flips `activeOffset` between blocks, so the switch needs no lock and
// never allocates.
//
// Grid convention: along an input of n cells the source samples n + 3 points, grid index r
// standing for the normalised coordinate (r - 1) / n; indices 0 and n + 2 are margins that
// only shape the slopes of the edge cells.
class Table2D_bicubic
{
public:
    Table2D_bicubic (int n, int m);

    // Coefficient 8q + 4o + p of a cell multiplies fi^p * fj^q in output o.
    static constexpr int coefficientsPerCell = 32;

    int n;
    int m;
    std::array<double, 4> powersI { 1.0, 1.0, 1.0, 1.0 };
    std::array<double, 4> powersJ { 1.0, 1.0, 1.0, 1.0 };
    std::array<double, 8> partialSums {};  // [4 o + p]: output o's fi^p term, summed over fj
    Eigen::MatrixXd coefficients;          // 32 x 2nm; column i m + j (+ n m for the second half)
    int activeOffset = 0;
    std::function<void (Eigen::MatrixXd&, Eigen::MatrixXd&)> source;

    // Samples the source on the (n + 3) x (m + 3) grid and writes the half not in use.
    // Off the audio thread only; throws std::bad_function_call when no source is installed.
    void render();

    // Audio thread, between blocks: the half written by the last render becomes the one in use.
    void flipHalves() noexcept { activeOffset = (activeOffset == 0) ? n * m : 0; }

    // Both coordinates are expected inside [0, 1] (the caller sends everything else to the
    // bilinear table); they are clamped so the edge cells are used with fractions of 0 or 1.
    Eigen::Vector2d lookup (double tA, double tB) noexcept
    {
        const DoublePair out = lookupPair (DoublePair { tA, tB });
        return { out[0], out[1] };
    }

    // The same with (tA, tB) in and (output 0, output 1) out as pairs: each step below works on
    // both inputs, or on both outputs, at once.
    DoublePair lookupPair (DoublePair t) noexcept { return lookupLanes<OneChannel> (t); }

    // Every cell's column starts an even number of doubles into the coefficients.
    const double* alignedCoefficients() const noexcept
    {
        static_assert (EIGEN_MAX_ALIGN_BYTES >= 16 && coefficientsPerCell % 2 == 0);
        return doublePair::alignedForPairs (coefficients.data());
    }

    // The same for every channel of `Lanes` at once, each with its own (tA, tB) and cell. The
    // scratch members keep the last channel's lookup.
    template <class Lanes>
    typename Lanes::Pair lookupLanes (typename Lanes::Pair t) noexcept
    {
        using Pair = typename Lanes::Pair;
        const Pair cells = Lanes::pair ((double) n, (double) m);
        const Pair s = cells * Lanes::minimumOf (Lanes::pair (1.0, 1.0), Lanes::maximumOf (Pair {}, t));
        return interpolateInCell<Lanes> (s, Lanes::cellIndices (s, cells));
    }

    // The same at s = (n tA, m tB), for a caller that maps its inputs straight onto the cells:
    // s must lie inside [0, n] x [0, m], give or take a rounding (no NaN), and the cell is then
    // found by truncation alone.
    template <class Lanes>
    typename Lanes::Pair lookupInCells (typename Lanes::Pair s) noexcept
    {
        return interpolateInCell<Lanes> (s, Lanes::truncatedCells (s, Lanes::pair ((double) n, (double) m)));
    }

private:
    template <class Lanes>
    typename Lanes::Pair interpolateInCell (typename Lanes::Pair s, typename Lanes::Cells cell) noexcept
    {
        using Pair = typename Lanes::Pair;
        constexpr int channels = Lanes::count;
        const Pair f = s - Lanes::toDoubles (cell);  // (fi, fj)
        const Pair f2 = f * f;
        const Pair f3 = f2 * f;

        // partialSums[4 o + p] for p, p + 1 in one pair: c[8 q + 4 o + p] fj^q summed over q.
        // The scratch members are written last: they share a type with the coefficients, and
        // storing them first would make every later coefficient read wait for the store.
        typename Lanes::template PerChannel<const double*> c;
        for (int k = 0; k < channels; ++k)
            c[(std::size_t) k] = alignedCoefficients()
                               + static_cast<Eigen::Index> (Lanes::cell (cell, k, 0) * m + Lanes::cell (cell, k, 1) + activeOffset)
                                     * coefficientsPerCell;
        const auto coefficientPairs = [&c] (int offset) noexcept {
            auto at = c;
            for (auto& address : at)
                address += offset;
            return Lanes::gatherPairs (at);
        };
        const Pair fj = Lanes::spreadSecond (f), fj2 = Lanes::spreadSecond (f2), fj3 = Lanes::spreadSecond (f3);
        Pair sums[4];
        for (int k = 0; k < 4; ++k)
            sums[k] = (coefficientPairs (2 * k) + coefficientPairs (8 + 2 * k) * fj)
                    + (coefficientPairs (16 + 2 * k) * fj2 + coefficientPairs (24 + 2 * k) * fj3);

        // Output o = the sum over p of partialSums[4 o + p] fi^p, both outputs at once.
        const Pair out = (Lanes::firsts (sums[0], sums[2]) + Lanes::seconds (sums[0], sums[2]) * Lanes::spreadFirst (f))
                       + (Lanes::firsts (sums[1], sums[3]) * Lanes::spreadFirst (f2)
                          + Lanes::seconds (sums[1], sums[3]) * Lanes::spreadFirst (f3));

        using namespace doublePair;
        const DoublePair lastF = Lanes::last (f), lastF2 = Lanes::last (f2), lastF3 = Lanes::last (f3);
        store (powersI.data(), firsts (both (1.0), lastF));
        store (powersI.data() + 2, firsts (lastF2, lastF3));
        store (powersJ.data(), seconds (both (1.0), lastF));
        store (powersJ.data() + 2, seconds (lastF2, lastF3));
        for (int k = 0; k < 4; ++k)
            store (partialSums.data() + 2 * k, Lanes::last (sums[k]));
        return out;
    }
};
