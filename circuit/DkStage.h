#pragma once

#include "SolverTraits.h"
#include "StageRecord.h"

#include <Eigen/Core>
#include <Eigen/LU>

#include <array>
#include <cstddef>
#include <iterator>
#include <span>

// The nodal DK method shared by every circuit stage. A stage is a netlist, given as data, of
// resistors, pot legs, capacitors, ideal voltage sources, op-amps and (in the diode stages)
// nonlinear ports. Each capacitor is replaced by its trapezoidal companion: the conductance
// Gc = 2 fs C in parallel with a history current, which becomes one state of the model. The
// modified-nodal-analysis matrix of the remaining resistive network is inverted once per
// set-up, and the node responses to the states, inputs and port currents, read across the
// capacitor, port and output node pairs, give the discrete-time state-space matrices.
namespace dk
{
// A resistor, pot leg or capacitor: the index of its value in `componentValues` (ohms or
// farads) and its two nodes. For a capacitor the order of the nodes fixes the sign of its
// state: the history current is injected into `first` and drawn from `second`.
struct TwoTerminal
{
    int component;
    int first;
    int second;
};

// Ideal voltage source whose current is the node-matrix variable `auxiliary`; it holds
// V(positive) - V(negative) = u[input].
struct VoltageSource
{
    int auxiliary;
    int positive;
    int negative;
    int input;
};

// Op-amp as a voltage-controlled voltage source of gain `opAmpGain`, output referred to
// ground; its output current is the node-matrix variable `auxiliary`.
struct OpAmp
{
    int auxiliary;
    int output;
    int nonInverting;
    int inverting;
};

// A nonlinear port. Its voltage, the input of the diode tables, is V(voltageFirst) -
// V(voltageSecond); its current enters node `currentInto` and leaves node `currentOutOf`. The
// two orientations differ where a diode conducts against the port voltage's sense.
struct Port
{
    int voltageFirst;
    int voltageSecond;
    int currentInto;
    int currentOutOf;
};

struct NodePair
{
    int first;
    int second;
};

struct Netlist
{
    std::span<const TwoTerminal> resistors;  // resistors and pot legs
    std::span<const TwoTerminal> capacitors; // in state order
    std::span<const VoltageSource> sources;
    std::span<const OpAmp> opAmps;
    std::span<const Port> ports;
    std::span<const NodePair> outputs;
    std::span<const double> constantInputs; // u[1], u[2], ...: the stage's constant source voltages
};

// Open-loop gain of every op-amp: large enough that the virtual-earth error is below 1e-7 of
// the signal, small enough that the node matrix stays well conditioned.
inline constexpr double opAmpGain = 1e8;

// True when a netlist has exactly the shape the traits promise: one capacitor per state, one
// source per input, one port per port voltage, one output pair per output, every node and
// auxiliary variable inside the node matrix, and every component index inside
// `componentValues` (index 0 is `fs`). computeMatrices checks its stage's netlist with it at
// compile time.
template <class Traits, int numComponents>
constexpr bool netlistFits (const Netlist& netlist)
{
    const auto isComponent = [] (int index) { return index >= 1 && index < numComponents; };

    if (std::ssize (netlist.capacitors) != Traits::numStates
        || std::ssize (netlist.sources) != Traits::numInputs
        || std::ssize (netlist.ports) != Traits::numPortVoltages
        || Traits::numPortVoltages != Traits::numPortCurrents
        || std::ssize (netlist.outputs) != Traits::numOutputs
        || std::ssize (netlist.constantInputs) != Traits::numInputs - 1)
        return false;

    // Ground, the circuit nodes, then one auxiliary variable per source and op-amp.
    const auto numAuxiliaries = std::ssize (netlist.sources) + std::ssize (netlist.opAmps);
    const auto firstAuxiliary = Traits::numNodes - numAuxiliaries;
    std::array<bool, Traits::numNodes> auxiliaryUsed {};
    std::array<bool, Traits::numInputs> inputUsed {};
    const auto claimAuxiliary = [&] (int index) {
        if (index < firstAuxiliary || index >= Traits::numNodes || auxiliaryUsed[(std::size_t) index])
            return false;
        auxiliaryUsed[(std::size_t) index] = true;
        return true;
    };
    const auto isCircuitNode = [&] (int node) { return node >= 0 && node < firstAuxiliary; };

    for (const auto& branch : netlist.resistors)
        if (! isComponent (branch.component) || ! isCircuitNode (branch.first) || ! isCircuitNode (branch.second))
            return false;
    for (const auto& branch : netlist.capacitors)
        if (! isComponent (branch.component) || ! isCircuitNode (branch.first) || ! isCircuitNode (branch.second))
            return false;
    for (const auto& source : netlist.sources)
    {
        if (! claimAuxiliary (source.auxiliary) || ! isCircuitNode (source.positive) || ! isCircuitNode (source.negative)
            || source.input < 0 || source.input >= Traits::numInputs || inputUsed[(std::size_t) source.input])
            return false;
        inputUsed[(std::size_t) source.input] = true;
    }
    for (const auto& opAmp : netlist.opAmps)
        if (! claimAuxiliary (opAmp.auxiliary) || ! isCircuitNode (opAmp.output) || ! isCircuitNode (opAmp.nonInverting)
            || ! isCircuitNode (opAmp.inverting))
            return false;
    for (const auto& port : netlist.ports)
        if (! isCircuitNode (port.voltageFirst) || ! isCircuitNode (port.voltageSecond)
            || ! isCircuitNode (port.currentInto) || ! isCircuitNode (port.currentOutOf))
            return false;
    for (const auto& pair : netlist.outputs)
        if (! isCircuitNode (pair.first) || ! isCircuitNode (pair.second))
            return false;
    return true;
}
} // namespace dk

// The storage and set-up every stage shares. `Stage` is the stage class itself (it provides
// `static constexpr dk::Netlist netlist`); `numComponents` counts `fs` and the stage's
// components. All storage is fixed-size and lives in the stage, so nothing is allocated after
// construction; the set-up runs off the audio thread and touches `active` never.
template <class Stage, class TraitsT, int numComponents>
class DkStage
{
public:
    using Traits = TraitsT;
    using Scalar = typename Traits::scalar;
    using Record = StageRecord<Traits>;

    static constexpr int Nx = Traits::numStates;
    static constexpr int Nu = Traits::numInputs;
    static constexpr int Nv = Traits::numPortVoltages;
    static constexpr int Ni = Traits::numPortCurrents;
    static constexpr int Ny = Traits::numOutputs;
    static constexpr int N = Traits::numNodes;
    static constexpr int numNodePairs = Nx + Nv + Ny;
    static constexpr int numComponentValues = numComponents;

    template <int Rows, int Cols>
    using Matrix = Eigen::Matrix<Scalar, Rows, Cols>;
    template <int Rows>
    using Vector = Eigen::Matrix<Scalar, Rows, 1>;

    // Read and advanced per sample (active) and written by the set-up (pending); see StageRecord.
    Record active;
    Record pending;
    // The per-sample step forms the new state here before copying it into active.x.
    Vector<Nx> workVector = Vector<Nx>::Zero();

    // Working matrices of the set-up, rewritten in full by every computeMatrices.
    Matrix<N, N> nodeMatrix = Matrix<N, N>::Zero();
    Matrix<N, Nx> stateIncidence = Matrix<N, Nx>::Zero();
    Matrix<N, Nu> inputIncidence = Matrix<N, Nu>::Zero();
    Matrix<N, Ni> portIncidence = Matrix<N, Ni>::Zero();
    Matrix<Nx, Nx> companionGain = Matrix<Nx, Nx>::Zero();
    Matrix<Nx, Nx> minusIdentity = Matrix<Nx, Nx>::Zero();
    Matrix<N - 1, N - 1> nodeMatrixInverse = Matrix<N - 1, N - 1>::Zero();
    Matrix<N, Nx> stateToNode = Matrix<N, Nx>::Zero();
    Matrix<N, Nu> inputToNode = Matrix<N, Nu>::Zero();
    Matrix<N, Ni> portToNode = Matrix<N, Ni>::Zero();

    // Capacitor pairs in state order, then port-voltage pairs, then output pairs.
    std::array<dk::NodePair, numNodePairs> nodePairs {};

    // The internal (oversampled) rate in Hz the pending matrices are built for. It is also
    // componentValues[0]; computeMatrices copies it there, so a rate change needs only `fs`.
    double fs = 0.0;
    // New fs over the fs the running states were computed at; 1.0 when no change is pending.
    double fsRatio = 1.0;
    // fs, then resistances in ohms, capacitances in farads and pot legs in ohms, in the
    // stage's component order.
    std::array<double, numComponents> componentValues {};

    // Rebuilds the working matrices and the pending record's matrices from `fs` and
    // `componentValues` alone. Every entry is written anew, so two calls with the same inputs
    // leave identical pending data. Allocates nothing; runs off the audio thread.
    void computeMatrices()
    {
        static_assert (dk::netlistFits<Traits, numComponents> (Stage::netlist),
                       "the stage's netlist does not have the shape its traits promise");
        const dk::Netlist& netlist = Stage::netlist;
        componentValues[0] = fs;

        // Node matrix: conductance stamps, then the source and op-amp rows and columns.
        nodeMatrix.setZero();
        const auto stampConductance = [this] (int a, int b, Scalar g) {
            nodeMatrix (a, a) += g;
            nodeMatrix (b, b) += g;
            nodeMatrix (a, b) -= g;
            nodeMatrix (b, a) -= g;
        };
        for (const auto& resistor : netlist.resistors)
            stampConductance (resistor.first, resistor.second, Scalar (1) / componentValues[(std::size_t) resistor.component]);
        for (const auto& capacitor : netlist.capacitors)
            stampConductance (capacitor.first, capacitor.second, companionConductance (capacitor));
        for (const auto& source : netlist.sources)
        {
            nodeMatrix (source.positive, source.auxiliary) += 1;
            nodeMatrix (source.auxiliary, source.positive) += 1;
            nodeMatrix (source.negative, source.auxiliary) -= 1;
            nodeMatrix (source.auxiliary, source.negative) -= 1;
        }
        for (const auto& opAmp : netlist.opAmps)
        {
            // Row `auxiliary` reads V(out) = gain (V(+) - V(-)); a follower's output is its own
            // inverting input, which puts 1 + gain on the output column.
            nodeMatrix (opAmp.output, opAmp.auxiliary) += 1;
            nodeMatrix (opAmp.auxiliary, opAmp.output) += 1;
            nodeMatrix (opAmp.auxiliary, opAmp.nonInverting) -= dk::opAmpGain;
            nodeMatrix (opAmp.auxiliary, opAmp.inverting) += dk::opAmpGain;
        }

        // Where states, inputs and port currents enter the network.
        stateIncidence.setZero();
        companionGain.setZero();
        for (int k = 0; k < Nx; ++k)
        {
            const auto& capacitor = netlist.capacitors[(std::size_t) k];
            stateIncidence (capacitor.first, k) += 1;
            stateIncidence (capacitor.second, k) -= 1;
            companionGain (k, k) = 2 * companionConductance (capacitor);
        }
        inputIncidence.setZero();
        for (const auto& source : netlist.sources)
            inputIncidence (source.auxiliary, source.input) = 1;
        if constexpr (Traits::isNonlinear)
        {
            portIncidence.setZero();
            for (int k = 0; k < Ni; ++k)
            {
                const auto& port = netlist.ports[(std::size_t) k];
                portIncidence (port.currentInto, k) += 1;
                portIncidence (port.currentOutOf, k) -= 1;
            }
        }
        minusIdentity = -Matrix<Nx, Nx>::Identity();

        // Ground is the reference: drop its row and column and invert the rest (LU with
        // partial pivoting, solved against the identity).
        nodeMatrixInverse = nodeMatrix.template bottomRightCorner<N - 1, N - 1>().inverse();

        // Node voltages per unit state, input and port current; ground's row reads 0 V so a
        // pair that names node 0 reads its other node alone.
        solveNodeResponse (stateIncidence, stateToNode);
        solveNodeResponse (inputIncidence, inputToNode);
        if constexpr (Traits::isNonlinear)
            solveNodeResponse (portIncidence, portToNode);

        // Capacitor voltages v = Q x + Qu u (+ Qi i); the history current advances as
        // x = 2 Gc v - x, the trapezoidal rule.
        const Matrix<Nx, Nx> stateQ = pairDifferences<Nx> (stateToNode, 0);
        const Matrix<Nx, Nx> companionProduct = companionGain * stateQ;
        pending.A = minusIdentity + companionProduct;
        pending.B = companionGain * pairDifferences<Nx> (inputToNode, 0);
        pending.F = pairDifferences<Ny> (stateToNode, Nx + Nv);
        pending.G = pairDifferences<Ny> (inputToNode, Nx + Nv);

        if constexpr (Traits::isNonlinear)
        {
            pending.C = companionGain * pairDifferences<Nx> (portToNode, 0);
            pending.D = pairDifferences<Nv> (stateToNode, Nx);
            pending.E = pairDifferences<Nv> (inputToNode, Nx);
            pending.K = pairDifferences<Nv> (portToNode, Nx);
            pending.H = pairDifferences<Ny> (portToNode, Nx + Nv);
        }
    }

    // False when the last set-up produced a NaN or an infinity anywhere in the pending
    // matrices (a singular node matrix, a zero or non-finite component value or rate). The
    // hand-over asks it before copying, so that it can keep the last good active data rather
    // than let NaN states reach the audio thread. Reads only `pending`; a few dozen
    // comparisons, no allocation: safe on the audio thread.
    bool pendingIsFinite() const noexcept
    {
        bool finite = pending.A.allFinite() && pending.B.allFinite() && pending.F.allFinite() && pending.G.allFinite();
        if constexpr (Traits::isNonlinear)
            finite = finite && pending.C.allFinite() && pending.D.allFinite() && pending.E.allFinite()
                     && pending.H.allFinite() && pending.K.allFinite();
        return finite;
    }

protected:
    // Stores the rate and the stage's initial component values (index 0 is replaced by the
    // rate), the node pairs and the constant source voltages; every matrix stays zero, so the
    // stage outputs 0 until its first set-up is made active.
    DkStage (double sampleRate, const std::array<double, numComponents>& initialComponentValues)
        : fs (sampleRate), componentValues (initialComponentValues)
    {
        componentValues[0] = sampleRate;

        const dk::Netlist& netlist = Stage::netlist;
        std::size_t pairIndex = 0;
        const auto addPair = [&] (int first, int second) {
            if (pairIndex < nodePairs.size())
                nodePairs[pairIndex++] = { first, second };
        };
        for (const auto& capacitor : netlist.capacitors)
            addPair (capacitor.first, capacitor.second);
        for (const auto& port : netlist.ports)
            addPair (port.voltageFirst, port.voltageSecond);
        for (const auto& output : netlist.outputs)
            addPair (output.first, output.second);

        for (std::size_t k = 0; k < netlist.constantInputs.size() && k + 1 < (std::size_t) Nu; ++k)
        {
            active.u[(Eigen::Index) k + 1] = netlist.constantInputs[k];
            pending.u[(Eigen::Index) k + 1] = netlist.constantInputs[k];
        }
    }

private:
    Scalar companionConductance (const dk::TwoTerminal& capacitor) const
    {
        return 2 * fs * componentValues[(std::size_t) capacitor.component];
    }

    template <int Cols>
    void solveNodeResponse (const Matrix<N, Cols>& incidence, Matrix<N, Cols>& response) const
    {
        response.row (0).setZero();
        response.template bottomRows<N - 1>().noalias() = nodeMatrixInverse * incidence.template bottomRows<N - 1>();
    }

    // Rows firstPair.. of the node-pair list read across `response`: V(first) - V(second).
    template <int Rows, int Cols>
    Matrix<Rows, Cols> pairDifferences (const Matrix<N, Cols>& response, int firstPair) const
    {
        Matrix<Rows, Cols> differences;
        for (int k = 0; k < Rows; ++k)
        {
            const auto& pair = nodePairs[(std::size_t) (firstPair + k)];
            differences.row (k) = response.row (pair.first) - response.row (pair.second);
        }
        return differences;
    }
};
