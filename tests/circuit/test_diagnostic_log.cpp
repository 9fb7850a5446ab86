// The diagnostic lines: posted from any thread without waiting, written out later in the order
// they were posted. A standard output that nobody reads must never hold up a hand-over.

#include "../CapturedOutput.h"
#include "CircuitTypes.h"
#include "DiagnosticLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

TEST (DiagnosticLog, WritesLinesInTheOrderTheyWerePosted)
{
    const auto out = capturedOutput ([] {
        DiagnosticLog::post ("!!ApplyAllSettings --- start\n");
        DiagnosticLog::postFormatted ("\tflushed commit=%d\n", 3);
        std::thread other ([] { DiagnosticLog::post ("Nonlinearity applyed (b1)\n"); });
        other.join();
        DiagnosticLog::postFormatted ("!!setCurrentProgram: %d last program was: %d\n", 4, -1);
    });

    EXPECT_EQ (out, "!!ApplyAllSettings --- start\n\tflushed commit=3\nNonlinearity applyed (b1)\n"
                    "!!setCurrentProgram: 4 last program was: -1\n");
}

TEST (DiagnosticLog, AFullQueueDropsNewLinesAndKeepsTheOldOnes)
{
    const long droppedBefore = DiagnosticLog::droppedLines();
    std::string expected;
    const auto out = capturedOutput ([&] {
        for (int k = 0; k < DiagnosticLog::capacity + 10; ++k)
        {
            DiagnosticLog::postFormatted ("line %d\n", k);
            if (k < DiagnosticLog::capacity)
                expected += "line " + std::to_string (k) + "\n";
        }
    });

    EXPECT_EQ (out, expected);
    EXPECT_EQ (DiagnosticLog::droppedLines() - droppedBefore, 10);

    // Once written out, the queue takes lines again.
    EXPECT_EQ (capturedOutput ([] { DiagnosticLog::post ("again\n"); }), "again\n");
}

TEST (DiagnosticLog, HandOversNeverWaitForAStandardOutputNobodyReads)
{
    auto state = std::make_unique<TestState> (176400.0);
    state->hostSampleRate = 44100.0;
    state->oversamplingMode = 2;
    state->updateSampleRate();
    auto& b2 = state->blocks[0].chain().b2;
    b2.computeMatrices();
    b2.renderNonlinearityForState();
    DiagnosticLog::writePending();

    // Standard output becomes a pipe filled to the brim, which a blocking write waits on for good.
    int ends[2];
    ASSERT_EQ (pipe (ends), 0);
    fcntl (ends[1], F_SETFL, O_NONBLOCK);
    const std::vector<char> filler (4096, 'x');
    while (write (ends[1], filler.data(), filler.size()) > 0)
    {
    }
    fcntl (ends[1], F_SETFL, 0);
    std::fflush (stdout);
    const int savedOutput = dup (STDOUT_FILENO);
    dup2 (ends[1], STDOUT_FILENO);

    // Far more lines than the standard library buffers: every hand-over says what it made active.
    auto handOvers = std::async (std::launch::async, [&] {
        for (int k = 0; k < 2000; ++k)
        {
            state->applyPending();
            b2.renderFlag.store (Model_qv2_b2::renderWaiting);
            state->applyPendingB2();
        }
    });
    const bool finished = handOvers.wait_for (std::chrono::seconds (30)) == std::future_status::ready;

    // Read the pipe empty until the hand-overs, and the lines still queued, are done.
    std::thread reader ([&] {
        std::vector<char> sink (4096);
        while (read (ends[0], sink.data(), sink.size()) > 0)
        {
        }
    });
    handOvers.wait();
    DiagnosticLog::writePending();
    std::fflush (stdout);
    dup2 (savedOutput, STDOUT_FILENO);
    close (savedOutput);
    close (ends[1]);
    reader.join();
    close (ends[0]);

    EXPECT_TRUE (finished) << "a hand-over waited for standard output";
}
