#pragma once

// Counts heap allocations and releases made on the calling thread while a
// ScopedAllocationCounter is alive, through replacements of the global operator new and
// operator delete. Any number of test files may include this header: the replacements
// are weak definitions, so the linker keeps exactly one of the identical copies.
//
//     testsupport::ScopedAllocationCounter counter;
//     processor.processBlock(buffer, midi);
//     EXPECT_EQ(counter.allocations(), 0);

#include <cstddef>
#include <cstdlib>
#include <new>

namespace testsupport
{
struct AllocationCounts
{
    long allocations = 0;
    long deallocations = 0;
    bool active = false;
};

inline thread_local AllocationCounts allocationCounts;

class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter() { allocationCounts = { 0, 0, true }; }
    ~ScopedAllocationCounter() { allocationCounts.active = false; }
    ScopedAllocationCounter(const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator=(const ScopedAllocationCounter&) = delete;

    long allocations() const { return allocationCounts.allocations; }
    long deallocations() const { return allocationCounts.deallocations; }
};

namespace detail
{
inline void* countedAlloc(std::size_t size, std::size_t alignment) noexcept
{
    if (allocationCounts.active)
        ++allocationCounts.allocations;
    if (size == 0)
        size = 1;
    if (alignment <= alignof(std::max_align_t))
        return std::malloc(size);
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    return std::aligned_alloc(alignment, rounded);
}

inline void countedFree(void* p) noexcept
{
    if (p == nullptr)
        return;
    if (allocationCounts.active)
        ++allocationCounts.deallocations;
    std::free(p);
}

inline void* countedAllocOrThrow(std::size_t size, std::size_t alignment)
{
    if (void* p = countedAlloc(size, alignment))
        return p;
    throw std::bad_alloc();
}
} // namespace detail
} // namespace testsupport

#define VELMORA_WEAK __attribute__((weak))

VELMORA_WEAK void* operator new(std::size_t size)
{
    return testsupport::detail::countedAllocOrThrow(size, 0);
}
VELMORA_WEAK void* operator new[](std::size_t size)
{
    return testsupport::detail::countedAllocOrThrow(size, 0);
}
VELMORA_WEAK void* operator new(std::size_t size, std::align_val_t a)
{
    return testsupport::detail::countedAllocOrThrow(size, (std::size_t) a);
}
VELMORA_WEAK void* operator new[](std::size_t size, std::align_val_t a)
{
    return testsupport::detail::countedAllocOrThrow(size, (std::size_t) a);
}
VELMORA_WEAK void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return testsupport::detail::countedAlloc(size, 0);
}
VELMORA_WEAK void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return testsupport::detail::countedAlloc(size, 0);
}
VELMORA_WEAK void operator delete(void* p) noexcept
{
    testsupport::detail::countedFree(p);
}
VELMORA_WEAK void operator delete[](void* p) noexcept
{
    testsupport::detail::countedFree(p);
}
VELMORA_WEAK void operator delete(void* p, std::size_t) noexcept
{
    testsupport::detail::countedFree(p);
}
VELMORA_WEAK void operator delete[](void* p, std::size_t) noexcept
{
    testsupport::detail::countedFree(p);
}
VELMORA_WEAK void operator delete(void* p, std::align_val_t) noexcept
{
    testsupport::detail::countedFree(p);
}
VELMORA_WEAK void operator delete[](void* p, std::align_val_t) noexcept
{
    testsupport::detail::countedFree(p);
}
VELMORA_WEAK void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    testsupport::detail::countedFree(p);
}
VELMORA_WEAK void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    testsupport::detail::countedFree(p);
}

#undef VELMORA_WEAK
