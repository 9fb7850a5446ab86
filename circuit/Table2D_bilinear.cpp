/*
 * Fits one bilinear function per cell and output through the cell's four corner samples. render
 * fills only the half that lookups do not read, so the result takes effect at the next flipHalves.
 * The margin samples (rows 0 and n + 2, columns 0 and m + 2) are requested but not read.
 */
#include "Table2D_bilinear.h"

Table2D_bilinear::Table2D_bilinear (int cellsA, int cellsB)
    : n (cellsA),
      m (cellsB),
      coefficients (Eigen::MatrixXd::Zero (coefficientsPerCell, 2 * static_cast<Eigen::Index> (cellsA) * cellsB))
{
}

void Table2D_bilinear::render()
{
    const int base = (activeOffset == 0) ? n * m : 0;

    Eigen::MatrixXd grid0 = Eigen::MatrixXd::Zero (n + 3, m + 3);
    Eigen::MatrixXd grid1 = Eigen::MatrixXd::Zero (n + 3, m + 3);
    source (grid0, grid1);

    const Eigen::MatrixXd* grids[2] = { &grid0, &grid1 };

    for (int i = 0; i < n; ++i)
    {
        for (int j = 0; j < m; ++j)
        {
            auto column = coefficients.col (base + i * m + j);

            for (int o = 0; o < 2; ++o)
            {
                // The corners of the bicubic cell (i, j): grid points i+1..i+2, j+1..j+2.
                const Eigen::MatrixXd& g = *grids[o];
                const double a = g (i + 1, j + 1);
                const double b = g (i + 2, j + 1);
                const double c = g (i + 1, j + 2);
                const double d = g (i + 2, j + 2);

                // Corners a = 1, b = 3, c = 4, d = 7 give 1, 2, 3, 1, which add up to d at fi = fj
                // = 1.
                column[4 * o] = a;
                column[4 * o + 1] = b - a;
                column[4 * o + 2] = c - a;
                column[4 * o + 3] = a - b - c + d;
            }
        }
    }
}
