/*
 * Checks the potentiometer tapers as piecewise-linear curves through fixed points. One table pairs
 * each taper with its points, and the parameterised tests run over it, comparing the taper's
 * values, knots and control values with that row. A separately written interpolation serves as the
 * bit-exact yardstick at pot positions. The plain tests then pin single values, the behaviour
 * outside 0 to 1, the shared point table and the point rows the constructor refuses.
 */
#include "PotTaper.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace
{
// Both rows need equal length and x must rise, since the tests index them together and divide by
// the gaps in x.
struct TaperCase
{
    const char* name;
    const PotTaper& taper;
    std::vector<double> x;
    std::vector<double> y;
};

// The measured points each taper must pass through.
const std::array<TaperCase, 4> taperCases { {
    { "gain", gainTaper, { 0, 0.2, 0.5, 0.8, 1 }, { 0, 0.035, 0.17, 0.61, 1 } },
    { "tone", toneTaper, { 0, 0.2, 0.5, 0.8, 1 }, { 0, 0.06, 0.5, 0.965, 1 } },
    { "middle", middleTaper, { 0, 0.2, 0.5, 0.8, 1 }, { 0, 0.05, 0.5, 0.95, 1 } },
    { "midFreq", midFreqTaper, { 0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1 },
      { 0, 0.15, 0.49, 0.68, 0.77, 0.84, 0.9, 0.95, 0.98, 0.995, 1 } },
} };

class PotTaperTest : public ::testing::TestWithParam<TaperCase>
{
};

// The law the stages rely on, written out: segment k is the last point at or below s (the last
// segment for s = 1), then the two-sided weights in exactly this association.
double polylineAt (const std::vector<double>& x, const std::vector<double>& y, double s)
{
    std::size_t k = 0;
    // The bound keeps k + 1 a valid index, so s = 1 stays in the last segment. An inner point
    // opens the segment to its right: s = 0.5 in the tone row gives k = 2, where the weight of
    // y[3] is 0.
    while (k + 2 < x.size() && x[k + 1] <= s)
        ++k;
    // Multiplying by a rounded reciprocal can differ in the last bit from dividing, and the caller
    // compares with EXPECT_EQ.
    const double r = 1.0 / (x[k + 1] - x[k]);
    return y[k + 1] * ((s - x[k]) * r) + y[k] * ((x[k + 1] - s) * r);
}
} // namespace

TEST_P (PotTaperTest, PassesThroughEveryPointExactly)
{
    const auto& c = GetParam();
    for (std::size_t k = 0; k < c.x.size(); ++k)
        EXPECT_EQ (c.taper (c.x[k]), c.y[k]) << "point " << k;
    EXPECT_EQ (c.taper (0.0), 0.0);
    EXPECT_EQ (c.taper (1.0), 1.0);
}

TEST_P (PotTaperTest, IsLinearBetweenPoints)
{
    const auto& c = GetParam();
    for (std::size_t k = 0; k + 1 < c.x.size(); ++k)
        for (double fraction : { 0.25, 0.5, 0.75 })
        {
            // In gain's segment 1, fraction 0.5 gives s = 0.35 and an expected 0.1025. This
            // formula rounds differently from the two-sided weights, hence the tolerance.
            const double s = c.x[k] + fraction * (c.x[k + 1] - c.x[k]);
            EXPECT_NEAR (c.taper (s), c.y[k] + fraction * (c.y[k + 1] - c.y[k]), 1e-15) << "segment " << k;
        }
}

// Every travel a pot can produce (1/64 steps for the tone and gain pots, 1/1000 for the mid
// section) gives the same bits as the written-out law, and the curve never falls.
TEST_P (PotTaperTest, MatchesTheSegmentLawAtEveryPotPosition)
{
    const auto& c = GetParam();
    for (auto [positions, step] : { std::pair { 64, 0.015625 }, std::pair { 1000, 0.001 } })
    {
        double previous = -1.0;
        for (int position = 0; position <= positions; ++position)
        {
            const double s = position * step;
            const double t = c.taper (s);
            EXPECT_EQ (t, polylineAt (c.x, c.y, s)) << "s = " << s;
            EXPECT_GE (t, previous) << "s = " << s;
            previous = t;
        }
    }
}

TEST_P (PotTaperTest, HoldsADegreeOneSplineThroughThePoints)
{
    const auto& c = GetParam();
    const auto n = c.x.size();
    ASSERT_EQ ((std::size_t) c.taper.size(), n);

    // The end knots are doubled and the inner points appear once, so five points give seven knots:
    // 0, 0, 0.2, 0.5, 0.8, 1, 1.
    std::vector<double> expectedKnots { 0.0, 0.0 };
    expectedKnots.insert (expectedKnots.end(), c.x.begin() + 1, c.x.end() - 1);
    expectedKnots.insert (expectedKnots.end(), { 1.0, 1.0 });
    const auto knots = c.taper.knotVector();
    EXPECT_EQ (std::vector<double> (knots.begin(), knots.end()), expectedKnots);

    const auto controls = c.taper.controls();
    EXPECT_EQ (std::vector<double> (controls.begin(), controls.end()), c.y);
}

// GoogleTest builds test names from this, so each name in the table must be unique and free of
// spaces and punctuation.
std::string taperName (const ::testing::TestParamInfo<TaperCase>& param)
{
    return param.param.name;
}

INSTANTIATE_TEST_SUITE_P (Tapers, PotTaperTest, ::testing::ValuesIn (taperCases), taperName);

TEST (PotTaper, InterpolatesTheQuotedValues)
{
    // A sixth of the way from 0.2 to 0.5: 0.035 + 0.135 / 6 = 0.0575.
    EXPECT_DOUBLE_EQ (gainTaper (0.25), 0.0575);
    EXPECT_DOUBLE_EQ (toneTaper (0.1), 0.03);
    EXPECT_DOUBLE_EQ (midFreqTaper (0.05), 0.075);
    EXPECT_EQ (toneTaper (0.5), 0.5);
    EXPECT_EQ (gainTaper (0.5), 0.17);
    EXPECT_EQ (midFreqTaper (0.5), 0.84);
}

TEST (PotTaper, IsNotSymmetric)
{
    // A curve symmetric about its midpoint would give 1 here.
    EXPECT_DOUBLE_EQ (toneTaper (0.2) + toneTaper (0.8), 1.025);
}

TEST (PotTaper, ContinuesTheEndSegmentsOutsideTheTravel)
{
    // The first segment's slope is 0.06 / 0.2 = 0.3, so nothing is clamped at 0.
    EXPECT_DOUBLE_EQ (toneTaper (-0.1), -0.03);
    EXPECT_DOUBLE_EQ (toneTaper (1.1), 1.0 + 0.1 * (1.0 - 0.965) / 0.2);
}

TEST (PotTaper, PointTableHoldsTheMeasuredRows)
{
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ (potTaperTable.fivePointX, (std::array<double, 5> { 0, 0.2, 0.5, 0.8, 1 }));
    EXPECT_EQ (potTaperTable.toneY, (std::array<double, 5> { 0, 0.06, 0.5, 0.965, 1 }));
}

TEST (PotTaper, RejectsPointRowsItCannotHold)
{
    const std::array<double, 3> x { 0, 0.5, 1 };
    const std::array<double, 2> shortY { 0, 1 };
    const std::array<double, 3> descendingX { 0, 0.7, 0.5 };
    const std::array<double, 12> tooMany {};
    EXPECT_THROW (PotTaper (x, shortY), std::invalid_argument);
    EXPECT_THROW (PotTaper (descendingX, x), std::invalid_argument);
    EXPECT_THROW (PotTaper (tooMany, tooMany), std::invalid_argument);
}
