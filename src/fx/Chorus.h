#pragma once

// The chorus, after the chorus mode of the Wersi rotor unit: three taps on one delay
// line, each swept around 10 ms by a slow rounded triangle (0.6 Hz, +-2.4 ms) plus a
// fast sine (6 Hz, +-0.15 ms), the three 120 degrees apart, mixed with the direct
// signal. It always runs, so the line never holds stale audio when it is turned up.

#include "dsp/TriTable.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

struct Chorus
{
    std::vector<float> chorusBuffer;
    int32_t chorusMask = 0;
    int32_t chorusWrite = 0;
    double chorusSlowPhase = 0.0; // 0.6 Hz triangle, cycles
    double chorusFastPhase = 0.0; // 6 Hz sine, cycles
    float chorusWetNow = 0.0f;
    float chorusDryNow = 1.0f;
    float chorusWet = 0.0f;
    float chorusDry = 1.0f;
    double sampleRate = 44100.0;

    // Sizes and clears the line; phases and gains keep their values.
    void prepare(double newSampleRate);

    // Once per block with the chorus amount (0 to 1).
    void update(float chorus) noexcept
    {
        chorusWet = 0.7f * chorus;
        chorusDry = 1.0f - 0.25f * chorus;
    }

    // n samples in place: y (the drive's output) to c; mixCoef is the 20 ms mix glide.
    void process(float* y, int n, float mixCoef) noexcept
    {
        for (int i = 0; i < n; ++i)
            y[i] = processSample(y[i], mixCoef);
    }

    float processSample(float y, float mixCoef) noexcept
    {
        chorusWetNow += (chorusWet - chorusWetNow) * mixCoef;
        chorusDryNow += (chorusDry - chorusDryNow) * mixCoef;
        chorusBuffer[static_cast<size_t>(chorusWrite)] = y;
        if (chorusWetNow == 0.0f && chorusWet == 0.0f) // no taps to hear: the line and phases still run
        {
            advance();
            return y * chorusDryNow;
        }

        const auto& table = tri();
        const float sr = static_cast<float>(sampleRate);
        const float size = static_cast<float>(chorusMask + 1);
        float sum = 0.0f;
        for (int k = 0; k < 3; ++k)
        {
            const float v = table.at(chorusSlowPhase + k / 3.0);
            const float fast = std::sin(static_cast<float>(2.0 * std::numbers::pi * (chorusFastPhase + k / 3.0)));
            const float delay = v * 0.0025f + 0.01f + fast * 0.00015f;
            float r = static_cast<float>(chorusWrite) - delay * sr;
            while (r < 0.0f)
                r += size;
            const int j = static_cast<int>(r);
            const float a = chorusBuffer[static_cast<size_t>(j & chorusMask)];
            const float b = chorusBuffer[static_cast<size_t>((j + 1) & chorusMask)];
            sum += a + (b - a) * (r - static_cast<float>(j));
        }

        advance();
        return sum * (1.0f / 3.0f) * chorusWetNow + y * chorusDryNow;
    }

    void advance() noexcept
    {
        chorusSlowPhase += 0.6 / sampleRate;
        if (chorusSlowPhase >= 1.0)
            chorusSlowPhase -= 1.0;
        chorusFastPhase += 6.0 / sampleRate;
        if (chorusFastPhase >= 1.0)
            chorusFastPhase -= 1.0;
        chorusWrite = (chorusWrite + 1) & chorusMask;
    }
};
