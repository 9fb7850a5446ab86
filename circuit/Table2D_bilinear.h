#pragma once

#include "DoublePair.h"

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
    DoublePair lookupPair (DoublePair t) noexcept
    {
        using namespace doublePair;
        const DoublePair cells { (double) n, (double) m };
        const DoublePair s = cells * t;
        const IndexPair cell = cellIndices (s, cells);
        const DoublePair f = s - toDoubles (cell);  // (fi, fj)
        const double fifj = f[0] * f[1];

        // Output o is c[4 o] + c[4 o + 1] fi + c[4 o + 2] fj + c[4 o + 3] fi fj: `head` holds the
        // constant and fi coefficients of an output, `tail` its fj and fi fj ones.
        const double* c = coefficients.data() + static_cast<Eigen::Index> (cell[0] * m + cell[1] + activeOffset) * coefficientsPerCell;
        const DoublePair head0 = load (c), tail0 = load (c + 2), head1 = load (c + 4), tail1 = load (c + 6);
        const DoublePair out = firsts (head0, head1) + seconds (head0, head1) * f[0] + firsts (tail0, tail1) * f[1]
                             + seconds (tail0, tail1) * fifj;

        store (weights.data(), firsts (both (1.0), f));
        store (weights.data() + 2, DoublePair { f[1], fifj });
        return out;
    }
};
