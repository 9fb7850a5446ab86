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
#include <cstdint>

// Stage b2: the gain stage. A non-inverting op-amp amplifier whose feedback holds the gain pot;
// its output node is clamped by two diodes against 1.985 V (2.485 V less 0.5 V) and -1.39 V
// (-1.69 V plus 0.3 V). The diode currents come per sample from two port tables of 128 x 128
// cells laid out in axes rotated by `rotationAngle`.
//
// Nodes: 0 ground; 1 the input (V(1) = u[0], b1's output); 8 the junction of the input divider
// (R1 to the input, R2 and C3 to ground); 9 the non-inverting input (C4 from node 8, R5 to
// ground); 10 the inverting input (R9 and C10 to ground); 11 the clamped output; 12 the gain
// pot's far end (R7 to node 10); 14 the op-amp output (R11 to node 11); 2 and 3 the 2.485 V and
// -1.69 V references, 4 and 7 their copies through R12 and R13; 5 and 6 the clamp references
// (V(4) - V(5) = 0.5 V, V(6) - V(7) = 0.3 V). Auxiliaries: 15 to 19 the five sources, 20 the
// op-amp.
class Model_qv2_b2 : public DkStage<Model_qv2_b2, SolverTraitsN<4, 5, 2, 2, 1, 21, double>, 14>
{
public:
    using PotTraits = ModelTraitsX<1, 65>;
    // Port 1's diode conducts from the output node into the 1.985 V reference at +v[0]; port
    // 2's from the -1.39 V reference into the output node, so it sees -v[1].
    using Solver = NonlinearSolver<Traits, +1, -1, DiodeTS, DiodeTS>;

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
        R7,
        gainResistance, // the gain pot: 1 + 249998 t ohms
        R9,
        C10,
        R11,
        R12,
        R13,
    };

    // The decimal value itself, not -pi/4: the tables are rendered in these axes.
    static constexpr double rotationAngle = -0.785398;
    // Normalised travel of one gain-pot position (positions 0..64).
    static constexpr double potStep = 0.015625;
    // The gain pot spans 1 to 249999 ohms; the 1 ohm keeps its conductance finite at position 0.
    static constexpr double gainTrack = 249998.0;

    // The square the port tables cover, in the rotated axes (u, v): origin and side in volts.
    static constexpr double gridOriginU = -81.6932;
    static constexpr double gridOriginV = -78.3182;
    static constexpr double gridSide = 162.2506;
    static constexpr int gridCells = 128;

    static constexpr std::array<dk::TwoTerminal, 9> resistors { {
        { R1, 1, 8 },
        { R2, 0, 8 },
        { R5, 0, 9 },
        { R7, 10, 12 },
        { gainResistance, 11, 12 },
        { R9, 10, 13 },
        { R11, 11, 14 },
        { R12, 2, 4 },
        { R13, 3, 7 },
    } };
    // In state order; the node order fixes the sign of each history current.
    static constexpr std::array<dk::TwoTerminal, 4> capacitors { {
        { C3, 0, 8 },
        { C4, 9, 8 },
        { C6, 10, 11 },
        { C10, 0, 13 },
    } };
    static constexpr std::array<dk::VoltageSource, 5> sources { {
        { 15, 1, 0, 0 }, // b1's output
        { 16, 2, 0, 1 }, // 2.485 V
        { 17, 0, 3, 2 }, // 1.69 V, node 3 below ground
        { 18, 4, 5, 3 }, // 0.5 V
        { 19, 6, 7, 4 }, // 0.3 V
    } };
    static constexpr std::array<dk::OpAmp, 1> opAmps { { { 20, 14, 9, 10 } } };
    // Port 1: V(11) - V(5), its diode current flows from node 11 into node 5. Port 2:
    // V(11) - V(6), its diode current flows from node 6 into node 11.
    static constexpr std::array<dk::Port, 2> ports { {
        { 11, 5, 5, 11 },
        { 11, 6, 11, 6 },
    } };
    static constexpr std::array<dk::NodePair, 1> outputs { { { 11, 0 } } };
    static constexpr std::array<double, 4> constantInputs { 2.485, 1.69, 0.5, 0.3 };

    static constexpr dk::Netlist netlist { resistors, capacitors, sources, opAmps, ports, outputs, constantInputs };

    // Bits of `renderFlag`.
    static constexpr std::uint8_t renderWaiting = 1;    // a rendered set waits in the inactive halves
    static constexpr std::uint8_t handOverUnderWay = 2; // the audio thread is making it active

    // The two port tables: one storage for both channels, rendered by channel 0's stage.
    struct PortTables
    {
        Table2D_bicubic bicubic { gridCells, gridCells };
        Table2D_bilinear bilinear { gridCells, gridCells };
    };

    // A stage with tables of its own.
    explicit Model_qv2_b2 (double sampleRate);
    // Channel 1's stage: runs the tables of `tableOwner`, channel 0's stage, which alone renders
    // them. Its matrices and states are its own.
    Model_qv2_b2 (double sampleRate, const Model_qv2_b2& tableOwner);

    // The tables' source holds this stage; a copy would fill the original's tables.
    Model_qv2_b2 (const Model_qv2_b2&) = delete;
    Model_qv2_b2& operator= (const Model_qv2_b2&) = delete;

    // Position 0..64 (the caller's law keeps it in range); sets the gain pot's resistance only.
    void setPotPositions (int position);

    // Renders both port tables into their inactive halves from the latest set-up and leaves them
    // waiting, with the matrices they were rendered from, for the next hand-over. Off the audio
    // thread only (parameter worker, or re-initialisation with processing suspended).
    void renderNonlinearityForState();

    // The tables' source: port 1's current into grid1, port 2's into grid2, over the
    // (n + 3) x (m + 3) grid of the rotated square, visited in serpentine order so that each
    // solve starts from its neighbour's solution.
    void fillNonlinearityGrid (Eigen::MatrixXd& grid1, Eigen::MatrixXd& grid2);

    // Audio thread, block boundary: when a render is waiting, switches both tables to it, makes
    // the matrices it was rendered from active, rescales the states to the new rate and posts
    // "Nonlinearity applyed (b2)" to the diagnostic log. Otherwise does nothing. Never allocates or waits.
    void applyPending() noexcept;

    // Audio thread, block boundary, on channel 1's stage: runs exactly what `other` (channel 0's,
    // whose tables this stage views) runs. The tables and their active half are already the
    // same storage, so only `fs` and the active matrices are copied; the states and `fsRatio`
    // stay this stage's own. A few hundred bytes, whatever the tables' size.
    void copyActiveFrom (const Model_qv2_b2& other) noexcept;

    // The solver's record holds the matrices the waiting tables were rendered from, copied from
    // `pending` when the render starts; the hand-over makes exactly these active together with the tables.
    Solver solver;
    TableStorage<PortTables> tables;
    Table2D_bicubic& bicubicTable = tables->bicubic;
    Table2D_bilinear& bilinearTable = tables->bilinear;
    // Rotation by -rotationAngle, which turns port voltages into the tables' axes.
    Eigen::Matrix2d rotationMatrix = Eigen::Matrix2d::Zero();

    // 0 after construction; see the bits above. Set by the worker, cleared by the audio thread.
    std::atomic<std::uint8_t> renderFlag { 0 };

private:
    Model_qv2_b2 (double sampleRate, TableStorage<PortTables> storage);

    // Makes the inactive halves and the solver's record the worker's to write; returns once no
    // hand-over can switch to them.
    void claimRenderTarget() noexcept;
};
