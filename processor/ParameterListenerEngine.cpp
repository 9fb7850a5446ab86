#include "ParameterListenerEngine.h"

#include "DiagnosticLog.h"
#include "ParameterLayout.h"
#include "Processor.h"
#include "ValueLaws.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <thread>

namespace
{
// Positions in `rawValues`.
enum ParameterIndex : int
{
    onIndex,
    inputIndex,
    outputIndex,
    gainIndex,
    lowIndex,
    middleIndex,
    midFreqIndex,
    highIndex,
    oversamplingIndex,
    stereoIndex,
};

constexpr const char* parameterIds[] = {
    ParameterIds::on,     ParameterIds::input,   ParameterIds::output, ParameterIds::gain,         ParameterIds::low,
    ParameterIds::middle, ParameterIds::midFreq, ParameterIds::high,   ParameterIds::oversampling, ParameterIds::stereo,
};

// The integer part of a host rate; 0 for anything below 1 Hz (never prepared).
std::uint32_t integerRate (double sampleRate) noexcept
{
    return sampleRate >= 1.0 ? (std::uint32_t) sampleRate : 0u;
}
} // namespace

ParameterListenerEngine::ParameterListenerEngine (const juce::dsp::ProcessSpec* spec,
                                                  juce::AudioProcessorValueTreeState* tree, Processor* owner)
    : StateMachineBase (spec, tree),
      juce::Thread ("ParamListEngine"),
      processor (owner),
      paramCommands { { ParameterIds::on, (int) ParamCommand::Config },
                      { ParameterIds::stereo, (int) ParamCommand::Config },
                      { ParameterIds::oversampling, (int) ParamCommand::Config },
                      { ParameterIds::input, (int) ParamCommand::InputLevel },
                      { ParameterIds::output, (int) ParamCommand::OutputLevel },
                      { ParameterIds::gain, (int) ParamCommand::Gain },
                      { ParameterIds::low, (int) ParamCommand::Tone },
                      { ParameterIds::high, (int) ParamCommand::Tone },
                      { ParameterIds::middle, (int) ParamCommand::Mid },
                      { ParameterIds::midFreq, (int) ParamCommand::Mid } }
{
    for (std::size_t k = 0; k < rawValues.size(); ++k)
        rawValues[k] = valueTreeState->getRawParameterValue (parameterIds[k]);
}

ParameterListenerEngine::~ParameterListenerEngine()
{
    // A batch may hold a rebuild that waits for an audio thread that no longer processes. Asking
    // the thread to exit before forcing the flags makes any later wait of that batch give up
    // instead of waiting for a commit nobody will apply.
    signalThreadShouldExit();
    setAllReadyAndNotify();
    stopThread (1000);
    DiagnosticLog::writePending();
}

bool ParameterListenerEngine::startWorker()
{
    workerRunning = startThread (workerPriority);

    if (! workerRunning)
        std::fputs ("QV-R: the parameter worker thread did not start; parameter changes take effect at the next "
                    "re-initialisation\n",
                    stderr);

    return workerRunning;
}

//==================================================================================================
// Producers: any thread.

void ParameterListenerEngine::parameterChanged (const juce::String& parameterID, float)
{
    const auto command = paramCommands.find (parameterID);
    if (command == paramCommands.end())
        return;

    if (! listening.load() || ! workerRunning.load (std::memory_order_relaxed))
        return;

    {
        // Host automation (audio thread) and the editor (message thread) may push at once.
        const std::lock_guard<std::mutex> lock (producerMutex);

        // A re-initialisation clears `listening` and then takes this lock once before it reads
        // the count of pending changes (releaseSlots). Checked again under the lock, a change
        // either is counted before that read, so releaseSlots waits until the worker has worked
        // it off, or finds the engine no longer listening. Without the second check a change
        // could be queued after releaseSlots had returned; its commit would then wait for an
        // audio thread that the re-initialisation keeps suspended, and initState with it.
        if (! listening.load())
            return;

        if (hooks.afterListeningCheck)
            hooks.afterListeningCheck();

        pendingChanges.fetch_add (1);
        if (! parameterQueue.enqueue (command->second))
            pendingChanges.fetch_sub (1);
    }

    notify();
}

//==================================================================================================
// The worker.

void ParameterListenerEngine::run()
{
    while (! threadShouldExit())
    {
        // The worker also writes out the diagnostic lines that other threads post, the audio
        // thread's among them, so it wakes now and then even when no parameter moves.
        const bool changed = wait (diagnosticIntervalMilliseconds);
        DiagnosticLog::writePending();

        if (changed && ! workOffBatch())
            return;
    }
}

bool ParameterListenerEngine::workOffBatch()
{
    // Every change since the last batch is worked off once, with the values as they are now.
    int n = 0;
    std::set<int> codes;
    for (int code = 0; parameterQueue.tryDequeue (code);)
    {
        ++n;
        codes.insert (code);
    }

    auto& state = circuit();
    bool inputNoted = false, outputNoted = false, gainNoted = false, toneNoted = false, midNoted = false;

    for (const int code : codes)
    {
        switch (code)
        {
            case (int) ParamCommand::Config:
                if (! runConfigurationUpdate())
                    return false;
                break;
            case (int) ParamCommand::InputLevel:
                state.inputLevel = (double) value (inputIndex);
                inputNoted = true;
                break;
            case (int) ParamCommand::OutputLevel:
                state.outputLevel = ValueLaws::outputLevelFor (value (outputIndex));
                outputNoted = true;
                break;
            // The knob copies are taken below, once the kind's slot is held: a re-initialisation
            // writes them too, and it runs only while every slot is taken from the worker.
            case (int) ParamCommand::Gain:
                gainNoted = true;
                break;
            case (int) ParamCommand::Tone:
                toneNoted = true;
                break;
            case (int) ParamCommand::Mid:
                midNoted = true;
                break;
            default:
                break;
        }
    }

    if (gainNoted)
    {
        std::unique_lock<std::mutex> lock (slotMutex);
        if (! waitUntilReady (lock, { gainSlot, configSlot }))
            return false;
        state.gainValue = (double) value (gainIndex);
        rebuildGainStage (ValueLaws::gainPosition (state.gainValue));
        commitStageData (gainSlot, ParamCommand::Gain);
    }

    if (toneNoted)
    {
        std::unique_lock<std::mutex> lock (slotMutex);
        if (! waitUntilReady (lock, { toneSlot, configSlot }))
            return false;
        state.lowValue = (double) value (lowIndex);
        state.highValue = (double) value (highIndex);
        rebuildToneStage (ValueLaws::tonePosition (state.lowValue), ValueLaws::tonePosition (state.highValue));
        commitStageData (toneSlot, ParamCommand::Tone);
    }

    if (midNoted)
    {
        std::unique_lock<std::mutex> lock (slotMutex);
        if (! waitUntilReady (lock, { midSlot, configSlot }))
            return false;
        state.middleValue = (double) value (middleIndex);
        state.midFreqValue = (double) value (midFreqIndex);
        rebuildMidStage (ValueLaws::midPosition (state.middleValue), ValueLaws::midPosition (state.midFreqValue));
        commitStageData (midSlot, ParamCommand::Mid);
    }

    // A level commit that cannot be pushed is dropped: it carries no stage data and no flag, and
    // the next level change pushes the then current value.
    if (inputNoted)
        commitQueue.enqueue ((int) ParamCommand::InputLevel);
    if (outputNoted)
        commitQueue.enqueue ((int) ParamCommand::OutputLevel);

    pendingChanges.fetch_sub (n);
    return true;
}

bool ParameterListenerEngine::runConfigurationUpdate()
{
    std::unique_lock<std::mutex> lock (slotMutex);

    // Every stage's pending data is rewritten below: no commit of any kind may still wait.
    if (! waitUntilReady (lock, { configSlot, gainSlot, toneSlot, midSlot }))
        return false;

    // Never prepared: the first preparation re-initialises everything from the values anyway.
    if (integerRate (processSpec->sampleRate) == 0u)
        return true;

    auto& state = circuit();
    const auto counts = currentChannelCounts();

    state.channelMode = CircuitState::channelModeFor (counts.in, counts.out);
    state.effectOn = ValueLaws::effectOnFor (value (onIndex));
    state.oversamplingMode = ValueLaws::oversamplingModeFor (value (oversamplingIndex));
    state.hostSampleRate = processor->lastSampleRate;

    state.updateSampleRate();

    // The statistics routine, the stereo flag the Mono copy reads and the oversampler that
    // every block runs through change only between blocks. Suspending takes the callback lock
    // while slotMutex is held: slotMutex first, then the callback lock, never the other order.
    processor->suspendProcessing (true);

    if (processor->prepared)
        processor->statsRoutine = statsRoutineFor (counts.in, counts.out);

    state.stereoMode = ValueLaws::stereoModeFor (value (stereoIndex));
    state.setupOversampling (processSpec->maximumBlockSize, (std::uint32_t) processor->getMainBusNumOutputChannels(),
                             (int) oversamplingFactor(), processSpec->sampleRate);

    processor->suspendProcessing (false);

    commitStageData (configSlot, ParamCommand::Config);
    return true;
}

bool ParameterListenerEngine::waitUntilReady (std::unique_lock<std::mutex>& lock, std::initializer_list<Slot> slots)
{
    for (;;)
    {
        if (threadShouldExit())
            return false;

        const Slot* missing = nullptr;
        for (const Slot& slot : slots)
            if (! slotReady[(std::size_t) slot])
                missing = &slot;

        if (missing == nullptr)
            return true;

        const auto slot = (std::size_t) *missing;
        slotConditions[slot].wait (lock, [this, slot] { return slotReady[slot] || threadShouldExit(); });
    }
}

void ParameterListenerEngine::commitStageData (Slot slot, ParamCommand code)
{
    if (commitQueue.enqueue ((int) code))
        slotReady[(std::size_t) slot] = false;
}

//==================================================================================================
// The audio thread.

void ParameterListenerEngine::applyCommits()
{
    // While releaseSlots forces the ready flags, the worker may rewrite pending data that a
    // queued commit refers to: hand nothing over then. The commits stay queued (the
    // re-initialisation that follows a release drops them anyway) and audio runs on as it is.
    handOverRunning.store (true);
    const struct ClearOnReturn
    {
        std::atomic<bool>& flag;
        ~ClearOnReturn() { flag.store (false); }
    } clearOnReturn { handOverRunning };

    if (handOversHeld.load())
        return;

    auto& state = circuit();

    for (int code = 0; commitQueue.tryDequeue (code);)
    {
        switch (code)
        {
            case (int) ParamCommand::Config:
                handOverConfiguration();
                state.processFunction = CircuitState::variantForChannelMode (state.channelMode);
                state.blocks[0].selectChain (state.effectOn);
                state.blocks[1].selectChain (state.effectOn);
                state.outputGain.setTarget (ValueLaws::outputGainTarget (state.outputLevel.load()));
                // The circuit restarts from its new set-up: both levels fade in from silence.
                state.inputGain.restartFromZero();
                state.outputGain.restartFromZero();
                owedReady[configSlot] = true;
                break;
            case (int) ParamCommand::InputLevel:
                state.inputGain.setTarget ((float) state.inputLevel.load());
                break;
            case (int) ParamCommand::OutputLevel:
                state.outputGain.setTarget (ValueLaws::outputGainTarget (state.outputLevel.load()));
                break;
            case (int) ParamCommand::Gain:
                handOverGain();
                owedReady[gainSlot] = true;
                break;
            case (int) ParamCommand::Tone:
                handOverTone();
                owedReady[toneSlot] = true;
                break;
            case (int) ParamCommand::Mid:
                handOverMid();
                owedReady[midSlot] = true;
                break;
            default:
                break;
        }
    }

    if (! (owedReady[0] || owedReady[1] || owedReady[2] || owedReady[3]))
        return;

    // Never wait here: the worker may hold slotMutex through a whole rebuild. What is not set
    // now is set at the next block.
    std::unique_lock<std::mutex> lock (slotMutex, std::try_to_lock);
    if (! lock.owns_lock())
        return;

    for (std::size_t k = 0; k < owedReady.size(); ++k)
        if (owedReady[k])
            slotReady[k] = true;
    lock.unlock();

    const auto owed = owedReady;
    owedReady = { false, false, false, false };
    notifySlots (owed);
}

//==================================================================================================
// Message thread (and the audio thread for a program change made through the host's program
// parameter during processing).

void ParameterListenerEngine::releaseSlots (AfterRelease afterwards)
{
    // Forced flags let the worker rebuild kinds whose commits the audio thread may still be
    // applying. Hold the hand-overs back first, and wait for one that is under way to finish
    // (one applyCommits call at most); both flags are sequentially consistent, so either the
    // audio thread sees the hold or this thread sees it running.
    handOversHeld.store (true);
    while (handOverRunning.load())
        std::this_thread::yield();

    // Every producer that found the engine listening has counted its change once this lock is
    // free (see parameterChanged).
    {
        const std::lock_guard<std::mutex> lock (producerMutex);
    }

    while (pendingChanges.load() != 0)
        setAllReadyAndNotify();

    setAllReadyAndNotify();

    // With the flags forced, the worker may have committed a kind again before the audio thread
    // applied its previous commit, so the queue can hold two configuration commits for one
    // rendered table half: applied together they would flip b1's halves twice and put the older
    // table in force. A re-initialisation keeps the hand-overs held until it has dropped the
    // queued commits with processing suspended.
    if (afterwards == AfterRelease::resumeHandOvers)
        handOversHeld.store (false);

    if (hooks.afterRelease)
        hooks.afterRelease();
}

void ParameterListenerEngine::resumeHandOvers() noexcept
{
    handOversHeld.store (false);
}

std::array<bool, 4> ParameterListenerEngine::readyFlags()
{
    const std::lock_guard<std::mutex> lock (slotMutex);
    return slotReady;
}

void ParameterListenerEngine::setAllReadyAndNotify()
{
    {
        const std::lock_guard<std::mutex> lock (slotMutex);
        slotReady = { true, true, true, true };
    }
    notifySlots ({ true, true, true, true });
}

void ParameterListenerEngine::notifySlots (const std::array<bool, 4>& which)
{
    for (const Slot slot : { configSlot, gainSlot, toneSlot, midSlot })
        if (which[(std::size_t) slot])
            slotConditions[(std::size_t) slot].notify_one();
}

void ParameterListenerEngine::updateSignalStats()
{
    const auto counts = currentChannelCounts();
    processor->signalStats.coeff = SignalStats::coefficientForRate (integerRate (processSpec->sampleRate));
    processor->statsRoutine = statsRoutineFor (counts.in, counts.out);
}

void ParameterListenerEngine::initState()
{
    {
        std::unique_lock<std::mutex> lock (slotMutex);
        for (const Slot slot : { configSlot, gainSlot, toneSlot, midSlot })
            slotConditions[(std::size_t) slot].wait (lock, [this, slot] { return slotReady[(std::size_t) slot]; });
        slotReady = { false, false, false, false };
    }

    DiagnosticLog::post ("!! \tdo initState - start\n");

    auto& state = circuit();
    const auto counts = currentChannelCounts();

    if (processor->prepared)
        processor->statsRoutine = statsRoutineFor (counts.in, counts.out);

    state.channelMode = CircuitState::channelModeFor (counts.in, counts.out);
    state.stereoMode = ValueLaws::stereoModeFor (value (stereoIndex));
    state.effectOn = ValueLaws::effectOnFor (value (onIndex));
    state.oversamplingMode = ValueLaws::oversamplingModeFor (value (oversamplingIndex));

    state.inputLevel = (double) value (inputIndex);
    state.outputLevel = ValueLaws::outputLevelFor (value (outputIndex));
    state.gainValue = (double) value (gainIndex);
    state.lowValue = (double) value (lowIndex);
    state.middleValue = (double) value (middleIndex);
    state.midFreqValue = (double) value (midFreqIndex);
    state.highValue = (double) value (highIndex);

    state.inputGain.setTarget ((float) state.inputLevel.load());
    state.outputGain.setTarget (ValueLaws::outputGainTarget (state.outputLevel.load()));

    state.updateSampleRate();
    state.inputGain.restartFromZero();
    state.outputGain.restartFromZero();
    handOverConfiguration();

    rebuildGainStage (ValueLaws::gainPosition (state.gainValue));
    rebuildToneStage (ValueLaws::tonePosition (state.lowValue), ValueLaws::tonePosition (state.highValue));
    rebuildMidStage (ValueLaws::midPosition (state.middleValue), ValueLaws::midPosition (state.midFreqValue));
    handOverGain();
    handOverTone();
    handOverMid();

    state.blocks[0].selectChain (state.effectOn);
    state.blocks[1].selectChain (state.effectOn);

    state.setupOversampling (processSpec->maximumBlockSize, (std::uint32_t) processor->getMainBusNumOutputChannels(),
                             (int) oversamplingFactor(), processSpec->sampleRate);
    state.processFunction = CircuitState::variantForChannelMode (state.channelMode);

    computeOperatingPoint();

    DiagnosticLog::post ("!! \tdo initState - end\n");

    setAllReadyAndNotify();
}

//==================================================================================================

float ParameterListenerEngine::value (int parameterIndex) const noexcept
{
    return rawValues[(std::size_t) parameterIndex]->load();
}

ValueLaws::ChannelCounts ParameterListenerEngine::currentChannelCounts() const
{
    return ValueLaws::channelCounts (value (onIndex), value (stereoIndex), processor->getMainBusNumInputChannels(),
                                     (int) processSpec->numChannels);
}

SignalStats::Routine ParameterListenerEngine::statsRoutineFor (int in, int out) noexcept
{
    // Mono and mono-to-stereo processing feed channel 0, stereo processing both channels, and no
    // processing freezes the statistics: the same index as the channel mode.
    const int index = std::clamp (out, 0, 2) + 2 * std::clamp (in, 0, 2);

    if (index >= 3 && index <= 5)
        return &SignalStats::updateMono;
    if (index == 6)
        return &SignalStats::updateStereoAbs;
    return &SignalStats::updateNone;
}

std::uint32_t ParameterListenerEngine::oversamplingFactor() const noexcept
{
    // Internal rate over host rate, in whole numbers; no factor below 1 Hz.
    const auto& state = circuit();
    const auto hostRate = integerRate (processSpec->sampleRate);
    return hostRate == 0u ? 0u : (state.rateRatio * state.baseRate) / hostRate;
}

CircuitState& ParameterListenerEngine::circuit() const noexcept
{
    return processor->circuit();
}

//==================================================================================================
// Set-ups run on channel 0's stages; the hand-overs mirror channel 0 into channel 1.

void ParameterListenerEngine::rebuildGainStage (int gainPosition)
{
    auto& b2 = circuit().blocks[0].chain().b2;
    b2.setPotPositions (gainPosition);
    b2.computeMatrices();
    b2.renderNonlinearityForState();
}

void ParameterListenerEngine::rebuildToneStage (int lowPosition, int highPosition)
{
    auto& b4 = circuit().blocks[0].chain().b4;
    b4.setPotPositions (lowPosition, highPosition);
    b4.computeMatrices();
}

void ParameterListenerEngine::rebuildMidStage (int middlePosition, int midFreqPosition)
{
    auto& b5 = circuit().blocks[0].chain().b5;
    b5.setPotPositions (middlePosition, midFreqPosition);
    b5.computeMatrices();
}

void ParameterListenerEngine::handOverConfiguration() noexcept
{
    circuit().applyPending();
}

void ParameterListenerEngine::handOverGain() noexcept
{
    circuit().applyPendingB2();
}

void ParameterListenerEngine::handOverTone() noexcept
{
    circuit().applyPendingB4();
}

void ParameterListenerEngine::handOverMid() noexcept
{
    circuit().applyPendingB5();
}

void ParameterListenerEngine::computeOperatingPoint()
{
    circuit().computeOperatingPoint();
}
