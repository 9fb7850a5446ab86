#include "Table1D_cubic.h"

Table1D_cubic::Table1D_cubic (int segments)
    : n (segments),
      activeCoefficients (Eigen::MatrixXd::Zero (segments, 4)),
      pendingCoefficients (Eigen::MatrixXd::Zero (segments, 4)),
      pendingLines (Eigen::MatrixXd::Zero (1, 4))
{
}

void Table1D_cubic::render()
{
    Eigen::VectorXd y = Eigen::VectorXd::Zero (n + 3);

    for (int s = 0; s < nStates; ++s)
    {
        source (s, y);

        for (int k = 0; k < n; ++k)
        {
            const double p0 = y[k];
            const double p1 = y[k + 1];
            const double p2 = y[k + 2];
            const double p3 = y[k + 3];
            const Eigen::Index row = static_cast<Eigen::Index> (s) * n + k;

            // Catmull-Rom through p1 (f = 0) and p2 (f = 1), tangents from the neighbours.
            pendingCoefficients (row, 0) = 0.5 * (p2 - p0);
            pendingCoefficients (row, 1) = p0 - 2.5 * p1 + 2.0 * p2 - 0.5 * p3;
            pendingCoefficients (row, 2) = 1.5 * (p1 - p2) + 0.5 * (p3 - p0);
            pendingCoefficients (row, 3) = p1;
        }

        // The margin intervals' slopes per unit of t (grid spacing 1/n), each line meeting the
        // cubic part at t = 0 or t = 1.
        const double lowSlope = n * (y[1] - y[0]);
        const double highSlope = n * (y[n + 2] - y[n + 1]);
        pendingLines (s, 0) = lowSlope;
        pendingLines (s, 1) = y[0] + lowSlope / n;
        pendingLines (s, 2) = highSlope;
        pendingLines (s, 3) = y[n + 1] - highSlope;
    }
}
