#include "CircuitTypes.h"
#include "DiodeModels.h"
#include "Model_qv2_b1.h"
#include "NonlinearSolver.h"
#include "SolverTraits.h"
#include "Table2D_bicubic.h"
#include "Table2D_bilinear.h"
#include "StageStepping.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace
{
using Stage = Model_qv2_b1;
using InputStageTraits = SolverTraitsN<4, 3, 2, 2, 1, 18, double>;

constexpr double saturationCurrent = 2.52e-9;       // A
constexpr double exponentFactor = 1.0 / 0.04495134; // 1/V
constexpr double upperReference = 2.485;            // V, node 2
constexpr double lowerReference = -1.69;            // V, node 3
constexpr double gridOriginA = -12.3403;            // V
constexpr double gridOriginB = -16.5153;            // V
constexpr double gridSpan = 30.0681;                // V
constexpr int cells = 64;
constexpr int gridPoints = cells + 3;

// What the configuration hand-over does for b1 on channel 0: the rendered halves and the pending
// matrices become active together, the states follow a rate change.
void handOver (Stage& stage)
{
    stage.bicubicTable.flipHalves();
    stage.bilinearTable.flipHalves();
    stage.active.copyMatricesFrom (stage.pending);
    stage.active.x *= stage.fsRatio;
    stage.fsRatio = 1.0;
}

// The stage's own set-up for its rate, then the hand-over.
void setUpAndHandOver (Stage& stage)
{
    stage.computeMatrices();
    stage.renderNonlinearityForState();
    handOver (stage);
}

// A chain whose input stage is set up and active. The later stages are never set up, so they
// stay silent; b1 runs exactly the per-sample step the chain runs in processing.
struct InputStageRig
{
    explicit InputStageRig (double fs) : chain (std::make_unique<TestChain> (fs)) { setUpAndHandOver (chain->b1); }

    Stage& b1() { return chain->b1; }

    double step (double in)
    {
        chain->processSample (in);
        return chain->b1.active.y[0];
    }

    std::unique_ptr<TestChain> chain;
};


struct Response
{
    double gain;
    double phaseDegrees; // in (-180, 180]
};

// Drives a settled sine of `amplitude` through `step` and fits a sin + b cos + offset to the
// output; `observe` sees every sample of the fit window.
Response measureSine (const std::function<double (double)>& step, double fs, double frequency, double amplitude,
                      const std::function<void()>& observe = [] {})
{
    const double w = 2.0 * std::numbers::pi * frequency / fs;
    const long settle = std::lround (0.4 * fs);
    const long fit = std::lround (0.1 * fs);
    for (long n = 0; n < settle; ++n)
        step (amplitude * std::sin (w * (double) n));

    Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
    Eigen::Vector3d projection = Eigen::Vector3d::Zero();
    for (long n = settle; n < settle + fit; ++n)
    {
        const Eigen::Vector3d basis (std::sin (w * (double) n), std::cos (w * (double) n), 1.0);
        projection += step (amplitude * basis[0]) * basis;
        normal += basis * basis.transpose();
        observe();
    }
    const Eigen::Vector3d ab = normal.ldlt().solve (projection);
    const std::complex<double> gain (ab[0], ab[1]);
    return { std::abs (gain) / amplitude, std::arg (gain) * 180.0 / std::numbers::pi };
}

// Every rate the engine runs the circuit at: 2 to 8 times 44100 or 48000.
std::vector<double> internalRates()
{
    std::vector<double> rates;
    for (double base : { 44100.0, 48000.0 })
        for (int ratio = 2; ratio <= 8; ++ratio)
            rates.push_back (base * ratio);
    return rates;
}

// The port drive at grid index (r, c), computed the way the grid walk does.
double driveA (int r) { return (r - 1) * (1.0 / cells) * gridSpan + gridOriginA; }
double driveB (int c) { return (c - 1) * (1.0 / cells) * gridSpan + gridOriginB; }

// A junction that counts its evaluations: one per Newton pass.
struct CountingDiode : DiodeTS
{
    long evaluations = 0;
    void evaluate (double v) noexcept
    {
        ++evaluations;
        DiodeTS::evaluate (v);
    }
};

// An independent walk over the grid: the first input's index from the top row down, each row
// in serpentine order (odd index rising, even falling), one solve per point from where the
// previous one ended. Port 1's junction sees the negated port voltage, port 2's the voltage itself.
// `serpentine` false walks every row rising instead, for comparison.
struct GridWalk
{
    using Solver = NonlinearSolver<InputStageTraits, -1, +1, CountingDiode, CountingDiode>;

    GridWalk (const Stage& stage, std::uint32_t passesPerPoint = 70, bool serpentineRows = true)
        : solver (std::make_unique<Solver>()), serpentine (serpentineRows)
    {
        solver->K = stage.pending.K;
        solver->maxIterations = passesPerPoint;
    }

    // The two current grids of one render; `passes` counts its Newton passes.
    std::array<Eigen::MatrixXd, 2> walk (long& passes)
    {
        std::array<Eigen::MatrixXd, 2> grids { Eigen::MatrixXd::Zero (gridPoints, gridPoints),
                                               Eigen::MatrixXd::Zero (gridPoints, gridPoints) };
        const long before = solver->diode1.evaluations;
        for (int i = cells + 1; i >= -1; --i)
        {
            const bool rising = ! serpentine || (i % 2) != 0;
            for (int k = 0; k < gridPoints; ++k)
            {
                const int j = rising ? k - 1 : cells + 1 - k;
                solver->p = Eigen::Vector2d (i * (1.0 / cells) * gridSpan + gridOriginA,
                                             j * (1.0 / cells) * gridSpan + gridOriginB);
                solver->solve();
                grids[0] (i + 1, j + 1) = solver->i[0];
                grids[1] (i + 1, j + 1) = solver->i[1];
            }
        }
        passes = solver->diode1.evaluations - before;
        return grids;
    }

    std::array<Eigen::MatrixXd, 2> walk()
    {
        long passes = 0;
        return walk (passes);
    }

    std::unique_ptr<Solver> solver;
    bool serpentine;
};

// Grid points at which two renders stored different bits.
long differingPoints (const std::array<Eigen::MatrixXd, 2>& a, const std::array<Eigen::MatrixXd, 2>& b)
{
    return (long) ((a[0].array() != b[0].array()) || (a[1].array() != b[1].array())).count();
}

// The coefficients a table of each kind makes of the given grids, in the half a table that was
// never flipped writes.
template <class Table>
Eigen::MatrixXd tableOf (const std::array<Eigen::MatrixXd, 2>& grids)
{
    Table table (cells, cells);
    table.source = [&grids] (Eigen::MatrixXd& g0, Eigen::MatrixXd& g1) {
        g0 = grids[0];
        g1 = grids[1];
    };
    table.render();
    return table.coefficients.rightCols (cells * cells);
}

// The junction voltage at which the limited-exponential diode carries `current`, or NaN where
// it carries exactly -Is over a whole range (reverse beyond -10 / a).
double junctionVoltageFor (double current)
{
    if (current == -saturationCurrent)
        return std::numeric_limits<double>::quiet_NaN();
    const double e = current / saturationCurrent + 1.0;
    const double expOf40 = std::exp (40.0);
    return (e <= expOf40 ? std::log (e) : e / expOf40 + 39.0) / exponentFactor;
}
} // namespace

//==============================================================================
// Circuit

TEST (InputStage, ConstructorSetsComponentsPairsAndConstants)
{
    const auto stage = std::make_unique<Stage> (176400.0);
    const std::array<double, 13> expected { 176400.0, 1000.0, 1.05e-10, 220000.0, 1e6, 100000.0, 1.5e-8,
                                            2.7e-8,   37000.0, 2700.0, 1e-8,     1e-6,     1e-6 };
    EXPECT_EQ (stage->componentValues, expected);

    const std::array<std::pair<int, int>, 7> pairs { { { 6, 4 }, { 7, 1 }, { 8, 6 }, { 9, 8 }, { 11, 4 }, { 12, 4 }, { 4, 0 } } };
    for (std::size_t k = 0; k < pairs.size(); ++k)
        EXPECT_EQ (std::pair (stage->nodePairs[k].first, stage->nodePairs[k].second), pairs[k]) << "pair " << k;

    // The two reference voltages, in every record; the audio input starts at 0.
    for (const auto* u : { &stage->active.u, &stage->pending.u, &stage->solver.u })
        EXPECT_EQ (*u, Eigen::Vector3d (0.0, upperReference, -lowerReference));

    EXPECT_EQ (stage->solver.maxIterations, 70u);
    EXPECT_EQ (stage->solver.tolerance, 4e-5);
    EXPECT_TRUE (stage->solver.portVoltage.isZero (0.0));
    EXPECT_TRUE (stage->solver.K.isZero (0.0));

    for (const DiodeTS* diode : std::initializer_list<const DiodeTS*> { &stage->solver.diode1, &stage->solver.diode2 })
    {
        EXPECT_EQ (diode->Is, saturationCurrent);
        EXPECT_EQ (diode->a, exponentFactor);
        EXPECT_EQ (diode->b, 0.0);
        EXPECT_EQ (diode->c, 0.0);
    }

    EXPECT_FALSE (stage->renderFlag.load());
    EXPECT_EQ (stage->fsRatio, 1.0);
    EXPECT_TRUE (stage->bicubicTable.coefficients.isZero (0.0));
    EXPECT_TRUE (stage->bilinearTable.coefficients.isZero (0.0));
    EXPECT_EQ (stage->bicubicTable.activeOffset, 0);
    EXPECT_EQ (stage->bilinearTable.activeOffset, 0);
}

// The node matrix, written out from the circuit: g = 1/R, c = 2 fs C.
TEST (InputStage, NodeMatrixMatchesTheCircuitEntryByEntry)
{
    const double fs = 176400.0;
    auto stage = std::make_unique<Stage> (fs);
    stage->computeMatrices();

    const double g1 = 1 / 1000.0, g3 = 1 / 220000.0, g4 = 1 / 1e6, g5 = 1 / 100000.0, g8 = 1 / 37000.0,
                 g9 = 1 / 2700.0, g11 = 1 / 1e-6, g12 = 1 / 1e-6;
    const double c2 = 2 * fs * 1.05e-10, c6 = 2 * fs * 1.5e-8, c7 = 2 * fs * 2.7e-8, c10 = 2 * fs * 1e-8;

    Eigen::Matrix<double, 18, 18> expected = Eigen::Matrix<double, 18, 18>::Zero();
    auto set = [&expected] (int r, int c, double value) { expected (r, c) = value; };
    set (0, 0, g4 + g5 + g8), set (0, 1, -g4), set (0, 7, -g5), set (0, 9, -g8), set (0, 13, -1), set (0, 14, -1),
        set (0, 15, +1);
    set (1, 0, -g4), set (1, 1, g4 + c6), set (1, 7, -c6), set (1, 13, +1);
    set (2, 2, g11), set (2, 11, -g11), set (2, 14, +1);
    set (3, 3, g12), set (3, 12, -g12), set (3, 15, -1);
    set (4, 4, g1 + g3 + c2), set (4, 5, -g1), set (4, 6, -c2 - g3);
    set (5, 4, -g1), set (5, 5, g1), set (5, 17, +1);
    set (6, 4, -c2 - g3), set (6, 6, g3 + c7 + c2), set (6, 8, -c7);
    set (7, 0, -g5), set (7, 1, -c6), set (7, 7, g5 + c6);
    set (8, 6, -c7), set (8, 8, g9 + c10 + c7), set (8, 9, -c10), set (8, 10, -g9);
    set (9, 0, -g8), set (9, 8, -c10), set (9, 9, g8 + c10);
    set (10, 8, -g9), set (10, 10, g9), set (10, 16, +1);
    set (11, 2, -g11), set (11, 11, g11);
    set (12, 3, -g12), set (12, 12, g12);
    set (13, 0, -1), set (13, 1, +1);
    set (14, 0, -1), set (14, 2, +1);
    set (15, 0, +1), set (15, 3, -1);
    set (16, 9, -1e8), set (16, 10, 100000001.0);
    set (17, 5, +1), set (17, 6, +1e8), set (17, 7, -1e8);

    for (int r = 0; r < 18; ++r)
        for (int c = 0; c < 18; ++c)
            EXPECT_NEAR (stage->nodeMatrix (r, c), expected (r, c), 1e-15 * std::abs (expected (r, c)))
                << "(" << r << ", " << c << ")";

    Eigen::Matrix<double, 18, 4> stateIncidence = Eigen::Matrix<double, 18, 4>::Zero();
    stateIncidence (6, 0) = 1, stateIncidence (4, 0) = -1, stateIncidence (7, 1) = 1, stateIncidence (1, 1) = -1;
    stateIncidence (8, 2) = 1, stateIncidence (6, 2) = -1, stateIncidence (9, 3) = 1, stateIncidence (8, 3) = -1;
    EXPECT_EQ (stage->stateIncidence, stateIncidence);

    Eigen::Matrix<double, 18, 3> inputIncidence = Eigen::Matrix<double, 18, 3>::Zero();
    inputIncidence (13, 0) = inputIncidence (14, 1) = inputIncidence (15, 2) = 1;
    EXPECT_EQ (stage->inputIncidence, inputIncidence);

    Eigen::Matrix<double, 18, 2> portIncidence = Eigen::Matrix<double, 18, 2>::Zero();
    portIncidence (11, 0) = 1, portIncidence (4, 0) = -1, portIncidence (4, 1) = 1, portIncidence (12, 1) = -1;
    EXPECT_EQ (stage->portIncidence, portIncidence);

    const Eigen::Vector4d companion (4 * fs * 1.05e-10, 4 * fs * 1.5e-8, 4 * fs * 2.7e-8, 4 * fs * 1e-8);
    EXPECT_EQ (stage->companionGain, Eigen::Matrix4d (companion.asDiagonal()));
    EXPECT_EQ (stage->minusIdentity, Eigen::Matrix4d (-Eigen::Matrix4d::Identity()));
}

// No input, no history currents: the sources hold nodes 2 and 3 at the references, the 1e-6 ohm
// leads carry only the reverse leakage of the diodes, and the output sits at ground.
TEST (InputStage, ReferencesHoldTheirNodesAtRest)
{
    auto stage = std::make_unique<Stage> (176400.0);
    stage->computeMatrices();

    const Eigen::Vector3d u (0.0, upperReference, -lowerReference);
    const Eigen::Vector2d leakage (-saturationCurrent, -saturationCurrent);
    const Eigen::Matrix<double, 18, 1> v = stage->inputToNode * u + stage->portToNode * leakage;

    EXPECT_NEAR (v[2], upperReference, 1e-12);
    EXPECT_NEAR (v[3], lowerReference, 1e-12);
    EXPECT_NEAR (v[11], upperReference, 1e-12);
    EXPECT_NEAR (v[12], lowerReference, 1e-12);
    EXPECT_NEAR (v[4], 0.0, 1e-12);

    // The ports' linear drive at rest: the middle of the tabulated square.
    const Eigen::Vector2d rest = stage->pending.E * u;
    EXPECT_NEAR (rest[0], upperReference, 1e-12);
    EXPECT_NEAR (rest[1], lowerReference, 1e-12);
}

// The state-space model alone: y = V(4), with the diodes open.
TEST (InputStage, WithPortsOpenPassesOneKilohertzWithGainSixtyAtEveryRate)
{
    for (double fs : internalRates())
    {
        auto stage = std::make_unique<Stage> (fs);
        setUpAndHandOver (*stage);
        const auto r = measureSine ([&stage] (double in) { return stepWithPortsOpen (*stage, in); }, fs, 1000.0, 1.0);
        EXPECT_NEAR (r.gain, 60.0, 0.05) << fs << " Hz";
        EXPECT_NEAR (20.0 * std::log10 (r.gain), 35.57, 0.01) << fs << " Hz";
        EXPECT_LT (std::abs (r.phaseDegrees), 2.0) << fs << " Hz";
    }
}

TEST (InputStage, WithPortsOpenPeaksNearNineHundredSeventyHertzAndBlocksDc)
{
    const double fs = 4 * 44100.0;
    auto stage = std::make_unique<Stage> (fs);
    setUpAndHandOver (*stage);
    const auto step = [&stage] (double in) { return stepWithPortsOpen (*stage, in); };

    double peakGain = 0.0, peakFrequency = 0.0;
    for (double frequency = 900.0; frequency <= 1050.0; frequency += 5.0)
    {
        stage->active.x.setZero();
        const double gain = measureSine (step, fs, frequency, 1.0).gain;
        if (gain > peakGain)
            peakGain = gain, peakFrequency = frequency;
    }
    EXPECT_NEAR (peakFrequency, 970.0, 10.0);
    EXPECT_NEAR (peakGain, 60.3, 0.05);

    // C6 is in series with the input: a held step dies away.
    stage->active.x.setZero();
    double y = 0.0;
    for (long n = 0, end = std::lround (0.5 * fs); n < end; ++n)
        y = step (1.0);
    EXPECT_NEAR (y, 0.0, 1e-6); // the rounding of the node-matrix inverse
}

// With its tables, the stage at rest sits in the middle of the square where both diodes are
// reverse biased by more than 10 / a: the port currents are the leakage exactly, and a millivolt
// passes as through the linear model.
TEST (InputStage, FullStageIsLinearForAMillivolt)
{
    for (double fs : { 2 * 44100.0, 8 * 48000.0 })
    {
        InputStageRig rig (fs);
        auto& r = rig.b1().active;
        double largestDriveOffset = 0.0;
        bool leakageOnly = true;
        const auto response = measureSine ([&rig] (double in) { return rig.step (in); }, fs, 1000.0, 1e-3, [&] {
            largestDriveOffset = std::max ({ largestDriveOffset, std::abs (r.p[0] - upperReference),
                                             std::abs (r.p[1] - lowerReference) });
            leakageOnly = leakageOnly && r.i[0] == -saturationCurrent && r.i[1] == -saturationCurrent;
        });

        EXPECT_NEAR (response.gain, 60.0, 0.05) << fs << " Hz";
        EXPECT_LT (std::abs (response.phaseDegrees), 2.0) << fs << " Hz";
        EXPECT_LT (largestDriveOffset, 0.07) << fs << " Hz";
        EXPECT_TRUE (leakageOnly) << fs << " Hz";
    }
}

// Driven hard, the output node is held about one and a half diode drops (the op-amp forces
// large currents through them) above the 2.485 V reference and below the -1.69 V one.
TEST (InputStage, DiodesClampTheOutputAgainstTheTwoReferences)
{
    const double fs = 4 * 44100.0;
    for (double amplitude : { 0.1, 1.0, 10.0 })
    {
        InputStageRig rig (fs);
        double highest = -1e300, lowest = 1e300;
        measureSine ([&rig] (double in) { return rig.step (in); }, fs, 1000.0, amplitude, [&] {
            highest = std::max (highest, rig.b1().active.y[0]);
            lowest = std::min (lowest, rig.b1().active.y[0]);
        });

        EXPECT_GT (highest - upperReference, 1.0) << amplitude << " V";
        EXPECT_LT (highest - upperReference, 2.6) << amplitude << " V";
        EXPECT_GT (lowerReference - lowest, 1.0) << amplitude << " V";
        EXPECT_LT (lowerReference - lowest, 2.6) << amplitude << " V";
        // The same drop on both sides: the clip is offset by the references' asymmetry.
        EXPECT_NEAR (highest + lowest, upperReference + lowerReference, 0.15) << amplitude << " V";
    }
}

// Any finite input, up to the largest a float sample can carry, leaves every value of the stage
// finite; after a hard overdrive the stage returns to rest.
TEST (InputStage, LargeInputsKeepEveryValueFinite)
{
    const double fs = 4 * 44100.0;
    struct Drive
    {
        const char* name;
        double amplitude;
        double frequency;
        bool square;
    };
    const Drive drives[] = {
        { "full-scale square, 100 Hz", 1.0, 100.0, true },  { "full-scale square, 5 kHz", 1.0, 5000.0, true },
        { "input level 10, square", 10.0, 1000.0, true },   { "input level 10, sine", 10.0, 5000.0, false },
        { "1e6 square", 1e6, 300.0, true },                 { "largest float, square", 3.4028234663852886e38, 1000.0, true },
    };

    for (const auto& drive : drives)
    {
        InputStageRig rig (fs);
        auto& r = rig.b1().active;
        const double w = 2.0 * std::numbers::pi * drive.frequency / fs;
        bool finite = true;
        for (long n = 0, end = std::lround (0.05 * fs); n < end && finite; ++n)
        {
            const double s = std::sin (w * (double) n);
            rig.step (drive.amplitude * (drive.square ? (s >= 0.0 ? 1.0 : -1.0) : s));
            finite = r.x.allFinite() && r.p.allFinite() && r.i.allFinite() && r.y.allFinite();
        }
        EXPECT_TRUE (finite) << drive.name;

        if (drive.amplitude <= 10.0)
        {
            for (long n = 0, end = std::lround (0.5 * fs); n < end; ++n)
                rig.step (0.0);
            EXPECT_NEAR (r.y[0], 0.0, 1e-6) << drive.name;
            EXPECT_NEAR (r.p[0], upperReference, 1e-6) << drive.name;
            EXPECT_NEAR (r.p[1], lowerReference, 1e-6) << drive.name;
        }
    }
}

TEST (InputStage, TwoSetUpsAtOneRateGiveIdenticalMatrices)
{
    auto stage = std::make_unique<Stage> (3 * 48000.0);
    stage->computeMatrices();
    const auto first = stage->pending;
    stage->renderNonlinearityForState();
    stage->computeMatrices();
    const auto& second = stage->pending;

    EXPECT_TRUE (first.A == second.A && first.B == second.B && first.C == second.C && first.D == second.D
                 && first.E == second.E && first.F == second.F && first.G == second.G && first.H == second.H
                 && first.K == second.K);
}

//==============================================================================
// Tables

// Every stored pair of currents solves the port equations v = p + K i at the grid point's own
// drive, with diode 1 at -v[0] and diode 2 at +v[1], to within the solver's tolerance.
TEST (InputStage, GridPointsSolveTheDiodeEquationsAtTheirDrives)
{
    auto stage = std::make_unique<Stage> (176400.0);
    stage->computeMatrices();
    stage->renderNonlinearityForState(); // the solver now holds this set-up's K
    const Eigen::Matrix2d K = stage->pending.K;

    Eigen::MatrixXd grid1 = Eigen::MatrixXd::Zero (gridPoints, gridPoints);
    Eigen::MatrixXd grid2 = Eigen::MatrixXd::Zero (gridPoints, gridPoints);
    stage->fillNonlinearityGrid (grid1, grid2);

    const double reverseLimit = -10.0 / exponentFactor; // V; below it the leakage is exactly -Is
    const double slack = 4e-5 + 1e-9;
    int conducting[2] = { 0, 0 };
    for (int r = 0; r < gridPoints; ++r)
    {
        for (int c = 0; c < gridPoints; ++c)
        {
            const Eigen::Vector2d i (grid1 (r, c), grid2 (r, c));
            const Eigen::Vector2d v = Eigen::Vector2d (driveA (r), driveB (c)) + K * i;
            const double junction[2] = { -v[0], v[1] };
            for (int k = 0; k < 2; ++k)
            {
                const double w = junctionVoltageFor (i[k]);
                if (std::isnan (w))
                {
                    EXPECT_LT (junction[k], reverseLimit + slack) << "port " << k << " at (" << r << ", " << c << ")";
                }
                else
                {
                    EXPECT_NEAR (junction[k], w, slack) << "port " << k << " at (" << r << ", " << c << ")";
                    conducting[k] += w > 0.3 ? 1 : 0;
                }
            }
        }
    }
    // Both diodes conduct over a good part of the square, each on its own side.
    EXPECT_GT (conducting[0], 500);
    EXPECT_GT (conducting[1], 500);
    EXPECT_GT (grid1 (0, 33), 1.0) << "diode 1 conducts at the lowest drive of port 1";
    EXPECT_EQ (grid1 (gridPoints - 1, 33), -saturationCurrent);
    EXPECT_GT (grid2 (33, gridPoints - 1), 1.0) << "diode 2 conducts at the highest drive of port 2";
    EXPECT_EQ (grid2 (33, 0), -saturationCurrent);

    // The walk ends at grid index (0, 66): the solver's port voltages solve that point.
    const Eigen::Vector2d lastDrive (gridOriginA - gridSpan / 64, gridOriginB + 65 * gridSpan / 64);
    EXPECT_NEAR (driveA (0), lastDrive[0], 1e-12);
    EXPECT_NEAR (driveB (gridPoints - 1), lastDrive[1], 1e-12);
    EXPECT_EQ (stage->solver.p, Eigen::Vector2d (driveA (0), driveB (gridPoints - 1)));
    const Eigen::Vector2d end = stage->solver.portVoltage;
    EXPECT_NEAR (-end[0], junctionVoltageFor (grid1 (0, gridPoints - 1)), 1e-3);
    EXPECT_NEAR (end[1], junctionVoltageFor (grid2 (0, gridPoints - 1)), 1e-3);
    // And the first point of every render, (66, 0), lies beyond the opposite corner.
    EXPECT_NEAR (driveA (gridPoints - 1), gridOriginA + 65 * gridSpan / 64, 1e-12);
    EXPECT_NEAR (driveB (0), gridOriginB - gridSpan / 64, 1e-12);
}

// A set-up solves the grid twice, bicubic table first, each walk in serpentine order from where
// the previous one ended, and the next set-up continues from the last point. In the conducting
// part of the square the last bits of a converged solve depend on where it started, so an
// independent walk reproduces the tables bit for bit only if the stage visits the points, and
// starts each render, exactly so. The stage starts here deep in forward conduction, so that the
// first solves of its first render run out of passes and leave a trace of that start.
TEST (InputStage, RendersBicubicThenBilinearInSerpentineOrderEachFromThePreviousEnd)
{
    const Eigen::Vector2d farStart (-20.0, 20.0);
    auto stage = std::make_unique<Stage> (176400.0);
    stage->computeMatrices();
    stage->solver.portVoltage = farStart;

    GridWalk reference (*stage);
    reference.solver->portVoltage = farStart;
    const auto walk1 = reference.walk();
    const auto walk2 = reference.walk();
    const auto walk3 = reference.walk();
    const auto walk4 = reference.walk();

    // The comparison can tell the two renders of a set-up apart, and rows walked one way only.
    GridWalk raster (*stage, 70, false);
    raster.solver->portVoltage = farStart;
    ASSERT_GT (differingPoints (walk1, walk2), 0);
    ASSERT_GT (differingPoints (walk1, raster.walk()), 1000);

    const int half = cells * cells;
    stage->renderNonlinearityForState();
    EXPECT_TRUE (stage->bicubicTable.coefficients.rightCols (half) == tableOf<Table2D_bicubic> (walk1));
    EXPECT_TRUE (stage->bilinearTable.coefficients.rightCols (half) == tableOf<Table2D_bilinear> (walk2));

    handOver (*stage);
    stage->computeMatrices();
    stage->renderNonlinearityForState();
    EXPECT_TRUE (stage->bicubicTable.coefficients.leftCols (half) == tableOf<Table2D_bicubic> (walk3));
    EXPECT_TRUE (stage->bilinearTable.coefficients.leftCols (half) == tableOf<Table2D_bilinear> (walk4));
}

// With the full 70 passes the solves converge, and a second set-up at the same rate, though it
// starts at the far corner where the first ended, renders the same tables into the other half
// while the half in use stays as it was. The warm start keeps a render to a few passes a point.
TEST (InputStage, ASecondSetUpRendersTheSameTablesIntoTheOtherHalf)
{
    auto stage = std::make_unique<Stage> (176400.0);
    stage->computeMatrices();
    GridWalk reference (*stage);
    long passes[2] {};
    const auto walk1 = reference.walk (passes[0]);
    const auto walk2 = reference.walk (passes[1]);
    ::testing::Test::RecordProperty ("passesPerRender", std::to_string (passes[0] + passes[1]));

    const int half = cells * cells;
    setUpAndHandOver (*stage);
    EXPECT_TRUE (stage->bicubicTable.coefficients.rightCols (half) == tableOf<Table2D_bicubic> (walk1));
    EXPECT_TRUE (stage->bilinearTable.coefficients.rightCols (half) == tableOf<Table2D_bilinear> (walk2));
    for (long count : passes)
        EXPECT_LT ((double) count / (gridPoints * gridPoints), 4.0);

    const Eigen::MatrixXd bicubicInUse = stage->bicubicTable.coefficients.rightCols (half);
    const Eigen::MatrixXd bilinearInUse = stage->bilinearTable.coefficients.rightCols (half);
    stage->computeMatrices();
    stage->renderNonlinearityForState();
    EXPECT_TRUE (stage->bicubicTable.coefficients.rightCols (half) == bicubicInUse);
    EXPECT_TRUE (stage->bilinearTable.coefficients.rightCols (half) == bilinearInUse);

    // The grid samples themselves: coefficient 4 o, the constant term of output o, of every cell.
    const auto expectClose = [half] (const Eigen::MatrixXd& rendered, const Eigen::MatrixXd& inUse) {
        for (Eigen::Index column = 0; column < half; ++column)
            for (int o = 0; o < 2; ++o)
            {
                const double x = inUse (4 * o, column), y = rendered (4 * o, column);
                ASSERT_NEAR (y, x, 2e-3 * std::abs (x) + 1e-15) << "cell " << column << ", output " << o;
            }
    };
    expectClose (stage->bicubicTable.coefficients.leftCols (half), bicubicInUse);
    expectClose (stage->bilinearTable.coefficients.leftCols (half), bilinearInUse);
}

TEST (InputStage, RenderWithItsFlagSetLeavesBothTablesAlone)
{
    auto stage = std::make_unique<Stage> (176400.0);
    stage->computeMatrices();

    stage->renderFlag = true;
    stage->renderNonlinearityForState();
    EXPECT_TRUE (stage->bicubicTable.coefficients.isZero (0.0));
    EXPECT_TRUE (stage->bilinearTable.coefficients.isZero (0.0));
    EXPECT_TRUE (stage->solver.portVoltage.isZero (0.0));
    EXPECT_TRUE (stage->renderFlag.load()) << "the flag belongs to the render that holds it";

    stage->renderFlag = false;
    stage->renderNonlinearityForState();
    EXPECT_FALSE (stage->bicubicTable.coefficients.isZero (0.0));
    EXPECT_FALSE (stage->bilinearTable.coefficients.isZero (0.0));
    EXPECT_FALSE (stage->renderFlag.load()) << "clear again once the render is done";
}

// A set-up that came out non-finite (here a resistor that is not a number) is never made active,
// but its render still runs: every solve of it turns non-finite. The tables it writes and the
// port voltages it leaves for the next render stay finite, so the next good set-up renders the
// tables a new stage would.
TEST (InputStage, ANonFiniteSetUpLeavesTheNextRenderUnharmed)
{
    auto stage = std::make_unique<Stage> (176400.0);
    const double resistance = stage->componentValues[Stage::R1];
    stage->componentValues[Stage::R1] = std::numeric_limits<double>::quiet_NaN();
    stage->computeMatrices();
    ASSERT_FALSE (stage->pendingIsFinite());
    stage->renderNonlinearityForState();
    EXPECT_TRUE (stage->bicubicTable.coefficients.allFinite());
    EXPECT_TRUE (stage->bilinearTable.coefficients.allFinite());
    EXPECT_TRUE (stage->solver.portVoltage.allFinite());

    stage->componentValues[Stage::R1] = resistance;
    stage->computeMatrices();
    stage->renderNonlinearityForState();

    auto fresh = std::make_unique<Stage> (176400.0);
    fresh->computeMatrices();
    fresh->renderNonlinearityForState();
    const auto& a = stage->bicubicTable.coefficients;
    const auto& b = fresh->bicubicTable.coefficients;
    for (Eigen::Index column = cells * cells; column < a.cols(); ++column)
        for (int o = 0; o < 2; ++o)
            ASSERT_NEAR (a (4 * o, column), b (4 * o, column), 2e-3 * std::abs (b (4 * o, column)) + 1e-15)
                << "cell " << column << ", output " << o;
}
