// What comes out of the hosted instance for a steady tone: distortion measured against the noise
// floor, the output level against the output-level law, the oversampling modes at the common host
// rates, and the channel routing of "Mono" and "Stereo".
//
// Every measurement plays a fresh instance: the settings are made from the host before it is
// prepared, a sine plays for a second so that the coupling capacitors, the level ramps and the
// oversampling filters settle, and the following second is recorded. A second holds a whole number
// of periods of every tone used here, so the output (periodic once settled) is analysed without a
// window and its harmonics fall on exact DFT bins.

#include "CheckRunner.h"
#include "Checks.h"
#include "Hosting.h"
#include "PluginUnderTest.h"
#include "Signals.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace
{
    using Clock = std::chrono::steady_clock;

    constexpr int blockSize = 512;
    constexpr double settleSeconds = 1.0;
    constexpr double recordSeconds = 1.0;

    // What "distorted" means here. A clean path (the tone stack and the filters alone) leaves
    // harmonics at the level of rounding, far below these; a driven distortion circuit puts each
    // of the first harmonics tens of dB above the noise between them, and their sum within a few
    // tens of dB of the fundamental.
    constexpr double minimumHarmonicAboveNoiseDb = 20.0;
    constexpr double minimumDistortionDb = -30.0;   // harmonics 2 to 5 together, against the fundamental
    constexpr int highestReportedHarmonic = 5;

    const signals::SineSpec testSine { 1000.0, 0.25, 0.0 };

    struct Setting
    {
        const char* name;
        float plainValue;
    };

    struct Take
    {
        double rate = 44100.0;
        std::vector<float> left, right;

        const float* channel (int index) const { return index == 0 ? left.data() : right.data(); }
        int size() const { return (int) left.size(); }
    };

    struct Play
    {
        juce::String label;
        double rate = 44100.0;
        std::vector<Setting> settings;           // made before the instance is prepared
        signals::SineSpec left = testSine, right = testSine;
        std::vector<Setting> settingsWhilePlaying {}; // made after the first second of audio
    };

    juce::String rateText (double rate)
    {
        return juce::String (juce::roundToInt (rate)) + " Hz";
    }

    juce::String dbText (double decibels)
    {
        return juce::String (decibels, 1) + " dB";
    }

    // Plays a fresh instance as described above and records the second after the settling time.
    // False (with the failure recorded) when the instance cannot be made or an output sample is
    // not finite.
    bool play (CheckContext& context, const Play& what, Take& take)
    {
        context.step (what.label);
        auto instance = context.plugin.createInstance (context);

        if (instance == nullptr)
            return false;

        for (const auto& setting : what.settings)
            if (! hosting::setValue (context, *instance, setting.name, setting.plainValue))
                return false;

        const auto preparationStarted = Clock::now();

        if (! hosting::prepareStereo (context, *instance, what.rate, blockSize))
            return false;

        // The preparation rebuilds the whole circuit, which is more than any change of settings
        // makes the worker rebuild; a multiple of its time bounds the wait for a change to arrive.
        const auto preparationTime = Clock::now() - preparationStarted;

        signals::SineTone tone (what.rate, what.left, what.right);
        juce::AudioBuffer<float> buffer (2, blockSize);
        const auto samplesPerSecond = (juce::int64) std::llround (what.rate);
        const auto recordSamples = (int) std::llround (recordSeconds * what.rate);
        signals::Recorder left (0, recordSamples), right (1, recordSamples);

        // Recording starts on a whole second of the tone, so that takes of the same tone are in
        // phase with each other however long each played before.
        const auto wholeSecondAfter = [samplesPerSecond] (juce::int64 position)
        {
            return (position + samplesPerSecond - 1) / samplesPerSecond * samplesPerSecond;
        };

        auto recordFrom = wholeSecondAfter ((juce::int64) std::llround (settleSeconds * what.rate));
        juce::int64 played = 0;
        int block = 0;

        // A setting changed during playback reaches the circuit once the plug-in's worker has
        // rebuilt it, which takes wall-clock time; the host keeps playing meanwhile, for at least a
        // second (and four preparation times) of wall-clock time and two seconds of audio.
        bool switched = what.settingsWhilePlaying.empty();
        auto keepPlayingUntil = Clock::now();

        while (! left.isFull())
        {
            if (! switched && played >= recordFrom)
            {
                context.step (what.label + ": changing settings while playing");

                for (const auto& setting : what.settingsWhilePlaying)
                    if (! hosting::setValue (context, *instance, setting.name, setting.plainValue))
                        return false;

                switched = true;
                keepPlayingUntil = Clock::now() + std::max<Clock::duration> (std::chrono::seconds (1), 4 * preparationTime);
            }

            const bool waiting = Clock::now() < keepPlayingUntil;

            if (switched && waiting)
                recordFrom = wholeSecondAfter (played + 2 * samplesPerSecond);

            tone.fill (buffer);
            hosting::process (*instance, buffer);

            if (const auto problem = signals::firstNonFinite (buffer); problem.isNotEmpty())
            {
                context.fail (what.label + ", block " + juce::String (block) + ": " + problem);
                return false;
            }

            if (switched && played + blockSize > recordFrom)
            {
                const auto first = (int) juce::jmax ((juce::int64) 0, recordFrom - played);
                left.append (buffer, first);
                right.append (buffer, first);
            }

            if (waiting)
                hosting::pumpMessages (2);

            played += blockSize;
            ++block;
        }

        take.rate = what.rate;
        take.left.assign (left.data(), left.data() + left.size());
        take.right.assign (right.data(), right.data() + right.size());
        instance->releaseResources();
        return true;
    }

    signals::HarmonicAnalysis analyse (const Take& take, int channel, double fundamental)
    {
        return signals::analyseHarmonics (take.channel (channel), take.size(), take.rate, fundamental, highestReportedHarmonic);
    }

    double distortionDb (const signals::HarmonicAnalysis& analysis)
    {
        double power = 0.0;

        for (const auto amplitude : analysis.harmonics)
            power += amplitude * amplitude;

        return juce::Decibels::gainToDecibels (std::sqrt (power) / analysis.fundamental, -400.0);
    }

    juce::String describe (const signals::HarmonicAnalysis& analysis)
    {
        juce::StringArray harmonics;

        for (int number = 2; number <= highestReportedHarmonic; ++number)
            harmonics.add ("H" + juce::String (number) + " " + dbText (analysis.harmonicDb (number)));

        return "fundamental " + juce::String (analysis.fundamental, 4) + " (" + dbText (juce::Decibels::gainToDecibels (analysis.fundamental))
               + " FS), " + harmonics.joinIntoString (", ") + " against it; H2-H5 together " + dbText (distortionDb (analysis))
               + "; noise floor " + dbText (analysis.noiseDb()) + " per bin; peak " + juce::String (analysis.peak, 4);
    }

    // Records a failure unless every harmonic from the 2nd to the 5th stands well above the noise
    // floor and together they are a clearly audible part of the output.
    void expectDistorted (CheckContext& context, const juce::String& where, const signals::HarmonicAnalysis& analysis)
    {
        if (! context.expect (analysis.fundamental > 1.0e-4, where + ": no fundamental in the output ("
                                                                 + juce::String (analysis.fundamental) + ")"))
            return;

        for (int number = 2; number <= highestReportedHarmonic; ++number)
            context.expect (analysis.harmonicAboveNoiseDb (number) >= minimumHarmonicAboveNoiseDb,
                            where + ": harmonic " + juce::String (number) + " only " + dbText (analysis.harmonicAboveNoiseDb (number))
                                + " above the noise floor (at least " + dbText (minimumHarmonicAboveNoiseDb) + " expected)");

        context.expect (distortionDb (analysis) >= minimumDistortionDb,
                        where + ": harmonics 2 to 5 together " + dbText (distortionDb (analysis))
                            + " against the fundamental: not distorted (at least " + dbText (minimumDistortionDb) + " expected)");
    }

    double rmsOf (const std::vector<float>& samples)
    {
        double sum = 0.0;

        for (const auto sample : samples)
            sum += (double) sample * sample;

        return samples.empty() ? 0.0 : std::sqrt (sum / (double) samples.size());
    }

    // RMS of a - scale x b.
    double rmsDifference (const std::vector<float>& a, const std::vector<float>& b, double scale = 1.0)
    {
        double sum = 0.0;
        const auto count = juce::jmin (a.size(), b.size());

        for (size_t i = 0; i < count; ++i)
        {
            const double difference = (double) a[i] - scale * (double) b[i];
            sum += difference * difference;
        }

        return count == 0 ? 0.0 : std::sqrt (sum / (double) count);
    }

    // Index of the first sample where the two differ, or -1 when they are identical.
    int firstDifference (const std::vector<float>& a, const std::vector<float>& b)
    {
        if (a.size() != b.size())
            return 0;

        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i])
                return (int) i;

        return -1;
    }

    //==============================================================================
    // Default settings, a 1 kHz sine at guitar level (0.25, a hot pickup); the quieter and the
    // louder tone are measured for the record: a clipping circuit holds its output level nearly
    // constant over a wide range of input levels.
    void checkDistortion (CheckContext& context)
    {
        for (const double amplitude : { 0.25, 0.05, 1.0 })
        {
            const signals::SineSpec sine { testSine.frequency, amplitude, 0.0 };
            const auto label = "default settings, 1 kHz at amplitude " + juce::String (amplitude, 2);
            Take take;

            if (! play (context, { label, 44100.0, {}, sine, sine }, take))
                return;

            const auto analysis = analyse (take, 0, testSine.frequency);
            context.note (label + " on both inputs, 44100 Hz: " + describe (analysis));

            if (amplitude == testSine.amplitude)
                expectDistorted (context, "default settings", analysis);
        }
    }

    // The output level. After the circuit the output ramp multiplies each oversampled sample by
    // (38^x - 1) / 37 with x = "Global Output Level" / 10: 1 at 10, 0.1395788 (-17.1 dB) at the
    // default 5, exactly 0 at 0. Nothing follows that multiplication but the linear down-sampling
    // filter, so the output at any setting is the output at 10 scaled by the law, sample for sample
    // up to float rounding, and the default setting sits 17.1 dB below the circuit's own output.
    // That output is what the clipping stages and the tone stack make of the tone; the soft limits
    // of the last stage bound it to about -2.844 .. +4.124 (the offset limit curve), so at the
    // default 5 the plug-in's output cannot rise much above 0.1395788 x 4.124 = 0.576.
    void checkOutputLaw (CheckContext& context)
    {
        struct Level { float setting; double gain; };
        const Level levels[] { { 10.0f, 1.0 }, { 9.0f, 0.6868174 }, { 7.5f, 0.3866258 }, { 5.0f, 0.1395788 },
                               { 2.5f, 0.0400763 }, { 1.0f, 0.0118575 }, { 0.0f, 0.0 } };

        Take full;

        if (! play (context, { "\"Global Output Level\" 10", 44100.0, { { "Global Output Level", 10.0f } } }, full))
            return;

        const auto fullAnalysis = analyse (full, 0, testSine.frequency);
        context.note ("\"Global Output Level\" 10: " + describe (fullAnalysis));

        // The soft limits bound the circuit's own output; the down-sampling filter may overshoot a
        // clipped edge by a few per cent.
        constexpr double circuitPeakBound = 4.124 * 1.15;
        context.expect (fullAnalysis.peak <= circuitPeakBound,
                        "at \"Global Output Level\" 10 the output peaks at " + juce::String (fullAnalysis.peak, 4)
                            + ", beyond what the circuit's soft limits allow (" + juce::String (circuitPeakBound, 3) + ")");

        for (const auto& level : levels)
        {
            if (level.setting == 10.0f)
                continue;

            const auto label = "\"Global Output Level\" " + juce::String (level.setting, 1);
            Take take;

            if (! play (context, { label, 44100.0, { { "Global Output Level", level.setting } } }, take))
                return;

            if (level.gain == 0.0)
            {
                context.expect (rmsOf (take.left) == 0.0 && rmsOf (take.right) == 0.0,
                                label + ": the output is not silent (RMS " + juce::String (rmsOf (take.left)) + ")");
                continue;
            }

            const auto analysis = analyse (take, 0, testSine.frequency);
            const auto measuredGain = analysis.fundamental / fullAnalysis.fundamental;
            const auto errorDb = juce::Decibels::gainToDecibels (measuredGain / level.gain, -400.0);
            const auto residual = rmsDifference (take.left, full.left, level.gain) / (level.gain * rmsOf (full.left));

            context.note (label + ": fundamental " + juce::String (analysis.fundamental, 5) + ", "
                          + dbText (juce::Decibels::gainToDecibels (measuredGain)) + " against 10 (law "
                          + dbText (juce::Decibels::gainToDecibels (level.gain)) + "), peak " + juce::String (analysis.peak, 4)
                          + ", waveform off the scaled one by " + juce::String (residual, 3, true) + " of its RMS");

            context.expect (std::abs (errorDb) <= 0.01,
                            label + ": the fundamental lies " + juce::String (errorDb, 3) + " dB off the output-level law");
            context.expect (residual <= 1.0e-4,
                            label + ": the output is not the output at 10 scaled by the law (residual "
                                + juce::String (residual, 2) + " of its RMS)");

            if (level.setting == 5.0f)
                context.expect (analysis.peak <= level.gain * circuitPeakBound,
                                label + ": the output peaks at " + juce::String (analysis.peak, 4) + ", above "
                                    + juce::String (level.gain * circuitPeakBound, 4));
        }
    }

    // "X2" and "X4" at the three common host rates: each processes (finite, not silent,
    // distorted), the two modes give different outputs (the choice reaches the circuit), and a
    // switch from "X2" to "X4" during playback ends in the output of an instance started in "X4":
    // once settled, the output of a stable circuit driven by a periodic tone depends on its
    // settings only, not on how it got there.
    void checkOversampling (CheckContext& context)
    {
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
        {
            Take x2, x4, switched;

            if (! play (context, { "\"X2\" at " + rateText (rate), rate, { { "Oversampling", 0.0f } } }, x2)
                || ! play (context, { "\"X4\" at " + rateText (rate), rate, { { "Oversampling", 1.0f } } }, x4)
                || ! play (context, { "\"X2\" switched to \"X4\" at " + rateText (rate), rate, { { "Oversampling", 0.0f } },
                                      testSine, testSine, { { "Oversampling", 1.0f } } }, switched))
                return;

            for (const auto* take : { &x2, &x4 })
            {
                const auto where = juce::String (take == &x2 ? "\"X2\"" : "\"X4\"") + " at " + rateText (rate);
                const auto analysis = analyse (*take, 0, testSine.frequency);
                context.note (where + ": " + describe (analysis));
                context.expect (rmsOf (take->left) > 1.0e-3, where + ": the output is (nearly) silent, RMS " + juce::String (rmsOf (take->left)));
                expectDistorted (context, where, analysis);
            }

            const auto modeDifference = rmsDifference (x2.left, x4.left);
            const auto switchResidual = rmsDifference (switched.left, x4.left);
            context.note (rateText (rate) + ": \"X2\" and \"X4\" outputs differ by " + juce::String (modeDifference / rmsOf (x4.left), 3)
                          + " of the RMS; switched while playing, off the \"X4\" output by " + juce::String (switchResidual / rmsOf (x4.left), 3));

            if (context.expect (modeDifference > 0.0, rateText (rate) + ": \"X2\" and \"X4\" give identical outputs"))
                context.expect (switchResidual < 0.1 * modeDifference,
                                rateText (rate) + ": after switching from \"X2\" to \"X4\" while playing the output is "
                                    + juce::String (switchResidual / modeDifference, 3)
                                    + " of the X2-X4 difference away from the \"X4\" output: the switch did not take effect");
        }
    }

    //==============================================================================
    // "Mono": the left input is copied over the right one before processing, so the right input
    // does not matter and both outputs are the processed left input.
    void checkMonoCopiesLeft (CheckContext& context)
    {
        const signals::SineSpec otherRight { 440.0, 0.3, 1.0 };
        Take differentInputs, leftOnBoth;

        if (! play (context, { "\"Mono\", different inputs", 44100.0, { { "Processing Mode", 0.0f } }, testSine, otherRight }, differentInputs)
            || ! play (context, { "\"Mono\", the left input on both", 44100.0, { { "Processing Mode", 0.0f } }, testSine, testSine }, leftOnBoth))
            return;

        const auto sameOutputs = firstDifference (differentInputs.left, differentInputs.right);
        context.expect (sameOutputs < 0, "\"Mono\" with different inputs: the outputs differ from sample "
                                             + juce::String (sameOutputs) + " of the recorded second");

        const auto leftSame = firstDifference (differentInputs.left, leftOnBoth.left);
        const auto rightSame = firstDifference (differentInputs.right, leftOnBoth.right);
        context.expect (leftSame < 0 && rightSame < 0,
                        "\"Mono\": the output depends on the right input (left output from sample " + juce::String (leftSame)
                            + ", right output from sample " + juce::String (rightSame) + ")");

        expectDistorted (context, "\"Mono\" right output", analyse (differentInputs, 1, testSine.frequency));
    }

    // "Stereo": each output depends on its own input only, and both channels go through the circuit.
    void checkStereoKeepsChannels (CheckContext& context)
    {
        const signals::SineSpec rightA { 440.0, 0.3, 1.0 }, rightB { 660.0, 0.2, 0.5 }, leftB { 330.0, 0.15, 2.0 };
        const std::vector<Setting> stereo { { "Processing Mode", 1.0f } };
        Take reference, otherRight, otherLeft;

        if (! play (context, { "\"Stereo\", 1 kHz left, 440 Hz right", 44100.0, stereo, testSine, rightA }, reference)
            || ! play (context, { "\"Stereo\", 1 kHz left, 660 Hz right", 44100.0, stereo, testSine, rightB }, otherRight)
            || ! play (context, { "\"Stereo\", 330 Hz left, 440 Hz right", 44100.0, stereo, leftB, rightA }, otherLeft))
            return;

        const auto leftKept = firstDifference (reference.left, otherRight.left);
        context.expect (leftKept < 0, "\"Stereo\": the left output changes with the right input, from sample " + juce::String (leftKept));

        const auto rightKept = firstDifference (reference.right, otherLeft.right);
        context.expect (rightKept < 0, "\"Stereo\": the right output changes with the left input, from sample " + juce::String (rightKept));

        context.expect (firstDifference (reference.left, reference.right) >= 0, "\"Stereo\": different inputs give identical outputs");

        const auto left = analyse (reference, 0, testSine.frequency);
        const auto right = analyse (reference, 1, rightA.frequency);
        context.note ("\"Stereo\" left (1 kHz, 0.25): " + describe (left));
        context.note ("\"Stereo\" right (440 Hz, 0.3): " + describe (right));
        expectDistorted (context, "\"Stereo\" left output", left);
        expectDistorted (context, "\"Stereo\" right output", right);
    }
}

void addSoundChecks (CheckRunner& runner)
{
    runner.add ("sound.distortion", checkDistortion);
    runner.add ("sound.output-law", checkOutputLaw);
    runner.add ("sound.oversampling", checkOversampling);
    runner.add ("sound.mono-copies-left", checkMonoCopiesLeft);
    runner.add ("sound.stereo-keeps-channels", checkStereoKeepsChannels);
}
