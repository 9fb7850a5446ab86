#pragma once

#include "DiodeModels.h"
#include "DkStage.h"
#include "Table1D_cubic.h"
#include "TableStorage.h"

#include <Eigen/Core>

#include <array>

// Stage b3: the clipper. The input reaches the non-inverting input of op-amp 1 (node 6) through
// 10 uF and 2.2k to the diode node 2, then 10k, a 4.7k / 15 nF low-pass and 1 uF / 100k
// coupling. Op-amp 1 (output node 8) has 3.3k parallel 47 pF from its output to its inverting
// input (node 7), which returns to ground through two series-resonant branches, each a
// capacitor in series with a simulated inductor (a follower gyrator: op-amp 2 with 2.7k, 47 nF
// and 85k, about 10.8 H against 220 nF, near 100 Hz; op-amp 3 with 1.3k, 1.5 nF and 38k, about
// 74 mH against 15 nF, near 4.8 kHz). A pair of opposed diodes clamps node 2 to ground: the
// stage's one nonlinear port. Its current comes per sample from a one-input curve of 64
// segments, filled by a damped Newton iteration off the audio thread.
//
// Nodes: 0 ground; 1 the input (the source holds V(1) = u[0]); 2 the diode node; 3 to 14 the
// rest of the network. Auxiliaries: 15 the input source, 16 op-amp 1, 17 op-amp 2 (output 13),
// 18 op-amp 3 (output 9).
class Model_qv2_b3 : public DkStage<Model_qv2_b3, SolverTraitsN<9, 1, 1, 1, 1, 19, double>, 19>
{
public:
    using PotTraits = ModelTraitsX<0, 1>;
    using Diode = DualDiode_ext<0, 4>;

    // Positions of `componentValues`.
    enum Component : int
    {
        fsIndex = 0,
        R1,
        R2,
        C3,
        C4,
        R5,
        C6,
        C7,
        R8,
        R9,
        C10,
        R11,
        C12,
        R13,
        C14,
        C15,
        R16,
        C17,
        R18,
    };

    static constexpr std::array<dk::TwoTerminal, 9> resistors { {
        { R1, 2, 3 },
        { R2, 2, 4 },
        { R5, 4, 5 },
        { R8, 7, 8 },
        { R9, 6, 0 },
        { R11, 9, 10 },
        { R13, 11, 0 },
        { R16, 12, 13 },
        { R18, 14, 0 },
    } };
    // In state order; the node order fixes the sign of each history current.
    static constexpr std::array<dk::TwoTerminal, 9> capacitors { {
        { C3, 1, 3 },
        { C4, 5, 0 },
        { C6, 4, 6 },
        { C7, 7, 8 },
        { C10, 2, 0 },
        { C12, 11, 10 },
        { C14, 10, 7 },
        { C15, 12, 7 },
        { C17, 14, 12 },
    } };
    static constexpr std::array<dk::VoltageSource, 1> sources { { { 15, 1, 0, 0 } } };
    static constexpr std::array<dk::OpAmp, 3> opAmps { {
        { 16, 8, 6, 7 },    // 1: the stage's amplifier
        { 17, 13, 14, 13 }, // 2: follower of the 100 Hz gyrator
        { 18, 9, 11, 9 },   // 3: follower of the 4.8 kHz gyrator
    } };
    // The diode pair from node 2 to ground: its current enters node 2 and returns through ground.
    static constexpr std::array<dk::Port, 1> ports { { { 2, 0, 2, 0 } } };
    static constexpr std::array<dk::NodePair, 1> outputs { { { 8, 0 } } };

    static constexpr dk::Netlist netlist { resistors, capacitors, sources, opAmps, ports, outputs, {} };

    // Grid of the curve: port predictions from curveOrigin to curveOrigin + curveSpan over the
    // table's segments, one margin point beyond each end.
    static constexpr double curveOrigin = -2.74; // V
    static constexpr double curveSpan = 5.9;     // V
    static constexpr int maxPassesPerPoint = 25;
    // The damping stops halving here; a step this short is taken even if the residual grew.
    static constexpr double minimumDamping = 1.1920928955078125e-7; // 2^-23

    // The storage of a Newton iteration on the diode port, kept beside each state-space record:
    // the pending one is the curve fill's, the active one the DC operating point's. Both carry
    // over from one iteration to the next, so each starts where the previous one ended.
    struct PortIteration
    {
        double portVoltage = 0.0;           // V, the unknown
        double portCurrentDerivative = 0.0; // A/V, d(port current)/d(portVoltage) at the last evaluation
        double tolerance = 4e-5;            // V, on the port equation's residual
        Diode diode = makeDiode();
    };

    static constexpr int curveSegments = 64;

    // A stage with a curve of its own.
    explicit Model_qv2_b3 (double sampleRate);
    // Channel 1's stage: runs the curve of `tableOwner`, channel 0's stage, which alone fills it.
    // Its matrices and states are its own.
    Model_qv2_b3 (double sampleRate, const Model_qv2_b3& tableOwner);

    // The curve's source holds this stage; a copy would fill the original's table.
    Model_qv2_b3 (const Model_qv2_b3&) = delete;
    Model_qv2_b3& operator= (const Model_qv2_b3&) = delete;

    // Installs fillNonlinearityCurve as the curve's source and renders it into the pending set;
    // the hand-over activates it together with the pending matrices. Off the audio thread.
    void renderNonlinearityForAllStates();

    // The curve's source: for each grid value x of the port prediction, solves
    // v = x + K I(-v) for the port voltage v and stores the port current I(-v). Runs the set-up
    // first, so K is that of the current fs. `values` has the table's n + 3 entries.
    void fillNonlinearityCurve (int state, Eigen::VectorXd& values);

    // The anti-parallel pair: two equal junctions (2.52 nA), the forward one with
    // n Vt = 44.95 mV, the reverse one with 48.56 mV; no offsets. Its current is 0 at 0 V.
    static Diode makeDiode() noexcept;

    // One curve for both channels.
    TableStorage<Table1D_cubic> curve;
    Table1D_cubic& curveTable = *curve;
    PortIteration pendingIteration;

private:
    Model_qv2_b3 (double sampleRate, TableStorage<Table1D_cubic> storage);
};
