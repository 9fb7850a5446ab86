#pragma once

#include "DoublePair.h"

#include <array>

// How many channels one pass of the circuit's step runs, and the value types it runs them in.
// The step is written once against these: `Value` holds one double per channel (a stage's
// input, a one-port current), `Pair` two per channel (the two ports of a diode stage, two rows of
// a matrix column). Every operation below is element-wise IEEE double arithmetic or a move of
// whole elements, so each channel's elements go through exactly the operations, in exactly the
// order, that the one-channel types give them: a channel computes the same bits in either pass.
//
// OneChannel is the plain step: a double and a DoublePair, as one SSE2 register each.
// TwoChannels runs two channels side by side, channel 0's elements first: a Value is two doubles
// and a Pair four. Written with the compiler's vector types, a Pair is one AVX register inside a
// function compiled for AVX, and two SSE2 registers anywhere else.

using DoubleQuad = double __attribute__ ((vector_size (32)));
using IndexQuad = int __attribute__ ((vector_size (16)));

struct OneChannel
{
    static constexpr int count = 1;
    using Value = double;
    using Pair = DoublePair;
    using Cells = IndexPair;  // a table cell's two indices

    template <class T>
    using PerChannel = std::array<T, count>;

    // The same number or pair in every channel, as matrices and table coefficients are.
    static Value value (double v) noexcept { return v; }
    static Pair pair (const double* source) noexcept { return doublePair::load (source); }
    static Pair pair (double a, double b) noexcept { return Pair { a, b }; }

    // Each channel's own numbers, one address per channel.
    static Value gather (PerChannel<const double*> at) noexcept { return *at[0]; }
    static Pair gatherPairs (PerChannel<const double*> at) noexcept { return doublePair::load (at[0]); }
    static void scatter (PerChannel<double*> at, Value v) noexcept { *at[0] = v; }
    static void scatterPairs (PerChannel<double*> at, Pair v) noexcept { doublePair::store (at[0], v); }

    // The last channel's elements: what the tables keep as their scratch after a lookup.
    static double last (Value v) noexcept { return v; }
    static DoublePair last (Pair v) noexcept { return v; }

    // A channel's value in both elements of its pair, and a channel's first or second element.
    static Pair spread (Value v) noexcept { return doublePair::both (v); }
    static Pair spreadFirst (Pair p) noexcept { return doublePair::both (p[0]); }
    static Pair spreadSecond (Pair p) noexcept { return doublePair::both (p[1]); }
    static Value first (Pair p) noexcept { return p[0]; }
    static Value second (Pair p) noexcept { return p[1]; }

    // Per channel (a[0], b[0]) and (a[1], b[1]), and (a, b).
    static Pair firsts (Pair a, Pair b) noexcept { return doublePair::firsts (a, b); }
    static Pair seconds (Pair a, Pair b) noexcept { return doublePair::seconds (a, b); }
    static Pair join (Value a, Value b) noexcept { return Pair { a, b }; }

    static Value sumOfPair (Pair p) noexcept { return p[0] + p[1]; }
    static Value productOfPair (Pair p) noexcept { return p[0] * p[1]; }

    static Pair minimumOf (Pair a, Pair b) noexcept { return doublePair::minimumOf (a, b); }
    static Pair maximumOf (Pair a, Pair b) noexcept { return doublePair::maximumOf (a, b); }
    static Value minimumOf (Value a, Value b) noexcept { return a < b ? a : b; }

    // Truncated toward zero, for values inside an int's range, without leaving the vector
    // registers.
    static Value truncated (Value v) noexcept { return doublePair::truncated (doublePair::both (v))[0]; }

    // Both elements of every channel inside [0, 1]; false for a NaN.
    static bool insideUnitSquare (Pair t) noexcept { return doublePair::insideUnitInterval (t); }
    static bool insideOpenUnitInterval (Value t) noexcept { return t > 0.0 && t < 1.0; }

    static Cells cellIndices (Pair s, Pair top) noexcept { return doublePair::cellIndices (s, top); }
    static Cells truncatedCells (Pair s, Pair top) noexcept { return doublePair::truncatedCells (s, top); }
    static Pair toDoubles (Cells v) noexcept { return doublePair::toDoubles (v); }
    static int cell (Cells v, int channel, int axis) noexcept { return v[2 * channel + axis]; }

    static DoublePair pairOf (Pair p, int) noexcept { return p; }
    static Pair fromPairs (PerChannel<DoublePair> p) noexcept { return p[0]; }
};

// Pairs of four doubles cross no function boundary: every function here and every step written
// against these types is inlined into the one function that runs the pass (built for AVX), so
// the calling convention such a value would have on a call compiled without AVX never applies
// (which is why the circuit's targets do not warn about it).
struct TwoChannels
{
    static constexpr int count = 2;
    using Value = DoublePair;
    using Pair = DoubleQuad;
    using Cells = IndexQuad;

    template <class T>
    using PerChannel = std::array<T, count>;

    static Value value (double v) noexcept { return Value { v, v }; }
    static Pair pair (const double* source) noexcept { return pair (source[0], source[1]); }
    static Pair pair (double a, double b) noexcept { return Pair { a, b, a, b }; }

    static Value gather (PerChannel<const double*> at) noexcept { return Value { *at[0], *at[1] }; }
    static Pair gatherPairs (PerChannel<const double*> at) noexcept
    {
        return __builtin_shufflevector (doublePair::load (at[0]), doublePair::load (at[1]), 0, 1, 2, 3);
    }
    static void scatter (PerChannel<double*> at, Value v) noexcept
    {
        *at[0] = v[0];
        *at[1] = v[1];
    }
    static void scatterPairs (PerChannel<double*> at, Pair v) noexcept
    {
        doublePair::store (at[0], __builtin_shufflevector (v, v, 0, 1));
        doublePair::store (at[1], __builtin_shufflevector (v, v, 2, 3));
    }

    static double last (Value v) noexcept { return v[1]; }
    static DoublePair last (Pair v) noexcept { return __builtin_shufflevector (v, v, 2, 3); }

    static Pair spread (Value v) noexcept { return __builtin_shufflevector (v, v, 0, 0, 1, 1); }
    static Pair spreadFirst (Pair p) noexcept { return __builtin_shufflevector (p, p, 0, 0, 2, 2); }
    static Pair spreadSecond (Pair p) noexcept { return __builtin_shufflevector (p, p, 1, 1, 3, 3); }
    static Value first (Pair p) noexcept { return __builtin_shufflevector (p, p, 0, 2); }
    static Value second (Pair p) noexcept { return __builtin_shufflevector (p, p, 1, 3); }

    static Pair firsts (Pair a, Pair b) noexcept { return __builtin_shufflevector (a, b, 0, 4, 2, 6); }
    static Pair seconds (Pair a, Pair b) noexcept { return __builtin_shufflevector (a, b, 1, 5, 3, 7); }
    static Pair join (Value a, Value b) noexcept { return __builtin_shufflevector (a, b, 0, 2, 1, 3); }

    static Value sumOfPair (Pair p) noexcept { return first (p) + second (p); }
    static Value productOfPair (Pair p) noexcept { return first (p) * second (p); }

    // a < b ? a : b as the one-channel forms: the second operand where either is NaN.
    static Pair minimumOf (Pair a, Pair b) noexcept { return a < b ? a : b; }
    static Pair maximumOf (Pair a, Pair b) noexcept { return a > b ? a : b; }
    static Value minimumOf (Value a, Value b) noexcept { return a < b ? a : b; }

    static Value truncated (Value v) noexcept { return doublePair::truncated (v); }

    static bool insideUnitSquare (Pair t) noexcept
    {
        const auto inside = (t >= Pair {}) & (t <= pair (1.0, 1.0));
        return (inside[0] & inside[1] & inside[2] & inside[3]) != 0;
    }
    static bool insideOpenUnitInterval (Value t) noexcept
    {
        const auto inside = (t > Value {}) & (t < value (1.0));
        return (inside[0] & inside[1]) != 0;
    }

    static Cells cellIndices (Pair s, Pair top) noexcept
    {
        const Pair nonNegative = maximumOf (s, Pair {});  // NaN: 0
        return __builtin_convertvector (minimumOf (top - 1.0, nonNegative), Cells);
    }
    static Cells truncatedCells (Pair s, Pair top) noexcept
    {
        return __builtin_convertvector (minimumOf (top - 1.0, s), Cells);
    }
    static Pair toDoubles (Cells v) noexcept { return __builtin_convertvector (v, Pair); }
    static int cell (Cells v, int channel, int axis) noexcept { return v[2 * channel + axis]; }

    static DoublePair pairOf (Pair p, int channel) noexcept
    {
        return channel == 0 ? __builtin_shufflevector (p, p, 0, 1) : __builtin_shufflevector (p, p, 2, 3);
    }
    static Pair fromPairs (PerChannel<DoublePair> p) noexcept { return __builtin_shufflevector (p[0], p[1], 0, 1, 2, 3); }
};
