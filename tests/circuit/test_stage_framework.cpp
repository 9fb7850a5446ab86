/*
 * Checks the stage framework on an RC probe solved by hand, then on the five model stages. A
 * netlist is checked at compile time, `computeMatrices` turns it and the component values into
 * `pending`, and the test copies those matrices to `active` before stepping samples. Expected
 * values come from closed forms, or from bit comparisons where a result must not depend on earlier
 * set-ups. The later tests cover unsolvable set-ups, the silent state after construction and the
 * table sizes.
 */
#include "DkStage.h"
#include "Model_qv2_b1.h"
#include "Model_qv2_b2.h"
#include "Model_qv2_b3.h"
#include "Model_qv2_b4.h"
#include "Model_qv2_b5.h"
#include "StageStepping.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <set>
#include <utility>

namespace
{
// A circuit small enough to solve by hand: the audio source (node 1) through R1 and a 1.5 V
// bias (node 3) through R2 into node 2, which C1 holds to ground; a follower buffers node 2
// onto node 4, the output; one port draws its current from node 2 to ground.
class RcProbe : public DkStage<RcProbe, SolverTraitsN<1, 2, 1, 1, 1, 8, double>, 4>
{
public:
    // The enumerators index `componentValues`. Slot 0 belongs to the sample rate, so the real
    // parts start at 1 and the count of four matches the last template argument.
    enum Component : int { fsIndex, R1, R2, C1 };

    // Each entry is the component index followed by its two nodes. Node 0 is ground.
    static constexpr std::array<dk::TwoTerminal, 2> resistors { { { R1, 1, 2 }, { R2, 3, 2 } } };
    static constexpr std::array<dk::TwoTerminal, 1> capacitors { { { C1, 2, 0 } } };
    // Each source names its own extra matrix row, its two nodes and the input that drives it: row
    // 5 ties node 1 to input 0, row 6 ties node 3 to input 1.
    static constexpr std::array<dk::VoltageSource, 2> sources { { { 5, 1, 0, 0 }, { 6, 3, 0, 1 } } };
    // Row 7, output node 4, then the non-inverting and inverting inputs. Naming node 4 again as
    // the inverting input closes the loop and makes the follower.
    static constexpr std::array<dk::OpAmp, 1> opAmps { { { 7, 4, 2, 4 } } };
    // The port voltage is read from node 2 to ground, while its current flows the other way round
    // into the circuit. That is why D and E come out positive but K negative in the hand solution.
    static constexpr std::array<dk::Port, 1> ports { { { 2, 0, 0, 2 } } };
    static constexpr std::array<dk::NodePair, 1> outputs { { { 4, 0 } } };
    // Holds the values of the inputs after the audio input, so this 1.5 lands in `u[1]`.
    static constexpr std::array<double, 1> bias { 1.5 };
    static constexpr dk::Netlist netlist { resistors, capacitors, sources, opAmps, ports, outputs, bias };

    // The values must follow the order of `Component`: rate, R1, R2, C1.
    explicit RcProbe (double sampleRate) : DkStage (sampleRate, { sampleRate, 1000.0, 2000.0, 1e-6 }) {}
};

using ProbeTraits = RcProbe::Traits;
// This must hold for the refusals below to mean anything: each refused netlist differs from this
// accepted one in a single list.
static_assert (dk::netlistFits<ProbeTraits, 4> (RcProbe::netlist));
static_assert (dk::netlistFits<Model_qv2_b4::Traits, 14> (Model_qv2_b4::netlist));

// Netlists that must be refused at compile time.
constexpr std::array<dk::TwoTerminal, 1> nodeOutOfRange { { { RcProbe::C1, 2, 8 } } };
// Row 5 carries the equation of the first source, so a part stamped there would alter that
// equation instead of loading a node.
constexpr std::array<dk::TwoTerminal, 1> onAnAuxiliaryRow { { { RcProbe::C1, 2, 5 } } };
// Both sources claim row 5, which would merge two voltage constraints into one equation.
constexpr std::array<dk::VoltageSource, 2> sharedAuxiliary { { { 5, 1, 0, 0 }, { 5, 3, 0, 1 } } };
// Both sources follow input 0, which leaves input 1, the bias, driving nothing.
constexpr std::array<dk::VoltageSource, 2> sameInputTwice { { { 5, 1, 0, 0 }, { 6, 3, 0, 0 } } };
// Component indices run from 0 to 3 here, so 4 lies just past the end.
constexpr std::array<dk::TwoTerminal, 1> componentOutOfRange { { { 4, 2, 0 } } };
constexpr dk::Netlist withCapacitors (std::span<const dk::TwoTerminal> c)
{
    // Only the capacitor list is swapped, so a refusal can come from nothing else.
    return { RcProbe::resistors, c, RcProbe::sources, RcProbe::opAmps, RcProbe::ports, RcProbe::outputs, RcProbe::bias };
}
static_assert (! dk::netlistFits<ProbeTraits, 4> (withCapacitors (nodeOutOfRange)));
static_assert (! dk::netlistFits<ProbeTraits, 4> (withCapacitors (onAnAuxiliaryRow)));
static_assert (! dk::netlistFits<ProbeTraits, 4> (withCapacitors (componentOutOfRange)));
// An empty list must be refused too: the traits ask for one state, and each state needs its
// capacitor.
static_assert (! dk::netlistFits<ProbeTraits, 4> (withCapacitors ({})));
static_assert (! dk::netlistFits<ProbeTraits, 4> ({ RcProbe::resistors, RcProbe::capacitors, sharedAuxiliary,
                                                    RcProbe::opAmps, RcProbe::ports, RcProbe::outputs, RcProbe::bias }));
static_assert (! dk::netlistFits<ProbeTraits, 4> ({ RcProbe::resistors, RcProbe::capacitors, sameInputTwice,
                                                    RcProbe::opAmps, RcProbe::ports, RcProbe::outputs, RcProbe::bias }));
// With two inputs and one of them audio, one bias value is required, so an empty bias list does
// not fit.
static_assert (! dk::netlistFits<ProbeTraits, 4> ({ RcProbe::resistors, RcProbe::capacitors, RcProbe::sources,
                                                    RcProbe::opAmps, RcProbe::ports, RcProbe::outputs, {} }));

// Needed between `computeMatrices` and the first step, because a set-up fills `pending` alone and
// a fresh stage has zero matrices in `active`.
template <class Stage>
void makePendingActive (Stage& stage)
{
    stage.active.copyMatricesFrom (stage.pending);
}


// Complex gain of the stage for a sine of `frequency` Hz, by a least-squares fit of
// a sin + b cos + offset to the settled output.
template <class Stage>
std::complex<double> measureGain (Stage& stage, double frequency, double settleSeconds, double fitSeconds)
{
    // Radians per sample, taken from the stage's own rate: 1000 Hz at 192000 gives about 0.0327.
    const double w = 2.0 * std::numbers::pi * frequency / stage.fs;
    // Rounding instead of truncating keeps a product such as 0.05 * 88200 at 4410 even if it lands
    // just below the whole number.
    const long settle = std::lround (settleSeconds * stage.fs);
    const long fit = std::lround (fitSeconds * stage.fs);
    for (long n = 0; n < settle; ++n)
        stepWithPortsOpen (stage, std::sin (w * (double) n));

    // The normal equations are summed sample by sample, so no output needs storing. The constant
    // third basis function absorbs the DC from the bias, which would otherwise leak into a and b
    // when the window is not a whole number of periods.
    Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
    Eigen::Vector3d projection = Eigen::Vector3d::Zero();
    // The count continues from the settling loop, so the input sine has no phase jump that would
    // start a new transient.
    for (long n = settle; n < settle + fit; ++n)
    {
        const Eigen::Vector3d basis (std::sin (w * (double) n), std::cos (w * (double) n), 1.0);
        const double y = stepWithPortsOpen (stage, basis[0]);
        normal += basis * basis.transpose();
        projection += y * basis;
    }
    // The 3x3 system is solvable only if the sine, cosine and constant are independent over the
    // window. At 100 Hz the 0.05 s used below spans five periods.
    const Eigen::Vector3d ab = normal.ldlt().solve (projection);
    // The in-phase part a is the real part and the quadrature part b the imaginary one, so a
    // lagging output, as from a low-pass, gives a negative b.
    return { ab[0], ab[1] }; // y = Re(g e^{jwn}) for the input sin: a sin + b cos
}

// Stricter than `==` in telling 0.0 from -0.0, and unlike `==` it accepts a NaN that has the same
// bits. The size is taken from `a`, so both must have equal dimensions.
template <class Matrix>
bool bitIdentical (const Matrix& a, const Matrix& b)
{
    return std::memcmp (a.data(), b.data(), sizeof (typename Matrix::Scalar) * (std::size_t) a.size()) == 0;
}

// Compares matrices only; states, inputs and port values are left to the caller. The port matrices
// exist only in records that have K, and `if constexpr` drops their comparison for a stage without
// ports.
template <class Record>
bool pendingSetsBitIdentical (const Record& a, const Record& b)
{
    bool same = bitIdentical (a.A, b.A) && bitIdentical (a.B, b.B) && bitIdentical (a.F, b.F) && bitIdentical (a.G, b.G);
    if constexpr (requires { a.K; })
        same = same && bitIdentical (a.C, b.C) && bitIdentical (a.D, b.D) && bitIdentical (a.E, b.E)
               && bitIdentical (a.H, b.H) && bitIdentical (a.K, b.K);
    return same;
}

// The floor keeps an expected zero from dividing by zero: an exact match still gives 0, while an
// actual 1e-20 gives 1e280 and fails any tolerance.
double relativeError (double actual, double expected)
{
    return std::abs (actual - expected) / std::max (std::abs (expected), 1e-300);
}
} // namespace

// The hand-solved circuit: node 2 sees G1 + G2 + Gc; the state injects into it, the port draws
// from it, the follower passes it with gain 1e8 / (1 + 1e8).
TEST (DkStageFramework, ProbeMatricesMatchTheHandSolution)
{
    const double fs = 96000.0;
    RcProbe probe (fs);
    probe.computeMatrices();
    ASSERT_TRUE (probe.pendingIsFinite());

    // A capacitor becomes a conductance of 2 fs C, here 0.192 against 0.0015 for both resistors.
    // The sum is 0.1935, so A is 0.384 / 0.1935 - 1, about 0.9845.
    const double g1 = 1.0 / 1000.0, g2 = 1.0 / 2000.0, gc = 2.0 * fs * 1e-6;
    const double sum = g1 + g2 + gc;
    const double follower = 1e8 / (1.0 + 1e8);
    const auto& p = probe.pending;

    // Everything divides by the same sum because node 2 is the only free node. C, H and K are
    // negative since the port current leaves node 2 and lowers its voltage.
    const std::pair<double, double> entries[] = {
        { p.A (0, 0), 2.0 * gc / sum - 1.0 },
        { p.B (0, 0), 2.0 * gc * g1 / sum },
        { p.B (0, 1), 2.0 * gc * g2 / sum },
        { p.C (0, 0), -2.0 * gc / sum },
        { p.D (0, 0), 1.0 / sum },
        { p.E (0, 0), g1 / sum },
        { p.E (0, 1), g2 / sum },
        { p.K (0, 0), -1.0 / sum },
        { p.F (0, 0), follower / sum },
        { p.G (0, 0), follower * g1 / sum },
        { p.G (0, 1), follower * g2 / sum },
        { p.H (0, 0), -follower / sum },
    };
    for (std::size_t k = 0; k < std::size (entries); ++k)
        EXPECT_LT (relativeError (entries[k].first, entries[k].second), 1e-12) << "entry " << k;

    // The output's own 1 and the inverting gain of 1e8 share one cell, so they must add up rather
    // than overwrite each other.
    EXPECT_EQ (probe.nodeMatrix (7, 4), 1.0 + 1e8) << "a follower's output is its inverting input";
    EXPECT_EQ (probe.nodeMatrix (7, 2), -1e8);
    EXPECT_EQ (probe.companionGain (0, 0), 4.0 * fs * 1e-6);
    EXPECT_EQ (probe.minusIdentity (0, 0), -1.0);
}

// The trapezoidal companion is the bilinear transform of the RC low-pass: run the per-sample
// step on a sine and compare with 1 / (1 + j 2 fs tan(w / 2) Rth C).
TEST (DkStageFramework, ProbeRunsAsTheBilinearTransformOfItsRcLowPass)
{
    // Warping matters most at 10 kHz and the lower rate: the discrete filter acts like the
    // analogue one at about 65,600 rad/s, not 62,800.
    for (double fs : { 88200.0, 192000.0 })
        for (double frequency : { 100.0, 1000.0, 10000.0 })
        {
            RcProbe probe (fs);
            probe.computeMatrices();
            makePendingActive (probe);
            // The time constant is 667 ohms times 1 uF, about 0.67 ms, so 0.05 s of settling is 75
            // of them and the leftover transient is far below the 1e-9 tolerance.
            const auto measured = measureGain (probe, frequency, 0.05, 0.05);

            const double rth = 1.0 / (1.0 / 1000.0 + 1.0 / 2000.0);
            const double divider = (1.0 / 1000.0) * rth;
            const double warped = 2.0 * fs * std::tan (std::numbers::pi * frequency / fs);
            const std::complex<double> expected = divider * (1e8 / (1.0 + 1e8)) / std::complex<double> (1.0, warped * rth * 1e-6);
            EXPECT_LT (std::abs (measured - expected), 1e-9 * std::abs (expected)) << fs << " Hz, " << frequency << " Hz";
        }
}

TEST (DkStageFramework, ProbeSettlesOnItsBiasDivider)
{
    RcProbe probe (48000.0);
    // The bias is in both records from construction on, before any matrices exist.
    EXPECT_EQ (probe.active.u[1], 1.5);
    EXPECT_EQ (probe.pending.u[1], 1.5);
    probe.computeMatrices();
    makePendingActive (probe);
    double y = 0.0;
    // 4800 samples are 0.1 s, about 150 time constants.
    for (int n = 0; n < 4800; ++n)
        y = stepWithPortsOpen (probe, 0.0);
    // 1.5 V through 2k against 1k to the grounded input: 0.5 V at node 2.
    EXPECT_NEAR (y, 0.5 * 1e8 / (1.0 + 1e8), 1e-12);
}

TEST (DkStageFramework, ComputeMatricesTwiceIsBitIdentical)
{
    RcProbe probe (176400.0);
    probe.computeMatrices();
    // A copy, not a reference, since the next call writes over `pending`.
    const auto first = probe.pending;
    probe.computeMatrices();
    EXPECT_TRUE (pendingSetsBitIdentical (first, probe.pending));

    // A different set-up in between leaves nothing behind either.
    auto b4 = std::make_unique<Model_qv2_b4> (176400.0);
    b4->setPotPositions (10, 50);
    b4->computeMatrices();
    const auto b4First = b4->pending;
    const auto b4Nodes = b4->nodeMatrix;
    // Both pots and the rate move away and come back, so a stamp that was added to old contents or
    // skipped as unchanged would show up in the final comparison.
    b4->setPotPositions (64, 0);
    b4->fs = 384000.0;
    b4->computeMatrices();
    b4->setPotPositions (10, 50);
    b4->fs = 176400.0;
    b4->computeMatrices();
    EXPECT_TRUE (pendingSetsBitIdentical (b4First, b4->pending));
    EXPECT_TRUE (bitIdentical (b4Nodes, b4->nodeMatrix));
}

// Among the inputs of the inversion, a rate change moves only the capacitor stamps and the
// companion gains; the running states wait for the hand-over's rescale.
TEST (DkStageFramework, RateChangeAloneChangesOnlyCapacitorEntries)
{
    auto stage = std::make_unique<Model_qv2_b4> (176400.0);
    stage->setPotPositions (20, 40);
    stage->computeMatrices();
    const auto nodesBefore = stage->nodeMatrix;
    const auto companionBefore = stage->companionGain;
    const auto stateIncidenceBefore = stage->stateIncidence;
    const auto inputIncidenceBefore = stage->inputIncidence;
    // Non-zero states are needed here: a rescale of zeros would go unnoticed.
    stage->active.x << 1.0, -2.0, 3.0, -4.0;
    const auto statesBefore = stage->active.x;

    // The ratio is new over old, so it must be taken before `fs` is overwritten. Here it is 2.
    stage->fsRatio = 352800.0 / stage->fs;
    stage->fs = 352800.0;
    stage->computeMatrices();

    // A capacitor touches two diagonal and two off-diagonal cells. The set merges cells shared by
    // several capacitors.
    std::set<std::pair<int, int>> capacitorEntries;
    for (const auto& c : Model_qv2_b4::capacitors)
        for (auto entry : { std::pair { c.first, c.first }, { c.second, c.second }, { c.first, c.second }, { c.second, c.first } })
            capacitorEntries.insert (entry);

    for (int r = 0; r < Model_qv2_b4::N; ++r)
        for (int c = 0; c < Model_qv2_b4::N; ++c)
        {
            const bool changed = stage->nodeMatrix (r, c) != nodesBefore (r, c);
            // Works in both directions: a capacitor cell that stays put fails just like another
            // cell that moves.
            EXPECT_EQ (changed, capacitorEntries.count ({ r, c }) == 1) << "(" << r << ", " << c << ")";
        }
    // Exact equality is fair because doubling the rate is a multiplication by two, which binary
    // floating point does without rounding. `eval()` turns the lazy Eigen expression into a plain
    // matrix for the comparison.
    EXPECT_EQ (stage->companionGain, (2.0 * companionBefore).eval());
    EXPECT_EQ (stage->stateIncidence, stateIncidenceBefore);
    EXPECT_EQ (stage->inputIncidence, inputIncidenceBefore);
    EXPECT_EQ (stage->minusIdentity, (-Eigen::Matrix4d::Identity()).eval());
    EXPECT_EQ (stage->active.x, statesBefore);
    // The set-up copies `fs` into slot 0, so callers change the rate through `fs`.
    EXPECT_EQ (stage->componentValues[0], 352800.0);
}

TEST (DkStageFramework, GroundRowOfEveryNodeResponseStaysZero)
{
    RcProbe probe (96000.0);
    probe.computeMatrices();
    // A tolerance of 0.0 demands exact zeros. An output is a difference of two node rows, so any
    // residue in the ground row would leak into outputs measured against ground.
    EXPECT_TRUE (probe.stateToNode.row (0).isZero (0.0));
    EXPECT_TRUE (probe.inputToNode.row (0).isZero (0.0));
    EXPECT_TRUE (probe.portToNode.row (0).isZero (0.0));

    // So the output pair (3, 0) of the tone stack reads node 3 alone.
    auto b4 = std::make_unique<Model_qv2_b4> (96000.0);
    b4->computeMatrices();
    EXPECT_TRUE (b4->stateToNode.row (0).isZero (0.0));
    EXPECT_TRUE (b4->inputToNode.row (0).isZero (0.0));
    EXPECT_EQ (b4->pending.F, b4->stateToNode.row (3));
    EXPECT_EQ (b4->pending.G, b4->inputToNode.row (3));
}

TEST (DkStageFramework, SetUpNeitherReadsNorWritesActiveData)
{
    RcProbe clean (96000.0);
    clean.computeMatrices();

    RcProbe probe (96000.0);
    // Distinct non-zero values fill `active`: a read would make `pending` differ from the clean
    // probe, and a write would make `active` differ from its copy.
    probe.active.x.setConstant (7.0);
    probe.active.A.setConstant (3.0);
    probe.active.K.setConstant (-2.0);
    probe.active.p.setConstant (5.0);
    const auto activeBefore = probe.active;
    probe.computeMatrices();

    EXPECT_TRUE (pendingSetsBitIdentical (probe.pending, clean.pending));
    EXPECT_TRUE (pendingSetsBitIdentical (probe.active, activeBefore));
    EXPECT_EQ (probe.active.x, activeBefore.x);
    EXPECT_EQ (probe.active.p, activeBefore.p);
}

// A set-up that cannot be solved (a short, an open node at fs = 0, a non-finite value) is
// reported by pendingIsFinite, so the hand-over can keep the last good data active.
struct BadSetUp
{
    const char* what;
    double fs;
    double r1, r2, c1;
};

class DkStageBadSetUp : public ::testing::TestWithParam<BadSetUp>
{
};

TEST_P (DkStageBadSetUp, IsFlaggedAndRecovers)
{
    const auto& bad = GetParam();
    RcProbe probe (96000.0);
    probe.computeMatrices();
    // Shows that the flag starts out good, so the later failure is due to the bad values alone.
    ASSERT_TRUE (probe.pendingIsFinite());

    probe.fs = bad.fs;
    probe.componentValues[RcProbe::R1] = bad.r1;
    probe.componentValues[RcProbe::R2] = bad.r2;
    probe.componentValues[RcProbe::C1] = bad.c1;
    probe.computeMatrices();
    EXPECT_FALSE (probe.pendingIsFinite()) << bad.what;

    // Good values must give a finite result again, which fails if an infinity or NaN survives in a
    // matrix that the set-up does not rebuild.
    probe.fs = 96000.0;
    probe.componentValues = { 96000.0, 1000.0, 2000.0, 1e-6 };
    probe.computeMatrices();
    EXPECT_TRUE (probe.pendingIsFinite());
}

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
// Zero ohms gives an infinite conductance. In the floating case 1 / infinity and 2 * 0 * C are all
// 0, so nothing is left on node 2 and the matrix is singular. NaN and infinite values spread
// through the inversion.
INSTANTIATE_TEST_SUITE_P (Cases, DkStageBadSetUp,
                          ::testing::Values (BadSetUp { "zero-ohm resistor", 96000.0, 0.0, 2000.0, 1e-6 },
                                             BadSetUp { "node 2 left floating", 0.0, infinity, infinity, 1e-6 },
                                             BadSetUp { "NaN capacitance", 96000.0, 1000.0, 2000.0, notANumber },
                                             BadSetUp { "infinite rate", infinity, 1000.0, 2000.0, 1e-6 },
                                             BadSetUp { "NaN resistance", 96000.0, notANumber, 2000.0, 1e-6 }));

// Every stage starts silent: rate stored, no rate change pending, all matrices and running
// values zero until its first set-up is made active.
template <class Stage>
class StageConstruction : public ::testing::Test
{
};
using AllStages = ::testing::Types<Model_qv2_b1, Model_qv2_b2, Model_qv2_b3, Model_qv2_b4, Model_qv2_b5>;
TYPED_TEST_SUITE (StageConstruction, AllStages);

TYPED_TEST (StageConstruction, StoresTheRateAndStartsSilent)
{
    const auto stage = std::make_unique<TypeParam> (192000.0);
    EXPECT_EQ (stage->fs, 192000.0);
    EXPECT_EQ (stage->componentValues[0], 192000.0);
    EXPECT_EQ (stage->fsRatio, 1.0);
    // Iterates over pointers so that the records themselves are inspected, not copies.
    for (const auto* record : { &stage->active, &stage->pending })
    {
        EXPECT_TRUE (record->A.isZero (0.0));
        EXPECT_TRUE (record->B.isZero (0.0));
        EXPECT_TRUE (record->F.isZero (0.0));
        EXPECT_TRUE (record->G.isZero (0.0));
        EXPECT_TRUE (record->x.isZero (0.0));
        EXPECT_TRUE (record->y.isZero (0.0));
        // Only the audio input is checked, because later inputs may hold a bias that is non-zero
        // from the start, as in the probe.
        EXPECT_EQ (record->u[0], 0.0);
    }
    EXPECT_TRUE (stage->workVector.isZero (0.0));
    EXPECT_TRUE (stage->nodeMatrix.isZero (0.0));
    EXPECT_TRUE (stage->nodeMatrixInverse.isZero (0.0));
}

// `TEST` uses the suite name only as text, so it can share it with the fixture template above; the
// typed suites are registered with a type suffix.
TEST (StageConstruction, BuildsTheTablesAtTheirSizes)
{
    const auto b1 = std::make_unique<Model_qv2_b1> (176400.0);
    const auto b2 = std::make_unique<Model_qv2_b2> (176400.0);
    const auto b3 = std::make_unique<Model_qv2_b3> (176400.0);
    const auto b5 = std::make_unique<Model_qv2_b5> (176400.0);
    EXPECT_EQ (std::pair (b1->bicubicTable.n, b1->bicubicTable.m), std::pair (64, 64));
    EXPECT_EQ (std::pair (b1->bilinearTable.n, b1->bilinearTable.m), std::pair (64, 64));
    EXPECT_EQ (std::pair (b2->bicubicTable.n, b2->bicubicTable.m), std::pair (128, 128));
    EXPECT_EQ (std::pair (b2->bilinearTable.n, b2->bilinearTable.m), std::pair (128, 128));
    EXPECT_EQ (b3->curveTable.n, 64);
    EXPECT_EQ (b5->inputCurveTable.n, 128);
    EXPECT_EQ (b5->outputCurveTable.n, 128);
}

// The gain stage's rotation by -rotationAngle, stored column by column as
// cos a, -sin a, sin a, cos a.
TEST (StageConstruction, GainStageRotatesByMinusItsAngle)
{
    const auto b2 = std::make_unique<Model_qv2_b2> (176400.0);
    // The six-digit constant is compared exactly. -pi/4 in full precision differs by about 1.6e-7
    // and would fail, here and in the cosines and sines below.
    const double a = -0.785398;
    EXPECT_EQ (Model_qv2_b2::rotationAngle, a);
    // Reads the raw storage, so the order counts: about 0.7071, 0.7071, -0.7071, 0.7071. A
    // transposed matrix would swap the middle two and rotate the other way.
    const double* stored = b2->rotationMatrix.data();
    EXPECT_DOUBLE_EQ (stored[0], std::cos (a));
    EXPECT_DOUBLE_EQ (stored[1], -std::sin (a));
    EXPECT_DOUBLE_EQ (stored[2], std::sin (a));
    EXPECT_DOUBLE_EQ (stored[3], std::cos (a));
}
