#include "DiodeModels.h"
#include "NonlinearSolver.h"
#include "SolverTraits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr double saturationCurrent = 2.52e-9;      // A
constexpr double exponentFactor = 1.0 / 0.04495134;  // 1/V
const double expOf40 = std::exp (40.0);

// The two two-port shapes, with the orientations of the gain stages' clamp diodes.
using FirstStageSolver = NonlinearSolver<SolverTraitsN<4, 3, 2, 2, 1, 18, double>, -1, +1>;
using GainStageSolver = NonlinearSolver<SolverTraitsN<4, 5, 2, 2, 1, 21, double>, +1, -1>;

// Shockley junction with the exponent limited as the models do it, written independently.
double junctionCurrent (double w)
{
    const double z = exponentFactor * w;
    if (z < -10.0)
        return -saturationCurrent;
    if (z > 40.0)
        return saturationCurrent * ((z - 39.0) * expOf40 - 1.0);
    return saturationCurrent * std::expm1 (z);
}

// A passive network seen from the junctions: junction voltages w = w0 - Z i with Z positive
// definite (ohms). In port coordinates (v = S w, S the orientation) that is K = -S Z.
Eigen::Matrix2d portMatrix (const Eigen::Matrix2d& Z, double s1, double s2)
{
    return -(Eigen::Vector2d (s1, s2).asDiagonal() * Z);
}

// Solves w = w0 - z I(w) for one decoupled junction by bisection (the left side minus the right
// is strictly increasing in w for z > 0).
double bisectJunction (double w0, double z)
{
    double lo = -1e3, hi = 1e3;
    for (int k = 0; k < 200; ++k)
    {
        const double mid = 0.5 * (lo + hi);
        (mid + z * junctionCurrent (mid) - w0 > 0.0 ? hi : lo) = mid;
    }
    return 0.5 * (lo + hi);
}

// The currents the solver's own diodes give at port voltages v.
template <class Solver>
Eigen::Vector2d modelCurrentsAt (const Eigen::Vector2d& v)
{
    DiodeTS d1, d2;
    d1.evaluate (Solver::s1 * v[0]);
    d2.evaluate (Solver::s2 * v[1]);
    return { d1.current, d2.current };
}

template <class Solver>
double residualNorm (const Solver& solver, const Eigen::Vector2d& v)
{
    return (v - solver.p - solver.K * modelCurrentsAt<Solver> (v)).norm();
}
} // namespace

//==============================================================================
// Diode models

TEST (LimitedExp, ExponentialWithTangentAboveFortyAndCutBelowMinusTen)
{
    struct Case
    {
        double z;
        double expected;
    };
    const Case cases[] = {
        { 0.0, 1.0 },
        { 40.0, expOf40 },
        { 41.0, 2.0 * expOf40 },
        { 1039.0, 1000.0 * expOf40 },
        { -10.0, std::exp (-10.0) },
        { 12.5, std::exp (12.5) },
        { std::nextafter (-10.0, -11.0), 0.0 },
        { -745.0, 0.0 },
        { -std::numeric_limits<double>::infinity(), 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (limitedExp (c.z), c.expected) << "z = " << c.z;

    EXPECT_NEAR (expOf40, 2.3538526683702e17, 1e4);
    // Value and slope are continuous at 40.
    EXPECT_NEAR (limitedExp (40.0 + 1e-7) / limitedExp (40.0 - 1e-7), std::exp (2e-7), 1e-12);
}

TEST (DiodeTS, MatchesTheShockleyJunctionInEveryRegion)
{
    DiodeTS diode;
    EXPECT_EQ (diode.Is, saturationCurrent);
    EXPECT_DOUBLE_EQ (diode.a, 22.24627786401918);
    EXPECT_EQ (diode.current, 0.0);
    EXPECT_EQ (diode.slope, 0.0);

    for (double v : { -100.0, -0.45, -0.3, -0.05, 0.1, 0.4, 0.7, 1.2, 1.79, 1.8, 3.0, 50.0 })
    {
        diode.evaluate (v);
        EXPECT_NEAR (diode.current, junctionCurrent (v), 1e-12 * std::abs (junctionCurrent (v)) + 1e-24) << "v = " << v;
    }

    // Below the knee at 40 / a = 1.798 V the slope is the derivative of the current.
    for (double v : { -100.0, -0.45, -0.3, -0.05, 0.1, 0.4, 0.7, 1.2, 1.79 })
    {
        diode.evaluate (v);
        const double h = 1e-7;
        const double numeric = (junctionCurrent (v + h) - junctionCurrent (v - h)) / (2.0 * h);
        EXPECT_NEAR (diode.slope, numeric, 1e-6 * std::abs (numeric) + 1e-20) << "v = " << v;
    }

    // Above it the current continues along the tangent, while the slope keeps the exponential's
    // form a Is e with the continued e, steeper than the line: Newton steps there are damped.
    for (double v : { 1.8, 3.0, 50.0 })
    {
        diode.evaluate (v);
        EXPECT_NEAR (junctionCurrent (v + 1e-3) - junctionCurrent (v), exponentFactor * saturationCurrent * expOf40 * 1e-3,
                     1e-9 * diode.current) << "v = " << v;
        EXPECT_DOUBLE_EQ (diode.slope, exponentFactor * saturationCurrent * limitedExp (exponentFactor * v)) << "v = " << v;
    }
}

TEST (DiodeTS, EdgeValues)
{
    DiodeTS diode;
    diode.evaluate (0.0);
    EXPECT_EQ (diode.current, 0.0);
    EXPECT_DOUBLE_EQ (diode.slope, 5.606062021732834e-08);

    for (double v : { -0.4495135, -0.5, -2.0, -1e6 })
    {
        diode.evaluate (v);
        EXPECT_EQ (diode.current, -2.52e-9) << "v = " << v;
        EXPECT_EQ (diode.slope, 0.0) << "v = " << v;
    }

    // The optional slope terms enter the slope only.
    diode.c = 1e-9;
    diode.b = 3.0;
    diode.evaluate (0.2);
    const double e = std::exp (exponentFactor * 0.2);
    EXPECT_NEAR (diode.current, saturationCurrent * (e - 1.0), 1e-22);
    EXPECT_NEAR (diode.slope, 1e-9 * (e - 1.0) + (exponentFactor + 0.6) * saturationCurrent * e, 1e-18);
}

TEST (DualDiode, AntiParallelPairWithOffsets)
{
    // The values of the mid-stage clipper pair.
    DualDiode_ext<0, 4> pair;
    pair.Is1 = pair.Is2 = saturationCurrent;
    pair.a1 = exponentFactor;
    pair.a2 = -1.0 / 0.04856334;

    pair.evaluate (0.0);
    EXPECT_EQ (pair.current, 0.0);
    EXPECT_DOUBLE_EQ (pair.slope, saturationCurrent * (exponentFactor + 1.0 / 0.04856334));

    for (double w : { -1.0, -0.3, -0.01, 0.02, 0.35, 0.9 })
    {
        pair.evaluate (w);
        const double expected = saturationCurrent * (limitedExp (pair.a1 * w) - limitedExp (pair.a2 * w));
        EXPECT_NEAR (pair.current, expected, 1e-12 * std::abs (expected)) << "w = " << w;
        EXPECT_GT (pair.current * w, 0.0) << "conducts in both directions, w = " << w;
        EXPECT_GT (pair.slope, 0.0);

        DualDiode_ext<0, 4> probe = pair;
        const double h = 1e-7;
        probe.evaluate (w + h);
        const double up = probe.current;
        probe.evaluate (w - h);
        EXPECT_NEAR (pair.slope, (up - probe.current) / (2.0 * h), 1e-6 * pair.slope) << "w = " << w;
    }

    // k0 and k1 shift current and slope; the template positions say which parameters form
    // which branch, so swapping them turns the pair round.
    DualDiode_ext<4, 0> swapped;
    swapped.Is1 = pair.Is1;
    swapped.a1 = pair.a1;
    swapped.Is2 = pair.Is2;
    swapped.a2 = pair.a2;
    pair.k0 = 1e-6;
    pair.k1 = 2e-3;
    for (double w : { -0.4, 0.25 })
    {
        pair.evaluate (w);
        swapped.evaluate (w);
        EXPECT_NEAR (pair.current - 1e-6, -swapped.current, 1e-18);
        EXPECT_NEAR (pair.slope - 2e-3, -swapped.slope, 1e-15);
    }
}

//==============================================================================
// Two-port Newton solver

TEST (NonlinearSolver, ConstructionState)
{
    FirstStageSolver solver;
    EXPECT_EQ (solver.negIdentity, -Eigen::Matrix2d::Identity());
    EXPECT_TRUE (solver.portVoltage.isZero (0.0));
    EXPECT_TRUE (solver.g.isZero (0.0));
    EXPECT_TRUE (solver.J.isZero (0.0));
    EXPECT_TRUE (solver.r.isZero (0.0));
    EXPECT_EQ (solver.maxIterations, 70u);
    EXPECT_EQ (solver.tolerance, 4e-5);
    EXPECT_EQ (solver.diode1.Is, saturationCurrent);
    EXPECT_EQ (solver.diode2.a, exponentFactor);
    EXPECT_EQ (FirstStageSolver::s1, -1.0);
    EXPECT_EQ (FirstStageSolver::s2, 1.0);
    EXPECT_EQ (GainStageSolver::s1, 1.0);
    EXPECT_EQ (GainStageSolver::s2, -1.0);
}

// Decoupled ports have a one-dimensional truth per port, found here by bisection.
template <class Solver>
void expectDecoupledSolution (const Solver& solver, const Eigen::Vector2d& junctionDrive)
{
    const Eigen::Vector2d w (bisectJunction (junctionDrive[0], -Solver::s1 * solver.K (0, 0)),
                             bisectJunction (junctionDrive[1], -Solver::s2 * solver.K (1, 1)));
    const Eigen::Vector2d expectedVoltage (Solver::s1 * w[0], Solver::s2 * w[1]);

    EXPECT_NEAR ((solver.portVoltage - expectedVoltage).norm(), 0.0, 1e-7) << "junction drive " << junctionDrive.transpose();

    // The currents are those of the iterate before the last update, which is within the
    // tolerance of the solution.
    for (int k = 0; k < 2; ++k)
    {
        DiodeTS probe;
        probe.evaluate (w[k]);
        EXPECT_NEAR (solver.i[k], junctionCurrent (w[k]), probe.slope * solver.tolerance + 1e-15)
            << "junction drive " << junctionDrive.transpose() << ", port " << k;
    }
}

template <class Solver>
void expectDecoupledSolutions()
{
    const Eigen::Matrix2d Z = Eigen::Vector2d (1000.0, 2200.0).asDiagonal();

    // From a cold start: reverse, near the knee, forward, mixed.
    const Eigen::Vector2d coldDrives[] = { { -3.0, -0.2 }, { 0.3, 0.55 }, { 1.5, 0.8 }, { -90.0, 1.2 } };
    for (const auto& w0 : coldDrives)
    {
        Solver solver;
        solver.K = portMatrix (Z, Solver::s1, Solver::s2);
        solver.p = Eigen::Vector2d (Solver::s1 * w0[0], Solver::s2 * w0[1]);
        solver.solve();
        expectDecoupledSolution (solver, w0);
    }

    // Warm-started along a row of drives from hard reverse to hard forward and back.
    Solver solver;
    solver.K = portMatrix (Z, Solver::s1, Solver::s2);
    std::vector<double> row;
    for (double w = -40.0; w <= 90.0; w += 1.25)
        row.push_back (w);
    for (double w = 90.0; w >= -40.0; w -= 1.25)
        row.push_back (w);
    for (double w : row)
    {
        const Eigen::Vector2d w0 (w, 0.5 * w);
        solver.p = Eigen::Vector2d (Solver::s1 * w0[0], Solver::s2 * w0[1]);
        solver.solve();
        expectDecoupledSolution (solver, w0);
    }
}

TEST (NonlinearSolver, DecoupledPortsMatchTheOneDimensionalSolutions)
{
    expectDecoupledSolutions<FirstStageSolver>();
    expectDecoupledSolutions<GainStageSolver>();
}

// A coupled network walked in serpentine order over a grid, as the table rendering does.
template <class Solver>
void expectCoupledGridConverges()
{
    Eigen::Matrix2d Z;
    Z << 1000.0, 400.0,
         400.0, 1500.0;

    Solver solver;
    solver.K = portMatrix (Z, Solver::s1, Solver::s2);

    // Junction drives from -15 V to +15 V in 1.5 V steps, starting with both junctions reversed.
    constexpr int points = 21;
    int worstRow = 0;
    double worst = 0.0;
    for (int row = 0; row < points; ++row)
        for (int step = 0; step < points; ++step)
        {
            const int column = (row % 2 == 0) ? step : points - 1 - step;
            solver.p = Eigen::Vector2d (Solver::s1 * (-15.0 + 1.5 * row), Solver::s2 * (-15.0 + 1.5 * column));
            solver.solve();

            const double after = residualNorm (solver, solver.portVoltage);
            const double withCurrents = (solver.portVoltage - solver.p - solver.K * solver.i).norm();
            if (after > worst)
            {
                worst = after;
                worstRow = row;
            }
            EXPECT_LE (withCurrents, 2.0 * solver.tolerance) << "p = " << solver.p.transpose();
        }
    EXPECT_LE (worst, solver.tolerance) << "worst residual in row " << worstRow;
}

TEST (NonlinearSolver, CoupledPortsConvergeAcrossAWarmStartedGrid)
{
    expectCoupledGridConverges<FirstStageSolver>();
    expectCoupledGridConverges<GainStageSolver>();
}

TEST (NonlinearSolver, ExactStartLeavesThePortVoltageUnchanged)
{
    // At 0 V the junctions carry exactly 0 A, so with p = 0 the start is an exact solution.
    FirstStageSolver solver;
    solver.K = portMatrix (Eigen::Vector2d (1000.0, 1000.0).asDiagonal(), -1.0, 1.0);
    solver.solve();
    EXPECT_TRUE (solver.portVoltage.isZero (0.0));
    EXPECT_TRUE (solver.i.isZero (0.0));
    EXPECT_TRUE (solver.r.isZero (0.0));
}

TEST (NonlinearSolver, EachSolveStartsWhereThePreviousEnded)
{
    GainStageSolver warm;
    warm.K = portMatrix (Eigen::Vector2d (800.0, 1200.0).asDiagonal(), 1.0, -1.0);
    warm.p = Eigen::Vector2d (2.0, -3.0);
    warm.solve();

    // A fresh solver placed at the same starting point follows the same iteration.
    GainStageSolver placed;
    placed.K = warm.K;
    placed.portVoltage = warm.portVoltage;

    const Eigen::Vector2d next (2.1, -2.9);
    warm.p = next;
    warm.solve();
    placed.p = next;
    placed.solve();
    EXPECT_EQ (warm.portVoltage, placed.portVoltage);
    EXPECT_EQ (warm.i, placed.i);

    // Solving the same drive again changes the result by no more than the tolerance allows.
    const Eigen::Vector2d first = warm.i;
    warm.solve();
    for (int k = 0; k < 2; ++k)
    {
        DiodeTS probe;
        probe.evaluate (GainStageSolver::s1 * warm.portVoltage[k] * (k == 0 ? 1.0 : -1.0));
        EXPECT_NEAR (warm.i[k], first[k], 2.0 * probe.slope * warm.tolerance + 1e-15);
    }
}

TEST (NonlinearSolver, StopsAfterSeventyPassesAndContinuesFromThereNextTime)
{
    // Port 1 sees a negative resistance (an active network) and has no solution: the residual
    // never falls below a few volts, so every solve runs to the pass limit. Port 2 is passive.
    FirstStageSolver solver;
    solver.K = portMatrix (Eigen::Vector2d (-1000.0, 1000.0).asDiagonal(), -1.0, 1.0);
    solver.p = Eigen::Vector2d (-5.0, 0.4);

    const auto runWithLimit = [&] (std::uint32_t limit) {
        FirstStageSolver copy = solver;
        copy.maxIterations = limit;
        copy.solve();
        return copy;
    };
    const FirstStageSolver at69 = runWithLimit (69);
    const FirstStageSolver at71 = runWithLimit (71);
    const FirstStageSolver at140 = runWithLimit (140);

    solver.solve();
    EXPECT_TRUE (solver.portVoltage.allFinite());
    EXPECT_TRUE (solver.i.allFinite());
    EXPECT_GT (solver.r.norm(), 1.0) << "the example was meant not to converge";
    EXPECT_NE (solver.i[0], at69.i[0]);
    EXPECT_NE (solver.i[0], at71.i[0]);

    // The second call resumes from the 70th update: together they are one 140-pass run.
    solver.solve();
    EXPECT_EQ (solver.portVoltage, at140.portVoltage);
    EXPECT_EQ (solver.i, at140.i);
}

// A grid point whose iteration turns non-finite must leave a finite operating point behind,
// or every following point starts from NaN.
TEST (NonlinearSolver, NonFiniteSolveDoesNotPoisonTheFollowingPoints)
{
    const Eigen::Matrix2d passiveK = portMatrix (Eigen::Vector2d (1000.0, 1000.0).asDiagonal(), -1.0, 1.0);

    struct Case
    {
        const char* what;
        Eigen::Vector2d p;
    };
    const Case cases[] = {
        // The first step lands at 1e300 V of forward bias, where the junction current overflows.
        { "overflowing forward drive", { -1e300, 0.3 } },
        { "non-finite drive", { std::numeric_limits<double>::quiet_NaN(), 0.3 } },
        { "infinite drive", { std::numeric_limits<double>::infinity(), 0.3 } },
    };

    for (const auto& c : cases)
    {
        FirstStageSolver solver;
        solver.K = passiveK;
        solver.p = c.p;
        solver.solve();

        EXPECT_TRUE (solver.portVoltage.allFinite()) << c.what;
        ASSERT_TRUE (solver.i.allFinite()) << c.what;
        // The stored currents belong to the stored voltage.
        EXPECT_EQ (solver.i, modelCurrentsAt<FirstStageSolver> (solver.portVoltage)) << c.what;

        // The next grid point solves as if nothing had happened.
        FirstStageSolver fresh;
        fresh.K = passiveK;
        fresh.p = solver.p = Eigen::Vector2d (-0.9, 0.8);
        fresh.solve();
        solver.solve();
        EXPECT_TRUE (solver.i.allFinite()) << c.what;
        EXPECT_LE (residualNorm (solver, solver.portVoltage), solver.tolerance) << c.what;
        EXPECT_NEAR ((solver.portVoltage - fresh.portVoltage).norm(), 0.0, 1e-6) << c.what;
    }
}
