#pragma once

#include "CircuitEngine.h"
#include "SignalStats.h"
#include "StateMachineBase.h"
#include "ValueLaws.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>

class Processor;

// What a parameter change asks the worker to do; the same numbers travel as commit codes from
// the worker to the audio thread. Config, Gain, Tone and Mid carry rebuilt stage data that waits
// in pending storage; the two levels carry only a new ramp target.
enum class ParamCommand : int
{
    Config = 0,
    InputLevel = 1,
    OutputLevel = 2,
    Gain = 3,
    Tone = 4,
    Mid = 5,
};

// Turns parameter changes into circuit rebuilds on its own worker thread "ParamListEngine" and
// hands each finished rebuild to the audio thread through `commitQueue`.
//
// Each of the four kinds that carry stage data has a ready flag. The worker rebuilds a kind only
// while the flags of every hand-over that reads the stages it writes are set: a configuration
// update rewrites all five stages, so it waits for all four kinds; a gain, tone or mid update
// rewrites one stage that the configuration hand-over also reads, so it waits for its own kind
// and for the configuration. Pending data is therefore never rewritten while the audio thread
// may still be copying it, and the tables and matrices b2 hands over always come from one set-up.
class ParameterListenerEngine : public StateMachineBase, public juce::Thread
{
public:
    // The framework's older 0..10 thread scale had 5 as normal; the worker ran at 3, below
    // normal. Of JUCE 7's priorities `low` is the nearest: below the OS default, above background.
    static constexpr juce::Thread::Priority workerPriority = juce::Thread::Priority::low;
    // How long posted diagnostic lines wait at most before the worker writes them out.
    static constexpr int diagnosticIntervalMilliseconds = 50;

    ParameterListenerEngine (const juce::dsp::ProcessSpec* spec, juce::AudioProcessorValueTreeState* tree,
                             Processor* owner);
    ~ParameterListenerEngine() override;

    // Starts the worker thread; false when it could not be started. Without a worker nothing
    // would ever work off a queued change and releaseSlots would wait for ever, so changes are
    // then not queued at all: every re-initialisation (preparation, program, restored state)
    // still rebuilds the whole circuit from the current values, synchronously.
    bool startWorker();

    // Any thread: queues the command of a listened parameter and wakes the worker.
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    // Message thread, processing suspended: statistics coefficient and routine.
    void updateSignalStats() override;
    // The full re-initialisation; processing suspended, worker idle, all four kinds ready.
    void initState() override;
    // Audio thread, start of every block: makes committed rebuilds active.
    void applyCommits() override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override {}
    void run() override;

    // What the audio thread may do once releaseSlots returns.
    enum class AfterRelease
    {
        resumeHandOvers,
        // Until resumeHandOvers: for a re-initialisation, which drops the queued commits once
        // processing is suspended.
        holdHandOvers,
    };

    // Works off every queued change and leaves all four update kinds ready. Forcing the flags
    // lets a worker that waits for an audio thread which does not process run on; meanwhile
    // the audio thread hands nothing over.
    void releaseSlots (AfterRelease afterwards = AfterRelease::resumeHandOvers);
    void resumeHandOvers() noexcept;

    // Points at which a test stops a thread to force an interleaving; empty in the plug-in.
    // Set them before the threads that run through them start.
    struct InterleavingHooks
    {
        std::function<void()> afterListeningCheck; // parameterChanged, about to count and queue
        std::function<void()> afterRelease;        // releaseSlots, about to return
    };
    InterleavingHooks hooks;

    // Index into the four ready flags and their conditions.
    enum Slot : int
    {
        toneSlot = 0,
        midSlot = 1,
        gainSlot = 2,
        configSlot = 3,
    };

    // The four ready flags as they stand (toneReady, midReady, gainReady, configReady).
    std::array<bool, 4> readyFlags();

private:
    // One batch of the worker: false when the thread was asked to exit while it waited.
    bool workOffBatch();
    bool runConfigurationUpdate();

    // Waits with `lock` held on slotMutex until every flag in `slots` is set at once. False when
    // the thread is asked to exit meanwhile.
    bool waitUntilReady (std::unique_lock<std::mutex>& lock, std::initializer_list<Slot> slots);
    // With slotMutex held: pushes a data commit and marks its kind as waiting for the audio
    // thread. A push that fails leaves the flag set, so the kind's next rebuild does not wait
    // for a commit that was never queued; the rebuilt data stays pending until then.
    void commitStageData (Slot slot, ParamCommand code);
    void setAllReadyAndNotify();
    void notifySlots (const std::array<bool, 4>& which);

    float value (int parameterIndex) const noexcept;
    ValueLaws::ChannelCounts currentChannelCounts() const;
    static SignalStats::Routine statsRoutineFor (int in, int out) noexcept;
    std::uint32_t oversamplingFactor() const noexcept;
    CircuitState& circuit() const noexcept;

    // The circuit set-ups (channel 0) and hand-overs (channel 0, mirrored into channel 1), one
    // per stage kind.
    void rebuildGainStage (int gainPosition);
    void rebuildToneStage (int lowPosition, int highPosition);
    void rebuildMidStage (int middlePosition, int midFreqPosition);
    void handOverConfiguration() noexcept;
    void handOverGain() noexcept;
    void handOverTone() noexcept;
    void handOverMid() noexcept;
    void computeOperatingPoint();

private:
    Processor* processor;
    std::map<juce::String, int> paramCommands;
    std::array<bool, 4> slotReady { true, true, true, true };
    std::mutex slotMutex;
    std::array<std::condition_variable, 4> slotConditions;

public:
    std::atomic<int> pendingChanges { 0 };
    std::atomic<bool> listening { false };

private:
    std::mutex producerMutex;
    // Audio thread only: kinds applied whose flag waits for slotMutex to be free.
    std::array<bool, 4> owedReady { false, false, false, false };

    // releaseSlots holds the audio thread's hand-overs back while it forces the ready flags;
    // the audio thread says when it is inside one. Neither side ever waits on the other's lock.
    std::atomic<bool> handOversHeld { false };
    std::atomic<bool> handOverRunning { false };

    std::atomic<bool> workerRunning { false };

    // The ten raw values, in the order of `parameterIds` in the .cpp.
    std::array<std::atomic<float>*, 10> rawValues {};
};
