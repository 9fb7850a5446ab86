// When a queue cannot grow, the engine must not lose track: a kind whose commit could not be
// pushed stays ready (else its next rebuild would wait for ever for a commit nobody queued), and
// a change that could not be queued is not counted as pending.
//
// Allocation failure is made real by interposing malloc for this binary: while armed, the one
// allocation a queue makes when it links its second block (32 slots) fails on one chosen thread.
// Sanitizers bring their own malloc, so there the interposer and these tests are left out.

#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)

#include "test_engine_fixture.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>

extern "C" void* __libc_malloc (std::size_t);

namespace
{
std::atomic<bool> refusing { false };
std::atomic<pthread_t> refusingThread {};
std::atomic<int> refusals { 0 };

// A queue block is its header of three 64-byte lines, alignment slack and the slots; the
// second block of a queue has 32 slots. If the queue's layout changes, `refusals` stays 0 and
// the tests below say so.
constexpr std::size_t secondBlockBytes = 192 + 63 + 32 * sizeof (int) + 3;

struct ScopedRefusal
{
    explicit ScopedRefusal (pthread_t thread)
    {
        refusals = 0;
        refusingThread = thread;
        refusing = true;
    }
    ~ScopedRefusal() { refusing = false; }
};
} // namespace

extern "C" void* malloc (std::size_t bytes)
{
    if (refusing.load (std::memory_order_relaxed) && bytes == secondBlockBytes
        && pthread_equal (pthread_self(), refusingThread.load (std::memory_order_relaxed)))
    {
        refusals.fetch_add (1);
        return nullptr;
    }
    return __libc_malloc (bytes);
}

using namespace engine_test;
using Slot = ParameterListenerEngine::Slot;

namespace
{
void processEmptyBlock (TestProcessor& p)
{
    juce::AudioBuffer<float> empty (2, 0);
    p.process (empty);
}

// Fifteen level commits fill the commit queue's first block: the next push needs a new one.
void fillCommitQueue (TestProcessor& p)
{
    for (int k = 1; k <= 15; ++k)
    {
        p.set (ParameterIds::input, 0.1f * (float) k);
        ASSERT_TRUE (p.workerIdle());
    }
}

struct KindCase
{
    const char* id;
    float first, second;
    Slot slot;
};
} // namespace

TEST (ParameterEngineQueueFailure, AKindWhoseCommitCannotBePushedStaysReady)
{
    const KindCase cases[] = {
        { ParameterIds::on, 0.0f, 1.0f, Slot::configSlot },
        { ParameterIds::gain, 8.0f, 2.0f, Slot::gainSlot },
        { ParameterIds::high, 8.0f, 2.0f, Slot::toneSlot },
        { ParameterIds::midFreq, 8.0f, 2.0f, Slot::midSlot },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        TestProcessor p;
        p.prepare();
        fillCommitQueue (p);

        {
            const ScopedRefusal refusal ((pthread_t) p.engine().getThreadId());
            p.set (c.id, c.first);
            ASSERT_TRUE (p.workerIdle());
        }
        ASSERT_EQ (refusals.load(), 1) << "the commit push was not the allocation refused";
        EXPECT_TRUE (p.engine().readyFlags()[(std::size_t) c.slot]);

        // The next change of the kind is rebuilt at once and committed.
        p.set (c.id, c.second);
        EXPECT_TRUE (p.workerIdle());
        EXPECT_FALSE (p.engine().readyFlags()[(std::size_t) c.slot]);
    }
}

TEST (ParameterEngineQueueFailure, AChangeThatCannotBeQueuedIsNotCounted)
{
    TestProcessor p;
    p.prepare();

    // Keep the worker in a configuration update that waits for a tone commit.
    p.set (ParameterIds::low, 7.0f);
    ASSERT_TRUE (p.workerIdle());
    p.set (ParameterIds::on, 0.0f);
    ASSERT_TRUE (waitUntil ([&] { return p.engine().pendingChanges.load() == 1; }));
    std::this_thread::sleep_for (std::chrono::milliseconds (100)); // the worker has drained its queue

    for (int k = 1; k <= 15; ++k)
        p.set (ParameterIds::gain, 0.1f * (float) k);
    ASSERT_EQ (p.engine().pendingChanges.load(), 16);

    {
        const ScopedRefusal refusal (pthread_self());
        p.set (ParameterIds::gain, 9.0f);
    }
    ASSERT_EQ (refusals.load(), 1);
    EXPECT_EQ (p.engine().pendingChanges.load(), 16);

    // Everything that was queued is worked off, so the count comes back to 0.
    EXPECT_TRUE (waitUntil ([&] {
        processEmptyBlock (p);
        return p.engine().pendingChanges.load() == 0;
    }));
}

#endif
