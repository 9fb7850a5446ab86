#pragma once

#include "Table1D_cubic.h"
#include "Table2D_bicubic.h"
#include "Table2D_bilinear.h"

// Channel 1 runs exactly the tables channel 0 runs. Both channels' tables are built alike, so
// these copies never change a storage's shape and never allocate on the audio thread.
inline void mirrorTable (Table2D_bicubic& destination, const Table2D_bicubic& source) noexcept
{
    destination.coefficients = source.coefficients;
    destination.activeOffset = source.activeOffset;
}

inline void mirrorTable (Table2D_bilinear& destination, const Table2D_bilinear& source) noexcept
{
    destination.coefficients = source.coefficients;
    destination.activeOffset = source.activeOffset;
}

inline void mirrorTable (Table1D_cubic& destination, const Table1D_cubic& source) noexcept
{
    destination.activeCoefficients = source.activeCoefficients;
    destination.slopeLo = source.slopeLo;
    destination.interceptLo = source.interceptLo;
    destination.slopeHi = source.slopeHi;
    destination.interceptHi = source.interceptHi;
}
