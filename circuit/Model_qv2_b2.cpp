#include "Model_qv2_b2.h"

#include "DiagnosticLog.h"
#include "PotTaper.h"

#include <cmath>
#include <thread>
#include <utility>

namespace
{
template <class Record>
bool matricesAreFinite (const Record& r) noexcept
{
    return r.A.allFinite() && r.B.allFinite() && r.C.allFinite() && r.D.allFinite() && r.E.allFinite()
           && r.F.allFinite() && r.G.allFinite() && r.H.allFinite() && r.K.allFinite();
}
} // namespace

Model_qv2_b2::Model_qv2_b2 (double sampleRate)
    : Model_qv2_b2 (sampleRate, TableStorage<PortTables>::owning())
{
}

Model_qv2_b2::Model_qv2_b2 (double sampleRate, const Model_qv2_b2& tableOwner)
    : Model_qv2_b2 (sampleRate, TableStorage<PortTables>::viewing (tableOwner.tables))
{
}

Model_qv2_b2::Model_qv2_b2 (double sampleRate, TableStorage<PortTables> storage)
    : DkStage (sampleRate,
               {
                   sampleRate,
                   10000.0,  // R1
                   10000.0,  // R2
                   4.7e-8,   // C3
                   3.3e-8,   // C4
                   100000.0, // R5
                   4.7e-11,  // C6
                   1000.0,   // R7
                   1.0,      // gainResistance, until the first setPotPositions
                   1000.0,   // R9
                   1e-5,     // C10
                   1000.0,   // R11
                   1e-6,     // R12
                   1e-6,     // R13
               }),
      tables (std::move (storage))
{
    for (int k = 1; k < Nu; ++k)
        solver.u[k] = constantInputs[(std::size_t) k - 1];

    const double cosine = std::cos (rotationAngle);
    const double sineOfMinus = std::sin (-rotationAngle);
    rotationMatrix << cosine, -sineOfMinus,
                      sineOfMinus, cosine;
}

void Model_qv2_b2::setPotPositions (int position)
{
    const double travel = position * potStep;
    const double t = gainTaper (travel);
    componentValues[gainResistance] = t * gainTrack + 1.0;
}

// Whether a render request may find a rendered set still waiting for its hand-over: the engine
// lets a gain rebuild start only after the last configuration and gain commits were applied,
// and a configuration rebuild only after the gain commit was, so in live use it does not. It
// does when a commit was dropped before it was applied (the flush ahead of a re-initialisation)
// and whenever two rebuilds are made with no hand-over between them. Ignoring the request would
// later hand over the earlier tables beside newer matrices, or keep the earlier gain or rate
// for good. Instead the waiting set is withdrawn (it never became active) and the tables are
// rendered afresh from the latest set-up, which holds the changes of both rebuilds, since
// `fs` and `componentValues` only accumulate. The tables are rendered from, and handed over
// with, the solver's own copy of the matrices, so a computeMatrices while a set waits changes
// nothing the hand-over makes active.
void Model_qv2_b2::claimRenderTarget() noexcept
{
    for (;;)
    {
        std::uint8_t state = renderFlag.load (std::memory_order_acquire);
        if (state == 0)
            return;
        if (state == renderWaiting)
        {
            // Fails when the audio thread claims the set first; the loop then waits for it.
            if (renderFlag.compare_exchange_weak (state, 0, std::memory_order_acq_rel, std::memory_order_acquire))
                return;
            continue;
        }
        // A hand-over is switching to the waiting set: a few flips and small copies, which
        // never wait for this thread. Once it is done, the other halves are free.
        std::this_thread::yield();
    }
}

void Model_qv2_b2::renderNonlinearityForState()
{
    claimRenderTarget();
    solver.copyMatricesFrom (pending);

    const auto fill = [this] (Eigen::MatrixXd& grid1, Eigen::MatrixXd& grid2) { fillNonlinearityGrid (grid1, grid2); };
    bilinearTable.source = fill;
    bilinearTable.render();
    bicubicTable.source = fill;
    bicubicTable.render();

    // Published only now, so that no hand-over switches to a half while it is being written.
    renderFlag.exchange (renderWaiting, std::memory_order_release);
}

void Model_qv2_b2::fillNonlinearityGrid (Eigen::MatrixXd& grid1, Eigen::MatrixXd& grid2)
{
    const int n = bilinearTable.n;
    const int m = bilinearTable.m;
    const double co = std::cos (rotationAngle);
    const double si = std::sin (rotationAngle);

    for (int i = -1; i <= n + 1; ++i)
    {
        const double u = i * (1.0 / n) * gridSide + gridOriginU;
        // Serpentine: odd rows (i = -1 among them) run upward, even rows downward, so each
        // point's warm start is its neighbour's solution.
        const bool upward = (i % 2) != 0;

        for (int k = 0; k <= m + 2; ++k)
        {
            const int j = upward ? k - 1 : m + 1 - k;
            const double v = j * (1.0 / m) * gridSide + gridOriginV;

            solver.p[0] = u * co - v * si;
            solver.p[1] = u * si + v * co;
            solver.solve();

            grid1 (i + 1, j + 1) = solver.i[0];
            grid2 (i + 1, j + 1) = solver.i[1];
        }
    }
}

void Model_qv2_b2::applyPending() noexcept
{
    if ((renderFlag.load (std::memory_order_relaxed) & renderWaiting) == 0)
        return;

    // Claiming the set keeps the worker from withdrawing it while the halves switch.
    std::uint8_t expected = renderWaiting;
    if (! renderFlag.compare_exchange_strong (expected, handOverUnderWay, std::memory_order_acquire,
                                              std::memory_order_relaxed))
        return;

    // A set-up that produced non-finite matrices keeps the stage on its last good matrices and
    // the tables that belong to them.
    if (matricesAreFinite (solver))
    {
        bilinearTable.flipHalves();
        bicubicTable.flipHalves();
        active.copyMatricesFrom (solver);
        // Trapezoidal history currents scale with the rate.
        active.x *= fsRatio;
        fsRatio = 1.0;
    }
    else if (! (std::isfinite (fsRatio) && fsRatio > 0.0))
    {
        fsRatio = 1.0; // no rate to rescale from
    }
    // Otherwise fsRatio stays: the states remain at the rate of the matrices in force, and the
    // set-up that next becomes active rescales them from there.

    renderFlag.exchange (0, std::memory_order_release);
    DiagnosticLog::post ("Nonlinearity applyed (b2)\n");
}

void Model_qv2_b2::copyActiveFrom (const Model_qv2_b2& other) noexcept
{
    fs = other.fs;
    active.copyMatricesFrom (other.active);
}
