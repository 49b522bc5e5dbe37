/*
 * Builds one shared rounded-triangle table: the constructor fills every entry, the guard included,
 * and tri() builds it on first call and raises the flag that isTriBuilt reads.
 */
#include "dsp/TriTable.h"

#include <atomic>
#include <cmath>
#include <numbers>

TriTable::TriTable()
{
    constexpr double pi2 = std::numbers::pi * std::numbers::pi;
    constexpr std::array<double, 5> harmonics { 1.0, 3.0, 5.0, 7.0, 9.0 };
    // The triangle's Fourier series, 8 / (h² π²) with alternating sign; cutting it at five terms
    // rounds the corners.
    constexpr std::array<double, 5> weights { 8.0 / pi2, -8.0 / (9.0 * pi2), 8.0 / (25.0 * pi2), -8.0 / (49.0 * pi2),
                                              8.0 / (81.0 * pi2) };
    for (int i = 0; i <= size; ++i)
    {
        const double angle = 2.0 * std::numbers::pi * i / size;
        double sum = 0.0;
        for (size_t h = 0; h < harmonics.size(); ++h)
            sum += weights[h] * std::sin(harmonics[h] * angle);
        table[static_cast<size_t>(i)] = static_cast<float>(sum);
    }
}

namespace
{
std::atomic<bool> triBuilt { false };
} // namespace

const TriTable& tri()
{
    static const TriTable table = []
    {
        TriTable built;
        // The flag is set inside the initialiser, so it turns true only once the table is
        // complete.
        triBuilt.store(true);
        return built;
    }();
    return table;
}

bool isTriBuilt() noexcept
{
    return triBuilt.load();
}
