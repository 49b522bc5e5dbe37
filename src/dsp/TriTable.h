#pragma once

// The rounded triangle that sweeps the rotor's delay lines and the chorus taps: the
// first five odd harmonics of a triangle wave, one period over 4096 entries plus a
// guard entry equal to the first, so a linear read never runs past the end. One table
// serves the whole process; it is built on first use (the stages that read it use it
// first in their prepare, never on the audio thread) and only read afterwards.

#include <array>
#include <cstddef>

struct TriTable
{
    static constexpr int size = 4096;

    std::array<float, size + 1> table {};

    TriTable();

    // Value at a phase in cycles (any non-negative value; only its fraction counts),
    // linearly interpolated between entries.
    float at(double phase) const noexcept
    {
        const double q = (phase - static_cast<double>(static_cast<long long>(phase))) * size;
        const int i = static_cast<int>(q);
        const float f = static_cast<float>(q - i);
        return table[static_cast<std::size_t>(i)] +
               (table[static_cast<std::size_t>(i) + 1] - table[static_cast<std::size_t>(i)]) * f;
    }
};

// The process-wide table (a function-local static: built once, thread-safe).
const TriTable& tri();

// True once the process-wide table has been built.
bool isTriBuilt() noexcept;
