#pragma once

#include "DkStage.h"
#include "Table2D_bicubic.h"
#include "Table2D_bilinear.h"

#include <Eigen/Core>

#include <cmath>

// Stage b2: the gain stage. Two diodes limit its output node against references derived from
// the 2.485 V and 1.69 V sources; their currents come per sample from two port tables of
// 128 x 128 cells laid out in axes rotated by `rotationAngle`.
class Model_qv2_b2 : public DkStage<Model_qv2_b2, SolverTraitsN<4, 5, 2, 2, 1, 21, double>, 14>
{
public:
    using PotTraits = ModelTraitsX<1, 65>;

    // The decimal value itself, not -pi/4: the tables are rendered in these axes.
    static constexpr double rotationAngle = -0.785398;
    // Normalised travel of one gain-pot position.
    static constexpr double potStep = 0.015625;

    // Resistors, gain pot, capacitors, the five sources, the op-amp, two ports, the output pair
    // and the constant source voltages u[1] .. u[4]: to be filled in with the stage's circuit.
    static constexpr dk::Netlist netlist {};

    explicit Model_qv2_b2 (double sampleRate)
        : DkStage (sampleRate, {}), bicubicTable (128, 128), bilinearTable (128, 128)
    {
        // Rotation by -rotationAngle, which turns the port voltages into the tables' axes.
        const double cosine = std::cos (rotationAngle);
        const double sineOfMinus = std::sin (-rotationAngle);
        rotationMatrix << cosine, -sineOfMinus,
                          sineOfMinus, cosine;
    }

    // Until the netlist above is filled in, the set-up leaves the model all zero (silent)
    // instead of inverting an empty node matrix; remove this with the netlist's arrival.
    void computeMatrices() {}

    Table2D_bicubic bicubicTable;
    Table2D_bilinear bilinearTable;
    Eigen::Matrix2d rotationMatrix = Eigen::Matrix2d::Zero();
};
