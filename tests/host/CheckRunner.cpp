/*
 * Keeps a list of named checks and runs each one either in this process or in a child copy of this
 * executable. runIsolated starts the child with "--run-one" and the check's name, and judges it by
 * its exit status. runHere builds a CheckContext, runs the check and prints what the context
 * collected. The two sides share the progress file: CheckContext::step writes it, and runIsolated
 * reads it back when the child crashes or hangs.
 */
#include "CheckRunner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to the child unchanged, so settings such as DISPLAY, which the editor checks read, reach
// it.
extern char** environ;

bool CheckContext::expect (bool condition, const juce::String& reasonIfFalse)
{
    if (! condition)
        fail (reasonIfFalse);

    return condition;
}

void CheckContext::fail (const juce::String& reason)
{
    failures.add (reason);
}

void CheckContext::note (const juce::String& text)
{
    notes.add (text);
}

void CheckContext::step (const juce::String& text)
{
    // Without a progress file this does nothing. Each step replaces the previous one, so the file
    // holds only the latest.
    if (progressFile != juce::File())
        progressFile.replaceWithText (text);
}

void CheckRunner::add (const juce::String& name, std::function<void (CheckContext&)> run)
{
    // find returns the first match, so a second check under the same name could never be reached
    // by name.
    jassert (find (name) == nullptr);
    // Growing the vector may move its elements: pointers obtained from select or find do not
    // outlive a later add.
    checks.push_back ({ name, std::move (run) });
}

std::vector<const Check*> CheckRunner::select (const juce::StringArray& prefixes) const
{
    std::vector<const Check*> chosen;

    for (const auto& check : checks)
    {
        // A check matching several prefixes is still chosen once, and the order of registration is
        // kept.
        bool wanted = prefixes.isEmpty();

        for (const auto& prefix : prefixes)
            wanted = wanted || check.name.startsWith (prefix);

        if (wanted)
            chosen.push_back (&check);
    }

    return chosen;
}

const Check* CheckRunner::find (const juce::String& name) const
{
    for (const auto& check : checks)
        if (check.name == name)
            return &check;

    return nullptr;
}

bool CheckRunner::runHere (const Check& check, PluginUnderTest& plugin, FILE* out, const juce::File& progressFile,
                           const juce::File& outputDirectory)
{
    CheckContext context (plugin);
    context.progressFile = progressFile;

    if (outputDirectory != juce::File())
        context.outputDirectory = outputDirectory;

    const auto started = std::chrono::steady_clock::now();

    // An exception becomes an ordinary failure, so the result line and the notes gathered before
    // it are still printed.
    try
    {
        check.run (context);
    }
    catch (const std::exception& e)
    {
        context.fail ("exception: " + juce::String (e.what()));
    }
    catch (...)
    {
        context.fail ("unknown exception");
    }

    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    const bool passed = ! context.hasFailed();

    std::fprintf (out, "%s %s (%.1f s)\n", passed ? "PASS" : "FAIL", check.name.toRawUTF8(), seconds);

    for (const auto& reason : context.failures)
        std::fprintf (out, "     - %s\n", reason.toRawUTF8());

    for (const auto& line : context.notes)
        std::fprintf (out, "       note: %s\n", line.toRawUTF8());

    std::fflush (out);
    return passed;
}

bool CheckRunner::runIsolated (const Check& check, const juce::StringArray& childArguments,
                               double timeoutSeconds, FILE* out)
{
    // Empties the parent's buffer first, so that its earlier lines come before those the child
    // writes.
    std::fflush (out);

    std::vector<std::string> words;
    words.emplace_back ("/proc/self/exe");

    for (const auto& argument : childArguments)
        words.emplace_back (argument.toStdString());

    words.emplace_back ("--run-one");
    words.emplace_back (check.name.toStdString());

    // Where the child keeps its current step, for the report when it dies without a result.
    const juce::TemporaryFile progress (".progress");
    words.emplace_back ("--progress-file");
    words.emplace_back (progress.getFile().getFullPathName().toStdString());

    const auto lastStep = [&progress]
    {
        const auto text = progress.getFile().loadFileAsString();
        return text.isEmpty() ? juce::String() : "\n     - last step: " + text;
    };

    // argv points into the strings of words, so words must be complete by now and stay untouched
    // until the spawn.
    std::vector<char*> argv;

    for (auto& word : words)
        argv.push_back (word.data());

    argv.push_back (nullptr);

    pid_t child = 0;

    if (const int error = posix_spawn (&child, "/proc/self/exe", nullptr, nullptr, argv.data(), environ); error != 0)
    {
        std::fprintf (out, "FAIL %s\n     - could not start a child process: %s\n", check.name.toRawUTF8(), std::strerror (error));
        return false;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (timeoutSeconds);
    int status = 0;

    for (;;)
    {
        // WNOHANG makes this return 0 while the child still runs, which leads on to the deadline
        // test and a 10 ms sleep.
        const pid_t finished = waitpid (child, &status, WNOHANG);

        if (finished == child)
            break;

        if (finished < 0 && errno != EINTR)
        {
            std::fprintf (out, "FAIL %s\n     - lost the child process: %s\n", check.name.toRawUTF8(), std::strerror (errno));
            return false;
        }

        if (std::chrono::steady_clock::now() > deadline)
        {
            kill (child, SIGKILL);
            // SIGKILL cannot be ignored, so this blocking wait ends soon; it also reaps the child,
            // leaving no zombie.
            waitpid (child, &status, 0);
            std::fprintf (out, "FAIL %s\n     - no result within %.0f s (hung?); the child was killed%s\n",
                          check.name.toRawUTF8(), timeoutSeconds, lastStep().toRawUTF8());
            std::fflush (out);
            return false;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    // The child has printed its own result line; only a death without one is reported here.
    if (WIFSIGNALED (status))
    {
        const int signalNumber = WTERMSIG (status);
        std::fprintf (out, "FAIL %s\n     - crashed with signal %d (%s)%s\n",
                      check.name.toRawUTF8(), signalNumber, strsignal (signalNumber), lastStep().toRawUTF8());
        std::fflush (out);
        return false;
    }

    // Any exit code other than 0 counts as a failed check, without a further line from here.
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
