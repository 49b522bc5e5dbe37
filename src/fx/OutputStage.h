#pragma once

// The stereo output after the rotor: master volume, a three-band EQ (low shelf 200 Hz,
// peak 1 kHz, high shelf 4 kHz) and a soft-knee peak limiter (knee 6 dB wide around
// -6 dBFS, ratio 8:1, attack 3 ms, release 150 ms) followed by a fixed output gain. The
// two channels run through the EQ side by side in two lanes; the limiter's decibels and
// gains come from the cheap forms in dsp/FastMath.h (within 6e-6 dB over the limiter's
// range and 2.5e-7 of the gain).

#include "dsp/Biquad.h"

#include <array>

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

    double sampleRate = 44100.0;

    void prepare(double newSampleRate);

    // Once per block of n samples: volume 0 to 1, band gains in dB.
    void update(float vol, float eqLow, float eqMid, float eqHigh, int n);

    // n samples in place; mixCoef is the 20 ms volume glide.
    void process(float* left, float* right, int n, float mixCoef) noexcept;
};
