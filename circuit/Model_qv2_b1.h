#pragma once

#include "DkStage.h"
#include "Table2D_bicubic.h"
#include "Table2D_bilinear.h"

// Stage b1: the input buffer. Two diodes tie its output node to the 2.485 V and 1.69 V
// references; their currents come per sample from the two port tables (64 x 64 cells).
class Model_qv2_b1 : public DkStage<Model_qv2_b1, SolverTraitsN<4, 3, 2, 2, 1, 18, double>, 13>
{
public:
    using PotTraits = ModelTraitsX<0, 1>;

    // Resistors, capacitors, the three sources, two op-amps, two ports, the output pair and
    // the constant source voltages u[1], u[2]: to be filled in with the stage's circuit.
    static constexpr dk::Netlist netlist {};

    explicit Model_qv2_b1 (double sampleRate)
        : DkStage (sampleRate, {}), bicubicTable (64, 64), bilinearTable (64, 64)
    {
    }

    // Until the netlist above is filled in, the set-up leaves the model all zero (silent)
    // instead of inverting an empty node matrix; remove this with the netlist's arrival.
    void computeMatrices() {}

    Table2D_bicubic bicubicTable;
    Table2D_bilinear bilinearTable;
};
