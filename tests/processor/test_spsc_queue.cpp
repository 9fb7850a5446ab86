// Single-threaded behaviour of the block ring: order, growth, reuse, refused allocations and
// clean-up. The two-thread hammering lives in tests/concurrency, where it also runs under
// ThreadSanitizer.

#include "SpscQueue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <numeric>
#include <random>
#include <vector>

namespace
{

// Memory source that records every block request, grant and release, and refuses requests on
// demand. Static because the queue's memory source is a type, not an object.
struct TrackedMemory
{
    static inline std::map<void*, std::size_t> live;   // granted and not yet released
    static inline std::vector<std::size_t> requestedBytes; // every request, refused ones too
    static inline int granted = 0;
    static inline int released = 0;
    static inline int strayReleases = 0; // addresses that were not live: double or foreign frees
    static inline bool refuse = false;

    static void reset()
    {
        live.clear();
        requestedBytes.clear();
        granted = released = strayReleases = 0;
        refuse = false;
    }

    static void* allocate(std::size_t bytes) noexcept
    {
        requestedBytes.push_back(bytes);
        if (refuse)
            return nullptr;
        void* const memory = std::malloc(bytes);
        live[memory] = bytes;
        ++granted;
        return memory;
    }

    static void release(void* memory) noexcept
    {
        ++released;
        if (live.erase(memory) == 0)
        {
            ++strayReleases;
            return;
        }
        std::free(memory);
    }
};

using Queue = BasicSpscQueue<TrackedMemory>;

// Slots of the n-th block a queue makes when nothing is popped (n = 0 is the constructor's).
std::size_t slotsOfBlock(std::size_t n)
{
    return n < 6 ? std::size_t { 16 } << n : 512;
}

std::vector<int> sequence(int first, int count)
{
    std::vector<int> codes(static_cast<std::size_t>(count));
    std::iota(codes.begin(), codes.end(), first);
    return codes;
}

void push(Queue& queue, const std::vector<int>& codes)
{
    for (const int code : codes)
        ASSERT_TRUE(queue.enqueue(code)) << "code " << code;
}

std::vector<int> pop(Queue& queue, std::size_t count)
{
    std::vector<int> codes;
    int code = -1;
    while (codes.size() < count && queue.tryDequeue(code))
        codes.push_back(code);
    return codes;
}

std::vector<int> drain(Queue& queue)
{
    return pop(queue, static_cast<std::size_t>(-1));
}

class SpscQueueTest : public ::testing::Test
{
protected:
    void SetUp() override { TrackedMemory::reset(); }

    void TearDown() override
    {
        // Every queue of the test has been destroyed by now.
        EXPECT_TRUE(TrackedMemory::live.empty()) << TrackedMemory::live.size() << " blocks leaked";
        EXPECT_EQ(TrackedMemory::strayReleases, 0);
    }
};

TEST_F(SpscQueueTest, NewQueueIsEmptyAndHoldsOneBlock)
{
    Queue queue;
    int code = 0;
    EXPECT_FALSE(queue.tryDequeue(code));
    EXPECT_EQ(TrackedMemory::granted, 1);
}

TEST_F(SpscQueueTest, FirstBlockHoldsFifteenCodesAndTheSixteenthGrowsTheRing)
{
    Queue queue;
    push(queue, sequence(0, 15));
    EXPECT_EQ(TrackedMemory::granted, 1);

    push(queue, { 15 });
    EXPECT_EQ(TrackedMemory::granted, 2);

    EXPECT_EQ(drain(queue), sequence(0, 16));
    int code = 0;
    EXPECT_FALSE(queue.tryDequeue(code));
}

TEST_F(SpscQueueTest, BlocksDoubleFrom16To512ThenStayAt512AndEachHoldsOneLessThanItsSlots)
{
    constexpr std::size_t blockCount = 9;
    std::vector<int> expectedCodesPerBlock;
    int total = 0;
    for (std::size_t n = 0; n < blockCount; ++n)
    {
        expectedCodesPerBlock.push_back(static_cast<int>(slotsOfBlock(n)) - 1);
        total += expectedCodesPerBlock.back();
    }

    // With nothing popped every code lands in the newest block, so the grant count after a push
    // says which block took the code.
    Queue queue;
    std::vector<int> codesPerBlock(blockCount, 0);
    for (int code = 0; code < total; ++code)
    {
        ASSERT_TRUE(queue.enqueue(code));
        ++codesPerBlock.at(static_cast<std::size_t>(TrackedMemory::granted - 1));
    }
    EXPECT_EQ(codesPerBlock, expectedCodesPerBlock);

    // One allocation per block, differing only in the 4-byte slots.
    ASSERT_EQ(TrackedMemory::requestedBytes.size(), blockCount);
    for (std::size_t n = 1; n < blockCount; ++n)
        EXPECT_EQ(TrackedMemory::requestedBytes[n] - TrackedMemory::requestedBytes[0],
                  (slotsOfBlock(n) - 16) * sizeof(int))
            << "block " << n;

    ASSERT_TRUE(queue.enqueue(total));
    EXPECT_EQ(TrackedMemory::granted, static_cast<int>(blockCount) + 1);
    EXPECT_EQ(drain(queue), sequence(0, total + 1));
}

TEST_F(SpscQueueTest, DrainedRingIsRefilledInOrderWithoutAllocating)
{
    Queue queue;
    int nextCode = 0;
    std::size_t blocks = 1;
    for (int round = 0; round < 4; ++round)
    {
        // Emptied by the consumer, every block of the ring holds slots - 1 codes again, whichever
        // block both sides happen to be in.
        int ringCapacity = 0;
        for (std::size_t n = 0; n < blocks; ++n)
            ringCapacity += static_cast<int>(slotsOfBlock(n)) - 1;

        const auto refill = sequence(nextCode, ringCapacity);
        push(queue, refill);
        EXPECT_EQ(TrackedMemory::granted, static_cast<int>(blocks)) << "round " << round;

        push(queue, { nextCode + ringCapacity });
        EXPECT_EQ(TrackedMemory::granted, static_cast<int>(blocks) + 1) << "round " << round;
        ++blocks;

        EXPECT_EQ(drain(queue), sequence(nextCode, ringCapacity + 1)) << "round " << round;
        nextCode += ringCapacity + 1;
    }
}

TEST_F(SpscQueueTest, ProducerNeverWritesIntoTheBlockTheConsumerIsReading)
{
    Queue queue;
    push(queue, sequence(0, 15 + 31)); // both blocks full
    EXPECT_EQ(pop(queue, 5), sequence(0, 5));

    // The first block has five free slots now, but codes 15 to 45 wait in the second block: the
    // next code must go into a new block, or it would come out before them.
    push(queue, { 46 });
    EXPECT_EQ(TrackedMemory::granted, 3);
    EXPECT_EQ(drain(queue), sequence(5, 42));
}

struct FillCase
{
    int prefill;
    int popped;
};

TEST_F(SpscQueueTest, RefusedAllocationDropsTheCodeAndLeavesTheQueueAsItWas)
{
    const FillCase cases[] = {
        { 0, 0 },         // first block fills, the second cannot be made
        { 15 + 31, 5 },   // consumer part-way through the first of two full blocks
        { 15 + 31, 20 },  // consumer in the second block, the first reusable
        { 1000, 990 },    // several blocks drained, producer laps the ring before it must grow
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "prefill " << c.prefill << ", popped " << c.popped);
        TrackedMemory::reset();
        {
            Queue queue;
            push(queue, sequence(0, c.prefill));
            std::deque<int> expected;
            for (int code = c.popped; code < c.prefill; ++code)
                expected.push_back(code);
            EXPECT_EQ(pop(queue, static_cast<std::size_t>(c.popped)), sequence(0, c.popped));

            // Push until the ring must grow; that request is refused, three times over.
            TrackedMemory::refuse = true;
            const int grantedBefore = TrackedMemory::granted;
            int code = c.prefill;
            while (queue.enqueue(code))
                expected.push_back(code++);
            const std::size_t refusedBytes = TrackedMemory::requestedBytes.back();
            EXPECT_FALSE(queue.enqueue(code));
            EXPECT_FALSE(queue.enqueue(code));
            EXPECT_EQ(TrackedMemory::granted, grantedBefore);

            // The next grant is the size the refused one would have been, and the codes already
            // queued come out untouched, followed by the new one.
            TrackedMemory::refuse = false;
            ASSERT_TRUE(queue.enqueue(code));
            expected.push_back(code);
            EXPECT_EQ(TrackedMemory::requestedBytes.back(), refusedBytes);
            EXPECT_EQ(TrackedMemory::granted, grantedBefore + 1);
            EXPECT_EQ(drain(queue), std::vector<int>(expected.begin(), expected.end()));
        }
        EXPECT_TRUE(TrackedMemory::live.empty());
    }
}

TEST_F(SpscQueueTest, ConstructorReportsARefusedFirstBlock)
{
    TrackedMemory::refuse = true;
    EXPECT_THROW(Queue queue, std::bad_alloc);
}

TEST_F(SpscQueueTest, DestructionFreesEveryBlockExactlyOnce)
{
    const FillCase shapes[] = {
        { 0, 0 },       // the lone first block
        { 15, 0 },      // one full block
        { 2000, 0 },    // a long ring still holding every code
        { 2000, 1990 }, // a long ring drained almost to the end
        { 2000, 2000 }, // a long ring drained completely
    };

    for (const auto& shape : shapes)
    {
        SCOPED_TRACE(::testing::Message() << "pushed " << shape.prefill << ", popped " << shape.popped);
        TrackedMemory::reset();
        {
            Queue queue;
            push(queue, sequence(0, shape.prefill));
            EXPECT_EQ(pop(queue, static_cast<std::size_t>(shape.popped)), sequence(0, shape.popped));
        }
        EXPECT_EQ(TrackedMemory::released, TrackedMemory::granted);
        EXPECT_TRUE(TrackedMemory::live.empty());
        EXPECT_EQ(TrackedMemory::strayReleases, 0);
    }
}

TEST_F(SpscQueueTest, RandomBurstsAndRefusalsMatchAPlainFifo)
{
    // Bursts of pushes and pops of random length walk both sides around a growing ring and
    // across every kind of block boundary; now and then a growth is refused.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> burst(0, 700);
    std::uniform_int_distribution<int> percent(0, 99);

    Queue queue;
    std::deque<int> model;
    int nextCode = 0;
    for (int round = 0; round < 2000; ++round)
    {
        TrackedMemory::refuse = percent(random) < 10;
        for (int n = burst(random); n > 0; --n)
        {
            const int grantsBefore = TrackedMemory::granted;
            if (queue.enqueue(nextCode))
                model.push_back(nextCode);
            else
                ASSERT_TRUE(TrackedMemory::refuse && TrackedMemory::granted == grantsBefore);
            ++nextCode;
        }
        TrackedMemory::refuse = false;

        for (int n = burst(random); n > 0; --n)
        {
            int code = -1;
            if (model.empty())
            {
                ASSERT_FALSE(queue.tryDequeue(code)) << "round " << round;
                break;
            }
            ASSERT_TRUE(queue.tryDequeue(code)) << "round " << round;
            ASSERT_EQ(code, model.front()) << "round " << round;
            model.pop_front();
        }
    }
    EXPECT_EQ(drain(queue), std::vector<int>(model.begin(), model.end()));
}

} // namespace
