#pragma once

#include "SolverTraits.h"

#include <Eigen/Core>

// One state-space record of a stage. Each stage holds two: `active`, which the per-sample step
// reads and whose running vectors it advances, and `pending`, whose matrices the set-up writes.
// The two never share storage, so the set-up can run on another thread than the audio.
template <class Traits, bool = Traits::isNonlinear>
struct StageRecord;

template <class Traits>
struct LinearStageRecord
{
    using Scalar = typename Traits::scalar;
    static constexpr int Nx = Traits::numStates;
    static constexpr int Nu = Traits::numInputs;
    static constexpr int Ny = Traits::numOutputs;

    template <int Rows, int Cols>
    using Matrix = Eigen::Matrix<Scalar, Rows, Cols>;
    template <int Rows>
    using Vector = Eigen::Matrix<Scalar, Rows, 1>;

    Vector<Nx> x = Vector<Nx>::Zero();
    Vector<Nu> u = Vector<Nu>::Zero();
    Vector<Ny> y = Vector<Ny>::Zero();

    Matrix<Nx, Nx> A = Matrix<Nx, Nx>::Zero();
    Matrix<Nx, Nu> B = Matrix<Nx, Nu>::Zero();
    Matrix<Ny, Nx> F = Matrix<Ny, Nx>::Zero();
    Matrix<Ny, Nu> G = Matrix<Ny, Nu>::Zero();

    // The hand-over copies matrices only: the running vectors belong to the audio thread.
    void copyMatricesFrom (const LinearStageRecord& other) noexcept
    {
        A = other.A;
        B = other.B;
        F = other.F;
        G = other.G;
    }
};

template <class Traits>
struct StageRecord<Traits, false> : LinearStageRecord<Traits>
{
};

template <class Traits>
struct StageRecord<Traits, true> : LinearStageRecord<Traits>
{
    using Base = LinearStageRecord<Traits>;
    using Scalar = typename Base::Scalar;
    static constexpr int Nx = Base::Nx;
    static constexpr int Nu = Base::Nu;
    static constexpr int Ny = Base::Ny;
    static constexpr int Nv = Traits::numPortVoltages;
    static constexpr int Ni = Traits::numPortCurrents;

    template <int Rows, int Cols>
    using Matrix = typename Base::template Matrix<Rows, Cols>;
    template <int Rows>
    using Vector = typename Base::template Vector<Rows>;

    Vector<Nv> p = Vector<Nv>::Zero();
    Vector<Ni> i = Vector<Ni>::Zero();

    Matrix<Nx, Ni> C = Matrix<Nx, Ni>::Zero();
    Matrix<Nv, Nx> D = Matrix<Nv, Nx>::Zero();
    Matrix<Nv, Nu> E = Matrix<Nv, Nu>::Zero();
    Matrix<Ny, Ni> H = Matrix<Ny, Ni>::Zero();
    Matrix<Nv, Ni> K = Matrix<Nv, Ni>::Zero();

    void copyMatricesFrom (const StageRecord& other) noexcept
    {
        Base::copyMatricesFrom (other);
        C = other.C;
        D = other.D;
        E = other.E;
        H = other.H;
        K = other.K;
    }
};
