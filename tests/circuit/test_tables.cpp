/*
 * Checks a one-input and two two-input interpolation tables against functions whose exact values
 * are known. A test installs a source that samples its functions on a grid one step wider than the
 * unit range at both ends, then calls render, which writes coefficients into storage that lookup
 * does not read yet. Only activatePending (one input) or flipHalves (two inputs) makes that result
 * visible, so the order is source, render, switch, lookup. Tests of the coefficients skip the
 * switch and read the freshly rendered storage directly, calling the source a second time to get
 * the same samples.
 */
#include "Table1D_cubic.h"
#include "Table2D_bicubic.h"
#include "Table2D_bilinear.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{
using Curve = std::function<double (double)>;
using Surface = std::function<double (double, double)>;

// Grid index r of a table with `cells` cells stands for the normalised coordinate (r - 1) / cells.
double gridCoordinate (int r, int cells) { return (r - 1) / static_cast<double> (cells); }

// Replaces the table's source but renders nothing, so lookups keep their old values until render
// and activatePending have run. The cell count is copied into the closure, and the number of
// samples follows the vector passed in: n + 3 entries run from -1/n up to 1 + 1/n.
void installCurve (Table1D_cubic& table, Curve f)
{
    table.source = [f, cells = table.n] (int, Eigen::VectorXd& y) {
        for (Eigen::Index r = 0; r < y.size(); ++r)
            y[r] = f (gridCoordinate (static_cast<int> (r), cells));
    };
}

template <class Table>
void installSurfaces (Table& table, Surface f0, Surface f1)
{
    // Both matrices must already measure at least (n + 3) by (m + 3), because the closure writes
    // entries without resizing. Rows follow the first input and columns the second; g0 feeds
    // output 0 and g1 output 1.
    table.source = [f0, f1, n = table.n, m = table.m] (Eigen::MatrixXd& g0, Eigen::MatrixXd& g1) {
        for (int r = 0; r < n + 3; ++r)
            for (int c = 0; c < m + 3; ++c)
            {
                g0 (r, c) = f0 (gridCoordinate (r, n), gridCoordinate (c, m));
                g1 (r, c) = f1 (gridCoordinate (r, n), gridCoordinate (c, m));
            }
    };
}

// Irregular but reproducible sample values: nothing polynomial for an interpolator to get right
// by accident.
double scrambled (double a, double b = 0.0) { return std::sin (12.9898 * a + 78.233 * b + 0.3) * 3.7 + std::cos (41.0 * a * b); }

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Quadratic in each input: a Catmull-Rom tensor patch reproduces it exactly.
double quadraticA (double a, double b) { return a * a + 2.0 * a * b - b * b + a - 0.25; }
// The product contains a * a * b * b, yet it is still only quadratic along either axis, which is
// all that a tensor patch needs to be exact.
double quadraticB (double a, double b) { return (1.0 + a * a) * (2.0 - b + 0.5 * b * b); }
// The a * b term matters: a bilinear cell reproduces it, while a plain plane through three corners
// would not.
double bilinearA (double a, double b) { return 1.0 + 2.0 * a - 3.0 * b + 0.5 * a * b; }
double bilinearB (double a, double b) { return -0.7 + 0.1 * a + 4.0 * b - 2.0 * a * b; }
} // namespace

//==============================================================================
// One-input table

TEST (Table1DCubic, ConstructionGivesZeroPendingSetAndHarmlessLookups)
{
    Table1D_cubic table (64);
    EXPECT_EQ (table.n, 64);
    EXPECT_EQ (table.nStates, 1);
    ASSERT_EQ (table.pendingCoefficients.rows(), 64);
    ASSERT_EQ (table.pendingCoefficients.cols(), 4);
    EXPECT_TRUE (table.pendingCoefficients.isZero (0.0));
    ASSERT_EQ (table.pendingLines.rows(), 1);
    ASSERT_EQ (table.pendingLines.cols(), 4);
    EXPECT_TRUE (table.pendingLines.isZero (0.0));

    // -1.0 and 2.0 lie beyond the unit range and 0.37 inside a segment, so the end lines and the
    // interior cubics both have to start at zero.
    for (double t : { -1.0, 0.0, 0.37, 1.0, 2.0 })
        EXPECT_EQ (table.lookup (t), 0.0) << "t = " << t;
}

TEST (Table1DCubic, ReproducesGridValuesAndQuadraticsExactly)
{
    constexpr int n = 16;
    Table1D_cubic table (n);
    // Central differences give the exact slope of a quadratic, hence the tight tolerance. For u *
    // u at u = 1 the slope is (4 - 0) / 2 = 2; a cubic would fail, as u * u * u at 0 gives (1 + 1)
    // / 2 = 1 instead of 0.
    const Curve quadratic = [] (double t) { return 3.0 * t * t - 2.0 * t + 0.5; };
    installCurve (table, quadratic);
    table.render();
    table.activatePending();

    for (int k = 0; k <= n; ++k)
        EXPECT_NEAR (table.lookup (k / double (n)), quadratic (k / double (n)), 1e-13) << "grid point " << k;

    // The step is no multiple of the segment width 1/16, so the points land at varying fractions
    // of their segments.
    for (double t = 0.001; t < 1.0; t += 0.0137)
        EXPECT_NEAR (table.lookup (t), quadratic (t), 1e-13) << "t = " << t;
}

TEST (Table1DCubic, CoefficientsAreCatmullRomOfTheFourNeighbours)
{
    constexpr int n = 6;
    Table1D_cubic table (n);
    installCurve (table, [] (double t) { return scrambled (t); });
    table.render();

    Eigen::VectorXd y (n + 3);
    table.source (0, y);

    // A row stores the factors of f, f^2, f^3 and 1 in that order, with the constant last. Segment
    // k draws on y[k] to y[k + 3]: segment 0 needs the margin sample y[0], and segment 5 needs
    // y[8], the last of the n + 3 = 9 samples.
    for (int k = 0; k < n; ++k)
    {
        // Hermite form: value p1 and slope (p2 - p0) / 2 at f = 0, p2 and (p3 - p1) / 2 at f = 1.
        const auto c = table.pendingCoefficients.row (k);
        const double valueAt1 = c[0] + c[1] + c[2] + c[3];
        // Slopes are taken per segment fraction f, not per unit of t, so no factor n appears.
        const double slopeAt0 = c[0];
        const double slopeAt1 = c[0] + 2.0 * c[1] + 3.0 * c[2];
        EXPECT_DOUBLE_EQ (c[3], y[k + 1]);
        EXPECT_NEAR (valueAt1, y[k + 2], 1e-12);
        EXPECT_NEAR (slopeAt0, 0.5 * (y[k + 2] - y[k]), 1e-12);
        EXPECT_NEAR (slopeAt1, 0.5 * (y[k + 3] - y[k + 1]), 1e-12);
    }
}

TEST (Table1DCubic, EndLinesContinueThroughTheMarginSamples)
{
    constexpr int n = 8;
    Table1D_cubic table (n);
    installCurve (table, [] (double t) { return scrambled (t); });
    table.render();
    table.activatePending();

    Eigen::VectorXd y (n + 3);
    table.source (0, y);

    struct Case
    {
        double t;
        double expected;
    };
    const double h = 1.0 / n;
    // Below 0 the line runs through y[0] and y[1], above 1 through y[n + 1] and y[n + 2]. With n =
    // 8, t = -2.5 * h = -0.3125 lies two and a half steps below y[1]. The two nextafter cases
    // approach the ends from inside, so a jump between cubic and line would show.
    const Case cases[] = {
        { 0.0, y[1] },
        { 1.0, y[n + 1] },
        { -h, y[0] },
        { 1.0 + h, y[n + 2] },
        { -2.5 * h, y[1] - 2.5 * (y[1] - y[0]) },
        { 1.0 + 3.0 * h, y[n + 1] + 3.0 * (y[n + 2] - y[n + 1]) },
        { std::nextafter (1.0, 0.0), y[n + 1] },  // the last segment's cubic tends to y[n+1]
        { std::nextafter (0.0, 1.0), y[1] },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (table.lookup (c.t), c.expected, 1e-12) << "t = " << c.t;
}

TEST (Table1DCubic, NotANumberTakesTheLowerLine)
{
    Table1D_cubic table (8);
    installCurve (table, [] (double t) { return scrambled (t); });
    table.render();
    table.activatePending();

    // The 7.0 is a marker that the interior path would overwrite. Keeping NaN off that path
    // matters because converting NaN to an integer segment index is undefined in C++.
    table.powers = { 7.0, 7.0, 7.0, 7.0 };
    EXPECT_TRUE (std::isnan (table.lookup (notANumber)));
    EXPECT_EQ (table.powers[0], 7.0) << "the interior path ran";
}

TEST (Table1DCubic, RenderFillsPendingOnlyUntilActivated)
{
    constexpr int n = 8;
    Table1D_cubic table (n);
    // A straight line is also reproduced by the end lines, so this curve can be checked at -0.5
    // and 1.5. The quadratic below cannot: at t = 1.5 its upper line gives -2 - 4.25 * 0.5 =
    // -4.125, not -4.5, which is why it is checked only inside the unit range.
    const Curve first = [] (double t) { return 1.0 + t; };
    const Curve second = [] (double t) { return -2.0 * t * t; };

    installCurve (table, first);
    table.render();
    table.activatePending();
    const double* activeStorage = table.activeCoefficients.data();

    installCurve (table, second);
    table.render();
    for (double t : { -0.5, 0.3, 1.5 })
        EXPECT_NEAR (table.lookup (t), first (t), 1e-13) << "before activation, t = " << t;

    table.activatePending();
    // Activation has to copy into the existing storage. Swapping the two matrices would exchange
    // their data pointers and fail here as well.
    EXPECT_EQ (table.activeCoefficients.data(), activeStorage) << "activation reallocated";
    for (double t : { 0.0, 0.3, 0.99 })
        EXPECT_NEAR (table.lookup (t), second (t), 1e-13) << "after activation, t = " << t;
}

TEST (Table1DCubic, EmptySourceThrows)
{
    // Without an installed source the std::function is empty, and calling it throws. Render must
    // let that exception through, so a source has to be set first.
    Table1D_cubic table (4);
    EXPECT_THROW (table.render(), std::bad_function_call);
}

//==============================================================================
// Two-input tables

TEST (Table2DTables, ConstructionSizesForTheStageInstances)
{
    for (int cells : { 64, 128 })
    {
        Table2D_bicubic bicubic (cells, cells);
        Table2D_bilinear bilinear (cells, cells);
        // 32 rows are 16 patch coefficients for two outputs, 8 rows are 4 for two outputs. The
        // factor 2 in the columns stands for the two halves: 64 by 64 cells need 8192 columns.
        EXPECT_EQ (bicubic.coefficients.rows(), 32);
        EXPECT_EQ (bicubic.coefficients.cols(), 2 * cells * cells);
        EXPECT_EQ (bilinear.coefficients.rows(), 8);
        EXPECT_EQ (bilinear.coefficients.cols(), 2 * cells * cells);
        EXPECT_TRUE (bicubic.coefficients.isZero (0.0));
        EXPECT_TRUE (bilinear.coefficients.isZero (0.0));
        EXPECT_EQ (bicubic.activeOffset, 0);
        EXPECT_EQ (bilinear.activeOffset, 0);
    }
}

TEST (Table2DBicubic, CoefficientsAreTheCatmullRomTensorPatch)
{
    // Unequal cell counts make a mix-up of the two axes visible.
    constexpr int n = 5, m = 3;
    Table2D_bicubic table (n, m);
    installSurfaces (table, [] (double a, double b) { return scrambled (a, b); },
                     [] (double a, double b) { return scrambled (b + 1.0, a); });
    table.render();

    Eigen::MatrixXd g0 (n + 3, m + 3), g1 (n + 3, m + 3);
    table.source (g0, g1);

    const Eigen::Index half = n * m;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j)
        {
            // Nothing has been flipped, so the active half starts at 0 and render wrote the second
            // one. Cells are stored with j running fastest: cell (4, 2) sits in column 15 + 4 * 3
            // + 2 = 29, the last. Entries come in groups of eight, four for output 0 and then four
            // for output 1; moving by one raises the power of fi, moving by eight that of fj.
            const auto c = table.coefficients.col (half + i * m + j);
            const auto P = [&] (int a, int b) { return g0 (i + a, j + b); };
            EXPECT_DOUBLE_EQ (c[0], P (1, 1));
            EXPECT_DOUBLE_EQ (c[1], 0.5 * (P (2, 1) - P (0, 1)));
            EXPECT_DOUBLE_EQ (c[8], 0.5 * (P (1, 2) - P (1, 0)));
            // The mixed slope is the central difference along i of the central differences along
            // j, hence 0.5 * 0.5.
            EXPECT_NEAR (c[9], 0.25 * (P (0, 0) - P (0, 2) - P (2, 0) + P (2, 2)), 1e-12);
            EXPECT_DOUBLE_EQ (c[4], g1 (i + 1, j + 1));  // output 1's constant

            // The patch meets P(2, 2) at fi = fj = 1: the sum of all 16 coefficients.
            double corner = 0.0;
            for (int k = 0; k < 16; ++k)
                corner += c[(k / 4) * 8 + k % 4];
            EXPECT_NEAR (corner, P (2, 2), 1e-12);
        }
}

TEST (Table2DBicubic, ReproducesGridValuesAndQuadraticsExactly)
{
    constexpr int n = 8, m = 5;
    Table2D_bicubic table (n, m);
    installSurfaces (table, quadraticA, quadraticB);
    table.render();
    table.flipHalves();

    // Both loops include the end point, where the coordinate is exactly 1 and no cell begins.
    for (int r = 0; r <= n; ++r)
        for (int c = 0; c <= m; ++c)
        {
            const double a = r / double (n), b = c / double (m);
            const Eigen::Vector2d out = table.lookup (a, b);
            EXPECT_NEAR (out[0], quadraticA (a, b), 1e-13) << r << ", " << c;
            EXPECT_NEAR (out[1], quadraticB (a, b), 1e-13) << r << ", " << c;
        }

    for (double a = 0.004; a < 1.0; a += 0.0713)
        for (double b = 0.011; b < 1.0; b += 0.0931)
        {
            const Eigen::Vector2d out = table.lookup (a, b);
            EXPECT_NEAR (out[0], quadraticA (a, b), 1e-13) << a << ", " << b;
            EXPECT_NEAR (out[1], quadraticB (a, b), 1e-13) << a << ", " << b;
        }
}

TEST (Table2DBicubic, CornerOneOneReturnsTheLastGridValues)
{
    constexpr int n = 6, m = 4;
    Table2D_bicubic table (n, m);
    installSurfaces (table, [] (double a, double b) { return scrambled (a, b); },
                     [] (double a, double b) { return scrambled (a - 3.0, b); });
    table.render();
    table.flipHalves();

    Eigen::MatrixXd g0 (n + 3, m + 3), g1 (n + 3, m + 3);
    table.source (g0, g1);

    // Scaled by n = 6, the coordinate 1 gives 6, but the last cell is 5. The lookup must hold the
    // cell at 5 and let the fraction reach 1; cell 6 would point a whole half further on.
    const Eigen::Vector2d out = table.lookup (1.0, 1.0);
    EXPECT_NEAR (out[0], g0 (n + 1, m + 1), 1e-12);
    EXPECT_NEAR (out[1], g1 (n + 1, m + 1), 1e-12);
    EXPECT_EQ (table.powersI[1], 1.0);  // last cell, fraction 1
    EXPECT_EQ (table.powersJ[1], 1.0);
}

TEST (Table2DBilinear, ReproducesBilinearFunctionsInsideAndOutsideTheSquare)
{
    constexpr int n = 8, m = 5;
    Table2D_bilinear table (n, m);
    installSurfaces (table, bilinearA, bilinearB);
    table.render();
    table.flipHalves();

    // Outside the square the nearest edge cell is continued with a fraction below 0 or above 1.
    // For (-0.4, 0.5) that is cell 0 along the first input with fraction -3.2, and bilinearA gives
    // 1 - 0.8 - 1.5 - 0.1 = -1.4.
    const double points[][2] = { { 0.3, 0.6 }, { -0.4, 0.5 }, { 1.7, 0.2 }, { 0.5, -1.2 },
                                 { 0.1, 2.4 }, { -2.7, -0.9 }, { 3.6, 1.9 }, { 1.0, 1.0 } };
    for (const auto& p : points)
    {
        const Eigen::Vector2d out = table.lookup (p[0], p[1]);
        EXPECT_NEAR (out[0], bilinearA (p[0], p[1]), 1e-12) << p[0] << ", " << p[1];
        EXPECT_NEAR (out[1], bilinearB (p[0], p[1]), 1e-12) << p[0] << ", " << p[1];
    }
}

TEST (Table2DBilinear, AgreesWithBicubicAtTheGridPoints)
{
    constexpr int n = 7, m = 4;
    Table2D_bicubic bicubic (n, m);
    Table2D_bilinear bilinear (n, m);
    const Surface f0 = [] (double a, double b) { return scrambled (a, b); };
    const Surface f1 = [] (double a, double b) { return scrambled (2.0 * b, a); };
    installSurfaces (bicubic, f0, f1);
    installSurfaces (bilinear, f0, f1);
    bicubic.render();
    bilinear.render();
    bicubic.flipHalves();
    bilinear.flipHalves();

    // The two tables share values only at the grid points; between them the curved and the
    // straight interpolation of these samples differ.
    for (int r = 0; r <= n; ++r)
        for (int c = 0; c <= m; ++c)
        {
            const double a = r / double (n), b = c / double (m);
            const Eigen::Vector2d cubic = bicubic.lookup (a, b);
            const Eigen::Vector2d linear = bilinear.lookup (a, b);
            EXPECT_NEAR (cubic[0], linear[0], 1e-12) << r << ", " << c;
            EXPECT_NEAR (cubic[1], linear[1], 1e-12) << r << ", " << c;
        }
}

TEST (Table2DBilinear, OneCellBelowTheOriginExtrapolatesTheFirstCell)
{
    constexpr int n = 6, m = 6;
    Table2D_bilinear table (n, m);
    installSurfaces (table, [] (double a, double b) { return scrambled (a, b); },
                     [] (double a, double b) { return scrambled (b, a + 1.0); });
    table.render();
    table.flipHalves();

    Eigen::MatrixXd g0 (n + 3, m + 3), g1 (n + 3, m + 3);
    table.source (g0, g1);

    // Here the fraction is -1 in cell 0, so the weights are 2 and -1. The result is not the margin
    // sample g0 (0, 1): unlike the one-input table, this one continues its first cell and ignores
    // the margin.
    const Eigen::Vector2d out = table.lookup (-1.0 / n, 0.0);
    EXPECT_NEAR (out[0], 2.0 * g0 (1, 1) - g0 (2, 1), 1e-12);
    EXPECT_NEAR (out[1], 2.0 * g1 (1, 1) - g1 (2, 1), 1e-12);
}

TEST (Table2DBilinear, NotANumberYieldsNotANumberWithoutLeavingTheTable)
{
    Table2D_bilinear table (4, 4);
    installSurfaces (table, bilinearA, bilinearB);
    table.render();
    table.flipHalves();

    for (const auto& p : { Eigen::Vector2d (notANumber, 0.5), Eigen::Vector2d (0.5, notANumber), Eigen::Vector2d (notANumber, notANumber) })
    {
        const Eigen::Vector2d out = table.lookup (p[0], p[1]);
        EXPECT_TRUE (std::isnan (out[0]));
        EXPECT_TRUE (std::isnan (out[1]));
    }
    // Huge coordinates stay in the edge cells (no out-of-range column is read).
    const Eigen::Vector2d far = table.lookup (1e12, -1e12);
    // The value is about -5e23, so only a ratio gives a meaningful tolerance.
    EXPECT_NEAR (far[0] / bilinearA (1e12, -1e12), 1.0, 1e-9);
}

// The half logic is the same in both two-input tables.
template <class Table>
class Table2DHalves : public ::testing::Test
{
};
using TwoInputTables = ::testing::Types<Table2D_bicubic, Table2D_bilinear>;
// Runs the test bodies below once for each listed table, which they see as TypeParam.
TYPED_TEST_SUITE (Table2DHalves, TwoInputTables);

TYPED_TEST (Table2DHalves, RenderWritesTheInactiveHalfAndFlipSwitches)
{
    constexpr int n = 4, m = 3;
    TypeParam table (n, m);
    const auto constant = [] (double value) { return [value] (double, double) { return value; }; };

    installSurfaces (table, constant (1.0), constant (-1.0));
    table.render();
    EXPECT_EQ (table.activeOffset, 0);
    EXPECT_TRUE (table.lookup (0.5, 0.5).isZero (0.0)) << "render touched the active half";

    table.flipHalves();
    EXPECT_EQ (table.activeOffset, n * m);
    EXPECT_EQ (table.lookup (0.5, 0.5), Eigen::Vector2d (1.0, -1.0));

    // Two renders without a flip write the same inactive half; the active one stays.
    installSurfaces (table, constant (2.0), constant (-2.0));
    table.render();
    installSurfaces (table, constant (3.0), constant (-3.0));
    table.render();
    EXPECT_EQ (table.lookup (0.5, 0.5), Eigen::Vector2d (1.0, -1.0));

    // The second flip returns to offset 0, and the values are those of the latest render, 3 and
    // -3; the render with 2 and -2 was overwritten without ever being seen.
    table.flipHalves();
    EXPECT_EQ (table.activeOffset, 0);
    EXPECT_EQ (table.lookup (0.5, 0.5), Eigen::Vector2d (3.0, -3.0));
}

TYPED_TEST (Table2DHalves, WholeStorageCopyBetweenEqualTablesReusesStorage)
{
    TypeParam from (4, 4), to (4, 4);
    installSurfaces (from, bilinearA, bilinearB);
    from.render();
    from.flipHalves();

    const double* storage = to.coefficients.data();
    // Eigen keeps the allocation when the sizes match. The offset has to travel with the
    // coefficients: the rendered half starts at column 16 here, and with offset 0 the copy would
    // read the half that is still zero.
    to.coefficients = from.coefficients;
    to.activeOffset = from.activeOffset;
    EXPECT_EQ (to.coefficients.data(), storage);
    EXPECT_EQ (to.lookup (0.3, 0.8), from.lookup (0.3, 0.8));
}

TYPED_TEST (Table2DHalves, EmptySourceThrows)
{
    TypeParam table (2, 2);
    EXPECT_THROW (table.render(), std::bad_function_call);
}
