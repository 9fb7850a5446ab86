#pragma once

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
        const double sA = n * tA;
        const double sB = m * tB;
        const int i = cellIndex (sA, n);
        const int j = cellIndex (sB, m);
        const double fi = sA - i;
        const double fj = sB - j;

        weights = { 1.0, fi, fj, fi * fj };

        const double* c = coefficients.data() + static_cast<Eigen::Index> (i * m + j + activeOffset) * coefficientsPerCell;

        Eigen::Vector2d out;
        for (int o = 0; o < 2; ++o)
            out[o] = c[4 * o] + c[4 * o + 1] * weights[1] + c[4 * o + 2] * weights[2] + c[4 * o + 3] * weights[3];
        return out;
    }

private:
    // s truncated toward zero, limited to 0..cells-1; decided in floating point so that a NaN
    // or a huge coordinate never reaches an undefined float-to-int conversion.
    static int cellIndex (double s, int cells) noexcept
    {
        if (! (s > 0.0))
            return 0;
        if (s >= cells - 1)
            return cells - 1;
        return static_cast<int> (s);
    }
};
