/*
 * Supplies the factory programs as two parallel lists, display names and XML documents. Entry n of
 * one belongs to entry n of the other, so adding, removing or moving a program means changing both
 * at the same position. Both lists are built afresh on each call, so a caller can alter its copy
 * without affecting later calls.
 */
#include "FactoryPrograms.h"

namespace FactoryPrograms
{
juce::StringArray names()
{
    // Plain display text that never enters the XML, so the ampersand in "Rock & Roll" is not
    // escaped.
    return { "Default", "Hard Rock", "Over Drive", "Heavy Metal", "British Rock",
             "Rock & Roll", "Fuzz", "Rock One", "Rock Two" };
}

// Kept byte for byte as the programs were first saved: one line each, no XML declaration, the
// value texts as written then (17 significant digits of a 32-bit float, some in exponent form).
juce::StringArray documents()
{
    // Apart from the empty "Default", each document lists the same ten parameters, the ones the
    // editor's attachments bind. Five are equal in all eight: qv_in about 3.3, qv_on 1, qv_out 5,
    // ovrsampling_type 1 and stereo_proc 0. Choosing one of these programs therefore also switches
    // the effect on and resets both levels and both switches. The tone settings are what differ:
    // "British Rock", entry 4, has qv_high 1e1, which is 10, and qv_middle 5e-1, which is 0.5. The
    // last_program_id is 0 in all eight, so it does not tell which program a document is.
    return {
        R"(<QVRID> </QVRID>)",
        R"(<QVRID last_program_id="0"><PARAM id="qv_gain" value="5"/><PARAM id="qv_high" value="6.400000095367432"/><PARAM id="qv_in" value="3.299999952316284"/><PARAM id="qv_low" value="6.400000095367432"/><PARAM id="qv_middle" value="9"/><PARAM id="qv_midfreq" value="2.5"/><PARAM id="qv_on" value="1"/><PARAM id="qv_out" value="5"/><PARAM id="ovrsampling_type" value="1"/><PARAM id="stereo_proc" value="0"/></QVRID>)",
        R"(<QVRID last_program_id="0"><PARAM id="qv_gain" value="1.800000071525574"/><PARAM id="qv_high" value="1.800000071525574"/><PARAM id="qv_in" value="3.299999952316284"/><PARAM id="qv_low" value="1.800000071525574"/><PARAM id="qv_middle" value="8"/><PARAM id="qv_midfreq" value="4.900000095367432"/><PARAM id="qv_on" value="1"/><PARAM id="qv_out" value="5"/><PARAM id="ovrsampling_type" value="1"/><PARAM id="stereo_proc" value="0"/></QVRID>)",
        R"(<QVRID last_program_id="0"><PARAM id="qv_gain" value="6"/><PARAM id="qv_high" value="8.90000057220459"/><PARAM id="qv_in" value="3.299999952316284"/><PARAM id="qv_low" value="9"/><PARAM id="qv_middle" value="3.400000095367432"/><PARAM id="qv_midfreq" value="6.300000190734863"/><PARAM id="qv_on" value="1"/><PARAM id="qv_out" value="5"/><PARAM id="ovrsampling_type" value="1"/><PARAM id="stereo_proc" value="0"/></QVRID>)",
        R"(<QVRID last_program_id="0"><PARAM id="qv_gain" value="4.5"/><PARAM id="qv_high" value="1e1"/><PARAM id="qv_in" value="3.299999952316284"/><PARAM id="qv_low" value="0"/><PARAM id="qv_middle" value="5e-1"/><PARAM id="qv_midfreq" value="6.300000190734863"/><PARAM id="qv_on" value="1"/><PARAM id="qv_out" value="5"/><PARAM id="ovrsampling_type" value="1"/><PARAM id="stereo_proc" value="0"/></QVRID>)",
        R"(<QVRID last_program_id="0"><PARAM id="qv_gain" value="1.800000071525574"/><PARAM id="qv_high" value="8.199999809265137"/><PARAM id="qv_in" value="3.299999952316284"/><PARAM id="qv_low" value="0"/><PARAM id="qv_middle" value="6"/><PARAM id="qv_midfreq" value="5"/><PARAM id="qv_on" value="1"/><PARAM id="qv_out" value="5"/><PARAM id="ovrsampling_type" value="1"/><PARAM id="stereo_proc" value="0"/></QVRID>)",
        R"(<QVRID last_program_id="0"><PARAM id="qv_gain" value="5"/><PARAM id="qv_high" value="7"/><PARAM id="qv_in" value="3.299999952316284"/><PARAM id="qv_low" value="5"/><PARAM id="qv_middle" value="8.100000381469727"/><PARAM id="qv_midfreq" value="8.300000190734863"/><PARAM id="qv_on" value="1"/><PARAM id="qv_out" value="5"/><PARAM id="ovrsampling_type" value="1"/><PARAM id="stereo_proc" value="0"/></QVRID>)",
        R"(<QVRID last_program_id="0"><PARAM id="qv_gain" value="5.400000095367432"/><PARAM id="qv_high" value="5"/><PARAM id="qv_in" value="3.299999952316284"/><PARAM id="qv_low" value="5.900000095367432"/><PARAM id="qv_middle" value="0"/><PARAM id="qv_midfreq" value="0"/><PARAM id="qv_on" value="1"/><PARAM id="qv_out" value="5"/><PARAM id="ovrsampling_type" value="1"/><PARAM id="stereo_proc" value="0"/></QVRID>)",
        R"(<QVRID last_program_id="0"><PARAM id="qv_gain" value="4.300000190734863"/><PARAM id="qv_high" value="5"/><PARAM id="qv_in" value="3.299999952316284"/><PARAM id="qv_low" value="8.100000381469727"/><PARAM id="qv_middle" value="5.900000095367432"/><PARAM id="qv_midfreq" value="1e1"/><PARAM id="qv_on" value="1"/><PARAM id="qv_out" value="5"/><PARAM id="ovrsampling_type" value="1"/><PARAM id="stereo_proc" value="0"/></QVRID>)",
    };
}
} // namespace FactoryPrograms
