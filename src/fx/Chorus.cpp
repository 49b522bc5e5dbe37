#include "fx/Chorus.h"

#include "dsp/DelayLineSize.h"
#include "dsp/FastMath.h"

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

void Chorus::process(float* y, int n, float mixCoef) noexcept
{
    // The state in locals for the loop (stores into the line could otherwise be taken to
    // change it), written back after.
    const auto& table = tri();
    float* const line = chorusBuffer.data();
    const int32_t wrap = chorusMask;
    int32_t w = chorusWrite;
    double slow = chorusSlowPhase, fast = chorusFastPhase;
    float wetNow = chorusWetNow, dryNow = chorusDryNow;
    const float wet = chorusWet, dry = chorusDry;
    const double slowStep = 0.6 / sampleRate, fastStep = 6.0 / sampleRate;
    constexpr double twoPi = 2.0 * std::numbers::pi;
    const Float4 sr { static_cast<float>(sampleRate) };
    const Float4 size { static_cast<float>(wrap + 1) };

    for (int i = 0; i < n; ++i)
    {
        wetNow += (wet - wetNow) * mixCoef;
        dryNow += (dry - dryNow) * mixCoef;
        const float x = y[i];
        line[w] = x;
        if (wetNow != 0.0f || wet != 0.0f) // else no taps to hear: the line and phases still run
        {
            const Float4 v { table.at(slow), table.at(slow + 1.0 / 3.0), table.at(slow + 2.0 / 3.0), 0.0f };
            const Float4 wobble =
                fastmath::sin(Float4 { static_cast<float>(twoPi * fast), static_cast<float>(twoPi * (fast + 1.0 / 3.0)),
                                       static_cast<float>(twoPi * (fast + 2.0 / 3.0)), 0.0f });
            const Float4 delay = v * Float4 { 0.0025f } + Float4 { 0.01f } + wobble * Float4 { 0.00015f };
            Float4 r = Float4 { static_cast<float>(w) } - delay * sr;
            r = r + Float4::ifLess(r, Float4 { 0.0f }, size);
            int32_t j[4];
            const Float4 frac = r - r.truncate(j);
            const Float4 a { line[j[0] & wrap], line[j[1] & wrap], line[j[2] & wrap], 0.0f };
            const Float4 b { line[(j[0] + 1) & wrap], line[(j[1] + 1) & wrap], line[(j[2] + 1) & wrap], 0.0f };
            float taps[4];
            (a + (b - a) * frac).store(taps);
            const float sum = taps[0] + taps[1] + taps[2];
            y[i] = sum * (1.0f / 3.0f) * wetNow + x * dryNow;
        }
        else
        {
            y[i] = x * dryNow;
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
