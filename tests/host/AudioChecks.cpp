// Audio through the hosted instance: block sizes and host rates that must not break it, and the
// blocks that must pass untouched (silence gate, effect switched off, host bypass).

#include "CheckRunner.h"
#include "Checks.h"
#include "Hosting.h"
#include "PluginUnderTest.h"
#include "Signals.h"

#include <chrono>
#include <cstring>
#include <limits>

namespace
{
    using Clock = std::chrono::steady_clock;

    using hosting::process;

    juce::String rateText (double rate)
    {
        return juce::String (juce::roundToInt (rate)) + " Hz";
    }

    // Feeds `seconds` of the tone in blocks cycling through `blockSizes`; records the first
    // non-finite output sample. Returns false when it found one.
    bool runToneChecked (CheckContext& context, juce::AudioPluginInstance& instance, double rate,
                         const std::vector<int>& blockSizes, double seconds, const juce::String& where)
    {
        context.step (where + ": processing a tone");
        signals::TestTone tone (rate, false);
        juce::AudioBuffer<float> buffer;
        const auto samplesWanted = (juce::int64) (seconds * rate);
        juce::int64 fed = 0;
        int blockIndex = 0;

        while (fed < samplesWanted)
        {
            const int size = blockSizes[(size_t) blockIndex % blockSizes.size()];
            buffer.setSize (2, size, false, false, true);
            tone.fill (buffer);
            process (instance, buffer);

            if (const auto problem = signals::firstNonFinite (buffer); problem.isNotEmpty())
            {
                context.fail (where + ", block " + juce::String (blockIndex) + " of " + juce::String (size)
                              + " samples: " + problem);
                return false;
            }

            fed += juce::jmax (size, 1);
            ++blockIndex;
        }

        return true;
    }

    //==============================================================================
    void checkBlockSizes (CheckContext& context)
    {
        constexpr int maximumBlock = 1024;
        const std::vector<int> sizes { 0, 1, 64, 512, maximumBlock };

        for (const double rate : { 44100.0, 48000.0, 96000.0 })
        {
            auto instance = context.plugin.createInstance (context);

            if (instance == nullptr || ! hosting::prepareStereo (context, *instance, rate, maximumBlock))
                return;

            runToneChecked (context, *instance, rate, sizes, 1.0, rateText (rate));
            instance->releaseResources();
        }
    }

    void checkEffectProcesses (CheckContext& context)
    {
        constexpr double rate = 44100.0;
        auto instance = context.plugin.createInstance (context);

        if (instance == nullptr || ! hosting::prepareStereo (context, *instance, rate, 512))
            return;

        // Default settings: effect on, Mono mode, so the left channel is processed and both outputs
        // carry it.
        signals::TestTone tone (rate, false);
        juce::AudioBuffer<float> buffer (2, 512), input (2, 512);

        for (int block = 0; block < 100; ++block)
        {
            tone.fill (buffer);
            input.makeCopyOf (buffer);
            process (*instance, buffer);
        }

        if (! context.expect (signals::firstNonFinite (buffer).isEmpty(), "output " + signals::firstNonFinite (buffer)))
            return;

        context.expect (signals::firstDifference (buffer, input).isNotEmpty(), "the effect leaves the tone unchanged");
        context.expect (signals::rms (buffer) > 1.0e-3, "the output is (nearly) silent: RMS " + juce::String (signals::rms (buffer)));

        juce::AudioBuffer<float> right (1, buffer.getNumSamples()), left (1, buffer.getNumSamples());
        left.copyFrom (0, 0, buffer, 0, 0, buffer.getNumSamples());
        right.copyFrom (0, 0, buffer, 1, 0, buffer.getNumSamples());
        context.expect (signals::firstDifference (right, left).isEmpty(),
                        "in Mono mode the two outputs differ: " + signals::firstDifference (right, left));

        context.note ("output RMS " + juce::String (signals::rms (buffer), 4) + " for an input RMS of " + juce::String (signals::rms (input), 4));
        instance->releaseResources();
    }

    //==============================================================================
    // Silence in gives exactly silence out: the silence gate keeps the circuit (and the
    // oversampling filters) out of the path while the input carries no signal.
    void checkSilenceGate (CheckContext& context)
    {
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
        {
            auto instance = context.plugin.createInstance (context);

            if (instance == nullptr || ! hosting::prepareStereo (context, *instance, rate, 512))
                return;

            juce::AudioBuffer<float> buffer (2, 512);
            const int blocks = (int) (2.0 * rate / 512);

            for (int block = 0; block < blocks; ++block)
            {
                buffer.clear();
                process (*instance, buffer);

                if (const auto problem = signals::firstNonZero (buffer); problem.isNotEmpty())
                {
                    context.fail (rateText (rate) + ", silent block " + juce::String (block) + ": " + problem);
                    break;
                }
            }

            instance->releaseResources();
        }
    }

    // Once a tone stops, the gate closes when the running variance of the input has decayed below
    // its threshold (about 5.6 s at 44100 Hz after a 0.5 sine); from then on silence is exact.
    void checkSilenceAfterTone (CheckContext& context)
    {
        constexpr double rate = 44100.0;
        constexpr int blockSize = 512;
        constexpr double allowedSeconds = 8.0;

        auto instance = context.plugin.createInstance (context);

        if (instance == nullptr || ! hosting::prepareStereo (context, *instance, rate, blockSize))
            return;

        signals::TestTone tone (rate, true);
        juce::AudioBuffer<float> buffer (2, blockSize);

        for (int block = 0; block < (int) (rate / blockSize); ++block)
        {
            tone.fill (buffer);
            process (*instance, buffer);
        }

        int silentFrom = -1;
        const int allowedBlocks = (int) (allowedSeconds * rate / blockSize);

        for (int block = 0; block < allowedBlocks && silentFrom < 0; ++block)
        {
            buffer.clear();
            process (*instance, buffer);

            if (signals::firstNonZero (buffer).isEmpty())
                silentFrom = block;
        }

        if (! context.expect (silentFrom >= 0, "output not exactly silent within " + juce::String (juce::roundToInt (allowedSeconds))
                                                   + " s of silence after the tone"))
            return;

        context.note ("exact silence from " + juce::String ((double) silentFrom * blockSize / rate, 2) + " s after the tone");

        for (int block = 0; block < (int) (rate / blockSize); ++block)
        {
            buffer.clear();
            process (*instance, buffer);

            if (const auto problem = signals::firstNonZero (buffer); problem.isNotEmpty())
            {
                context.fail ("silence broke again, block " + juce::String (block) + " after it began: " + problem);
                break;
            }
        }

        instance->releaseResources();
    }

    //==============================================================================
    // The effect switched off: no processing at all. In Mono mode the right input is still replaced
    // by the left, so the expected output depends on the mode and on whether the channels differ.
    // Switched off during playback, the change takes effect within a few blocks; switched off before
    // the instance is prepared, the first block already passes unchanged.
    void checkEffectOff (CheckContext& context)
    {
        constexpr double rate = 44100.0;
        constexpr int blockSize = 512;
        constexpr double settleSeconds = 10.0;

        struct Case { const char* label; bool stereoMode; bool sameOnBothChannels; bool offBeforePreparation; };

        for (const auto& testCase : { Case { "Mono mode, same tone on both channels", false, true, false },
                                      Case { "Stereo mode, different tones", true, false, false },
                                      Case { "Mono mode, different tones (right takes the left)", false, false, false },
                                      Case { "off before preparation, Stereo mode", true, false, true },
                                      Case { "off before preparation, Mono mode (right takes the left)", false, false, true } })
        {
            const juce::String label = testCase.label;
            context.step (label);
            auto instance = context.plugin.createInstance (context);

            if (instance == nullptr)
                return;

            auto* effectSwitch = hosting::requireParameter (context, *instance, "QV2 ON/OFF");
            auto* mode = hosting::requireParameter (context, *instance, "Processing Mode");

            if (effectSwitch == nullptr || mode == nullptr)
                return;

            if (testCase.stereoMode)
            {
                hosting::setFromHost (*mode, 1.0f);

                if (! context.expect (mode->getValue() == 1.0f, label + ": \"Processing Mode\" did not take Stereo"))
                    continue;
            }

            if (testCase.offBeforePreparation)
                hosting::setFromHost (*effectSwitch, 0.0f);

            if (! hosting::prepareStereo (context, *instance, rate, blockSize))
                return;

            signals::TestTone tone (rate, testCase.sameOnBothChannels);
            juce::AudioBuffer<float> buffer (2, blockSize), input (2, blockSize), expected (2, blockSize);

            // Let the circuit run first, so that switching off happens during playback.

            for (int block = 0; block < 20 && ! testCase.offBeforePreparation; ++block)
            {
                tone.fill (buffer);
                input.makeCopyOf (buffer);
                process (*instance, buffer);
            }

            if (! testCase.offBeforePreparation && signals::firstDifference (buffer, input).isEmpty())
                context.note (label + ": the tone already passed unchanged with the effect on, so this case shows little");

            if (! testCase.offBeforePreparation)
                hosting::setFromHost (*effectSwitch, 0.0f);

            auto nextBlock = [&]
            {
                tone.fill (buffer);
                expected.makeCopyOf (buffer);

                if (! testCase.stereoMode)
                    expected.copyFrom (1, 0, expected, 0, 0, blockSize);

                process (*instance, buffer);
                return signals::firstDifference (buffer, expected);
            };

            // The switch takes effect once the plug-in's worker has rebuilt the configuration and the
            // audio thread has taken it over; until then blocks are still processed.
            const auto switchedAt = Clock::now();
            int blocksUntilOff = 0;
            juce::String difference = nextBlock();

            if (testCase.offBeforePreparation && ! context.expect (difference.isEmpty(), label + ": the first block is processed: " + difference))
                continue;

            while (difference.isNotEmpty() && Clock::now() - switchedAt < std::chrono::duration<double> (settleSeconds))
            {
                hosting::pumpMessages (5);
                difference = nextBlock();
                ++blocksUntilOff;
            }

            if (! context.expect (difference.isEmpty(), label + ": still processed " + juce::String (juce::roundToInt (settleSeconds))
                                                            + " s after switching off: " + difference))
                continue;

            const auto waited = std::chrono::duration<double> (Clock::now() - switchedAt).count();
            context.note (label + ": passes untouched after " + juce::String (blocksUntilOff) + " blocks ("
                          + juce::String (juce::roundToInt (waited * 1000.0)) + " ms)");

            for (int block = 0; block < 200; ++block)
            {
                if (const auto later = nextBlock(); later.isNotEmpty())
                {
                    context.fail (label + ": block " + juce::String (block) + " after the switch took effect: " + later);
                    break;
                }
            }

            instance->releaseResources();
        }
    }

    // The host's bypass, as the "Bypass" parameter a VST3 host sets and as JUCE's own
    // processBlockBypassed: two inputs, two outputs, so every channel passes unchanged.
    void checkBypass (CheckContext& context)
    {
        constexpr double rate = 44100.0;
        constexpr int blockSize = 512;

        for (const bool throughParameter : { true, false })
        {
            const juce::String label = throughParameter ? "\"Bypass\" parameter on" : "processBlockBypassed";
            context.step (label);
            auto instance = context.plugin.createInstance (context);

            if (instance == nullptr || ! hosting::prepareStereo (context, *instance, rate, blockSize))
                return;

            auto* bypass = hosting::requireParameter (context, *instance, "Bypass");

            if (bypass == nullptr)
                return;

            signals::TestTone tone (rate, false);
            juce::AudioBuffer<float> buffer (2, blockSize), input (2, blockSize);

            for (int block = 0; block < 20; ++block)
            {
                tone.fill (buffer);
                process (*instance, buffer);
            }

            if (throughParameter)
                hosting::setFromHost (*bypass, 1.0f);

            for (int block = 0; block < 200; ++block)
            {
                tone.fill (buffer);
                input.makeCopyOf (buffer);
                process (*instance, buffer, ! throughParameter);

                if (const auto difference = signals::firstDifference (buffer, input); difference.isNotEmpty())
                {
                    context.fail (label + ", bypassed block " + juce::String (block) + ": " + difference);
                    break;
                }
            }

            instance->releaseResources();
        }
    }

    //==============================================================================
    // Host rates away from the usual three: some need factors the oversampler cannot make, some
    // push the internal rate to its ceiling. None may crash or put out a non-finite sample.
    void checkOtherHostRates (CheckContext& context)
    {
        for (const double rate : { 8000.0, 11025.0, 22050.0, 32000.0, 192000.0, 384000.0 })
        {
            auto instance = context.plugin.createInstance (context);

            if (instance == nullptr || ! hosting::prepareStereo (context, *instance, rate, 512))
                return;

            runToneChecked (context, *instance, rate, { 512, 1, 64, 512 }, 0.5, rateText (rate));
            instance->releaseResources();
        }
    }

    // One instance whose host changes rate and block size between runs, as a DAW does when the
    // project settings change: each new preparation has to serve the new, possibly larger, blocks.
    void checkHostRateChanges (CheckContext& context)
    {
        auto instance = context.plugin.createInstance (context);

        if (instance == nullptr)
            return;

        struct Setting { double rate; int maximumBlock; };

        for (const auto& setting : { Setting { 44100.0, 512 }, Setting { 32000.0, 1024 }, Setting { 8000.0, 2048 },
                                     Setting { 384000.0, 512 }, Setting { 22050.0, 4096 }, Setting { 48000.0, 256 },
                                     Setting { 44100.0, 1024 } })
        {
            context.step ("releaseResources before " + juce::String (juce::roundToInt (setting.rate)) + " Hz");
            instance->releaseResources();

            if (! hosting::prepareStereo (context, *instance, setting.rate, setting.maximumBlock))
                return;

            const auto where = rateText (setting.rate) + " with blocks of " + juce::String (setting.maximumBlock);

            if (! runToneChecked (context, *instance, setting.rate, { setting.maximumBlock }, 0.3, where))
                return;
        }

        instance->releaseResources();
    }

    // A mono track into the stereo plug-in: one input, two outputs. Output 1 has no input of its
    // own and must carry output 0 in every path of the block, whatever the host's buffer held
    // there (hosts do not promise to clear it): with the circuit running, with the effect
    // switched off, at a host rate the circuit does not run at, and while the silence gate is
    // closed. The host's buffer is filled with garbage before every block.
    void checkMonoInputFillsBothOutputs (CheckContext& context)
    {
        constexpr int blockSize = 512;

        struct Case { const char* label; double rate; float on; bool silent; };

        for (const auto& testCase : { Case { "circuit running", 48000.0, 1.0f, false },
                                      Case { "effect off", 48000.0, 0.0f, false },
                                      Case { "32000 Hz, where the circuit does not run", 32000.0, 1.0f, false },
                                      Case { "silence gate closed", 48000.0, 1.0f, true } })
        {
            const juce::String label = testCase.label;
            context.step (label);
            auto instance = context.plugin.createInstance (context);

            if (instance == nullptr)
                return;

            auto* effectSwitch = hosting::requireParameter (context, *instance, "QV2 ON/OFF");

            if (effectSwitch == nullptr)
                return;

            hosting::setFromHost (*effectSwitch, testCase.on);

            juce::AudioProcessor::BusesLayout monoToStereo;
            monoToStereo.inputBuses.add (juce::AudioChannelSet::mono());
            monoToStereo.outputBuses.add (juce::AudioChannelSet::stereo());

            if (! context.expect (instance->setBusesLayout (monoToStereo), label + ": the plug-in refuses mono in, stereo out"))
                return;

            instance->prepareToPlay (testCase.rate, blockSize);
            hosting::pumpMessages (100);

            if (! context.expect (instance->getTotalNumInputChannels() == 1 && instance->getTotalNumOutputChannels() == 2,
                                  label + ": the host sees " + juce::String (instance->getTotalNumInputChannels()) + " in, "
                                      + juce::String (instance->getTotalNumOutputChannels()) + " out"))
                return;

            signals::TestTone tone (testCase.rate, false);
            juce::AudioBuffer<float> buffer (2, blockSize);

            for (int block = 0; block < 40; ++block)
            {
                tone.fill (buffer);

                if (testCase.silent)
                    buffer.clear (0, 0, blockSize);

                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (1, i, i % 2 == 0 ? 0.37f : -1.0e-43f * (float) i);

                process (*instance, buffer);

                int differsAt = -1;

                for (int i = 0; i < blockSize && differsAt < 0; ++i)
                    if (std::memcmp (buffer.getReadPointer (0, i), buffer.getReadPointer (1, i), sizeof (float)) != 0)
                        differsAt = i;

                if (differsAt >= 0)
                {
                    context.fail (label + ", block " + juce::String (block) + ", sample " + juce::String (differsAt)
                                  + ": output 1 is " + juce::String (buffer.getSample (1, differsAt)) + " where output 0 is "
                                  + juce::String (buffer.getSample (0, differsAt)));
                    break;
                }
            }

            instance->releaseResources();
        }
    }

    // At 32000 Hz no oversampling factor reaches the circuit's internal rate: the audio passes
    // through unchanged, as the first rate of an instance and after another rate alike (no
    // oversampler left from the earlier rate may run the circuit at a rate it was not set up for).
    void checkUnsupportedRatePassesThrough (CheckContext& context)
    {
        constexpr int blockSize = 512;

        for (const bool afterAnotherRate : { false, true })
        {
            const juce::String label = afterAnotherRate ? "32000 Hz after 48000 Hz" : "32000 Hz as the first rate";
            context.step (label);
            auto instance = context.plugin.createInstance (context);

            if (instance == nullptr)
                return;

            // Stereo, so that the Mono copy of the left input does not change the right one.
            if (auto* mode = hosting::requireParameter (context, *instance, "Processing Mode"))
                hosting::setFromHost (*mode, 1.0f);
            else
                return;

            if (afterAnotherRate)
            {
                if (! hosting::prepareStereo (context, *instance, 48000.0, blockSize))
                    return;

                hosting::playTestTone (context, *instance, 48000.0, blockSize, 40, label + ", at 48000 Hz");
                instance->releaseResources();
            }

            if (! hosting::prepareStereo (context, *instance, 32000.0, blockSize))
                return;

            signals::TestTone tone (32000.0, false);
            juce::AudioBuffer<float> buffer (2, blockSize), input (2, blockSize);

            for (int block = 0; block < 40; ++block)
            {
                tone.fill (buffer);
                input.makeCopyOf (buffer);
                process (*instance, buffer);

                if (const auto difference = signals::firstDifference (buffer, input); difference.isNotEmpty())
                {
                    context.fail (label + ", block " + juce::String (block) + ": " + difference);
                    break;
                }
            }

            instance->releaseResources();
        }
    }

    // NaN and infinities in the input must not crash the plug-in. What the output does afterwards is
    // reported, not judged.
    void checkNonFiniteInput (CheckContext& context)
    {
        constexpr double rate = 44100.0;
        constexpr int blockSize = 512;

        auto instance = context.plugin.createInstance (context);

        if (instance == nullptr || ! hosting::prepareStereo (context, *instance, rate, blockSize))
            return;

        signals::TestTone tone (rate, false);
        juce::AudioBuffer<float> buffer (2, blockSize);

        const float poison[] { std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity() };

        int lastNonFiniteBlock = -1;
        int firstNonFiniteBlock = -1;
        const int blocks = (int) (3.0 * rate / blockSize);

        for (int block = 0; block < blocks; ++block)
        {
            tone.fill (buffer);

            if (block >= 10 && block < 13)
            {
                context.step ("block " + juce::String (block) + " with a non-finite input sample");
                buffer.setSample (0, 100, poison[block - 10]);
                buffer.setSample (1, 300, poison[block - 10]);
            }

            process (*instance, buffer);

            if (block == 13)
                context.step ("clean blocks after the non-finite input");

            if (signals::firstNonFinite (buffer).isNotEmpty())
            {
                lastNonFiniteBlock = block;

                if (firstNonFiniteBlock < 0)
                    firstNonFiniteBlock = block;
            }
        }

        if (lastNonFiniteBlock < 0)
            context.note ("the output stayed finite throughout");
        else if (lastNonFiniteBlock == blocks - 1)
            context.note ("non-finite output from block " + juce::String (firstNonFiniteBlock)
                          + " on, still non-finite after " + juce::String (blocks - 13) + " clean blocks (3 s)");
        else
            context.note ("non-finite output in blocks " + juce::String (firstNonFiniteBlock) + " to "
                          + juce::String (lastNonFiniteBlock) + ", finite again afterwards");

        instance->releaseResources();
    }
}

void addAudioChecks (CheckRunner& runner)
{
    runner.add ("audio.block-sizes", checkBlockSizes);
    runner.add ("audio.effect-processes", checkEffectProcesses);
    runner.add ("audio.silence-gate", checkSilenceGate);
    runner.add ("audio.silence-after-tone", checkSilenceAfterTone);
    runner.add ("audio.effect-off", checkEffectOff);
    runner.add ("audio.bypass", checkBypass);
    runner.add ("audio.host-rates", checkOtherHostRates);
    runner.add ("audio.host-rate-changes", checkHostRateChanges);
    runner.add ("audio.non-finite-input", checkNonFiniteInput);
    runner.add ("audio.mono-input-fills-both-outputs", checkMonoInputFillsBothOutputs);
    runner.add ("audio.unsupported-rate-passes-through", checkUnsupportedRatePassesThrough);
}
