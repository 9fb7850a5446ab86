#pragma once

#include "DkStage.h"
#include "Table1D_cubic.h"

// Stage b5: the mid section between two soft limits. Linear; the two curves of 128 segments
// bound what enters and what leaves the filter.
class Model_qv2_b5 : public DkStage<Model_qv2_b5, SolverTraitsN<6, 1, 0, 0, 1, 18, double>, 18>
{
public:
    using PotTraits = ModelTraitsX<2, 1001>;

    // Normalised travel of one position of the middle and mid-frequency pots.
    static constexpr double potStep = 0.001;

    // Resistors, pot legs and gangs, capacitors, the input source, two op-amps and the output
    // pair: to be filled in with the stage's circuit.
    static constexpr dk::Netlist netlist {};

    explicit Model_qv2_b5 (double sampleRate)
        : DkStage (sampleRate, {}), inputCurveTable (128), outputCurveTable (128)
    {
        // The two soft-limit curves are rendered and made active here, once: they depend on
        // neither the rate nor the pots.
    }

    // Until the netlist above is filled in, the set-up leaves the model all zero (silent)
    // instead of inverting an empty node matrix; remove this with the netlist's arrival.
    void computeMatrices() {}

    Table1D_cubic inputCurveTable;
    Table1D_cubic outputCurveTable;
};
