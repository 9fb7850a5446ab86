#pragma once

// What the engine and state tests share: a processor with both stereo buses active, driven the
// way the framework's plug-in client drives it.

#include "../CapturedOutput.h"
#include "ParameterLayout.h"
#include "ParameterListenerEngine.h"
#include "Processor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace engine_test
{
// The parameter tree and its timer need the framework's message manager.
struct JuceEnvironment
{
    JuceEnvironment() { juce::MessageManager::getInstance(); }
};

inline void ensureJuce()
{
    static JuceEnvironment environment;
}

inline bool waitUntil (const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds (10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

using ::capturedOutput;

inline int countOf (const std::string& text, const std::string& line)
{
    int count = 0;
    for (auto at = text.find (line); at != std::string::npos; at = text.find (line, at + line.size()))
        ++count;
    return count;
}

struct TestProcessor
{
    explicit TestProcessor (bool activateBuses = true)
    {
        ensureJuce();
        processor = std::make_unique<Processor>();
        if (activateBuses)
            processor->enableAllBuses();
    }

    Processor& operator*() { return *processor; }
    Processor* operator->() { return processor.get(); }

    ParameterListenerEngine& engine() { return processor->listenerEngine(); }
    CircuitState& circuit() { return processor->circuit(); }

    juce::RangedAudioParameter& parameter (const char* id) { return *processor->parameters.getParameter (id); }
    float raw (const char* id) { return processor->parameters.getRawParameterValue (id)->load(); }

    // Sets a parameter in its own units, as host automation or the editor does.
    void set (const char* id, float value)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    void prepare (double rate = 48000.0, int blockSize = 512)
    {
        const auto silence = capturedOutput ([&] { processor->prepareToPlay (rate, blockSize); });
        (void) silence;
    }

    // The plug-in client holds the callback lock around each block and clears the output
    // instead of processing while the processor is suspended.
    void process (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        const juce::ScopedLock lock (processor->getCallbackLock());
        if (processor->isSuspended())
            buffer.clear();
        else
            processor->processBlock (buffer, midi);
    }

    void processSilence (int samples = 64)
    {
        juce::AudioBuffer<float> buffer (2, samples);
        buffer.clear();
        process (buffer);
    }

    bool workerIdle() { return waitUntil ([&] { return engine().pendingChanges.load() == 0; }); }

    std::unique_ptr<Processor> processor;
};
} // namespace engine_test
