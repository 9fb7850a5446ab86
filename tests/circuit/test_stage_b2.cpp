#include "../CapturedOutput.h"
#include "DiodeModels.h"
#include "Model_qv2_b2.h"
#include "StageStepping.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Stage = Model_qv2_b2;

// The hand-over, with its diagnostic line captured so that tests can check it.
std::string handOver (Stage& stage)
{
    return capturedOutput ([&] { stage.applyPending(); });
}

// A gain rebuild as the parameter engine runs it.
void rebuildGain (Stage& stage, int position)
{
    stage.setPotPositions (position);
    stage.computeMatrices();
    stage.renderNonlinearityForState();
}

// The sample-rate part of a configuration rebuild.
void rebuildForRate (Stage& stage, double newFs)
{
    stage.fsRatio = newFs / stage.fs;
    stage.fs = newFs;
    stage.computeMatrices();
    stage.renderNonlinearityForState();
}

std::unique_ptr<Stage> makeRunningStage (double fs, int position)
{
    auto stage = std::make_unique<Stage> (fs);
    rebuildGain (*stage, position);
    handOver (*stage);
    return stage;
}

// One sample of the gain stage as the chain runs it: linear port prediction, clamp, rotation
// into the tables' axes, table lookup, output from the states before the update, then the
// trapezoidal state update.
double step (Stage& stage, double in)
{
    auto& r = stage.active;
    r.u[0] = in;
    r.p = r.D * r.x + r.E * r.u;
    for (int k = 0; k < 2; ++k)
        r.p[k] = std::max (std::min (r.p[k], 157.0), -152.0);

    const Eigen::Vector2d q = stage.rotationMatrix * r.p;
    const double tA = q[0] * 0.00616330540534 + 0.50350014114;
    const double tB = q[1] * 0.00616330540534 + 0.482698985397;
    const bool inside = tA >= 0.0 && tA <= 1.0 && tB >= 0.0 && tB <= 1.0;
    r.i = inside ? stage.bicubicTable.lookup (tA, tB) : stage.bilinearTable.lookup (tA, tB);

    r.y = r.F * r.x + r.G * r.u + r.H * r.i;
    stage.workVector = r.A * r.x + r.B * r.u + r.C * r.i;
    r.x = stage.workVector;
    return r.y[0];
}


using Stepper = double (*) (Stage&, double);

// Complex gain for a settled sine of `amplitude` at `frequency`, by a least-squares fit of
// a sin + b cos + offset to the output.
std::complex<double> measureGain (Stage& stage, Stepper stepper, double frequency, double amplitude)
{
    const double w = 2.0 * std::numbers::pi * frequency / stage.fs;
    const long settle = std::lround (0.3 * stage.fs);
    const long fit = std::lround (0.02 * stage.fs);
    for (long n = 0; n < settle; ++n)
        stepper (stage, amplitude * std::sin (w * (double) n));

    Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
    Eigen::Vector3d projection = Eigen::Vector3d::Zero();
    for (long n = settle; n < settle + fit; ++n)
    {
        const Eigen::Vector3d basis (std::sin (w * (double) n), std::cos (w * (double) n), 1.0);
        projection += stepper (stage, amplitude * basis[0]) * basis;
        normal += basis * basis.transpose();
    }
    const Eigen::Vector3d ab = normal.ldlt().solve (projection) / amplitude;
    return { ab[0], ab[1] };
}

template <class Matrix>
bool bitIdentical (const Matrix& a, const Matrix& b)
{
    return a.rows() == b.rows() && a.cols() == b.cols()
           && std::memcmp (a.data(), b.data(), sizeof (typename Matrix::Scalar) * (std::size_t) a.size()) == 0;
}

template <class RecordA, class RecordB>
bool matricesBitIdentical (const RecordA& a, const RecordB& b)
{
    return bitIdentical (a.A, b.A) && bitIdentical (a.B, b.B) && bitIdentical (a.C, b.C) && bitIdentical (a.D, b.D)
           && bitIdentical (a.E, b.E) && bitIdentical (a.F, b.F) && bitIdentical (a.G, b.G) && bitIdentical (a.H, b.H)
           && bitIdentical (a.K, b.K);
}

// The grid value of the rotated square at grid index r (first axis) and c (second axis).
Eigen::Vector2d gridDrive (int r, int c)
{
    const double a = Stage::rotationAngle;
    const double u = (r - 1) * (1.0 / 128) * Stage::gridSide + Stage::gridOriginU;
    const double v = (c - 1) * (1.0 / 128) * Stage::gridSide + Stage::gridOriginV;
    return { u * std::cos (a) - v * std::sin (a), u * std::sin (a) + v * std::cos (a) };
}

// The junction currents at port voltages v: diode 1 conducts at +v[0], diode 2 at -v[1].
Eigen::Vector2d junctionCurrents (const Eigen::Vector2d& v)
{
    DiodeTS d1, d2;
    d1.evaluate (v[0]);
    d2.evaluate (-v[1]);
    return { d1.current, d2.current };
}

// A loud, two-tone drive that sweeps the clamp diodes through conduction in both directions.
double loudDrive (long n, double fs)
{
    const double t = (double) n / fs;
    return 0.08 * std::sin (2.0 * std::numbers::pi * 440.0 * t) + 0.03 * std::sin (2.0 * std::numbers::pi * 3100.0 * t);
}

// Largest output difference between two stages fed the same loud signal, relative to the
// largest output.
double outputMismatch (Stage& a, Stage& b, long samples)
{
    double worst = 0.0, peak = 0.0;
    for (long n = 0; n < samples; ++n)
    {
        const double in = loudDrive (n, a.fs);
        const double ya = step (a, in);
        const double yb = step (b, in);
        worst = std::max (worst, std::abs (ya - yb));
        peak = std::max (peak, std::abs (yb));
    }
    return worst / peak;
}
} // namespace

//==============================================================================
TEST (GainStage, PotPositionsSetTheGainResistanceThroughTheTaper)
{
    struct Case
    {
        int position;
        double ohms;
    };
    const Case cases[] = { { 0, 1.0 }, { 16, 1.0 + 249998.0 * 0.0575 }, { 32, 42500.66 }, { 64, 249999.0 } };

    auto stage = std::make_unique<Stage> (176400.0);
    const auto before = stage->componentValues;
    EXPECT_EQ (before[Stage::gainResistance], 1.0);
    for (const auto& c : cases)
    {
        stage->setPotPositions (c.position);
        EXPECT_NEAR (stage->componentValues[Stage::gainResistance], c.ohms, 1e-9 * c.ohms) << "position " << c.position;
        auto others = stage->componentValues;
        others[Stage::gainResistance] = before[Stage::gainResistance];
        EXPECT_EQ (others, before);
    }
}

// Measured with the stage's own per-sample step on a small 1 kHz sine (the clamp diodes stay
// off), with the tables in place and, as a check of the linear network alone, with the port
// currents held at zero. The figures hold at every internal rate.
struct GainCase
{
    int position;
    double fs;
    double gain;
};

class GainStageAt1kHz : public ::testing::TestWithParam<GainCase>
{
};

TEST_P (GainStageAt1kHz, MatchesTheQuotedGain)
{
    const auto c = GetParam();
    auto stage = makeRunningStage (c.fs, c.position);
    const double withTables = std::abs (measureGain (*stage, step, 1000.0, 1e-3));
    stage->active.x.setZero();
    const double portsOpen = std::abs (measureGain (*stage, stepWithPortsOpen<Stage>, 1000.0, 1e-3));

    // The figures are quoted to three or four digits. The tables' interpolation near the rest
    // point loads the output slightly, by up to half a percent at the highest gain.
    EXPECT_NEAR (withTables, c.gain, 1e-2 * c.gain);
    EXPECT_NEAR (portsOpen, c.gain, 1e-3 * c.gain);
}

INSTANTIATE_TEST_SUITE_P (Positions, GainStageAt1kHz,
                          ::testing::Values (GainCase { 0, 176400.0, 0.551 }, GainCase { 32, 176400.0, 12.25 },
                                             GainCase { 64, 176400.0, 69.2 }, GainCase { 0, 88200.0, 0.551 },
                                             GainCase { 32, 96000.0, 12.25 }, GainCase { 64, 352800.0, 69.2 }));

// C4 is in series with the input: a constant input leaves the output where it rests once it
// has settled, while the clamp references sit at 2.485 - 0.5 and -1.69 + 0.3 volts.
TEST (GainStage, BlocksDcAndHoldsTheClampReferences)
{
    auto stage = makeRunningStage (176400.0, 64);
    for (long n = 0; n < (long) (0.5 * stage->fs); ++n)
        step (*stage, 0.0);

    const auto& r = stage->active;
    const double rest = r.y[0];
    // The port voltages are V(11) - V(5) and V(11) - V(6), and V(11) is the output. The tables
    // interpolate the diodes' exponential over 1.27 V cells, so at rest they leave a current
    // of the order of an ampere against a port resistance below a milliohm.
    EXPECT_NEAR (rest, 0.0, 1e-4);
    const Eigen::Vector2d portVoltage = r.p + r.K * r.i;
    // R12 and R13 (1 micro-ohm each) add a drop of the same order as that current.
    EXPECT_NEAR (rest - portVoltage[0], 1.985, 1e-5);
    EXPECT_NEAR (rest - portVoltage[1], -1.39, 1e-5);

    for (long n = 0; n < (long) (1.0 * stage->fs); ++n)
        step (*stage, 0.05);
    EXPECT_NEAR (stage->active.y[0], rest, 1e-9);

    // The linear network alone has a DC gain of exactly 0.
    stage->active.x.setZero();
    for (long n = 0; n < (long) (1.0 * stage->fs); ++n)
        stepWithPortsOpen (*stage, 0.05);
    EXPECT_NEAR (stage->active.y[0], 0.0, 1e-12);
}

// Driven far into clipping, the output is held one diode drop (at the currents the ideal
// op-amp forces, about 1.3 V) above 1.985 V and the same drop below -1.39 V.
TEST (GainStage, ClampsAgainstBothReferences)
{
    for (int position : { 32, 64 })
    {
        auto stage = makeRunningStage (176400.0, position);
        double highest = -1e9, lowest = 1e9;
        for (long n = 0; n < (long) (0.2 * stage->fs); ++n)
        {
            const double y = step (*stage, 0.5 * std::sin (2.0 * std::numbers::pi * 1000.0 * (double) n / stage->fs));
            if (n > (long) (0.1 * stage->fs))
            {
                highest = std::max (highest, y);
                lowest = std::min (lowest, y);
            }
        }
        const double dropAbove = highest - 1.985;
        const double dropBelow = -1.39 - lowest;
        EXPECT_GT (dropAbove, 1.0) << "position " << position;
        EXPECT_LT (dropAbove, 1.6) << "position " << position;
        EXPECT_NEAR (dropBelow, dropAbove, 0.05) << "position " << position;
    }
}

// Every grid point holds port currents that satisfy the port equations v = p + K i(v) at the
// rotated grid drive p, with diode 1 at +v[0] and diode 2 at -v[1]: a wrong rotation, grid
// mapping or orientation fails this.
TEST (GainStage, GridHoldsThePortSolutionsOfTheRotatedSquare)
{
    auto stage = std::make_unique<Stage> (176400.0);
    rebuildGain (*stage, 40);

    // The render leaves the solver at the last point of the serpentine walk: i = j = 129.
    const Eigen::Vector2d last = gridDrive (130, 130);
    EXPECT_DOUBLE_EQ (stage->solver.p[0], last[0]);
    EXPECT_DOUBLE_EQ (stage->solver.p[1], last[1]);

    Eigen::MatrixXd grid1 = Eigen::MatrixXd::Zero (131, 131);
    Eigen::MatrixXd grid2 = Eigen::MatrixXd::Zero (131, 131);
    stage->fillNonlinearityGrid (grid1, grid2);

    const Eigen::Matrix2d K = stage->pending.K;
    int conducting = 0;
    const int indices[] = { 0, 1, 30, 64, 65, 66, 100, 129, 130 };
    for (int r : indices)
        for (int c : indices)
        {
            const Eigen::Vector2d p = gridDrive (r, c);
            const Eigen::Vector2d i (grid1 (r, c), grid2 (r, c));
            const Eigen::Vector2d v = p + K * i;
            const Eigen::Vector2d expected = junctionCurrents (v);
            for (int k = 0; k < 2; ++k)
            {
                EXPECT_NEAR (i[k], expected[k], 1e-11 + 3e-3 * std::abs (expected[k]))
                    << "grid point (" << r << ", " << c << ") port " << k + 1;
                conducting += std::abs (i[k]) > 1e-6 ? 1 : 0;
            }
        }
    // The square reaches well into conduction of both diodes.
    EXPECT_GT (conducting, 40);
}

//==============================================================================
// The render flag: one render, one switch of the halves, however many hand-overs follow.
TEST (GainStageHandOver, DoesNothingWhileNoRenderWaits)
{
    auto stage = makeRunningStage (176400.0, 32);
    for (int n = 0; n < 100; ++n)
        step (*stage, 0.01 * std::sin (0.1 * n));
    stage->setPotPositions (64);
    stage->computeMatrices(); // a set-up without its render
    stage->fsRatio = 2.0;

    const auto x = stage->active.x;
    const auto A = stage->active.A;
    const int offsets[] = { stage->bicubicTable.activeOffset, stage->bilinearTable.activeOffset };

    EXPECT_EQ (handOver (*stage), "");
    EXPECT_EQ (stage->renderFlag.load(), 0);
    EXPECT_TRUE (bitIdentical (stage->active.x, x));
    EXPECT_TRUE (bitIdentical (stage->active.A, A));
    EXPECT_EQ (stage->bicubicTable.activeOffset, offsets[0]);
    EXPECT_EQ (stage->bilinearTable.activeOffset, offsets[1]);
    EXPECT_EQ (stage->fsRatio, 2.0);
}

TEST (GainStageHandOver, OneRenderGivesExactlyOneSwitch)
{
    auto stage = std::make_unique<Stage> (176400.0);
    EXPECT_EQ (stage->renderFlag.load(), 0);

    rebuildGain (*stage, 64);
    EXPECT_EQ (stage->renderFlag.load() & Stage::renderWaiting, Stage::renderWaiting);
    // Rendered into the halves not in use; the active halves and matrices are untouched.
    EXPECT_TRUE (stage->bicubicTable.coefficients.leftCols (128 * 128).isZero (0.0));
    EXPECT_TRUE (stage->bilinearTable.coefficients.leftCols (128 * 128).isZero (0.0));
    EXPECT_FALSE (stage->bicubicTable.coefficients.rightCols (128 * 128).isZero (0.0));
    EXPECT_FALSE (stage->bilinearTable.coefficients.rightCols (128 * 128).isZero (0.0));
    EXPECT_TRUE (stage->active.K.isZero (0.0));

    stage->active.x << 1.0, -2.0, 3.0, -4.0;
    stage->fsRatio = 0.5;

    // The configuration commit and the gain commit both hand b2 over; only the first switches.
    EXPECT_EQ (handOver (*stage), "Nonlinearity applyed (b2)\n");
    EXPECT_EQ (handOver (*stage), "");

    EXPECT_EQ (stage->renderFlag.load(), 0);
    EXPECT_EQ (stage->bicubicTable.activeOffset, 128 * 128);
    EXPECT_EQ (stage->bilinearTable.activeOffset, 128 * 128);
    EXPECT_TRUE (matricesBitIdentical (stage->active, stage->pending));
    EXPECT_TRUE (bitIdentical (stage->active.x, Eigen::Vector4d (0.5, -1.0, 1.5, -2.0).eval()));
    EXPECT_EQ (stage->fsRatio, 1.0);
}

// A set-up without its render does not reach the audio thread: the hand-over makes active the
// matrices the waiting tables were rendered from.
TEST (GainStageHandOver, HandsOverTheMatricesTheTablesWereRenderedFrom)
{
    auto stage = std::make_unique<Stage> (176400.0);
    auto reference = std::make_unique<Stage> (176400.0);
    reference->setPotPositions (8);
    reference->computeMatrices();

    rebuildGain (*stage, 8);
    stage->setPotPositions (56);
    stage->computeMatrices();
    handOver (*stage);

    EXPECT_TRUE (matricesBitIdentical (stage->active, reference->pending));
}

// A set-up that produced non-finite matrices (here a rate that is not a number) is not made
// active: the stage keeps its last good matrices and the tables that belong to them.
TEST (GainStageHandOver, KeepsTheLastGoodSetWhenASetUpIsNotFinite)
{
    auto stage = makeRunningStage (176400.0, 32);
    const auto A = stage->active.A;
    const int offset = stage->bicubicTable.activeOffset;

    rebuildForRate (*stage, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (handOver (*stage), "Nonlinearity applyed (b2)\n");
    EXPECT_EQ (stage->renderFlag.load(), 0);
    EXPECT_EQ (stage->fsRatio, 1.0);
    EXPECT_TRUE (bitIdentical (stage->active.A, A));
    EXPECT_EQ (stage->bicubicTable.activeOffset, offset);
    EXPECT_EQ (stage->bilinearTable.activeOffset, offset);
    for (long n = 0; n < 1000; ++n)
        ASSERT_TRUE (std::isfinite (step (*stage, loudDrive (n, 176400.0))));
}

// Two b2 rebuilds with no hand-over between them, in either order: the configuration's rate
// set-up and a gain change. The hand-over that follows must make active tables and matrices of
// one set-up, and that set-up must carry both changes: the stage then runs exactly like one
// built directly for the final rate and position.
struct RacingRebuilds
{
    const char* name;
    bool gainFirst;
};

class GainStageRacingRebuilds : public ::testing::TestWithParam<RacingRebuilds>
{
};

TEST_P (GainStageRacingRebuilds, HandOverCarriesBothChangesWithMatchingTables)
{
    const double oldFs = 176400.0, newFs = 352800.0;
    const int oldPosition = 0, newPosition = 64;

    auto stage = makeRunningStage (oldFs, oldPosition);
    for (long n = 0; n < 2000; ++n)
        step (*stage, loudDrive (n, oldFs));
    const Eigen::Vector4d statesBefore = stage->active.x;

    if (GetParam().gainFirst)
    {
        rebuildGain (*stage, newPosition);
        rebuildForRate (*stage, newFs);
    }
    else
    {
        rebuildForRate (*stage, newFs);
        rebuildGain (*stage, newPosition);
    }

    // The configuration commit and the gain commit: one switch between them.
    EXPECT_EQ (handOver (*stage) + handOver (*stage), "Nonlinearity applyed (b2)\n");
    EXPECT_EQ (stage->renderFlag.load(), 0);
    EXPECT_EQ (stage->fsRatio, 1.0);
    EXPECT_TRUE (bitIdentical (stage->active.x, (statesBefore * (newFs / oldFs)).eval()));

    auto reference = makeRunningStage (newFs, newPosition);
    EXPECT_TRUE (matricesBitIdentical (stage->active, reference->active));

    stage->active.x.setZero();
    reference->active.x.setZero();
    EXPECT_LT (outputMismatch (*stage, *reference, (long) (0.05 * newFs)), 1e-4);
}

INSTANTIATE_TEST_SUITE_P (Orders, GainStageRacingRebuilds,
                          ::testing::Values (RacingRebuilds { "GainThenRate", true }, RacingRebuilds { "RateThenGain", false }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Gain rebuilds on a worker thread that does not wait for the hand-overs, against an audio
// thread that hands over whatever waits: every hand-over makes active the matrices of one gain
// position together with that position's tables, and the last request is never lost.
TEST (GainStageRacingRebuilds, EveryHandOverPairsTablesWithTheirMatrices)
{
    const double fs = 176400.0;
    const int positions[] = { 0, 64, 24, 48, 8, 64, 0, 40, 16, 56, 32, 64 };
    const int distinct[] = { 0, 8, 16, 24, 32, 40, 48, 56, 64 };

    // Each position's matrices and active bicubic half, from a stage built for it alone.
    struct Reference
    {
        int position;
        Eigen::Matrix2d K;
        Eigen::MatrixXd table;
    };
    const auto activeHalf = [] (const Stage& s) -> Eigen::MatrixXd {
        return s.bicubicTable.coefficients.middleCols (s.bicubicTable.activeOffset, 128 * 128);
    };
    // Largest difference between two table halves, relative to the magnitude plus 1 A.
    const auto tableDistance = [] (const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
        return ((a - b).array().abs() / (a.array().abs() + 1.0)).maxCoeff();
    };
    std::vector<Reference> references;
    for (int position : distinct)
    {
        auto reference = makeRunningStage (fs, position);
        references.push_back ({ position, reference->active.K, activeHalf (*reference) });
    }
    for (std::size_t a = 0; a < references.size(); ++a)
        for (std::size_t b = a + 1; b < references.size(); ++b)
            ASSERT_GT (tableDistance (references[a].table, references[b].table), 0.1);

    auto stage = makeRunningStage (fs, 32);
    std::atomic<bool> workerDone { false };
    std::thread worker ([&] {
        for (int position : positions)
        {
            rebuildGain (*stage, position);
            std::this_thread::sleep_for (std::chrono::microseconds (500 * (position % 3)));
        }
        workerDone = true;
    });

    int handOvers = 0, unpaired = 0, unknownMatrices = 0;
    const auto checkActive = [&] {
        const auto match = std::find_if (references.begin(), references.end(),
                                         [&] (const Reference& r) { return bitIdentical (r.K, stage->active.K); });
        if (match == references.end())
        {
            ++unknownMatrices;
            return -1;
        }
        if (tableDistance (activeHalf (*stage), match->table) > 1e-6)
            ++unpaired;
        return match->position;
    };

    int finalPosition = -1;
    const std::string log = capturedOutput ([&] {
        int offset = stage->bicubicTable.activeOffset;
        while (! workerDone.load())
        {
            stage->applyPending();
            if (stage->bicubicTable.activeOffset != offset)
            {
                offset = stage->bicubicTable.activeOffset;
                ++handOvers;
                checkActive();
            }
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
        worker.join();
        stage->applyPending();
        finalPosition = checkActive();
    });

    EXPECT_GT (handOvers, 0);
    EXPECT_EQ (unknownMatrices, 0);
    EXPECT_EQ (unpaired, 0);
    EXPECT_EQ (finalPosition, positions[std::size (positions) - 1]);
    EXPECT_EQ (stage->renderFlag.load(), 0);
    EXPECT_EQ (stage->bilinearTable.activeOffset, stage->bicubicTable.activeOffset);
}

//==============================================================================
// Channel 1 runs what channel 0 runs, bit for bit, and keeps its own states. It reads channel
// 0's tables, so the hand-over copies none of them.
class GainStageMirror : public ::testing::TestWithParam<int>
{
};

TEST_P (GainStageMirror, ChannelOneRunsChannelZerosDataAndKeepsItsStates)
{
    const int renders = GetParam();
    auto channel0 = std::make_unique<Stage> (176400.0);
    auto channel1 = std::make_unique<Stage> (176400.0, *channel0);
    EXPECT_EQ (&channel1->bicubicTable, &channel0->bicubicTable);
    EXPECT_EQ (&channel1->bilinearTable, &channel0->bilinearTable);
    for (int k = 0; k < renders; ++k)
    {
        if (k == 1)
            rebuildForRate (*channel0, 352800.0);
        else
            rebuildGain (*channel0, 20 + 20 * k);
        handOver (*channel0);
    }

    channel1->active.x << 0.25, -0.5, 0.75, -1.0;
    const Eigen::Vector4d states1 = channel1->active.x;
    channel1->fsRatio = 1.0;
    const double* storage[] = { channel0->bicubicTable.coefficients.data(), channel0->bilinearTable.coefficients.data() };

    channel1->copyActiveFrom (*channel0);

    EXPECT_TRUE (matricesBitIdentical (channel1->active, channel0->active));
    EXPECT_TRUE (bitIdentical (channel1->bicubicTable.coefficients, channel0->bicubicTable.coefficients));
    EXPECT_TRUE (bitIdentical (channel1->bilinearTable.coefficients, channel0->bilinearTable.coefficients));
    EXPECT_EQ (channel1->bicubicTable.activeOffset, channel0->bicubicTable.activeOffset);
    EXPECT_EQ (channel1->bilinearTable.activeOffset, channel0->bilinearTable.activeOffset);
    EXPECT_EQ (channel1->fs, channel0->fs);
    EXPECT_TRUE (bitIdentical (channel1->active.x, states1));
    EXPECT_EQ (channel1->fsRatio, 1.0);
    // The very storage channel 0 reads.
    EXPECT_EQ (channel1->bicubicTable.coefficients.data(), storage[0]);
    EXPECT_EQ (channel1->bilinearTable.coefficients.data(), storage[1]);

    // From the same states, the two channels then give the same samples.
    channel0->active.x = states1;
    for (long n = 0; n < 3000; ++n)
    {
        const double in = loudDrive (n, channel0->fs);
        ASSERT_EQ (step (*channel0, in), step (*channel1, in)) << "sample " << n;
    }
}

INSTANTIATE_TEST_SUITE_P (AfterRenders, GainStageMirror, ::testing::Values (1, 2, 3));

// A gain commit with no render waiting leaves channel 0 alone and still re-copies channel 1.
TEST (GainStageMirror, CommitWithoutRenderStillMirrors)
{
    auto channel0 = makeRunningStage (176400.0, 48);
    auto channel1 = std::make_unique<Stage> (176400.0, *channel0);
    const auto A0 = channel0->active.A;

    EXPECT_EQ (handOver (*channel0), "");
    channel1->copyActiveFrom (*channel0);

    EXPECT_TRUE (bitIdentical (channel0->active.A, A0));
    EXPECT_TRUE (matricesBitIdentical (channel1->active, channel0->active));
    EXPECT_TRUE (bitIdentical (channel1->bicubicTable.coefficients, channel0->bicubicTable.coefficients));
    EXPECT_EQ (channel1->bicubicTable.activeOffset, 128 * 128);
}

//==============================================================================
// Inputs of any finite size, square waves far past clipping among them, keep every state
// finite, and the stage comes back to rest afterwards.
struct LoudInput
{
    int position;
    double amplitude;
};

class GainStageLoudInput : public ::testing::TestWithParam<LoudInput>
{
};

TEST_P (GainStageLoudInput, KeepsStatesFinite)
{
    const auto c = GetParam();
    auto stage = makeRunningStage (176400.0, c.position);
    for (long n = 0; n < (long) (0.5 * stage->fs); ++n)
        step (*stage, 0.0);
    const double rest = stage->active.y[0];

    const long halfPeriod = 88; // about 1 kHz
    for (long n = 0; n < 20000; ++n)
    {
        const double in = (n / halfPeriod) % 2 == 0 ? c.amplitude : -c.amplitude;
        const double y = step (*stage, in);
        ASSERT_TRUE (std::isfinite (y)) << "sample " << n;
        ASSERT_TRUE (stage->active.x.allFinite()) << "sample " << n;
        ASSERT_TRUE (stage->active.i.allFinite()) << "sample " << n;
    }
    // Clipping charges C10 far beyond its working voltage, and the clamped output can drive only
    // microamperes back through the feedback, so the recovery takes a while.
    for (long n = 0; n < (long) (3.0 * stage->fs); ++n)
        step (*stage, 0.0);
    EXPECT_NEAR (stage->active.y[0], rest, 1e-6);
}

INSTANTIATE_TEST_SUITE_P (Amplitudes, GainStageLoudInput,
                          ::testing::Values (LoudInput { 64, 1.0 }, LoudInput { 64, 10.0 }, LoudInput { 64, 1e3 },
                                             LoudInput { 64, 1e6 }, LoudInput { 0, 10.0 }, LoudInput { 32, 1e3 }));
