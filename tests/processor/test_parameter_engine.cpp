// The parameter engine seen from the processor: which change leads to which commit, how the
// worker merges and waits, what the audio thread makes of each commit, and the full
// re-initialisation. The test thread plays the host's message and audio threads in turn.

#include "test_engine_fixture.h"

#include <thread>
#include <vector>

using namespace engine_test;
using Slot = ParameterListenerEngine::Slot;

namespace
{
// Takes every commit off the queue without applying it. Only while nothing else consumes.
std::vector<int> takeCommits (TestProcessor& p)
{
    std::vector<int> codes;
    for (int code = 0; p.engine().commitQueue.tryDequeue (code);)
        codes.push_back (code);
    return codes;
}

bool ready (TestProcessor& p, Slot slot)
{
    return p.engine().readyFlags()[(std::size_t) slot];
}

void processEmptyBlock (TestProcessor& p)
{
    juce::AudioBuffer<float> empty (2, 0);
    p.process (empty);
}

// Plays a host that keeps processing until every queued change has been worked off and its
// commits applied.
void processUntilSettled (TestProcessor& p)
{
    ASSERT_TRUE (waitUntil ([&] {
        processEmptyBlock (p);
        return p.engine().pendingChanges.load() == 0;
    }));
    processEmptyBlock (p);
}

// Plays a host that processes blocks until the audio thread has marked `slot` ready again. The
// audio thread only tries the engine's lock, so marking may take more than one block.
void processUntilReady (TestProcessor& p, Slot slot)
{
    ASSERT_TRUE (waitUntil ([&] {
        processEmptyBlock (p);
        return ready (p, slot);
    }));
}

// Long enough for an unguarded worker to finish any rebuild of the current circuit.
void letWorkerRun()
{
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
}
} // namespace

TEST (ParameterEngine, StartsIdleAndNotListening)
{
    TestProcessor p;

    EXPECT_EQ (p.engine().getThreadName(), "ParamListEngine");
    EXPECT_TRUE (p.engine().isThreadRunning());
    EXPECT_FALSE (p.engine().listening.load());
    EXPECT_EQ (p.engine().pendingChanges.load(), 0);
    EXPECT_EQ (p.engine().readyFlags(), (std::array<bool, 4> { true, true, true, true }));

    // Before the first preparation nothing is queued: the preparation reads every value anyway.
    p.set (ParameterIds::gain, 7.0f);
    EXPECT_EQ (p.engine().pendingChanges.load(), 0);
    EXPECT_TRUE (takeCommits (p).empty());
}

struct CommandCase
{
    const char* id;
    float value;
    int commit;
    int slot; // the kind left waiting for the audio thread; -1 for the levels
};

TEST (ParameterEngine, EachParameterCommitsItsKind)
{
    const CommandCase cases[] = {
        { ParameterIds::on, 0.0f, 0, Slot::configSlot },       { ParameterIds::stereo, 1.0f, 0, Slot::configSlot },
        { ParameterIds::oversampling, 1.0f, 0, Slot::configSlot }, { ParameterIds::input, 6.0f, 1, -1 },
        { ParameterIds::output, 2.0f, 2, -1 },                 { ParameterIds::gain, 7.0f, 3, Slot::gainSlot },
        { ParameterIds::low, 1.0f, 4, Slot::toneSlot },        { ParameterIds::high, 9.0f, 4, Slot::toneSlot },
        { ParameterIds::middle, 2.0f, 5, Slot::midSlot },      { ParameterIds::midFreq, 8.0f, 5, Slot::midSlot },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        TestProcessor p;
        p.prepare();

        p.set (c.id, c.value);
        ASSERT_TRUE (p.workerIdle());

        EXPECT_EQ (takeCommits (p), std::vector<int> { c.commit });
        for (int slot = 0; slot < 4; ++slot)
            EXPECT_EQ (ready (p, (Slot) slot), slot != c.slot) << "slot " << slot;
    }
}

TEST (ParameterEngine, IgnoresUnknownIdsAndChangesWhileNotListening)
{
    TestProcessor p;
    p.prepare();

    p.engine().parameterChanged ("qv_volume", 1.0f);
    EXPECT_EQ (p.engine().pendingChanges.load(), 0);

    p.engine().listening = false;
    p.set (ParameterIds::gain, 2.0f);
    EXPECT_EQ (p.engine().pendingChanges.load(), 0);
    EXPECT_TRUE (takeCommits (p).empty());
}

TEST (ParameterEngine, ManyChangesBetweenBatchesGiveOneRebuildWithTheLatestValue)
{
    TestProcessor p;
    p.prepare();

    // Hold the worker: a tone commit waits for the audio thread, and a second tone change keeps
    // the worker waiting inside its batch, so every change below piles up in the queue.
    p.set (ParameterIds::low, 7.0f);
    ASSERT_TRUE (p.workerIdle());
    p.set (ParameterIds::low, 6.0f);
    letWorkerRun();
    p.set (ParameterIds::on, 0.0f);
    for (int k = 1; k <= 50; ++k)
        p.set (ParameterIds::gain, 0.1f * (float) k);
    p.set (ParameterIds::gain, 8.8f);
    EXPECT_EQ (p.engine().pendingChanges.load(), 53);

    // Each b2 render that becomes active says so once: one for the configuration update, which
    // re-renders every stage, and one for the single gain rebuild.
    bool settled = false;
    const auto printed = capturedOutput ([&] {
        settled = waitUntil ([&] {
            processEmptyBlock (p);
            return p.engine().pendingChanges.load() == 0 && ready (p, Slot::toneSlot) && ready (p, Slot::gainSlot)
                   && ready (p, Slot::configSlot);
        });
    });
    ASSERT_TRUE (settled);

    int gainStageRenders = 0;
    for (auto at = printed.find ("Nonlinearity applyed (b2)"); at != std::string::npos;
         at = printed.find ("Nonlinearity applyed (b2)", at + 1))
        ++gainStageRenders;
    EXPECT_EQ (gainStageRenders, 2);
    EXPECT_EQ (p.circuit().gainValue, (double) p.raw (ParameterIds::gain));
    EXPECT_EQ (p.engine().pendingChanges.load(), 0);
}

TEST (ParameterEngine, SecondRebuildOfAKindWaitsUntilTheFirstIsApplied)
{
    TestProcessor p;
    p.prepare();

    p.set (ParameterIds::gain, 7.0f);
    ASSERT_TRUE (p.workerIdle());
    p.set (ParameterIds::gain, 3.0f);
    letWorkerRun();
    EXPECT_EQ (p.engine().pendingChanges.load(), 1);

    processUntilReady (p, Slot::gainSlot);
    EXPECT_TRUE (p.workerIdle()); // the second rebuild ran once the first was applied
    EXPECT_EQ (p.circuit().gainValue, (double) 3.0f);
}

TEST (ParameterEngine, ReleaseSlotsFreesAWorkerThatWaitsForAnIdleHost)
{
    TestProcessor p;
    p.prepare();

    p.set (ParameterIds::middle, 7.0f);
    ASSERT_TRUE (p.workerIdle());
    p.set (ParameterIds::midFreq, 2.0f);
    letWorkerRun();
    ASSERT_EQ (p.engine().pendingChanges.load(), 1);

    p.engine().releaseSlots();
    EXPECT_EQ (p.engine().pendingChanges.load(), 0);
    EXPECT_EQ (p.engine().readyFlags(), (std::array<bool, 4> { true, true, true, true }));
}

// A configuration update rewrites every stage's pending data, which a waiting gain, tone or
// mid commit is about to hand over: it waits until that commit has been applied.
TEST (ParameterEngine, ConfigurationUpdateWaitsForAPendingStageCommit)
{
    for (const char* id : { ParameterIds::gain, ParameterIds::low, ParameterIds::middle })
    {
        SCOPED_TRACE (id);
        TestProcessor p;
        p.prepare();
        auto& state = p.circuit();
        ASSERT_TRUE (state.processFunction == &CircuitState::processMonoToStereo);

        p.set (id, 9.0f);
        ASSERT_TRUE (p.workerIdle());
        p.set (ParameterIds::on, 0.0f);
        letWorkerRun();
        EXPECT_TRUE (ready (p, Slot::configSlot));

        // The stage commit is applied; the configuration was not rebuilt before that.
        processUntilReady (p, id == ParameterIds::gain ? Slot::gainSlot : id == ParameterIds::low ? Slot::toneSlot : Slot::midSlot);
        EXPECT_TRUE (state.processFunction == &CircuitState::processMonoToStereo);

        ASSERT_TRUE (p.workerIdle());
        p.processSilence();
        EXPECT_TRUE (state.processFunction == &CircuitState::processNothing);
        EXPECT_FALSE (state.blocks[0].chainIsActive());
    }
}

// And the other way round: the configuration hand-over reads b4's pending data, so a tone
// rebuild waits for a configuration commit that is still queued.
TEST (ParameterEngine, ToneRebuildWaitsForAPendingConfigurationCommit)
{
    TestProcessor p;
    p.prepare();
    auto& b4 = p.circuit().blocks[0].chain().b4;
    const auto toneBefore = b4.active.A;

    p.set (ParameterIds::on, 0.0f); // same rate and pots: the configuration keeps b4 as it is
    ASSERT_TRUE (p.workerIdle());
    p.set (ParameterIds::low, 10.0f);
    letWorkerRun();
    EXPECT_EQ (p.engine().pendingChanges.load(), 1);

    processUntilReady (p, Slot::configSlot);
    EXPECT_EQ (b4.active.A, toneBefore);

    ASSERT_TRUE (p.workerIdle());
    p.processSilence();
    EXPECT_NE (b4.active.A, toneBefore);
    EXPECT_EQ (p.circuit().blocks[1].chain().b4.active.A, b4.active.A);
}

TEST (ParameterEngine, ConfigurationCommitRestartsBothRampsAndLevelCommitsOnlyMoveTargets)
{
    TestProcessor p;
    p.prepare();
    auto& state = p.circuit();

    // Let the ramps run up first.
    juce::AudioBuffer<float> noise (2, 512);
    juce::Random random (5);
    for (int block = 0; block < 40; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                noise.setSample (c, i, random.nextFloat() * 0.2f - 0.1f);
        p.process (noise);
    }
    ASSERT_EQ (state.inputGain.countdown, 0);

    p.set (ParameterIds::input, 6.0f);
    ASSERT_TRUE (p.workerIdle());
    processEmptyBlock (p);
    EXPECT_EQ (state.inputGain.target, 6.0f);
    EXPECT_NEAR (state.inputGain.current, 3.3f, 1e-3f); // moves on from where it was
    EXPECT_EQ (state.inputGain.countdown, state.inputGain.stepsToTarget);

    p.set (ParameterIds::oversampling, 1.0f);
    ASSERT_TRUE (p.workerIdle());
    processEmptyBlock (p);
    EXPECT_EQ (state.inputGain.current, 0.0f);
    EXPECT_EQ (state.outputGain.current, 0.0f);
    EXPECT_EQ (state.inputGain.stepsToTarget, 19200); // 0.1 s at 48000 Hz x 4
    EXPECT_EQ (state.inputGain.countdown, 19200);
    EXPECT_EQ (state.outputGain.countdown, 19200);
}

TEST (ParameterEngine, OutputLevelCommitFollowsTheLevelLaw)
{
    const std::pair<float, float> cases[] = { { 0.0f, 0.0f }, { 1.0f, 0.0118575f }, { 2.5f, 0.0400763f },
                                              { 7.5f, 0.3866258f }, { 9.0f, 0.6868174f }, { 10.0f, 1.0f } };
    TestProcessor p;
    p.prepare();

    for (const auto& [knob, gain] : cases)
    {
        p.set (ParameterIds::output, knob);
        ASSERT_TRUE (p.workerIdle());
        processEmptyBlock (p);
        EXPECT_NEAR (p.circuit().outputGain.target, gain, 2e-7) << "qv_out " << knob;
    }
}

struct RoutingCase
{
    const char* name;
    juce::AudioChannelSet input, output;
    float on, stereo, oversampling;
    double rate;
    int channelMode;
    CircuitState::ProcessFunction variant;
    SignalStats::Routine statistics;
    int rampSteps; // floor (0.1 s x host rate x oversampling factor)
};

const RoutingCase routingCases[] = {
    { "default", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), 1, 0, 0, 48000, 2,
      &CircuitState::processMonoToStereo, &SignalStats::updateMono, 9600 },
    { "effect off", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), 0, 1, 0, 48000, 0,
      &CircuitState::processNothing, &SignalStats::updateNone, 9600 },
    { "stereo", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), 1, 1, 0, 48000, 3,
      &CircuitState::processStereo, &SignalStats::updateStereoAbs, 9600 },
    { "stereo, mono input", juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), 1, 1, 0, 48000, 2,
      &CircuitState::processMonoToStereo, &SignalStats::updateMono, 9600 },
    { "mono to mono", juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), 1, 0, 0, 48000, 1,
      &CircuitState::processMono, &SignalStats::updateMono, 9600 },
    { "quad output", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::quadraphonic(), 1, 1, 0, 48000, 3,
      &CircuitState::processStereo, &SignalStats::updateStereoAbs, 9600 },
    { "X4 at 44100", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), 1, 0, 1, 44100, 2,
      &CircuitState::processMonoToStereo, &SignalStats::updateMono, 17640 },
    { "X2 at 96000", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), 1, 0, 0, 96000, 2,
      &CircuitState::processMonoToStereo, &SignalStats::updateMono, 9600 },
};

void setUpRouting (TestProcessor& p, const RoutingCase& c)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (c.input);
    layout.outputBuses.add (c.output);
    ASSERT_TRUE (p->setBusesLayout (layout));
    p.set (ParameterIds::on, c.on);
    p.set (ParameterIds::stereo, c.stereo);
    p.set (ParameterIds::oversampling, c.oversampling);
}

void expectRouting (TestProcessor& p, const RoutingCase& c)
{
    auto& state = p.circuit();
    EXPECT_EQ (state.channelMode, c.channelMode);
    EXPECT_TRUE (state.processFunction == c.variant);
    EXPECT_TRUE (p->statsRoutine == c.statistics);
    EXPECT_EQ (state.blocks[0].chainIsActive(), c.on == 1.0f);
    EXPECT_EQ (state.blocks[1].chainIsActive(), c.on == 1.0f);
    EXPECT_EQ (state.inputGain.stepsToTarget, c.rampSteps);
    EXPECT_EQ (state.outputGain.stepsToTarget, c.rampSteps);
    EXPECT_EQ (state.stereoMode, (int) c.stereo);
    EXPECT_EQ (state.effectOn, c.on == 1.0f);
}

TEST (ParameterEngine, ReinitialisationRoutesByChannelsAndSwitches)
{
    for (const auto& c : routingCases)
    {
        SCOPED_TRACE (c.name);
        TestProcessor p;
        setUpRouting (p, c);
        p.prepare (c.rate, 512);
        expectRouting (p, c);
    }
}

TEST (ParameterEngine, ConfigurationCommitRoutesLikeTheReinitialisation)
{
    for (const auto& c : routingCases)
    {
        SCOPED_TRACE (c.name);
        TestProcessor p;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        ASSERT_TRUE (p->setBusesLayout (layout));
        p.prepare (c.rate, 512);

        // From a routing that differs, through the configuration update and its commit.
        p.set (ParameterIds::on, c.on == 1.0f ? 0.0f : 1.0f);
        processUntilSettled (p);
        p.set (ParameterIds::on, c.on);
        p.set (ParameterIds::stereo, c.stereo);
        p.set (ParameterIds::oversampling, c.oversampling);
        processUntilSettled (p);
        expectRouting (p, c);
    }
}

TEST (ParameterEngine, ReinitialisationAppliesEveryLaw)
{
    TestProcessor p;
    p.prepare();
    const auto& state = p.circuit();

    EXPECT_TRUE (state.effectOn);
    EXPECT_EQ (state.inputLevel.load(), (double) 3.3f);
    EXPECT_EQ (state.outputLevel.load(), (double) (5.0f * 0.1f));
    EXPECT_EQ (state.inputGain.target, 3.3f);
    EXPECT_NEAR (state.outputGain.target, 0.1395788f, 1e-7);
    for (double knob : { state.gainValue, state.lowValue, state.middleValue, state.midFreqValue, state.highValue })
        EXPECT_EQ (knob, 5.0);

    // Both ramps start from silence.
    EXPECT_EQ (state.inputGain.current, 0.0f);
    EXPECT_EQ (state.outputGain.current, 0.0f);

    // The tone stack runs the default pots in both channels.
    const auto& b4 = state.blocks[0].chain().b4;
    EXPECT_EQ (b4.fsRatio, 1.0);
    EXPECT_EQ (b4.active.A, b4.pending.A);
    EXPECT_EQ (state.blocks[1].chain().b4.active.A, b4.active.A);
    EXPECT_EQ (state.blocks[1].chain().b4.fs, b4.fs);
}

TEST (ParameterEngine, ReinitialisationPrintsItsFrameOnceAndLeavesEveryKindReady)
{
    TestProcessor p;
    const auto out = capturedOutput ([&] { p->prepareToPlay (48000.0, 256); });

    EXPECT_EQ (countOf (out, "!! \tdo initState - start\n"), 1);
    EXPECT_EQ (countOf (out, "!! \tdo initState - end\n"), 1);
    EXPECT_LT (out.find ("!!ApplyAllSettings --- start\n"), out.find ("!! \tdo initState - start\n"));
    EXPECT_LT (out.find ("!! \tdo initState - start\n"), out.find ("Nonlinearity applyed (b1)\n"));
    EXPECT_LT (out.find ("Nonlinearity applyed (b1)\n"), out.find ("Nonlinearity applyed (b2)\n"));
    EXPECT_LT (out.find ("Nonlinearity applyed (b2)\n"), out.find ("!! \tdo initState - end\n"));
    EXPECT_LT (out.find ("!! \tdo initState - end\n"), out.find ("!!ApplyAllSettings --- end\n"));
    EXPECT_EQ (p.engine().readyFlags(), (std::array<bool, 4> { true, true, true, true }));
    EXPECT_TRUE (p.engine().listening.load());
}

TEST (ParameterEngine, PreparationReinitialisesOnlyWhenSomethingChanged)
{
    TestProcessor p;
    p.prepare (48000.0, 512);

    const auto again = capturedOutput ([&] { p->prepareToPlay (48000.0, 512); });
    EXPECT_EQ (countOf (again, "do initState - start"), 0);

    const auto newBlockSize = capturedOutput ([&] { p->prepareToPlay (48000.0, 256); });
    EXPECT_EQ (countOf (newBlockSize, "do initState - start"), 1);
}

TEST (ParameterEngine, ReinitialisationOfAnUnpreparedProcessorKeepsItsStatisticsRoutine)
{
    TestProcessor p;
    p->statsRoutine = &SignalStats::updateStereoAbs;
    capturedOutput ([&] { p.engine().initState(); });
    EXPECT_TRUE (p->statsRoutine == &SignalStats::updateStereoAbs);
    EXPECT_EQ (p.engine().readyFlags(), (std::array<bool, 4> { true, true, true, true }));
}

TEST (ParameterEngine, ReinitialisationFlushesQueuedCommits)
{
    TestProcessor p;
    p.prepare();
    p.set (ParameterIds::input, 1.0f);
    p.set (ParameterIds::low, 2.0f);
    ASSERT_TRUE (p.workerIdle());

    // The two changes may have been worked off in one batch or in two: either order.
    const auto out = capturedOutput ([&] {
        p.engine().releaseSlots();
        p->ApplyAllSettings();
    });
    const auto flushedBoth = [&] (const char* first, const char* second) {
        return out.find (std::string ("!!ApplyAllSettings --- start\n\tflushed commit=") + first + "\n\tflushed commit="
                         + second + "\n!! \tdo initState - start\n")
               != std::string::npos;
    };
    EXPECT_TRUE (flushedBoth ("4", "1") || flushedBoth ("1", "4")) << out;
    EXPECT_TRUE (takeCommits (p).empty());
    EXPECT_EQ (p.circuit().inputGain.target, 1.0f);
}

TEST (ParameterEngine, StatisticsCoefficientFollowsTheHostRate)
{
    const std::pair<double, float> cases[] = { { 44100.0, 0.000113372f }, { 96000.0, 5.20820e-5f }, { 0.0, 1.0f } };
    for (const auto& [rate, coefficient] : cases)
    {
        TestProcessor p;
        p.prepare (rate, 512);
        EXPECT_NEAR (p->signalStats.coeff, coefficient, coefficient * 1e-5f) << rate;
    }
}

// Below 1 Hz no whole-number oversampling factor exists: such a rate counts as never prepared.
TEST (ParameterEngine, RateBelowOneHertzIsTreatedAsUnprepared)
{
    TestProcessor p;
    const auto out = capturedOutput ([&] { p->prepareToPlay (0.5, 512); });
    EXPECT_EQ (countOf (out, "!!ApplyAllSettings --- start\n"), 1);
    EXPECT_EQ (countOf (out, "initState"), 0);

    // A configuration change is dropped without touching the circuit.
    p.set (ParameterIds::on, 0.0f);
    ASSERT_TRUE (p.workerIdle());
    EXPECT_TRUE (takeCommits (p).empty());
    EXPECT_TRUE (ready (p, Slot::configSlot));

    const auto later = capturedOutput ([&] { p->prepareToPlay (48000.0, 512); });
    EXPECT_EQ (countOf (later, "!! \tdo initState - start\n"), 1);
    EXPECT_TRUE (p.circuit().processFunction == &CircuitState::processNothing);
}

// The destructor must free a worker that waits for a commit no audio thread will apply, also
// when the batch after it would wait again (a configuration update, then a tone rebuild).
TEST (ParameterEngine, DestructionFreesAWaitingWorkerPromptly)
{
    for (const bool anotherBatchQueued : { false, true })
    {
        SCOPED_TRACE (anotherBatchQueued);
        TestProcessor p;
        p.prepare();
        p.set (ParameterIds::middle, 7.0f);
        ASSERT_TRUE (p.workerIdle());
        p.set (ParameterIds::middle, 3.0f);
        letWorkerRun();
        if (anotherBatchQueued)
        {
            p.set (ParameterIds::on, 0.0f);
            p.set (ParameterIds::low, 3.0f);
        }
        ASSERT_GT (p.engine().pendingChanges.load(), 0);

        const auto start = std::chrono::steady_clock::now();
        p.processor.reset();
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (500));
    }
}

// Each knob's rebuild reaches the audio thread as new active matrices of its stage, the same in
// both channels; the other stages keep theirs.
TEST (ParameterEngine, EachKnobCommitChangesItsStageInBothChannels)
{
    const std::pair<const char*, int> cases[] = {
        { ParameterIds::gain, 2 }, { ParameterIds::low, 4 }, { ParameterIds::high, 4 },
        { ParameterIds::middle, 5 }, { ParameterIds::midFreq, 5 },
    };

    for (const auto& [id, stage] : cases)
    {
        SCOPED_TRACE (id);
        TestProcessor p;
        p.prepare();
        auto& chain0 = p.circuit().blocks[0].chain();
        auto& chain1 = p.circuit().blocks[1].chain();
        const auto b2Before = chain0.b2.active.A;
        const auto b4Before = chain0.b4.active.A;
        const auto b5Before = chain0.b5.active.A;

        p.set (id, 9.0f);
        ASSERT_TRUE (p.workerIdle());
        capturedOutput ([&] { processEmptyBlock (p); });

        EXPECT_EQ (chain0.b2.active.A != b2Before, stage == 2);
        EXPECT_EQ (chain0.b4.active.A != b4Before, stage == 4);
        EXPECT_EQ (chain0.b5.active.A != b5Before, stage == 5);
        EXPECT_EQ (chain1.b2.active.A, chain0.b2.active.A);
        EXPECT_EQ (chain1.b4.active.A, chain0.b4.active.A);
        EXPECT_EQ (chain1.b5.active.A, chain0.b5.active.A);
    }
}

TEST (ParameterEngine, ConfigurationCommitHandsOverTheInputStageTables)
{
    TestProcessor p;
    p.prepare();
    p.set (ParameterIds::stereo, 1.0f);
    ASSERT_TRUE (p.workerIdle());

    const auto out = capturedOutput ([&] { processEmptyBlock (p); });
    EXPECT_EQ (countOf (out, "Nonlinearity applyed (b1)\n"), 1);
}
