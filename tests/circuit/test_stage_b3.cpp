#include "FrequencySearch.h"
#include "Model_qv2_b3.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <numbers>
#include <string>

namespace
{
using Stage = Model_qv2_b3;

constexpr int curvePoints = 67;

// The set-up of a rate change (set-up, curve, set-up) followed by the hand-over without its
// rescale: pending matrices and the new curve become active.
std::unique_ptr<Stage> makeClipper (double fs)
{
    auto stage = std::make_unique<Stage> (fs);
    stage->computeMatrices();
    stage->renderNonlinearityForAllStates();
    stage->computeMatrices();
    stage->active.copyMatricesFrom (stage->pending);
    stage->curveTable.activatePending();
    return stage;
}

// The stage's per-sample step: port prediction, its current from the curve (origin -2.74 V,
// span 5.9 V), y from the states before the update, then the state update.
double step (Stage& stage, double in)
{
    auto& r = stage.active;
    r.u[0] = in;
    r.p.noalias() = r.D * r.x + r.E * r.u;
    r.i[0] = stage.curveTable.lookup ((r.p[0] + 2.74) / 5.9);
    r.y.noalias() = r.F * r.x + r.G * r.u + r.H * r.i;
    stage.workVector.noalias() = r.A * r.x;
    stage.workVector.noalias() += r.B * r.u;
    stage.workVector.noalias() += r.C * r.i;
    r.x = stage.workVector;
    return r.y[0];
}

Eigen::VectorXd fill (Stage& stage)
{
    Eigen::VectorXd values = Eigen::VectorXd::Zero (curvePoints);
    stage.fillNonlinearityCurve (0, values);
    return values;
}

double gridPrediction (int index) // index 0 .. 66 of the curve's samples
{
    return -2.74 + (index - 1) * 5.9 / 64.0;
}

// Resistance of the trapezoidal companion of a capacitor: 1 / (2 fs C).
double companion (double fs, double farads)
{
    return 1.0 / (2.0 * fs * farads);
}

double parallel (double a, double b)
{
    return a * b / (a + b);
}

// The port's own impedance, from the circuit: with the input source shorted and every capacitor
// replaced by its companion resistance, node 2 sees 2.2k through C3 to the input, 10k into the
// 4.7k / 15 nF branch parallel to C6 and 100k (the op-amp input draws nothing), and C10.
double portImpedance (double fs)
{
    const double intoNode4 = parallel (4700.0 + companion (fs, 1.5e-8), companion (fs, 1e-6) + 100000.0);
    return parallel (parallel (2200.0 + companion (fs, 1e-5), 10000.0 + intoNode4), companion (fs, 2e-11));
}

// The port voltage v solving v = x + K I(-v), by bisection: the residual falls monotonically in
// v, since the diode pair's slope is positive everywhere.
double solvePortByBisection (double x, double K)
{
    auto diode = Stage::makeDiode();
    const auto residual = [&] (double v) {
        diode.evaluate (-v);
        return K * diode.current - v + x;
    };
    double low = -10.0, high = 10.0;
    for (int k = 0; k < 200; ++k)
    {
        const double middle = 0.5 * (low + high);
        (residual (middle) > 0.0 ? low : high) = middle;
    }
    return 0.5 * (low + high);
}

struct Measurement
{
    double gainDb;
    double largestPortCurrent; // A, over the fit
};

// Drives a settled sine of `amplitude` through the stage and fits a sin + b cos + offset to the
// output over a whole number of periods. One second of settling is ten times the slowest time
// constant (1 uF into 100k).
Measurement measure (Stage& stage, double frequency, double amplitude)
{
    stage.active.x.setZero();
    const double w = 2.0 * std::numbers::pi * frequency / stage.fs;
    const long settle = std::lround (stage.fs);
    const long fit = std::lround (std::ceil (std::max (0.05, 4.0 / frequency) * frequency) / frequency * stage.fs);
    for (long n = 0; n < settle; ++n)
        step (stage, amplitude * std::sin (w * (double) n));

    Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
    Eigen::Vector3d projection = Eigen::Vector3d::Zero();
    double largestCurrent = 0.0;
    for (long n = settle; n < settle + fit; ++n)
    {
        const Eigen::Vector3d basis (std::sin (w * (double) n), std::cos (w * (double) n), 1.0);
        projection += step (stage, amplitude * basis[0]) * basis;
        normal += basis * basis.transpose();
        largestCurrent = std::max (largestCurrent, std::abs (stage.active.i[0]));
    }
    const Eigen::Vector3d ab = normal.ldlt().solve (projection) / amplitude;
    return { 20.0 * std::log10 (std::abs (std::complex<double> (ab[0], ab[1]))), largestCurrent };
}
} // namespace

TEST (Clipper, ConstructorSetsComponentsPairsAndDiodes)
{
    const auto stage = std::make_unique<Stage> (176400.0);
    const std::array<double, 19> expected { 176400.0, 2200.0, 10000.0, 1e-5,   1.5e-8, 4700.0, 1e-6,
                                            4.7e-11,  3300.0, 100000.0, 2e-11, 1300.0, 1.5e-9, 38000.0,
                                            1.5e-8,   2.2e-7, 2700.0,   4.7e-8, 85000.0 };
    EXPECT_EQ (stage->componentValues, expected);

    const std::array<std::pair<int, int>, 11> pairs { {
        { 1, 3 }, { 5, 0 }, { 4, 6 }, { 7, 8 }, { 2, 0 }, { 11, 10 }, { 10, 7 }, { 12, 7 }, { 14, 12 }, // capacitors
        { 2, 0 }, // port
        { 8, 0 }, // output
    } };
    for (std::size_t k = 0; k < pairs.size(); ++k)
        EXPECT_EQ (std::pair (stage->nodePairs[k].first, stage->nodePairs[k].second), pairs[k]) << "pair " << k;

    for (const auto* iteration : { &stage->pendingIteration })
    {
        const auto& d = iteration->diode;
        EXPECT_EQ (d.Is1, 2.52e-9);
        EXPECT_EQ (d.Is2, 2.52e-9);
        EXPECT_EQ (d.a1, 22.24627786401918);
        EXPECT_EQ (d.a2, -20.591664411879414);
        EXPECT_EQ (d.c1 + d.b1 + d.c2 + d.b2 + d.k0 + d.k1, 0.0);
        EXPECT_EQ (iteration->tolerance, 4e-5);
        EXPECT_EQ (iteration->portVoltage, 0.0);
        EXPECT_EQ (iteration->portCurrentDerivative, 0.0);
    }
    EXPECT_FALSE (stage->curveTable.source) << "the curve's source is installed when it is rendered";

    // The pair conducts nothing at 0 V, forward for positive and reverse for negative voltages.
    auto diode = Stage::makeDiode();
    diode.evaluate (0.0);
    EXPECT_EQ (diode.current, 0.0);
    diode.evaluate (0.5);
    EXPECT_GT (diode.current, 0.0);
    diode.evaluate (-0.5);
    EXPECT_LT (diode.current, 0.0);
}

// The port's self-impedance K against the circuit's own resistances and companions.
TEST (Clipper, PortImpedanceIsTheNetworkSeenFromTheDiodes)
{
    struct Case
    {
        double fs, approximately;
    };
    for (const Case c : { Case { 88200.0, 1903.4 }, Case { 176400.0, 1888.0 }, Case { 384000.0, 1857.0 } })
    {
        auto stage = std::make_unique<Stage> (c.fs);
        stage->computeMatrices();
        const double K = stage->pending.K (0, 0);
        EXPECT_NEAR (K, portImpedance (c.fs), 1e-6 * K) << c.fs;
        EXPECT_NEAR (K, c.approximately, 0.5) << c.fs;
    }
}

TEST (Clipper, SetUpIsRepeatableAndIndependentOfTheOrder)
{
    auto stage = makeClipper (176400.0);
    const auto first = stage->pending;
    stage->computeMatrices();
    EXPECT_TRUE (stage->pending.A == first.A && stage->pending.B == first.B && stage->pending.C == first.C
                 && stage->pending.D == first.D && stage->pending.E == first.E && stage->pending.F == first.F
                 && stage->pending.G == first.G && stage->pending.H == first.H && stage->pending.K == first.K);
    EXPECT_TRUE (stage->pendingIsFinite());

    // A rate change that renders the curve without a set-up first still fills it for the new
    // rate, and leaves the matrices of the new rate pending.
    stage->fsRatio = 384000.0 / stage->fs;
    stage->fs = 384000.0;
    stage->renderNonlinearityForAllStates();
    auto reference = makeClipper (384000.0);
    EXPECT_EQ (stage->pending.K, reference->pending.K);
    EXPECT_EQ (stage->pending.A, reference->pending.A);
    stage->curveTable.activatePending();
    EXPECT_LT ((stage->curveTable.activeCoefficients - reference->curveTable.activeCoefficients).cwiseAbs().maxCoeff(), 1e-8);
}

// The curve at fs 176400: sourcing about 1.19 mA at the lowest prediction, sinking about
// 1.38 mA at the highest, falling strictly, crossing zero between -0.0666 and 0.0256 V.
TEST (Clipper, CurveFallsFromSourcingToSinkingThroughZero)
{
    auto stage = std::make_unique<Stage> (176400.0);
    const auto values = fill (*stage);

    EXPECT_NEAR (gridPrediction (0), -2.832, 1e-3);
    EXPECT_NEAR (gridPrediction (66), 3.252, 1e-3);
    EXPECT_NEAR (values[0], 1.19e-3, 0.005e-3);
    EXPECT_NEAR (values[66], -1.38e-3, 0.005e-3);
    for (int k = 1; k < curvePoints; ++k)
        EXPECT_LT (values[k], values[k - 1]) << k;

    EXPECT_NEAR (gridPrediction (30), -0.0666, 1e-4);
    EXPECT_NEAR (gridPrediction (31), 0.0256, 1e-4);
    EXPECT_GT (values[30], 0.0);
    EXPECT_LT (values[31], 0.0);

    // Every sample is the current of the port equation's solution. The iteration stops once the
    // residual is below 40 uV, which leaves the current within 40 uV / K of the exact one.
    const double K = stage->pending.K (0, 0);
    auto diode = Stage::makeDiode();
    for (int k = 0; k < curvePoints; ++k)
    {
        diode.evaluate (-solvePortByBisection (gridPrediction (k), K));
        EXPECT_NEAR (values[k], diode.current, 4e-5 / K) << k;
    }
}

// The rendered table interpolates the samples: at the grid points it returns them (as a refill
// gives them, which agrees within 1e-8), at a prediction of 0 V (whose solution is 0 V and 0 A)
// it returns almost nothing.
TEST (Clipper, RenderedCurveReturnsTheSamples)
{
    auto stage = makeClipper (176400.0);
    auto& table = stage->curveTable;
    const auto values = fill (*stage);
    for (int k = 0; k < curvePoints; ++k)
        EXPECT_NEAR (table.lookup ((gridPrediction (k) + 2.74) / 5.9), values[k], 1e-8) << k;
    EXPECT_LT (std::abs (table.lookup (2.74 / 5.9)), 1e-9);
}

// Each fill starts from where the previous one ended; the result depends on that only within
// the iteration's tolerance.
TEST (Clipper, RefillAgreesWithTheFirstFill)
{
    auto stage = std::make_unique<Stage> (176400.0);
    const auto first = fill (*stage);
    const double derivativeLeft = stage->pendingIteration.portCurrentDerivative;
    EXPECT_LT (derivativeLeft, 0.0) << "the last point conducts hard";
    const auto second = fill (*stage);
    EXPECT_LT ((first - second).cwiseAbs().maxCoeff(), 1e-8);
}

// Up to 5 mV in, the diodes carry under a nanoampere and the stage is its linear part: a boost
// where the 220 nF / 10.8 H branch resonates, a dip near 1.77 kHz, and the 4.7k / 15 nF
// low-pass with the 47 pF feedback at the top, warped a little at the lower rates.
// A point that never meets the tolerance still stores the current of its last (25th)
// evaluation, which Newton has by then taken to the solution.
TEST (Clipper, PointsThatRunOutOfPassesStillFillTheirEntries)
{
    auto reference = std::make_unique<Stage> (176400.0);
    const auto converged = fill (*reference);

    auto stage = std::make_unique<Stage> (176400.0);
    stage->pendingIteration.tolerance = 0.0; // no residual is ever below it
    const auto exhausted = fill (*stage);
    ASSERT_TRUE (exhausted.allFinite());
    const double K = stage->pending.K (0, 0);
    EXPECT_LT ((exhausted - converged).cwiseAbs().maxCoeff(), 4e-5 / K);
}

// A fill at an unusable rate (whose matrices the hand-over refuses) leaves nothing behind that
// would spoil the next fill at a good rate.
TEST (Clipper, FillAtAnUnusableRateDoesNotPoisonTheNext)
{
    auto stage = std::make_unique<Stage> (176400.0);
    stage->fs = std::numeric_limits<double>::quiet_NaN();
    fill (*stage);
    EXPECT_FALSE (stage->pendingIsFinite());
    EXPECT_TRUE (std::isfinite (stage->pendingIteration.portVoltage));
    EXPECT_TRUE (std::isfinite (stage->pendingIteration.portCurrentDerivative));

    stage->fs = 176400.0;
    const auto values = fill (*stage);
    auto fresh = std::make_unique<Stage> (176400.0);
    EXPECT_LT ((values - fill (*fresh)).cwiseAbs().maxCoeff(), 1e-8);
}

struct ClipperRate
{
    double fs;
    double at20kHzMin, at20kHzMax; // dB
};

class ClipperSmallSignal : public ::testing::TestWithParam<ClipperRate>
{
};

TEST_P (ClipperSmallSignal, SeesTheLinearPart)
{
    constexpr double amplitude = 5e-3;
    const ClipperRate c = GetParam();
    auto stage = makeClipper (c.fs);

    const auto at10Hz = measure (*stage, 10.0, amplitude);
    EXPECT_NEAR (at10Hz.gainDb, -1.1, 0.15) << c.fs;
    EXPECT_NEAR (measure (*stage, 4700.0, amplitude).gainDb, -0.1, 0.15) << c.fs;
    const double top = measure (*stage, 20000.0, amplitude).gainDb;
    EXPECT_GE (top, c.at20kHzMin) << c.fs;
    EXPECT_LE (top, c.at20kHzMax) << c.fs;

    const auto gainAt = [&] (double frequency) { return measure (*stage, frequency, amplitude).gainDb; };
    const auto peak = findExtremum (gainAt, 50.0, 250.0, 1.0);
    EXPECT_NEAR (peak.frequency, 104.0, 4.0) << c.fs;
    EXPECT_NEAR (peak.gainDb, 5.0, 0.15) << c.fs;
    const auto dip = findExtremum (gainAt, 800.0, 4000.0, -1.0);
    EXPECT_NEAR (dip.frequency, 1770.0, 60.0) << c.fs;
    EXPECT_NEAR (dip.gainDb, -5.4, 0.15) << c.fs;

    for (double frequency : { 10.0, 104.0, 1770.0, 20000.0 })
        EXPECT_LT (measure (*stage, frequency, amplitude).largestPortCurrent, 1e-9) << c.fs << " Hz, " << frequency << " Hz";
}

INSTANTIATE_TEST_SUITE_P (Rates, ClipperSmallSignal,
                          ::testing::Values (ClipperRate { 88200.0, -9.9, -9.7 }, ClipperRate { 176400.0, -9.8, -9.5 },
                                             ClipperRate { 384000.0, -9.6, -9.4 }),
                          [] (const auto& paramInfo) { return std::to_string ((int) paramInfo.param.fs); });

// Driven hard, the diodes clamp the network and the gain falls; the states stay finite for a
// full-scale square wave, one ten times past it, and far larger inputs.
TEST (Clipper, LargeInputsClipAndKeepStatesFinite)
{
    auto stage = makeClipper (176400.0);
    EXPECT_LT (measure (*stage, 1000.0, 2.0).gainDb, measure (*stage, 1000.0, 5e-3).gainDb - 3.0);

    for (double amplitude : { 1.0, 10.0, 1e3, 1e6, 3.4e39 })
    {
        stage->active.x.setZero();
        for (long n = 0; n < 88200; ++n)
        {
            const double in = (n / 80) % 2 == 0 ? amplitude : -amplitude; // 1.1 kHz square
            const double out = step (*stage, in);
            ASSERT_TRUE (std::isfinite (out)) << amplitude << " at sample " << n;
            ASSERT_TRUE (stage->active.x.allFinite()) << amplitude << " at sample " << n;
        }
    }
}
