#pragma once

// Four floats in one register through the compiler's vector extension (GCC and Clang):
// SSE on x86-64, NEON on ARM, plain code elsewhere. Loads and stores go through memcpy,
// so any alignment does.

#include <cstring>

namespace lanes
{
using V = float __attribute__((vector_size(16)));

inline V load(const float* p) noexcept
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store(float* p, V v) noexcept
{
    std::memcpy(p, &v, sizeof v);
}
} // namespace lanes
