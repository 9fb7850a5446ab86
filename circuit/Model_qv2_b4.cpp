#include "Model_qv2_b4.h"

#include "PotTaper.h"

Model_qv2_b4::Model_qv2_b4 (double sampleRate)
    : DkStage (sampleRate,
               {
                   sampleRate,
                   4.7e-11, // C1
                   22000.0, // R1
                   22000.0, // R2
                   2200.0,  // R3
                   2.2e-7,  // C2
                   4.7e-8,  // C3
                   100000.0, // R4
                   1e-8,    // C4
                   2200.0,  // R5
                   15000.0, // lowLegA, until the first setPotPositions
                   85000.0, // lowLegB
                   15000.0, // highLegA
                   85000.0, // highLegB
               })
{
}

void Model_qv2_b4::setPotPositions (int low, int high)
{
    // The wiper moves from the node-4 end (t = 0) to the node-2 end (t = 1).
    const auto setLegs = [this] (int position, Component legA, Component legB) {
        const double t = toneTaper (position * potStep);
        const double travelled = (potResistance - 2.0) * t;
        componentValues[legB] = travelled + 1.0;
        componentValues[legA] = (potResistance - 1.0) - travelled;
    };
    setLegs (low, lowLegA, lowLegB);
    setLegs (high, highLegA, highLegB);
}
