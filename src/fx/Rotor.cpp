#include "fx/Rotor.h"

#include <algorithm>
#include <cmath>

void Rotor::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    rotorFadeCoef = static_cast<float>(1.0 - std::exp(-1.0 / (0.35 * sampleRate)));

    const double corner = std::min(0.45 * sampleRate, 800.0);
    Biquad highPass, lowPass;
    highPass.setHighPass(sampleRate, corner, 0.707);
    lowPass.setLowPass(sampleRate, corner, 0.707);
    for (auto& f : crossover)
    {
        f.setCoefficients({ highPass, lowPass, Biquad {}, Biquad {} });
        f.reset();
    }

    horn.prepare(sampleRate, WersiVoiceBlock::hornConstants);
    drum.prepare(sampleRate, WersiVoiceBlock::drumConstants);
}

void Rotor::update(int rotary, float lesSlow, float lesFast, float deep, int n)
{
    float target = 0.0f;
    float k = 1.0f;
    if (rotary == fast)
    {
        target = lesFast < 180.0f ? 3.0f : std::min(lesFast, 540.0f) / 60.0f;
        k = 0.6f;
    }
    else if (rotary == stop)
    {
        target = 0.05f;
    }
    else
    {
        target = lesSlow < 12.0f ? 0.2f : std::min(lesSlow, 120.0f) / 60.0f;
    }

    const double tau = std::max(static_cast<double>(k) / 3.0, 0.01);
    horn.rate += (target - horn.rate) * static_cast<float>(1.0 - std::exp(-n / (tau * sampleRate)));
    drum.rate = horn.rate;
    drum.phase = horn.phase;

    for (auto* block : { &horn, &drum })
    {
        block->depthTarget = std::min(deep / 0.7f * 1.5f * block->m, 1.5f * block->mMax);
        block->fbTarget = 0.14f * deep * deep;
    }

    stopTarget = rotary == stop ? 1.0f : 0.0f;
    runTarget = rotary == stop ? 0.0f : 1.15f;
}

void Rotor::process(const float* in, float* outL, float* outR, int n) noexcept
{
    constexpr int chunk = 64;
    Float4 sweep[chunk];
    float hornIn[chunk], drumIn[chunk], hornL[chunk], hornR[chunk], drumL[chunk], drumR[chunk];

    for (int start = 0; start < n; start += chunk)
    {
        const int count = std::min(chunk, n - start);
        const float* s = in + start;

        for (int i = 0; i < count; ++i)
        {
            float bands[4];
            crossover[1].process(crossover[0].process(Float4 { s[i] })).store(bands);
            hornIn[i] = bands[0];
            drumIn[i] = bands[1];
        }

        // Both blocks run on one oscillator (update keeps their phases and rates equal),
        // so its values are worked out once.
        horn.sweep(sweep, count);
        drum.phase = horn.phase;
        horn.process(hornIn, sweep, hornL, hornR, count);
        drum.process(drumIn, sweep, drumL, drumR, count);

        for (int i = 0; i < count; ++i)
        {
            stopNow += (stopTarget - stopNow) * rotorFadeCoef;
            runNow += (runTarget - runNow) * rotorFadeCoef;
            const float x = s[i]; // in may be outL
            outL[start + i] = x * stopNow + runNow * (hornL[i] + drumL[i]);
            outR[start + i] = x * stopNow + runNow * (hornR[i] + drumR[i]);
        }
    }
}
