#pragma once

#include "DkStage.h"

#include <array>

// Stage b4: the tone stack. Two 100k pots (low and high) whose wipers feed a resonant low
// branch (C2 into node 6, where R3, C3, R4 and a follower resonate) and a high branch (C4 and
// R5 to ground), around an inverting op-amp whose feedback is R1 parallel C1. Linear: no port.
//
// Nodes: 0 ground; 1 the inverted input (the source holds V(0) - V(1) = u[0]); 2 the inverting
// input of op-amp B; 3 the output; 4 the input-side end of both pots; 5 the follower's output;
// 6 the resonant node; 7 and 9 the low and high wipers; 8 the follower's input; 10 the high
// branch's tap. Auxiliaries: 11 the source, 12 op-amp A (follower), 13 op-amp B.
class Model_qv2_b4 : public DkStage<Model_qv2_b4, SolverTraitsN<4, 1, 0, 0, 1, 14, double>, 14>
{
public:
    using PotTraits = ModelTraitsX<2, 65>;

    // Positions of `componentValues`.
    enum Component : int
    {
        fsIndex = 0,
        C1,
        R1,
        R2,
        R3,
        C2,
        C3,
        R4,
        C4,
        R5,
        lowLegA,  // wiper to node 2
        lowLegB,  // wiper to node 4
        highLegA, // wiper to node 2
        highLegB, // wiper to node 4
    };

    // Normalised travel of one pot position (positions 0..64).
    static constexpr double potStep = 0.015625;
    // Each pot's track; its two legs always add up to this. The 1 ohm left at either end keeps
    // every leg a finite conductance.
    static constexpr double potResistance = 100000.0;

    static constexpr std::array<dk::TwoTerminal, 9> resistors { {
        { R1, 2, 3 },
        { R2, 1, 4 },
        { R3, 5, 6 },
        { R4, 8, 0 },
        { R5, 10, 0 },
        { lowLegA, 2, 7 },
        { lowLegB, 4, 7 },
        { highLegA, 2, 9 },
        { highLegB, 4, 9 },
    } };
    static constexpr std::array<dk::TwoTerminal, 4> capacitors { {
        { C1, 2, 3 },
        { C2, 7, 6 },
        { C3, 6, 8 },
        { C4, 9, 10 },
    } };
    static constexpr std::array<dk::VoltageSource, 1> sources { { { 11, 0, 1, 0 } } };
    static constexpr std::array<dk::OpAmp, 2> opAmps { {
        { 12, 5, 8, 5 }, // A: follower buffering the resonant branch
        { 13, 3, 4, 2 }, // B: the stack's amplifier
    } };
    static constexpr std::array<dk::NodePair, 1> outputs { { { 3, 0 } } };

    static constexpr dk::Netlist netlist { resistors, capacitors, sources, opAmps, {}, outputs, {} };

    explicit Model_qv2_b4 (double sampleRate);

    // Positions 0..64 (the caller keeps them in range); sets the four legs only.
    void setPotPositions (int low, int high);
};
