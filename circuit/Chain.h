#pragma once

#include "DoublePair.h"

#include <Eigen/Core>

#include <cmath>

// The five-stage circuit, one sample at a time in double precision. Each stage is a state-space
// model whose output feeds the next stage's audio input. The diode ports of b1 to b3 are read from
// tables rendered off the audio thread, so no stage solves anything here.
//
// The sample passes through the stages one after the other, so the time per sample is set by
// the path from a stage's audio input to its output. Everything a stage computes from its states
// and its constant sources alone is therefore summed first, and the audio input and the port
// currents are added last; the vectors the record keeps (u, p, i, y, x) are written for whoever
// reads them but never read back on the way.
template <class B1, class B2, class B3, class B4, class B5>
struct Chain
{
    explicit Chain (double sampleRate)
        : b1 (sampleRate), b2 (sampleRate), b3 (sampleRate), b4 (sampleRate), b5 (sampleRate)
    {
    }

    // The second channel's chain: every stage runs the tables of `tableOwner`'s stage (b4 has
    // none) and keeps its own matrices and states.
    Chain (double sampleRate, const Chain& tableOwner)
        : b1 (sampleRate, tableOwner.b1), b2 (sampleRate, tableOwner.b2), b3 (sampleRate, tableOwner.b3),
          b4 (sampleRate), b5 (sampleRate, tableOwner.b5)
    {
    }

    Chain (const Chain&) = delete;
    Chain& operator= (const Chain&) = delete;

    // Flattened into one body so that the stages' independent work can overlap.
    [[gnu::flatten]] double processSample (double sample) noexcept
    {
        const double y1 = processInputStage (b1, sample);
        const double y2 = processGainStage (b2, y1);
        const double y3 = processClipStage (b3, y2);
        const double y4 = processLinearStage (b4, y3);
        return processMidStage (b5, y4);
    }

    // Channel 0 only: each stage takes the new rate just before its own set-up, and keeps the
    // ratio to its previous rate so the hand-over can rescale its states.
    void setUpForSampleRate (double newFs)
    {
        retune (b1, newFs);
        b1.computeMatrices();
        b1.renderNonlinearityForState();

        retune (b2, newFs);
        b2.computeMatrices();
        b2.renderNonlinearityForState();

        // b3's curve is solved with its own matrices, which are then built again around it.
        retune (b3, newFs);
        b3.computeMatrices();
        b3.renderNonlinearityForAllStates();
        b3.computeMatrices();

        retune (b4, newFs);
        b4.computeMatrices();

        retune (b5, newFs);
        b5.computeMatrices();
    }

    B1 b1;
    B2 b2;
    B3 b3;
    B4 b4;
    B5 b5;

private:
    // fsRatio becomes the new fs over the rate the running states are at, which is fs / fsRatio
    // before the retune: fs itself after a hand-over (fsRatio 1.0, the rule), an older rate when
    // a hand-over kept the stage's last good matrices and left the rescale to a later one.
    // A rate that is no number gives no ratio: the states are then left as they are.
    template <class Stage>
    static void retune (Stage& stage, double newFs) noexcept
    {
        const double ratio = stage.fsRatio * (newFs / stage.fs);
        stage.fsRatio = std::isfinite (ratio) && ratio > 0.0 ? ratio : 1.0;
        stage.fs = newFs;
    }

    // Linear map of port voltages onto a table's unit interval: t = (v - origin) / span.
    struct GridAxis
    {
        double scale, offset;
        double operator() (double v) const noexcept { return v * scale + offset; }
    };

    struct GridAxes
    {
        DoublePair scale, offset;
        DoublePair operator() (DoublePair v) const noexcept { return v * scale + offset; }
    };

    // M u over the constant inputs u[1], u[2], ... only; the audio input u[0] is added last.
    template <class Matrix, class Vector>
    static auto constantInputPart (const Matrix& M, const Vector& u) noexcept
    {
        constexpr int numConstants = Vector::RowsAtCompileTime - 1;
        return M.template rightCols<numConstants>().lazyProduct (u.template tail<numConstants>());
    }

    // The two port voltages p = D x + E u of b1 or b2, for the audio input `sample`.
    template <class Stage>
    static DoublePair portVoltages (const Stage& stage, double sample) noexcept
    {
        using namespace doublePair;
        const auto& r = stage.active;
        const double* D = r.D.data();  // column-major 2 x Nx: column k is one pair
        const double* E = r.E.data();
        DoublePair p = load (D) * r.x[0];
        for (int k = 1; k < Stage::Nx; ++k)
            p += load (D + 2 * k) * r.x[k];
        for (int k = 1; k < Stage::Nu; ++k)
            p += load (E + 2 * k) * r.u[k];
        return p + load (E) * sample;
    }

    // Inside the unit square the bicubic table, anywhere else (a NaN included) the bilinear one.
    template <class Stage>
    static DoublePair portCurrents (Stage& stage, DoublePair t) noexcept
    {
        return doublePair::insideUnitInterval (t) ? stage.bicubicTable.lookupPair (t) : stage.bilinearTable.lookupPair (t);
    }

    // F x + G u and A x + B u, the audio input u[0] included: everything of y and of the new x
    // that is known before the port currents. Each stage forms it before its table lookup; after
    // the lookup its products took so many registers that the compiler moved the stage's input
    // and current through integer registers, on the path from one stage to the next. The sums
    // keep their order of operations, so y and x round exactly as single expressions would.
    template <class Stage>
    struct StatePart
    {
        double fromStates;
        // Aligned so that Eigen, which splits a product between vector and scalar code by the
        // address of its destination, rounds the same way in every caller and channel.
        alignas (16) typename Stage::template Vector<Stage::Nx> next;
    };

    template <class Stage>
    static void formStatePart (const Stage& stage, double sample, StatePart<Stage>& part) noexcept
    {
        const auto& r = stage.active;
        if constexpr (Stage::Nu > 1)
            part.fromStates = (r.F.lazyProduct (r.x) + constantInputPart (r.G, r.u))[0] + r.G (0, 0) * sample;
        else
            part.fromStates = (r.F.lazyProduct (r.x))[0] + r.G (0, 0) * sample;

        if constexpr (Stage::Nu > 1)
            part.next.noalias() = r.A.lazyProduct (r.x) + constantInputPart (r.B, r.u) + r.B.col (0) * sample;
        else
            part.next.noalias() = r.A.lazyProduct (r.x) + r.B.col (0) * sample;
    }

    // Adds the port currents `i` just looked up: y from H i, the new states from C i, formed in
    // workVector and copied into x.
    template <class Stage, class PortCurrents>
    static double finishNonlinearStage (Stage& stage, StatePart<Stage>& part, PortCurrents i) noexcept
    {
        auto& r = stage.active;
        double y;
        if constexpr (Stage::Ni == 2)
        {
            const DoublePair weighted = doublePair::load (r.H.data()) * i;
            y = part.fromStates + (weighted[0] + weighted[1]);
            part.next += r.C.col (0) * i[0] + r.C.col (1) * i[1];
        }
        else
        {
            y = part.fromStates + r.H (0, 0) * i;
            part.next += r.C.col (0) * i;
        }
        r.y[0] = y;
        stage.workVector = part.next;
        r.x = part.next;
        return y;
    }

    // b1: input buffer with its diode pair; grid origin (-12.3403, -16.5153), span 30.0681.
    static double processInputStage (B1& stage, double sample) noexcept
    {
        using namespace doublePair;
        auto& r = stage.active;
        r.u[0] = sample;
        const DoublePair p = limit (portVoltages (stage, sample), both (91.02), both (-91.6988));
        store (r.p.data(), p);

        StatePart<B1> part;
        formStatePart (stage, sample, part);

        constexpr GridAxes axes { { 0.033257838041, 0.033257838041 }, { 0.410411698777, 0.549263172598 } };
        const DoublePair i = portCurrents (stage, axes (p));
        store (r.i.data(), i);
        return finishNonlinearStage (stage, part, i);
    }

    // b2: the gain stage. Its two diode voltages are rotated into the axes the table was
    // rendered in; grid origin (-81.6932, -78.3182), span 162.2506.
    static double processGainStage (B2& stage, double sample) noexcept
    {
        using namespace doublePair;
        auto& r = stage.active;
        r.u[0] = sample;
        const DoublePair p = limit (portVoltages (stage, sample), both (157.0), both (-152.0));
        store (r.p.data(), p);

        // q = rotationMatrix p, its two columns scaled by p[0] and p[1].
        const double* rot = stage.rotationMatrix.data();
        const DoublePair q = load (rot) * p[0] + load (rot + 2) * p[1];

        StatePart<B2> part;
        formStatePart (stage, sample, part);

        constexpr GridAxes axes { { 0.00616330540534, 0.00616330540534 }, { 0.50350014114, 0.482698985397 } };
        const DoublePair i = portCurrents (stage, axes (q));
        store (r.i.data(), i);
        return finishNonlinearStage (stage, part, i);
    }

    // b3: the diode-pair clipper; one port, read from a curve (origin -2.74, span 5.9).
    static double processClipStage (B3& stage, double sample) noexcept
    {
        auto& r = stage.active;
        r.u[0] = sample;
        const double p = (r.D.lazyProduct (r.x))[0] + r.E (0, 0) * sample;
        r.p[0] = p;

        StatePart<B3> part;
        formStatePart (stage, sample, part);

        constexpr GridAxis axis { 0.169491525424, 0.464406779661 };
        const double i = stage.curveTable.lookup (axis (p));
        r.i[0] = i;
        return finishNonlinearStage (stage, part, i);
    }

    // y = F x + G u and x = A x + B u of a linear stage, in two steps: the products with the
    // states, which do not wait for the audio input, and then the input's terms.
    template <class Stage>
    struct LinearStatePart
    {
        double fromStates;
        alignas (16) typename Stage::template Vector<Stage::Nx> next;  // aligned as in StatePart
    };

    template <class Stage>
    static void formLinearStatePart (const Stage& stage, LinearStatePart<Stage>& part) noexcept
    {
        const auto& r = stage.active;
        part.fromStates = (r.F.lazyProduct (r.x))[0];
        part.next.noalias() = r.A.lazyProduct (r.x);
    }

    template <class Stage>
    static double finishLinearStage (Stage& stage, LinearStatePart<Stage>& part, double sample) noexcept
    {
        auto& r = stage.active;
        r.u[0] = sample;
        const double y = part.fromStates + r.G (0, 0) * sample;
        r.y[0] = y;
        part.next += r.B.col (0) * sample;
        stage.workVector = part.next;
        r.x = part.next;
        return y;
    }

    template <class Stage>
    static double processLinearStage (Stage& stage, double sample) noexcept
    {
        LinearStatePart<Stage> part;
        formLinearStatePart (stage, part);
        return finishLinearStage (stage, part, sample);
    }

    // b5: the mid section between two soft limits (grid origin -5.64, span 10): the input curve
    // shapes what enters the filter, the offset curve what leaves it.
    static double processMidStage (B5& stage, double sample) noexcept
    {
        // The filter's products with its states are formed first, so that only the input's
        // terms wait for the first curve.
        LinearStatePart<B5> part;
        formLinearStatePart (stage, part);
        const double limited = stage.inputCurveTable.lookup (0.1 * sample + 0.5);
        const double filtered = finishLinearStage (stage, part, limited);
        const double out = stage.outputCurveTable.lookup (0.1 * filtered + 0.5);
        stage.active.y[0] = out;
        return out;
    }
};
