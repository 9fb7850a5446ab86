#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <functional>
#include <vector>

class PluginUnderTest;

// What one check sees while it runs: the plug-in it may instantiate, and the list of what it
// found wrong. A check passes when it has recorded no failure.
class CheckContext
{
public:
    explicit CheckContext (PluginUnderTest& pluginToUse) : plugin (pluginToUse) {}

    PluginUnderTest& plugin;

    // Records the reason when the condition is false; returns the condition so that a check
    // can skip what depends on it.
    bool expect (bool condition, const juce::String& reasonIfFalse);
    void fail (const juce::String& reason);

    // A line printed with the result, pass or fail: figures worth seeing (times, block counts).
    void note (const juce::String& text);

    // Says what the check is doing now. Kept in a file the parent reads when the child dies or
    // hangs, so that a crash is reported with where it happened.
    void step (const juce::String& text);

    bool hasFailed() const noexcept { return ! failures.isEmpty(); }

    juce::StringArray failures, notes;
    juce::File progressFile;

    // Where a check leaves files for people to look at (the editor's snapshot).
    juce::File outputDirectory = juce::File::getCurrentWorkingDirectory();
};

struct Check
{
    juce::String name;
    std::function<void (CheckContext&)> run;
};

class CheckRunner
{
public:
    void add (const juce::String& name, std::function<void (CheckContext&)> run);

    // The checks whose names start with one of the prefixes (all of them when none is given).
    std::vector<const Check*> select (const juce::StringArray& prefixes) const;
    const Check* find (const juce::String& name) const;

    // Runs the check in this process and writes its result lines to `out`; true when it passed.
    static bool runHere (const Check& check, PluginUnderTest& plugin, FILE* out,
                         const juce::File& progressFile = {}, const juce::File& outputDirectory = {});

    // Runs the check in a child process (this executable, re-run for that one check), so that a
    // crash or a hang inside the plug-in ends only that check. True when it passed.
    static bool runIsolated (const Check& check, const juce::StringArray& childArguments,
                             double timeoutSeconds, FILE* out);

private:
    std::vector<Check> checks;
};
