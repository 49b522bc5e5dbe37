#include "fx/Chorus.h"

#include "dsp/DelayLineSize.h"
#include "dsp/FastMath.h"

#include <algorithm>
#include <numbers>

void Chorus::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    const int size = delayLineSize(sampleRate);
    chorusBuffer.assign(static_cast<size_t>(size), 0.0f);
    chorusMask = size - 1;
    chorusWrite = 0;
    tri(); // built here if it is not yet, never in the first block
}

void Chorus::modulate(int n, float (*delays)[4]) const noexcept
{
    // Over one chunk each oscillator moves by a small step per sample, so its position is
    // the chunk's starting position (from the double phases) plus a float count of steps:
    // a table position within 1e-6 of an entry, a sine angle within 5e-7.
    const auto& table = tri().table;
    constexpr int entries = TriTable::size;
    const Float4 sr { static_cast<float>(sampleRate) };
    const Float4 slowStep { static_cast<float>(0.6 / sampleRate * entries) };
    const Float4 fastStep { static_cast<float>(2.0 * std::numbers::pi * 6.0 / sampleRate) };
    for (int k = 0; k < 3; ++k)
    {
        double slow = chorusSlowPhase + k / 3.0;
        slow = (slow - static_cast<double>(static_cast<long long>(slow))) * entries;
        const int32_t base = static_cast<int32_t>(slow);
        const Float4 slowStart { static_cast<float>(slow - base) };
        const Float4 fastStart { static_cast<float>(2.0 * std::numbers::pi * (chorusFastPhase + k / 3.0)) };
        Float4 steps { 0.0f, 1.0f, 2.0f, 3.0f }; // samples since the chunk's start
        for (int i = 0; i < n; i += 4, steps = steps + Float4 { 4.0f })
        {
            const Float4 q = slowStart + steps * slowStep;
            int32_t j[4];
            const Float4 f = q - q.truncate(j);
            size_t at[4];
            for (int lane = 0; lane < 4; ++lane)
                at[lane] = static_cast<size_t>((base + j[lane]) & (entries - 1));
            const Float4 va { table[at[0]], table[at[1]], table[at[2]], table[at[3]] };
            const Float4 vb { table[at[0] + 1], table[at[1] + 1], table[at[2] + 1], table[at[3] + 1] };
            const Float4 v = va + (vb - va) * f;
            const Float4 wobble = fastmath::sin(fastStart + steps * fastStep);
            const Float4 delay = v * Float4 { 0.0025f } + Float4 { 0.01f } + wobble * Float4 { 0.00015f };
            float d[4];
            (delay * sr).store(d);
            for (int lane = 0; lane < 4; ++lane)
                delays[i + lane][k] = d[lane];
        }
    }
    for (int i = 0; i < n; ++i)
        delays[i][3] = 0.0f;
}

void Chorus::process(float* y, int n, float mixCoef) noexcept
{
    constexpr int chunk = 64;
    alignas(16) float delays[chunk][4];
    for (int start = 0; start < n; start += chunk)
    {
        const int count = std::min(chunk, n - start);
        const bool taps = chorusWetNow != 0.0f || chorusWet != 0.0f; // else none all through the chunk
        if (taps)
            modulate(count, delays);

        // The state in locals for the loop (stores into the line could otherwise be
        // taken to change it), written back after.
        float* const line = chorusBuffer.data();
        const int32_t wrap = chorusMask;
        int32_t w = chorusWrite;
        double slow = chorusSlowPhase, fast = chorusFastPhase;
        float wetNow = chorusWetNow, dryNow = chorusDryNow;
        const float wet = chorusWet, dry = chorusDry;
        const double slowStep = 0.6 / sampleRate, fastStep = 6.0 / sampleRate;
        const Float4 size { static_cast<float>(wrap + 1) };
        float* out = y + start;

        for (int i = 0; i < count; ++i)
        {
            wetNow += (wet - wetNow) * mixCoef;
            dryNow += (dry - dryNow) * mixCoef;
            const float x = out[i];
            line[w] = x;
            if (taps && (wetNow != 0.0f || wet != 0.0f)) // else no taps to hear: the line and phases still run
            {
                Float4 r = Float4 { static_cast<float>(w) } - Float4::load(delays[i]);
                r = r + Float4::ifLess(r, Float4 { 0.0f }, size);
                int32_t j[4];
                const Float4 frac = r - r.truncate(j);
                const Float4 a { line[j[0] & wrap], line[j[1] & wrap], line[j[2] & wrap], 0.0f };
                const Float4 b { line[(j[0] + 1) & wrap], line[(j[1] + 1) & wrap], line[(j[2] + 1) & wrap], 0.0f };
                float tap[4];
                (a + (b - a) * frac).store(tap);
                const float sum = tap[0] + tap[1] + tap[2];
                out[i] = sum * (1.0f / 3.0f) * wetNow + x * dryNow;
            }
            else
            {
                out[i] = x * dryNow;
            }

            slow += slowStep;
            if (slow >= 1.0)
                slow -= 1.0;
            fast += fastStep;
            if (fast >= 1.0)
                fast -= 1.0;
            w = (w + 1) & wrap;
        }

        chorusWrite = w;
        chorusSlowPhase = slow;
        chorusFastPhase = fast;
        chorusWetNow = wetNow;
        chorusDryNow = dryNow;
    }
}
