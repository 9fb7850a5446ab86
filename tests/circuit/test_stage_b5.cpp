#include "FrequencySearch.h"
#include "Model_qv2_b5.h"
#include "PotTaper.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace
{
using Stage = Model_qv2_b5;

std::unique_ptr<Stage> makeMidSection (double fs, int middle, int midFreq)
{
    auto stage = std::make_unique<Stage> (fs);
    stage->setPotPositions (middle, midFreq);
    stage->computeMatrices();
    stage->active.copyMatricesFrom (stage->pending); // the hand-over, without its rescale
    return stage;
}

// The stage's per-sample step: the input curve (read at the input - 0.64), the linear update
// with y from the states before it, then the offset output curve.
double step (Stage& stage, double in)
{
    auto& r = stage.active;
    r.u[0] = stage.inputCurveTable.lookup (0.1 * in + 0.5);
    r.y.noalias() = r.F * r.x + r.G * r.u;
    stage.workVector.noalias() = r.A * r.x;
    stage.workVector.noalias() += r.B * r.u;
    r.x = stage.workVector;
    r.y[0] = stage.outputCurveTable.lookup (0.1 * r.y[0] + 0.5);
    return r.y[0];
}

struct Response
{
    double gainDb;
    double phaseDegrees; // in (-180, 180]
};

// Drives a settled sine of `amplitude` through the stage and fits a sin + b cos + offset to the
// output over a whole number of periods. One second of settling is ten times the slowest time
// constant (100 nF into 1M).
Response measure (Stage& stage, double frequency, double amplitude = 0.1)
{
    stage.active.x.setZero();
    const double w = 2.0 * std::numbers::pi * frequency / stage.fs;
    const long settle = std::lround (stage.fs);
    const long fit = std::lround (std::ceil (std::max (0.05, 4.0 / frequency) * frequency) / frequency * stage.fs);
    for (long n = 0; n < settle; ++n)
        step (stage, amplitude * std::sin (w * (double) n));

    Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
    Eigen::Vector3d projection = Eigen::Vector3d::Zero();
    for (long n = settle; n < settle + fit; ++n)
    {
        const Eigen::Vector3d basis (std::sin (w * (double) n), std::cos (w * (double) n), 1.0);
        projection += step (stage, amplitude * basis[0]) * basis;
        normal += basis * basis.transpose();
    }
    const Eigen::Vector3d ab = normal.ldlt().solve (projection) / amplitude;
    const std::complex<double> gain (ab[0], ab[1]);
    return { 20.0 * std::log10 (std::abs (gain)), std::arg (gain) * 180.0 / std::numbers::pi };
}


// The grid value of a curve at index j = -1 .. n + 1, read through the table's lookup.
double gridValue (Table1D_cubic& table, int j)
{
    return table.lookup ((double) j / table.n);
}
} // namespace

TEST (MidSection, ConstructorSetsComponentsPairsAndPotStep)
{
    const auto stage = std::make_unique<Stage> (176400.0);
    const std::array<double, 18> expected { 176400.0, 1e-10, 47000.0, 47000.0, 330.0, 330.0, 1e-6, 2.2e-8, 2200.0,
                                            5000.0,   95000.0, 8000.0, 8000.0, 2200.0, 8.2e-9, 1e-7, 1e6, 1e-6 };
    EXPECT_EQ (stage->componentValues, expected);
    EXPECT_EQ (Stage::potStep, 0.001);
    EXPECT_EQ (stage->fsRatio, 1.0);

    const std::array<std::pair<int, int>, 7> pairs { { { 2, 3 }, { 3, 6 }, { 8, 9 }, { 12, 0 }, { 14, 12 }, { 1, 4 }, { 3, 0 } } };
    for (std::size_t k = 0; k < pairs.size(); ++k)
        EXPECT_EQ (std::pair (stage->nodePairs[k].first, stage->nodePairs[k].second), pairs[k]) << "pair " << k;
}

TEST (MidSection, PotLawsFollowTheMiddleAndMidFrequencyTapers)
{
    auto stage = std::make_unique<Stage> (176400.0);
    const auto pots = [&stage] {
        const auto& v = stage->componentValues;
        return std::array { v[Stage::middleLegA], v[Stage::middleLegB], v[Stage::midFreqGangA], v[Stage::midFreqGangB] };
    };

    struct Case
    {
        int middle, midFreq;
        std::array<double, 4> legs; // middleLegA, middleLegB, midFreqGangA, midFreqGangB
    };
    const Case cases[] = {
        { 0, 0, { 99999.0, 1.0, 49999.0, 49999.0 } },
        { 1000, 1000, { 1.0, 99999.0, 1.0, 1.0 } },
        { 500, 500, { 50000.0, 50000.0, 49999.0 - 49998.0 * 0.84, 49999.0 - 49998.0 * 0.84 } },
        // Travel 0.1 is on the middle taper's first segment (t = 0.025) and is the mid-frequency
        // taper's second point (t = 0.15).
        { 100, 100, { 99999.0 - 99998.0 * 0.025, 1.0 + 99998.0 * 0.025, 49999.0 - 49998.0 * 0.15, 49999.0 - 49998.0 * 0.15 } },
    };
    for (const auto& c : cases)
    {
        stage->setPotPositions (c.middle, c.midFreq);
        const auto legs = pots();
        for (std::size_t k = 0; k < legs.size(); ++k)
            EXPECT_NEAR (legs[k], c.legs[k], 1e-9) << "positions " << c.middle << ", " << c.midFreq << ", leg " << k;
    }

    for (int position = 0; position <= 1000; position += 7)
    {
        stage->setPotPositions (position, 1000 - position);
        const auto legs = pots();
        EXPECT_NEAR (legs[0] + legs[1], 100000.0, 1e-9) << position;
        EXPECT_EQ (legs[2], legs[3]) << position;
    }

    // Each pot moves only its own legs, and nothing but the legs moves; no matrix is computed.
    stage->setPotPositions (200, 700);
    const auto before = stage->componentValues;
    stage->setPotPositions (200, 300);
    for (int k = 0; k < (int) before.size(); ++k)
    {
        if (k != Stage::midFreqGangA && k != Stage::midFreqGangB)
        {
            EXPECT_EQ (stage->componentValues[(std::size_t) k], before[(std::size_t) k]) << "component " << k;
        }
    }
    stage->setPotPositions (900, 300);
    EXPECT_EQ (stage->componentValues[Stage::midFreqGangA], 49999.0 - 49998.0 * midFreqTaper (0.3));
    EXPECT_TRUE (stage->pending.A.isZero (0.0));
}

TEST (MidSection, SetUpIsRepeatable)
{
    auto stage = makeMidSection (176400.0, 730, 210);
    const auto first = stage->pending;
    stage->computeMatrices();
    EXPECT_EQ (stage->pending.A, first.A);
    EXPECT_EQ (stage->pending.B, first.B);
    EXPECT_EQ (stage->pending.F, first.F);
    EXPECT_EQ (stage->pending.G, first.G);
    EXPECT_TRUE (stage->pendingIsFinite());
}

// g(x) = x / (1 + (0.287 x)^32)^(1/32).
TEST (MidSection, SoftLimitIsOddNearlyLinearAndBounded)
{
    const double knee = 1.0 / 0.287;
    EXPECT_EQ (Stage::softLimit (0.0), 0.0);
    EXPECT_NEAR (Stage::softLimit (-5.64), -3.48432, 1e-5);
    EXPECT_NEAR (Stage::softLimit (4.36), 3.48424, 1e-5);
    EXPECT_NEAR (Stage::softLimit (knee), knee / std::pow (2.0, 1.0 / 32.0), 1e-12);
    EXPECT_NEAR (Stage::softLimit (knee), 3.40966, 1e-5);
    for (double x : { 0.01, 0.3, 1.0, 2.0, 3.0, 3.4, 4.0, 6.0, 50.0, 1e6 })
    {
        EXPECT_EQ (Stage::softLimit (-x), -Stage::softLimit (x)) << x;
        EXPECT_LE (Stage::softLimit (x), knee) << x;
        EXPECT_LE (Stage::softLimit (x), x) << x;
    }
    EXPECT_NEAR (Stage::softLimit (1.0), 1.0, 1e-15) << "transparent well below the knee";
    EXPECT_NEAR (Stage::softLimit (1e6), knee, 1e-9) << "flat far beyond it";
}

// Both curves are active from construction: 131 samples of g (and of g + 0.64) from x = -5.64 -
// 10/128 to 4.36 + 10/128, the lookup reading them back at t = j / 128.
TEST (MidSection, SoftLimitCurvesAreActiveFromConstruction)
{
    auto stage = std::make_unique<Stage> (176400.0);
    auto& in = stage->inputCurveTable;
    auto& out = stage->outputCurveTable;

    EXPECT_NEAR (gridValue (in, 0), -3.48432, 1e-5);
    EXPECT_NEAR (gridValue (in, 128), 3.48424, 1e-5);
    EXPECT_NEAR (gridValue (out, -1), -2.84432, 1e-5);
    EXPECT_NEAR (gridValue (out, 129), 4.12427, 1e-5);

    Eigen::VectorXd g = Eigen::VectorXd::Zero (131), offset = Eigen::VectorXd::Zero (131);
    stage->softLimitCurve (0, g);
    stage->offsetSoftLimitCurve (0, offset);
    EXPECT_DOUBLE_EQ (g[0], Stage::softLimit (-5.718125));
    EXPECT_DOUBLE_EQ (g[130], Stage::softLimit (4.438125));
    for (int j = -1; j <= 129; ++j)
    {
        EXPECT_DOUBLE_EQ (g[j + 1], Stage::softLimit (-5.64 + j * 10.0 / 128.0)) << j;
        EXPECT_DOUBLE_EQ (offset[j + 1], g[j + 1] + 0.64) << j;
        EXPECT_NEAR (gridValue (in, j), g[j + 1], 1e-15) << j;
        EXPECT_NEAR (gridValue (out, j), offset[j + 1], 1e-15) << j;
    }

    // Silence reads the input curve at -0.64, and the offset curve gives 0 back for 0.
    EXPECT_NEAR (in.lookup (0.5), -0.64, 1e-12);
    EXPECT_NEAR (out.lookup (0.5), 0.0, 1e-12);
}

TEST (MidSection, CurvesDependOnNeitherRateNorPots)
{
    auto a = std::make_unique<Stage> (88200.0);
    auto b = std::make_unique<Stage> (384000.0);
    b->setPotPositions (0, 1000);
    b->computeMatrices();
    for (auto [x, y] : { std::pair (&a->inputCurveTable, &b->inputCurveTable), std::pair (&a->outputCurveTable, &b->outputCurveTable) })
    {
        EXPECT_EQ (x->activeCoefficients, y->activeCoefficients);
        EXPECT_EQ (x->slopeLo, y->slopeLo);
        EXPECT_EQ (x->interceptLo, y->interceptLo);
        EXPECT_EQ (x->slopeHi, y->slopeHi);
        EXPECT_EQ (x->interceptHi, y->interceptHi);
    }
}

TEST (MidSection, OutputsNothingBeforeItsFirstSetUpIsActive)
{
    auto stage = std::make_unique<Stage> (176400.0);
    stage->setPotPositions (1000, 500);
    stage->computeMatrices(); // pending only
    for (int n = 0; n < 100; ++n)
        EXPECT_NEAR (step (*stage, 0.5), 0.0, 1e-12);
}

// Middle and mid frequency centred: flat and inverting through the midrange, the 1 uF couplings
// rolling the bass off and the 100 pF feedback the top.
TEST (MidSection, CentredPotsLeaveTheMidrangeFlatAndInvert)
{
    // The 100 pF pole is warped towards the top of the band at the lower rates.
    struct RateCase
    {
        double fs;
        double gainAt20kHzMin, gainAt20kHzMax;
    };
    for (const RateCase c : { RateCase { 88200.0, -2.3, -2.1 }, RateCase { 176400.0, -2.2, -1.75 },
                              RateCase { 384000.0, -1.85, -1.65 } })
    {
        auto stage = makeMidSection (c.fs, 500, 500);
        for (double frequency : { 50.0, 100.0, 200.0, 500.0, 1000.0, 1500.0, 2000.0 })
            EXPECT_LT (std::abs (measure (*stage, frequency).gainDb), 0.2) << c.fs << " Hz, " << frequency << " Hz";
        EXPECT_NEAR (std::abs (measure (*stage, 1000.0).phaseDegrees), 178.0, 1.0) << c.fs;
        EXPECT_NEAR (measure (*stage, 10.0).gainDb, -1.8, 0.15) << c.fs;
        const double top = measure (*stage, 20000.0).gainDb;
        EXPECT_GE (top, c.gainAt20kHzMin) << c.fs;
        EXPECT_LE (top, c.gainAt20kHzMax) << c.fs;
    }
}

// The middle pot boosts (towards 1000) or cuts (towards 0) a band whose centre the
// mid-frequency pot sets.
class MidSectionBand : public ::testing::TestWithParam<double>
{
};

TEST_P (MidSectionBand, MiddleBoostsOrCutsTheBandTheMidFrequencySets)
{
    struct Case
    {
        int middle, midFreq;
        double low, high; // search range, Hz
        double sign;      // +1 boost, -1 cut
        double frequency, gainDb;
    };
    const Case cases[] = {
        { 1000, 500, 500.0, 3000.0, 1.0, 1140.0, 15.7 },
        { 0, 500, 500.0, 3000.0, -1.0, 1210.0, -15.7 },
        { 1000, 0, 100.0, 600.0, 1.0, 242.0, 14.9 },
        { 1000, 1000, 2000.0, 10000.0, 1.0, 4750.0, 15.4 },
    };
    const double fs = GetParam();
    for (const auto& c : cases)
    {
        auto stage = makeMidSection (fs, c.middle, c.midFreq);
        const auto extremum = findExtremum ([&] (double f) { return measure (*stage, f).gainDb; }, c.low, c.high, c.sign);
        EXPECT_NEAR (extremum.frequency, c.frequency, 0.03 * c.frequency) << c.middle << "/" << c.midFreq;
        EXPECT_NEAR (extremum.gainDb, c.gainDb, 0.2) << c.middle << "/" << c.midFreq;
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, MidSectionBand, ::testing::Values (88200.0, 176400.0, 384000.0),
                          [] (const auto& paramInfo) { return std::to_string ((int) paramInfo.param); });

// The soft limits bound what the stage passes, however hard it is driven, and the states stay
// finite: a full-scale square wave, one driven ten times past it, and far larger ones. Up to a
// thousand volts in, the output stays within the offset curve's range, -2.84 to 4.12 V, plus
// the little its end lines add beyond the grid.
TEST (MidSection, LargeInputsAreLimitedAndKeepStatesFinite)
{
    auto stage = makeMidSection (176400.0, 1000, 500);
    for (double amplitude : { 1.0, 10.0, 1e3, 1e6, 3.4e39 })
    {
        stage->active.x.setZero();
        double lowest = 0.0, highest = 0.0;
        for (long n = 0; n < 88200; ++n)
        {
            const double in = (n / 80) % 2 == 0 ? amplitude : -amplitude; // 1.1 kHz square
            const double out = step (*stage, in);
            ASSERT_TRUE (std::isfinite (out)) << amplitude << " at sample " << n;
            ASSERT_TRUE (stage->active.x.allFinite()) << amplitude << " at sample " << n;
            lowest = std::min (lowest, out);
            highest = std::max (highest, out);
        }
        EXPECT_GT (highest, 3.5) << amplitude << ": driven into the limit";
        if (amplitude <= 1e3)
        {
            EXPECT_GE (lowest, -2.9) << amplitude;
            EXPECT_LE (highest, 4.2) << amplitude;
        }
    }
}
