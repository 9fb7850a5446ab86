#pragma once

// Counts the heap allocations a thread makes while it asks for it. Include from exactly one
// source file of a test binary: it replaces the C allocation functions of the whole binary with
// ones that forward to glibc's own and count on the calling thread. Every allocation goes
// through them, the standard library's operator new, JUCE's heap blocks and Eigen's aligned
// matrices alike. Under a sanitizer, which brings its own allocator, nothing is replaced and
// `allocationCounting::available` is false.

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || ! defined(__GLIBC__)
 #define QVR_ALLOCATION_COUNTING 0
#else
 #define QVR_ALLOCATION_COUNTING 1
#endif

namespace allocationCounting
{
inline constexpr bool available = QVR_ALLOCATION_COUNTING != 0;

struct ThreadCount
{
    bool counting = false;
    long allocations = 0;
};

inline thread_local ThreadCount thisThread;

// Counts this thread's allocations from construction to destruction.
class Scope
{
public:
    Scope() noexcept { thisThread = { true, 0 }; }
    ~Scope() { thisThread.counting = false; }
    Scope (const Scope&) = delete;
    Scope& operator= (const Scope&) = delete;

    long allocations() const noexcept { return thisThread.allocations; }
};

inline void note() noexcept
{
    if (thisThread.counting)
        ++thisThread.allocations;
}
} // namespace allocationCounting

#if QVR_ALLOCATION_COUNTING
extern "C"
{
void* __libc_malloc (std::size_t) noexcept;
void* __libc_calloc (std::size_t, std::size_t) noexcept;
void* __libc_realloc (void*, std::size_t) noexcept;
void* __libc_memalign (std::size_t, std::size_t) noexcept;
void __libc_free (void*) noexcept;

// The same exception specification as the C library's own declarations.

void* malloc (std::size_t size) noexcept
{
    allocationCounting::note();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size) noexcept
{
    allocationCounting::note();
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, std::size_t size) noexcept
{
    allocationCounting::note();
    return __libc_realloc (pointer, size);
}

void free (void* pointer) noexcept { __libc_free (pointer); }

void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    allocationCounting::note();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    allocationCounting::note();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
{
    allocationCounting::note();
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    *result = __libc_memalign (alignment, size);
    return *result != nullptr || size == 0 ? 0 : 12; // ENOMEM
}
}
#endif
