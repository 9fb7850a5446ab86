#include "Model_qv2_b1.h"

#include <utility>

Model_qv2_b1::Model_qv2_b1 (double sampleRate)
    : Model_qv2_b1 (sampleRate, TableStorage<PortTables>::owning())
{
}

Model_qv2_b1::Model_qv2_b1 (double sampleRate, const Model_qv2_b1& tableOwner)
    : Model_qv2_b1 (sampleRate, TableStorage<PortTables>::viewing (tableOwner.tables))
{
}

Model_qv2_b1::Model_qv2_b1 (double sampleRate, TableStorage<PortTables> storage)
    : DkStage (sampleRate,
               {
                   sampleRate,
                   1000.0,   // R1: op-amp 2's output to the stage output
                   1.05e-10, // C2: across R3
                   220000.0, // R3: feedback to the inverting input
                   1e6,      // R4: input to ground
                   100000.0, // R5: bias of the non-inverting input
                   1.5e-8,   // C6: input coupling
                   2.7e-8,   // C7: inverting input to the ground-leg network
                   37000.0,  // R8
                   2700.0,   // R9
                   1e-8,     // C10
                   1e-6,     // R11: lead of the 2.485 V reference
                   1e-6,     // R12: lead of the -1.69 V reference
               }),
      tables (std::move (storage))
{
    for (int k = 1; k < Nu; ++k)
        solver.u[k] = pending.u[k];
}

void Model_qv2_b1::renderNonlinearityForState()
{
    // Only one render of the stage's tables at a time; one already under way owns them.
    if (renderFlag.exchange (true))
        return;

    // Released however the render ends (an allocation failure inside the table included), so a
    // failed render cannot block every later one.
    struct FlagRelease
    {
        std::atomic<bool>& flag;
        ~FlagRelease() { flag.exchange (false); }
    } release { renderFlag };

    // The solver sees the port matrix of this set-up.
    solver.copyMatricesFrom (pending);

    const auto source = [this] (Eigen::MatrixXd& grid1, Eigen::MatrixXd& grid2) { fillNonlinearityGrid (grid1, grid2); };
    bicubicTable.source = source;
    bicubicTable.render();
    bilinearTable.source = source;
    bilinearTable.render();
}

void Model_qv2_b1::fillNonlinearityGrid (Eigen::MatrixXd& grid1, Eigen::MatrixXd& grid2)
{
    const int n = bicubicTable.n;
    const int m = bicubicTable.m;
    // The tables always hand over grids of this shape; anything else is made to fit rather
    // than written past.
    grid1.resize (n + 3, m + 3);
    grid2.resize (n + 3, m + 3);

    // From the top row down; odd rows (i = -1 included) rising in j, even rows falling, so that
    // every solve starts next to the previous one and the render ends at (i, j) = (-1, m + 1).
    for (int i = n + 1; i >= -1; --i)
    {
        const double driveA = i * (1.0 / n) * gridSpan + gridOriginA;
        const bool rising = (i % 2) != 0;

        for (int step = 0; step <= m + 2; ++step)
        {
            const int j = rising ? step - 1 : m + 1 - step;
            solver.p[0] = driveA;
            solver.p[1] = j * (1.0 / m) * gridSpan + gridOriginB;

            // A solve that turns non-finite returns at its last finite iterate, so the currents
            // stored here and the start of the next point stay finite.
            solver.solve();

            grid1 (i + 1, j + 1) = solver.i[0];
            grid2 (i + 1, j + 1) = solver.i[1];
        }
    }
}
