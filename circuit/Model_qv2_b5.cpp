#include "Model_qv2_b5.h"

#include "PotTaper.h"

#include <cmath>
#include <utility>

Model_qv2_b5::Model_qv2_b5 (double sampleRate)
    : Model_qv2_b5 (sampleRate, TableStorage<SoftLimitTables>::owning())
{
    // The two soft-limit curves are rendered and made active here, once: they depend on
    // neither the rate nor the pots.
    inputCurveTable.source = [this] (int state, Eigen::VectorXd& values) { softLimitCurve (state, values); };
    inputCurveTable.render();
    inputCurveTable.activatePending();

    outputCurveTable.source = [this] (int state, Eigen::VectorXd& values) { offsetSoftLimitCurve (state, values); };
    outputCurveTable.render();
    outputCurveTable.activatePending();
}

Model_qv2_b5::Model_qv2_b5 (double sampleRate, const Model_qv2_b5& tableOwner)
    : Model_qv2_b5 (sampleRate, TableStorage<SoftLimitTables>::viewing (tableOwner.curves))
{
}

Model_qv2_b5::Model_qv2_b5 (double sampleRate, TableStorage<SoftLimitTables> storage)
    : DkStage (sampleRate,
               {
                   sampleRate,
                   1e-10,    // C1
                   47000.0,  // R2
                   47000.0,  // R3
                   330.0,    // R4
                   330.0,    // R5
                   1e-6,     // C6
                   2.2e-8,   // C7
                   2200.0,   // R8
                   5000.0,   // middleLegA, until the first setPotPositions
                   95000.0,  // middleLegB
                   8000.0,   // midFreqGangA
                   8000.0,   // midFreqGangB
                   2200.0,   // R13
                   8.2e-9,   // C14
                   1e-7,     // C15
                   1e6,      // R16
                   1e-6,     // C17
               }),
      curves (std::move (storage))
{
}

void Model_qv2_b5::setPotPositions (int middle, int midFreq)
{
    // Position 0 puts the middle wiper at the input-side end (node 5), the maximum at the
    // output side (node 7).
    const double travelled = (middleResistance - 2.0) * middleTaper (middle * potStep);
    componentValues[middleLegB] = 1.0 + travelled;
    componentValues[middleLegA] = (middleResistance - 1.0) - travelled;

    // Both gangs turn together and always carry the same resistance.
    const double gang = (midFreqResistance - 1.0) - (midFreqResistance - 2.0) * midFreqTaper (midFreq * potStep);
    componentValues[midFreqGangA] = gang;
    componentValues[midFreqGangB] = gang;
}

double Model_qv2_b5::softLimit (double x) noexcept
{
    // (0.287 x)^32 by five squarings; its 32nd root as a power.
    double power = 0.287 * x;
    for (int k = 0; k < 5; ++k)
        power *= power;
    return x / std::pow (1.0 + power, 0.03125);
}

void Model_qv2_b5::softLimitCurve (int /*state*/, Eigen::VectorXd& values) const
{
    const int n = inputCurveTable.n;
    const double step = curveSpan / n;
    for (int j = -1; j <= n + 1; ++j)
        values[j + 1] = softLimit (curveOrigin + j * step);
}

void Model_qv2_b5::offsetSoftLimitCurve (int /*state*/, Eigen::VectorXd& values) const
{
    const int n = outputCurveTable.n;
    const double step = curveSpan / n;
    for (int j = -1; j <= n + 1; ++j)
        values[j + 1] = softLimit (curveOrigin + j * step) + curveOffset;
}
