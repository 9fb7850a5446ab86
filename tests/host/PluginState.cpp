/*
 * Takes a plug-in's saved state apart in stages, and rebuilds it with another processor blob.
 * Reading runs from the host's XML through the decoded component to the processor's blob, then to
 * its text and the parameter values, each stage checking its layout before the next relies on it.
 * The readers report failure as a non-empty text, so callers test that before using any output.
 * Rebuilding needs the Layers of an earlier successful unwrap, since it reuses the host document
 * and client section kept there.
 */
#include "PluginState.h"

#include <cstring>

namespace pluginstate
{
    namespace
    {
        const char* const clientMarker = "JUCEPrivateData";
        const char* const componentTag = "IComponent";
        constexpr size_t blobOverhead = 9; // magic, length, zero byte

        // Starts at the highest byte, so each shift makes room for the next lower one. The cast
        // matters where char is signed: a byte of 0xFF would otherwise be sign-extended and set
        // all the higher bits.
        juce::uint64 readLittleEndian64 (const char* source)
        {
            juce::uint64 value = 0;

            for (int k = 7; k >= 0; --k)
                value = (value << 8) | (juce::uint8) source[k];

            return value;
        }

        juce::uint32 readLittleEndian32 (const char* source)
        {
            juce::uint32 value = 0;

            for (int k = 3; k >= 0; --k)
                value = (value << 8) | (juce::uint8) source[k];

            return value;
        }
    }

    // Works from the end of the component backwards, because only the tail has a fixed layout: the
    // marker, before it the private tree's size, and from that size the start of the section. On
    // failure, layers may be partly filled.
    juce::String unwrap (const juce::MemoryBlock& hostState, Layers& layers)
    {
        layers.hostDocument = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

        if (layers.hostDocument == nullptr || ! layers.hostDocument->hasTagName ("VST3PluginState"))
            return "the host's state is not a <VST3PluginState> document in the framework's binary XML form";

        auto* componentElement = layers.hostDocument->getChildByName (componentTag);

        if (componentElement == nullptr)
            return "the host's state has no <IComponent> element";

        layers.component.reset();

        if (! layers.component.fromBase64Encoding (componentElement->getAllSubText()))
            return "the <IComponent> text does not decode";

        const auto* bytes = static_cast<const char*> (layers.component.getData());
        const auto size = layers.component.getSize();
        const auto markerSize = std::strlen (clientMarker);

        // The marker takes 15 bytes and the two 64-bit numbers 16, so anything under 31 bytes is
        // refused before the reads below could reach in front of the buffer.
        if (size < markerSize + 2 * sizeof (juce::uint64)
            || std::memcmp (bytes + size - markerSize, clientMarker, markerSize) != 0)
            return "the component's stream does not end in the client's \"JUCEPrivateData\" section ("
                   + juce::String ((juce::int64) size) + " bytes)";

        const auto privateSize = readLittleEndian64 (bytes + size - markerSize - sizeof (juce::uint64));
        const auto sectionSize = privateSize + markerSize + 2 * sizeof (juce::uint64);

        // The first test catches a huge claimed size whose sum with the 31 fixed bytes would wrap
        // around to a small sectionSize and pass the second test.
        if (privateSize > size || sectionSize > size)
            return "the client's private section claims " + juce::String ((juce::int64) privateSize) + " bytes of "
                   + juce::String ((juce::int64) size);

        // For example, 1000 bytes with a private size of 69 give a section of 100, so the
        // processor's blob is the first 900 bytes and the zero is expected at offset 900.
        const auto processorSize = (size_t) (size - sectionSize);

        if (readLittleEndian64 (bytes + processorSize) != 0)
            return "the client's private section does not start with a 64-bit zero";

        layers.processorBlob = juce::MemoryBlock (bytes, processorSize);
        layers.clientSection = juce::MemoryBlock (bytes + processorSize, (size_t) sectionSize);
        return {};
    }

    // Dereferences layers.hostDocument, so it must not be null. The copy leaves the layers
    // untouched and reusable for further blobs.
    juce::MemoryBlock wrapWithProcessorBlob (const Layers& layers, const juce::MemoryBlock& processorBlob)
    {
        juce::MemoryBlock component (processorBlob);
        component.append (layers.clientSection.getData(), layers.clientSection.getSize());

        juce::XmlElement document (*layers.hostDocument);

        if (auto* componentElement = document.getChildByName (componentTag))
        {
            // The old text is itself a child element; left in place, it would be joined with the
            // new base-64 text when read back.
            componentElement->deleteAllChildElements();
            componentElement->addTextElement (component.toBase64Encoding());
        }

        juce::MemoryBlock hostState;
        juce::AudioProcessor::copyXmlToBinary (document, hostState);
        return hostState;
    }

    juce::String readProcessorBlob (const juce::MemoryBlock& blob, juce::String& xmlText)
    {
        const auto* bytes = static_cast<const char*> (blob.getData());
        const auto size = blob.getSize();

        if (size < blobOverhead)
            return "the processor's blob has only " + juce::String ((juce::int64) size) + " bytes";

        if (std::memcmp (bytes, "VC2!", 4) != 0)
            return "the processor's blob does not start with \"VC2!\"";

        const auto length = readLittleEndian32 (bytes + 4);

        // A blob of 109 bytes must give 100: text at offsets 8 to 107, zero byte at 108. An empty
        // text makes the smallest blob, 9 bytes.
        if ((size_t) length != size - blobOverhead)
            return "the processor's blob gives the text length " + juce::String ((juce::int64) length) + " for a blob of "
                   + juce::String ((juce::int64) size) + " bytes (expected the size less 9)";

        if (bytes[size - 1] != 0)
            return "the processor's blob does not end in a zero byte";

        xmlText = juce::String::fromUTF8 (bytes + 8, (int) length);
        return {};
    }

    juce::MemoryBlock makeProcessorBlob (const juce::String& xmlText)
    {
        // Counts UTF-8 bytes, not characters, and leaves out the terminator, which is why the zero
        // byte is written separately.
        const auto textBytes = xmlText.getNumBytesAsUTF8();
        juce::MemoryOutputStream out;
        out.write ("VC2!", 4);
        out.writeInt ((int) textBytes); // little-endian
        out.write (xmlText.toRawUTF8(), textBytes);
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    juce::String readSavedTree (const juce::MemoryBlock& hostState, SavedTree& tree)
    {
        Layers layers;
        juce::String text;

        if (auto problem = unwrap (hostState, layers); problem.isNotEmpty())
            return problem;

        if (auto problem = readProcessorBlob (layers.processorBlob, text); problem.isNotEmpty())
            return problem;

        const auto document = juce::parseXML (text);

        if (document == nullptr)
            return "the processor's text is no XML document: " + text.substring (0, 200);

        tree.rootTag = document->getTagName();
        tree.program = document->getStringAttribute ("last_program_id", "(none)");
        tree.values.clear();

        // A repeated id keeps the value of its last element.
        for (const auto* child : document->getChildIterator())
            tree.values.set (child->getStringAttribute ("id"), child->getStringAttribute ("value"));

        return {};
    }

    juce::String readHeldValues (juce::AudioPluginInstance& instance, hosting::Values& values, int& program)
    {
        juce::MemoryBlock hostState;
        instance.getStateInformation (hostState);
        SavedTree tree;

        if (auto problem = readSavedTree (hostState, tree); problem.isNotEmpty())
            return problem;

        juce::StringArray missing;

        // Values are matched by position with pluginParameters(), so both must share one order. A
        // missing id leaves its entry unchanged, and the loop goes on so that the message names
        // every one.
        for (size_t index = 0; index < values.size(); ++index)
        {
            const auto* id = hosting::pluginParameters()[index].id;

            if (tree.values.containsKey (id))
                values[index] = tree.values[id].getFloatValue();
            else
                missing.add (id);
        }

        if (! missing.isEmpty())
            return "the saved tree has no PARAM for " + missing.joinIntoString (", ");

        // Assigned before the check, so "(none)" yields 0 along with an error text. The separate
        // emptiness test is needed because containsOnly accepts an empty string.
        program = tree.program.getIntValue();
        return tree.program.containsOnly ("-0123456789") && tree.program.isNotEmpty()
                   ? juce::String()
                   : "the saved tree's last_program_id is \"" + tree.program + "\"";
    }
}
