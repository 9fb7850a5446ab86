#pragma once

#include "Hosting.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The saved state of the hosted plug-in, layer by layer, as JUCE's VST3 host hands it out:
//
//   host state      the framework's binary XML form ("VC2!", length, text, zero byte) of a
//                   <VST3PluginState> element whose <IComponent> child holds the component's
//                   stream and whose <IEditController> child the controller's, each in JUCE's own
//                   base-64 text (MemoryBlock::toBase64Encoding);
//   component       what the plug-in's VST3 client writes for the component: the processor's own
//                   blob, then the client's private section: a 64-bit zero, the private tree
//                   (ValueTree::writeToStream), the tree's size as a little-endian 64-bit number,
//                   and the text "JUCEPrivateData" with no terminator;
//   processor blob  "VC2!", the text length (little-endian 32-bit, blob size - 9), the XML of the
//                   parameter tree on one line, a zero byte.
//
// Taking the layers apart and putting them back lets a check hand the plug-in a state that it
// did not write itself, in exactly the form a DAW would store it.
namespace pluginstate
{
    struct Layers
    {
        std::unique_ptr<juce::XmlElement> hostDocument;  // <VST3PluginState>
        juce::MemoryBlock component;                     // decoded <IComponent>
        juce::MemoryBlock processorBlob;                 // the processor's part of it
        juce::MemoryBlock clientSection;                 // the client's private section after it
    };

    // Takes a host state apart; returns an empty text on success, else what is wrong with it.
    juce::String unwrap (const juce::MemoryBlock& hostState, Layers& layers);

    // A host state that differs from the one the layers came from only in the processor's blob.
    juce::MemoryBlock wrapWithProcessorBlob (const Layers& layers, const juce::MemoryBlock& processorBlob);

    // The XML text of a processor blob; returns an empty text on success, else what is wrong with
    // the blob's layout.
    juce::String readProcessorBlob (const juce::MemoryBlock& blob, juce::String& xmlText);

    // A processor blob holding this text, laid out as the processor writes its own.
    juce::MemoryBlock makeProcessorBlob (const juce::String& xmlText);

    // The parameter tree in a host state: its root's name and program, and each PARAM's value text
    // by identifier. Returns an empty text on success, else what is wrong with the state.
    struct SavedTree
    {
        juce::String rootTag;
        juce::String program;          // the root's last_program_id, "(none)" when it has none
        juce::StringPairArray values;  // PARAM id -> value text, in the tree's order
    };

    juce::String readSavedTree (const juce::MemoryBlock& hostState, SavedTree& tree);

    // The ten values and the program as the plug-in itself holds them: the host's copy of the
    // values is not always up to date (JUCE's VST3 host passes the values a plug-in changes on its
    // own, as a program does, to the plug-in's controller but not into its own cache), the state
    // the plug-in saves is. Returns an empty text on success, else what went wrong.
    juce::String readHeldValues (juce::AudioPluginInstance& instance, hosting::Values& values, int& program);
}
