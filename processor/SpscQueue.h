#pragma once

// Lock-free queue of int codes from exactly one producing thread to exactly one consuming thread.
//
// The codes live in a circular ring of blocks. Each block is a power-of-two array of slots with a
// read index (`front`, the consumer's) and a write index (`tail`, the producer's); one slot always
// stays free so that front == tail can only mean "empty". When the producer's block is full it
// moves into the next block of the ring if the consumer has emptied and left it, and otherwise
// links a fresh block in behind its own: 16 slots first, then 32, 64, ... up to 512, then 512 each
// time. Memory is only given back when the queue is destroyed, so once the ring is big enough
// neither side allocates; the consumer side never allocates at all and is safe on the audio thread.
//
// Plain C++ on purpose: no framework types, so the queue can be tested and sanitised on its own.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

// ThreadSanitizer does not model stand-alone fences (g++ warns about them), so they are left out
// under it. A queue always reaches its threads through a thread start, a join or a lock, which the
// sanitizer does see.
#if defined(__SANITIZE_THREAD__)
#define SPSC_QUEUE_UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SPSC_QUEUE_UNDER_THREAD_SANITIZER 1
#endif
#endif
#ifndef SPSC_QUEUE_UNDER_THREAD_SANITIZER
#define SPSC_QUEUE_UNDER_THREAD_SANITIZER 0
#endif

// Where the queue's blocks come from. A block's header and slots are one allocation, released
// through the address that the allocation returned.
struct SpscQueueHeapMemory
{
    static void* allocate(std::size_t bytes) noexcept { return std::malloc(bytes); }
    static void release(void* memory) noexcept { std::free(memory); }
};

// The queue, parameterised on its memory source so that tests can count and refuse allocations;
// the plug-in uses `SpscQueue` below.
template <typename BlockMemory>
class BasicSpscQueue
{
public:
    BasicSpscQueue();
    ~BasicSpscQueue();

    BasicSpscQueue(const BasicSpscQueue&) = delete;
    BasicSpscQueue& operator=(const BasicSpscQueue&) = delete;

    // Producer only. False when a new block was needed and could not be allocated: the code is
    // dropped and the queue is left exactly as it was.
    bool enqueue(const int& code) noexcept;

    // Consumer only. False when the queue is empty.
    bool tryDequeue(int& code) noexcept;

private:
    static constexpr std::size_t cacheLineBytes = 64;
    static constexpr std::size_t firstBlockSlots = 16;
    static constexpr std::size_t maximumBlockSlots = 512;

    static_assert(std::atomic<std::size_t>::is_always_lock_free, "indices must be lock-free");

    // Each side keeps its own index and its cached copy of the other side's index on a cache line
    // of its own, so that in the common case neither side touches a line the other one writes.
    struct Block
    {
        alignas(cacheLineBytes) std::atomic<std::size_t> front { 0 }; // written by the consumer
        std::size_t localTail = 0;                                    // consumer's copy of tail

        alignas(cacheLineBytes) std::atomic<std::size_t> tail { 0 };  // written by the producer
        std::size_t localFront = 0;                                   // producer's copy of front

        alignas(cacheLineBytes) std::atomic<Block*> next { nullptr };
        int* data = nullptr;
        std::size_t sizeMask = 0;
        void* rawThis = nullptr;
    };

    static Block* makeBlock(std::size_t slots) noexcept;
    static void freeBlock(Block* block) noexcept;
    static bool take(Block* block, std::size_t index, int& code) noexcept;
    static void fullFence() noexcept;

    alignas(cacheLineBytes) std::atomic<Block*> frontBlock { nullptr }; // written by the consumer

    alignas(cacheLineBytes) std::atomic<Block*> tailBlock { nullptr };  // written by the producer
    std::uint64_t largestBlockSize = firstBlockSlots;                    // producer only
};

using SpscQueue = BasicSpscQueue<SpscQueueHeapMemory>;

//==================================================================================================

template <typename BlockMemory>
BasicSpscQueue<BlockMemory>::BasicSpscQueue()
{
    Block* const first = makeBlock(firstBlockSlots);
    if (first == nullptr)
        throw std::bad_alloc();

    first->next.store(first, std::memory_order_relaxed);
    frontBlock.store(first, std::memory_order_relaxed);
    tailBlock.store(first, std::memory_order_relaxed);
    largestBlockSize = firstBlockSlots;

    // Whichever threads later produce and consume must see the initialised ring.
    fullFence();
}

template <typename BlockMemory>
BasicSpscQueue<BlockMemory>::~BasicSpscQueue()
{
    // Make the last writes of both sides visible before the ring is walked.
    fullFence();

    Block* const first = frontBlock.load(std::memory_order_relaxed);
    Block* block = first;
    do
    {
        Block* const following = block->next.load(std::memory_order_relaxed);
        freeBlock(block);
        block = following;
    } while (block != first);
}

template <typename BlockMemory>
bool BasicSpscQueue<BlockMemory>::enqueue(const int& code) noexcept
{
    Block* const block = tailBlock.load(std::memory_order_relaxed); // only this side writes it
    const std::size_t tail = block->tail.load(std::memory_order_relaxed);
    const std::size_t nextTail = (tail + 1) & block->sizeMask;

    if (nextTail != block->localFront
        || nextTail != (block->localFront = block->front.load(std::memory_order_acquire)))
    {
        // The slot is written before the advanced tail is released, so a consumer that acquires
        // the tail reads the code, never the slot's old contents.
        block->data[tail] = code;
        block->tail.store(nextTail, std::memory_order_release);
        return true;
    }

    // The block is full. The block after it is free only if the consumer has emptied it and
    // moved on; the producer must never move into the consumer's block, even when that block has
    // room, or the consumer would read the new code before older codes waiting in other blocks.
    Block* const following = block->next.load(std::memory_order_relaxed); // only this side writes it
    if (following != frontBlock.load(std::memory_order_acquire))
    {
        // Acquiring the consumer's final front orders its last reads of these slots before the
        // producer overwrites them.
        following->localFront = following->front.load(std::memory_order_acquire);
        const std::size_t followingTail = following->tail.load(std::memory_order_relaxed);
        following->data[followingTail] = code;
        following->tail.store((followingTail + 1) & following->sizeMask, std::memory_order_release);
        tailBlock.store(following, std::memory_order_release);
        return true;
    }

    // Every block is in use: link a new one in behind this one.
    const std::uint64_t slots =
        largestBlockSize < maximumBlockSlots ? largestBlockSize * 2 : largestBlockSize;
    Block* const fresh = makeBlock(static_cast<std::size_t>(slots));
    if (fresh == nullptr)
        return false;

    largestBlockSize = slots;
    fresh->data[0] = code;
    fresh->tail.store(1, std::memory_order_relaxed);
    fresh->localTail = 1;
    fresh->next.store(following, std::memory_order_relaxed);
    // Initialised and linked before it is published; the consumer acquires tailBlock before it
    // follows `next`.
    block->next.store(fresh, std::memory_order_release);
    tailBlock.store(fresh, std::memory_order_release);
    return true;
}

template <typename BlockMemory>
bool BasicSpscQueue<BlockMemory>::tryDequeue(int& code) noexcept
{
    Block* const block = frontBlock.load(std::memory_order_relaxed); // only this side writes it
    const std::size_t front = block->front.load(std::memory_order_relaxed);

    if (front != block->localTail
        || front != (block->localTail = block->tail.load(std::memory_order_acquire)))
        return take(block, front, code);

    // This block is empty. If the producer is still in it, so is the queue.
    if (block == tailBlock.load(std::memory_order_acquire))
        return false;

    // The producer has moved on and never comes back into the consumer's block, so the tail read
    // now is final; codes may have arrived between the first look and the tailBlock read.
    block->localTail = block->tail.load(std::memory_order_acquire);
    const std::size_t frontAgain = block->front.load(std::memory_order_relaxed);
    if (frontAgain != block->localTail)
        return take(block, frontAgain, code);

    // Advance. The next block cannot be empty: the producer only moves into a block by writing
    // a code into it, and publishes that code before it publishes the move.
    Block* const following = block->next.load(std::memory_order_acquire);
    following->localTail = following->tail.load(std::memory_order_acquire);
    frontBlock.store(following, std::memory_order_release);
    return take(following, following->front.load(std::memory_order_relaxed), code);
}

template <typename BlockMemory>
bool BasicSpscQueue<BlockMemory>::take(Block* block, std::size_t index, int& code) noexcept
{
    code = block->data[index];
    // Released after the read, so the producer cannot reuse the slot before the code is out.
    block->front.store((index + 1) & block->sizeMask, std::memory_order_release);
    return true;
}

template <typename BlockMemory>
typename BasicSpscQueue<BlockMemory>::Block* BasicSpscQueue<BlockMemory>::makeBlock(std::size_t slots) noexcept
{
    // Header and slots in one allocation, with enough slack to align both wherever the memory
    // lands.
    const std::size_t bytes =
        sizeof(Block) + (alignof(Block) - 1) + slots * sizeof(int) + (alignof(int) - 1);
    void* const raw = BlockMemory::allocate(bytes);
    if (raw == nullptr)
        return nullptr;

    const auto alignUp = [](std::uintptr_t address, std::size_t alignment) {
        return (address + alignment - 1) & ~static_cast<std::uintptr_t>(alignment - 1);
    };
    const std::uintptr_t headerAddress = alignUp(reinterpret_cast<std::uintptr_t>(raw), alignof(Block));
    const std::uintptr_t slotsAddress = alignUp(headerAddress + sizeof(Block), alignof(int));

    Block* const block = ::new (reinterpret_cast<void*>(headerAddress)) Block();
    block->data = reinterpret_cast<int*>(slotsAddress); // ints need no construction; written before read
    block->sizeMask = slots - 1;
    block->rawThis = raw;
    return block;
}

template <typename BlockMemory>
void BasicSpscQueue<BlockMemory>::freeBlock(Block* block) noexcept
{
    void* const raw = block->rawThis;
    block->~Block();
    BlockMemory::release(raw);
}

template <typename BlockMemory>
void BasicSpscQueue<BlockMemory>::fullFence() noexcept
{
#if !SPSC_QUEUE_UNDER_THREAD_SANITIZER
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}
