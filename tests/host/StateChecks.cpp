// Saved state as a DAW handles it: the state of one instance, taken with getStateInformation,
// restored into another with setStateInformation, and states that the plug-in did not write
// itself, put into the form the host stores.

#include "CheckRunner.h"
#include "Checks.h"
#include "Hosting.h"
#include "PluginState.h"
#include "PluginUnderTest.h"
#include "Signals.h"

#include <cmath>

namespace
{
    // Every check prepares its instances with this rate and block size, so a block lasts 512 /
    // 44100 s, about 11.6 ms. The sound comparison also derives its number of blocks from these
    // two.
    constexpr double rate = 44100.0;
    constexpr int blockSize = 512;

    // The program the source instance chooses before its values are changed further, so that the
    // saved program and the saved values are not those of a fresh instance.
    constexpr int sourceProgram = 4; // "British Rock"

    // Pairs values[index] with the parameter at the same index, so hosting::Values must keep the
    // order of hosting::pluginParameters(). The text goes only into a note. Its rounding to three
    // decimals therefore has no effect on a comparison.
    juce::String valuesText (const hosting::Values& values)
    {
        juce::StringArray texts;

        for (size_t index = 0; index < values.size(); ++index)
            texts.add (juce::String (hosting::pluginParameters()[index].name) + " " + juce::String (values[index], 3));

        return texts.joinIntoString (", ");
    }

    // An empty problem text means success. Otherwise the text becomes a failed expectation and the
    // result is false, so callers must not use the tree then. The pluginstate:: qualifier selects
    // the reader that returns the text.
    bool readSavedTree (CheckContext& context, const juce::MemoryBlock& hostState, pluginstate::SavedTree& tree, const juce::String& who)
    {
        const auto problem = pluginstate::readSavedTree (hostState, tree);
        return context.expect (problem.isEmpty(), who + ": " + problem);
    }

    // The ten values and the program as the plug-in holds them (from the state it saves).
    bool readHeld (CheckContext& context, juce::AudioPluginInstance& instance, hosting::Values& values, int& program,
                   const juce::String& who)
    {
        context.step (who + ": reading the values the plug-in holds");
        const auto problem = pluginstate::readHeldValues (instance, values, program);
        return context.expect (problem.isEmpty(), who + ": " + problem);
    }

    // Filled by makeSource and meaningful only once that has returned true. The values and
    // hostState describe the same moment, because nothing is changed between reading the one and
    // saving the other.
    struct Source
    {
        HostedInstance instance;
        hosting::Values values {};
        juce::MemoryBlock hostState;
    };

    // A playing instance on program 4 whose values were then changed further from the host (one
    // of them back and forth), and its saved state.
    bool makeSource (CheckContext& context, Source& source, bool effectOn)
    {
        context.step ("preparing the source instance");
        source.instance = context.plugin.createInstance (context);

        // The null test must come first, since the second operand dereferences the instance.
        if (source.instance == nullptr || ! hosting::prepareStereo (context, *source.instance, rate, blockSize))
            return false;

        auto& instance = *source.instance;
        hosting::playTestTone (context, instance, rate, blockSize, 10, "source instance");

        context.step ("source: choosing program " + juce::String (sourceProgram));
        // The program is chosen before the single values. In the opposite order the program could
        // overwrite them, and the state would no longer hold a program plus later changes.
        instance.setCurrentProgram (sourceProgram);
        hosting::pumpMessages (200);
        hosting::playTestTone (context, instance, rate, blockSize, 10, "source instance after the program change");

        struct Change { const char* name; float value; };

        // The changes are applied in this order. "QV2 Gain" goes to 2.3 and then to 8.2, so the
        // state has to carry 8.2, the last value set. Six different parameters are changed here,
        // and the rest keep what they had after the program change.
        for (const auto& change : { Change { "Global Input Level", 6.1f }, Change { "Global Output Level", 7.5f },
                                    Change { "QV2 Gain", 2.3f }, Change { "QV2 Gain", 8.2f }, Change { "QV2 Middle", 3.4f },
                                    Change { "Processing Mode", 1.0f }, Change { "QV2 ON/OFF", effectOn ? 1.0f : 0.0f } })
            if (! hosting::setValue (context, instance, change.name, change.value))
                return false;

        hosting::playTestTone (context, instance, rate, blockSize, 10, "source instance after the changes");
        int heldProgram = -1;

        // The reference values are read back from the plug-in instead of being copied from the
        // table above. This way they include the parameters the table does not touch, and any
        // rounding the plug-in applies to the others.
        if (! readHeld (context, instance, source.values, heldProgram, "source instance"))
            return false;

        // The program is looked up in two places, the host's interface and the saved state.
        // heldProgram starts at -1, so a number that was never filled in cannot pass for program
        // 4.
        if (! context.expect (instance.getCurrentProgram() == sourceProgram && heldProgram == sourceProgram,
                              "after choosing program " + juce::String (sourceProgram) + " the host reports program "
                                  + juce::String (instance.getCurrentProgram()) + " and the plug-in saves "
                                  + juce::String (heldProgram)))
            return false;

        context.step ("source: getStateInformation");
        // Saving comes last, after the values and the program have been verified, so a later
        // mismatch in another instance can be traced to the restore and not to a source that was
        // already inconsistent.
        instance.getStateInformation (source.hostState);
        return context.expect (source.hostState.getSize() > 0, "the source instance saves an empty state");
    }

    // The expectations here do not end the function, so one run reports each difference between
    // the two trees. The source's tree is the reference, and its ids drive the loop.
    void compareSavedTrees (CheckContext& context, const pluginstate::SavedTree& actual, const pluginstate::SavedTree& expected,
                            const juce::String& who)
    {
        context.expect (actual.program == expected.program,
                        who + " saves last_program_id " + actual.program + ", the source saved " + expected.program);
        // The loop below looks only for the source's ids, so an additional element in the other
        // tree would go unnoticed without this comparison of the counts.
        context.expect (actual.values.size() == expected.values.size(),
                        who + " saves " + juce::String (actual.values.size()) + " PARAM elements, the source saved "
                            + juce::String (expected.values.size()));

        for (const auto& id : expected.values.getAllKeys())
        {
            const auto mine = actual.values[id], theirs = expected.values[id];
            // The values are compared as numbers, so "8.2" and "8.20" count as equal, and 8.2
            // against 8.2000005 is still within the tolerance. The containsKey test is needed
            // because a missing id reads as an empty string, which converts to 0: a lost value
            // that the source saved as 0 would otherwise match.
            context.expect (actual.values.containsKey (id) && std::abs (mine.getDoubleValue() - theirs.getDoubleValue()) <= 1.0e-6,
                            who + " saves " + id + " = \"" + mine + "\", the source saved \"" + theirs + "\"");
        }
    }

    //==============================================================================
    // The processor's blob inside the host's state: the layout a DAW stores, with the processor's
    // own part as the plug-in writes it.
    void checkBlobLayout (CheckContext& context)
    {
        // The check works from the outside inwards: host state, layers, processor blob, text, XML.
        // Each stage needs the result of the one before, so a failure to unpack or parse ends the
        // check, while wrong details in the text or tree are all reported.
        Source source;

        if (! makeSource (context, source, true))
            return;

        pluginstate::Layers layers;

        if (const auto problem = pluginstate::unwrap (source.hostState, layers); ! context.expect (problem.isEmpty(), problem))
            return;

        juce::String text;

        if (const auto problem = pluginstate::readProcessorBlob (layers.processorBlob, text); ! context.expect (problem.isEmpty(), problem))
            return;

        // Sizes and text are noted before the expectations on the content, so they are on record
        // when one of those fails. The sum is only printed for the reader, not verified here.
        context.note ("host state " + juce::String ((int) source.hostState.getSize()) + " bytes; component stream "
                      + juce::String ((int) layers.component.getSize()) + " bytes = processor blob "
                      + juce::String ((int) layers.processorBlob.getSize()) + " + client section "
                      + juce::String ((int) layers.clientSection.getSize()));
        context.note ("processor text: " + text);

        // The prefix stops after the tag's name because the root carries attributes,
        // last_program_id among them, so no ">" follows directly.
        context.expect (text.startsWith ("<QVRID"), "the processor's text does not start with the root \"<QVRID\" (no XML declaration)");
        context.expect (! text.containsAnyOf ("\r\n"), "the processor's text is not on one line");

        const auto document = juce::parseXML (text);

        if (! context.expect (document != nullptr, "the processor's text does not parse"))
            return;

        // A missing attribute reads as -1 and text that is not a number as 0, so neither can be
        // taken for program 4. The message shows the raw attribute text instead of the converted
        // number.
        context.expect (document->getIntAttribute ("last_program_id", -1) == sourceProgram,
                        "last_program_id is \"" + document->getStringAttribute ("last_program_id") + "\", expected "
                            + juce::String (sourceProgram));

        juce::StringArray ids;

        for (const auto* child : document->getChildIterator())
        {
            context.expect (child->hasTagName ("PARAM") && child->hasAttribute ("id") && child->hasAttribute ("value"),
                            "unexpected child " + child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));
            // The id is added even when the child failed the expectation above. An element without
            // an id then enters as an empty string and still counts towards the total checked at
            // the end.
            ids.add (child->getStringAttribute ("id"));
        }

        for (const auto* id : { "qv_on", "qv_in", "qv_out", "qv_gain", "qv_low", "qv_middle", "qv_midfreq", "qv_high",
                                "ovrsampling_type", "stereo_proc" })
            context.expect (ids.contains (id), "no PARAM for " + juce::String (id) + " in the saved tree");

        // Together with the loop above this pins the set down exactly: ten different ids are all
        // present, and with only ten entries there is no room for a duplicate or an unknown one. A
        // second qv_in, for example, would give 11.
        context.expect (ids.size() == 10, juce::String (ids.size()) + " PARAM elements: " + ids.joinIntoString (", "));
    }

    // A state saved by one instance and restored into a second gives the same ten values and the
    // same program, whether the second is restored before it is prepared (a DAW loading a project)
    // or while it plays (a DAW recalling a preset); saving the second again gives the same tree.
    void checkRoundTrip (CheckContext& context)
    {
        struct Case { const char* label; bool restoreWhilePlaying; bool effectOn; };

        // The cases differ in when the state arrives and in whether the source's effect is on. A
        // return inside the loop ends the whole check, so cases after a failed preparation do not
        // run.
        for (const auto& testCase : { Case { "restored before preparation", false, true },
                                      Case { "restored while playing", true, true },
                                      Case { "restored while playing, effect off", true, false } })
        {
            const juce::String label = testCase.label;
            // The source is built anew in each turn because effectOn is part of the state it
            // saves.
            Source source;

            if (! makeSource (context, source, testCase.effectOn))
                return;

            context.step (label + ": second instance");
            auto target = context.plugin.createInstance (context);

            if (target == nullptr)
                return;

            // This instance has already played with its own values when the state arrives, so the
            // restore has to replace values in use and not just initial ones.
            if (testCase.restoreWhilePlaying)
            {
                if (! hosting::prepareStereo (context, *target, rate, blockSize))
                    return;

                hosting::playTestTone (context, *target, rate, blockSize, 10, label);
            }

            context.step (label + ": setStateInformation");
            target->setStateInformation (source.hostState.getData(), (int) source.hostState.getSize());
            // Work that the restore leaves to the message thread gets a chance to run before
            // anything is read or prepared.
            hosting::pumpMessages (200);

            // The counterpart of the preparation above: each target is prepared exactly once,
            // either before the restore or here after it. Moving this call ahead of
            // setStateInformation would remove the case of a project being loaded.
            if (! testCase.restoreWhilePlaying && ! hosting::prepareStereo (context, *target, rate, blockSize))
                return;

            hosting::playTestTone (context, *target, rate, blockSize, 10, label + ", after the restore");

            // What the host shows after the restore, and what the plug-in holds.
            hosting::Values restored {}, held {};
            int heldProgram = -1;

            // Two views are read because they can disagree: restored is what the host's parameters
            // show, held is what the plug-in writes when it saves. Each is compared with the
            // source separately, so a failure tells which side missed the restore.
            if (! hosting::readValues (context, *target, restored) || ! readHeld (context, *target, held, heldProgram, label))
                return;

            const auto wrong = hosting::differences (restored, source.values);
            context.expect (wrong.isEmpty(), label + ", as the host shows them: " + wrong.joinIntoString ("; "));
            const auto wrongHeld = hosting::differences (held, source.values);
            context.expect (wrongHeld.isEmpty(), label + ", as the plug-in holds them: " + wrongHeld.joinIntoString ("; "));
            context.expect (target->getCurrentProgram() == sourceProgram && heldProgram == sourceProgram,
                            label + ": the host reports program " + juce::String (target->getCurrentProgram()) + ", the plug-in saves "
                                + juce::String (heldProgram) + "; the source was on " + juce::String (sourceProgram));

            // What the second instance's processor holds, not only the host's copy of it.
            juce::MemoryBlock again;
            context.step (label + ": saving the second instance");
            target->getStateInformation (again);
            pluginstate::SavedTree expected, actual;

            // The trees are compared after parsing, not byte by byte, so differently written
            // numbers do not matter. If either tree cannot be read, that is already reported and
            // the comparison is skipped, as an unfilled tree would only add misleading failures.
            if (readSavedTree (context, source.hostState, expected, "the source") && readSavedTree (context, again, actual, label))
                compareSavedTrees (context, actual, expected, label + ", saved again,");

            // True only for the first case, so the list of values appears once in the notes.
            if (testCase.restoreWhilePlaying == false && testCase.effectOn)
                context.note ("values restored: " + valuesText (restored));

            target->releaseResources();
        }
    }

    // A restored state reaches the circuit: an instance restored before preparation sounds like
    // one given the same values from the host before preparation, sample for sample up to the
    // rounding of values that went through text.
    void checkRestoredStateSounds (CheckContext& context)
    {
        Source source;

        if (! makeSource (context, source, true))
            return;

        // Two fresh instances receive the same ten values by different routes, one through the
        // saved state and one through the host's parameters. Any audible difference then comes
        // from the route.
        auto restored = context.plugin.createInstance (context);
        auto setByHost = context.plugin.createInstance (context);

        if (restored == nullptr || setByHost == nullptr)
            return;

        context.step ("restoring the state before preparation");
        restored->setStateInformation (source.hostState.getData(), (int) source.hostState.getSize());
        hosting::pumpMessages (200);

        // The operands run from left to right, so the host's values are set before either instance
        // is prepared. This mirrors the restore above; setting them afterwards would compare a
        // start with these values against a change made later.
        if (! hosting::setValues (context, *setByHost, source.values)
            || ! hosting::prepareStereo (context, *restored, rate, blockSize)
            || ! hosting::prepareStereo (context, *setByHost, rate, blockSize))
            return;

        signals::TestTone toneA (rate, false), toneB (rate, false);
        // Each instance has its own buffer and its own tone, built alike, so both get the same
        // input. Processing replaces the buffer's content, and what the sums below read is output.
        juce::AudioBuffer<float> a (2, blockSize), b (2, blockSize);
        double differenceEnergy = 0.0, energy = 0.0;

        // The cast drops the fraction: 2 * 44100 / 512 = 172.27 gives 172 blocks, or 88064 samples
        // per channel, just under two seconds.
        for (int block = 0; block < (int) (2.0 * rate / blockSize); ++block)
        {
            toneA.fill (a);
            toneB.fill (b);
            hosting::process (*restored, a);
            hosting::process (*setByHost, b);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < blockSize; ++i)
                {
                    // Subtracting in double keeps the difference of two nearly equal samples from
                    // being rounded to float once more.
                    const double difference = (double) a.getSample (channel, i) - b.getSample (channel, i);
                    differenceEnergy += difference * difference;
                    energy += (double) b.getSample (channel, i) * b.getSample (channel, i);
                }
        }

        // Both sums cover the same number of samples, so the root of their ratio equals the ratio
        // of the RMS values. A constant difference of 0.00001 against a level of 0.1 gives 1.0e-4,
        // the limit below. With no energy the result is set to 0 to avoid a division by zero.
        const double relative = energy > 0.0 ? std::sqrt (differenceEnergy / energy) : 0.0;
        // Needed beside the limit below, because silence gives a relative difference of 0 and
        // would pass there.
        context.expect (energy > 0.0, "the instance given the values from the host is silent");
        context.expect (relative <= 1.0e-4, "the restored instance sounds different from one given the same values by the host: "
                                                "difference " + juce::String (relative) + " of the RMS");
        context.note ("restored against set from the host: difference " + juce::String (relative) + " of the RMS over 2 s");
    }

    // States the plug-in did not write itself: the source's tree with the root tag in other
    // letter case is accepted; a root of another name is refused and the values stay as they were.
    void checkRootTagCase (CheckContext& context)
    {
        Source source;

        if (! makeSource (context, source, true))
            return;

        // The layers are kept for the whole check: each case puts its altered blob back into these
        // same surroundings, so only the processor's part differs from what the source saved.
        pluginstate::Layers layers;
        juce::String text;

        if (const auto problem = pluginstate::unwrap (source.hostState, layers); ! context.expect (problem.isEmpty(), problem))
            return;

        if (const auto problem = pluginstate::readProcessorBlob (layers.processorBlob, text); ! context.expect (problem.isEmpty(), problem))
            return;

        const juce::String openTag ("<QVRID"), closeTag ("</QVRID>");

        // The renaming below cuts by length alone, 6 characters at the front and 8 at the end, so
        // both tags must be exactly where expected. From <QVRID last_program_id="4">...</QVRID> it
        // keeps everything from the space after the name up to the closing tag.
        if (! context.expect (text.startsWith (openTag) && text.endsWith (closeTag),
                              "the saved text is not one <QVRID> element: " + text.substring (0, 200)))
            return;

        struct Case { const char* root; bool accepted; };

        // The refused name has five letters like the accepted ones and differs from QVRID only in
        // its last, so its refusal cannot be put down to length or position.
        for (const auto& testCase : { Case { "qvrid", true }, Case { "QvRiD", true }, Case { "QVRIX", false } })
        {
            const juce::String root (testCase.root);
            const auto label = "root <" + root + ">";

            // The plug-in's own text with only the root's name changed, in its own blob layout,
            // put back into the state exactly where the host keeps the plug-in's blob.
            const auto renamed = "<" + root + text.substring (openTag.length(), text.length() - closeTag.length()) + "</" + root + ">";
            const auto hostState = pluginstate::wrapWithProcessorBlob (layers, pluginstate::makeProcessorBlob (renamed));

            context.step (label);
            // A new target for each case keeps the values accepted in one turn from being the
            // starting point of the next.
            auto target = context.plugin.createInstance (context);

            if (target == nullptr || ! hosting::prepareStereo (context, *target, rate, blockSize))
                return;

            hosting::playTestTone (context, *target, rate, blockSize, 10, label);
            hosting::Values before {}, shown {}, held {};
            int programBefore = -1, heldProgram = -1;

            // These readings are the expected result for the refused root, so they have to be
            // taken before setStateInformation is called.
            if (! readHeld (context, *target, before, programBefore, label + ", before the restore"))
                return;

            // The call returns nothing, so whether the state was accepted shows only in the values
            // and the program read afterwards.
            target->setStateInformation (hostState.getData(), (int) hostState.getSize());
            hosting::pumpMessages (200);
            hosting::playTestTone (context, *target, rate, blockSize, 10, label + ", after the restore");

            if (! hosting::readValues (context, *target, shown) || ! readHeld (context, *target, held, heldProgram, label))
                return;

            // Accepted means the target now matches the source, refused means it still matches its
            // own earlier values. Both operands are named objects of one type, so the reference
            // binds to one of them without a copy.
            const auto& expected = testCase.accepted ? source.values : before;
            const auto wrongShown = hosting::differences (shown, expected);
            const auto wrongHeld = hosting::differences (held, expected);
            const juce::String verdict = testCase.accepted ? " is not accepted" : " changes values";
            context.expect (wrongShown.isEmpty(), label + verdict + ", as the host shows them: " + wrongShown.joinIntoString ("; "));
            context.expect (wrongHeld.isEmpty(), label + verdict + ", as the plug-in holds them: " + wrongHeld.joinIntoString ("; "));

            // A refused state leaves the tree as it was; the program is read from it all the same.
            const int expectedProgram = testCase.accepted ? sourceProgram : programBefore;
            // The program follows the same rule as the values: 4 after an accepted state, the
            // number read before the restore after a refused one.
            context.expect (target->getCurrentProgram() == expectedProgram && heldProgram == expectedProgram,
                            label + ": the host reports program " + juce::String (target->getCurrentProgram()) + ", the plug-in saves "
                                + juce::String (heldProgram) + "; expected " + juce::String (expectedProgram));

            target->releaseResources();
        }
    }
}

// Registers the four checks under the names they are reported by. Each check creates its own
// source and targets, so none relies on another having run first.
void addStateChecks (CheckRunner& runner)
{
    runner.add ("state.blob-layout", checkBlobLayout);
    runner.add ("state.round-trip", checkRoundTrip);
    runner.add ("state.restored-state-sounds", checkRestoredStateSounds);
    runner.add ("state.root-tag-case", checkRootTagCase);
}
