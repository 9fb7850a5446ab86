// qvr_host: loads the built QV-R.vst3 through JUCE's VST3 hosting, as a DAW does, and runs named
// checks against it. Each check runs in a child process of its own, so that a crash or a hang in
// the plug-in fails that check and the others still run.
//
//   qvr_host <bundle.vst3> [--list] [--in-process] [--verbose] [--timeout <seconds>]
//            [--output-dir <folder>] [--skip <name prefix>] ... [<name prefix> ...]
//
// The checks whose names start with "editor." open windows and need an X display.

#include "CheckRunner.h"
#include "Checks.h"
#include "PluginUnderTest.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    struct Options
    {
        juce::File bundle;
        juce::StringArray prefixes;
        juce::StringArray skipped;   // prefixes of checks left out
        juce::File outputDirectory;  // where checks leave files to look at; the working folder by default
        juce::String runOne;     // internal: the child's single check ...
        juce::File progressFile; // ... and where it keeps its current step
        bool list = false;
        bool inProcess = false;
        bool verbose = false;
        double timeoutSeconds = 300.0;
    };

    void printUsage()
    {
        std::fprintf (stderr, "usage: qvr_host <bundle.vst3> [--list] [--in-process] [--verbose] "
                              "[--timeout <seconds>] [--output-dir <folder>] [--skip <check name prefix>] ... "
                              "[<check name prefix> ...]\n");
    }

    bool parse (int argc, char* argv[], Options& options)
    {
        for (int i = 1; i < argc; ++i)
        {
            const juce::String argument (argv[i]);

            if (argument == "--list")
                options.list = true;
            else if (argument == "--in-process")
                options.inProcess = true;
            else if (argument == "--verbose")
                options.verbose = true;
            else if (argument == "--timeout" && i + 1 < argc)
                options.timeoutSeconds = juce::String (argv[++i]).getDoubleValue();
            else if (argument == "--output-dir" && i + 1 < argc)
                options.outputDirectory = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
            else if (argument == "--skip" && i + 1 < argc)
                options.skipped.add (argv[++i]);
            else if (argument == "--run-one" && i + 1 < argc)
                options.runOne = argv[++i];
            else if (argument == "--progress-file" && i + 1 < argc)
                options.progressFile = juce::File (argv[++i]);
            else if (argument.startsWith ("--"))
                return false;
            else if (options.bundle == juce::File())
                options.bundle = juce::File::getCurrentWorkingDirectory().getChildFile (argument);
            else
                options.prefixes.add (argument);
        }

        return options.bundle != juce::File() || options.list;
    }

    // The plug-in writes its diagnostic lines to standard output; the results get a stream of
    // their own, and the plug-in's lines are dropped unless asked for.
    FILE* openResultStream (bool keepPluginOutput)
    {
        std::fflush (stdout);
        FILE* results = fdopen (dup (STDOUT_FILENO), "w");

        if (results == nullptr)
            return stdout;

        if (! keepPluginOutput)
        {
            const int devNull = open ("/dev/null", O_WRONLY);

            if (devNull >= 0)
            {
                dup2 (devNull, STDOUT_FILENO);
                close (devNull);
            }
        }

        return results;
    }

    // Runs checks inside this process, with JUCE's message thread on this thread.
    int runInThisProcess (const Options& options, const std::vector<const Check*>& checks)
    {
        // Declaring a (never created) application installs JUCE's lenient X error handlers, which a
        // window-manager-less X server needs once an editor is opened.
        juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };

        FILE* results = openResultStream (options.verbose);
        int failed = 0;

        {
            juce::ScopedJuceInitialiser_GUI juceLifetime;
            PluginUnderTest plugin (options.bundle);

            for (const auto* check : checks)
                if (! CheckRunner::runHere (*check, plugin, results, options.progressFile, options.outputDirectory))
                    ++failed;
        }

        std::fflush (results);
        return failed;
    }
}

int main (int argc, char* argv[])
{
    Options options;

    if (! parse (argc, argv, options))
    {
        printUsage();
        return 2;
    }

    CheckRunner runner;
    addIdentityChecks (runner);
    addAudioChecks (runner);
    addSoundChecks (runner);
    addStateChecks (runner);
    addProgramChecks (runner);
    addParameterChecks (runner);
    addEditorChecks (runner);

    if (options.runOne.isNotEmpty())
    {
        const auto* check = runner.find (options.runOne);

        if (check == nullptr)
        {
            std::fprintf (stderr, "no check named %s\n", options.runOne.toRawUTF8());
            return 2;
        }

        return runInThisProcess (options, { check }) == 0 ? 0 : 1;
    }

    auto chosen = runner.select (options.prefixes);

    chosen.erase (std::remove_if (chosen.begin(), chosen.end(),
                                  [&options] (const Check* check)
                                  {
                                      for (const auto& prefix : options.skipped)
                                          if (check->name.startsWith (prefix))
                                              return true;

                                      return false;
                                  }),
                  chosen.end());

    if (options.list)
    {
        for (const auto* check : chosen)
            std::printf ("%s\n", check->name.toRawUTF8());

        return 0;
    }

    if (chosen.empty())
    {
        std::fprintf (stderr, "no check matches %s\n", options.prefixes.joinIntoString (" ").toRawUTF8());
        return 2;
    }

    std::printf ("qvr_host: %d checks on %s\n", (int) chosen.size(), options.bundle.getFullPathName().toRawUTF8());

    int failed = 0;

    if (options.inProcess)
    {
        failed = runInThisProcess (options, chosen);
    }
    else
    {
        juce::StringArray childArguments { options.bundle.getFullPathName() };

        if (options.verbose)
            childArguments.add ("--verbose");

        if (options.outputDirectory != juce::File())
            childArguments.addArray ({ "--output-dir", options.outputDirectory.getFullPathName() });

        for (const auto* check : chosen)
            if (! CheckRunner::runIsolated (*check, childArguments, options.timeoutSeconds, stdout))
                ++failed;
    }

    std::printf ("qvr_host: %d of %d checks failed\n", failed, (int) chosen.size());
    return failed == 0 ? 0 : 1;
}
