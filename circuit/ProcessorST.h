#pragma once

#include "DiagnosticLog.h"
#include "DoublePair.h"
#include "GainRamp.h"
#include "OperatingPoint.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

// The circuit engine's block-level state: two per-channel Blocks, the oversampler around them,
// the level ramps, the parameter copies the parameter engine writes and the per-block variant in
// force. Everything here that runs per block runs on the audio thread and neither locks nor
// allocates; the set-up members run with processing suspended or on the engine's worker.
template <class BlocksType>
struct ProcessorST
{
    using ProcessFunction = void (ProcessorST::*) (juce::AudioBuffer<float>&) noexcept;

    explicit ProcessorST (double constructionRate)
        : blocks { BlocksType (constructionRate), BlocksType (constructionRate, blocks[0]) }
    {
        inputGain.setLengthForRate (constructionRate);
        outputGain.setLengthForRate (constructionRate);
    }

    ProcessorST (const ProcessorST&) = delete;
    ProcessorST& operator= (const ProcessorST&) = delete;

    ~ProcessorST()
    {
        // Oversampler first, then channel 1's blocks, then channel 0's (reverse declaration order).
        oversampler.reset();
    }

    //==============================================================================
    // Per-block variants. The caller hands over 1 .. maximumBlockSize samples.

    void processNothing (juce::AudioBuffer<float>&) noexcept {}

    void processMono (juce::AudioBuffer<float>& buffer) noexcept
    {
        processChannelZero (buffer, [this] (auto& circuit, float* o0, float*, size_t k) noexcept
        {
            const float gIn = inputGain.next();
            const double y = circuit.processSample ((double) (gIn * o0[k]));
            const float gOut = outputGain.next();
            o0[k] = (float) (y * (double) gOut);
        });
    }

    void processMonoToStereo (juce::AudioBuffer<float>& buffer) noexcept
    {
        // A one-channel buffer has no channel 1 to write; the oversampler's would be stale.
        if (buffer.getNumChannels() < 2)
            return processMono (buffer);

        processChannelZero (buffer, [this] (auto& circuit, float* o0, float* o1, size_t k) noexcept
        {
            const float gIn = inputGain.next();
            const double y = circuit.processSample ((double) (gIn * o0[k]));
            const float gOut = outputGain.next();
            o0[k] = (float) (y * (double) gOut);
            o1[k] = o0[k];
        });
    }

    void processStereo (juce::AudioBuffer<float>& buffer) noexcept
    {
        // A one-channel buffer has no channel 1: channel 1's circuit would run on the
        // oversampler's stale second channel.
        if (buffer.getNumChannels() < 2)
            return processMono (buffer);

        // Both channels through the circuit in one pass, where the processor can run it (see
        // processStereoInOnePass); the bypass or a processor without AVX take them one by one.
        if (useAvx && blocks[0].chainIsActive() && blocks[1].chainIsActive())
        {
            processOversampledBlock (buffer, [this] (float* o0, float* o1, size_t n) noexcept
            {
                processStereoInOnePass (o0, o1, n);
            });
            return;
        }

        processOversampled (buffer, [this] (float* o0, float* o1, size_t k) noexcept
        {
            const float gIn = inputGain.next();
            const double y = blocks[0].processSample ((double) (gIn * o0[k]));
            const float gOut = outputGain.next();
            o0[k] = (float) (y * (double) gOut);

            // The ramps have stepped once for this frame: channel 1 takes the very gains channel
            // 0 took. (After a ramp has ended a ramp's accumulated `current` can differ from the
            // `target` that next() returns by rounding, and identical inputs would then no longer
            // give identical outputs.)
            const double w = blocks[1].processSample ((double) (gIn * o1[k]));
            o1[k] = (float) (w * (double) gOut);
        });
    }

    // Whether this processor runs the per-sample loops built for AVX (processStereo's one-pass
    // form, and channel 0's circuit in Mono and Mono-to-Stereo): the x86-64 baseline does not
    // promise AVX, so the processor is asked once, at construction.
    static bool processorHasAvx() noexcept
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx");
#else
        return false;
#endif
    }

    //==============================================================================
    // Chooses the oversampling factor and the internal rate fs from the host rate and the
    // oversampling mode, then sets channel 0's stages up for fs.
    void updateSampleRate()
    {
        const auto choice = chooseInternalRate (hostSampleRate, oversamplingMode);
        oversamplingMode = choice.oversamplingMode;
        baseRate = choice.baseRate;
        rateRatio = choice.rateRatio;
        blocks[0].chain().setUpForSampleRate ((double) rateRatio * (double) baseRate);
    }

    // Builds the oversampler for `factor` and sets both ramp lengths. Replaces the object the
    // per-block variants use, so it runs only while processing is suspended.
    void setupOversampling (std::uint32_t maximumBlockSize, std::uint32_t /*numChannels*/, int factor, double hostRate)
    {
        int order = 0;
        switch (factor)
        {
            case 1:  order = 0; break;
            case 2:  order = 1; break;
            case 4:  order = 2; break;
            case 8:  order = 3; break;
            case 16: order = 4; break;
            default:
                // No oversampler can carry the host's audio to fs (host rates of 8, 16 and
                // 32 kHz, 64 kHz with "X4", above 384 kHz): the circuit does not run, and every
                // per-block variant passes the input through unchanged. An oversampler that an
                // earlier rate built is dropped too, so that it does not run the stages, set up
                // for fs, at the old factor's rate instead; the behaviour is then the same
                // whatever rate came before. The ramp lengths stay as they are.
                oversampler.reset();
                return;
        }

        // Always two channels: a mono block simply leaves the second one unused.
        auto fresh = std::make_unique<juce::dsp::Oversampling<float>> (
            2, (size_t) order, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
        oversampler = std::move (fresh);
        oversampler->reset();
        oversampler->initProcessing ((size_t) maximumBlockSize);

        const double oversampledRate = hostRate * (double) factor;
        inputGain.setLengthForRate (oversampledRate);
        outputGain.setLengthForRate (oversampledRate);
    }

    //==============================================================================
    // The hand-over: what the set-ups wrote into channel 0's pending areas becomes active, and
    // channel 1 is made to run the same circuit. Audio thread, between blocks (or with processing
    // suspended); it flips, copies small matrices and rescales states, and never computes, solves
    // or renders. Channel 1's stages view channel 0's tables, so the flips switch both channels
    // and no table is copied: the cost does not grow with the tables' size.
    // Its diagnostic lines are posted to the diagnostic log, which never waits, and written out
    // by another thread.
    //
    // It relies on no set-up writing a stage's pending data while that stage is handed over, and
    // on matrices and table halves made active together coming from one set-up. The parameter
    // engine guarantees both: a kind is rebuilt only after its previous commit was applied, and
    // a configuration update, which rebuilds every stage, first waits until the gain, tone and
    // mid commits have all been applied as well.

    // Configuration: everything updateSampleRate prepared, all five stages.
    void applyPending() noexcept
    {
        const auto factor = rampFactor();
        const double oversampledRate = hostSampleRate * (double) factor;
        inputGain.setLengthForRate (oversampledRate);
        outputGain.setLengthForRate (oversampledRate);

        auto& chain0 = blocks[0].chain();
        auto& chain1 = blocks[1].chain();

        // A set-up that produced non-finite matrices keeps the stage on its last good data; its
        // tables stay with the matrices they were rendered for.
        if (activateStage (chain0.b1))
        {
            chain0.b1.bicubicTable.flipHalves();
            chain0.b1.bilinearTable.flipHalves();
        }
        DiagnosticLog::post ("Nonlinearity applyed (b1)\n");

        chain0.b2.applyPending();

        if (activateStage (chain0.b3))
            chain0.b3.curveTable.activatePending();
        activateStage (chain0.b4);
        activateStage (chain0.b5);

        mirrorStage (chain1.b1, chain0.b1);
        chain1.b2.copyActiveFrom (chain0.b2);
        mirrorStage (chain1.b3, chain0.b3);
        mirrorStage (chain1.b4, chain0.b4);
        mirrorStage (chain1.b5, chain0.b5);
    }

    // Gain: b2's rebuilt matrices and tables, when a render is waiting.
    void applyPendingB2() noexcept
    {
        blocks[0].chain().b2.applyPending();
        blocks[1].chain().b2.copyActiveFrom (blocks[0].chain().b2);
    }

    // Tone: b4.
    void applyPendingB4() noexcept
    {
        activateStage (blocks[0].chain().b4);
        mirrorStage (blocks[1].chain().b4, blocks[0].chain().b4);
    }

    // Mid: b5.
    void applyPendingB5() noexcept
    {
        activateStage (blocks[0].chain().b5);
        mirrorStage (blocks[1].chain().b5, blocks[0].chain().b5);
    }

    // The oversampling factor the host rate and the internal rate imply; 0 for a rate below 1 Hz.
    std::uint32_t rampFactor() const noexcept
    {
        const auto hostRate = (std::uint32_t) (std::int64_t) hostSampleRate;
        return hostRate == 0u ? 0u : (rateRatio * baseRate) / hostRate;
    }

    // The DC operating point of channel 0's stages: the end of every full re-initialisation,
    // with processing suspended. Channel 1 runs the same circuit and starts from the same states,
    // so that a stereo pair fed identical signals gives identical outputs: b3's only DC path is
    // its diode pair, and a difference in its states would never decay. From then on channel 1
    // keeps its own states.
    void computeOperatingPoint() noexcept
    {
        operatingPoint.compute (blocks[0].chain());
        startChannelOneFromChannelZero();
    }

    struct RateChoice
    {
        int oversamplingMode;
        int factor;
        std::uint32_t baseRate;
        std::uint32_t rateRatio;
    };

    static RateChoice chooseInternalRate (double hostRate, int mode) noexcept
    {
        RateChoice choice { mode, 1, 44100u, 2u };

        if (hostRate <= 48000.0 && mode == 0)
        {
            choice.oversamplingMode = 1;
            choice.factor = 2;
        }
        else if (hostRate > 48000.0 && (unsigned) mode >= 3u)
        {
            choice.oversamplingMode = 2;
            choice.factor = 4;
        }
        else if (mode >= 1 && mode <= 4)
        {
            choice.factor = 1 << mode;
        }

        const auto internalRate = (std::uint32_t) (std::int64_t) hostRate * (std::uint32_t) choice.factor;
        choice.baseRate = (internalRate % 44100u == 0u) ? 44100u : 48000u;
        choice.rateRatio = std::clamp (internalRate / choice.baseRate, 2u, 8u);
        return choice;
    }

    // The per-block variant for a channel mode: 1 mono, 2 mono to stereo, 3 stereo, else none.
    static ProcessFunction variantForChannelMode (int mode) noexcept
    {
        switch (mode)
        {
            case 1:  return &ProcessorST::processMono;
            case 2:  return &ProcessorST::processMonoToStereo;
            case 3:  return &ProcessorST::processStereo;
            default: return &ProcessorST::processNothing;
        }
    }

    // The routing rule: in and out channel counts (each limited to 2) to a channel mode.
    static int channelModeFor (int in, int out) noexcept
    {
        static constexpr int table[] = { 0, 0, 0, 1, 2, 1, 3 };
        const int index = std::clamp (out, 0, 2) + 2 * std::clamp (in, 0, 2);
        return index <= 6 ? table[index] : 0;
    }

    //==============================================================================
    BlocksType blocks[2];
    GainRamp inputGain;
    GainRamp outputGain;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    ProcessFunction processFunction = &ProcessorST::processNothing;
    bool effectOn = true;
    std::atomic<double> inputLevel { 0.0 };
    std::atomic<double> outputLevel { 0.0 };
    double gainValue = 0.0, lowValue = 0.0, middleValue = 0.0, midFreqValue = 0.0, highValue = 0.0;
    int oversamplingMode = 1;
    double hostSampleRate = 44100.0;
    std::uint32_t baseRate = 44100;
    std::uint32_t rateRatio = 4;
    int stereoMode = 0;
    int channelMode = 0;
    OperatingPoint operatingPoint;
    // Decided once; a test may clear it to run the baseline build of every loop.
    bool useAvx = processorHasAvx();

private:
    using ChainType = std::remove_cvref_t<decltype (std::declval<BlocksType&>().chain())>;


    // The running vectors of each stage's active record (states, inputs, port voltages and
    // currents, output) and the state update's work vector; no matrix and no table.
    template <class Stage>
    static void copyStates (Stage& destination, const Stage& source) noexcept
    {
        auto& to = destination.active;
        const auto& from = source.active;
        to.x = from.x;
        to.u = from.u;
        to.y = from.y;
        if constexpr (requires { from.p; from.i; })
        {
            to.p = from.p;
            to.i = from.i;
        }
        destination.workVector = source.workVector;
    }

    void startChannelOneFromChannelZero() noexcept
    {
        auto& chain0 = blocks[0].chain();
        auto& chain1 = blocks[1].chain();
        copyStates (chain1.b1, chain0.b1);
        copyStates (chain1.b2, chain0.b2);
        copyStates (chain1.b3, chain0.b3);
        copyStates (chain1.b4, chain0.b4);
        copyStates (chain1.b5, chain0.b5);
    }

    // The pending matrices become active; the states were computed at the old rate and are
    // rescaled to the new one (trapezoidal history currents scale with fs).
    // Returns false, leaving the active matrices and the states alone, when the set-up produced
    // non-finite matrices (a singular node matrix, a component value that is not a number).
    // A skipped activation keeps fsRatio: the states are still at the rate of the matrices in
    // force, fs / fsRatio, and the set-up that next becomes active rescales them from there.
    template <class Stage>
    static bool activateStage (Stage& stage) noexcept
    {
        const bool usable = stage.pendingIsFinite();
        if (usable)
        {
            stage.active.copyMatricesFrom (stage.pending);
            stage.active.x *= stage.fsRatio;
            stage.fsRatio = 1.0;
        }
        else if (! (std::isfinite (stage.fsRatio) && stage.fsRatio > 0.0))
        {
            stage.fsRatio = 1.0; // no rate to rescale from
        }
        return usable;
    }

    // Channel 1 keeps its own states and its fsRatio of 1; its tables are channel 0's already.
    template <class Stage>
    static void mirrorStage (Stage& destination, const Stage& source) noexcept
    {
        destination.fs = source.fs;
        destination.active.copyMatricesFrom (source.active);
    }

    // One oversampled Stereo block, each frame through both channels' circuits in one pass: the
    // two channels are the two halves of every AVX register, so each of the pass's instructions
    // does both channels' share of the work where the one-channel step does one channel's. Each
    // channel's output and states come out exactly as the one-channel step's (see Chain.h).
    // Compiled for AVX and flattened, so that nothing of the pass runs outside this function.
#if defined(__x86_64__) || defined(__i386__)
    [[gnu::target ("avx"), gnu::flatten]]
#endif
    void processStereoInOnePass (float* o0, float* o1, size_t n) noexcept
    {
        auto& chain0 = blocks[0].chain();
        auto& chain1 = blocks[1].chain();
        for (size_t k = 0; k < n; ++k)
        {
            // Both channels take the very gains the ramps give this frame, as in processStereo's
            // one-by-one form.
            const float gIn = inputGain.next();
            const DoublePair in { (double) (gIn * o0[k]), (double) (gIn * o1[k]) };
            const DoublePair y = ChainType::processTwoChannels (chain0, chain1, in);
            const float gOut = outputGain.next();
            o0[k] = (float) (y[0] * (double) gOut);
            o1[k] = (float) (y[1] * (double) gOut);
        }
    }

    // A NaN or an infinity entering the oversampling filters or a stage's states would stay
    // there for good, long after the input is finite again; such a sample enters as silence.
    static void replaceNonFiniteSamples (juce::dsp::AudioBlock<float>& block) noexcept
    {
        for (size_t channel = 0; channel < block.getNumChannels(); ++channel)
        {
            float* samples = block.getChannelPointer (channel);
            for (size_t k = 0; k < block.getNumSamples(); ++k)
                samples[k] = std::isfinite (samples[k]) ? samples[k] : 0.0f;
        }
    }

    // Up, per oversampled sample through the circuit, down. Without an oversampler (only when
    // every set-up so far was for an unsupported factor) the block passes unchanged.
    template <class PerSample>
    void processOversampled (juce::AudioBuffer<float>& buffer, PerSample&& perSample) noexcept
    {
        processOversampledBlock (buffer, [&perSample] (float* o0, float* o1, size_t n) noexcept
        {
            for (size_t k = 0; k < n; ++k)
                perSample (o0, o1, k);
        });
    }

    // The same for the variants that run channel 0's circuit alone: `perSample` takes the
    // circuit to run. With the effect on, where the processor has AVX, that is channel 0's chain
    // itself in the loop's AVX build; otherwise channel 0's blocks, which run whichever of the
    // chain and the bypass is selected, in the baseline build.
    template <class PerSample>
    void processChannelZero (juce::AudioBuffer<float>& buffer, PerSample&& perSample) noexcept
    {
        if (useAvx && blocks[0].chainIsActive())
            return processOversampledBlock (buffer, [this, &perSample] (float* o0, float* o1, size_t n) noexcept
            {
                forEachSampleWithAvx (perSample, blocks[0].chain(), o0, o1, n);
            });

        processOversampled (buffer, [this, &perSample] (float* o0, float* o1, size_t k) noexcept
        {
            perSample (blocks[0], o0, o1, k);
        });
    }

    // The loop compiled for AVX and flattened, the chain's step included. It runs the very
    // operations of the baseline build in the same order, in AVX's three-operand encoding: that
    // spares the register copies of SSE2's two-operand form, about a quarter of a sample's
    // instructions, and leaves every result's bits as they are (nothing is fused into a
    // multiply-add, which AVX alone does not have).
    template <class PerSample>
#if defined(__x86_64__) || defined(__i386__)
    [[gnu::target ("avx"), gnu::flatten]]
#endif
    static void forEachSampleWithAvx (PerSample& perSample, ChainType& chain, float* o0, float* o1, size_t n) noexcept
    {
        for (size_t k = 0; k < n; ++k)
            perSample (chain, o0, o1, k);
    }

    // The same with the whole oversampled block handed to `perBlock` (both channels' samples
    // and their count).
    template <class PerBlock>
    void processOversampledBlock (juce::AudioBuffer<float>& buffer, PerBlock&& perBlock) noexcept
    {
        if (oversampler == nullptr)
            return;

        const int numChannels = std::min (buffer.getNumChannels(), 2);
        if (numChannels < 1)
            return;

        juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), (size_t) numChannels,
                                            (size_t) buffer.getNumSamples());
        replaceNonFiniteSamples (block);
        auto oversampled = oversampler->processSamplesUp (block);

        float* o0 = oversampled.getChannelPointer (0);
        float* o1 = oversampled.getChannelPointer (oversampled.getNumChannels() > 1 ? 1 : 0);
        const size_t n = oversampled.getNumSamples();

        perBlock (o0, o1, n);

        oversampler->processSamplesDown (block);
    }
};
