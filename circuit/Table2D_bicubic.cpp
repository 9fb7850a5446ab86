/*
 * Turns samples of the source into polynomial coefficients, one storage column per grid cell. The
 * constructor zeroes both halves, so lookups give 0 until a rendered half is flipped in. render
 * leaves activeOffset alone, so a second render before a flip overwrites the same half.
 */
#include "Table2D_bicubic.h"

#include <Eigen/Core>

Table2D_bicubic::Table2D_bicubic (int cellsA, int cellsB)
    : n (cellsA),
      m (cellsB),
      coefficients (Eigen::MatrixXd::Zero (coefficientsPerCell, 2 * static_cast<Eigen::Index> (cellsA) * cellsB))
{
}

void Table2D_bicubic::render()
{
    const int base = (activeOffset == 0) ? n * m : 0;

    Eigen::MatrixXd grid0 = Eigen::MatrixXd::Zero (n + 3, m + 3);
    Eigen::MatrixXd grid1 = Eigen::MatrixXd::Zero (n + 3, m + 3);
    source (grid0, grid1);

    // Catmull-Rom basis: row p gives the weights of the four samples in the fi^p term.
    Eigen::Matrix4d basis;
    basis << 0.0, 1.0, 0.0, 0.0,
             -0.5, 0.0, 0.5, 0.0,
             1.0, -2.5, 2.0, -0.5,
             -0.5, 1.5, -1.5, 0.5;
    const Eigen::Matrix4d basisT = basis.transpose();

    const Eigen::MatrixXd* grids[2] = { &grid0, &grid1 };

    for (int i = 0; i < n; ++i)
    {
        for (int j = 0; j < m; ++j)
        {
            // With n = 2 and m = 3 the second half starts at column 6, so cell (1, 2) goes to 6 +
            // 3 + 2 = 11.
            auto column = coefficients.col (base + i * m + j);

            for (int o = 0; o < 2; ++o)
            {
                // cell(p, q) multiplies fi^p fj^q.
                const Eigen::Matrix4d cell = basis * grids[o]->block<4, 4> (i, j) * basisT;

                for (int q = 0; q < 4; ++q)
                    for (int p = 0; p < 4; ++p)
                        column[8 * q + 4 * o + p] = cell (p, q);
            }
        }
    }
}
