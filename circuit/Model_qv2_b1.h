#pragma once

#include "DiodeModels.h"
#include "DkStage.h"
#include "NonlinearSolver.h"
#include "Table2D_bicubic.h"
#include "Table2D_bilinear.h"
#include "TableStorage.h"

#include <Eigen/Core>

#include <array>
#include <atomic>

// Stage b1: the input buffer. The input is AC-coupled (C6 into R5) onto the non-inverting input
// of op-amp 2, whose feedback runs from its output (node 5) through R1 to the stage output
// (node 4) and back through R3 parallel C2 to the inverting input (node 6). The inverting input
// returns to ground through C7 and a network around follower op-amp 1 (R9, C10, R8), which sets
// the mid-band gain of about 60. Two diodes clamp the output node: diode 1 conducts from node 4
// into the 2.485 V reference, diode 2 from the -1.69 V reference into node 4 (each through a
// 1e-6 ohm lead). Their currents come per sample from two port tables of 64 x 64 cells, rendered
// off the audio thread by the stage's Newton solver.
//
// Nodes: 0 ground; 1 the input (the source holds V(1) = u[0]); 2 the 2.485 V reference; 3 the
// -1.69 V reference; 4 the output; 5 op-amp 2's output; 6 its inverting and 7 its non-inverting
// input; 8 to 10 the ground-leg network (10 op-amp 1's output, 9 its input); 11 and 12 the diode
// ends of the two reference leads. Auxiliaries: 13 to 15 the three sources, 16 op-amp 1, 17
// op-amp 2.
class Model_qv2_b1 : public DkStage<Model_qv2_b1, SolverTraitsN<4, 3, 2, 2, 1, 18, double>, 13>
{
public:
    using PotTraits = ModelTraitsX<0, 1>;

    // Port 1's diode (output node into the 2.485 V lead) conducts against the port voltage
    // V11 - V4, so it sees the port voltage negated; port 2's diode sees V12 - V4 as it is.
    using Solver = NonlinearSolver<Traits, -1, +1, DiodeTS, DiodeTS>;

    // Positions of `componentValues`.
    enum Component : int
    {
        fsIndex = 0,
        R1,
        C2,
        R3,
        R4,
        R5,
        C6,
        C7,
        R8,
        R9,
        C10,
        R11,
        R12,
    };

    static constexpr std::array<dk::TwoTerminal, 8> resistors { {
        { R1, 4, 5 },
        { R3, 4, 6 },
        { R4, 0, 1 },
        { R5, 0, 7 },
        { R8, 0, 9 },
        { R9, 8, 10 },
        { R11, 2, 11 },
        { R12, 3, 12 },
    } };
    // In state order; the node order fixes the sign of each history current.
    static constexpr std::array<dk::TwoTerminal, 4> capacitors { {
        { C2, 6, 4 },
        { C6, 7, 1 },
        { C7, 8, 6 },
        { C10, 9, 8 },
    } };
    static constexpr std::array<dk::VoltageSource, 3> sources { {
        { 13, 1, 0, 0 }, // the audio input
        { 14, 2, 0, 1 }, // +2.485 V reference
        { 15, 0, 3, 2 }, // reversed: holds node 3 at -1.69 V
    } };
    static constexpr std::array<dk::OpAmp, 2> opAmps { {
        { 16, 10, 9, 10 }, // 1: follower of the ground-leg network
        { 17, 5, 7, 6 },   // 2: the stage's amplifier
    } };
    // Both port voltages are read from the reference side to the output node. Port 1's current
    // (diode 1) leaves the output node into the 2.485 V lead; port 2's (diode 2) enters the
    // output node from the -1.69 V lead.
    static constexpr std::array<dk::Port, 2> ports { {
        { 11, 4, 11, 4 },
        { 12, 4, 4, 12 },
    } };
    static constexpr std::array<dk::NodePair, 1> outputs { { { 4, 0 } } };
    static constexpr std::array<double, 2> constantInputs { 2.485, 1.69 }; // V: u[1], u[2]

    static constexpr dk::Netlist netlist { resistors, capacitors, sources, opAmps, ports, outputs, constantInputs };

    // The square of port drives the tables cover, in volts: from the origin, `gridSpan` along both
    // inputs. The rest point (2.485, -1.69) lies near its middle; the per-sample clamp keeps every
    // drive within a few spans of it.
    static constexpr double gridOriginA = -12.3403;
    static constexpr double gridOriginB = -16.5153;
    static constexpr double gridSpan = 30.0681;
    static constexpr int tableCells = 64;

    // The two port tables: one storage for both channels, rendered by channel 0's stage.
    struct PortTables
    {
        Table2D_bicubic bicubic { tableCells, tableCells };
        Table2D_bilinear bilinear { tableCells, tableCells };
    };

    // A stage with tables of its own.
    explicit Model_qv2_b1 (double sampleRate);
    // Channel 1's stage: runs the tables of `tableOwner`, channel 0's stage, which alone renders
    // them. Its matrices and states are its own.
    Model_qv2_b1 (double sampleRate, const Model_qv2_b1& tableOwner);

    // The tables' source holds this stage; a copy would render into the original's tables.
    Model_qv2_b1 (const Model_qv2_b1&) = delete;
    Model_qv2_b1& operator= (const Model_qv2_b1&) = delete;

    // Renders both tables from the pending matrices into their inactive halves, the bicubic one
    // first; the hand-over flips both together with the pending matrices. Does nothing while
    // another render of this stage is under way. Off the audio thread only.
    void renderNonlinearityForState();

    // The tables' source: the two port currents over the (n + 3) x (m + 3) grid of port drives
    // (grid index r along the first input stands for gridOriginA + (r - 1) gridSpan / n, likewise
    // c along the second), visited row by row from the top in serpentine order so that each solve
    // starts from its neighbour's solution. grid1 receives port 1's current, grid2 port 2's.
    void fillNonlinearityGrid (Eigen::MatrixXd& grid1, Eigen::MatrixXd& grid2);

    // The pending set's matrices are copied in before every render; its own port voltages carry
    // over between grid points and between renders (zero in a new stage).
    Solver solver;
    TableStorage<PortTables> tables;
    Table2D_bicubic& bicubicTable = tables->bicubic;
    Table2D_bilinear& bilinearTable = tables->bilinear;
    // Set for the duration of a render.
    std::atomic<bool> renderFlag { false };

private:
    Model_qv2_b1 (double sampleRate, TableStorage<PortTables> storage);
};
