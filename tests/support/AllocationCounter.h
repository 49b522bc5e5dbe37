#pragma once

// Counts heap allocations and releases made on the calling thread, to prove that
// audio-thread code neither allocates nor frees memory. Replaces the global operator new
// and delete for the whole test program; the definitions are weak so any number of test
// files may include this header (the linker keeps one copy).
//
//     const test::AllocationCounter allocations;
//     engine.render(...);
//     EXPECT_EQ(allocations.count(), 0);
//     EXPECT_EQ(allocations.releases(), 0);

#include <cstdint>
#include <cstdlib>
#include <new>

namespace test
{
// Allocations and releases made so far on this thread.
inline thread_local int64_t threadAllocations = 0;
inline thread_local int64_t threadReleases = 0;

// Allocations and releases on this thread since construction.
class AllocationCounter
{
public:
    AllocationCounter() noexcept : start(threadAllocations), startReleases(threadReleases) {}
    int64_t count() const noexcept { return threadAllocations - start; }
    int64_t releases() const noexcept { return threadReleases - startReleases; }

private:
    int64_t start;
    int64_t startReleases;
};

namespace detail
{
inline void* allocate(std::size_t size) noexcept
{
    ++threadAllocations;
    return std::malloc(size == 0 ? 1 : size);
}

inline void* allocateAligned(std::size_t size, std::align_val_t align) noexcept
{
    ++threadAllocations;
    const auto a = static_cast<std::size_t>(align);
    const std::size_t rounded = (size + a - 1) / a * a;
    return std::aligned_alloc(a, rounded == 0 ? a : rounded);
}

inline void release(void* p) noexcept
{
    if (p != nullptr)
        ++threadReleases;
    std::free(p);
}
} // namespace detail
} // namespace test

#define VELMORA_WEAK __attribute__((weak))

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
