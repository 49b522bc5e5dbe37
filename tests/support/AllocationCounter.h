#pragma once

// Counts heap allocations made on the calling thread, to prove that audio-thread code
// does not allocate. Replaces the global operator new and delete for the whole test
// program; the definitions are weak so any number of test files may include this header
// (the linker keeps one copy).
//
//     const test::AllocationCounter allocations;
//     engine.render(...);
//     EXPECT_EQ(allocations.count(), 0);

#include <cstdint>
#include <cstdlib>
#include <new>

namespace test
{
// Allocations made so far on this thread.
inline thread_local int64_t threadAllocations = 0;

// Allocations on this thread since construction.
class AllocationCounter
{
public:
    AllocationCounter() noexcept : start(threadAllocations) {}
    int64_t count() const noexcept { return threadAllocations - start; }

private:
    int64_t start;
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
    std::free(p);
}
VELMORA_WEAK void operator delete[](void* p) noexcept
{
    std::free(p);
}
VELMORA_WEAK void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
VELMORA_WEAK void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
VELMORA_WEAK void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
VELMORA_WEAK void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
VELMORA_WEAK void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
VELMORA_WEAK void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
VELMORA_WEAK void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
VELMORA_WEAK void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
VELMORA_WEAK void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(p);
}
VELMORA_WEAK void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(p);
}

#undef VELMORA_WEAK
