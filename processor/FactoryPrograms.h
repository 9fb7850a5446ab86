#pragma once

#include <juce_core/juce_core.h>

// The nine factory programs. Each document is a parameter tree in XML: choosing a program
// replaces the processor's tree with it, so a parameter the document leaves out (all of them in
// "Default") keeps its current value.
namespace FactoryPrograms
{
juce::StringArray names();
juce::StringArray documents();
} // namespace FactoryPrograms
