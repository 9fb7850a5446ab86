#pragma once

#include "DiagnosticLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// What `action` writes to standard output, the diagnostic lines it posts included. Lines that
// earlier actions posted are written out first, outside the capture.
template <class Action>
std::string capturedOutput (Action&& action)
{
    DiagnosticLog::writePending();
    std::fflush (stdout);
    testing::internal::CaptureStdout();
    action();
    DiagnosticLog::writePending();
    std::fflush (stdout);
    return testing::internal::GetCapturedStdout();
}
