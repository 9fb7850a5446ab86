#pragma once

#include "DkStage.h"
#include "Table1D_cubic.h"
#include "TableStorage.h"

#include <Eigen/Core>

#include <array>

// Stage b5: the mid section between two soft limits. Op-amp 1 (output node 3) inverts the
// coupled input (1 uF, then 47k into its inverting input, node 2, with 47k parallel 100 pF in
// its feedback). The 100k middle pot spans the input side (node 4, through 330 ohms to node 5)
// and the output side (through 1 uF and 330 ohms to node 7); its wiper (node 11) drives
// op-amp 2, a follower whose output feeds a band-pass of 22 nF, 2.2k, the two 50k gangs of the
// mid-frequency pot, 8.2 nF and 2.2k, tapped through 100 nF and 1M into op-amp 1's
// non-inverting input (node 14). Turning the middle pot towards the output side boosts the
// band, towards the input side cuts it; the gangs move the band's centre. Linear: no port.
//
// Nodes: 0 ground; 1 the input (the source holds V(1) = u[0]); 2 to 14 the network.
// Auxiliaries: 15 the input source, 16 op-amp 1, 17 op-amp 2 (follower).
class Model_qv2_b5 : public DkStage<Model_qv2_b5, SolverTraitsN<6, 1, 0, 0, 1, 18, double>, 18>
{
public:
    using PotTraits = ModelTraitsX<2, 1001>;

    // Positions of `componentValues`.
    enum Component : int
    {
        fsIndex = 0,
        C1,
        R2,
        R3,
        R4,
        R5,
        C6,
        C7,
        R8,
        middleLegA,   // output-side end (node 7) to the wiper
        middleLegB,   // input-side end (node 5) to the wiper
        midFreqGangA, // nodes 10 to 12
        midFreqGangB, // nodes 12 to 13
        R13,
        C14,
        C15,
        R16,
        C17,
    };

    // Normalised travel of one position of the middle and mid-frequency pots.
    static constexpr double potStep = 0.001;
    // The middle pot's track; its legs always add up to this. The 1 ohm left at either end
    // keeps every leg a finite conductance.
    static constexpr double middleResistance = 100000.0;
    // Each mid-frequency gang's track, of which the gang uses the part from its end to the
    // wiper: from 49999 ohms at position 0 down to 1 ohm at the maximum.
    static constexpr double midFreqResistance = 50000.0;

    static constexpr std::array<dk::TwoTerminal, 11> resistors { {
        { R2, 2, 3 },
        { R3, 2, 4 },
        { R4, 4, 5 },
        { R5, 6, 7 },
        { R8, 8, 10 },
        { middleLegA, 7, 11 },
        { middleLegB, 5, 11 },
        { midFreqGangA, 10, 12 },
        { midFreqGangB, 12, 13 },
        { R13, 13, 0 },
        { R16, 14, 0 },
    } };
    // In state order; the node order fixes the sign of each history current.
    static constexpr std::array<dk::TwoTerminal, 6> capacitors { {
        { C1, 2, 3 },
        { C6, 3, 6 },
        { C7, 8, 9 },
        { C14, 12, 0 },
        { C15, 14, 12 },
        { C17, 1, 4 },
    } };
    static constexpr std::array<dk::VoltageSource, 1> sources { { { 15, 1, 0, 0 } } };
    static constexpr std::array<dk::OpAmp, 2> opAmps { {
        { 16, 3, 14, 2 }, // 1: the stage's amplifier
        { 17, 9, 11, 9 }, // 2: follower of the middle pot's wiper
    } };
    static constexpr std::array<dk::NodePair, 1> outputs { { { 3, 0 } } };

    static constexpr dk::Netlist netlist { resistors, capacitors, sources, opAmps, {}, outputs, {} };

    // Grid of both soft-limit curves: from curveOrigin to curveOrigin + curveSpan over the
    // table's segments, one margin point beyond each end. The per-sample step reads them at
    // (signal - 0.64), so the operating region is offset from the curve's centre.
    static constexpr double curveOrigin = -5.64;
    static constexpr double curveSpan = 10.0;
    // The offset curve adds this back, so that a small signal leaves the output curve unchanged.
    static constexpr double curveOffset = 0.64;

    static constexpr int curveSegments = 128;

    // The two soft-limit curves: one storage for both channels.
    struct SoftLimitTables
    {
        Table1D_cubic input { curveSegments };
        Table1D_cubic output { curveSegments };
    };

    // A stage with curves of its own, rendered here.
    explicit Model_qv2_b5 (double sampleRate);
    // Channel 1's stage: runs the curves of `tableOwner`, channel 0's stage. Its matrices and
    // states are its own.
    Model_qv2_b5 (double sampleRate, const Model_qv2_b5& tableOwner);

    // The curves' sources hold this stage; a copy would keep the original's.
    Model_qv2_b5 (const Model_qv2_b5&) = delete;
    Model_qv2_b5& operator= (const Model_qv2_b5&) = delete;

    // Positions 0..1000 (the caller keeps them in range); sets the two middle legs and the two
    // mid-frequency gangs only.
    void setPotPositions (int middle, int midFreq);

    // Sources of inputCurveTable and outputCurveTable: g, and g + 0.64, at the n + 3 grid points
    // of their own table. The state index is not used.
    void softLimitCurve (int state, Eigen::VectorXd& values) const;
    void offsetSoftLimitCurve (int state, Eigen::VectorXd& values) const;

    // g(x) = x / (1 + (0.287 x)^32)^(1/32): odd, close to x well below 1/0.287 (about 3.48) in
    // magnitude, bounded by 1/0.287 beyond it; a hard-knee limiter with a smooth corner.
    static double softLimit (double x) noexcept;

    TableStorage<SoftLimitTables> curves;
    Table1D_cubic& inputCurveTable = curves->input;
    Table1D_cubic& outputCurveTable = curves->output;

private:
    Model_qv2_b5 (double sampleRate, TableStorage<SoftLimitTables> storage);
};
