#include "DiagnosticLog.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <mutex>

namespace
{
// A bounded queue of many producers: each cell's sequence number says whose turn it is. A cell
// at position p is free for the producer of position p while its sequence is p, holds that
// producer's line once it is p + 1, and is free again for position p + capacity after it was
// read. Producers claim positions with a compare-and-swap and never wait for each other.
class LineQueue
{
public:
    LineQueue() noexcept
    {
        for (std::size_t k = 0; k < size; ++k)
            cells[k].sequence.store (k, std::memory_order_relaxed);
    }

    bool push (const char* line) noexcept
    {
        std::size_t position = enqueuePosition.load (std::memory_order_relaxed);
        Cell* cell = nullptr;
        for (;;)
        {
            cell = &cells[position % size];
            const std::size_t sequence = cell->sequence.load (std::memory_order_acquire);
            const auto lead = (std::ptrdiff_t) (sequence - position);
            if (lead == 0)
            {
                if (enqueuePosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                    break;
            }
            else if (lead < 0)
            {
                return false; // full: the cell still holds a line from one lap before
            }
            else
            {
                position = enqueuePosition.load (std::memory_order_relaxed);
            }
        }

        std::size_t k = 0;
        for (; k < (std::size_t) DiagnosticLog::maximumLineLength && line[k] != '\0'; ++k)
            cell->text[k] = line[k];
        cell->text[k] = '\0';
        cell->sequence.store (position + 1, std::memory_order_release);
        return true;
    }

    // One reader at a time (the caller holds `writerMutex`). False when the front line is not
    // there yet, or not yet completely written by its producer.
    bool pop (char (&line)[DiagnosticLog::maximumLineLength + 1]) noexcept
    {
        const std::size_t position = dequeuePosition.load (std::memory_order_relaxed);
        Cell& cell = cells[position % size];
        if (cell.sequence.load (std::memory_order_acquire) != position + 1)
            return false;

        for (std::size_t k = 0; k <= (std::size_t) DiagnosticLog::maximumLineLength; ++k)
            line[k] = cell.text[k];
        dequeuePosition.store (position + 1, std::memory_order_relaxed);
        cell.sequence.store (position + size, std::memory_order_release);
        return true;
    }

    std::mutex writerMutex;
    std::atomic<long> dropped { 0 };

private:
    static constexpr std::size_t size = (std::size_t) DiagnosticLog::capacity;

    struct Cell
    {
        std::atomic<std::size_t> sequence { 0 };
        char text[DiagnosticLog::maximumLineLength + 1] {};
    };

    Cell cells[size];
    alignas (64) std::atomic<std::size_t> enqueuePosition { 0 };
    alignas (64) std::atomic<std::size_t> dequeuePosition { 0 };
};

// Built when the plug-in's code is loaded, before any of its threads can post.
LineQueue lines;
} // namespace

void DiagnosticLog::post (const char* line) noexcept
{
    if (! lines.push (line))
        lines.dropped.fetch_add (1, std::memory_order_relaxed);
}

void DiagnosticLog::postFormatted (const char* format, ...) noexcept
{
    char line[maximumLineLength + 1];
    std::va_list arguments;
    va_start (arguments, format);
    std::vsnprintf (line, sizeof (line), format, arguments);
    va_end (arguments);
    post (line);
}

void DiagnosticLog::writePending()
{
    const std::lock_guard<std::mutex> lock (lines.writerMutex);
    char line[maximumLineLength + 1];
    bool wrote = false;
    while (lines.pop (line))
    {
        std::fputs (line, stdout);
        wrote = true;
    }
    if (wrote)
        std::fflush (stdout);
}

long DiagnosticLog::droppedLines() noexcept
{
    return lines.dropped.load (std::memory_order_relaxed);
}
