#include "Processor.h"

#include "Editor.h"
#include "FactoryPrograms.h"
#include "ParameterLayout.h"
#include "ParameterListenerEngine.h"

#if JUCE_INTEL
 #include <xmmintrin.h>
#endif

namespace
{
// Flush-to-zero and denormals-are-zero for the duration of a block: decaying filter states in
// the circuit would otherwise fall into denormal arithmetic and slow it down by orders.
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() noexcept
    {
       #if JUCE_INTEL
        previous = _mm_getcsr();
        _mm_setcsr (previous | 0x8000u | 0x0040u);
       #endif
    }

    ~ScopedFlushDenormals() noexcept
    {
       #if JUCE_INTEL
        _mm_setcsr (previous);
       #endif
    }

    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

private:
    unsigned int previous = 0;
};

// The engine hears the parameters in this order.
constexpr const char* listenedParameters[] = {
    ParameterIds::on,     ParameterIds::input,   ParameterIds::output, ParameterIds::gain,   ParameterIds::low,
    ParameterIds::middle, ParameterIds::midFreq, ParameterIds::high,   ParameterIds::stereo, ParameterIds::oversampling,
};

// The silence gate's threshold on the running variance of the input.
constexpr float silenceVariance = 1e-13f;

// Output channels with no input of their own (a mono track into the stereo plug-in) get channel
// 0's output, whatever happened to the block: the framework hands them over holding whatever
// its buffer held, and hosts do not promise to clear them. Without any input channel there is
// no output to copy, and all of them are silenced.
void feedOutputsWithoutInput (juce::AudioBuffer<float>& buffer, int totalIns, int totalOuts, int n) noexcept
{
    const int lastChannel = std::min (totalOuts, buffer.getNumChannels());

    if (totalIns < 1)
    {
        for (int channel = 0; channel < lastChannel; ++channel)
            buffer.clear (channel, 0, n);
        return;
    }

    for (int channel = totalIns; channel < lastChannel; ++channel)
        buffer.copyFrom (channel, 0, buffer, 0, 0, n);
}
} // namespace

Processor::Processor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), false)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), false)),
      programNames (FactoryPrograms::names()),
      presetXml (FactoryPrograms::documents()),
      parameters (*this, nullptr, "QVRID", createParameterLayout())
{
    // While the processor is being constructed the host rate is still 0.
    const double constructionRate = getSampleRate() > 0.0 ? 4.0 * getSampleRate() : 176400.0;
    modelHolder = std::make_unique<CircuitHolder> (constructionRate);

    // The tree's adapters pass the first notification of each parameter on to their listeners even
    // when the value did not change. A refused non-finite value still sends one; used up here,
    // before anyone listens, it cannot start a rebuild for a value that stayed as it was.
    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());

    auto listener = std::make_unique<ParameterListenerEngine> (&spec, &parameters, this);
    listener->startWorker();
    engine = std::move (listener);

    for (const auto* id : listenedParameters)
        parameters.addParameterListener (id, engine.get());
}

Processor::~Processor()
{
    // The engine's worker may be rebuilding stages of the holder: stop it first.
    for (const auto* id : listenedParameters)
        parameters.removeParameterListener (id, engine.get());

    engine.reset();
    modelHolder.reset();
}

ParameterListenerEngine& Processor::listenerEngine() noexcept
{
    return static_cast<ParameterListenerEngine&> (*engine);
}

const juce::String Processor::getName() const { return "QV-R"; }

void Processor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Once set it stays set; a repeated preparation writes nothing the worker may be reading.
    if (! prepared)
        prepared = true;

    const int totalIns = getTotalNumInputChannels();
    const int totalOuts = getTotalNumOutputChannels();

    if (totalOuts == lastTotalOuts && totalIns == lastTotalIns && sampleRate == lastSampleRate
        && (std::uint32_t) maximumExpectedSamplesPerBlock == spec.maximumBlockSize)
        return;

    auto& listener = listenerEngine();
    listener.listening = false;

    // A configuration update on the worker reads the recorded configuration, and the audio thread
    // reads the block size and the stereo flag: they change only once the worker has run dry and
    // while processing is suspended.
    listener.releaseSlots (ParameterListenerEngine::AfterRelease::holdHandOvers);

    suspendProcessing (true);

    spec = { sampleRate, (std::uint32_t) maximumExpectedSamplesPerBlock, (std::uint32_t) getMainBusNumOutputChannels() };
    lastTotalOuts = totalOuts;
    lastTotalIns = totalIns;
    lastSampleRate = sampleRate;

    auto& state = circuit();
    state.hostSampleRate = sampleRate;
    state.stereoMode = (int) parameters.getRawParameterValue (ParameterIds::stereo)->load();

    listener.updateSignalStats();
    suspendProcessing (false);

    ApplyAllSettings();
    listener.listening = true;
}

void Processor::releaseResources() {}

void Processor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedFlushDenormals flushDenormals;

    // Committed rebuilds are applied on every call, also for blocks that are not processed.
    engine->applyCommits();

    const int n = buffer.getNumSamples();
    const int totalIns = getTotalNumInputChannels();
    const int totalOuts = getTotalNumOutputChannels();

    if (n < 1)
        return;

    if ((std::uint32_t) n > spec.maximumBlockSize || totalIns * totalOuts == 0)
    {
        feedOutputsWithoutInput (buffer, totalIns, totalOuts, n);
        return;
    }

    if (totalIns >= 2 && circuit().stereoMode == 0 && ! buffer.hasBeenCleared() && buffer.getNumChannels() >= 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, n);

    (signalStats.*statsRoutine) (buffer);

    if (! (signalStats.variance <= silenceVariance))
        modelHolder->process (buffer);

    // The effect switched off, a host rate the circuit does not run at, or the silence gate
    // closed: no variant wrote channel 1.
    feedOutputsWithoutInput (buffer, totalIns, totalOuts, n);
}

void Processor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int n = buffer.getNumSamples();
    if (n < 1)
        return;

    // With a mono input feeding a stereo output, the extra outputs carry the input.
    feedOutputsWithoutInput (buffer, getTotalNumInputChannels(), getTotalNumOutputChannels(), n);
}

double Processor::getTailLengthSeconds() const { return 0.0; }
bool Processor::acceptsMidi() const { return false; }
bool Processor::producesMidi() const { return false; }

juce::AudioProcessorEditor* Processor::createEditor() { return new Editor (*this); }
bool Processor::hasEditor() const { return true; }

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Processor();
}
