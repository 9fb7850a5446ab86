// Host automation while processing. An audio thread processes a 1 kHz sine block after block and
// automates parameters between blocks, as a host does; a second thread automates parameters
// (the gain most of all, so that the worker rebuilds the gain stage again and again); the
// message thread makes the editor's changes, pumps the message loop and now and then chooses a
// program. Under ThreadSanitizer any unordered access is reported; in every build the test
// checks that nothing deadlocks, that every sample stays finite and that the engine ends with
// no change outstanding.

#include "DiagnosticLog.h"
#include "ParameterLayout.h"
#include "ParameterListenerEngine.h"
#include "Processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

namespace
{
constexpr const char* automatedIds[] = {
    ParameterIds::on,     ParameterIds::input,   ParameterIds::output, ParameterIds::gain,         ParameterIds::low,
    ParameterIds::middle, ParameterIds::midFreq, ParameterIds::high,   ParameterIds::oversampling, ParameterIds::stereo,
};

constexpr double hostRate = 48000.0;
constexpr int blockSize = 256;

// Seconds of audio the audio thread processes; QVR_AUTOMATION_SECONDS overrides it.
double secondsOfAudio()
{
    if (const char* text = std::getenv ("QVR_AUTOMATION_SECONDS"))
        return std::max (0.1, std::atof (text));
    return 6.0;
}

struct Automator
{
    explicit Automator (Processor& p, unsigned seed) : processor (p), random (seed) {}

    // The switch is turned off only rarely, so that the circuit runs most of the time.
    void changeOne (int gainWeight)
    {
        const int pick = std::uniform_int_distribution<int> (0, 9 + gainWeight) (random);
        const char* id = pick >= 10 ? ParameterIds::gain : automatedIds[pick];
        auto* parameter = processor.parameters.getParameter (id);

        float normalised = std::uniform_real_distribution<float> (0.0f, 1.0f) (random);
        if (id == ParameterIds::on)
            normalised = std::uniform_int_distribution<int> (0, 7) (random) == 0 ? 0.0f : 1.0f;
        parameter->setValueNotifyingHost (normalised);
    }

    Processor& processor;
    std::mt19937 random;
};

TEST (EngineAutomation, EveryParameterFromThreeThreadsWhileProcessing)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    Processor processor;
    processor.enableAllBuses();
    processor.prepareToPlay (hostRate, blockSize);
    auto& engine = processor.listenerEngine();

    std::atomic<bool> automating { true };
    std::atomic<bool> audioRunning { true };
    std::atomic<long> nonFiniteSamples { 0 };
    std::atomic<long> blocksProcessed { 0 };
    std::atomic<double> longestBlockSeconds { 0.0 };
    const auto blocksWanted = (long) (secondsOfAudio() * hostRate / blockSize);

    std::thread audio ([&] {
        Automator hostAutomation (processor, 11u);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        double phase = 0.0;
        const double step = 2.0 * juce::MathConstants<double>::pi * 1000.0 / hostRate;

        // Blocks come at the host's pace, so that the other threads change as much per second
        // of audio as they would in a session; a slower (sanitised) build simply runs behind.
        const auto blockPeriod = std::chrono::duration<double> (blockSize / hostRate);
        auto nextBlock = std::chrono::steady_clock::now();

        while (audioRunning.load())
        {
            nextBlock += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockPeriod);
            std::this_thread::sleep_until (nextBlock);

            for (int i = 0; i < blockSize; ++i, phase += step)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, (float) (0.5 * std::sin (phase)));

            // Automation reaches the plug-in on the audio thread between blocks.
            if (automating.load() && (blocksProcessed.load() % 3) == 0)
                hostAutomation.changeOne (2);

            const auto start = std::chrono::steady_clock::now();
            {
                const juce::ScopedLock lock (processor.getCallbackLock());
                if (processor.isSuspended())
                    buffer.clear();
                else
                    processor.processBlock (buffer, midi);
            }
            const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            if (seconds > longestBlockSeconds.load())
                longestBlockSeconds.store (seconds);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        nonFiniteSamples.fetch_add (1);

            blocksProcessed.fetch_add (1);
        }
    });

    std::thread secondAutomation ([&] {
        Automator automation (processor, 23u);
        while (automating.load())
        {
            automation.changeOne (10);
            std::this_thread::sleep_for (std::chrono::microseconds (700));
        }
    });

    // The message thread: the editor's changes with their gestures, the framework's timers, and
    // a program now and then.
    Automator editor (processor, 37u);
    std::mt19937 programs (41u);
    int changes = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes (10);
    while (blocksProcessed.load() < blocksWanted)
    {
        ASSERT_LT (std::chrono::steady_clock::now(), deadline) << "no progress: deadlock?";

        auto* parameter = processor.parameters.getParameter (automatedIds[changes % 10]);
        parameter->beginChangeGesture();
        editor.changeOne (0);
        parameter->endChangeGesture();

        if (++changes % 40 == 0)
        {
            const std::string ignored = [&] {
                testing::internal::CaptureStdout();
                processor.setCurrentProgram (std::uniform_int_distribution<int> (0, 8) (programs));
                DiagnosticLog::writePending();
                return testing::internal::GetCapturedStdout();
            }();
        }

        juce::MessageManager::getInstance()->runDispatchLoopUntil (3);
    }

    automating = false;
    secondAutomation.join();

    // With the automation stopped the audio thread works everything off.
    EXPECT_TRUE ([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (engine.pendingChanges.load() != 0)
            if (std::chrono::steady_clock::now() > end)
                return false;
        return true;
    }()) << "changes left outstanding: " << engine.pendingChanges.load();

    const long blocksAtEnd = blocksProcessed.load();
    while (blocksProcessed.load() < blocksAtEnd + 4)
        std::this_thread::yield();
    audioRunning = false;
    audio.join();

    EXPECT_EQ (engine.pendingChanges.load(), 0);
    EXPECT_EQ (nonFiniteSamples.load(), 0);
    EXPECT_EQ (engine.readyFlags(), (std::array<bool, 4> { true, true, true, true }));

    std::cout << "blocks processed: " << blocksProcessed.load() << ", editor changes: " << changes
              << ", longest processBlock: " << longestBlockSeconds.load() * 1000.0 << " ms\n";
}
} // namespace
