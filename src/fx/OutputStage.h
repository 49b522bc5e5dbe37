#pragma once

// The stereo output after the rotor: master volume, a three-band EQ (low shelf 200 Hz,
// peak 1 kHz, high shelf 4 kHz) and a soft-knee peak limiter (knee 6 dB wide around
// -6 dBFS, ratio 8:1, attack 3 ms, release 150 ms) followed by a fixed output gain.

#include "dsp/Biquad.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

struct OutputStage
{
    std::array<Biquad, 3> eqLeft {};                     // low, mid, high
    std::array<Biquad, 3> eqRight {};                    // low, mid, high
    std::array<float, 3> eqNow { 0.0f, 0.0f, 0.0f };     // block-smoothed band gains, dB
    std::array<float, 3> eqLast { 99.0f, 99.0f, 99.0f }; // gains of the current coefficients, dB
    float volNow = 0.8f;
    float volTarget = 0.8f;
    float limEnv = 0.0f; // gain reduction, dB
    float limAttack = 0.0f;
    float limRelease = 0.0f;
    float outputGain = 1.44f;

    // A peak at or below 0.35 (-9.1 dBFS) is more than 3 dB under the knee's -6 dBFS centre.
    static constexpr float kneeFloor = 0.35f;
    double sampleRate = 44100.0;

    void prepare(double newSampleRate);

    // Once per block of n samples: volume 0 to 1, band gains in dB.
    void update(float vol, float eqLow, float eqMid, float eqHigh, int n);

    // n samples in place; mixCoef is the 20 ms volume glide.
    void process(float* left, float* right, int n, float mixCoef) noexcept
    {
        for (int i = 0; i < n; ++i)
            processSample(left[i], right[i], mixCoef);
    }

    void processSample(float& left, float& right, float mixCoef) noexcept
    {
        volNow += (volTarget - volNow) * mixCoef;
        float l = left * volNow;
        float r = right * volNow;
        for (size_t b = 0; b < 3; ++b)
        {
            l = eqLeft[b].process(l);
            r = eqRight[b].process(r);
        }

        const float peak = std::max(std::abs(l), std::abs(r));
        float reduction = 0.0f;
        if (peak > kneeFloor) // below it the level is under the knee: no reduction
        {
            const float x = std::max(20.0f * std::log10(peak), -120.0f) + 6.0f; // level above -6 dBFS
            if (x > 3.0f)
                reduction = 0.875f * x;
            else if (x > -3.0f)
                reduction = 0.875f * (x + 3.0f) * (x + 3.0f) / 12.0f;
        }
        limEnv += (reduction - limEnv) * (reduction > limEnv ? limAttack : limRelease);

        constexpr float dbToLn = static_cast<float>(std::numbers::ln10 / 20.0);
        const float gain = (limEnv == 0.0f ? 1.0f : limEnv < 100.0f ? std::exp(-limEnv * dbToLn) : 0.0f) * outputGain;
        left = l * gain;
        right = r * gain;
    }
};
