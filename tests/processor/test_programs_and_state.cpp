// Factory programs, program names, and the saved state the host keeps: what choosing a program
// sets, the blob's bytes, restoring it into another instance, and refusing what is not ours.

#include "FactoryPrograms.h"
#include "test_engine_fixture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace engine_test;

namespace
{
// One expected factory program. A null `gain` marks a program whose document names no parameter,
// in which case the other four are null too and must not be read as text.
struct ProgramRow
{
    const char* name;
    // The five values that tell the programs apart, as their documents write them.
    const char* gain;
    const char* high;
    const char* low;
    const char* middle;
    const char* midFreq;
};

// The row's position is the program index used by the tests, so order matters: row 3 is "Heavy
// Metal". The number texts are compared character by character with the documents, so "1e1" cannot
// be rewritten as "10", nor "6.400000095367432" shortened to "6.4".
const ProgramRow programTable[] = {
    { "Default", nullptr, nullptr, nullptr, nullptr, nullptr },
    { "Hard Rock", "5", "6.400000095367432", "6.400000095367432", "9", "2.5" },
    { "Over Drive", "1.800000071525574", "1.800000071525574", "1.800000071525574", "8", "4.900000095367432" },
    { "Heavy Metal", "6", "8.90000057220459", "9", "3.400000095367432", "6.300000190734863" },
    { "British Rock", "4.5", "1e1", "0", "5e-1", "6.300000190734863" },
    { "Rock & Roll", "1.800000071525574", "8.199999809265137", "0", "6", "5" },
    { "Fuzz", "5", "7", "5", "8.100000381469727", "8.300000190734863" },
    { "Rock One", "5.400000095367432", "5", "5.900000095367432", "0", "0" },
    { "Rock Two", "4.300000190734863", "5", "8.100000381469727", "5.900000095367432", "1e1" },
};

// Values every program but "Default" shares.
const char* const commonInput = "3.299999952316284";

// Builds the exact text a factory document must have, including the order of its PARAM elements.
// The root carries `last_program_id="0"` whatever the row, so a program's own number does not come
// from its document.
std::string expectedDocument (const ProgramRow& row)
{
    // "Default" has no attribute on its root either, just a single space as content.
    if (row.gain == nullptr)
        return "<QVRID> </QVRID>";

    const auto param = [] (const char* id, const char* value) {
        return std::string ("<PARAM id=\"") + id + "\" value=\"" + value + "\"/>";
    };
    return std::string ("<QVRID last_program_id=\"0\">") + param ("qv_gain", row.gain) + param ("qv_high", row.high)
           + param ("qv_in", commonInput) + param ("qv_low", row.low) + param ("qv_middle", row.middle)
           + param ("qv_midfreq", row.midFreq) + param ("qv_on", "1") + param ("qv_out", "5")
           + param ("ovrsampling_type", "1") + param ("stereo_proc", "0") + "</QVRID>";
}

// The order here decides which slot of `rawValues` holds which parameter. The list has to stay at
// ten entries to match the array there.
constexpr const char* allIds[] = {
    ParameterIds::on,     ParameterIds::input,   ParameterIds::output, ParameterIds::gain,         ParameterIds::low,
    ParameterIds::middle, ParameterIds::midFreq, ParameterIds::high,   ParameterIds::oversampling, ParameterIds::stereo,
};

// Takes a snapshot that the tests compare with exact float equality, before and after an action or
// between two instances.
std::array<float, 10> rawValues (TestProcessor& p)
{
    std::array<float, 10> values {};
    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = p.raw (allIds[k]);
    return values;
}

// Needs a row with values: the null texts of "Default" would go into `std::stod`, so callers start
// at index 1.
void expectProgramValues (TestProcessor& p, const ProgramRow& row)
{
    const std::pair<const char*, const char*> expected[] = {
        { ParameterIds::gain, row.gain },   { ParameterIds::high, row.high },        { ParameterIds::low, row.low },
        { ParameterIds::middle, row.middle }, { ParameterIds::midFreq, row.midFreq }, { ParameterIds::input, commonInput },
        { ParameterIds::on, "1" },          { ParameterIds::output, "5" },           { ParameterIds::oversampling, "1" },
        { ParameterIds::stereo, "0" },
    };
    // `std::stod` also reads the exponent forms, "1e1" as 10 and "5e-1" as 0.5. The tolerance
    // absorbs the difference between the double read here and the float the parameter holds.
    for (const auto& [id, text] : expected)
        EXPECT_NEAR (p.raw (id), std::stod (text), 1e-6) << id;
}

// A blob in the framework's layout around any text, with any length field.
std::vector<char> blobAround (const std::string& text, std::int64_t lengthField, const char* magic = "VC2!")
{
    std::vector<char> blob (magic, magic + 4);
    // The conversion wraps modulo 2^32, which lets a test write a negative length: -5 becomes
    // 0xFFFFFFFB, stored as the bytes FB FF FF FF.
    const auto length = (std::uint32_t) lengthField;
    // Lowest byte first, whatever the byte order of the machine.
    for (int k = 0; k < 4; ++k)
        blob.push_back ((char) ((length >> (8 * k)) & 0xffu));
    blob.insert (blob.end(), text.begin(), text.end());
    blob.push_back (0);
    return blob;
}

// The layout a saved state has: the length field counts the text, not the zero byte after it.
std::vector<char> blobAround (const std::string& text)
{
    // A text of 30 characters thus gives a length field of 30 and a blob of 39 bytes: 4 of magic,
    // 4 of length, the text and the zero byte.
    return blobAround (text, (std::int64_t) text.size());
}

// The whole tree as text, so that one comparison also notices changes to attributes or children
// that no parameter value would show.
std::string treeXml (TestProcessor& p)
{
    return p->parameters.state.toXmlString().toStdString();
}

// Restores the blob and returns what was printed meanwhile, from which the tests count the
// re-initialisations.
std::string outputOfRestore (TestProcessor& p, const std::vector<char>& blob)
{
    return capturedOutput ([&] { p->setStateInformation (blob.data(), (int) blob.size()); });
}

// Saving is not neutral for the processor: after it, the tree in use is expected to name the
// current program, which a later refused restore then reads back.
std::vector<char> savedState (TestProcessor& p)
{
    juce::MemoryBlock block;
    p->getStateInformation (block);
    const auto* bytes = static_cast<const char*> (block.getData());
    // Copies the bytes out, because `block` releases its memory on return.
    return { bytes, bytes + block.getSize() };
}
} // namespace

TEST (FactoryPrograms, NamesAndDocumentsAreTheNineFactoryPrograms)
{
    const auto names = FactoryPrograms::names();
    const auto documents = FactoryPrograms::documents();
    // These stop the test on a wrong count, since the loop below indexes both lists up to 8.
    ASSERT_EQ (names.size(), 9);
    ASSERT_EQ (documents.size(), 9);

    for (int k = 0; k < 9; ++k)
    {
        EXPECT_EQ (names[k].toStdString(), programTable[k].name);
        EXPECT_EQ (documents[k].toStdString(), expectedDocument (programTable[k])) << "program " << k;
    }

    TestProcessor p (false);
    EXPECT_EQ (p->programNames, names);
    EXPECT_EQ (p->presetXml, documents);
    EXPECT_EQ (p->getNumPrograms(), 9);
    EXPECT_EQ (p->getCurrentProgram(), 0);
}

TEST (Programs, NamesOutsideTheListAreEmptyAndRenamesFollowTheList)
{
    TestProcessor p;
    p.prepare();

    EXPECT_EQ (p->getProgramName (3), "Heavy Metal");
    EXPECT_EQ (p->getProgramName (-1), "");
    // The valid indices are 0 to 8, so 9 is the first one past the end.
    EXPECT_EQ (p->getProgramName (9), "");

    // A negative index neither renames nor appends: the count stays at nine.
    p->changeProgramName (-1, "Nowhere");
    EXPECT_EQ (p->getNumPrograms(), 9);

    p->changeProgramName (2, "Crunch");
    EXPECT_EQ (p->getProgramName (2), "Crunch");

    // Past the end the name is appended, but there is no document to choose.
    p->changeProgramName (20, "Mine");
    EXPECT_EQ (p->getNumPrograms(), 10);
    // The name given for index 20 lands at 9, the next free place; the gap is not filled with
    // empty names.
    EXPECT_EQ (p->getProgramName (9), "Mine");

    const auto before = rawValues (p);
    // Index 9 now has a name but still no document, so the call must stop after its first message
    // and leave both the program and the values alone.
    const auto out = capturedOutput ([&] { p->setCurrentProgram (9); });
    EXPECT_EQ (out, "!!setCurrentProgram: 9 last program was: 0\n");
    EXPECT_EQ (p->getCurrentProgram(), 0);
    EXPECT_EQ (rawValues (p), before);
}

TEST (Programs, ChoosingAProgramSetsItsValuesAndReinitialisesOnce)
{
    // Starts at 1 because a new processor already reports program 0, and because "Default" has no
    // values to check. Each index gets its own processor, which is why the first message names 0
    // as the last program every time.
    for (int index = 1; index < 9; ++index)
    {
        SCOPED_TRACE (index);
        TestProcessor p;
        p.prepare();

        const auto out = capturedOutput ([&] { p->setCurrentProgram (index); });

        const auto firstLine = "!!setCurrentProgram: " + std::to_string (index) + " last program was: 0\n";
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // output begins with `firstLine`.
        EXPECT_EQ (out.rfind (firstLine, 0), 0u) << out;
        EXPECT_EQ (countOf (out, "!!ApplyAllSettings --- start\n"), 1);
        EXPECT_EQ (countOf (out, "!! \tdo initState - start\n"), 1);
        EXPECT_EQ (countOf (out, "!! \tdo initState - end\n"), 1);
        // Keeps the subtraction in the next check from wrapping around if the output is shorter
        // than the expected last line.
        EXPECT_GE (out.size(), std::strlen ("!!ApplyAllSettings --- end\n"));
        EXPECT_EQ (out.substr (out.size() - std::strlen ("!!ApplyAllSettings --- end\n")), "!!ApplyAllSettings --- end\n");

        EXPECT_EQ (p->getCurrentProgram(), index);
        expectProgramValues (p, programTable[index]);

        // The re-initialisation took the new values; the tree replacement itself queued nothing.
        EXPECT_EQ (p.circuit().gainValue, (double) p.raw (ParameterIds::gain));
        EXPECT_EQ (p.circuit().midFreqValue, (double) p.raw (ParameterIds::midFreq));
        // The programs set the oversampling parameter to 1, which the circuit holds as mode 2.
        EXPECT_EQ (p.circuit().oversamplingMode, 2);
        EXPECT_EQ (p.engine().pendingChanges.load(), 0);
        // Listening must be on again after the program change, or later parameter changes would go
        // unnoticed.
        EXPECT_TRUE (p.engine().listening.load());
    }
}

TEST (Programs, ChoosingTheCurrentProgramAgainOnlySaysSo)
{
    TestProcessor p;
    p.prepare();
    capturedOutput ([&] { p->setCurrentProgram (3); });

    const auto out = capturedOutput ([&] { p->setCurrentProgram (3); });
    // The exact match also proves that no re-initialisation ran, as that would have printed its
    // start and end lines.
    EXPECT_EQ (out, "!!setCurrentProgram: 3 last program was: 3\nSKIP PROGRAMM APPLY\n");
}

TEST (Programs, IndicesOutsideTheFactoryProgramsAreIgnoredAfterTheFirstLine)
{
    // One below the range, the first index above it, and one far above it.
    for (const int index : { -1, 9, 1000 })
    {
        TestProcessor p;
        p.prepare();
        p.set (ParameterIds::gain, 2.0f);
        const auto before = rawValues (p);

        const auto out = capturedOutput ([&] { p->setCurrentProgram (index); });
        EXPECT_EQ (out, "!!setCurrentProgram: " + std::to_string (index) + " last program was: 0\n");
        EXPECT_EQ (p->getCurrentProgram(), 0);
        EXPECT_EQ (rawValues (p), before);
    }
}

TEST (Programs, DefaultKeepsTheValuesInForce)
{
    TestProcessor p;
    p.prepare();
    // Leaves program 0 first: choosing 0 on a new processor would be skipped as the current
    // program and would test nothing.
    capturedOutput ([&] { p->setCurrentProgram (5); });
    const auto rockAndRoll = rawValues (p);

    const auto out = capturedOutput ([&] { p->setCurrentProgram (0); });
    // The re-initialisation still runs once, although the document of "Default" changes no value.
    EXPECT_EQ (countOf (out, "!! \tdo initState - start\n"), 1);
    EXPECT_EQ (p->getCurrentProgram(), 0);
    EXPECT_EQ (rawValues (p), rockAndRoll);
}

TEST (SavedState, BlobHasTheFrameworkLayoutWithoutAnXmlDeclaration)
{
    TestProcessor p;
    p.prepare();
    capturedOutput ([&] { p->setCurrentProgram (4); });

    const auto blob = savedState (p);
    // Nine bytes are the header of 8 plus the closing zero. Stopping here on anything smaller also
    // keeps `blob.size() - 9` from wrapping.
    ASSERT_GE (blob.size(), 9u);
    EXPECT_EQ (std::string (blob.data(), 4), "VC2!");

    std::uint32_t length = 0;
    // The cast to `unsigned char` comes first because a plain char may be signed: the byte 0xC8
    // would otherwise widen to 0xFFFFFFC8 and fill the upper bytes of the length with ones.
    for (int k = 0; k < 4; ++k)
        length |= (std::uint32_t) (unsigned char) blob[(std::size_t) (4 + k)] << (8 * k);
    EXPECT_EQ (length, blob.size() - 9);
    EXPECT_EQ (blob.back(), 0);

    const std::string text (blob.data() + 8, length);
    EXPECT_EQ (text.find ('\0'), std::string::npos);
    EXPECT_EQ (text.find ('\n'), std::string::npos);
    EXPECT_EQ (text.find ("<?xml"), std::string::npos);
    // The number is the one of the program in force, 4, not the "0" that the factory document
    // brought into the tree.
    EXPECT_EQ (text.rfind ("<QVRID last_program_id=\"4\">", 0), 0u) << text;

    // The framework's own reader takes it, with one valued PARAM per parameter.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.data(), (int) blob.size());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "QVRID");
    EXPECT_EQ (xml->getIntAttribute ("last_program_id", -1), 4);
    for (const auto* id : allIds)
    {
        const auto* param = xml->getChildByAttribute ("id", id);
        ASSERT_NE (param, nullptr) << id;
        EXPECT_NEAR (param->getDoubleAttribute ("value", -1.0), p.raw (id), 1e-6) << id;
    }
}

TEST (SavedState, HoldsValuesTheHostChangedJustBefore)
{
    // No message loop runs here, so the tree has not been brought up to date by its timer.
    TestProcessor p;
    p.prepare();
    p.set (ParameterIds::gain, 7.3f);

    const auto blob = savedState (p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.data(), (int) blob.size());
    ASSERT_NE (xml, nullptr);
    EXPECT_NEAR (xml->getChildByAttribute ("id", "qv_gain")->getDoubleAttribute ("value"), 7.3, 1e-6);
}

// A way to bring the first instance into some state. No expected values are listed, because the
// second instance is compared with the first.
struct RoundTripCase
{
    const char* name;
    std::function<void (TestProcessor&)> setUp;
};

TEST (SavedState, RestoringIntoASecondInstanceGivesTheSameValuesAndProgram)
{
    const RoundTripCase cases[] = {
        { "program 4, then a change", [] (TestProcessor& p) {
             capturedOutput ([&] { p->setCurrentProgram (4); });
             p.set (ParameterIds::output, 7.5f);
             p.set (ParameterIds::stereo, 1.0f);
         } },
        // Default names no parameter, so the tree gets fresh children: they must carry values.
        { "changes, then Default", [] (TestProcessor& p) {
             capturedOutput ([&] { p->setCurrentProgram (6); });
             p.set (ParameterIds::low, 8.0f);
             p.set (ParameterIds::on, 0.0f);
             capturedOutput ([&] { p->setCurrentProgram (0); });
         } },
        { "a partial state restored", [] (TestProcessor& p) {
             // The document restored next names one parameter only. The test does not fix what the
             // others become, just that a save from this state carries them over to the second
             // instance.
             p.set (ParameterIds::high, 1.2f);
             p.set (ParameterIds::oversampling, 1.0f);
             outputOfRestore (p, blobAround (R"(<QVRID last_program_id="7"><PARAM id="qv_gain" value="2"/></QVRID>)"));
         } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TestProcessor first;
        first.prepare();
        c.setUp (first);
        const auto blob = savedState (first);

        TestProcessor second;
        // Prepared before restoring, so that the restore has something to re-initialise and prints
        // the lines counted below.
        second.prepare();
        const auto out = outputOfRestore (second, blob);
        EXPECT_EQ (countOf (out, "!! \tdo initState - start\n"), 1);

        // Exact equality on purpose: a value such as 7.5 or 1.2f has to survive the way through
        // text without losing a bit.
        EXPECT_EQ (rawValues (second), rawValues (first));
        EXPECT_EQ (second->getCurrentProgram(), first->getCurrentProgram());
        EXPECT_TRUE (second.engine().listening.load());
    }
}

TEST (SavedState, RootTagInOtherLetterCaseIsAccepted)
{
    TestProcessor p;
    p.prepare();
    outputOfRestore (p, blobAround (R"(<qvRID last_program_id="2"><PARAM id="qv_gain" value="2.5"/></qvRID>)"));
    EXPECT_NEAR (p.raw (ParameterIds::gain), 2.5f, 1e-6);
    EXPECT_EQ (p->getCurrentProgram(), 2);
}

// A program number outside the nine factory programs would reach the host as a program
// parameter outside 0..1: the values are restored, and the program reported is 0.
TEST (SavedState, AProgramNumberOutOfRangeRestoresTheValuesAndReportsProgramZero)
{
    // 9 is the first number past the range, and 2147483647 is the largest a 32-bit int can hold.
    for (const char* number : { "99", "9", "-1", "2147483647" })
    {
        SCOPED_TRACE (number);
        TestProcessor p;
        p.prepare();
        // Starts from program 5, so the 0 expected below has to come from the restore and cannot
        // be left over from a new processor.
        capturedOutput ([&] { p->setCurrentProgram (5); });
        const auto out = outputOfRestore (p, blobAround (std::string (R"(<QVRID last_program_id=")") + number
                                                         + R"("><PARAM id="qv_gain" value="2.5"/><PARAM id="qv_low" value="7"/></QVRID>)"));
        EXPECT_EQ (countOf (out, "!! \tdo initState - start\n"), 1);
        EXPECT_NEAR (p.raw (ParameterIds::gain), 2.5f, 1e-6);
        EXPECT_NEAR (p.raw (ParameterIds::low), 7.0f, 1e-6);
        EXPECT_EQ (p->getCurrentProgram(), 0);
    }

    // The last one in range is still taken as it is.
    TestProcessor p;
    p.prepare();
    outputOfRestore (p, blobAround (R"(<QVRID last_program_id="8"><PARAM id="qv_gain" value="2.5"/></QVRID>)"));
    EXPECT_EQ (p->getCurrentProgram(), 8);
}

TEST (SavedState, RestoreBeforePreparationReplacesTheTreeWithoutReinitialising)
{
    TestProcessor p;
    const auto out = outputOfRestore (p, blobAround (R"(<QVRID last_program_id="6"><PARAM id="qv_middle" value="1.5"/></QVRID>)"));
    // The empty output shows that an unprepared processor does not re-initialise, while the values
    // and program below are already in force.
    EXPECT_EQ (out, "");
    EXPECT_NEAR (p.raw (ParameterIds::middle), 1.5f, 1e-6);
    EXPECT_EQ (p->getCurrentProgram(), 6);
    EXPECT_TRUE (p.engine().listening.load());
}

// A blob that must be taken, with the gain and middle values expected afterwards.
struct AcceptedCase
{
    const char* name;
    std::vector<char> blob;
    float gain, middle;
};

TEST (SavedState, DocumentsOfOursAreTakenEvenWhenPartlyOdd)
{
    const std::string document = R"(<QVRID last_program_id="3"><PARAM id="qv_gain" value="6.5"/><PARAM id="qv_middle" value="1"/></QVRID>)";
    // An unknown id is passed over without spoiling the rest, and the text "loud" reads as 0,
    // hence the expected middle of 0. The root names no program.
    const std::string odd = R"(<QVRID><PARAM id="qv_volume" value="9"/><PARAM id="qv_gain" value="6.5"/><PARAM id="qv_middle" value="loud"/></QVRID>)";
    // Both wrong length fields reach past the text, and the document must still be read from the
    // bytes that are there.
    const AcceptedCase cases[] = {
        { "length field beyond the data", blobAround (document, 100000), 6.5f, 1.0f },
        { "length field counting the zero byte", blobAround (document, (std::int64_t) document.size() + 1), 6.5f, 1.0f },
        { "unknown id and a value that is no number", blobAround (odd), 6.5f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TestProcessor p;
        p.prepare();
        outputOfRestore (p, c.blob);
        EXPECT_NEAR (p.raw (ParameterIds::gain), c.gain, 1e-6);
        EXPECT_NEAR (p.raw (ParameterIds::middle), c.middle, 1e-6);
    }
}

struct RefusedCase
{
    const char* name;
    std::vector<char> blob;
};

// Raw bytes without the magic, length or closing zero that `blobAround` adds, for blobs whose
// header itself is wrong.
std::vector<char> bytes (const std::string& text)
{
    return { text.begin(), text.end() };
}

// The elements are opened and never closed. A depth of 200000 gives about 1.4 million characters,
// and a reader that recurses once per level would go just as deep.
std::string deeplyNested (int depth)
{
    std::string text = "<QVRID>";
    for (int k = 0; k < depth; ++k)
        text += "<PARAM>";
    return text;
}

TEST (SavedState, AnythingElseLeavesTheTreeAsItWas)
{
    const std::string good = R"(<QVRID last_program_id="8"><PARAM id="qv_gain" value="1"/></QVRID>)";
    // In "header only" the explicit count of 8 keeps the zero bytes, where the string would
    // otherwise end after \x05. In "length cuts the document" the 30 characters stop at `<PA`,
    // inside the first child. One NaN is enough to refuse a whole state, not just that value.
    const RefusedCase cases[] = {
        { "nothing", {} },
        { "shorter than the header", bytes ("VC2!") },
        { "header only", bytes (std::string ("VC2!\x05\0\0\0", 8)) },
        { "another magic", blobAround (good, (std::int64_t) good.size(), "VC3!") },
        { "length 0", blobAround (good, 0) },
        { "negative length", blobAround (good, -5) },
        { "length cuts the document", blobAround (good, 30) },
        { "empty document", blobAround (" ") },
        { "not XML", blobAround ("QVRID gain=1") },
        { "another root", blobAround (R"(<PLUGIN><PARAM id="qv_gain" value="1"/></PLUGIN>)") },
        { "a longer root name", blobAround (R"(<QVRIDX><PARAM id="qv_gain" value="1"/></QVRIDX>)") },
        { "a value that reads as NaN", blobAround (R"(<QVRID><PARAM id="qv_gain" value="nan"/></QVRID>)") },
        { "invalid UTF-8", blobAround ("<QVRID x=\"\xff\xfe\"><PARAM id=\"qv_gain\" value=\"1\"/></QVRID>") },
        { "nested far too deep", blobAround (deeplyNested (200000)) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TestProcessor p;
        p.prepare();
        // Puts gain 3 and program 5 in force, which differ from the 1 and 8 of `good`, so a state
        // that was taken even partly would show.
        outputOfRestore (p, blobAround (R"(<QVRID last_program_id="5"><PARAM id="qv_gain" value="3"/></QVRID>)"));
        const auto before = treeXml (p);
        const auto values = rawValues (p);

        const auto out = outputOfRestore (p, c.blob);
        EXPECT_EQ (treeXml (p), before);
        EXPECT_EQ (rawValues (p), values);
        EXPECT_EQ (p->getCurrentProgram(), 5); // read again from the unchanged tree
        // A refused state still re-initialises once, from the tree that stayed in place.
        EXPECT_EQ (countOf (out, "!! \tdo initState - start\n"), 1);
    }
}

// A refused state takes the program from the tree in use, which names the program of the last
// save (not the "0" of the factory program's document the tree came from), whether or not the
// save wrote it into the tree itself.
TEST (SavedState, ARefusedStateAfterASaveKeepsTheSavedProgram)
{
    for (const bool savedFirst : { true, false })
    {
        SCOPED_TRACE (savedFirst ? "saved after choosing" : "not saved");
        TestProcessor p;
        p.prepare();
        capturedOutput ([&] { p->setCurrentProgram (4); });
        if (savedFirst)
            savedState (p);

        // Longer than the nine-byte minimum, so it is the missing magic that gets it refused.
        outputOfRestore (p, bytes ("not a state at all"));
        // Choosing program 4 puts its document in the tree, with `last_program_id` "0". Without a
        // save the refused restore reads that 0; after a save it reads 4.
        EXPECT_EQ (p->getCurrentProgram(), savedFirst ? 4 : 0);

        // Saving again names the program in force.
        const auto saved = savedState (p);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.data(), (int) saved.size());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getIntAttribute ("last_program_id", -1), p->getCurrentProgram());
    }
}

// Blobs end exactly at an inaccessible page, so any read past the given size faults at once.
class GuardedBytes
{
public:
    // Rounds the capacity up to whole pages, as protection works per page: with pages of 4096
    // bytes, 5000 becomes 9095 / 4096 = 2 pages, or 8192 bytes.
    explicit GuardedBytes (std::size_t capacity)
        : page ((std::size_t) sysconf (_SC_PAGESIZE)), usable ((capacity + page - 1) / page * page)
    {
        // Maps one page more than is usable; that last page becomes the barrier.
        base = static_cast<char*> (mmap (nullptr, usable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base == MAP_FAILED)
            throw std::bad_alloc();
        mprotect (base + usable, page, PROT_NONE);
    }

    // The length has to cover the barrier page as well, since both were mapped together.
    ~GuardedBytes() { munmap (base, usable + page); }

    // A copy would hold the same address and unmap it a second time.
    GuardedBytes (const GuardedBytes&) = delete;
    GuardedBytes& operator= (const GuardedBytes&) = delete;

    // Puts the data flush against the barrier: 100 bytes in 8192 usable ones start at offset 8092.
    // The data must not be larger than `capacity()`, and the next call may overwrite what the
    // returned pointer refers to. Empty data yields the address of the barrier itself, so reading
    // even one byte faults.
    const char* place (const std::vector<char>& data)
    {
        char* at = base + usable - data.size();
        if (! data.empty())
            std::memcpy (at, data.data(), data.size());
        return at;
    }

    std::size_t capacity() const { return usable; }

private:
    // `page` has to stay declared before `usable`: members are initialised in declaration order,
    // and `usable` is computed from `page`.
    std::size_t page, usable;
    char* base = nullptr;
};

TEST (SavedState, SeededFuzzNeverCrashesNorReadsPastTheBlob)
{
    // Left unprepared until the loop is over, so the restores replace the tree without
    // re-initialising the engine.
    TestProcessor p;
    TestProcessor source;
    source.prepare();
    capturedOutput ([&] { source->setCurrentProgram (3); });
    const auto valid = savedState (source);

    // The blobs below are at most as long as `valid` or 64 bytes, so each one fits.
    GuardedBytes guarded (valid.size() * 4 + 4096);
    // A fixed seed repeats the same cases on every run with the same standard library; the
    // distribution's results may differ between libraries.
    std::mt19937 random (20240917u);
    const auto uniform = [&] (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); };

    int accepted = 0;
    constexpr int cases = 30000;
    for (int n = 0; n < cases; ++n)
    {
        std::vector<char> blob;
        // The four kinds take turns, which gives 7500 cases of each.
        switch (n % 4)
        {
            case 0: // noise, sometimes behind a correct magic
                blob.resize ((std::size_t) uniform (0, 64));
                for (auto& b : blob)
                    b = (char) uniform (0, 255);
                if (blob.size() >= 4 && uniform (0, 1) == 1)
                    std::memcpy (blob.data(), "VC2!", 4);
                break;
            case 1: // a saved state cut short
                // Both ends are possible: an empty blob and the uncut state.
                blob.assign (valid.begin(), valid.begin() + uniform (0, (int) valid.size()));
                break;
            case 2: // a saved state with a few bytes changed
                blob = valid;
                // Changes one to four bytes. A position may be hit twice or receive the value it
                // already had, so some of these blobs are still valid.
                for (int k = uniform (1, 4); k > 0; --k)
                    blob[(std::size_t) uniform (0, (int) blob.size() - 1)] = (char) uniform (0, 255);
                break;
            default: // any length field, also negative or beyond the data
            {
                blob = valid;
                // Eight candidates, matching the index range 0 to 7 below; the last is drawn anew
                // for each case.
                const std::int32_t lengths[] = { -1, INT32_MIN, 0, 1, 9, (std::int32_t) valid.size(), INT32_MAX,
                                                 uniform (-1000, 100000) };
                const auto length = (std::uint32_t) lengths[uniform (0, 7)];
                for (int k = 0; k < 4; ++k)
                    blob[(std::size_t) (4 + k)] = (char) ((length >> (8 * k)) & 0xffu);
                // In about half of these cases the data is shortened as well, but never below nine
                // bytes, so the size check alone does not refuse it.
                if (uniform (0, 1) == 1)
                    blob.resize ((std::size_t) uniform (9, (int) valid.size()));
                break;
            }
        }

        const auto before = treeXml (p);
        // Works out independently whether the header alone forces a refusal: too short, wrong
        // magic, or a length that is not positive when read as signed, as FF FF FF FF is -1. The
        // size test comes first so that the later ones do not read past a short blob. If this is
        // false, the state may still be refused for its content.
        const bool headerRefuses = blob.size() < 9 || std::memcmp (blob.data(), "VC2!", 4) != 0
                                   || (std::int32_t) ((std::uint32_t) (unsigned char) blob[4] | (std::uint32_t) (unsigned char) blob[5] << 8
                                                      | (std::uint32_t) (unsigned char) blob[6] << 16
                                                      | (std::uint32_t) (unsigned char) blob[7] << 24)
                                          <= 0;

        p->setStateInformation (guarded.place (blob), (int) blob.size());

        const auto after = treeXml (p);
        if (headerRefuses)
        {
            ASSERT_EQ (after, before) << "case " << n;
        }
        // Counts trees that changed. A state that was taken but equals the one in force is missed,
        // so the count is a lower bound.
        if (after != before)
            ++accepted;

        // The range 0 to 10 holds for all ten parameters, switches included, so a mutated number
        // such as 95 must not get through as it is.
        for (const auto value : rawValues (p))
            ASSERT_TRUE (std::isfinite (value) && value >= 0.0f && value <= 10.0f) << "case " << n;
        // The tree and the reported program have to agree after every case, so a number out of
        // range must not remain in the tree while 0 is reported. A tree without the attribute
        // counts as 0.
        ASSERT_EQ (p->getCurrentProgram(), (int) p->parameters.state.getProperty ("last_program_id", 0));
    }

    // Some mutated states must have got through, or the loop tested only the refusals.
    EXPECT_GT (accepted, 100);

    // Whatever was restored last, the processor still prepares and processes finite audio.
    p.prepare();
    juce::AudioBuffer<float> buffer (2, 512);
    for (int i = 0; i < 512; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, i, 0.5f * std::sin (0.13f * (float) i));
    p.process (buffer);
    for (auto v : rawValues (p)) std::cerr << v << " ";
    std::cerr << "\nb4 " << p.circuit().blocks[0].chain().b4.active.A.allFinite() << " in " << p.circuit().inputGain.target << " out " << p.circuit().outputGain.target << "\n";
    { auto& ch = p.circuit().blocks[0].chain(); std::cerr << "fin " << ch.b1.active.A.allFinite() << ch.b2.active.A.allFinite() << ch.b3.active.A.allFinite() << ch.b4.active.A.allFinite() << ch.b5.active.A.allFinite() << " x " << ch.b1.active.x.allFinite() << ch.b2.active.x.allFinite() << ch.b3.active.x.allFinite() << ch.b4.active.x.allFinite() << ch.b5.active.x.allFinite() << " ovs " << (p.circuit().oversampler != nullptr) << " b3tab " << ch.b3.curveTable.activeCoefficients.allFinite() << " " << ch.b5.inputCurveTable.activeCoefficients.allFinite() << ch.b5.outputCurveTable.activeCoefficients.allFinite() << " sl " << ch.b5.inputCurveTable.slopeLo << "\n"; }
    // `process` worked in place, so the buffer now holds the output; one NaN or infinity in either
    // channel fails the test.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
}
