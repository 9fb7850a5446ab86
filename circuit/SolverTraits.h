#pragma once

// Compile-time shape of a circuit stage. Every matrix on the per-sample path takes its size
// from here, so the per-sample step works on fixed-size storage and never allocates.
template <int Nx, int Nu, int Nv, int Ni, int Ny, int N, typename Scalar>
struct SolverTraitsN
{
    using scalar = Scalar;
    static constexpr int numStates = Nx;        // one trapezoidal history current per capacitor
    static constexpr int numInputs = Nu;        // the audio sample first, then constant sources
    static constexpr int numPortVoltages = Nv;  // inputs of the diode nonlinearity
    static constexpr int numPortCurrents = Ni;  // its outputs
    static constexpr int numOutputs = Ny;
    static constexpr int numNodes = N;          // ground, circuit nodes, one per source and op-amp
    static constexpr bool isNonlinear = Nv > 0;
};

// Potentiometers a stage owns and the positions each takes.
template <int Pots, int Positions>
struct ModelTraitsX
{
    static constexpr int numPots = Pots;
    static constexpr int numPositions = Positions;
};
