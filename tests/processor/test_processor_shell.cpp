/*
 * Drives the processor directly, as a host would, and checks what can be seen from outside:
 * identity, buses, parameters, preparation, block handling and bypass. Most audio tests build a
 * processor with active buses, prepare it for a rate and block size, pass a known buffer through
 * it and compare samples exactly. Two orders matter: a layout is set before preparing, and a
 * changed parameter reaches the audio path only after the engine's worker has run and a further
 * block has applied its commit. Preparations are counted by the text they print.
 */
#include "ParameterLayout.h"
#include "ParameterListenerEngine.h"
#include "Processor.h"
#include "test_engine_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <xmmintrin.h>

namespace
{
// A processor with both stereo buses active, as a host leaves it before preparing.
std::unique_ptr<Processor> makeProcessor (int inputs = 2, int outputs = 2)
{
    // Buses start inactive, so without a layout the processor would have no channels. A count of 1
    // gives mono and 2 gives stereo.
    auto processor = std::make_unique<Processor>();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (inputs));
    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (outputs));
    EXPECT_TRUE (processor->setBusesLayout (layout));
    return processor;
}

// Channel 1 runs 7 samples ahead of channel 0, so the channels differ and a copy between them
// shows. For 0.5 at 1000 Hz and 44100 Hz, sample 0 is 0 on the left and about 0.42 on the right.
juce::AudioBuffer<float> sine (int channels, int samples, float amplitude, double frequency, double rate)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, (float) (amplitude * std::sin (2.0 * M_PI * frequency * (i + 7 * c) / rate)));
    return buffer;
}

// Compares without tolerance, so the smallest gain or rounding change counts as a difference. A
// NaN makes even a buffer and its own copy unequal.
bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (c, i) != b.getSample (c, i))
                return false;
    return true;
}

// Takes the value in the parameter's own units and normalises it, so 5 on a 0 to 10 range is sent
// as 0.5. The id must exist, because the looked-up pointer is used unchecked.
void setParameter (Processor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
} // namespace

TEST (ProcessorShell, IdentityBusesAndMidi)
{
    Processor processor;
    EXPECT_EQ (processor.getName(), "QV-R");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (processor.hasEditor());

    // These stop the test on failure, since bus 0 is dereferenced below.
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_FALSE (processor.getBus (true, 0)->isEnabledByDefault());
    EXPECT_FALSE (processor.getBus (false, 0)->isEnabledByDefault());
    EXPECT_EQ (processor.getTotalNumInputChannels(), 0); // inactive until the host activates them
}

TEST (ProcessorShell, TenParametersInOrderWithTheirRangesAndDefaults)
{
    Processor processor;
    const struct
    {
        const char* id;
        const char* name;
        float defaultValue;
        float end;
    } rows[] = {
        { "qv_on", "QV2 ON/OFF", 1.0f, 1.0f },         { "qv_in", "Global Input Level", 3.3f, 10.0f },
        { "qv_out", "Global Output Level", 5.0f, 10.0f }, { "qv_gain", "QV2 Gain", 5.0f, 10.0f },
        { "qv_low", "QV2 Low", 5.0f, 10.0f },           { "qv_middle", "QV2 Middle", 5.0f, 10.0f },
        { "qv_midfreq", "QV2 MidFreq", 5.0f, 10.0f },   { "qv_high", "QV2 High", 5.0f, 10.0f },
        { "ovrsampling_type", "Oversampling", 0.0f, 1.0f }, { "stereo_proc", "Processing Mode", 0.0f, 1.0f },
    };

    const auto& list = processor.getParameters();
    // Must hold before the loop indexes the list.
    ASSERT_EQ (list.size(), 10);
    for (int k = 0; k < 10; ++k)
    {
        SCOPED_TRACE (rows[k].id);
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (list[k]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), rows[k].id);
        EXPECT_EQ (parameter->getName (100), rows[k].name);
        EXPECT_EQ (parameter->getLabel(), "");
        EXPECT_EQ (processor.parameters.getRawParameterValue (rows[k].id)->load(), rows[k].defaultValue);
        EXPECT_EQ (parameter->getNormalisableRange().end, rows[k].end);
        // Only the rows that end at 10 are knobs with a 0.1 step and a linear range; the others
        // are switches ending at 1.
        if (rows[k].end == 10.0f)
        {
            EXPECT_EQ (parameter->getNormalisableRange().interval, 0.1f);
            EXPECT_EQ (parameter->getNormalisableRange().skew, 1.0f);
        }
    }
    EXPECT_EQ (processor.parameters.state.getType().toString(), "QVRID");
}

TEST (ProcessorShell, PrepareReinitialisesOnlyWhenSomethingChanged)
{
    auto processor = makeProcessor();
    // Counts the start marker in the printed text. Searching on from at + 1 keeps the loop from
    // finding the same marker again.
    const auto countReinitialisations = [&] (double rate, int block)
    {
        const auto out = engine_test::capturedOutput ([&] { processor->prepareToPlay (rate, block); });
        int count = 0;
        for (size_t at = out.find ("!!ApplyAllSettings --- start"); at != std::string::npos;
             at = out.find ("!!ApplyAllSettings --- start", at + 1))
            ++count;
        return count;
    };

    EXPECT_EQ (countReinitialisations (44100, 512), 1);
    EXPECT_TRUE (processor->prepared);
    EXPECT_EQ (countReinitialisations (44100, 512), 0);
    // Releasing must not make the processor forget its preparation: the same rate and block size
    // afterwards still cause no new start.
    processor->releaseResources();
    EXPECT_EQ (countReinitialisations (44100, 512), 0);
    // Block size and rate change one at a time, so each is shown to be enough by itself.
    EXPECT_EQ (countReinitialisations (44100, 256), 1);
    EXPECT_EQ (countReinitialisations (48000, 256), 1);
    EXPECT_EQ (processor->spec.sampleRate, 48000.0);
    EXPECT_EQ (processor->spec.maximumBlockSize, 256u);
    EXPECT_EQ (processor->spec.numChannels, 2u);
    EXPECT_EQ (processor->circuit().hostSampleRate, 48000.0);
}

TEST (ProcessorShell, BlocksThatCannotBeProcessedPassUntouched)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (44100, 256);
    juce::MidiBuffer midi;

    // One sample more than the 256 prepared for, the smallest block that is too long.
    auto tooLong = sine (2, 257, 0.5f, 1000, 44100);
    const auto original = tooLong;
    processor->processBlock (tooLong, midi);
    EXPECT_TRUE (identical (tooLong, original));

    juce::AudioBuffer<float> empty (2, 0);
    processor->processBlock (empty, midi);

    auto unprepared = std::make_unique<Processor>(); // buses inactive, never prepared
    auto block = sine (2, 64, 0.5f, 1000, 44100);
    const auto before = block;
    unprepared->processBlock (block, midi);
    EXPECT_TRUE (identical (block, before));
}

TEST (ProcessorShell, SilencePassesWithoutTheCircuit)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (44100, 512);
    juce::MidiBuffer midi;

    // Twenty blocks are 10240 samples, about 0.23 s at 44100 Hz. The check is for exact zero, so
    // even a tiny residue in the last block fails it.
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    for (int k = 0; k < 20; ++k)
        processor->processBlock (silence, midi);

    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (silence.getMagnitude (c, 0, 512), 0.0f);
}

TEST (ProcessorShell, MonoModeCopiesLeftOverRightAndStereoModeDoesNot)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (44100, 128);
    juce::MidiBuffer midi;

    // Effect off: the circuit passes the audio, so what reaches the output is the routing alone.
    setParameter (*processor, ParameterIds::on, 0.0f);
    // The change is handled on the worker thread. Once this returns, its commit is queued, and the
    // silent block below applies it before the sine is sent.
    processor->listenerEngine().releaseSlots();
    juce::AudioBuffer<float> applyCommits (2, 128);
    applyCommits.clear();
    processor->processBlock (applyCommits, midi);

    auto mono = sine (2, 128, 0.5f, 1000, 44100);
    processor->processBlock (mono, midi);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (mono.getSample (1, i), mono.getSample (0, i));

    // Set directly on the circuit, past the parameter and the worker, so the effect stays off and
    // only the channel copy changes.
    processor->circuit().stereoMode = 1;
    auto stereo = sine (2, 128, 0.5f, 1000, 44100);
    const auto original = stereo;
    processor->processBlock (stereo, midi);
    EXPECT_TRUE (identical (stereo, original));
}

TEST (ProcessorShell, TheCallersFloatingPointModeIsRestored)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (44100, 64);
    juce::MidiBuffer midi;

    // Clears the flush-to-zero and denormals-are-zero bits, so either one left on after a block
    // shows as a changed register.
    const unsigned int callerMode = _mm_getcsr() & ~(0x8000u | 0x0040u);
    _mm_setcsr (callerMode);
    // An empty block, a full one and one a sample too long, so early returns must restore the mode
    // too.
    for (int samples : { 0, 64, 65 })
    {
        auto buffer = sine (2, samples, 0.5f, 1000, 44100);
        processor->processBlock (buffer, midi);
        EXPECT_EQ (_mm_getcsr(), callerMode) << samples << " samples";
    }
}

// No preparation happens here: bypass has to work from the bus layout alone.
TEST (ProcessorShell, BypassedBlocksFeedExtraOutputsFromChannelZero)
{
    juce::MidiBuffer midi;
    {
        auto processor = makeProcessor (1, 2);
        auto buffer = sine (2, 32, 0.5f, 1000, 44100);
        // With one input, channel 1 is output only. Clearing it means its samples can match
        // channel 0 only by being copied.
        buffer.clear (1, 0, 32);
        processor->processBlockBypassed (buffer, midi);
        for (int i = 0; i < 32; ++i)
            ASSERT_EQ (buffer.getSample (1, i), buffer.getSample (0, i));
    }
    {
        // Both outputs have an input of their own here, so nothing may be overwritten.
        auto processor = makeProcessor (2, 2);
        auto buffer = sine (2, 32, 0.5f, 1000, 44100);
        const auto original = buffer;
        processor->processBlockBypassed (buffer, midi);
        EXPECT_TRUE (identical (buffer, original));
    }
}
