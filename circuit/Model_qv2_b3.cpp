#include "Model_qv2_b3.h"

#include <cmath>
#include <utility>

Model_qv2_b3::Model_qv2_b3 (double sampleRate)
    : Model_qv2_b3 (sampleRate, TableStorage<Table1D_cubic>::owning (curveSegments))
{
}

Model_qv2_b3::Model_qv2_b3 (double sampleRate, const Model_qv2_b3& tableOwner)
    : Model_qv2_b3 (sampleRate, TableStorage<Table1D_cubic>::viewing (tableOwner.curve))
{
}

Model_qv2_b3::Model_qv2_b3 (double sampleRate, TableStorage<Table1D_cubic> storage)
    : DkStage (sampleRate,
               {
                   sampleRate,
                   2200.0,   // R1
                   10000.0,  // R2
                   1e-5,     // C3
                   1.5e-8,   // C4
                   4700.0,   // R5
                   1e-6,     // C6
                   4.7e-11,  // C7
                   3300.0,   // R8
                   100000.0, // R9
                   2e-11,    // C10
                   1300.0,   // R11
                   1.5e-9,   // C12
                   38000.0,  // R13
                   1.5e-8,   // C14
                   2.2e-7,   // C15
                   2700.0,   // R16
                   4.7e-8,   // C17
                   85000.0,  // R18
               }),
      curve (std::move (storage))
{
}

Model_qv2_b3::Diode Model_qv2_b3::makeDiode() noexcept
{
    Diode diode;
    diode.Is1 = 2.52e-9;
    diode.a1 = 22.24627786401918;   // 1 / 44.95134 mV
    diode.Is2 = 2.52e-9;
    diode.a2 = -20.591664411879414; // -1 / 48.56334 mV: the reverse junction conducts for v < 0
    return diode;
}

void Model_qv2_b3::renderNonlinearityForAllStates()
{
    curveTable.source = [this] (int state, Eigen::VectorXd& values) { fillNonlinearityCurve (state, values); };
    curveTable.render();
}

void Model_qv2_b3::fillNonlinearityCurve (int /*state*/, Eigen::VectorXd& values)
{
    // K must be that of the rate the curve is filled for.
    computeMatrices();

    auto& record = pending;
    auto& iteration = pendingIteration;
    record.i[0] = 0.0;
    iteration.portVoltage = 0.0;

    const int n = curveTable.n;
    const double step = curveSpan / n;
    // The port's own impedance: the voltage a unit diode current produces across it.
    const double K = record.K (0, 0);

    // Each point starts from the previous point's solution (the first from 0 V, 0 A and the
    // derivative the previous fill ended with): neighbouring predictions have nearby solutions.
    for (int j = -1; j <= n + 1; ++j)
    {
        const double x = curveOrigin + j * step;
        record.p[0] = x;

        // Port equation r(v) = K I(-v) - v + x = 0; dr/dv = K d - 1 with d = dI(-v)/dv.
        double v = iteration.portVoltage;
        const double residual = K * record.i[0] - v + x;
        double residualNorm = std::abs (residual);
        double newtonStep = residual / (K * iteration.portCurrentDerivative - 1.0);
        double damping = 1.0;

        for (int pass = 0; pass < maxPassesPerPoint; ++pass)
        {
            const double trial = v - damping * newtonStep;
            iteration.portVoltage = trial;
            iteration.diode.evaluate (-trial);
            const double current = iteration.diode.current;
            const double slope = iteration.diode.slope;
            iteration.portCurrentDerivative = -slope;
            record.i[0] = current;
            const double trialResidual = K * current - trial + x;

            // A step that makes the residual grow is halved and retried from the same point.
            if (damping > minimumDamping && std::abs (trialResidual) > residualNorm)
            {
                damping *= 0.5;
                continue;
            }
            if (std::abs (trialResidual) < iteration.tolerance)
                break;

            newtonStep = trialResidual / (-1.0 - K * slope);
            v = trial;
            damping = 1.0;
            residualNorm = std::abs (trialResidual);
        }

        values[j + 1] = record.i[0];

        // Only a non-finite K (from an unusable rate) makes the iterate non-finite. Carried on,
        // it would poison every later point and, through the derivative, every later fill even
        // at a good rate; restart from the consistent 0 V, 0 A instead.
        if (! std::isfinite (iteration.portVoltage) || ! std::isfinite (record.i[0])
            || ! std::isfinite (iteration.portCurrentDerivative))
        {
            iteration.portVoltage = 0.0;
            iteration.portCurrentDerivative = 0.0;
            record.i[0] = 0.0;
        }
    }
}
