#include "CircuitTypes.h"
#include "ReferenceStep.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <vector>

// The optimised chain held against the plain transcription of its step (ReferenceStep.h), over
// long runs of signals that drive every stage from its quietest to its hardest use, at every
// internal rate the plug-in runs at. The two read the same matrices and tables and differ only in
// how they order the arithmetic, so they agree to within rounding; the tolerances below are set
// just above the rounding the chain reaches today, so that a reordering of the step that costs
// more precision than today's, or any change of what it computes, shows.

namespace
{
constexpr int runLength = 400000;

// Every internal rate the plug-in runs at: the host rates 44.1, 48, 88.2, 96, 176.4 and 192 kHz,
// each with "X2" and "X4" (modes 0 and 2), through the engine's own choice. They come to 88.2,
// 176.4 and 352.8 kHz and 96, 192 and 384 kHz: rate ratios 2, 4 and 8 over either base rate.
std::vector<double> internalRates()
{
    std::set<double> rates;
    for (const double hostRate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
        for (const int mode : { 0, 2 })
        {
            const auto choice = TestState::chooseInternalRate (hostRate, mode);
            rates.insert ((double) choice.rateRatio * (double) choice.baseRate);
        }
    return { rates.begin(), rates.end() };
}

// What each signal reaches is measured as the worst block's difference relative to the block's
// level (see BlockRelativeDifference), at the output and in the states of each stage. Each
// tolerance is 1.5 times the worst that any internal rate reached when it was set:
//
//   signal        output     states (worst stage)
//   sine 0.01     2.7e-15    5.4e-15 (b4)
//   sine 0.3      2.1e-14    1.8e-14 (b2)
//   sine 3        2.0e-14    1.9e-14 (b2)
//   noise         1.3e-14    2.2e-14 (b3)
//   spike 1e6     1.7e-12    1.2e-13 (b4)
//   gain sweep    5.9e-14    4.0e-14 (b2)
//
// The spike's output figure is the quiet tail's, a step or two of the output's resolution
// against 1 mV (see `compare`). Its states, some 1e5 times larger than in normal use just after
// it, stay within rounding of the reference only while each stage sums its terms in the order
// the reference does, x = A x + B u + C i: the same sum taken in reverse order raises them to
// some 3e-9.
struct SignalCase
{
    Signal signal;
    const char* name;
    double outputTolerance;
    double stateTolerance;
};

// The gain sweep runs last: it leaves b2 at another gain than the others start from.
constexpr SignalCase signalCases[] = {
    { Signal::quietSine, "sine 0.01", 4e-15, 8.2e-15 },
    { Signal::sine, "sine 0.3", 3.2e-14, 2.8e-14 },
    { Signal::loudSine, "sine 3", 3e-14, 2.9e-14 },
    { Signal::noise, "noise", 2e-14, 3.4e-14 },
    { Signal::spike, "spike 1e6", 2.6e-12, 1.8e-13 },
    { Signal::gainSweep, "gain sweep", 8.9e-14, 6.1e-14 },
};

constexpr int startingGainPosition = 32;
// Positions 0, 2, ..., 64, each held for one stretch of the run.
constexpr int sweepPositions = 33;
constexpr int samplesPerSweepPosition = (runLength + sweepPositions - 1) / sweepPositions;

// The largest difference within a block of samples, relative to the largest magnitude the
// reference reaches within that block, or to `floor` when that is larger; the worst block is
// kept. Relative to a block's level rather than to each sample: a sample next to a zero crossing
// has almost no magnitude of its own, and a ratio there would only tell how close to zero it
// happened to fall. A NaN on either side counts as an infinite difference.
class BlockRelativeDifference
{
public:
    explicit BlockRelativeDifference (double floorMagnitude = 0.0) : floor (floorMagnitude) {}

    void add (double difference, double magnitude)
    {
        blockDifference = std::max (blockDifference, std::isnan (difference) ? infinity : difference);
        blockMagnitude = std::max (blockMagnitude, magnitude);
        if (++samplesInBlock == blockLength)
            endBlock();
    }

    double worst()
    {
        endBlock();
        return worstSoFar;
    }

private:
    static constexpr int blockLength = 2048;
    static constexpr double infinity = std::numeric_limits<double>::infinity();

    void endBlock()
    {
        if (blockDifference > 0.0)
            worstSoFar = std::max (worstSoFar, blockDifference / std::max (blockMagnitude, floor));
        blockDifference = blockMagnitude = 0.0;
        samplesInBlock = 0;
    }

    double floor;
    double blockDifference = 0.0, blockMagnitude = 0.0, worstSoFar = 0.0;
    int samplesInBlock = 0;
};

// The largest element of |a - b|; NaN when any is.
template <class Vector>
double largestDifference (const Vector& a, const Vector& b)
{
    double largest = 0.0;
    for (Eigen::Index k = 0; k < a.size(); ++k)
    {
        const double difference = std::abs (a[k] - b[k]);
        if (std::isnan (difference))
            return difference;
        largest = std::max (largest, difference);
    }
    return largest;
}

template <class Vector>
double largestMagnitude (const Vector& v)
{
    return v.cwiseAbs().maxCoeff();
}

// b2's hand-over, its diagnostic line captured.
void handOverGainStage (TestChain& chain)
{
    testing::internal::CaptureStdout();
    chain.b2.applyPending();
    testing::internal::GetCapturedStdout();
}

// A gain change as the parameter engine rebuilds it.
void rebuildGainStage (TestChain& chain, int position)
{
    chain.b2.setPotPositions (position);
    chain.b2.computeMatrices();
    chain.b2.renderNonlinearityForState();
}

// One channel set up for `fs` and handed over, as a configuration update leaves it.
std::unique_ptr<TestChain> preparedChain (double fs)
{
    auto chain = std::make_unique<TestChain> (fs);
    auto& c = *chain;
    c.b2.setPotPositions (startingGainPosition);
    c.b4.setPotPositions (32, 32);
    // Middle fully up: only this far does b5's filter drive its output curve onto the upper line.
    c.b5.setPotPositions (1000, 500);
    c.setUpForSampleRate (fs);

    c.b1.active.copyMatricesFrom (c.b1.pending);
    c.b1.bicubicTable.flipHalves();
    c.b1.bilinearTable.flipHalves();
    handOverGainStage (c);
    c.b3.active.copyMatricesFrom (c.b3.pending);
    c.b3.curveTable.activatePending();
    c.b4.active.copyMatricesFrom (c.b4.pending);
    c.b5.active.copyMatricesFrom (c.b5.pending);
    return chain;
}

struct Comparison
{
    double output;
    std::array<double, 5> states; // b1 .. b5
};

using Reference = reference::ReferenceStep<TestChain>;

// Plays one signal through the chain and the reference, both starting from the DC operating
// point, and measures how far apart they come.
Comparison compare (TestChain& chain, Signal signal, double fs, Reference::Paths& paths)
{
    if (signal == Signal::gainSweep)
    {
        rebuildGainStage (chain, 0);
        handOverGainStage (chain);
    }
    OperatingPoint operatingPoint;
    operatingPoint.compute (chain);
    Reference reference (chain);

    // b5's output curve reads the filter's output y at t = 0.1 y + 0.5, which near t = 0.5
    // resolves y to about 1e-15 V: where the two runs' y differ in their last bits, t may round
    // one step apart and the output move by some 5e-16 V. Against a tail that has decayed to
    // microvolts (the spike's) that step alone would read as a large relative difference, so a
    // block quieter than 1 mV is measured against 1 mV.
    BlockRelativeDifference output (1e-3);
    std::array<BlockRelativeDifference, 5> states;
    const auto addStates = [&states] (int k, const auto& stage, const auto& referenceState) {
        states[(std::size_t) k].add (largestDifference (stage.active.x, referenceState.x), largestMagnitude (referenceState.x));
    };

    std::mt19937_64 noise (20240611);
    for (int n = 0; n < runLength; ++n)
    {
        // The gain pot moves between blocks: the engine rebuilds b2, the hand-over makes it
        // active in the chain, and the reference's states are rescaled as the chain's are.
        if (signal == Signal::gainSweep && n > 0 && n % samplesPerSweepPosition == 0)
        {
            rebuildGainStage (chain, 2 * (n / samplesPerSweepPosition));
            const double fsRatio = chain.b2.fsRatio;
            handOverGainStage (chain);
            reference.handOverGainStage (fsRatio);
        }

        const double in = inputSample (signal, n, fs, 330.0, noise);
        const double y = chain.processSample (in);
        const double expected = reference.processSample (in);
        output.add (std::abs (y - expected), std::abs (expected));
        addStates (0, chain.b1, reference.b1);
        addStates (1, chain.b2, reference.b2);
        addStates (2, chain.b3, reference.b3);
        addStates (3, chain.b4, reference.b4);
        addStates (4, chain.b5, reference.b5);
    }

    paths += reference.paths;

    Comparison result { output.worst(), {} };
    for (std::size_t k = 0; k < states.size(); ++k)
        result.states[k] = states[k].worst();
    return result;
}

class ChainAgainstReferenceStep : public testing::TestWithParam<double>
{
};
} // namespace

TEST_P (ChainAgainstReferenceStep, StaysWithinRoundingOverEverySignal)
{
    const double fs = GetParam();
    auto chain = preparedChain (fs);
    Reference::Paths paths;

    for (const auto& signalCase : signalCases)
    {
        SCOPED_TRACE (signalCase.name);
        const auto measured = compare (*chain, signalCase.signal, fs, paths);
        EXPECT_LE (measured.output, signalCase.outputTolerance) << "output";
        for (std::size_t k = 0; k < measured.states.size(); ++k)
            EXPECT_LE (measured.states[k], signalCase.stateTolerance) << "states of b" << k + 1;
    }

    // The comparison covers every branch of every lookup: both tables of b1 and b2, and the
    // cubic and both end lines of each one-input curve.
    const std::pair<const char*, long> branches[] = {
        { "b1 bicubic", paths.b1.bicubic },
        { "b1 bilinear", paths.b1.bilinear },
        { "b2 bicubic", paths.b2.bicubic },
        { "b2 bilinear", paths.b2.bilinear },
        { "b3 lower line", paths.b3.below },
        { "b3 cubic", paths.b3.inside },
        { "b3 upper line", paths.b3.above },
        { "b5 input lower line", paths.b5Input.below },
        { "b5 input cubic", paths.b5Input.inside },
        { "b5 input upper line", paths.b5Input.above },
        { "b5 output lower line", paths.b5Output.below },
        { "b5 output cubic", paths.b5Output.inside },
        { "b5 output upper line", paths.b5Output.above },
    };
    for (const auto& [branch, count] : branches)
        EXPECT_GT (count, 0) << branch;
}

INSTANTIATE_TEST_SUITE_P (InternalRates, ChainAgainstReferenceStep, testing::ValuesIn (internalRates()),
                          [] (const testing::TestParamInfo<double>& rate) { return "fs" + std::to_string ((int) rate.param); });

// The step's axis constants put each table's grid origin at t = 0 and its far end at t = 1, to
// the digits they carry. b5's curves give the soft limit at the signal less 0.64 V, so the
// signal's axis starts 0.64 V above their grid's origin.
TEST (ReferenceStep, AxesSpanTheGridsTheTablesWereRenderedOn)
{
    const struct
    {
        const char* name;
        reference::Axis axis;
        double origin;
        double span;
    } axes[] = {
        { "b1 port 1", reference::inputStageAxes[0], Model_qv2_b1::gridOriginA, Model_qv2_b1::gridSpan },
        { "b1 port 2", reference::inputStageAxes[1], Model_qv2_b1::gridOriginB, Model_qv2_b1::gridSpan },
        { "b2 axis u", reference::gainStageAxes[0], Model_qv2_b2::gridOriginU, Model_qv2_b2::gridSide },
        { "b2 axis v", reference::gainStageAxes[1], Model_qv2_b2::gridOriginV, Model_qv2_b2::gridSide },
        { "b3", reference::clipStageAxis, Model_qv2_b3::curveOrigin, Model_qv2_b3::curveSpan },
        { "b5", reference::midStageAxis, Model_qv2_b5::curveOrigin + Model_qv2_b5::curveOffset, Model_qv2_b5::curveSpan },
    };
    for (const auto& row : axes)
    {
        EXPECT_NEAR (row.axis (row.origin), 0.0, 1e-10) << row.name;
        EXPECT_NEAR (row.axis (row.origin + row.span), 1.0, 1e-10) << row.name;
    }
}
