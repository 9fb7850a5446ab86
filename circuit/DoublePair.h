#pragma once

#include <cstring>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

// Two doubles that are computed together: the two port voltages or currents of a diode stage,
// the two coordinates of a two-input table, two rows of a matrix column. On x86-64 a pair is one
// SSE2 register and most operations below are one instruction; elsewhere the compiler splits it
// into scalars. Arithmetic is element-wise IEEE double arithmetic either way, so a pair computes
// exactly what two scalar expressions written in the same order compute.
using DoublePair = double __attribute__ ((vector_size (16)));
using IndexPair = int __attribute__ ((vector_size (8)));

namespace doublePair
{
// From and to two consecutive doubles of any storage (Eigen's included); no alignment needed.
inline DoublePair load (const double* source) noexcept
{
#if defined(__SSE2__)
    return _mm_loadu_pd (source);
#else
    DoublePair v;
    std::memcpy (&v, source, sizeof v);
    return v;
#endif
}

// Through a vector register even when `v` was spilled: a copy of its bytes would go through two
// integer registers.
inline void store (double* destination, DoublePair v) noexcept
{
#if defined(__SSE2__)
    _mm_storeu_pd (destination, v);
#else
    std::memcpy (destination, &v, sizeof v);
#endif
}

// `source` as the start of storage aligned on 16 bytes, as Eigen allocates its dynamic matrices:
// a pair at an even offset from it can then go straight into an arithmetic instruction instead
// of through a load of its own.
inline const double* alignedForPairs (const double* source) noexcept
{
    return static_cast<const double*> (__builtin_assume_aligned (source, 16));
}

inline DoublePair both (double v) noexcept { return DoublePair { v, v }; }

// (a[0], b[0]) and (a[1], b[1]).
inline DoublePair firsts (DoublePair a, DoublePair b) noexcept { return __builtin_shufflevector (a, b, 0, 2); }
inline DoublePair seconds (DoublePair a, DoublePair b) noexcept { return __builtin_shufflevector (a, b, 1, 3); }

// Element-wise a < b ? a : b and a > b ? a : b: the second operand wherever either is NaN.
// The compiler does not find SSE2's one-instruction forms for these when an operand is a
// constant, so they are named here.
inline DoublePair minimumOf (DoublePair a, DoublePair b) noexcept
{
#if defined(__SSE2__)
    return _mm_min_pd (a, b);
#else
    return a < b ? a : b;
#endif
}

inline DoublePair maximumOf (DoublePair a, DoublePair b) noexcept
{
#if defined(__SSE2__)
    return _mm_max_pd (a, b);
#else
    return a > b ? a : b;
#endif
}

// Element-wise min (v, high), then max with low, as std::min and std::max order their
// operands: a NaN element passes through both.
inline DoublePair limit (DoublePair v, DoublePair high, DoublePair low) noexcept
{
    return maximumOf (low, minimumOf (high, v));
}

// Both elements within [0, 1]; false for a NaN.
inline bool insideUnitInterval (DoublePair v) noexcept
{
#if defined(__SSE2__)
    const __m128d inside = _mm_and_pd (_mm_cmpge_pd (v, DoublePair {}), _mm_cmple_pd (v, both (1.0)));
    return _mm_movemask_pd (inside) == 3;
#else
    return v[0] >= 0.0 && v[0] <= 1.0 && v[1] >= 0.0 && v[1] <= 1.0;
#endif
}

// Truncated toward zero and limited to 0 .. top - 1 per element; decided in floating point, so
// a NaN or a huge value becomes 0 or top - 1 before the conversion, never undefined behaviour.
inline IndexPair cellIndices (DoublePair s, DoublePair top) noexcept
{
    const DoublePair nonNegative = maximumOf (s, DoublePair {});  // NaN: 0
    return __builtin_convertvector (minimumOf (top - 1.0, nonNegative), IndexPair);
}

// The same for s known to lie at or above 0 (no NaN): truncated and limited to top - 1.
inline IndexPair truncatedCells (DoublePair s, DoublePair top) noexcept
{
    return __builtin_convertvector (minimumOf (top - 1.0, s), IndexPair);
}

inline DoublePair toDoubles (IndexPair v) noexcept { return __builtin_convertvector (v, DoublePair); }

// Each element truncated toward zero, for values inside an int's range. In SSE2's instructions,
// so that the compiler keeps the value in its vector register: it would take a lone element's
// conversion through an integer register and back.
inline DoublePair truncated (DoublePair v) noexcept
{
#if defined(__SSE2__)
    return _mm_cvtepi32_pd (_mm_cvttpd_epi32 (v));
#else
    return toDoubles (__builtin_convertvector (v, IndexPair));
#endif
}
} // namespace doublePair
