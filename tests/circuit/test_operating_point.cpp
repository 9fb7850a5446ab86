#include "../CapturedOutput.h"
#include "OperatingPoint.h"
#include "Chain.h"
#include "Model_qv2_b1.h"
#include "Model_qv2_b2.h"
#include "Model_qv2_b3.h"
#include "Model_qv2_b4.h"
#include "Model_qv2_b5.h"
#include "StageRecord.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <algorithm>
#include <limits>
#include <memory>
#include <random>
#include <string>

namespace
{
//==============================================================================
// Stages made by hand: only the active records the operating point reads and writes, with
// matrices chosen so that the steady state is known in closed form.

template <class Traits>
struct RecordStage
{
    StageRecord<Traits> active;
};

struct HandMadeChain
{
    RecordStage<Model_qv2_b1::Traits> b1;
    RecordStage<Model_qv2_b2::Traits> b2;
    RecordStage<Model_qv2_b3::Traits> b3;
    RecordStage<Model_qv2_b4::Traits> b4;
    RecordStage<Model_qv2_b5::Traits> b5;
};

constexpr double saturationCurrent = 2.52e-9;
constexpr double forwardExponent = 1.0 / 0.04495134;
constexpr double reverseExponent = -1.0 / 0.04856334;
constexpr double tolerance = 4e-5;

// Shockley junction current at w, and b3's opposed pair, written out independently of the
// engine's models. Like those, an exponent below -10 counts as a fully reverse-biased junction
// (no exponential term); the targets stay below the forward limit of 40.
double junctionExp (double z) { return z < -10.0 ? 0.0 : std::exp (z); }
double junction (double w) { return saturationCurrent * (junctionExp (forwardExponent * w) - 1.0); }
double opposedPair (double w)
{
    return saturationCurrent * junctionExp (forwardExponent * w) - saturationCurrent * junctionExp (reverseExponent * w);
}

// Port currents as the three stages' diodes see their port voltages.
Eigen::Vector2d inputStageCurrents (const Eigen::Vector2d& v) { return { junction (-v[0]), junction (v[1]) }; }
Eigen::Vector2d gainStageCurrents (const Eigen::Vector2d& v) { return { junction (v[0]), junction (-v[1]) }; }
Eigen::Matrix<double, 1, 1> clipStageCurrent (const Eigen::Matrix<double, 1, 1>& v)
{
    return Eigen::Matrix<double, 1, 1> { opposedPair (-v[0]) };
}

template <class Record>
auto steadyStateMap (const Record& r)
{
    using StateMatrix = std::decay_t<decltype (r.A)>;
    return StateMatrix (Eigen::FullPivLU<StateMatrix> (StateMatrix::Identity() - r.A).inverse());
}

// The port voltages with no port current, and their dependence on the port currents.
template <class Record>
auto zeroCurrentPortVoltages (const Record& r) { return (r.D * steadyStateMap (r) * r.B * r.u + r.E * r.u).eval(); }
template <class Record>
auto steadyPortMatrix (const Record& r) { return (r.D * steadyStateMap (r) * r.C + r.K).eval(); }

// Fills a record with a well-damped state-space model (spectral radius of A below 0.8) and
// bends K and the last input column of E so that the port equation v = p0 + Kdc i(v) is
// solved by `target` with the given steady port matrix.
template <class Record, class Ports, class PortMatrix, class Currents>
void buildStage (Record& r, std::mt19937& random, const Ports& target, const PortMatrix& kdc, Currents currents)
{
    constexpr int Nx = Record::Nx;
    std::uniform_real_distribution<double> entry (-1.0, 1.0);
    const auto fill = [&] (auto& m, double scale) {
        for (Eigen::Index k = 0; k < m.size(); ++k)
            m.data()[k] = scale * entry (random);
    };
    fill (r.A, 0.8 / Nx);
    fill (r.B, 1e-3);
    fill (r.C, 1.0);
    fill (r.D, 100.0);
    fill (r.E, 0.5);
    fill (r.F, 100.0);
    fill (r.G, 0.5);
    fill (r.H, 1000.0);

    r.K = kdc - r.D * steadyStateMap (r) * r.C;
    const Eigen::Index last = r.u.size() - 1;
    const auto needed = (target - kdc * currents (target)).eval();
    r.E.col (last) += (needed - zeroCurrentPortVoltages (r)) / r.u[last];
}

struct Targets
{
    const char* name;
    Eigen::Vector2d b1;
    Eigen::Vector2d b2;
    double b3;
};

// Each diode conducting, each reverse-biased, and each near its knee, in both directions of
// b3's pair.
const Targets targetCases[] = {
    { "conducting", { -0.55, 0.52 }, { 0.53, -0.56 }, -0.5 },
    { "reverse", { 1.0, -1.2 }, { -0.9, 1.1 }, 0.45 },
    { "knee", { -0.32, 0.05 }, { 0.3, 0.2 }, 0.3 },
};

// Passive port matrices in each stage's orientation: Kdc S is never positive, as in the real
// stages, so every port equation has exactly one root.
const Eigen::Matrix2d inputStageKdc = (Eigen::Matrix2d() << 1200.0, -150.0, -150.0, -900.0).finished();
const Eigen::Matrix2d gainStageKdc = (Eigen::Matrix2d() << -800.0, 120.0, 120.0, 1500.0).finished();
const Eigen::Matrix<double, 1, 1> clipStageKdc { 2000.0 };

void buildChain (HandMadeChain& chain, const Targets& targets, unsigned seed = 7)
{
    std::mt19937 random (seed);
    chain.b1.active.u << 0.0, 2.485, 1.69;
    buildStage (chain.b1.active, random, targets.b1, inputStageKdc, inputStageCurrents);

    // b2's audio input will be b1's steady output, b3's b2's: predict them to build the next stage.
    const auto predictedOutput = [] (const auto& r, const auto& i) {
        const auto x = (steadyStateMap (r) * (r.B * r.u + r.C * i)).eval();
        return (r.F * x + r.G * r.u + r.H * i)[0];
    };
    chain.b2.active.u << predictedOutput (chain.b1.active, inputStageCurrents (targets.b1)), 2.485, 1.69, 0.5, 0.3;
    buildStage (chain.b2.active, random, targets.b2, gainStageKdc, gainStageCurrents);
    const Eigen::Matrix<double, 1, 1> b3Target { targets.b3 };
    chain.b3.active.u << predictedOutput (chain.b2.active, gainStageCurrents (targets.b2));
    buildStage (chain.b3.active, random, b3Target, clipStageKdc, clipStageCurrent);

    chain.b4.active.x.setConstant (0.25);
    chain.b5.active.x.setConstant (-0.5);
}

// What a stage must satisfy after the operating point: its port voltage solves the port
// equation, its port currents are those of its diodes there, and its state is a fixed point of
// its own update with y the output at that state.
template <class Record, class Ports, class Currents>
void expectSteadyStage (const Record& r, const Ports& portVoltage, Currents currents, const std::string& what)
{
    SCOPED_TRACE (what);
    const auto expectedCurrents = currents (portVoltage);
    for (Eigen::Index k = 0; k < r.i.size(); ++k)
        EXPECT_NEAR (r.i[k], expectedCurrents[k], 1e-12 * std::abs (expectedCurrents[k]) + 1e-24) << "port " << k;

    const auto residual = (steadyPortMatrix (r) * r.i + zeroCurrentPortVoltages (r) - portVoltage).eval();
    EXPECT_LT (residual.norm(), tolerance);

    const auto update = (r.A * r.x + r.B * r.u + r.C * r.i).eval();
    const double scale = (r.A.cwiseAbs() * r.x.cwiseAbs() + r.B.cwiseAbs() * r.u.cwiseAbs()
                          + r.C.cwiseAbs() * r.i.cwiseAbs()).maxCoeff();
    EXPECT_LE ((update - r.x).cwiseAbs().maxCoeff(), 1e-13 * scale);

    const double output = (r.F * r.x + r.G * r.u + r.H * r.i)[0];
    EXPECT_NEAR (r.y[0], output, 1e-13 * (r.F.cwiseAbs() * r.x.cwiseAbs() + r.G.cwiseAbs() * r.u.cwiseAbs()
                                          + r.H.cwiseAbs() * r.i.cwiseAbs())[0]);
    EXPECT_TRUE (r.x.allFinite() && r.y.allFinite() && r.i.allFinite());
}

template <class Record>
bool recordIsFinite (const Record& r)
{
    return r.x.allFinite() && r.y.allFinite() && r.i.allFinite();
}
} // namespace

//==============================================================================

TEST (OperatingPoint, HandMadeStagesLandOnTheirKnownSolutions)
{
    for (const auto& targets : targetCases)
    {
        SCOPED_TRACE (targets.name);
        HandMadeChain chain;
        buildChain (chain, targets);
        chain.b1.active.u[0] = 0.3; // a stale audio sample, replaced by the operating point's 0 V

        OperatingPoint op;
        op.compute (chain);

        EXPECT_EQ (chain.b1.active.u[0], 0.0);
        EXPECT_EQ (chain.b2.active.u[0], chain.b1.active.y[0]);
        EXPECT_EQ (chain.b3.active.u[0], chain.b2.active.y[0]);
        EXPECT_TRUE (chain.b4.active.x.isZero (0.0));
        EXPECT_TRUE (chain.b5.active.x.isZero (0.0));

        expectSteadyStage (chain.b1.active, op.b1.portVoltage, inputStageCurrents, "b1");
        expectSteadyStage (chain.b2.active, op.b2.portVoltage, gainStageCurrents, "b2");
        expectSteadyStage (chain.b3.active, op.b3.portVoltage, clipStageCurrent, "b3");

        // The known roots, to the accuracy a residual below the tolerance allows (the Newton
        // matrix of a passive port is at least 1 in size).
        EXPECT_LT ((op.b1.portVoltage - targets.b1).norm(), 1e-4);
        EXPECT_LT ((op.b2.portVoltage - targets.b2).norm(), 1e-4);
        EXPECT_NEAR (op.b3.portVoltage[0], targets.b3, 1e-4);
    }
}

// The derivative is kept as a diagonal of signed slopes: the sign says which way each diode
// faces its port.
TEST (OperatingPoint, PortCurrentDerivativeHoldsTheSignedDiodeSlopes)
{
    HandMadeChain chain;
    buildChain (chain, targetCases[0]);
    OperatingPoint op;
    op.compute (chain);

    const double a = forwardExponent;
    const auto& v1 = op.b1.portVoltage;
    const auto& v2 = op.b2.portVoltage;
    const double v3 = op.b3.portVoltage[0];
    const std::pair<double, double> entries[] = {
        { op.b1.portCurrentDerivative (0, 0), -a * saturationCurrent * std::exp (-a * v1[0]) },
        { op.b1.portCurrentDerivative (1, 1), a * saturationCurrent * std::exp (a * v1[1]) },
        { op.b2.portCurrentDerivative (0, 0), a * saturationCurrent * std::exp (a * v2[0]) },
        { op.b2.portCurrentDerivative (1, 1), -a * saturationCurrent * std::exp (-a * v2[1]) },
        { op.b3.portCurrentDerivative (0, 0), -(a * saturationCurrent * std::exp (-a * v3)
                                                - reverseExponent * saturationCurrent * std::exp (-reverseExponent * v3)) },
    };
    for (const auto& [actual, expected] : entries)
        EXPECT_NEAR (actual, expected, 1e-9 * std::abs (expected));
    EXPECT_EQ (op.b1.portCurrentDerivative (0, 1), 0.0);
    EXPECT_EQ (op.b1.portCurrentDerivative (1, 0), 0.0);
    EXPECT_EQ (op.b2.portCurrentDerivative (0, 1), 0.0);
    EXPECT_EQ (op.b2.portCurrentDerivative (1, 0), 0.0);
}

// With the Newton matrix at -I, as after construction, the first step goes to p0 + Kdc i with
// the port currents of the previous solve; whatever the per-sample step left in the stage does
// not enter. With both diodes reverse-biased there (exactly -Is, no slope) and a small Kdc, that
// first step is already within the tolerance, and it is where the iteration stops, not on the
// exact root p0 - Kdc Is.
TEST (OperatingPoint, FirstStepStartsFromThePreviousSolvesPortCurrents)
{
    HandMadeChain chain;
    buildChain (chain, targetCases[1]);
    auto& r = chain.b1.active;
    r.K = Eigen::Matrix2d { { 5.0, 0.0 }, { 0.0, -5.0 } } - r.D * steadyStateMap (r) * r.C;
    const Eigen::Vector2d previous { 4e-6, -5e-6 };
    r.i = Eigen::Vector2d (0.25, -0.5); // a signal current, left by the per-sample step

    OperatingPoint op;
    op.b1.portCurrent = previous;
    op.compute (chain);

    const Eigen::Vector2d firstStep = zeroCurrentPortVoltages (r) + steadyPortMatrix (r) * previous;
    EXPECT_NEAR (op.b1.portVoltage[0], firstStep[0], 1e-12);
    EXPECT_NEAR (op.b1.portVoltage[1], firstStep[1], 1e-12);
    EXPECT_EQ (r.i[0], -saturationCurrent);
    EXPECT_EQ (r.i[1], -saturationCurrent);
    EXPECT_EQ (op.b1.portCurrent, r.i);
    EXPECT_GT ((op.b1.portVoltage - (zeroCurrentPortVoltages (r) - steadyPortMatrix (r) * Eigen::Vector2d::Constant (saturationCurrent))).norm(), 1e-5);
}

// The iterates carry over: a second call with nothing changed starts within the tolerance of
// the solution, so it moves no port voltage by more than that and ends steady again.
TEST (OperatingPoint, SecondCallStartsFromTheFirstSolution)
{
    HandMadeChain chain;
    buildChain (chain, targetCases[0]);
    OperatingPoint op;
    op.compute (chain);
    const OperatingPoint first = op;

    op.compute (chain);
    EXPECT_LT ((op.b1.portVoltage - first.b1.portVoltage).norm(), tolerance);
    EXPECT_LT ((op.b2.portVoltage - first.b2.portVoltage).norm(), tolerance);
    EXPECT_LT ((op.b3.portVoltage - first.b3.portVoltage).norm(), tolerance);
    expectSteadyStage (chain.b1.active, op.b1.portVoltage, inputStageCurrents, "b1");
    expectSteadyStage (chain.b2.active, op.b2.portVoltage, gainStageCurrents, "b2");
    expectSteadyStage (chain.b3.active, op.b3.portVoltage, clipStageCurrent, "b3");
}

// A trial that makes the residual grow is halved even when its residual is within the
// tolerance, down to a damping of 2^-23, where the step is taken. The start here sits 1 uV from
// a point whose port currents are stored slightly off, so the first trial overshoots to about
// 5 uV of residual: within the tolerance, but larger than the start's. (Set by hand here: the
// previous solve's port voltage and currents.)
TEST (OperatingPoint, GrowingTrialIsHalvedDownToTheSmallestStep)
{
    HandMadeChain chain;
    buildChain (chain, targetCases[2]);
    auto& r = chain.b1.active;
    r.C.setZero();
    r.D.setZero();
    r.K = inputStageKdc;
    r.u << 0.0, 1.0, 1.0;
    const Eigen::Vector2d root = targetCases[2].b1;
    r.E.setZero();
    r.E.col (1) = root - inputStageKdc * inputStageCurrents (root); // p0, exactly: Kdc = K

    const Eigen::Vector2d offset = Eigen::Vector2d::Constant (5e-6 / std::sqrt (2.0));
    const Eigen::Vector2d lean = Eigen::Vector2d::Constant (1e-6 / std::sqrt (2.0));
    OperatingPoint op;
    op.b1.portCurrent = inputStageCurrents (root) + inputStageKdc.inverse() * offset;
    const Eigen::Vector2d start = root + offset + lean;
    op.b1.portVoltage = start;

    op.compute (chain);

    // After construction the Newton matrix is -I, so the full step is minus the start residual.
    const Eigen::Vector2d step = -(r.K * (inputStageCurrents (root) + inputStageKdc.inverse() * offset) + r.E.col (1) - start);
    ASSERT_NEAR (step.norm(), 1e-6, 1e-9);
    for (int k = 0; k < 2; ++k)
        EXPECT_NEAR (start[k] - op.b1.portVoltage[k], std::ldexp (1.0, -23) * step[k], 1e-15) << "port " << k;
    expectSteadyStage (r, op.b1.portVoltage, inputStageCurrents, "b1");
}

// A singular I - A (here A = I: every state a pure integrator) has no steady state; its
// undefined inverse is taken as 0, for the closed-form four-state inverse and for the LU of
// nine states alike, and the stage starts from one update of a zero state.
TEST (OperatingPoint, SingularSteadyStateMatrixIsTakenAsZero)
{
    HandMadeChain chain;
    buildChain (chain, targetCases[2]);
    chain.b1.active.A.setIdentity();
    chain.b1.active.K = inputStageKdc;
    chain.b3.active.A.setIdentity();
    chain.b3.active.K = clipStageKdc;

    OperatingPoint op;
    op.compute (chain);

    for (const auto* name : { "b1", "b3" })
    {
        SCOPED_TRACE (name);
        const bool first = std::string (name) == "b1";
        const auto check = [] (const auto& r, const auto& v) {
            EXPECT_TRUE (recordIsFinite (r));
            EXPECT_TRUE (v.allFinite());
            // M = 0: p0 = E u, Kdc = K, x = 0 before the update.
            EXPECT_LT ((r.K * r.i + r.E * r.u - v).norm(), tolerance);
            EXPECT_NEAR (r.y[0], (r.G * r.u + r.H * r.i)[0], 1e-12);
            EXPECT_LT ((r.x - (r.B * r.u + r.C * r.i)).norm(), 1e-12);
        };
        if (first)
            check (chain.b1.active, op.b1.portVoltage);
        else
            check (chain.b3.active, op.b3.portVoltage);
    }
}

// An entry of M too small to be a normal number counts as 0. Here M(0, 1) = 1e-310 would reach
// the output through F(0) = 1e300 as 1e-10.
TEST (OperatingPoint, SubnormalEntriesOfTheSteadyStateMapBecomeZero)
{
    HandMadeChain chain;
    auto& r = chain.b1.active;
    r.u << 0.0, 2.485, 1.69;
    r.A (0, 1) = 1e-310;
    r.B (1, 1) = 1.0 / r.u[1];
    r.F (0, 0) = 1e300;
    ASSERT_TRUE (std::fpclassify (r.A (0, 1)) == FP_SUBNORMAL);

    OperatingPoint op;
    op.compute (chain);
    EXPECT_EQ (r.y[0], 0.0);
    EXPECT_EQ (r.x[1], 1.0);
}

//==============================================================================
// Non-finite values must not end up in the stages. A step or residual that turns non-finite
// falls back to the last finite step taken, or, with none, to the diodes-open solution (no port
// current, port voltages p0). Nothing the per-sample step left behind enters the solve.

TEST (OperatingPoint, NanLeftInTheStagesByTheAudioPathDoesNotReachTheSolve)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    HandMadeChain reference;
    buildChain (reference, targetCases[0]);
    OperatingPoint fresh;
    fresh.compute (reference);

    HandMadeChain chain;
    buildChain (chain, targetCases[0]);
    chain.b1.active.i.setConstant (nan);
    chain.b2.active.i.setConstant (nan);
    chain.b3.active.i.setConstant (nan);
    chain.b1.active.x.setConstant (nan);
    chain.b3.active.y.setConstant (nan);
    chain.b4.active.x.setConstant (nan);
    OperatingPoint op;
    op.compute (chain);

    EXPECT_EQ (chain.b1.active.x, reference.b1.active.x);
    EXPECT_EQ (chain.b2.active.x, reference.b2.active.x);
    EXPECT_EQ (chain.b3.active.x, reference.b3.active.x);
    EXPECT_EQ (chain.b3.active.y, reference.b3.active.y);
    EXPECT_TRUE (chain.b4.active.x.isZero (0.0));
    expectSteadyStage (chain.b1.active, op.b1.portVoltage, inputStageCurrents, "b1");
    expectSteadyStage (chain.b3.active, op.b3.portVoltage, clipStageCurrent, "b3");
}

// b1's first port: Kdc(0, 0) = 1 / S(0, 0) at p0 exactly, so the Newton matrix after the first step
// has a zero row and the second step is NaN. The first step (to p0) was finite and is kept.
TEST (OperatingPoint, NanStepKeepsTheLastFiniteStep)
{
    HandMadeChain chain;
    buildChain (chain, targetCases[0]);
    auto& r = chain.b1.active;
    r.C.setZero();
    r.D.setZero();
    r.E.setZero();

    // A diode-1 voltage w near 0.5 V and a Kdc(0, 0) = k with k S(0, 0) - 1 exactly 0.
    DiodeTS diode;
    double w = 0.0, k = 0.0;
    bool found = false;
    for (int j = 0; j < 64 && ! found; ++j)
    {
        w = 0.5 + j / 1024.0;
        diode.evaluate (w);
        const double slope = -diode.slope;
        for (const double direction : { -HUGE_VAL, HUGE_VAL })
        {
            k = 1.0 / slope;
            for (int n = 0; n < 8 && ! (found = k * slope - 1.0 == 0.0); ++n)
                k = std::nextafter (k, direction);
            if (found)
                break;
        }
    }
    ASSERT_TRUE (found);
    r.u << 0.0, 1.0, 1.0;
    r.E (0, 1) = -w; // p0 = (-w, -1): diode 1 conducts, diode 2 is off
    r.E (1, 2) = -1.0;
    r.K = Eigen::Matrix2d { { k, 0.0 }, { 0.0, -50.0 } };

    OperatingPoint op;
    op.compute (chain);

    EXPECT_TRUE (recordIsFinite (r));
    EXPECT_EQ (op.b1.portVoltage, Eigen::Vector2d (-w, -1.0));
    EXPECT_EQ (r.i[0], diode.current);
    EXPECT_EQ (r.i[1], -saturationCurrent);
    EXPECT_EQ (op.b1.portCurrentDerivative (0, 0), -diode.slope);
    EXPECT_TRUE (op.b1.portCurrentDerivative.allFinite());

    // Everything downstream was solved from the finite output, and the next call starts sanely.
    expectSteadyStage (chain.b2.active, op.b2.portVoltage, gainStageCurrents, "b2");
    r.K (0, 0) = 300.0;
    op.compute (chain);
    expectSteadyStage (r, op.b1.portVoltage, inputStageCurrents, "b1, next call");
}

// b3 with Kdc = 2 and a stored slope of 0.5: the very first Newton matrix is 0, every step is
// infinite or NaN, and no finite evaluation is ever made. The stage takes the diodes-open
// solution.
TEST (OperatingPoint, NoFiniteStepFallsBackToTheDiodesOpenSolution)
{
    HandMadeChain chain;
    buildChain (chain, targetCases[0]);
    auto& r = chain.b3.active;
    r.C.setZero();
    r.K (0, 0) = 2.0;
    OperatingPoint op;
    op.b3.portCurrentDerivative (0, 0) = 0.5;

    op.compute (chain);

    const auto x0 = (steadyStateMap (r) * r.B * r.u).eval();
    EXPECT_TRUE (recordIsFinite (r));
    EXPECT_EQ (r.i[0], 0.0);
    EXPECT_NEAR (op.b3.portVoltage[0], zeroCurrentPortVoltages (r)[0], 1e-12);
    EXPECT_EQ (op.b3.portCurrentDerivative (0, 0), 0.0);
    EXPECT_LT ((r.x - x0).norm(), 1e-12 * x0.norm());
    EXPECT_NEAR (r.y[0], (r.F * x0 + r.G * r.u)[0], 1e-12);

    // The next call starts from there and solves normally.
    op.compute (chain);
    expectSteadyStage (r, op.b3.portVoltage, clipStageCurrent, "b3, next call");
}

//==============================================================================
// The real circuit, set up and handed over on channel 0 as a re-initialisation does.

namespace
{
using CircuitChain = Chain<Model_qv2_b1, Model_qv2_b2, Model_qv2_b3, Model_qv2_b4, Model_qv2_b5>;

struct Settings
{
    double fs;
    int gain;
};

std::unique_ptr<CircuitChain> makeRunningChain (const Settings& settings)
{
    auto chain = std::make_unique<CircuitChain> (settings.fs);
    auto& c = *chain;
    c.b1.computeMatrices();
    c.b1.renderNonlinearityForState();
    c.b2.setPotPositions (settings.gain);
    c.b2.computeMatrices();
    c.b2.renderNonlinearityForState();
    c.b3.computeMatrices();
    c.b3.renderNonlinearityForAllStates();
    c.b3.computeMatrices();
    c.b4.setPotPositions (32, 32);
    c.b4.computeMatrices();
    c.b5.setPotPositions (500, 500);
    c.b5.computeMatrices();

    c.b1.active.copyMatricesFrom (c.b1.pending);
    c.b1.bicubicTable.flipHalves();
    c.b1.bilinearTable.flipHalves();
    capturedOutput ([&] { c.b2.applyPending(); });
    c.b3.active.copyMatricesFrom (c.b3.pending);
    c.b3.curveTable.activatePending();
    c.b4.active.copyMatricesFrom (c.b4.pending);
    c.b5.active.copyMatricesFrom (c.b5.pending);
    return chain;
}

// Some audio first, so that every stage has states of its own when the operating point is
// computed.
void playTone (CircuitChain& chain, int samples, double amplitude = 0.05)
{
    for (int n = 0; n < samples; ++n)
        chain.processSample (amplitude * std::sin (0.07 * n));
}

const Settings circuitCases[] = { { 88200.0, 0 }, { 176400.0, 32 }, { 176400.0, 64 }, { 192000.0, 48 } };
} // namespace

TEST (OperatingPointOfTheCircuit, ConvergesToASteadyState)
{
    for (const auto& settings : circuitCases)
    {
        SCOPED_TRACE (std::to_string (settings.fs) + " Hz, gain " + std::to_string (settings.gain));
        auto chain = makeRunningChain (settings);
        playTone (*chain, 2000);

        OperatingPoint op;
        op.compute (*chain);

        EXPECT_EQ (chain->b1.active.u[0], 0.0);
        EXPECT_EQ (chain->b2.active.u[0], chain->b1.active.y[0]);
        EXPECT_EQ (chain->b3.active.u[0], chain->b2.active.y[0]);
        EXPECT_TRUE (chain->b4.active.x.isZero (0.0));
        EXPECT_TRUE (chain->b5.active.x.isZero (0.0));

        expectSteadyStage (chain->b1.active, op.b1.portVoltage, inputStageCurrents, "b1");
        expectSteadyStage (chain->b2.active, op.b2.portVoltage, gainStageCurrents, "b2");
        expectSteadyStage (chain->b3.active, op.b3.portVoltage, clipStageCurrent, "b3");

        // At rest every output node sits at 0 V, so b1's clamp diodes see its references
        // (2.485 V and -1.69 V) and b2's see theirs less the offsets (1.985 V and -1.39 V):
        // all four reverse-biased, each carrying exactly -Is. b3's pair sits at 0 V, carrying
        // nothing.
        EXPECT_LT ((op.b1.portVoltage - Eigen::Vector2d (2.485, -1.69)).norm(), 1e-6);
        EXPECT_LT ((op.b2.portVoltage - Eigen::Vector2d (-1.985, 1.39)).norm(), 1e-6);
        EXPECT_EQ (chain->b1.active.i, Eigen::Vector2d::Constant (-saturationCurrent));
        EXPECT_EQ (chain->b2.active.i, Eigen::Vector2d::Constant (-saturationCurrent));
        EXPECT_LT (std::abs (op.b3.portVoltage[0]), 1e-9);
        EXPECT_LT (std::abs (chain->b3.active.i[0]), 1e-15);
        for (const double y : { chain->b1.active.y[0], chain->b2.active.y[0], chain->b3.active.y[0] })
            EXPECT_LT (std::abs (y), 1e-9);
    }
}

// A re-initialisation after loud audio finds the operating point it found before: the signal
// currents the per-sample step left in the stages play no part. (b3's diode pair is the only DC
// path of its network, so its steady port matrix is near 1e13 ohms; started from a signal
// current it would land 1e9 V away.)
TEST (OperatingPointOfTheCircuit, ReinitialisationAfterLoudAudioFindsTheSameOperatingPoint)
{
    for (const auto& settings : circuitCases)
    {
        SCOPED_TRACE (std::to_string (settings.fs) + " Hz, gain " + std::to_string (settings.gain));
        auto chain = makeRunningChain (settings);
        OperatingPoint op;
        op.compute (*chain);
        const OperatingPoint first = op;
        const auto x1 = chain->b1.active.x, x2 = chain->b2.active.x;
        const auto x3 = chain->b3.active.x;

        playTone (*chain, 3000, 1.0);
        ASSERT_GT (std::abs (chain->b3.active.i[0]), 1e-6) << "the clipper conducts";
        op.compute (*chain);

        EXPECT_LT ((op.b1.portVoltage - first.b1.portVoltage).norm(), tolerance);
        EXPECT_LT ((op.b2.portVoltage - first.b2.portVoltage).norm(), tolerance);
        EXPECT_LT ((op.b3.portVoltage - first.b3.portVoltage).norm(), tolerance);
        EXPECT_LT ((chain->b1.active.x - x1).norm(), 1e-9);
        EXPECT_LT ((chain->b2.active.x - x2).norm(), 1e-9);
        EXPECT_LT ((chain->b3.active.x - x3).norm(), 1e-9);
        expectSteadyStage (chain->b3.active, op.b3.portVoltage, clipStageCurrent, "b3");
    }
}

// From the operating point, silence keeps the diode stages where the operating point put them:
// b1 exactly (around its rest point its tables give exactly -Is), b2 and b3 to within what b2's
// tables interpolate at rest, a fraction of a millivolt on outputs that swing volts. b4, started
// from rest, sees no more than that. (b5 is left out: from its zero states its input soft limit's
// -0.64 V offset charges its network.)
TEST (OperatingPointOfTheCircuit, SilenceFromTheOperatingPointStaysPut)
{
    for (const auto& settings : circuitCases)
    {
        SCOPED_TRACE (std::to_string (settings.fs) + " Hz, gain " + std::to_string (settings.gain));
        auto chain = makeRunningChain (settings);
        playTone (*chain, 2000, 0.5);
        OperatingPoint op;
        op.compute (*chain);

        const double steady[3] = { chain->b1.active.y[0], chain->b2.active.y[0], chain->b3.active.y[0] };
        double drift[4] = {};
        const int samples = (int) (0.2 * settings.fs);
        for (int n = 0; n < samples; ++n)
        {
            chain->processSample (0.0);
            const double moved[4] = { chain->b1.active.y[0] - steady[0], chain->b2.active.y[0] - steady[1],
                                      chain->b3.active.y[0] - steady[2], chain->b4.active.y[0] };
            for (int k = 0; k < 4; ++k)
                drift[k] = std::max (drift[k], std::abs (moved[k]));
        }
        EXPECT_LE (drift[0], 1e-12) << "b1";
        EXPECT_LT (drift[1], 5e-3) << "b2";
        EXPECT_LT (drift[2], 5e-3) << "b3";
        EXPECT_LT (drift[3], 5e-3) << "b4";
    }
}

// A NaN sample leaves NaN port currents and states behind; the next operating point starts
// afresh and puts the circuit back where a fresh one would be.
TEST (OperatingPointOfTheCircuit, RecoversFromANanThatReachedTheStages)
{
    const Settings settings { 176400.0, 40 };
    auto reference = makeRunningChain (settings);
    OperatingPoint fresh;
    fresh.compute (*reference);

    auto chain = makeRunningChain (settings);
    playTone (*chain, 500);
    chain->processSample (std::numeric_limits<double>::quiet_NaN());
    playTone (*chain, 10);
    ASSERT_FALSE (chain->b1.active.i.allFinite());

    OperatingPoint op;
    op.compute (*chain);
    EXPECT_EQ (chain->b1.active.x, reference->b1.active.x);
    EXPECT_EQ (chain->b2.active.x, reference->b2.active.x);
    EXPECT_EQ (chain->b3.active.x, reference->b3.active.x);
    for (int n = 0; n < 1000; ++n)
        ASSERT_TRUE (std::isfinite (chain->processSample (0.0))) << "sample " << n;
}
