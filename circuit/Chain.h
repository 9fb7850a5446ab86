#pragma once

#include "DoublePair.h"
#include "Lanes.h"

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
//
// The step is written once for any number of channels run side by side (see Lanes.h): one
// channel's chain, or both channels' chains of a Stereo block in one pass. All channels run the
// first channel's matrices, of which the others hold exact copies, and the one shared set of
// tables; each keeps and advances its own states and records. Every product is summed in the
// order Eigen's fixed-size products sum it on SSE2, the order the step was first written and
// checked in, whatever the number of channels.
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
        return processLanes<OneChannel> ({ this }, sample);
    }

    // One frame of two channels in one pass: (channel 0's sample, channel 1's) in, their outputs
    // out, each exactly what processSample gives that channel. Worth it only where a
    // TwoChannels::Pair is one register, inside a function compiled for AVX that inlines this.
    static DoublePair processTwoChannels (Chain& channel0, Chain& channel1, DoublePair samples) noexcept
    {
        return processLanes<TwoChannels> ({ &channel0, &channel1 }, samples);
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

    template <class Lanes, class Stage>
    using Stages = typename Lanes::template PerChannel<Stage*>;

    template <class Lanes>
    static typename Lanes::Value processLanes (Stages<Lanes, Chain> chains, typename Lanes::Value sample) noexcept
    {
        Stages<Lanes, B1> b1s;
        Stages<Lanes, B2> b2s;
        Stages<Lanes, B3> b3s;
        Stages<Lanes, B4> b4s;
        Stages<Lanes, B5> b5s;
        for (std::size_t c = 0; c < chains.size(); ++c)
        {
            b1s[c] = &chains[c]->b1;
            b2s[c] = &chains[c]->b2;
            b3s[c] = &chains[c]->b3;
            b4s[c] = &chains[c]->b4;
            b5s[c] = &chains[c]->b5;
        }
        const auto y1 = processInputStage<Lanes> (b1s, sample);
        const auto y2 = processGainStage<Lanes> (b2s, y1);
        const auto y3 = processClipStage<Lanes> (b3s, y2);
        const auto y4 = processLinearStage<Lanes> (b4s, y3);
        return processMidStage<Lanes> (b5s, y4);
    }

    //==============================================================================
    // Each channel's own numbers: one address per channel, from `address` (a stage to a pointer).
    template <class Lanes, class Stage, class Address>
    static typename Lanes::Value loadValues (const Stages<Lanes, Stage>& stages, Address address) noexcept
    {
        typename Lanes::template PerChannel<const double*> at;
        for (std::size_t c = 0; c < at.size(); ++c)
            at[c] = address (*stages[c]);
        return Lanes::gather (at);
    }

    template <class Lanes, class Stage, class Address>
    static typename Lanes::Pair loadPairs (const Stages<Lanes, Stage>& stages, Address address) noexcept
    {
        typename Lanes::template PerChannel<const double*> at;
        for (std::size_t c = 0; c < at.size(); ++c)
            at[c] = address (*stages[c]);
        return Lanes::gatherPairs (at);
    }

    template <class Lanes, class Stage, class Address>
    static void storeValues (const Stages<Lanes, Stage>& stages, Address address, typename Lanes::Value v) noexcept
    {
        typename Lanes::template PerChannel<double*> at;
        for (std::size_t c = 0; c < at.size(); ++c)
            at[c] = address (*stages[c]);
        Lanes::scatter (at, v);
    }

    template <class Lanes, class Stage, class Address>
    static void storePairs (const Stages<Lanes, Stage>& stages, Address address, typename Lanes::Pair v) noexcept
    {
        typename Lanes::template PerChannel<double*> at;
        for (std::size_t c = 0; c < at.size(); ++c)
            at[c] = address (*stages[c]);
        Lanes::scatterPairs (at, v);
    }

    // A vector of N elements per channel, as Eigen's products hold one on SSE2: elements 2q and
    // 2q + 1 in pairs[q], an odd last element alone.
    template <class Lanes, int N>
    struct LaneVector
    {
        static constexpr int numPairs = N / 2;
        static constexpr bool hasOdd = N % 2 != 0;
        typename Lanes::Pair pairs[numPairs > 0 ? numPairs : 1];
        typename Lanes::Value odd;

        // Element k of every channel, alone or in both elements of the channel's pair.
        typename Lanes::Value element (int k) const noexcept
        {
            if (k == 2 * numPairs)
                return odd;
            return (k % 2 == 0) ? Lanes::first (pairs[k / 2]) : Lanes::second (pairs[k / 2]);
        }

        typename Lanes::Pair spreadElement (int k) const noexcept
        {
            if (k == 2 * numPairs)
                return Lanes::spread (odd);
            return (k % 2 == 0) ? Lanes::spreadFirst (pairs[k / 2]) : Lanes::spreadSecond (pairs[k / 2]);
        }
    };

    // Each channel's vector at `data (stage)`.
    template <class Lanes, int N, class Stage, class Data>
    static LaneVector<Lanes, N> loadVector (const Stages<Lanes, Stage>& stages, Data data) noexcept
    {
        LaneVector<Lanes, N> v;
        for (int q = 0; q < v.numPairs; ++q)
            v.pairs[q] = loadPairs<Lanes> (stages, [&data, q] (const Stage& s) noexcept { return data (s) + 2 * q; });
        if constexpr (N % 2 != 0)
            v.odd = loadValues<Lanes> (stages, [&data] (const Stage& s) noexcept { return data (s) + (N - 1); });
        return v;
    }

    template <class Lanes, int N, class Stage, class Data>
    static void storeVector (const Stages<Lanes, Stage>& stages, Data data, const LaneVector<Lanes, N>& v) noexcept
    {
        for (int q = 0; q < v.numPairs; ++q)
            storePairs<Lanes> (stages, [&data, q] (Stage& s) noexcept { return data (s) + 2 * q; }, v.pairs[q]);
        if constexpr (N % 2 != 0)
            storeValues<Lanes> (stages, [&data] (Stage& s) noexcept { return data (s) + (N - 1); }, v.odd);
    }

    // The same numbers in every channel: the constant source voltages, which the stages of all
    // channels share.
    template <class Lanes, int N>
    static LaneVector<Lanes, N> sharedVector (const double* data) noexcept
    {
        LaneVector<Lanes, N> v;
        for (int q = 0; q < v.numPairs; ++q)
            v.pairs[q] = Lanes::pair (data + 2 * q);
        if constexpr (N % 2 != 0)
            v.odd = Lanes::value (data[N - 1]);
        return v;
    }

    //==============================================================================
    // A contiguous row of N coefficients times a vector, as Eigen's vectorised reduction sums
    // it: the pairs' products added in halves, their two elements added, the odd element last.
    template <class Lanes, int N, int start, int length>
    static typename Lanes::Pair pairTree (const double* row, const LaneVector<Lanes, N>& v) noexcept
    {
        if constexpr (length == 1)
            return Lanes::pair (row + 2 * start) * v.pairs[start];
        else
        {
            constexpr int half = length / 2;
            return pairTree<Lanes, N, start, half> (row, v) + pairTree<Lanes, N, start + half, length - half> (row, v);
        }
    }

    template <class Lanes, int N>
    static typename Lanes::Value rowTimes (const double* row, const LaneVector<Lanes, N>& v) noexcept
    {
        if constexpr (N / 2 == 0)
            return Lanes::value (row[0]) * v.odd;
        else
        {
            const auto sum = Lanes::sumOfPair (pairTree<Lanes, N, 0, N / 2> (row, v));
            if constexpr (N % 2 != 0)
                return sum + Lanes::value (row[N - 1]) * v.odd;
            else
                return sum;
        }
    }

    // Row `row` of a column-major matrix with `stride` rows times a vector, as Eigen's scalar
    // reduction sums it: in halves, down to single products.
    template <class Lanes, int N, int start, int length>
    static typename Lanes::Value scalarTree (const double* matrix, int stride, int row, const LaneVector<Lanes, N>& v) noexcept
    {
        if constexpr (length == 1)
            return Lanes::value (matrix[row + stride * start]) * v.element (start);
        else
        {
            constexpr int half = length / 2;
            return scalarTree<Lanes, N, start, half> (matrix, stride, row, v)
                 + scalarTree<Lanes, N, start + half, length - half> (matrix, stride, row, v);
        }
    }

    // A column-major Rows x N matrix times a vector, as Eigen's lazy product forms it: rows in
    // pairs, each pair summed over the columns in order; an odd last row by the scalar reduction.
    template <class Lanes, int Rows, int N>
    static LaneVector<Lanes, Rows> columnsTimes (const double* matrix, const LaneVector<Lanes, N>& v) noexcept
    {
        LaneVector<Lanes, Rows> out;
        for (int q = 0; q < out.numPairs; ++q)
        {
            auto sum = Lanes::pair (matrix + 2 * q) * v.spreadElement (0);
            for (int k = 1; k < N; ++k)
                sum = sum + Lanes::pair (matrix + Rows * k + 2 * q) * v.spreadElement (k);
            out.pairs[q] = sum;
        }
        if constexpr (Rows % 2 != 0)
            out.odd = scalarTree<Lanes, N, 0, N> (matrix, Rows, Rows - 1, v);
        return out;
    }

    template <class Lanes, int N>
    static LaneVector<Lanes, N> sum (const LaneVector<Lanes, N>& a, const LaneVector<Lanes, N>& b) noexcept
    {
        LaneVector<Lanes, N> out;
        for (int q = 0; q < out.numPairs; ++q)
            out.pairs[q] = a.pairs[q] + b.pairs[q];
        if constexpr (N % 2 != 0)
            out.odd = a.odd + b.odd;
        return out;
    }

    // v + column * s, for a column of N coefficients and one number s per channel.
    template <class Lanes, int N>
    static LaneVector<Lanes, N> plusColumnTimes (const LaneVector<Lanes, N>& v, const double* column,
                                                 typename Lanes::Value s) noexcept
    {
        LaneVector<Lanes, N> out;
        const auto spread = Lanes::spread (s);
        for (int q = 0; q < out.numPairs; ++q)
            out.pairs[q] = v.pairs[q] + Lanes::pair (column + 2 * q) * spread;
        if constexpr (N % 2 != 0)
            out.odd = v.odd + Lanes::value (column[N - 1]) * s;
        return out;
    }

    //==============================================================================
    // Linear map of port voltages onto a table's unit interval, t = (v - origin) / span, and
    // onto its cells, s = t x cells. The lookups take s formed straight from v, one
    // multiplication shorter than through t, and t only decides which part of a table answers.
    struct GridAxis
    {
        double scale, offset;
        int cells;
        template <class Value>
        Value operator() (Value v) const noexcept { return v * scale + offset; }
        template <class Value>
        Value inCells (Value v) const noexcept { return v * (scale * cells) + offset * cells; }
    };

    struct GridAxes
    {
        DoublePair scale, offset;
        int cells;
        template <class Lanes>
        typename Lanes::Pair map (typename Lanes::Pair v) const noexcept
        {
            return v * Lanes::pair (scale[0], scale[1]) + Lanes::pair (offset[0], offset[1]);
        }
        template <class Lanes>
        typename Lanes::Pair inCells (typename Lanes::Pair v) const noexcept
        {
            return v * Lanes::pair (scale[0] * cells, scale[1] * cells) + Lanes::pair (offset[0] * cells, offset[1] * cells);
        }
    };

    // A fixed-size Eigen matrix's coefficients, with the alignment Eigen gives the type: Eigen
    // keeps a matrix of whole SSE2 registers on a 16-byte boundary, and a pair read at an even
    // offset from it can then go straight into an arithmetic instruction instead of through a
    // load of its own.
    template <class Matrix>
    static auto dataOf (Matrix& m) noexcept
    {
        using Pointer = decltype (m.data());
        return static_cast<Pointer> (__builtin_assume_aligned (m.data(), alignof (Matrix)));
    }

    struct StatesOf
    {
        template <class Stage>
        const double* operator() (const Stage& s) const noexcept { return dataOf (s.active.x); }
    };

    // The two port voltages p = D x + E u of b1 or b2, for the audio input `sample`.
    template <class Lanes, class Stage>
    static typename Lanes::Pair portVoltages (const Stage& stage, const LaneVector<Lanes, Stage::Nx>& x,
                                              typename Lanes::Value sample) noexcept
    {
        const auto& r = stage.active;
        const double* D = dataOf (r.D);  // column-major 2 x Nx: column k is one pair
        const double* E = dataOf (r.E);
        auto p = Lanes::pair (D) * x.spreadElement (0);
        for (int k = 1; k < Stage::Nx; ++k)
            p += Lanes::pair (D + 2 * k) * x.spreadElement (k);
        for (int k = 1; k < Stage::Nu; ++k)
            p += Lanes::pair (E + 2 * k) * Lanes::pair (r.u[k], r.u[k]);
        return p + Lanes::pair (E) * Lanes::spread (sample);
    }

    // Inside the unit square the bicubic table, anywhere else (a NaN included) the bilinear one;
    // each channel by its own coordinates.
    template <class Lanes, class Stage>
    static typename Lanes::Pair portCurrents (Stage& stage, typename Lanes::Pair v, const GridAxes& axes) noexcept
    {
        const auto t = axes.map<Lanes> (v);
        const auto s = axes.inCells<Lanes> (v);
        if (Lanes::insideUnitSquare (t))
            return stage.bicubicTable.template lookupInCells<Lanes> (s);
        typename Lanes::template PerChannel<DoublePair> out;
        for (int c = 0; c < Lanes::count; ++c)
        {
            const DoublePair sc = Lanes::pairOf (s, c);
            out[(std::size_t) c] = doublePair::insideUnitInterval (Lanes::pairOf (t, c))
                                     ? stage.bicubicTable.template lookupInCells<OneChannel> (sc)
                                     : stage.bilinearTable.lookupInCellsPair (sc);
        }
        return Lanes::fromPairs (out);
    }

    // F x + G u and A x + B u, the audio input u[0] included: everything of y and of the new x
    // that is known before the port currents. Each stage forms it before its table lookup. The
    // sums keep their order of operations, so y and x round exactly as single expressions would.
    template <class Lanes, class Stage>
    struct StatePart
    {
        typename Lanes::Value fromStates;
        LaneVector<Lanes, Stage::Nx> next;
    };

    template <class Lanes, class Stage>
    static StatePart<Lanes, Stage> formStatePart (const Stage& stage, const LaneVector<Lanes, Stage::Nx>& x,
                                                  typename Lanes::Value sample) noexcept
    {
        constexpr int Nx = Stage::Nx, Nu = Stage::Nu;
        const auto& r = stage.active;
        StatePart<Lanes, Stage> part;
        const auto fromX = rowTimes<Lanes> (dataOf (r.F), x);
        const auto nextFromX = columnsTimes<Lanes, Nx> (dataOf (r.A), x);
        if constexpr (Nu > 1)
        {
            const auto constants = sharedVector<Lanes, Nu - 1> (dataOf (r.u) + 1);
            part.fromStates = (fromX + rowTimes<Lanes> (dataOf (r.G) + 1, constants)) + Lanes::value (r.G (0, 0)) * sample;
            part.next = plusColumnTimes<Lanes> (sum<Lanes> (nextFromX, columnsTimes<Lanes, Nx> (dataOf (r.B) + Nx, constants)),
                                                dataOf (r.B), sample);
        }
        else
        {
            part.fromStates = fromX + Lanes::value (r.G (0, 0)) * sample;
            part.next = plusColumnTimes<Lanes> (nextFromX, dataOf (r.B), sample);
        }
        return part;
    }

    // Writes the new states into workVector and x, and y.
    template <class Lanes, class Stage>
    static void storeStep (const Stages<Lanes, Stage>& stages, const LaneVector<Lanes, Stage::Nx>& next,
                           typename Lanes::Value y) noexcept
    {
        storeValues<Lanes> (stages, [] (Stage& s) noexcept { return dataOf (s.active.y); }, y);
        storeVector<Lanes> (stages, [] (Stage& s) noexcept { return dataOf (s.workVector); }, next);
        storeVector<Lanes> (stages, [] (Stage& s) noexcept { return dataOf (s.active.x); }, next);
    }

    // Adds the port currents `i` just looked up: y from H i, the new states from C i.
    template <class Lanes, class Stage, class PortCurrents>
    static typename Lanes::Value finishNonlinearStage (const Stages<Lanes, Stage>& stages, StatePart<Lanes, Stage>& part,
                                                       PortCurrents i) noexcept
    {
        constexpr int Nx = Stage::Nx;
        const auto& r = stages[0]->active;
        typename Lanes::Value y;
        if constexpr (Stage::Ni == 2)
        {
            const auto weighted = Lanes::pair (dataOf (r.H)) * i;
            y = part.fromStates + Lanes::sumOfPair (weighted);
            const double* C = dataOf (r.C);
            const auto i0 = Lanes::spreadFirst (i), i1 = Lanes::spreadSecond (i);
            for (int q = 0; q < part.next.numPairs; ++q)
                part.next.pairs[q] += Lanes::pair (C + 2 * q) * i0 + Lanes::pair (C + Nx + 2 * q) * i1;
            if constexpr (Nx % 2 != 0)
                part.next.odd += Lanes::value (C[Nx - 1]) * Lanes::first (i) + Lanes::value (C[2 * Nx - 1]) * Lanes::second (i);
        }
        else
        {
            y = part.fromStates + Lanes::value (r.H (0, 0)) * i;
            part.next = plusColumnTimes<Lanes> (part.next, dataOf (r.C), i);
        }
        storeStep<Lanes> (stages, part.next, y);
        return y;
    }

    // b1: input buffer with its diode pair; grid origin (-12.3403, -16.5153), span 30.0681.
    template <class Lanes>
    static typename Lanes::Value processInputStage (const Stages<Lanes, B1>& stages, typename Lanes::Value sample) noexcept
    {
        const B1& stage = *stages[0];
        storeValues<Lanes> (stages, [] (B1& s) noexcept { return dataOf (s.active.u); }, sample);
        const auto x = loadVector<Lanes, B1::Nx> (stages, StatesOf {});
        const auto p = Lanes::maximumOf (Lanes::pair (-91.6988, -91.6988),
                                         Lanes::minimumOf (Lanes::pair (91.02, 91.02), portVoltages<Lanes> (stage, x, sample)));
        storePairs<Lanes> (stages, [] (B1& s) noexcept { return dataOf (s.active.p); }, p);

        auto part = formStatePart<Lanes> (stage, x, sample);

        constexpr GridAxes axes { { 0.033257838041, 0.033257838041 }, { 0.410411698777, 0.549263172598 }, B1::tableCells };
        const auto i = portCurrents<Lanes> (*stages[0], p, axes);
        storePairs<Lanes> (stages, [] (B1& s) noexcept { return dataOf (s.active.i); }, i);
        return finishNonlinearStage<Lanes> (stages, part, i);
    }

    // b2: the gain stage. Its two diode voltages are rotated into the axes the table was
    // rendered in; grid origin (-81.6932, -78.3182), span 162.2506.
    template <class Lanes>
    static typename Lanes::Value processGainStage (const Stages<Lanes, B2>& stages, typename Lanes::Value sample) noexcept
    {
        const B2& stage = *stages[0];
        storeValues<Lanes> (stages, [] (B2& s) noexcept { return dataOf (s.active.u); }, sample);
        const auto x = loadVector<Lanes, B2::Nx> (stages, StatesOf {});
        const auto p = Lanes::maximumOf (Lanes::pair (-152.0, -152.0),
                                         Lanes::minimumOf (Lanes::pair (157.0, 157.0), portVoltages<Lanes> (stage, x, sample)));
        storePairs<Lanes> (stages, [] (B2& s) noexcept { return dataOf (s.active.p); }, p);

        // q = rotationMatrix p, its two columns scaled by p[0] and p[1].
        const double* rot = dataOf (stage.rotationMatrix);
        const auto q = Lanes::pair (rot) * Lanes::spreadFirst (p) + Lanes::pair (rot + 2) * Lanes::spreadSecond (p);

        auto part = formStatePart<Lanes> (stage, x, sample);

        constexpr GridAxes axes { { 0.00616330540534, 0.00616330540534 }, { 0.50350014114, 0.482698985397 }, B2::gridCells };
        const auto i = portCurrents<Lanes> (*stages[0], q, axes);
        storePairs<Lanes> (stages, [] (B2& s) noexcept { return dataOf (s.active.i); }, i);
        return finishNonlinearStage<Lanes> (stages, part, i);
    }

    // b3: the diode-pair clipper; one port, read from a curve (origin -2.74, span 5.9).
    template <class Lanes>
    static typename Lanes::Value processClipStage (const Stages<Lanes, B3>& stages, typename Lanes::Value sample) noexcept
    {
        const B3& stage = *stages[0];
        const auto& r = stage.active;
        storeValues<Lanes> (stages, [] (B3& s) noexcept { return dataOf (s.active.u); }, sample);
        const auto x = loadVector<Lanes, B3::Nx> (stages, StatesOf {});
        const auto p = rowTimes<Lanes> (dataOf (r.D), x) + Lanes::value (r.E (0, 0)) * sample;
        storeValues<Lanes> (stages, [] (B3& s) noexcept { return dataOf (s.active.p); }, p);

        auto part = formStatePart<Lanes> (stage, x, sample);

        constexpr GridAxis axis { 0.169491525424, 0.464406779661, B3::curveSegments };
        const auto i = stages[0]->curveTable.template lookupLanes<Lanes> (axis (p), axis.inCells (p));
        storeValues<Lanes> (stages, [] (B3& s) noexcept { return dataOf (s.active.i); }, i);
        return finishNonlinearStage<Lanes> (stages, part, i);
    }

    // y = F x + G u and x = A x + B u of a linear stage, in two steps: the products with the
    // states, which do not wait for the audio input, and then the input's terms.
    template <class Lanes, class Stage>
    static StatePart<Lanes, Stage> formLinearStatePart (const Stage& stage, const LaneVector<Lanes, Stage::Nx>& x) noexcept
    {
        const auto& r = stage.active;
        return { rowTimes<Lanes> (dataOf (r.F), x), columnsTimes<Lanes, Stage::Nx> (dataOf (r.A), x) };
    }

    template <class Lanes, class Stage>
    static typename Lanes::Value finishLinearStage (const Stages<Lanes, Stage>& stages, StatePart<Lanes, Stage>& part,
                                                    typename Lanes::Value sample) noexcept
    {
        const auto& r = stages[0]->active;
        storeValues<Lanes> (stages, [] (Stage& s) noexcept { return dataOf (s.active.u); }, sample);
        const auto y = part.fromStates + Lanes::value (r.G (0, 0)) * sample;
        part.next = plusColumnTimes<Lanes> (part.next, dataOf (r.B), sample);
        storeStep<Lanes> (stages, part.next, y);
        return y;
    }

    template <class Lanes, class Stage>
    static typename Lanes::Value processLinearStage (const Stages<Lanes, Stage>& stages, typename Lanes::Value sample) noexcept
    {
        auto part = formLinearStatePart<Lanes> (*stages[0], loadVector<Lanes, Stage::Nx> (stages, StatesOf {}));
        return finishLinearStage<Lanes> (stages, part, sample);
    }

    // b5: the mid section between two soft limits (grid origin -5.64, span 10): the input curve
    // shapes what enters the filter, the offset curve what leaves it.
    template <class Lanes>
    static typename Lanes::Value processMidStage (const Stages<Lanes, B5>& stages, typename Lanes::Value sample) noexcept
    {
        // The filter's products with its states are formed first, so that only the input's
        // terms wait for the first curve.
        B5& stage = *stages[0];
        auto part = formLinearStatePart<Lanes> (stage, loadVector<Lanes, B5::Nx> (stages, StatesOf {}));
        constexpr GridAxis axis { 0.1, 0.5, B5::curveSegments };
        const auto limited = stage.inputCurveTable.template lookupLanes<Lanes> (axis (sample), axis.inCells (sample));
        const auto filtered = finishLinearStage<Lanes> (stages, part, limited);
        const auto out = stage.outputCurveTable.template lookupLanes<Lanes> (axis (filtered), axis.inCells (filtered));
        storeValues<Lanes> (stages, [] (B5& s) noexcept { return dataOf (s.active.y); }, out);
        return out;
    }
};
