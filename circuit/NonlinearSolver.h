#pragma once

#include "DiodeModels.h"
#include "StageRecord.h"

#include <Eigen/Core>
#include <Eigen/LU>

#include <cmath>
#include <cstdint>

// Newton-Raphson solver for a two-port diode network driven by a linear circuit.
//
// The solver *is* its stage's pending state-space record: the stage's set-up writes K (the
// ports' dependence on their own currents) into it, the table rendering sets the linear drive p
// for one grid point after another, calls solve() and reads the port currents i.
//
// It finds the port voltages v with v = p + K i(v), where i(v) = (current of diode1 at S1 v[0],
// current of diode2 at S2 v[1]). S1 and S2 (each +1 or -1) say how each port voltage reaches
// its diode, which depends on how the stage's netlist orients the port against the junction.
//
// portVoltage is never reset: each solve starts where the previous one ended. The grid walks
// neighbouring points, so most solves take a few passes.
//
// Only ever run off the audio thread (table rendering), by one thread at a time; it allocates
// nothing.
template <class Traits, int S1, int S2, class Diode1 = DiodeTS, class Diode2 = DiodeTS>
class NonlinearSolver : public StageRecord<Traits>
{
public:
    static_assert (Traits::numPortVoltages == 2 && Traits::numPortCurrents == 2, "a two-port solver");
    static_assert ((S1 == 1 || S1 == -1) && (S2 == 1 || S2 == -1), "orientations are signs");

    static constexpr double s1 = S1;
    static constexpr double s2 = S2;

    Eigen::Matrix2d negIdentity = -Eigen::Matrix2d::Identity();
    Eigen::Vector2d portVoltage = Eigen::Vector2d::Zero();  // V, the unknowns; carried between solves
    Eigen::Matrix2d g = Eigen::Matrix2d::Zero();            // diag: the signed diode slopes at portVoltage, A/V
    Eigen::Matrix2d J = Eigen::Matrix2d::Zero();            // K g - I
    Eigen::Vector2d r = Eigen::Vector2d::Zero();            // V, residual v - p - K i
    Eigen::PartialPivLU<Eigen::Matrix2d> lu { Eigen::Matrix2d (-Eigen::Matrix2d::Identity()) };  // factorised, so copies are defined
    std::uint32_t maxIterations = 70;
    double tolerance = 4e-5;  // V, on the residual norm
    Diode1 diode1;
    Diode2 diode2;

    // Before the call: p set by the caller, K by the stage's set-up. After it, i holds the
    // currents of the last evaluation (taken at the iterate before the last Newton update) and
    // portVoltage the updated iterate.
    //
    // A solve that turns non-finite (a singular Newton matrix, an overflow) would otherwise
    // leave NaN in portVoltage and poison every following grid point. It ends instead at the
    // last iterate whose diode currents were finite: portVoltage is set back to that iterate and
    // i to the currents evaluated there, so the point is stored with a finite, self-consistent
    // operating point, and the next point starts from there.
    void solve() noexcept
    {
        // 0 V with 0 A is a consistent pair for any junction without offset.
        Eigen::Vector2d lastFiniteVoltage = Eigen::Vector2d::Zero();
        Eigen::Vector2d lastFiniteCurrents = Eigen::Vector2d::Zero();

        double err = tolerance + 1.0;

        // err > tolerance is false for a NaN error: a non-finite residual ends the iteration.
        for (std::uint32_t pass = 0; pass < maxIterations && err > tolerance; ++pass)
        {
            diode1.evaluate (s1 * portVoltage[0]);
            diode2.evaluate (s2 * portVoltage[1]);
            g (0, 0) = s1 * diode1.slope;
            g (1, 1) = s2 * diode2.slope;
            this->i[0] = diode1.current;
            this->i[1] = diode2.current;

            if (portVoltage.allFinite() && this->i.allFinite())
            {
                lastFiniteVoltage = portVoltage;
                lastFiniteCurrents = this->i;
            }

            J = this->K * g + negIdentity;  // = -(d r / d v), so the Newton step is v += J^-1 r
            r = portVoltage - this->p - this->K * this->i;

            // Partial pivoting picks the row with the larger first-column magnitude, the first
            // row on a tie.
            lu.compute (J);
            portVoltage += lu.solve (r);

            err = std::sqrt (r[0] * r[0] + r[1] * r[1]);
        }

        if (! (portVoltage.allFinite() && this->i.allFinite()))
        {
            portVoltage = lastFiniteVoltage;
            this->i = lastFiniteCurrents;
        }
    }
};
