#pragma once

#include <Eigen/Core>

#include <algorithm>
#include <array>

// The chain's per-sample step written the plain way, as a yardstick for the optimised one: every
// stage as p = D x + E u, i from its tables, y = F x + G u + H i and x = A x + B u + C i, with
// Eigen's ordinary products, and the three table lookups written out from their definitions. It
// reads the chain's active matrices and table data but keeps states of its own, so the two runs
// part wherever the optimised step computes something else, and stay within rounding of each
// other wherever it only reorders the same arithmetic.
namespace reference
{
// The cell that holds s = cells x t: s truncated toward zero, limited to 0 .. cells - 1 (a NaN
// takes cell 0).
inline int cellIndex (double s, int cells)
{
    if (! (s > 0.0))
        return 0;
    if (s >= (double) (cells - 1))
        return cells - 1;
    return (int) s;
}

// (1, f, f^2, f^3).
inline std::array<double, 4> powersOf (double f)
{
    std::array<double, 4> powers { 1.0, f, 0.0, 0.0 };
    powers[2] = powers[1] * f;
    powers[3] = powers[2] * f;
    return powers;
}

// Catmull-Rom bicubic inside the unit square: coefficient 8q + 4o + p of the cell's column
// multiplies fi^p fj^q in output o.
template <class Table>
Eigen::Vector2d bicubicLookup (const Table& table, double tA, double tB)
{
    const double sA = table.n * std::clamp (tA, 0.0, 1.0);
    const double sB = table.m * std::clamp (tB, 0.0, 1.0);
    const int i = cellIndex (sA, table.n);
    const int j = cellIndex (sB, table.m);
    const auto fi = powersOf (sA - i);
    const auto fj = powersOf (sB - j);
    const auto c = table.coefficients.col (i * table.m + j + table.activeOffset);

    Eigen::Vector2d out;
    for (int o = 0; o < 2; ++o)
    {
        double sum = 0.0;
        for (int p = 0; p < 4; ++p)
        {
            double partialSum = 0.0;
            for (int q = 0; q < 4; ++q)
                partialSum += c (8 * q + 4 * o + p) * fj[(std::size_t) q];
            sum += partialSum * fi[(std::size_t) p];
        }
        out[o] = sum;
    }
    return out;
}

// Bilinear over the same grid, for any coordinates: outside the square the fractions run past
// 0 and 1 and the edge cell extrapolates. Coefficient 4o + e: e = 0 constant, 1 fi, 2 fj, 3 fi fj.
template <class Table>
Eigen::Vector2d bilinearLookup (const Table& table, double tA, double tB)
{
    const double sA = table.n * tA;
    const double sB = table.m * tB;
    const int i = cellIndex (sA, table.n);
    const int j = cellIndex (sB, table.m);
    const double fi = sA - i;
    const double fj = sB - j;
    const auto c = table.coefficients.col (i * table.m + j + table.activeOffset);

    Eigen::Vector2d out;
    for (int o = 0; o < 2; ++o)
        out[o] = c (4 * o) + c (4 * o + 1) * fi + c (4 * o + 2) * fj + c (4 * o + 3) * fi * fj;
    return out;
}

// How often each branch of a lookup was taken, so that a comparison can tell which parts of
// the step it has exercised.
struct CurvePaths
{
    long below = 0, inside = 0, above = 0;

    CurvePaths& operator+= (const CurvePaths& other)
    {
        below += other.below;
        inside += other.inside;
        above += other.above;
        return *this;
    }
};

struct PortPaths
{
    long bicubic = 0, bilinear = 0;

    PortPaths& operator+= (const PortPaths& other)
    {
        bicubic += other.bicubic;
        bilinear += other.bilinear;
        return *this;
    }
};

// Catmull-Rom cubic on 0 < t < 1, the two end lines elsewhere (a NaN takes the lower one).
// Row k of the coefficients is c0, c1, c2, c3 of c0 f + c1 f^2 + c2 f^3 + c3.
template <class Table>
double curveLookup (const Table& table, double t, CurvePaths& paths)
{
    if (! (t > 0.0))
    {
        ++paths.below;
        return t * table.slopeLo + table.interceptLo;
    }
    if (t >= 1.0)
    {
        ++paths.above;
        return t * table.slopeHi + table.interceptHi;
    }

    ++paths.inside;
    const double s = t * table.n;
    const int k = cellIndex (s, table.n);
    const auto f = powersOf (s - k);
    const auto c = table.activeCoefficients.row (k);
    return c (0) * f[1] + c (1) * f[2] + c (2) * f[3] + c (3);
}

// Bicubic inside the unit square (its border included), bilinear anywhere else.
template <class Stage>
Eigen::Vector2d portCurrents (const Stage& stage, double tA, double tB, PortPaths& paths)
{
    if (tA >= 0.0 && tA <= 1.0 && tB >= 0.0 && tB <= 1.0)
    {
        ++paths.bicubic;
        return bicubicLookup (stage.bicubicTable, tA, tB);
    }
    ++paths.bilinear;
    return bilinearLookup (stage.bilinearTable, tA, tB);
}

// t = v x scale + offset: how the step places a port voltage (or b5's signal) on its table's
// normalised axis. It is t = (v - origin) / span, with 1 / span and -origin / span written out
// to the digits the step carries.
struct Axis
{
    double scale, offset;
    double operator() (double v) const { return v * scale + offset; }
};

inline constexpr Axis inputStageAxes[2] { { 0.033257838041, 0.410411698777 }, { 0.033257838041, 0.549263172598 } };
inline constexpr Axis gainStageAxes[2] { { 0.00616330540534, 0.50350014114 }, { 0.00616330540534, 0.482698985397 } };
inline constexpr Axis clipStageAxis { 0.169491525424, 0.464406779661 };
inline constexpr Axis midStageAxis { 0.1, 0.5 };

// A stage's running vectors, kept apart from the chain's.
template <class Stage>
struct StageState
{
    Eigen::Matrix<double, Stage::Nx, 1> x;
    Eigen::Matrix<double, Stage::Nu, 1> u;

    // The chain's states and constant source values as they stand.
    void takeFrom (const Stage& stage)
    {
        x = stage.active.x;
        u = stage.active.u;
    }
};

template <class ChainType>
class ReferenceStep
{
public:
    // Starts from the chain's states, which it then reads no more.
    explicit ReferenceStep (const ChainType& chainToFollow) : chain (chainToFollow)
    {
        b1.takeFrom (chain.b1);
        b2.takeFrom (chain.b2);
        b3.takeFrom (chain.b3);
        b4.takeFrom (chain.b4);
        b5.takeFrom (chain.b5);
    }

    double processSample (double sample)
    {
        const double y1 = inputStage (sample);
        const double y2 = gainStage (y1);
        const double y3 = clipStage (y2);
        const double y4 = linearStage (chain.b4.active, b4, y3);
        return midStage (y4);
    }

    // b2's part of a hand-over: its states rescaled by the ratio of the new rate to the old, as
    // the chain's are. Called with the ratio the chain's stage holds just before its hand-over.
    void handOverGainStage (double fsRatio) { b2.x *= fsRatio; }

    StageState<decltype (ChainType::b1)> b1;
    StageState<decltype (ChainType::b2)> b2;
    StageState<decltype (ChainType::b3)> b3;
    StageState<decltype (ChainType::b4)> b4;
    StageState<decltype (ChainType::b5)> b5;

    struct Paths
    {
        PortPaths b1, b2;
        CurvePaths b3, b5Input, b5Output;

        Paths& operator+= (const Paths& other)
        {
            b1 += other.b1;
            b2 += other.b2;
            b3 += other.b3;
            b5Input += other.b5Input;
            b5Output += other.b5Output;
            return *this;
        }
    } paths;

private:
    const ChainType& chain;

    // y = F x + G u + H i from the states before the update, then x = A x + B u + C i.
    template <class Record, class State, class Currents>
    static double updateNonlinearStage (const Record& r, State& s, const Currents& i)
    {
        const double y = (r.F * s.x + r.G * s.u + r.H * i) (0);
        s.x = r.A * s.x + r.B * s.u + r.C * i;
        return y;
    }

    template <class Record, class State>
    static double linearStage (const Record& r, State& s, double sample)
    {
        s.u[0] = sample;
        const double y = (r.F * s.x + r.G * s.u) (0);
        s.x = r.A * s.x + r.B * s.u;
        return y;
    }

    // b1: both port voltages clamped to -91.6988 .. 91.02, then placed on the tables' grid.
    double inputStage (double sample)
    {
        const auto& r = chain.b1.active;
        b1.u[0] = sample;
        Eigen::Vector2d p = r.D * b1.x + r.E * b1.u;
        for (int k = 0; k < 2; ++k)
            p[k] = std::max (std::min (p[k], 91.02), -91.6988);
        const double tA = inputStageAxes[0](p[0]);
        const double tB = inputStageAxes[1](p[1]);
        return updateNonlinearStage (r, b1, portCurrents (chain.b1, tA, tB, paths.b1));
    }

    // b2: clamped to -152 .. 157 and rotated into the axes the tables were rendered in.
    double gainStage (double sample)
    {
        const auto& r = chain.b2.active;
        b2.u[0] = sample;
        Eigen::Vector2d p = r.D * b2.x + r.E * b2.u;
        for (int k = 0; k < 2; ++k)
            p[k] = std::max (std::min (p[k], 157.0), -152.0);
        const Eigen::Vector2d q = chain.b2.rotationMatrix * p;
        const double tA = gainStageAxes[0](q[0]);
        const double tB = gainStageAxes[1](q[1]);
        return updateNonlinearStage (r, b2, portCurrents (chain.b2, tA, tB, paths.b2));
    }

    // b3: one port, no clamp: outside the curve's span its end lines take over.
    double clipStage (double sample)
    {
        const auto& r = chain.b3.active;
        b3.u[0] = sample;
        const double p = (r.D * b3.x + r.E * b3.u) (0);
        Eigen::Matrix<double, 1, 1> i;
        i (0) = curveLookup (chain.b3.curveTable, clipStageAxis (p), paths.b3);
        return updateNonlinearStage (r, b3, i);
    }

    // b5: the linear filter between its two soft limits.
    double midStage (double sample)
    {
        const double limited = curveLookup (chain.b5.inputCurveTable, midStageAxis (sample), paths.b5Input);
        const double filtered = linearStage (chain.b5.active, b5, limited);
        return curveLookup (chain.b5.outputCurveTable, midStageAxis (filtered), paths.b5Output);
    }
};
} // namespace reference
