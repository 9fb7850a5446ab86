// One producer and one consumer hammer a queue from their own threads; every code must arrive
// exactly once and in order. Run under ThreadSanitizer (scripts/test-tsan), these tests also
// check that the queue's index and block hand-over orders every slot access.

#include "SpscQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Memory source that notes which thread asked for each block, so a test can check that the
// consumer never allocates.
struct ThreadNotingMemory
{
    static inline std::mutex mutex;
    static inline std::vector<std::thread::id> allocatingThreads;
    static inline int outstanding = 0;

    static void* allocate(std::size_t bytes) noexcept
    {
        const std::lock_guard<std::mutex> lock(mutex);
        allocatingThreads.push_back(std::this_thread::get_id());
        ++outstanding;
        return std::malloc(bytes);
    }

    static void release(void* memory) noexcept
    {
        const std::lock_guard<std::mutex> lock(mutex);
        --outstanding;
        std::free(memory);
    }
};

using Queue = BasicSpscQueue<ThreadNotingMemory>;

struct StressCase
{
    const char* name;
    int codes;
    int window;             // the producer waits while this many codes are queued (0: never)
    int producerPauseEvery; // the producer sleeps after this many codes (0: never)
    int consumerPauseEvery; // the consumer sleeps after this many codes (0: never)
    int consumerHandOverAt; // a second consumer thread takes over here (0: one consumer)
    int mostBlocks;         // blocks the ring may grow to (0: no limit); see below
};

void PrintTo(const StressCase& c, std::ostream* out)
{
    *out << c.name;
}

class SpscQueueStress : public ::testing::TestWithParam<StressCase>
{
};

void pauseBriefly()
{
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

TEST_P(SpscQueueStress, EveryCodeArrivesOnceAndInOrder)
{
    const StressCase c = GetParam();
    {
        const std::lock_guard<std::mutex> lock(ThreadNotingMemory::mutex);
        ThreadNotingMemory::allocatingThreads.clear();
        ThreadNotingMemory::outstanding = 0;
    }

    std::thread::id producerId;
    {
        Queue queue;

        // The window is kept through a relaxed counter, which gives the sanitizer no ordering
        // between the threads: whatever orders the slots must come from the queue itself.
        std::atomic<int> consumed { 0 };
        std::atomic<int> refusedPushes { 0 };
        std::thread producer([&] {
            for (int code = 0; code < c.codes; ++code)
            {
                while (c.window != 0 && code - consumed.load(std::memory_order_relaxed) >= c.window)
                    std::this_thread::yield();
                if (! queue.enqueue(code))
                    refusedPushes.fetch_add(1, std::memory_order_relaxed);
                if (c.producerPauseEvery != 0 && code % c.producerPauseEvery == 0)
                    pauseBriefly();
            }
        });
        producerId = producer.get_id();

        // Each consumer takes codes up to `end`, counting any that is not the one expected. The
        // second consumer starts only after the first has been joined, which is the
        // synchronisation a hand-over of the consumer role needs.
        int expected = 0;
        int outOfOrder = 0;
        const auto consumeUpTo = [&](int end) {
            while (expected < end)
            {
                int code = -1;
                if (! queue.tryDequeue(code))
                {
                    std::this_thread::yield();
                    continue;
                }
                if (code != expected)
                {
                    ++outOfOrder;
                    expected = code; // resynchronise, so one fault is counted once
                }
                ++expected;
                consumed.store(expected, std::memory_order_relaxed);
                if (c.consumerPauseEvery != 0 && expected % c.consumerPauseEvery == 0)
                    pauseBriefly();
            }
        };

        const int handOverAt = c.consumerHandOverAt != 0 ? c.consumerHandOverAt : c.codes;
        std::thread firstConsumer(consumeUpTo, handOverAt);
        firstConsumer.join();
        std::thread secondConsumer(consumeUpTo, c.codes);
        secondConsumer.join();
        producer.join();

        EXPECT_EQ(refusedPushes.load(), 0);
        EXPECT_EQ(outOfOrder, 0);
        EXPECT_EQ(expected, c.codes);
        int leftOver = 0;
        EXPECT_FALSE(queue.tryDequeue(leftOver)) << "left over: " << leftOver;
    }

    // The constructor's block comes from this thread; every other one from the producer.
    const std::lock_guard<std::mutex> lock(ThreadNotingMemory::mutex);
    ASSERT_FALSE(ThreadNotingMemory::allocatingThreads.empty());
    EXPECT_EQ(ThreadNotingMemory::allocatingThreads.front(), std::this_thread::get_id());
    for (std::size_t n = 1; n < ThreadNotingMemory::allocatingThreads.size(); ++n)
        EXPECT_EQ(ThreadNotingMemory::allocatingThreads[n], producerId) << "block " << n;
    EXPECT_EQ(ThreadNotingMemory::outstanding, 0);
    if (c.mostBlocks != 0)
    {
        EXPECT_LE(ThreadNotingMemory::allocatingThreads.size(), static_cast<std::size_t>(c.mostBlocks))
            << "emptied blocks must be reused, not replaced";
    }
}

// With at most W codes queued the ring stays bounded: it grows only when every block but the
// consumer's is full, so the blocks other than the largest hold at most W codes between them
// (15 + 31 = 46 > 40 stops a 40-code window at three blocks; 500 allows seven; 3000 twelve).
INSTANTIATE_TEST_SUITE_P(
    TwoThreads,
    SpscQueueStress,
    ::testing::Values(
        // The producer runs ahead as far as it likes: the ring grows long, to 512-slot blocks.
        StressCase { "Unbounded", 4'000'000, 0, 0, 0, 0, 0 },
        // At most 40 codes queued: a ring of a few small blocks lapped over and over, the two
        // sides meeting at block changes all the time.
        StressCase { "SmallRing", 2'000'000, 40, 0, 0, 0, 3 },
        // A ring of a few thousand slots that the stalling consumer lets fill up before it
        // drains it again.
        StressCase { "StallingConsumer", 2'000'000, 3'000, 0, 20'000, 0, 12 },
        // The producer keeps stalling: the consumer often finds the queue empty and watches
        // block changes happen.
        StressCase { "StallingProducer", 2'000'000, 0, 20'000, 0, 0, 0 },
        // Half-way through, another thread takes the consumer role over.
        StressCase { "ConsumerHandedOver", 2'000'000, 500, 0, 0, 1'000'000, 7 }),
    [](const ::testing::TestParamInfo<StressCase>& testParam) { return std::string(testParam.param.name); });

} // namespace
