/*
 * Checks how a finished set-up of the circuit reaches both channels of a TestState. Set-up fills
 * the pending matrices of channel 0's stages; applyPending, or applyPendingB2, B4 or B5 for one
 * stage, makes them active there and gives channel 1 the same matrices, while channel 1's lookups
 * read channel 0's tables. A stage must be computed, and b2 also rendered, before its own
 * hand-over. Hand-overs leave channel 1's running vectors alone; computeOperatingPoint replaces
 * them with channel 0's. After a rate change, fsRatio holds the factor still owed to channel 0's
 * states.
 */
#include "../CapturedOutput.h"
#include "CircuitTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>

namespace
{
// A holder whose channel-0 stages have been set up for 44100 Hz "X4" and handed over once.
std::unique_ptr<TestState> preparedState (double hostRate = 44100.0, int mode = 2)
{
    // The constructor's rate is only a start: updateSampleRate derives fs from the host rate and
    // the mode, so 48000 Hz in mode 1 gives 96000 Hz. The hand-over writes diagnostic lines, which
    // capturedOutput keeps out of the test log.
    auto state = std::make_unique<TestState> (176400.0);
    state->hostSampleRate = hostRate;
    state->oversamplingMode = mode;
    state->updateSampleRate();
    capturedOutput ([&] { state->applyPending(); });
    return state;
}

// Compares matrices only, exactly and without a tolerance, so running vectors such as x may differ
// between the two records. A NaN on either side makes the result false, since NaN equals nothing,
// itself included.
template <class Record>
bool sameMatrices (const Record& a, const Record& b)
{
    bool same = a.A == b.A && a.B == b.B && a.F == b.F && a.G == b.G;
    // A record may lack C, D, E, H and K. The presence of C stands for all five, and the branch is
    // discarded at compile time for a record without it, which would otherwise not compile.
    if constexpr (requires { a.C; })
        same = same && a.C == b.C && a.D == b.D && a.E == b.E && a.H == b.H && a.K == b.K;
    return same;
}

// Channel 1's lookups read the very storage channel 0's do: no hand-over copies a table, so none
// costs more with bigger tables.
void expectChannelOneReadsChannelZerosTables (const TestState& state)
{
    const auto& c0 = state.blocks[0].chain();
    const auto& c1 = state.blocks[1].chain();

    // Addresses are compared, not contents: a separate table holding equal numbers fails here.
    EXPECT_EQ (c1.b1.bicubicTable.coefficients.data(), c0.b1.bicubicTable.coefficients.data());
    EXPECT_EQ (c1.b1.bilinearTable.coefficients.data(), c0.b1.bilinearTable.coefficients.data());
    EXPECT_EQ (c1.b2.bicubicTable.coefficients.data(), c0.b2.bicubicTable.coefficients.data());
    EXPECT_EQ (c1.b2.bilinearTable.coefficients.data(), c0.b2.bilinearTable.coefficients.data());
    EXPECT_EQ (c1.b3.curveTable.activeCoefficients.data(), c0.b3.curveTable.activeCoefficients.data());
    EXPECT_EQ (c1.b5.inputCurveTable.activeCoefficients.data(), c0.b5.inputCurveTable.activeCoefficients.data());
    EXPECT_EQ (c1.b5.outputCurveTable.activeCoefficients.data(), c0.b5.outputCurveTable.activeCoefficients.data());
}

void expectChannelsRunTheSameCircuit (TestState& state)
{
    expectChannelOneReadsChannelZerosTables (state);

    const auto& c0 = state.blocks[0].chain();
    const auto& c1 = state.blocks[1].chain();

    EXPECT_TRUE (sameMatrices (c0.b1.active, c1.b1.active));
    EXPECT_TRUE (sameMatrices (c0.b2.active, c1.b2.active));
    EXPECT_TRUE (sameMatrices (c0.b3.active, c1.b3.active));
    EXPECT_TRUE (sameMatrices (c0.b4.active, c1.b4.active));
    EXPECT_TRUE (sameMatrices (c0.b5.active, c1.b5.active));

    EXPECT_EQ (c0.b1.fs, c1.b1.fs);
    EXPECT_EQ (c0.b2.fs, c1.b2.fs);
    EXPECT_EQ (c0.b3.fs, c1.b3.fs);
    EXPECT_EQ (c0.b4.fs, c1.b4.fs);
    EXPECT_EQ (c0.b5.fs, c1.b5.fs);

    // Shared storage alone does not show that both channels look up the same values. The same
    // storage read at another activeOffset would give channel 1 a different table, so the offsets
    // are compared as well.
    EXPECT_TRUE (c0.b1.bicubicTable.coefficients == c1.b1.bicubicTable.coefficients);
    EXPECT_TRUE (c0.b1.bilinearTable.coefficients == c1.b1.bilinearTable.coefficients);
    EXPECT_EQ (c0.b1.bicubicTable.activeOffset, c1.b1.bicubicTable.activeOffset);
    EXPECT_TRUE (c0.b2.bicubicTable.coefficients == c1.b2.bicubicTable.coefficients);
    EXPECT_TRUE (c0.b2.bilinearTable.coefficients == c1.b2.bilinearTable.coefficients);
    EXPECT_EQ (c0.b2.bilinearTable.activeOffset, c1.b2.bilinearTable.activeOffset);
    EXPECT_TRUE (c0.b3.curveTable.activeCoefficients == c1.b3.curveTable.activeCoefficients);
    EXPECT_EQ (c0.b3.curveTable.slopeLo, c1.b3.curveTable.slopeLo);
    EXPECT_EQ (c0.b3.curveTable.interceptHi, c1.b3.curveTable.interceptHi);
}
} // namespace

TEST (HandOver, ConfigurationMakesEveryStageActiveInBothChannels)
{
    auto state = preparedState();
    const auto& c0 = state->blocks[0].chain();

    EXPECT_TRUE (sameMatrices (c0.b4.active, c0.b4.pending));
    // Two records of zeros would also compare equal, so this shows that a real set-up arrived.
    EXPECT_NE (c0.b4.active.A.norm(), 0.0);
    EXPECT_EQ (c0.b4.fs, 176400.0);
    expectChannelsRunTheSameCircuit (*state);
}

TEST (HandOver, ConfigurationFlipsTheInputStageTablesAndSaysSo)
{
    // Built by hand instead of by preparedState, which would already have made one hand-over and
    // discarded the line this test looks for.
    auto state = std::make_unique<TestState> (176400.0);
    state->hostSampleRate = 48000.0;
    state->oversamplingMode = 0;
    state->updateSampleRate();

    const int offsetBefore = state->blocks[0].chain().b1.bicubicTable.activeOffset;
    const auto printed = capturedOutput ([&] { state->applyPending(); });

    EXPECT_NE (printed.find ("Nonlinearity applyed (b1)\n"), std::string::npos);
    EXPECT_NE (state->blocks[0].chain().b1.bicubicTable.activeOffset, offsetBefore);
    // Both tables of the stage must flip in the same hand-over, or one would serve the new set-up
    // and the other the old.
    EXPECT_EQ (state->blocks[0].chain().b1.bilinearTable.activeOffset,
               state->blocks[0].chain().b1.bicubicTable.activeOffset);
}

TEST (HandOver, ARateChangeRescalesChannelZeroStatesOnly)
{
    auto state = preparedState (44100.0, 2); // fs 176400
    auto& b4ch0 = state->blocks[0].chain().b4;
    auto& b4ch1 = state->blocks[1].chain().b4;
    b4ch0.active.x.setConstant (0.25);
    b4ch1.active.x.setConstant (0.25);

    state->oversamplingMode = 3; // factor 8: fs 352800, twice the rate
    state->updateSampleRate();
    // The new rate over the rate of the states: 352800 / 176400 = 2. The hand-over multiplies the
    // states by it, 0.25 * 2 = 0.5, and sets it back to 1 so that the next hand-over does not
    // scale them again.
    EXPECT_DOUBLE_EQ (b4ch0.fsRatio, 2.0);
    state->applyPending();

    EXPECT_EQ (b4ch0.fsRatio, 1.0);
    // Channel 1 takes the new fs but owes no rescale, so its states stay at 0.25.
    EXPECT_EQ (b4ch1.fsRatio, 1.0);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ (b4ch0.active.x[k], 0.5);
        EXPECT_EQ (b4ch1.active.x[k], 0.25);
    }
    EXPECT_EQ (b4ch1.fs, 352800.0);
}

TEST (HandOver, RampLengthsFollowTheHostRateAndFactor)
{
    // At 44100 Hz in mode 2 the ramp takes 17640 steps, a tenth of the 176400 samples that fs
    // gives per second. The ratio to the host rate is not fixed by the mode: mode 2 gives 17640 /
    // 44100 = 0.4 here, but 38400 / 192000 = 0.2 in the last row.
    const struct
    {
        double hostRate;
        int mode;
        int steps;
    } rows[] = { { 44100, 2, 17640 }, { 44100, 0, 8820 }, { 96000, 0, 9600 }, { 192000, 2, 38400 } };

    for (const auto& row : rows)
    {
        auto state = preparedState (row.hostRate, row.mode);
        EXPECT_EQ (state->inputGain.stepsToTarget, row.steps);
        EXPECT_EQ (state->outputGain.stepsToTarget, row.steps);
    }
}

TEST (HandOver, ToneAndMidCommitsMirrorTheirStage)
{
    auto state = preparedState();
    auto& c0 = state->blocks[0].chain();
    auto& c1 = state->blocks[1].chain();
    // A marker in channel 1's running states: the commit must replace the matrices around it and
    // leave the value as it is.
    c1.b4.active.x.setConstant (0.125);

    c0.b4.setPotPositions (64, 0);
    c0.b4.computeMatrices();
    state->applyPendingB4();
    EXPECT_TRUE (sameMatrices (c0.b4.active, c0.b4.pending));
    EXPECT_TRUE (sameMatrices (c0.b4.active, c1.b4.active));
    EXPECT_EQ (c1.b4.active.x[0], 0.125);

    c0.b5.setPotPositions (1000, 0);
    c0.b5.computeMatrices();
    state->applyPendingB5();
    EXPECT_TRUE (sameMatrices (c0.b5.active, c0.b5.pending));
    EXPECT_TRUE (sameMatrices (c0.b5.active, c1.b5.active));
    expectChannelsRunTheSameCircuit (*state);
}

TEST (HandOver, ANonFiniteSetUpKeepsTheLastGoodMatricesActive)
{
    auto state = preparedState();
    auto& b4 = state->blocks[0].chain().b4;
    const auto good = b4.active.A;
    b4.active.x.setConstant (0.5);

    b4.componentValues[1] = std::numeric_limits<double>::quiet_NaN();
    b4.computeMatrices();
    // If the NaN had not reached the pending matrices, the hand-over would have nothing to refuse
    // and the checks below would prove nothing.
    ASSERT_FALSE (b4.pendingIsFinite());
    state->applyPendingB4();

    // This also rules out a NaN in the active matrix, because a NaN would make the comparison
    // false.
    EXPECT_TRUE (b4.active.A == good);
    EXPECT_TRUE (b4.active.x.allFinite());
    EXPECT_EQ (b4.fsRatio, 1.0);
}

//==============================================================================
// Channel 1 reads channel 0's tables instead of owning copies that every hand-over refreshes.
// A second path that still copies shows that this changes no sample: a chain with tables of its
// own, brought up to date after every hand-over by copying channel 0's active data into it, as
// the hand-over once did into channel 1.

namespace
{
// Brings the copy to the circuit channel 0 runs now. It has to be called after each hand-over that
// changes the source and before the next sample, or the copy goes on with the old tables and
// matrices.
void copyActiveData (TestChain& copy, const TestChain& source)
{
    copy.b1.bicubicTable.coefficients = source.b1.bicubicTable.coefficients;
    copy.b1.bicubicTable.activeOffset = source.b1.bicubicTable.activeOffset;
    copy.b1.bilinearTable.coefficients = source.b1.bilinearTable.coefficients;
    copy.b1.bilinearTable.activeOffset = source.b1.bilinearTable.activeOffset;
    copy.b2.bicubicTable.coefficients = source.b2.bicubicTable.coefficients;
    copy.b2.bicubicTable.activeOffset = source.b2.bicubicTable.activeOffset;
    copy.b2.bilinearTable.coefficients = source.b2.bilinearTable.coefficients;
    copy.b2.bilinearTable.activeOffset = source.b2.bilinearTable.activeOffset;

    auto& curve = copy.b3.curveTable;
    curve.activeCoefficients = source.b3.curveTable.activeCoefficients;
    curve.slopeLo = source.b3.curveTable.slopeLo;
    curve.interceptLo = source.b3.curveTable.interceptLo;
    curve.slopeHi = source.b3.curveTable.slopeHi;
    curve.interceptHi = source.b3.curveTable.interceptHi;

    // Generic, so that one body serves all five stages. Running vectors must stay out of it:
    // channel 0 processes no samples in the test below, and taking over its idle states would part
    // the copy from channel 1 at the next sample.
    const auto copyStage = [] (auto& to, const auto& from) {
        to.fs = from.fs;
        to.active.copyMatricesFrom (from.active);
    };
    copyStage (copy.b1, source.b1);
    copyStage (copy.b2, source.b2);
    copyStage (copy.b3, source.b3);
    copyStage (copy.b4, source.b4);
    copyStage (copy.b5, source.b5);
}

// The bit pattern of a double, for a comparison stricter than ==, which takes 0.0 and -0.0 for
// equal. Two NaNs with the same bits count as equal here. The memcpy reads the bits without
// breaking the aliasing rules.
std::uint64_t bitsOf (double v)
{
    std::uint64_t bits;
    std::memcpy (&bits, &v, sizeof (bits));
    return bits;
}
} // namespace

TEST (HandOver, ChannelOneReadsChannelZerosTablesAfterEveryKind)
{
    // Starts in mode 1, so that the first entry below, which selects mode 2, is a real change of
    // rate.
    auto state = preparedState (48000.0, 1);
    auto& c0 = state->blocks[0].chain();

    // The entries run in this order on one shared state, each on top of what the earlier ones left
    // active. The lambdas hold references to state and c0 and must not outlive them.
    const std::pair<const char*, std::function<void()>> handOvers[] = {
        { "configuration", [&] {
             state->oversamplingMode = 2;
             state->updateSampleRate();
             capturedOutput ([&] { state->applyPending(); });
         } },
        { "gain", [&] {
             c0.b2.setPotPositions (50);
             c0.b2.computeMatrices();
             // The extra step that b2 needs: applyPendingB2 acts only when a render is waiting. It
             // follows computeMatrices so that the render belongs to the new pot position.
             c0.b2.renderNonlinearityForState();
             capturedOutput ([&] { state->applyPendingB2(); });
         } },
        { "tone", [&] {
             c0.b4.setPotPositions (10, 50);
             c0.b4.computeMatrices();
             state->applyPendingB4();
         } },
        { "mid", [&] {
             c0.b5.setPotPositions (900, 100);
             c0.b5.computeMatrices();
             state->applyPendingB5();
         } },
    };

    for (const auto& [kind, handOver] : handOvers)
    {
        SCOPED_TRACE (kind);
        handOver();
        expectChannelsRunTheSameCircuit (*state);
    }
}

TEST (HandOver, SharedTablesSoundExactlyAsCopiedOnes)
{
    auto state = preparedState (48000.0, 1); // "X2": fs 96000
    auto& c0 = state->blocks[0].chain();
    auto& c1 = state->blocks[1].chain();
    // Built for 96000 Hz, the fs that channel 1 already runs at. No running vectors are copied
    // below, so the two chains have to start from equal ones.
    auto copied = std::make_unique<TestChain> (96000.0);
    copyActiveData (*copied, c0);

    const auto rebuildGain = [&] (int position) {
        c0.b2.setPotPositions (position);
        c0.b2.computeMatrices();
        c0.b2.renderNonlinearityForState();
        capturedOutput ([&] { state->applyPendingB2(); });
    };
    const auto switchOversampling = [&] (int mode) {
        state->oversamplingMode = mode;
        state->updateSampleRate();
        capturedOutput ([&] { state->applyPending(); });
    };

    // Channel 1's input: a loud chord that drives every diode, with the gain swept over the pot's
    // travel and the oversampling switched to "X4" and back on the way.
    long n = 0;
    int position = 0;
    for (int block = 0; block < 240; ++block)
    {
        // Every eighth block moves the gain, 30 times in all. Steps of 7 modulo 65 stay within 0
        // to 64 and jump about: 7, 14, up to 63, then 70 - 65 = 5. As 7 and 65 share no factor,
        // the 30 positions are all different.
        if (block % 8 == 3)
            rebuildGain (position = (position + 7) % 65);
        if (block == 80)
            switchOversampling (2);
        if (block == 160)
            switchOversampling (1);
        // Blocks 80 and 160 leave remainder 0 when divided by 8, so a switch of rate never shares
        // a block with a gain change. The condition repeats the three cases above: whatever was
        // handed over is copied before the block's first sample.
        if (block % 8 == 3 || block == 80 || block == 160)
            copyActiveData (*copied, c0);

        // Read after the hand-over, since a switch changes it. As n runs on, t jumps at a switch:
        // at block 80, n is 20480 and t goes from 20480 / 96000 to 20480 / 192000. Both chains get
        // the same input, so the comparison still holds.
        const double fs = c1.b1.fs;
        for (int k = 0; k < 256; ++k, ++n)
        {
            const double t = (double) n / fs;
            const double in = 1.2 * std::sin (2.0 * std::numbers::pi * 196.0 * t) + 0.8 * std::sin (2.0 * std::numbers::pi * 293.7 * t);
            const double shared = c1.processSample (in);
            const double copy = copied->processSample (in);
            ASSERT_EQ (bitsOf (shared), bitsOf (copy)) << "block " << block << ", sample " << k;
        }
    }
    // The bit comparison would let identical NaNs pass in both chains, so a finite end state is
    // checked separately.
    EXPECT_TRUE (c1.b5.active.x.allFinite());
}

// A skipped activation keeps the stage on matrices for the old rate, and its states at that rate:
// the rescale is owed until matrices for the rate in force become active, by a later rate change
// or a rebuild of the stage at the same rate. fs / fsRatio is always the states' rate.
TEST (HandOver, ASkippedActivationKeepsTheStatesRateForTheNextOne)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // b4 (tone), b5 (mid), b1 and b3 (configuration): 176400 Hz, a rate change to 352800 Hz that
    // is skipped, then one to 88200 Hz that goes through. The states must end at 88200 / 176400
    // of their value, not at 88200 / 352800.
    struct Case
    {
        const char* stage;
        // Returns a reference, so that the test can put a NaN into the component and later restore
        // it.
        std::function<double&(TestChain&)> component;
        // Returns a copy as a dynamic vector, which gives all stages one signature whatever the
        // number of their states.
        std::function<Eigen::VectorXd(TestChain&)> states;
        std::function<void(TestChain&, double)> setStates;
        std::function<double(TestChain&)> fsRatio;
    };
    const Case cases[] = {
        { "b1", [] (TestChain& c) -> double& { return c.b1.componentValues[1]; }, [] (TestChain& c) { return Eigen::VectorXd (c.b1.active.x); },
          [] (TestChain& c, double v) { c.b1.active.x.setConstant (v); }, [] (TestChain& c) { return c.b1.fsRatio; } },
        { "b3", [] (TestChain& c) -> double& { return c.b3.componentValues[1]; }, [] (TestChain& c) { return Eigen::VectorXd (c.b3.active.x); },
          [] (TestChain& c, double v) { c.b3.active.x.setConstant (v); }, [] (TestChain& c) { return c.b3.fsRatio; } },
        { "b4", [] (TestChain& c) -> double& { return c.b4.componentValues[1]; }, [] (TestChain& c) { return Eigen::VectorXd (c.b4.active.x); },
          [] (TestChain& c, double v) { c.b4.active.x.setConstant (v); }, [] (TestChain& c) { return c.b4.fsRatio; } },
        { "b5", [] (TestChain& c) -> double& { return c.b5.componentValues[1]; }, [] (TestChain& c) { return Eigen::VectorXd (c.b5.active.x); },
          [] (TestChain& c, double v) { c.b5.active.x.setConstant (v); }, [] (TestChain& c) { return c.b5.fsRatio; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stage);
        auto state = preparedState (44100.0, 2); // fs 176400
        auto& chain = state->blocks[0].chain();
        c.setStates (chain, 0.5);

        const double good = c.component (chain);
        // The NaN spoils only this stage's pending matrices, so its activation is skipped within
        // the same applyPending that serves the others.
        c.component (chain) = nan;
        state->oversamplingMode = 3; // fs 352800
        state->updateSampleRate();
        testing::internal::CaptureStdout();
        state->applyPending();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ (c.states (chain), Eigen::VectorXd::Constant (c.states (chain).size(), 0.5)); // kept, not rescaled
        // fs has already moved to 352800, so fs / fsRatio = 352800 / 2 = 176400, the rate the
        // states are still at.
        EXPECT_EQ (c.fsRatio (chain), 2.0);                                                     // still owed

        c.component (chain) = good;
        state->hostSampleRate = 44100.0;
        state->oversamplingMode = 1; // fs 88200
        // The second change multiplies the factor still owed: 2 * 88200 / 352800 = 0.5. Had the
        // skip reset it to 1, only 0.25 would be left and the states would end at 0.125 instead of
        // 0.25.
        state->updateSampleRate();
        testing::internal::CaptureStdout();
        state->applyPending();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ (c.fsRatio (chain), 1.0);
        EXPECT_EQ (c.states (chain), Eigen::VectorXd::Constant (c.states (chain).size(), 0.25));
    }
}

// The same for b2 (gain), whose hand-over runs only when a render is waiting, and for a rebuild
// at the same rate after the skip: the owed rescale comes with it.
TEST (HandOver, ASkippedGainActivationKeepsTheStatesRateForTheNextOne)
{
    auto state = preparedState (44100.0, 2); // fs 176400
    auto& b2 = state->blocks[0].chain().b2;
    b2.active.x.setConstant (0.5);

    const double good = b2.componentValues[1];
    b2.componentValues[1] = std::numeric_limits<double>::quiet_NaN();
    state->oversamplingMode = 3; // fs 352800
    state->updateSampleRate();
    testing::internal::CaptureStdout();
    state->applyPending();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ (b2.active.x, Eigen::Vector4d::Constant (0.5));
    EXPECT_EQ (b2.fsRatio, 2.0);

    b2.componentValues[1] = good;
    // updateSampleRate is not called again: the rate stays at 352800 Hz and only the stage is
    // rebuilt, so the factor of 2 from the skipped hand-over must still be there for
    // applyPendingB2 to use.
    b2.computeMatrices();
    b2.renderNonlinearityForState();
    testing::internal::CaptureStdout();
    state->applyPendingB2();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ (b2.fsRatio, 1.0);
    // 0.5 times the owed factor of 2.
    EXPECT_EQ (b2.active.x, Eigen::Vector4d::Constant (1.0));
    EXPECT_EQ (b2.fs, 352800.0);
}

// The operating point is solved on channel 0; channel 1, which runs the same circuit, starts
// from the very same running vectors, whatever it held before. Its matrices and tables are the
// hand-over's business and stay as they were.
TEST (HandOver, ChannelOneStartsFromChannelZerosOperatingPoint)
{
    auto state = preparedState (48000.0, 0);
    auto& c0 = state->blocks[0].chain();
    auto& c1 = state->blocks[1].chain();
    // Leftovers in all five stages and in different vectors, so that a stage or a vector left out
    // of the copying would show up below as a difference.
    c1.b1.active.x.setConstant (0.3);
    c1.b2.active.i.setConstant (-1.0e-3);
    c1.b3.active.x.setConstant (-0.2);
    c1.b3.active.p.setConstant (0.7);
    c1.b4.active.x.setConstant (0.1);
    c1.b5.active.y.setConstant (0.05);
    const auto b1Table = c1.b1.bicubicTable.coefficients;
    const auto b3Matrix = c1.b3.active.A;

    state->computeOperatingPoint();

    const auto expectSame = [] (const auto& to, const auto& from, const char* stage) {
        SCOPED_TRACE (stage);
        EXPECT_TRUE (to.active.x == from.active.x);
        EXPECT_TRUE (to.active.u == from.active.u);
        EXPECT_TRUE (to.active.y == from.active.y);
        // Stages without p and i are compared by x, u and y alone.
        if constexpr (requires { to.active.p; })
        {
            EXPECT_TRUE (to.active.p == from.active.p);
            EXPECT_TRUE (to.active.i == from.active.i);
        }
    };
    expectSame (c1.b1, c0.b1, "b1");
    expectSame (c1.b2, c0.b2, "b2");
    expectSame (c1.b3, c0.b3, "b3");
    expectSame (c1.b4, c0.b4, "b4");
    expectSame (c1.b5, c0.b5, "b5");
    // Vectors of zeros on both sides would pass the comparisons above, so one entry that has to be
    // non-zero is checked too.
    EXPECT_NE (c0.b1.active.u[1], 0.0); // the constant sources came along, equal in both
    EXPECT_TRUE (c1.b1.bicubicTable.coefficients == b1Table);
    EXPECT_TRUE (c1.b3.active.A == b3Matrix);
}
