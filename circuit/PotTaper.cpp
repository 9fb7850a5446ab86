/*
 * Builds the four tapers from the measured points at compile time, so rows that don't ascend stop
 * the build.
 */
#include "PotTaper.h"

constexpr PotTaperTable potTaperTable {
    { 0.0, 0.2, 0.5, 0.8, 1.0 },
    { 0.0, 0.035, 0.17, 0.61, 1.0 },
    { 0.0, 0.06, 0.5, 0.965, 1.0 },
    { 0.0, 0.05, 0.5, 0.95, 1.0 },
    { 0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0 },
    { 0.0, 0.15, 0.49, 0.68, 0.77, 0.84, 0.9, 0.95, 0.98, 0.995, 1.0 },
};

// At s = 0.35, halfway from 0.2 to 0.5, this gives (0.035 + 0.17) / 2 = 0.1025.
constinit const PotTaper gainTaper { potTaperTable.fivePointX, potTaperTable.gainY };
constinit const PotTaper toneTaper { potTaperTable.fivePointX, potTaperTable.toneY };
constinit const PotTaper middleTaper { potTaperTable.fivePointX, potTaperTable.middleY };
constinit const PotTaper midFreqTaper { potTaperTable.midFreqX, potTaperTable.midFreqY };
