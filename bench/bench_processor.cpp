#include "DiagnosticLog.h"
#include "ParameterLayout.h"
#include "Processor.h"
#include "SilentStdout.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

// The whole plug-in as a host runs it: a prepared `Processor` with the default parameters, one
// host block per iteration through processBlock (silence gate, oversampler, level ramps and
// the circuit), the callback lock held around each block as the framework's plug-in client
// holds it. Each configuration also reports what one prepared instance holds on the heap.
//
// Counters, per configuration:
//   rt_factor            seconds of audio processed per second of wall time
//   ns_per_ch_os_sample  wall nanoseconds per circuit channel and oversampled sample
//   heap_MiB             heap in use by one instance, constructed and prepared
//   oversampling, circuit_channels: the factor and the channel count the ns figure divides by

namespace
{
constexpr int blockSize = 512;

struct Configuration
{
    const char* name;
    int stereoProcessing; // "stereo_proc" choice index: 0 "Mono", 1 "Stereo"
    int oversampling;     // "ovrsampling_type" choice index: 0 "X2", 1 "X4"
    int ioChannels;       // main input and output bus width
    double rate;
};

// The parameter tree and its timer need the framework's message manager.
void ensureJuce()
{
    static const juce::ScopedJuceInitialiser_GUI juce;
}

// Heap in use: small chunks in every arena plus the blocks malloc maps on its own (the stage
// tables are large enough to be among those).
std::size_t heapInUse()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void setChoice (Processor& processor, const char* id, int index)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) index));
}

// Buses, rate and block size as a host sets them, then prepareToPlay.
std::unique_ptr<Processor> preparedProcessor (const Configuration& configuration, int frames = blockSize)
{
    auto processor = std::make_unique<Processor>();

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (configuration.ioChannels));
    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (configuration.ioChannels));
    processor->setBusesLayout (layout);

    setChoice (*processor, ParameterIds::stereo, configuration.stereoProcessing);
    setChoice (*processor, ParameterIds::oversampling, configuration.oversampling);

    const ScopedSilentStdout silent;
    processor->setRateAndBufferSizeDetails (configuration.rate, frames);
    processor->prepareToPlay (configuration.rate, frames);
    return processor;
}

// Memory that the first instance in a process pays once (framework singletons, caches) is not
// one instance's: a first instance is made and dropped before anything is measured.
void warmUp()
{
    static const bool done = []
    {
        ensureJuce();
        preparedProcessor ({ "warm-up", 1, 1, 2, 48000.0 });
        return true;
    }();
    (void) done;
}

// A guitar played open string by open string: each note a plucked tone whose harmonics follow
// a pluck near the bridge and die away faster the higher they are, peaking near -12 dBFS, as a
// guitar's pickup reaches an interface's input.
std::vector<float> pluckedStrings (double rate)
{
    constexpr double fundamentals[] = { 82.41, 110.0, 146.83, 196.0, 246.94, 329.63 };
    constexpr double noteSeconds = 0.75, pluckPosition = 0.2, peak = 0.25;
    constexpr int harmonics = 16;

    const auto noteLength = (std::size_t) (noteSeconds * rate);
    std::vector<double> samples (noteLength * std::size (fundamentals));

    for (std::size_t note = 0; note < std::size (fundamentals); ++note)
    {
        for (std::size_t n = 0; n < noteLength; ++n)
        {
            const double t = (double) n / rate;
            const double attack = 1.0 - std::exp (-t / 0.002);
            double sample = 0.0;

            for (int k = 1; k <= harmonics; ++k)
            {
                const double frequency = fundamentals[note] * k;
                if (frequency >= 0.45 * rate)
                    break;
                const double amplitude = std::abs (std::sin (std::numbers::pi * k * pluckPosition)) / k;
                const double decaySeconds = 1.2 / (1.0 + 0.35 * (k - 1));
                sample += amplitude * std::exp (-t / decaySeconds) * std::sin (2.0 * std::numbers::pi * frequency * t);
            }

            samples[note * noteLength + n] = attack * sample;
        }
    }

    double largest = 0.0;
    for (const double sample : samples)
        largest = std::max (largest, std::abs (sample));

    std::vector<float> scaled (samples.size());
    for (std::size_t n = 0; n < samples.size(); ++n)
        scaled[n] = (float) (peak * samples[n] / largest);
    return scaled;
}

void processorBlock (benchmark::State& state, Configuration configuration)
{
    warmUp();

    const auto before = heapInUse();
    auto processor = preparedProcessor (configuration);
    const auto instanceBytes = (double) heapInUse() - (double) before;

    auto& circuit = processor->circuit();
    const auto oversampling = (double) circuit.rampFactor();
    const double circuitChannels = circuit.channelMode == 3 ? 2.0 : 1.0;

    const auto signal = pluckedStrings (configuration.rate);
    juce::AudioBuffer<float> buffer (configuration.ioChannels, blockSize);
    juce::MidiBuffer midi;
    std::size_t position = 0;
    std::int64_t suspendedBlocks = 0;

    const auto start = std::chrono::steady_clock::now();

    for (auto _ : state)
    {
        for (int channel = 0; channel < configuration.ioChannels; ++channel)
            buffer.copyFrom (channel, 0, signal.data() + position, blockSize);
        position = position + 2 * blockSize <= signal.size() ? position + blockSize : 0;

        const juce::ScopedLock lock (processor->getCallbackLock());
        if (processor->isSuspended())
        {
            buffer.clear();
            ++suspendedBlocks;
        }
        else
            processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const double wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    const auto frames = (double) state.iterations() * blockSize;

    // A figure is only worth reporting when every block went through the circuit and came out
    // as sound.
    const auto lastPeak = buffer.getMagnitude (0, 0, blockSize);
    if (suspendedBlocks > 0 || ! std::isfinite (lastPeak) || lastPeak == 0.0f)
    {
        state.SkipWithError ("the processor was suspended, or its last block was silent or not finite");
        return;
    }

    state.counters["rt_factor"] = frames / configuration.rate / wallSeconds;
    state.counters["ns_per_ch_os_sample"] = 1e9 * wallSeconds / (frames * oversampling * circuitChannels);
    state.counters["heap_MiB"] = instanceBytes / (1024.0 * 1024.0);
    state.counters["oversampling"] = oversampling;
    state.counters["circuit_channels"] = circuitChannels;
    state.SetItemsProcessed ((std::int64_t) frames);
}

// A player turning the Gain knob while a live host plays 64-frame blocks at 48 kHz, each block
// due 1333 us after the one before: at random block boundaries the gain takes a new value, and
// every processBlock is timed. The worker rebuilds the gain stage meanwhile, and the audio
// thread hands each rebuild over at the start of a block.
//
// Counters: longest_us, p99_us and median_us of the blocks, over_667us the blocks that took more
// than half of their period, gain_moves the values set.
void processorBlockWhileGainMoves (benchmark::State& state, Configuration configuration)
{
    constexpr int frames = 64;
    constexpr double seconds = 5.0;
    warmUp();
    auto processor = preparedProcessor (configuration, frames);
    auto* gain = processor->parameters.getParameter (ParameterIds::gain);

    const auto signal = pluckedStrings (configuration.rate);
    juce::AudioBuffer<float> buffer (configuration.ioChannels, frames);
    juce::MidiBuffer midi;
    const auto period = std::chrono::duration<double> (frames / configuration.rate);
    const auto blocks = (std::size_t) (seconds * configuration.rate / frames);
    std::vector<double> microseconds (blocks);
    std::uint32_t random = 20261219u;
    int moves = 0;

    for (auto _ : state)
    {
        const ScopedSilentStdout silent;
        auto due = std::chrono::steady_clock::now();
        std::size_t position = 0;

        for (std::size_t block = 0; block < blocks; ++block)
        {
            random = random * 1664525u + 1013904223u;
            if ((random >> 28) < 4u) // one block in four
            {
                gain->setValueNotifyingHost ((float) ((random >> 8) & 0xffffu) / 65535.0f);
                ++moves;
            }

            for (int channel = 0; channel < configuration.ioChannels; ++channel)
                buffer.copyFrom (channel, 0, signal.data() + position, frames);
            position = position + 2 * frames <= signal.size() ? position + frames : 0;

            const auto start = std::chrono::steady_clock::now();
            {
                const juce::ScopedLock lock (processor->getCallbackLock());
                if (processor->isSuspended())
                    buffer.clear();
                else
                    processor->processBlock (buffer, midi);
            }
            const auto end = std::chrono::steady_clock::now();
            microseconds[block] = std::chrono::duration<double, std::micro> (end - start).count();
            benchmark::DoNotOptimize (buffer.getReadPointer (0));

            due += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
            std::this_thread::sleep_until (due);
        }
    }

    std::vector<double> sorted (microseconds);
    std::sort (sorted.begin(), sorted.end());
    state.counters["longest_us"] = sorted.back();
    state.counters["p99_us"] = sorted[sorted.size() * 99 / 100];
    state.counters["median_us"] = sorted[sorted.size() / 2];
    state.counters["over_667us"] = (double) std::count_if (sorted.begin(), sorted.end(), [] (double us) { return us > 667.0; });
    state.counters["gain_moves"] = moves;
}

const Configuration configurations[] = {
    { "Mono/X2/48000Hz/2in2out", 0, 0, 2, 48000.0 },   { "Mono/X4/48000Hz/2in2out", 0, 1, 2, 48000.0 },
    { "Stereo/X2/48000Hz/2in2out", 1, 0, 2, 48000.0 }, { "Stereo/X4/48000Hz/2in2out", 1, 1, 2, 48000.0 },
    { "Mono/X2/44100Hz/1in1out", 0, 0, 1, 44100.0 },
};

const bool registered = []
{
    for (const auto& configuration : configurations)
        benchmark::RegisterBenchmark ((std::string ("BM_ProcessorBlock/") + configuration.name).c_str(), processorBlock,
                                      configuration)
            ->UseRealTime()
            ->Unit (benchmark::kMicrosecond);

    for (const auto& configuration : { configurations[0], configurations[1], configurations[2], configurations[3] })
        benchmark::RegisterBenchmark ((std::string ("BM_ProcessorBlockWhileGainMoves/") + configuration.name).c_str(),
                                      processorBlockWhileGainMoves, configuration)
            ->Iterations (1)
            ->UseRealTime()
            ->Unit (benchmark::kMillisecond);
    return true;
}();
} // namespace
