#pragma once

#include "DkStage.h"
#include "Table1D_cubic.h"

// Stage b3: the clipper. A pair of opposed diodes from node 2 to ground; its current comes per
// sample from a one-input curve of 64 segments.
class Model_qv2_b3 : public DkStage<Model_qv2_b3, SolverTraitsN<9, 1, 1, 1, 1, 19, double>, 19>
{
public:
    using PotTraits = ModelTraitsX<0, 1>;

    // Resistors, capacitors, the input source, three op-amps, the port and the output pair:
    // to be filled in with the stage's circuit.
    static constexpr dk::Netlist netlist {};

    explicit Model_qv2_b3 (double sampleRate)
        : DkStage (sampleRate, {}), curveTable (64)
    {
    }

    // Until the netlist above is filled in, the set-up leaves the model all zero (silent)
    // instead of inverting an empty node matrix; remove this with the netlist's arrival.
    void computeMatrices() {}

    Table1D_cubic curveTable;
};
