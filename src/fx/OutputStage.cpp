#include "fx/OutputStage.h"

#include "dsp/Biquad4.h"
#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

void OutputStage::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    eqLast = { 99.0f, 99.0f, 99.0f };
    for (auto* bands : { &eqLeft, &eqRight })
        for (auto& f : *bands)
            f.reset();
    limAttack = static_cast<float>(1.0 - std::exp(-1.0 / (0.003 * sampleRate)));
    limRelease = static_cast<float>(1.0 - std::exp(-1.0 / (0.15 * sampleRate)));
    limEnv = 0.0f;
}

void OutputStage::update(float vol, float eqLow, float eqMid, float eqHigh, int n)
{
    const float glide = static_cast<float>(1.0 - std::exp(-static_cast<double>(n) / (0.02 * sampleRate)));
    const std::array<float, 3> targets { eqLow, eqMid, eqHigh };
    for (size_t b = 0; b < 3; ++b)
    {
        eqNow[b] += (targets[b] - eqNow[b]) * glide;
        if (std::abs(targets[b] - eqNow[b]) < 0.01f)
            eqNow[b] = targets[b];
        if (eqNow[b] == eqLast[b])
            continue;

        eqLast[b] = eqNow[b];
        const double gainDb = eqNow[b];
        for (auto* bands : { &eqLeft, &eqRight })
        {
            auto& f = (*bands)[b];
            if (b == 0)
                f.setLowShelf(sampleRate, 200.0, Biquad::shelfQ, gainDb);
            else if (b == 1)
                f.setPeak(sampleRate, 1000.0, 0.8, gainDb);
            else
                f.setHighShelf(sampleRate, 4000.0, Biquad::shelfQ, gainDb);
        }
    }
    volTarget = vol;
}

void OutputStage::process(float* left, float* right, int n, float mixCoef) noexcept
{
    // Lane 0 the left channel, lane 1 the right; the state in locals through the loop.
    std::array<Biquad4, 3> eq;
    for (size_t b = 0; b < 3; ++b)
        eq[b] = Biquad4::of(eqLeft[b], eqRight[b]);
    float vol = volNow;
    const float volTo = volTarget;
    // In passes over chunks: the EQ and each sample's peak; the reduction four samples at
    // a time; the envelope, in Float4 (the same value in every lane), which keeps it free
    // of branches the data would steer; the gain four samples at a time.
    Float4 env { limEnv };
    const Float4 attack { limAttack }, release { limRelease };
    const Float4 three { 3.0f }, slope { 0.875f };

    constexpr int chunk = 64;
    alignas(16) float levels[chunk];
    const Float4 toNepers { -static_cast<float>(std::numbers::ln10 / 20.0) };
    const Float4 gainOut { outputGain }, limit { 100.0f };
    for (int start = 0; start < n; start += chunk)
    {
        const int count = std::min(chunk, n - start);
        const int whole = (count + 3) & ~3;
        float* l = left + start;
        float* r = right + start;
        for (int i = 0; i < count; ++i)
        {
            vol += (volTo - vol) * mixCoef;
            float lr[4];
            eq[2].process(eq[1].process(eq[0].process(Float4 { l[i] * vol, r[i] * vol, 0.0f, 0.0f }))).store(lr);
            l[i] = lr[0];
            r[i] = lr[1];
            levels[i] = std::max(std::abs(lr[0]), std::abs(lr[1]));
        }
        for (int i = count; i < whole; ++i)
            levels[i] = 0.0f;

        // The level above -6 dBFS (from -120 dB), and the knee: none up to -3, a
        // quadratic from -3 to 3 (never below the line, touching it at 3), then the 8:1
        // line; four samples at a time.
        for (int i = 0; i < whole; i += 4)
        {
            const Float4 x = fastmath::decibels(Float4::load(levels + i)) + Float4 { 6.0f };
            const Float4 c = min(max(x, Float4 { -3.0f }), three) + three;
            max(slope * x, slope * c * c * Float4 { 1.0f / 12.0f }).store(levels + i);
        }

        // Attack while the reduction is above the envelope, else release: with the
        // attack's coefficient the larger, that is the larger of the two steps.
        for (int i = 0; i < count; ++i)
        {
            const Float4 toward = Float4 { levels[i] } - env;
            env = max(env + toward * attack, env + toward * release);
            levels[i] = env.first();
        }

        // The gain from the envelope, four samples at a time; e^0 is exactly 1, so no
        // reduction leaves the samples as they are.
        int i = 0;
        for (; i + 4 <= count; i += 4)
        {
            const Float4 e = Float4::load(levels + i);
            const Float4 gain = Float4::ifLess(e, limit, fastmath::exponential(e * toNepers)) * gainOut;
            (Float4::load(l + i) * gain).store(l + i);
            (Float4::load(r + i) * gain).store(r + i);
        }
        for (; i < count; ++i)
        {
            const float gain =
                (levels[i] < 100.0f ? fastmath::exponential(levels[i] * toNepers.first()) : 0.0f) * outputGain;
            l[i] *= gain;
            r[i] *= gain;
        }
    }

    for (size_t b = 0; b < 3; ++b)
    {
        eq[b].statesTo(0, eqLeft[b]);
        eq[b].statesTo(1, eqRight[b]);
    }
    volNow = vol;
    limEnv = env.first();
}
