#pragma once

// The plug-in's diagnostic lines for standard output.
//
// Writing to standard output can block: a pipe that nobody reads fills up, and the writer then
// waits for good. The hand-overs run on the audio thread, which must never wait, so no line is
// written where it arises. It is posted here instead, lock-free and without allocating, and
// written out later by a thread that may block (the parameter engine's worker).
//
// Order: every line, from whichever thread, passes through one first-in first-out queue, and
// only one writer at a time empties it from the front. Lines therefore reach standard output in
// the order in which they were posted; a line posted after another on the same thread, or after
// a line it waited for on another thread, is written after it.
namespace DiagnosticLog
{
// The longest line kept, terminating newline included; a longer one is cut short.
inline constexpr int maximumLineLength = 95;
// Lines that can wait at once. A line posted while the queue is full is dropped rather than
// waited for.
inline constexpr int capacity = 256;

// Any thread, the audio thread included: queues a fixed line. Never blocks, locks or allocates.
void post (const char* line) noexcept;

// The same for a line with numbers in it, formatted as printf does.
[[gnu::format (printf, 1, 2)]] void postFormatted (const char* format, ...) noexcept;

// Never on the audio thread: writes every queued line to standard output and flushes it.
// Returns once the lines posted before the call are written.
void writePending();

// Lines dropped because the queue was full, since the process started.
long droppedLines() noexcept;
} // namespace DiagnosticLog
