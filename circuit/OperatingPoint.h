#pragma once

#include "DiodeModels.h"

#include <Eigen/Core>
#include <Eigen/LU>

#include <cmath>

// The circuit's DC operating point: the state the diode stages b1, b2 and b3 settle in with
// their bias sources applied and a constant audio input, written into channel 0's stages before
// audio flows so that they start from their steady state instead of charging up first.
//
// At steady state a stage's history currents stop changing, x = A x + B u + C i, so
// x = M (B u + C i) with M = (I - A)^-1, and its port voltages depend on the port currents
// alone: v = p0 + Kdc i(v), with p0 the port voltages when no current flows and
// Kdc = D M C + K. That small equation (two ports for b1 and b2, one for b3) is solved by a
// damped Newton iteration on the same diode models the tables are rendered from.
//
// The iterates live here rather than in the stages, and persist between calls: each
// re-initialisation starts from the previous operating point (from zero after construction).
// Runs with audio processing suspended, on the thread that re-initialises; writes the stages'
// active records directly. Fixed-size temporaries only: nothing is allocated.
class OperatingPoint
{
public:
    template <int Nv>
    using PortVector = Eigen::Matrix<double, Nv, 1>;
    template <int Nv>
    using PortMatrix = Eigen::Matrix<double, Nv, Nv>;

    // b1: diode 1 conducts from the output node into the 2.485 V reference and sees the negated
    // port voltage; diode 2 conducts from the -1.69 V reference into the output node.
    struct InputStageDiodes
    {
        DiodeTS diode1;
        DiodeTS diode2;

        void evaluate (const PortVector<2>& v, PortVector<2>& i, PortMatrix<2>& slopes) noexcept
        {
            diode1.evaluate (-v[0]);
            diode2.evaluate (v[1]);
            i = { diode1.current, diode2.current };
            slopes (0, 0) = -diode1.slope;
            slopes (1, 1) = diode2.slope;
        }
    };

    // b2: the two limiting diodes of the gain stage's output, oriented the other way round.
    struct GainStageDiodes
    {
        DiodeTS diode1;
        DiodeTS diode2;

        void evaluate (const PortVector<2>& v, PortVector<2>& i, PortMatrix<2>& slopes) noexcept
        {
            diode1.evaluate (v[0]);
            diode2.evaluate (-v[1]);
            i = { diode1.current, diode2.current };
            slopes (0, 0) = diode1.slope;
            slopes (1, 1) = -diode2.slope;
        }
    };

    // b3: the opposed diode pair from node 2 to ground, seen at the negated port voltage.
    struct ClipStageDiode
    {
        DualDiode_ext<0, 4> diode = makeClipDiode();

        void evaluate (const PortVector<1>& v, PortVector<1>& i, PortMatrix<1>& slopes) noexcept
        {
            diode.evaluate (-v[0]);
            i[0] = diode.current;
            slopes (0, 0) = -diode.slope;
        }
    };

    // One stage's iteration. Only the diagonal of portCurrentDerivative is ever written: each
    // port current depends on its own port voltage alone. portCurrent is where the next solve
    // starts: the port currents of this one, not whatever the per-sample step last left in the
    // stage. Those are audio, not DC, and b3 cannot take them as a start: its diode pair is the
    // only DC path of the network around it, so I - A is singular to rounding, Kdc comes out
    // near 1e13 ohms, and a signal current of 1e-4 A would throw the first step some 1e9 V off.
    template <int Nv, class Diodes>
    struct StageIterate : Diodes
    {
        PortVector<Nv> portVoltage = PortVector<Nv>::Zero();
        PortMatrix<Nv> portCurrentDerivative = PortMatrix<Nv>::Zero();
        PortVector<Nv> portCurrent = PortVector<Nv>::Zero();
        double tolerance = 4e-5;
    };

    StageIterate<2, InputStageDiodes> b1;
    StageIterate<2, GainStageDiodes> b2;
    StageIterate<1, ClipStageDiode> b3;

    // Solves b1, b2 and b3 of `chain0` in signal order, each with the previous stage's steady
    // output as its audio input (b1 with 0 V), and starts the linear stages b4 and b5 from rest.
    // The caller keeps audio processing suspended and has made every stage's matrices active.
    template <class ChainType>
    void compute (ChainType& chain0) noexcept
    {
        chain0.b1.active.u[0] = 0.0;
        solveStage (chain0.b1.active, b1);
        chain0.b2.active.u[0] = chain0.b1.active.y[0];
        solveStage (chain0.b2.active, b2);
        chain0.b3.active.u[0] = chain0.b2.active.y[0];
        solveStage (chain0.b3.active, b3);
        chain0.b4.active.x.setZero();
        chain0.b5.active.x.setZero();
    }

    // Passes per stage, halved ones included.
    static constexpr int maximumPasses = 31;
    // The smallest damping factor; a step damped this far is taken even if the residual grew.
    static constexpr double minimumDamping = 1.1920928955078125e-07; // 2^-23

private:
    static DualDiode_ext<0, 4> makeClipDiode() noexcept
    {
        // Silicon pair with slightly different emission: 1 / 44.95 mV forward, 1 / 48.56 mV
        // for the opposed junction. No offset: the pair carries 0 A at 0 V.
        DualDiode_ext<0, 4> diode;
        diode.Is1 = 2.52e-9;
        diode.a1 = 22.24627786401918;
        diode.Is2 = 2.52e-9;
        diode.a2 = -20.591664411879414;
        return diode;
    }

    static bool isFinite (double value) noexcept { return std::isfinite (value); }

    // M = (I - A)^-1. Four states: the closed-form inverse. More: LU with partial pivoting, the
    // row permutation applied to the identity, then the unit-lower and the upper triangular
    // solves. A singular I - A gives infinities or NaN; those, and entries too small to be
    // normal numbers, become 0 so that the rest of the solve stays finite.
    template <int Nx>
    static Eigen::Matrix<double, Nx, Nx> steadyStateMap (const Eigen::Matrix<double, Nx, Nx>& A) noexcept
    {
        using StateMatrix = Eigen::Matrix<double, Nx, Nx>;
        const StateMatrix identityMinusA = StateMatrix::Identity() - A;
        StateMatrix M;
        if constexpr (Nx <= 4)
        {
            M = identityMinusA.inverse();
        }
        else
        {
            const Eigen::PartialPivLU<StateMatrix> lu (identityMinusA);
            M = lu.permutationP() * StateMatrix::Identity();
            lu.matrixLU().template triangularView<Eigen::UnitLower>().solveInPlace (M);
            lu.matrixLU().template triangularView<Eigen::Upper>().solveInPlace (M);
        }
        for (Eigen::Index k = 0; k < M.size(); ++k)
            if (! std::isnormal (M.data()[k]))
                M.data()[k] = 0.0;
        return M;
    }

    // delta = J^-1 r with J = Kdc S - I. Two ports: adjugate over determinant, no pivoting.
    template <int Nv>
    static PortVector<Nv> newtonStep (const PortMatrix<Nv>& Kdc, const PortMatrix<Nv>& S, const PortVector<Nv>& r) noexcept
    {
        const PortMatrix<Nv> J = Kdc * S - PortMatrix<Nv>::Identity();
        if constexpr (Nv == 1)
        {
            return PortVector<1> { r[0] / J (0, 0) };
        }
        else
        {
            static_assert (Nv == 2, "a diode stage has one or two ports");
            const double determinant = J (0, 0) * J (1, 1) - J (0, 1) * J (1, 0);
            PortMatrix<2> inverse;
            inverse << J (1, 1) / determinant, -J (0, 1) / determinant,
                       -J (1, 0) / determinant, J (0, 0) / determinant;
            return inverse * r;
        }
    }

    template <int Nv>
    static double euclideanNorm (const PortVector<Nv>& r) noexcept
    {
        return std::sqrt (r.squaredNorm());
    }

    template <class Record, class Iterate>
    static void solveStage (Record& stage, Iterate& iterate) noexcept
    {
        constexpr int Nx = Record::Nx;
        constexpr int Nv = Record::Nv;
        static_assert (Record::Ni == Nv, "one current per port");
        using StateVector = Eigen::Matrix<double, Nx, 1>;
        using Ports = PortVector<Nv>;
        using PortSlopes = PortMatrix<Nv>;

        const auto& u = stage.u;
        const Eigen::Matrix<double, Nx, Nx> M = steadyStateMap<Nx> (stage.A);
        const StateVector x0 = M * (stage.B * u);
        const Ports p0 = stage.D * x0 + stage.E * u;
        const PortSlopes Kdc = stage.D * M * stage.C + stage.K;

        Ports v = iterate.portVoltage;
        PortSlopes S = iterate.portCurrentDerivative;
        Ports i = iterate.portCurrent;

        Ports r = Kdc * i + p0 - v;
        double previousNorm = euclideanNorm (r);
        Ports delta = newtonStep (Kdc, S, r);
        double damping = 1.0;

        // The last step taken whose evaluation was finite: what the stage falls back to if the
        // iteration runs into a step or residual that is not a number.
        bool haveFiniteStep = false;
        Ports finiteVoltage = v, finiteCurrent = i;
        PortSlopes finiteSlopes = S;

        Ports vNew = v;
        double norm = previousNorm;
        for (int pass = 0; pass < maximumPasses; ++pass)
        {
            vNew = v - damping * delta;
            iterate.evaluate (vNew, i, S);
            r = Kdc * i + p0 - vNew;
            norm = euclideanNorm (r);

            if (damping > minimumDamping && norm > previousNorm)
            {
                damping *= 0.5;
                continue;
            }
            // Written so that a NaN residual also ends the iteration.
            if (! (norm >= iterate.tolerance))
                break;

            delta = newtonStep (Kdc, S, r);
            v = vNew;
            damping = 1.0;
            previousNorm = norm;
            if (isFinite (norm) && S.allFinite())
            {
                haveFiniteStep = true;
                finiteVoltage = vNew;
                finiteCurrent = i;
                finiteSlopes = S;
            }
        }

        // The last evaluation stands, converged or not, unless it is not finite.
        if (! (isFinite (norm) && vNew.allFinite() && i.allFinite() && S.allFinite()))
        {
            if (haveFiniteStep)
            {
                vNew = finiteVoltage;
                i = finiteCurrent;
                S = finiteSlopes;
            }
            else
            {
                setZeroCurrentSolution (vNew, i, S, p0);
            }
        }

        if (! (vNew.allFinite() && settle (stage, M, i)))
        {
            // Only reachable through overflow (entries of M near the largest double): the
            // diodes-open state, and failing that rest.
            setZeroCurrentSolution (vNew, i, S, p0);
            if (! (vNew.allFinite() && settle (stage, M, i)))
            {
                vNew.setZero();
                stage.x.setZero();
                stage.y.setZero();
            }
        }

        iterate.portVoltage = vNew;
        iterate.portCurrentDerivative = S;
        iterate.portCurrent = i;
        stage.i = i;
    }

    // With no port current the port voltages are p0 and the diodes' slopes are forgotten, so the
    // next solve starts its Newton matrix from -I.
    template <int Nv>
    static void setZeroCurrentSolution (PortVector<Nv>& v, PortVector<Nv>& i, PortMatrix<Nv>& S,
                                        const PortVector<Nv>& p0) noexcept
    {
        v = p0;
        i.setZero();
        S.setZero();
    }

    // The steady state for port currents i, its output, then one state update (which reproduces
    // the state at a converged solution). Writes x and y of the stage; false, leaving them
    // untouched, if any of them would not be finite.
    template <class Record, class Ports, class StateMap>
    static bool settle (Record& stage, const StateMap& M, const Ports& i) noexcept
    {
        using StateVector = Eigen::Matrix<double, Record::Nx, 1>;
        const StateVector steady = M * (stage.B * stage.u + stage.C * i);
        const auto y = (stage.F * steady + stage.G * stage.u + stage.H * i).eval();
        const StateVector next = stage.A * steady + stage.B * stage.u + stage.C * i;
        if (! (steady.allFinite() && y.allFinite() && next.allFinite()))
            return false;
        stage.y = y;
        stage.x = next;
        return true;
    }
};
