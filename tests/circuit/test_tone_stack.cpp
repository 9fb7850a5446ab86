/*
 * Checks a tone circuit at three levels: its component values and matrices, the law that turns pot
 * positions into resistances, and the gain and phase heard at the output. Setting the pots changes
 * component values only; computeMatrices turns them into pending matrices, and stepping uses the
 * active ones, so a stage has to go through all three stages before it produces sound. The
 * response tests drive such a stage sample by sample with a unit step or a sine, and the capacitor
 * state carries over from one sample to the next.
 */
#include "Model_qv2_b4.h"
#include "StageStepping.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
using Stage = Model_qv2_b4;

// Returns a stage ready to step. The order is fixed: matrices computed before the pots are set
// would describe the old legs, and without the copy the active matrices would stay at their
// initial state.
std::unique_ptr<Stage> makeToneStack (double fs, int low, int high)
{
    auto stage = std::make_unique<Stage> (fs);
    stage->setPotPositions (low, high);
    stage->computeMatrices();
    stage->active.copyMatricesFrom (stage->pending); // the hand-over, without its rescale
    return stage;
}

double step (Stage& stage, double in) { return stepWithPortsOpen (stage, in); }

struct Response
{
    // Relative to the input sine of amplitude 1, so 0 dB means equal amplitude.
    double gainDb;
    double phaseDegrees; // in (-180, 180]
};

// Drives a settled sine through the stage and fits a sin + b cos + offset to the output.
Response measure (Stage& stage, double frequency)
{
    // Clears what the previous frequency left in the capacitors, so one stage can serve a whole
    // sweep. The matrices are untouched.
    stage.active.x.setZero();
    const double w = 2.0 * std::numbers::pi * frequency / stage.fs;
    // Four tenths of a second let the transient die away, and the next tenth is fitted. At 176400
    // Hz that is 70560 and 17640 samples.
    const long settle = std::lround (0.4 * stage.fs);
    const long fit = std::lround (0.1 * stage.fs);
    for (long n = 0; n < settle; ++n)
        step (stage, std::sin (w * (double) n));

    // Least squares through the normal equations. The fitted stretch need not hold whole cycles
    // (105 Hz makes 10.5 in a tenth of a second), so sine, cosine and constant are not orthogonal
    // over it and simple correlation would mix them.
    Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
    Eigen::Vector3d projection = Eigen::Vector3d::Zero();
    for (long n = settle; n < settle + fit; ++n)
    {
        const Eigen::Vector3d basis (std::sin (w * (double) n), std::cos (w * (double) n), 1.0);
        projection += step (stage, basis[0]) * basis;
        normal += basis * basis.transpose();
    }
    const Eigen::Vector3d ab = normal.ldlt().solve (projection);
    // a sin + b cos equals |a + ib| times a sine advanced by arg (a + ib). A plain inversion has a
    // = -1 and b = 0, which reads as 0 dB and 180 degrees.
    const std::complex<double> gain (ab[0], ab[1]);
    return { 20.0 * std::log10 (std::abs (gain)), std::arg (gain) * 180.0 / std::numbers::pi };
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
} // namespace

TEST (ToneStack, ConstructorSetsTheComponentValues)
{
    const auto stage = std::make_unique<Stage> (176400.0);
    // The order is part of the contract, since the stage's index constants address this array. The
    // sampling rate comes first and the four pot legs last; until the pots are set, the legs hold
    // 15000 and 85000, which together make one track of 100000.
    const std::array<double, 14> expected { 176400.0, 4.7e-11, 22000.0, 22000.0, 2200.0, 2.2e-7, 4.7e-8,
                                            100000.0, 1e-8, 2200.0, 15000.0, 85000.0, 15000.0, 85000.0 };
    EXPECT_EQ (stage->componentValues, expected);
    // One step is 1/64 of the travel, so positions run from 0 to 64.
    EXPECT_EQ (Stage::potStep, 0.015625);

    // The first four pairs name the same nodes as the +1 and -1 entries in the columns of
    // stateIncidence, in the same order.
    const std::array<std::pair<int, int>, 5> pairs { { { 2, 3 }, { 7, 6 }, { 6, 8 }, { 9, 10 }, { 3, 0 } } };
    for (std::size_t k = 0; k < pairs.size(); ++k)
        EXPECT_EQ (std::pair (stage->nodePairs[k].first, stage->nodePairs[k].second), pairs[k]) << "pair " << k;
}

// The node matrix, written out from the circuit: g = 1/R, c = 2 fs C.
TEST (ToneStack, NodeMatrixMatchesTheCircuitEntryByEntry)
{
    const double fs = 176400.0;
    // Unequal, off-centre positions give four different legs, so exchanged legs cannot cancel out.
    const auto stage = makeToneStack (fs, 10, 50);
    const auto& v = stage->componentValues;
    const double gR1 = 1 / v[Stage::R1], gR2 = 1 / v[Stage::R2], gR3 = 1 / v[Stage::R3], gR4 = 1 / v[Stage::R4],
                 gR5 = 1 / v[Stage::R5];
    const double gLowA = 1 / v[Stage::lowLegA], gLowB = 1 / v[Stage::lowLegB];
    const double gHighA = 1 / v[Stage::highLegA], gHighB = 1 / v[Stage::highLegB];
    const double cC1 = 2 * fs * 4.7e-11, cC2 = 2 * fs * 2.2e-7, cC3 = 2 * fs * 4.7e-8, cC4 = 2 * fs * 1e-8;

    Eigen::Matrix<double, 14, 14> expected = Eigen::Matrix<double, 14, 14>::Zero();
    auto set = [&expected] (int r, int c, double value) { expected (r, c) = value; };
    // Rows 0 to 10 balance the currents at the nodes; rows 11 to 13 are the source and the two
    // op-amps, whose currents are the last three unknowns. Row 11 says v0 - v1 = input. Row 12
    // says v5 = 1e8 * (v8 - v5), a follower, and row 13 says v3 = 1e8 * (v4 - v2).
    set (0, 0, gR4 + gR5), set (0, 8, -gR4), set (0, 10, -gR5), set (0, 11, +1);
    set (1, 1, gR2), set (1, 4, -gR2), set (1, 11, -1);
    set (2, 2, gR1 + gLowA + gHighA + cC1), set (2, 3, -gR1 - cC1), set (2, 7, -gLowA), set (2, 9, -gHighA);
    set (3, 2, -gR1 - cC1), set (3, 3, gR1 + cC1), set (3, 13, +1);
    set (4, 1, -gR2), set (4, 4, gR2 + gLowB + gHighB), set (4, 7, -gLowB), set (4, 9, -gHighB);
    set (5, 5, gR3), set (5, 6, -gR3), set (5, 12, +1);
    set (6, 5, -gR3), set (6, 6, gR3 + cC2 + cC3), set (6, 7, -cC2), set (6, 8, -cC3);
    set (7, 2, -gLowA), set (7, 4, -gLowB), set (7, 6, -cC2), set (7, 7, gLowA + gLowB + cC2);
    set (8, 0, -gR4), set (8, 6, -cC3), set (8, 8, gR4 + cC3);
    set (9, 2, -gHighA), set (9, 4, -gHighB), set (9, 9, gHighA + gHighB + cC4), set (9, 10, -cC4);
    set (10, 0, -gR5), set (10, 9, -cC4), set (10, 10, gR5 + cC4);
    set (11, 0, +1), set (11, 1, -1);
    set (12, 5, 100000001.0), set (12, 8, -1e8);
    set (13, 2, +1e8), set (13, 3, +1), set (13, 4, -1e8);

    // The entries span many orders of magnitude, so the tolerance is relative. Where zero is
    // expected it becomes zero too, and a stray entry of whatever size fails.
    for (int r = 0; r < 14; ++r)
        for (int c = 0; c < 14; ++c)
            EXPECT_NEAR (stage->nodeMatrix (r, c), expected (r, c), 1e-15 * std::abs (expected (r, c)))
                << "(" << r << ", " << c << ")";

    Eigen::Matrix<double, 14, 4> stateIncidence = Eigen::Matrix<double, 14, 4>::Zero();
    stateIncidence (2, 0) = 1, stateIncidence (3, 0) = -1, stateIncidence (7, 1) = 1, stateIncidence (6, 1) = -1;
    stateIncidence (6, 2) = 1, stateIncidence (8, 2) = -1, stateIncidence (9, 3) = 1, stateIncidence (10, 3) = -1;
    EXPECT_EQ (stage->stateIncidence, stateIncidence);
    Eigen::Matrix<double, 14, 1> inputIncidence = Eigen::Matrix<double, 14, 1>::Zero();
    inputIncidence (11) = 1;
    EXPECT_EQ (stage->inputIncidence, inputIncidence);
    // Twice the conductance 2 fs C used in the node matrix: for 2.2e-7 F, 0.155232 against
    // 0.077616.
    const Eigen::Vector4d companion (4 * fs * 4.7e-11, 4 * fs * 2.2e-7, 4 * fs * 4.7e-8, 4 * fs * 1e-8);
    EXPECT_EQ (stage->companionGain, Eigen::Matrix4d (companion.asDiagonal()));
}

TEST (ToneStack, PotLawSplitsEachTrackAlongTheToneTaper)
{
    auto stage = std::make_unique<Stage> (176400.0);
    const auto legs = [&stage] {
        const auto& v = stage->componentValues;
        return std::array { v[Stage::lowLegA], v[Stage::lowLegB], v[Stage::highLegA], v[Stage::highLegB] };
    };

    // At the end stops 1 ohm remains, which keeps the conductance 1/R of a leg finite. Both pots
    // follow the same law: leg A shrinks and leg B grows as the position rises.
    stage->setPotPositions (0, 64);
    EXPECT_EQ (legs(), (std::array { 99999.0, 1.0, 1.0, 99999.0 }));
    stage->setPotPositions (64, 0);
    EXPECT_EQ (legs(), (std::array { 1.0, 99999.0, 99999.0, 1.0 }));
    stage->setPotPositions (32, 32);
    EXPECT_EQ (legs(), (std::array { 50000.0, 50000.0, 50000.0, 50000.0 }));

    // Position 8 is travel 0.125 on the taper's first segment: t = 0.0375.
    stage->setPotPositions (8, 32);
    // The taper's first segment rises by 0.3 per unit of travel, so 0.125 gives 0.0375 and leg B
    // becomes 3750.925 ohms.
    EXPECT_DOUBLE_EQ (stage->componentValues[Stage::lowLegB], 1.0 + 99998.0 * 0.0375);

    for (int position = 0; position <= 64; ++position)
    {
        stage->setPotPositions (position, 64 - position);
        const auto l = legs();
        EXPECT_NEAR (l[0] + l[1], 100000.0, 1e-9) << position;
        EXPECT_NEAR (l[2] + l[3], 100000.0, 1e-9) << position;
    }

    // Each pot moves only its own legs, and nothing but the legs moves.
    stage->setPotPositions (20, 40);
    // A copy, not a reference: the next call changes the array in place.
    const auto before = stage->componentValues;
    stage->setPotPositions (50, 40);
    for (int k = 0; k < Stage::lowLegA; ++k)
        EXPECT_EQ (stage->componentValues[(std::size_t) k], before[(std::size_t) k]);
    EXPECT_EQ (stage->componentValues[Stage::highLegA], before[Stage::highLegA]);
    EXPECT_EQ (stage->componentValues[Stage::highLegB], before[Stage::highLegB]);
}

TEST (ToneStack, OutputsNothingBeforeItsFirstSetUpIsActive)
{
    auto stage = std::make_unique<Stage> (176400.0);
    stage->setPotPositions (64, 64);
    stage->computeMatrices(); // pending only
    for (int n = 0; n < 100; ++n)
        EXPECT_EQ (step (*stage, 1.0), 0.0);
}

// Capacitors open, both op-amps ideal to 1e-8: the stack inverts DC whatever the pots and the
// rate. Each case runs a unit step for a quarter second, long past the slowest pole.
TEST (ToneStack, InvertsAtDcAtEveryPositionAndRate)
{
    // At DC the wipers (nodes 7 and 9) carry no current, because only capacitors lead on from
    // them. The op-amp holds v2 at v4, so no current flows through the legs, R1 or R2 either, and
    // v3 = v2 = v4 = v1. With v0 - v1 = input this makes v3 - v0 = -input. Every call builds a new
    // stage, so each case starts from empty capacitors.
    const auto dcGain = [] (double fs, int low, int high) {
        auto stage = makeToneStack (fs, low, high);
        double y = 0.0;
        for (long n = 0, settled = std::lround (0.25 * fs); n < settled; ++n)
            y = step (*stage, 1.0);
        return y;
    };

    // Both end stops and the centre with their direct neighbours, plus the quarter points. Over
    // the 14 rates this makes 9 * 9 * 14 = 1134 runs; the loop further down covers every position,
    // but at one rate.
    const int positions[] = { 0, 1, 16, 31, 32, 33, 48, 63, 64 };
    for (double fs : internalRates())
        for (int low : positions)
            for (int high : positions)
                EXPECT_NEAR (dcGain (fs, low, high), -1.0, 1e-7) << fs << " Hz, low " << low << ", high " << high;

    for (int position = 0; position <= 64; ++position)
    {
        EXPECT_NEAR (dcGain (176400.0, position, 32), -1.0, 1e-7) << "low " << position;
        EXPECT_NEAR (dcGain (176400.0, 32, position), -1.0, 1e-7) << "high " << position;
    }
}

TEST (ToneStack, FlatAndInvertingWithBothPotsCentred)
{
    auto stage = makeToneStack (4 * 44100.0, 32, 32);
    for (double frequency : { 20.0, 50.0, 105.0, 200.0, 500.0, 1000.0, 2000.0, 4000.0, 6000.0, 8000.0 })
    {
        const auto r = measure (*stage, frequency);
        EXPECT_LT (std::abs (r.gainDb), 0.1) << frequency << " Hz";
        // The distance to 180 is taken from the absolute value, since a tiny lag or lead around an
        // inversion flips the sign of the angle.
        EXPECT_LT (180.0 - std::abs (r.phaseDegrees), 3.0) << frequency << " Hz";
    }
}

// The low branch resonates near 105 Hz: full low boosts there by about 19.2 dB, no low cuts by
// as much.
TEST (ToneStack, LowPotBoostsAndCutsAroundItsResonance)
{
    struct Case
    {
        int low;
        double sign;
    };
    // The sign turns a cut into a positive peak, so one search finds both extremes.
    for (const Case c : { Case { 64, 1.0 }, Case { 0, -1.0 } })
    {
        auto stage = makeToneStack (176400.0, c.low, 32);
        // Starting from 0 dB means that a stage which never boosts (or cuts) leaves the frequency
        // at 0 and fails both checks below.
        double extremeDb = 0.0, extremeFrequency = 0.0;
        for (double frequency = 80.0; frequency <= 135.0; frequency += 1.0)
        {
            const double db = c.sign * measure (*stage, frequency).gainDb;
            if (db > extremeDb)
                extremeDb = db, extremeFrequency = frequency;
        }
        EXPECT_NEAR (extremeDb, 19.2, 0.2) << "low " << c.low;
        EXPECT_NEAR (extremeFrequency, 105.0, 5.0) << "low " << c.low;
        EXPECT_LT (std::abs (measure (*stage, 20000.0).gainDb), 1.5) << "low " << c.low << " leaves the top alone";
    }
}

TEST (ToneStack, HighPotLiftsTheTopOfTheBand)
{
    auto stage = makeToneStack (176400.0, 32, 64);
    // 20 dB is a factor of ten in amplitude.
    EXPECT_NEAR (measure (*stage, 20000.0).gainDb, 20.0, 0.6);
    EXPECT_LT (std::abs (measure (*stage, 100.0).gainDb), 0.2) << "and leaves the bass alone";
}
