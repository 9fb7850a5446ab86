#include "Processor.h"

#include "DiagnosticLog.h"
#include "ParameterListenerEngine.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Programs and saved state. Choosing a program or restoring a state replaces the whole parameter
// tree, which changes many parameters at once: the engine is told not to listen meanwhile, its
// worker is run dry, and the circuit is rebuilt once from all values.

namespace
{
// "VC2!" read as a little-endian 32-bit number: the framework's mark of an XML state blob.
constexpr std::uint32_t stateMagic = 0x21324356u;
// Magic, text length, and the zero byte after the text.
constexpr int stateOverheadBytes = 9;

// Far above the root and ten parameters of a saved state; see readStateDocument.
constexpr std::ptrdiff_t maximumTagOpenings = 512;

const juce::Identifier lastProgramId ("last_program_id");

void writeLittleEndian32 (char* destination, std::uint32_t value) noexcept
{
    for (int k = 0; k < 4; ++k)
        destination[k] = (char) ((value >> (8 * k)) & 0xffu);
}

std::uint32_t readLittleEndian32 (const unsigned char* source) noexcept
{
    return (std::uint32_t) source[0] | ((std::uint32_t) source[1] << 8) | ((std::uint32_t) source[2] << 16)
           | ((std::uint32_t) source[3] << 24);
}

// The XML document of a state blob, or nothing. Reads no byte at or past `size`.
std::unique_ptr<juce::XmlElement> readStateDocument (const void* data, int size)
{
    if (data == nullptr || size < stateOverheadBytes)
        return {};

    const auto* bytes = static_cast<const unsigned char*> (data);
    if (readLittleEndian32 (bytes) != stateMagic)
        return {};

    const auto declaredLength = (std::int32_t) readLittleEndian32 (bytes + 4);
    if (declaredLength <= 0)
        return {};

    // A length beyond the data present is cut to the data present.
    const int textLength = std::min (declaredLength, size - 8);
    const auto* text = reinterpret_cast<const char*> (bytes + 8);

    if (! juce::CharPointer_UTF8::isValidString (text, textLength))
        return {};

    // The parser and the tree conversion recurse once per nesting level, so a deeply nested
    // document would overflow the stack. A state of this plug-in holds a root and one element
    // per parameter; a text with far more tag openings than that is refused before parsing.
    if (std::count (text, text + textLength, '<') > maximumTagOpenings)
        return {};

    return juce::XmlDocument::parse (juce::String::fromUTF8 (text, textLength));
}

// A value that reads as NaN would pass the parameters' range limits untouched and reach the
// pot positions as an undefined conversion; a document carrying one is refused as a whole.
bool hasNaNValue (const juce::XmlElement& document)
{
    for (const auto* child : document.getChildIterator())
        if (child->hasAttribute ("value") && std::isnan (child->getDoubleAttribute ("value")))
            return true;
    return false;
}

// Replaces the parameter tree. A parameter that the document does not name keeps its value: it
// gets a child holding the value in force (the framework alone would give it a child without a
// value and reset the parameter to its default). Afterwards every child holds the value its
// parameter took, also where the document's text was no number, so a state saved later
// restores exactly what is in force.
//
// The tree in use is shared with the framework's flush timer, which may run on a message thread
// of the plug-in's own while the host calls this from its main thread, and which takes a lock
// of the tree's that is not ours to take. So the new tree is completed as a copy: the parameters
// take its values first, just as installing it would set them (in the tree's order, a child
// without a value giving the default, a value equal to the one in force setting nothing), every
// child is then given the value its parameter took, and only then is it installed, which finds
// nothing left to set.
void replaceParameterTree (juce::AudioProcessorValueTreeState& parameters, const juce::XmlElement& document)
{
    const juce::Identifier idProperty ("id"), valueProperty ("value");
    auto tree = juce::ValueTree::fromXml (document);

    const auto& all = parameters.processor.getParameters();
    for (auto* parameter : all)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (! tree.getChildWithProperty (idProperty, ranged->paramID).isValid())
            {
                juce::ValueTree child ("PARAM");
                child.setProperty (idProperty, ranged->paramID, nullptr);
                child.setProperty (valueProperty, ranged->convertFrom0to1 (ranged->getValue()), nullptr);
                tree.appendChild (child, nullptr);
            }

    for (const auto& child : tree)
        if (auto* ranged = parameters.getParameter (child.getProperty (idProperty).toString()))
        {
            const auto value = (float) child.getProperty (valueProperty, ranged->convertFrom0to1 (ranged->getDefaultValue()));
            if (value != parameters.getRawParameterValue (ranged->paramID)->load())
                ranged->setValueNotifyingHost (ranged->convertTo0to1 (value));
        }

    for (auto* parameter : all)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            auto child = tree.getChildWithProperty (idProperty, ranged->paramID);
            if (child.isValid())
                child.setProperty (valueProperty, ranged->convertFrom0to1 (ranged->getValue()), nullptr);
        }

    parameters.replaceState (tree);
}
} // namespace

int Processor::getNumPrograms()
{
    return programNames.size();
}

int Processor::getCurrentProgram()
{
    return currentProgram;
}

const juce::String Processor::getProgramName (int index)
{
    return programNames[index];
}

void Processor::changeProgramName (int index, const juce::String& newName)
{
    programNames.set (index, newName);
}

void Processor::setCurrentProgram (int index)
{
    DiagnosticLog::postFormatted ("!!setCurrentProgram: %d last program was: %d\n", index, currentProgram);

    if (index == currentProgram)
    {
        DiagnosticLog::post ("SKIP PROGRAMM APPLY\n");
        return;
    }

    if (index < 0 || index >= presetXml.size())
        return;

    currentProgram = index;
    const auto document = juce::XmlDocument::parse (presetXml[index]);

    auto& listener = listenerEngine();
    listener.listening = false;

    // Parameters the document names take its values; every other one keeps its own.
    if (document != nullptr)
    {
        replaceParameterTree (parameters, *document);
        programSavedSinceTreeReplaced = false;
    }

    listener.releaseSlots (ParameterListenerEngine::AfterRelease::holdHandOvers);
    ApplyAllSettings();
    listener.listening = true;
}

void Processor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState first writes values changed since the tree was last brought up to date. The
    // program goes into the copy: the tree in use is not ours to change without its lock (see
    // replaceParameterTree).
    auto tree = parameters.copyState();
    tree.setProperty (lastProgramId, currentProgram, nullptr);
    programSavedSinceTreeReplaced = true;

    const auto xml = tree.createXml();
    const auto text = xml != nullptr ? xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                     : juce::String();

    const auto textBytes = text.getNumBytesAsUTF8();
    destData.setSize (textBytes + (size_t) stateOverheadBytes, false);

    auto* blob = static_cast<char*> (destData.getData());
    writeLittleEndian32 (blob, stateMagic);
    writeLittleEndian32 (blob + 4, (std::uint32_t) (destData.getSize() - (size_t) stateOverheadBytes));
    std::memcpy (blob + 8, text.toRawUTF8(), textBytes);
    blob[8 + textBytes] = 0;
}

void Processor::setStateInformation (const void* data, int sizeInBytes)
{
    auto& listener = listenerEngine();
    listener.listening = false;

    const auto document = readStateDocument (data, sizeInBytes);
    if (document != nullptr && document->getTagName().equalsIgnoreCase (parameters.state.getType().toString())
        && ! hasNaNValue (*document))
    {
        replaceParameterTree (parameters, *document);
        programSavedSinceTreeReplaced = false;
    }

    // The program the tree names: its own, or the one the last save gave it. A save since the
    // tree was installed saved the program in force, which has not changed since (choosing a
    // program replaces the tree). A program number outside the factory programs (a state from
    // elsewhere, or edited) would be reported to the host as a program parameter outside 0..1;
    // such a state reports program 0, as one without the property does. Its values are
    // restored all the same.
    if (! programSavedSinceTreeReplaced)
    {
        const int savedProgram = (int) parameters.state.getProperty (lastProgramId, 0);
        currentProgram = savedProgram >= 0 && savedProgram < presetXml.size() ? savedProgram : 0;
    }

    if (prepared)
    {
        listener.releaseSlots (ParameterListenerEngine::AfterRelease::holdHandOvers);
        ApplyAllSettings();
    }

    listener.listening = true;
}

void Processor::ApplyAllSettings()
{
    DiagnosticLog::post ("!!ApplyAllSettings --- start\n");
    suspendProcessing (true);

    // Below 1 Hz there is no whole-number oversampling factor: such a rate counts as never
    // prepared, as it does for the engine's configuration update.
    if (spec.sampleRate >= 1.0)
    {
        // The queue's consumer is the audio thread; while processing is suspended it cannot run.
        auto& listener = listenerEngine();
        for (int code = 0; listener.commitQueue.tryDequeue (code);)
            DiagnosticLog::postFormatted ("\tflushed commit=%d\n", code);

        listener.initState();
    }

    // The commits a forced release may have doubled are gone (or, before the first preparation,
    // none carries a table half): the audio thread may hand over again.
    listenerEngine().resumeHandOvers();
    suspendProcessing (false);
    DiagnosticLog::post ("!!ApplyAllSettings --- end\n");
}
