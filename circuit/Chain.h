#pragma once

#include <algorithm>

// The five-stage circuit, one sample at a time in double precision. Each stage is a state-space
// model whose output feeds the next stage's audio input. The diode ports of b1 to b3 are read from
// tables rendered off the audio thread, so no stage solves anything here.
template <class B1, class B2, class B3, class B4, class B5>
struct Chain
{
    explicit Chain (double sampleRate)
        : b1 (sampleRate), b2 (sampleRate), b3 (sampleRate), b4 (sampleRate), b5 (sampleRate)
    {
    }

    Chain (const Chain&) = delete;
    Chain& operator= (const Chain&) = delete;

    double processSample (double sample) noexcept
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
    template <class Stage>
    static void retune (Stage& stage, double newFs) noexcept
    {
        stage.fsRatio = newFs / stage.fs;
        stage.fs = newFs;
    }

    // Linear map of a port voltage onto a table's unit interval: t = (v - origin) / span.
    struct GridAxis
    {
        double scale, offset;
        double operator() (double v) const noexcept { return v * scale + offset; }
    };

    static bool insideUnitSquare (double tA, double tB) noexcept
    {
        // Written so that a NaN coordinate fails the test and takes the bilinear path.
        return tA >= 0.0 && tA <= 1.0 && tB >= 0.0 && tB <= 1.0;
    }

    template <class Stage>
    static void clampPorts (Stage& stage, double high, double low) noexcept
    {
        for (int k = 0; k < stage.active.p.size(); ++k)
            stage.active.p[k] = std::max (std::min (stage.active.p[k], high), low);
    }

    template <class Stage>
    static void lookUpPortCurrents (Stage& stage, double tA, double tB) noexcept
    {
        stage.active.i = insideUnitSquare (tA, tB) ? stage.bicubicTable.lookup (tA, tB)
                                                   : stage.bilinearTable.lookup (tA, tB);
    }

    // y from the states before the update, then the trapezoidal state update through workVector.
    template <class Stage>
    static double finishNonlinearStage (Stage& stage) noexcept
    {
        auto& r = stage.active;
        r.y.noalias() = r.F.lazyProduct (r.x) + r.G.lazyProduct (r.u) + r.H.lazyProduct (r.i);
        stage.workVector.noalias() = r.A.lazyProduct (r.x);
        stage.workVector.noalias() += r.B.lazyProduct (r.u);
        stage.workVector.noalias() += r.C.lazyProduct (r.i);
        r.x = stage.workVector;
        return r.y[0];
    }

    // b1: input buffer with its diode pair; grid origin (-12.3403, -16.5153), span 30.0681.
    static double processInputStage (B1& stage, double sample) noexcept
    {
        auto& r = stage.active;
        r.u[0] = sample;
        r.p.noalias() = r.D.lazyProduct (r.x) + r.E.lazyProduct (r.u);
        clampPorts (stage, 91.02, -91.6988);

        constexpr GridAxis axisA { 0.033257838041, 0.410411698777 };
        constexpr GridAxis axisB { 0.033257838041, 0.549263172598 };
        lookUpPortCurrents (stage, axisA (r.p[0]), axisB (r.p[1]));
        return finishNonlinearStage (stage);
    }

    // b2: the gain stage. Its two diode voltages are rotated into the axes the table was
    // rendered in; grid origin (-81.6932, -78.3182), span 162.2506.
    static double processGainStage (B2& stage, double sample) noexcept
    {
        auto& r = stage.active;
        r.u[0] = sample;
        r.p.noalias() = r.D.lazyProduct (r.x) + r.E.lazyProduct (r.u);
        clampPorts (stage, 157.0, -152.0);

        const auto& rot = stage.rotationMatrix;
        const double q0 = rot (0, 0) * r.p[0] + rot (0, 1) * r.p[1];
        const double q1 = rot (1, 0) * r.p[0] + rot (1, 1) * r.p[1];

        constexpr GridAxis axisA { 0.00616330540534, 0.50350014114 };
        constexpr GridAxis axisB { 0.00616330540534, 0.482698985397 };
        lookUpPortCurrents (stage, axisA (q0), axisB (q1));
        return finishNonlinearStage (stage);
    }

    // b3: the diode-pair clipper; one port, read from a curve (origin -2.74, span 5.9).
    static double processClipStage (B3& stage, double sample) noexcept
    {
        auto& r = stage.active;
        r.u[0] = sample;
        r.p.noalias() = r.D.lazyProduct (r.x) + r.E.lazyProduct (r.u);

        constexpr GridAxis axis { 0.169491525424, 0.464406779661 };
        r.i[0] = stage.curveTable.lookup (axis (r.p[0]));
        return finishNonlinearStage (stage);
    }

    template <class Stage>
    static double processLinearStage (Stage& stage, double sample) noexcept
    {
        auto& r = stage.active;
        r.u[0] = sample;
        r.y.noalias() = r.F.lazyProduct (r.x) + r.G.lazyProduct (r.u);
        stage.workVector.noalias() = r.A.lazyProduct (r.x);
        stage.workVector.noalias() += r.B.lazyProduct (r.u);
        r.x = stage.workVector;
        return r.y[0];
    }

    // b5: the mid section between two soft limits (grid origin -5.64, span 10): the input curve
    // shapes what enters the filter, the offset curve what leaves it.
    static double processMidStage (B5& stage, double sample) noexcept
    {
        const double limited = stage.inputCurveTable.lookup (0.1 * sample + 0.5);
        const double filtered = processLinearStage (stage, limited);
        const double out = stage.outputCurveTable.lookup (0.1 * filtered + 0.5);
        stage.active.y[0] = out;
        return out;
    }
};
