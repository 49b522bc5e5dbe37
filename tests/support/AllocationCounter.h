#pragma once

// Counts heap allocations and releases made on the calling thread, to prove that
// audio-thread code neither allocates nor frees memory. Replaces the global operator new
// and delete for the whole test program and, outside the sanitizer builds (whose runtimes
// own the C allocator), malloc, calloc, realloc, posix_memalign and free as well, which
// JUCE's buffers call directly, and blocking lock calls (pthread_mutex_lock, which JUCE's
// CriticalSection and std::mutex use; try-locks are not counted). The definitions are weak
// so any number of test files may include this header (the linker keeps one copy).
//
//     const test::AllocationCounter allocations;
//     engine.render(...);
//     EXPECT_EQ(allocations.count(), 0);
//     EXPECT_EQ(allocations.releases(), 0);

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VELMORA_COUNT_MALLOC 0
#endif
#endif
#if !defined(VELMORA_COUNT_MALLOC) && defined(__GLIBC__)
#define VELMORA_COUNT_MALLOC 1
#endif
#if !defined(VELMORA_COUNT_MALLOC)
#define VELMORA_COUNT_MALLOC 0
#endif

#if VELMORA_COUNT_MALLOC
#include <atomic>
#include <dlfcn.h>
#include <pthread.h>

// glibc's own allocator, under the names it exports besides malloc and friends.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* __libc_memalign(std::size_t, std::size_t);
extern "C" void __libc_free(void*);
#endif

namespace test
{
// Allocations and releases made so far on this thread.
inline thread_local int64_t threadAllocations = 0;
inline thread_local int64_t threadReleases = 0;
inline thread_local int64_t threadLocks = 0;

// Allocations and releases on this thread since construction.
class AllocationCounter
{
public:
    AllocationCounter() noexcept : start(threadAllocations), startReleases(threadReleases), startLocks(threadLocks) {}
    int64_t count() const noexcept { return threadAllocations - start; }
    int64_t releases() const noexcept { return threadReleases - startReleases; }
    // Blocking lock calls (always 0 in the sanitizer builds, which cannot count them).
    int64_t locks() const noexcept { return threadLocks - startLocks; }

private:
    int64_t start;
    int64_t startReleases;
    int64_t startLocks;
};

namespace detail
{
// The allocator underneath, uncounted.
inline void* rawAllocate(std::size_t size) noexcept
{
#if VELMORA_COUNT_MALLOC
    return __libc_malloc(size);
#else
    return std::malloc(size);
#endif
}

inline void* rawAllocateAligned(std::size_t alignment, std::size_t size) noexcept
{
#if VELMORA_COUNT_MALLOC
    return __libc_memalign(alignment, size);
#else
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    return std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
#endif
}

inline void rawRelease(void* p) noexcept
{
#if VELMORA_COUNT_MALLOC
    __libc_free(p);
#else
    std::free(p);
#endif
}

inline void* allocate(std::size_t size) noexcept
{
    ++threadAllocations;
    return rawAllocate(size == 0 ? 1 : size);
}

inline void* allocateAligned(std::size_t size, std::align_val_t align) noexcept
{
    ++threadAllocations;
    return rawAllocateAligned(static_cast<std::size_t>(align), size);
}

inline void release(void* p) noexcept
{
    if (p != nullptr)
        ++threadReleases;
    rawRelease(p);
}
} // namespace detail
} // namespace test

#define VELMORA_WEAK __attribute__((weak))

#if VELMORA_COUNT_MALLOC
extern "C"
{
    VELMORA_WEAK void* malloc(std::size_t size) noexcept
    {
        ++test::threadAllocations;
        return __libc_malloc(size);
    }
    VELMORA_WEAK void* calloc(std::size_t count, std::size_t size) noexcept
    {
        ++test::threadAllocations;
        return __libc_calloc(count, size);
    }
    VELMORA_WEAK void* realloc(void* p, std::size_t size) noexcept
    {
        // A realloc both allocates and releases (a null p only allocates, a zero size on a
        // block only releases).
        if (size != 0 || p == nullptr)
            ++test::threadAllocations;
        if (p != nullptr)
            ++test::threadReleases;
        return __libc_realloc(p, size);
    }
    VELMORA_WEAK int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept
    {
        if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
            return EINVAL;
        ++test::threadAllocations;
        void* p = __libc_memalign(alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *out = p;
        return 0;
    }
    VELMORA_WEAK void free(void* p) noexcept
    {
        if (p != nullptr)
            ++test::threadReleases;
        __libc_free(p);
    }
    VELMORA_WEAK int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept
    {
        using Lock = int (*)(pthread_mutex_t*);
        static std::atomic<Lock> real { nullptr };
        auto lock = real.load(std::memory_order_acquire);
        if (lock == nullptr)
        {
            lock = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
            real.store(lock, std::memory_order_release);
        }
        ++test::threadLocks;
        return lock(mutex);
    }
}
#endif

VELMORA_WEAK void* operator new(std::size_t size)
{
    if (void* p = test::detail::allocate(size))
        return p;
    throw std::bad_alloc();
}
VELMORA_WEAK void* operator new[](std::size_t size)
{
    if (void* p = test::detail::allocate(size))
        return p;
    throw std::bad_alloc();
}
VELMORA_WEAK void* operator new(std::size_t size, std::align_val_t align)
{
    if (void* p = test::detail::allocateAligned(size, align))
        return p;
    throw std::bad_alloc();
}
VELMORA_WEAK void* operator new[](std::size_t size, std::align_val_t align)
{
    if (void* p = test::detail::allocateAligned(size, align))
        return p;
    throw std::bad_alloc();
}
VELMORA_WEAK void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return test::detail::allocate(size);
}
VELMORA_WEAK void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return test::detail::allocate(size);
}
VELMORA_WEAK void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return test::detail::allocateAligned(size, align);
}
VELMORA_WEAK void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return test::detail::allocateAligned(size, align);
}

VELMORA_WEAK void operator delete(void* p) noexcept
{
    test::detail::release(p);
}
VELMORA_WEAK void operator delete[](void* p) noexcept
{
    test::detail::release(p);
}
VELMORA_WEAK void operator delete(void* p, std::size_t) noexcept
{
    test::detail::release(p);
}
VELMORA_WEAK void operator delete[](void* p, std::size_t) noexcept
{
    test::detail::release(p);
}
VELMORA_WEAK void operator delete(void* p, std::align_val_t) noexcept
{
    test::detail::release(p);
}
VELMORA_WEAK void operator delete[](void* p, std::align_val_t) noexcept
{
    test::detail::release(p);
}
VELMORA_WEAK void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    test::detail::release(p);
}
VELMORA_WEAK void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    test::detail::release(p);
}
VELMORA_WEAK void operator delete(void* p, const std::nothrow_t&) noexcept
{
    test::detail::release(p);
}
VELMORA_WEAK void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    test::detail::release(p);
}
VELMORA_WEAK void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    test::detail::release(p);
}
VELMORA_WEAK void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    test::detail::release(p);
}

#undef VELMORA_WEAK
