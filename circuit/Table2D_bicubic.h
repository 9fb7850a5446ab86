#pragma once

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
        const double sA = n * clampUnit (tA);
        const double sB = m * clampUnit (tB);
        const int i = cellIndex (sA, n);
        const int j = cellIndex (sB, m);
        const double fi = sA - i;
        const double fj = sB - j;

        powersI = { 1.0, fi, fi * fi, fi * fi * fi };
        powersJ = { 1.0, fj, fj * fj, fj * fj * fj };

        const double* c = coefficients.data() + static_cast<Eigen::Index> (i * m + j + activeOffset) * coefficientsPerCell;

        for (int k = 0; k < 8; ++k)  // k = 4 o + p
            partialSums[k] = c[k] + c[8 + k] * powersJ[1] + c[16 + k] * powersJ[2] + c[24 + k] * powersJ[3];

        Eigen::Vector2d out;
        for (int o = 0; o < 2; ++o)
            out[o] = partialSums[4 * o] + partialSums[4 * o + 1] * powersI[1]
                   + partialSums[4 * o + 2] * powersI[2] + partialSums[4 * o + 3] * powersI[3];
        return out;
    }

private:
    static double clampUnit (double t) noexcept { return t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t); }

    // Integer part of s limited to 0..cells-1; decided in floating point so that a NaN or a
    // huge coordinate never reaches an undefined float-to-int conversion.
    static int cellIndex (double s, int cells) noexcept
    {
        if (! (s > 0.0))
            return 0;
        if (s >= cells - 1)
            return cells - 1;
        return static_cast<int> (s);
    }
};
