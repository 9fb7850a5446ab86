#pragma once

#include "DiagnosticLog.h"

#include <cstdio>
#include <unistd.h>

// Standard output goes where nobody reads it for as long as this lives, so that the plug-in's
// diagnostic lines do not break up a benchmark's report. The lines posted meanwhile are written
// out, into the sink, before standard output comes back.
class ScopedSilentStdout
{
public:
    ScopedSilentStdout()
    {
        std::fflush (stdout);
        saved = dup (STDOUT_FILENO);
        if (auto* sink = std::fopen ("/dev/null", "w"))
        {
            dup2 (fileno (sink), STDOUT_FILENO);
            std::fclose (sink);
        }
    }

    ~ScopedSilentStdout()
    {
        DiagnosticLog::writePending();
        std::fflush (stdout);
        if (saved >= 0)
        {
            dup2 (saved, STDOUT_FILENO);
            close (saved);
        }
    }

    ScopedSilentStdout (const ScopedSilentStdout&) = delete;
    ScopedSilentStdout& operator= (const ScopedSilentStdout&) = delete;

private:
    int saved = -1;
};
